// The program settings dialog on a real display server, typed into and
// clicked with real input as a person would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../TempExeDir.h"
#include "SimOnLine.h"
#include "XvfbInput.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "settings/CSettingsDlg.h"
#include "settings/FindControllerDlg.h"
#include "sim/SimController.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

struct LanguageCase {
    const char* file;
    const char* tag;             // in the screenshot's name
    std::u16string range;        // the unit id's range message
    std::u16string information;  // caption of an information box
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.file;
}

QMessageBox* VisibleBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

QString VisibleToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) return QToolTip::text();
    return {};
}

// For a person to look at: ATS_TEST_SCREENSHOT_DIR=folder. From the window's
// thread, it first lets a window just shown paint itself.
void Screenshot(const std::string& name, bool onWindowThread = true) {
    const QByteArray folder = qgetenv("ATS_TEST_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    if (onWindowThread) Pause(500);
    const std::string file = folder.toStdString() + "/" + name + ".png";
    std::system(("import -window root '" + file + "' 2>/dev/null").c_str());
}

class SettingsOnDisplay : public ::testing::TestWithParam<LanguageCase> {
protected:
    void SetUp() override {
        if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
        fs::create_directories(dir.Path() / "Language");
        for (const char* name : {"english.lng", "russian.lng"})
            fs::copy_file(fs::path(ATS_SOURCE_DIR) / "Language" / name, dir.Path() / "Language" / name);
        const std::u16string table = TextUtil::FromUtf8((dir.Path() / "Language" / GetParam().file).string());
        ASSERT_EQ(CLanguage::LoadFile(table.c_str()), 1);
        AppSettings.SetDefaults();
        TextUtil::CopyToArray(AppSettings.m_szLanguage, 128, TextUtil::FromUtf8(GetParam().file));
        services.listPorts = [this] { return ports; };
        // What the user sees and does, sampled on the window's own thread;
        // the timer runs inside the boxes' event loops too.
        QObject::connect(&sampler, &QTimer::timeout, [this] {
            QMessageBox* box = VisibleBox();
            if (box) {
                // A box made where the last one was (on the same stack) is new too.
                if (box != lastBox || !box->property("sampled").isValid()) {
                    ++boxesSeen;
                    upSince.start();
                }
                box->setProperty("sampled", true);
                boxTexts.push_back(box->text());
                // One nobody answers would hold the test in its event loop for ever.
                if (upSince.elapsed() > 15000) {
                    stuck = true;
                    box->close();
                }
            }
            lastBox = box;
            boxUp = box != nullptr;
        });
        sampler.start(20);
    }
    void TearDown() override {
        EXPECT_FALSE(stuck) << "a box stayed unanswered";
        if (user.joinable()) user.join();
        sampler.stop();
        dlg.reset();
        CLanguage::LoadFile(TextUtil::FromUtf8((dir.Path() / "none.lng").string()).c_str());
    }
    void OpenDialog() {
        // The dialog reads the ports when it is made (a real one: real boxes).
        dlg = std::make_unique<CSettingsDlg>(AppSettings, nullptr, nullptr, services);
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->move(300, 200);
        dlg->show();
        dlg->activateWindow();
        ASSERT_TRUE(
            WaitFor([this] { return dlg->windowHandle() && dlg->windowHandle()->isExposed(); }, 10000));
        ASSERT_TRUE(WaitFor([this] { return QApplication::activeWindow() == dlg.get(); }, 5000));
    }
    // Runs the person's steps on a thread of their own while this thread
    // handles the window's events, and waits until they are done.
    bool Act(std::function<void()> steps, int boundMs = 20000) {
        if (user.joinable()) user.join();
        done = false;
        user = std::thread([this, steps] {
            steps();
            done = true;
        });
        return WaitFor([this] { return done.load(); }, boundMs);
    }
    // Waits on the person's thread (which cannot touch widgets) for a flag
    // that the sampler sets.
    static bool Until(const std::atomic<bool>& flag, bool value) {
        for (int i = 0; i < 500; ++i) {
            if (flag.load() == value) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    TempExeDir dir;
    CSettingsDlg::Services services;
    std::vector<std::string> ports = {"/dev/ttyS0", "/dev/ttyUSB0"};
    std::unique_ptr<CSettingsDlg> dlg;
    QTimer sampler;
    QMessageBox* lastBox = nullptr;
    int boxesSeen = 0;
    QElapsedTimer upSince;
    bool stuck = false;
    QStringList boxTexts;
    std::atomic<bool> boxUp{false};
    std::thread user;
    std::atomic<bool> done{false};
};

// Deleting the unit id and typing 250: every key reaches the field, no box
// comes while typing, the field is marked in place with the message in its
// tooltip. Closing shows the message in a box and keeps the dialog, with the
// field focused and selected, so the next keys replace the value.
TEST_P(SettingsOnDisplay, KeystrokesAfterAnInvalidUnitIdReachTheField) {
    const LanguageCase& lc = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    auto* unit = qobject_cast<QLineEdit*>(dlg->Control(CSettingsDlg::IDC_UNIT_ID));
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->text(), QStringLiteral("1"));
    const std::string clickUnit = ClickAt(unit);
    const std::string clickClose = ClickAt(dlg->Control(CSettingsDlg::IDC_CLOSE));

    ASSERT_TRUE(Act([&] {
        Xdo(clickUnit);
        Xdo("key End BackSpace BackSpace 2 5 0");
    }));
    ASSERT_TRUE(WaitFor([&] { return unit->text() == QStringLiteral("250"); }, 5000))
        << unit->text().toStdString();
    Pause(300);
    EXPECT_EQ(boxesSeen, 0) << "a box while typing: " << boxTexts.join(" | ").toStdString();
    EXPECT_EQ(unit->text(), QStringLiteral("250"));
    EXPECT_EQ(QApplication::focusWidget(), unit);
    EXPECT_TRUE(unit->property(CSettingsDlg::kInvalidProperty).toBool());
    EXPECT_EQ(unit->toolTip().toStdU16String(), lc.range);
    EXPECT_EQ(AppSettings.m_nUnitId, 250) << "taken as typed; closing refuses it";

    // Resting the mouse on the field shows why.
    ASSERT_TRUE(Act([&] { Xdo("mousemove_relative --sync 3 1"); }));
    EXPECT_TRUE(WaitFor([] { return !VisibleToolTip().isEmpty(); }, 5000));
    EXPECT_EQ(VisibleToolTip().toStdU16String(), lc.range);
    Screenshot(std::string("settings-invalid-") + lc.tag);

    // The closing check: a box, the dialog stays.
    ASSERT_TRUE(Act([&] {
        Xdo(clickClose);
        if (!Until(boxUp, true)) return;
        std::this_thread::sleep_for(300ms);
        Screenshot(std::string("settings-close-check-") + lc.tag, false);
        Xdo("key Return");
        Until(boxUp, false);
    }));
    Pause(300);
    ASSERT_EQ(boxesSeen, 1);
    EXPECT_EQ(boxTexts.back().toStdU16String(), lc.range);
    EXPECT_TRUE(dlg->isVisible());
    // The field has the dialog's focus (the keys below reach it).
    EXPECT_EQ(dlg->focusWidget(), unit);
    EXPECT_EQ(unit->selectedText(), QStringLiteral("250"));

    // Typed over, valid: the mark goes and the dialog closes.
    ASSERT_TRUE(Act([&] { Xdo("key 2 4 7"); }));
    ASSERT_TRUE(WaitFor([&] { return unit->text() == QStringLiteral("247"); }, 5000));
    EXPECT_FALSE(unit->property(CSettingsDlg::kInvalidProperty).toBool());
    EXPECT_TRUE(unit->toolTip().isEmpty());
    ASSERT_TRUE(Act([&] { Xdo(clickClose); }));
    EXPECT_TRUE(WaitFor([&] { return !dlg->isVisible(); }, 5000));
    EXPECT_EQ(boxesSeen, 1);
    CAppSettings reread;
    ASSERT_EQ(reread.Load(), 1);
    EXPECT_EQ(reread.m_nUnitId, 247);
}

// A by-id name too long for the settings, picked from the port list with the
// mouse: the list opens wide enough to read it whole, the box's tooltip
// shows the whole name and the name that will be stored, and closing says so
// once before the dialog goes.
TEST_P(SettingsOnDisplay, LongPortNameIsShownWholeAndToldBeforeClosing) {
    const LanguageCase& lc = GetParam();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);
    fs::create_directories(dir.Path() / "by-id");
    const std::string longName =
        (dir.Path() / "by-id" /
         "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_3c2b1d0f9a-if00-port0")
            .string();
    fs::create_symlink(pty, longName);
    ASSERT_GT(longName.size(), 63u);
    ports = {"/dev/ttyS0", longName, "/dev/ttyUSB0"};
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    auto* list = qobject_cast<QComboBox*>(dlg->Control(CSettingsDlg::IDC_PORT));
    ASSERT_NE(list, nullptr);
    const QString shown = QString::fromStdString(longName);

    // Open the list by its arrow.
    const QPoint arrow = list->mapToGlobal(QPoint(list->width() - 6, list->height() / 2));
    ASSERT_TRUE(Act([&] {
        Xdo("mousemove --sync " + std::to_string(arrow.x()) + " " + std::to_string(arrow.y()) +
            " sleep 0.1 click 1");
    }));
    ASSERT_TRUE(WaitFor([&] { return list->view()->isVisible(); }, 5000));
    Pause(300);
    QWidget* popup = list->view()->window();
    const int row = list->findText(shown);
    ASSERT_GE(row, 0);
    const QRect item = list->view()->visualRect(list->model()->index(row, 0));
    EXPECT_GE(item.width(), list->view()->fontMetrics().horizontalAdvance(shown)) << "the entry reads whole";
    EXPECT_GE(popup->width(), list->view()->fontMetrics().horizontalAdvance(shown));
    EXPECT_TRUE(popup->screen()->geometry().contains(popup->geometry()))
        << "the open list stays on the screen";
    Screenshot(std::string("settings-port-list-") + lc.tag);
    const QPoint pick = list->view()->viewport()->mapToGlobal(item.center());
    ASSERT_TRUE(Act([&] {
        Xdo("mousemove --sync " + std::to_string(pick.x()) + " " + std::to_string(pick.y()) +
            " sleep 0.1 click 1");
    }));
    ASSERT_TRUE(WaitFor([&] { return !list->view()->isVisible(); }, 5000));
    EXPECT_EQ(list->currentText(), shown);
    EXPECT_EQ(TextUtil::ToUtf8(AppSettings.m_szPort), pty);
    EXPECT_EQ(boxesSeen, 0);

    // The tooltip of the list: the whole name and the name stored.
    const QPoint onList = list->mapToGlobal(QPoint(list->width() / 3, list->height() / 2));
    ASSERT_TRUE(Act([&] {
        Xdo("mousemove --sync " + std::to_string(onList.x()) + " " + std::to_string(onList.y()) +
            " sleep 0.2 mousemove_relative --sync 2 0");
    }));
    EXPECT_TRUE(WaitFor([] { return !VisibleToolTip().isEmpty(); }, 5000));
    const QString tip = VisibleToolTip();
    EXPECT_TRUE(tip.contains(shown)) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromStdString(pty))) << tip.toStdString();
    Screenshot(std::string("settings-port-note-") + lc.tag);

    const std::string clickClose = ClickAt(dlg->Control(CSettingsDlg::IDC_CLOSE));
    QString caption;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (QMessageBox* box = VisibleBox()) caption = box->windowTitle();
    });
    ASSERT_TRUE(Act([&] {
        Xdo(clickClose);
        if (!Until(boxUp, true)) return;
        std::this_thread::sleep_for(300ms);
        Screenshot(std::string("settings-port-stored-") + lc.tag, false);
        Xdo("key Return");
    }));
    EXPECT_TRUE(WaitFor([&] { return !dlg->isVisible(); }, 5000));
    ASSERT_EQ(boxesSeen, 1);
    EXPECT_TRUE(boxTexts.back().contains(shown));
    EXPECT_TRUE(boxTexts.back().endsWith(QString::fromStdString(pty)));
    EXPECT_EQ(caption.toStdU16String(), lc.information);
    CAppSettings reread;
    ASSERT_EQ(reread.Load(), 1);
    EXPECT_EQ(TextUtil::ToUtf8(reread.m_szPort), pty);
    close(master);
}

// "Find controller..." with the mouse: the search finds the simulated
// controller at a setting that is not the first tried, and "use these
// settings" fills the dialog's protocol, speed, parity and unit.
TEST_P(SettingsOnDisplay, TheControllerFoundFillsTheDialog) {
    const LanguageCase& lc = GetParam();
    atssim::SimController sim;
    const std::string line = ServeOwnLine(sim, 3, 19200, 1);
    ASSERT_FALSE(line.empty());
    ports = {line};
    TextUtil::CopyToArray(AppSettings.m_szPort, 64, TextUtil::FromUtf8(line));
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    const std::string clickFind = ClickAt(dlg->Control(CSettingsDlg::IDC_FIND));

    // The search window runs its own event loop: what the person sees of it
    // is taken on the window's thread by the sampler.
    std::mutex seenMutex;
    std::string clickSearch, clickRow, clickUse;
    std::atomic<bool> findUp{false}, searchDone{false};
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        auto* find = dlg->findChild<FindControllerDlg*>();
        const bool up =
            find && find->isVisible() && find->windowHandle() && find->windowHandle()->isExposed();
        if (up) {
            auto* results = find->findChild<QTableWidget*>(QStringLiteral("FindResults"));
            std::lock_guard lock(seenMutex);
            clickSearch = ClickAt(find->findChild<QPushButton*>(QStringLiteral("FindStart")));
            clickUse = ClickAt(find->findChild<QPushButton*>(QStringLiteral("FindUse")));
            if (results->rowCount() > 0)
                clickRow =
                    MoveTo(results->viewport(), results->visualItemRect(results->item(0, 0)).center()) +
                    " sleep 0.1 click 1";
            searchDone = !find->Running() && results->rowCount() > 0;
        }
        findUp = up;
    });
    const auto seen = [&](const std::string& what) {
        std::lock_guard lock(seenMutex);
        return what;
    };
    bool found = false;
    ASSERT_TRUE(Act(
        [&] {
            Xdo(clickFind);
            if (!Until(findUp, true)) return;
            std::this_thread::sleep_for(300ms);
            Xdo(seen(clickSearch));
            for (int i = 0; i < 3000 && !searchDone; ++i) std::this_thread::sleep_for(20ms);
            if (!(found = searchDone)) return;
            Screenshot(std::string("find-controller-") + lc.tag, false);
            Xdo(seen(clickRow));
            Xdo(seen(clickUse));
            Until(findUp, false);
        },
        90000));
    ASSERT_TRUE(found) << "nothing found";
    EXPECT_FALSE(findUp) << "the search window stays";
    EXPECT_EQ(AppSettings.m_nProtocol, 0);  // RTU
    EXPECT_EQ(AppSettings.m_nSpeed, 4);     // 19200
    EXPECT_EQ(AppSettings.m_nParity, 1);    // odd
    EXPECT_EQ(AppSettings.m_nUnitId, 3);
    EXPECT_EQ(qobject_cast<QComboBox*>(dlg->Control(CSettingsDlg::IDC_SPEED))->currentText(),
              QStringLiteral("19200"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(dlg->Control(CSettingsDlg::IDC_UNIT_ID))->text(), QStringLiteral("3"));
    EXPECT_EQ(boxesSeen, 0) << boxTexts.join(" | ").toStdString();
    sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SettingsOnDisplay,
    ::testing::Values(LanguageCase{"english.lng", "en", u"Enter an integer between 1 and 247.",
                                   u"Information"},
                      LanguageCase{"russian.lng", "ru", u"Введите целое число от 1 до 247.", u"Информация"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.tag); });

}  // namespace
