// Closing the device parameter dialog with a value typed and not written, on
// a real display server against the simulated controller: the question's
// three answers, each clicked with the mouse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "XvfbInput.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/QtUserPrompt.h"
#include "params/core/ParamGrid.h"
#include "params/ui/CSettDevDlg.h"
#include "sim/SimController.h"

namespace {

using namespace std::chrono_literals;

// What a box or the write preview shows, as the window's thread saw it.
struct Shown {
    // Incremented by Sample for each new modal widget; WaitForBox compares the atomic serial
    // against a value taken earlier.
    int serial = 0;  // counts the boxes seen
    QString text;
    QString defaultButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Screen coordinates of each visible button's centre, keyed by its caption with '&' removed,
    // so ClickButton can send the pointer there.
    std::map<QString, QPoint> buttons;  // caption -> centre on the screen
};

enum class Answer { Write, Discard, Stay };

// Lets gtest print the parameter by name in failure messages.
void PrintTo(Answer a, std::ostream* os) {
    *os << (a == Answer::Write ? "Write" : a == Answer::Discard ? "Discard" : "Stay");
}

class CloseQuestionOnDisplay : public ::testing::TestWithParam<Answer> {
protected:
    void SetUp() override {
        // DisplayUnavailable returns a reason, or null when a display is usable; without one the
        // test is skipped, not failed.
        if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
        const std::u16string english =
            TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/english.lng");
        ASSERT_EQ(CLanguage::LoadFile(english.c_str()), 1);
        AppSettings.SetDefaults();
        AppSettings.m_nTimeout = 1000;
        // The record of the writes goes to a folder of the test's own.
        logDir = std::filesystem::temp_directory_path() / ("ats-params-xvfb-" + std::to_string(::getpid()));
        std::filesystem::create_directories(logDir);
        TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(logDir.string() + "/"));
        sim.SetSteady(true);
        // Port 0 lets the system choose a free port, and StartTcp returns it for the client to
        // open.
        const int port = sim.StartTcp("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        // 107 starts at 185, the value the grid must show after the opening read.
        sim.SetRegister(107, 185);
        handle = Mbus_TcpOpen("127.0.0.1", port, 2000);
        ASSERT_NE(handle, nullptr);
        QObject::connect(&sampler, &QTimer::timeout, [this] { Sample(); });
        // Sample runs every 20 ms on the GUI thread, the only thread that touches widgets; the
        // person's thread sees only the atomics and the copy guarded by mutex.
        sampler.start(20);
    }
    void TearDown() override {
        EXPECT_FALSE(stuck) << "a box stayed unanswered";
        if (user.joinable()) user.join();
        sampler.stop();
        dlg.reset();
        if (handle) Mbus_TcpClose(handle);
        sim.Stop();
        AppSettings.SetDefaults();
        std::error_code ec;
        std::filesystem::remove_all(logDir, ec);
    }
    // The modal box or preview in front, if any: its text and buttons.
    void Sample() {
        QWidget* modal = QApplication::activeModalWidget();
        // The dialog itself is modal too, so it is excluded; with no other box up, the next box
        // starts a new sample.
        if (!modal || modal == dlg.get() || !modal->isVisible()) {
            modalUp = false;
            last = nullptr;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // A box made where the last one was (on the same stack) is new too.
        if (modal != last || !modal->property("sampled").isValid()) {
            modal->setProperty("sampled", true);
            ++shown.serial;
            upSince.start();
        }
        last = modal;
        // A box nobody answers would hold the test in its event loop for ever.
        if (upSince.elapsed() > 20000) {
            stuck = true;
            const QByteArray folder = qgetenv("ATS_TEST_SCREENSHOT_DIR");
            if (!folder.isEmpty())
                std::system(("import -window root '" + folder.toStdString() + "/params-stuck.png'").c_str());
            modal->close();
            return;
        }
        shown.buttons.clear();
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
            if (!b->isVisible()) continue;
            QString caption = b->text();
            // Mnemonic '&' markers are removed, so captions compare as plain "Write", "Discard",
            // "Stay".
            caption.remove(u'&');
            shown.buttons[caption] = b->mapToGlobal(b->rect().center());
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown.text = box->text();
            shown.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            shown.icon = box->icon();
        } else {
            // A modal that is not a QMessageBox is taken as the preview: its detail text is
            // prefixed "preview: ", or "?" when no detail widget is found.
            auto* detail = modal->findChild<QPlainTextEdit*>(QtUserPrompt::kDetailName);
            shown.text = detail ? QStringLiteral("preview: ") + detail->toPlainText() : QStringLiteral("?");
        }
        modalUp = true;
        // serial is stored last, after shown is filled under the lock, so a waiter that sees the
        // new serial reads a complete Shown through Seen.
        serial = shown.serial;
    }
    Shown Seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    // On the person's thread: waits for the next box (serial above after).
    bool WaitForBox(int after) {
        // 750 rounds of 20 ms give a bound of 15 s.
        for (int i = 0; i < 750; ++i) {
            if (modalUp && serial > after) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool ClickButton(const QString& caption) {
        const Shown s = Seen();
        const auto it = s.buttons.find(caption);
        if (it == s.buttons.end()) return false;
        // Moves the pointer to the button's centre, waits 0.1 s, then clicks button 1; false when
        // no visible button has that caption.
        return Xdo("mousemove --sync " + std::to_string(it->second.x()) + " " +
                   std::to_string(it->second.y()) + " sleep 0.1 click 1");
    }
    // Joins the previous thread first, since assigning to a joinable std::thread calls
    // std::terminate; steps is copied into the new thread.
    bool Act(std::function<void()> steps, int boundMs = 30000) {
        if (user.joinable()) user.join();
        done = false;
        user = std::thread([this, steps] {
            steps();
            done = true;
        });
        // Returns false if steps have not finished within boundMs.
        return WaitFor([this] { return done.load(); }, boundMs);
    }

    std::filesystem::path logDir;
    atssim::SimController sim;
    MBUS_HANDLE handle = nullptr;
    CMbusRegisterAccess access{handle};
    std::unique_ptr<CSettDevDlg> dlg;
    QTimer sampler;
    QWidget* last = nullptr;
    std::mutex mutex;
    Shown shown;
    Shown asked;  // the question, as the person saw it
    QElapsedTimer upSince;
    bool stuck = false;
    std::atomic<bool> modalUp{false};
    std::atomic<int> serial{0};
    std::thread user;
    std::atomic<bool> done{false};
};

TEST_P(CloseQuestionOnDisplay, TypedValueThenClose) {
    const Answer answer = GetParam();
    // Real boxes (the dialog's own prompt) and the real link to the simulator.
    dlg = std::make_unique<CSettDevDlg>(AppSettings, g_hModbus, nullptr, true, &access, nullptr, nullptr);
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->move(200, 20);
    dlg->show();
    dlg->activateWindow();
    // Clicks are sent only once the window is exposed, so they land on a mapped window.
    ASSERT_TRUE(WaitFor([this] { return dlg->windowHandle() && dlg->windowHandle()->isExposed(); }, 10000));

    // The opening read ends with its box; OK by Enter.
    ASSERT_TRUE(Act([&] {
        // The first box after setup ends the opening read; Enter accepts it.
        if (WaitForBox(0)) Xdo("key Return");
    }));
    ASSERT_TRUE(WaitFor([&] { return !modalUp && !dlg->IsOpeningReadPending(); }, 10000));
    EXPECT_EQ(Seen().text.toStdString(), "The parameters have been read from the device.");

    // Type 190 into register 107's value and press Enter.
    CPropertyGridCtrl* grid = dlg->Grid();
    CPropertyItem* item = nullptr;
    for (const auto& row : grid->Rows())
        if (row.item && InfoOf(row.item)->m_nAddress == 107) item = row.item;
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->GetRawValue(), 185);
    // 30 pixels into the value column, at the vertical centre of 107's row.
    const QPoint cell =
        grid->mapToGlobal(QPoint(grid->GetLeftColumnWidth() + 30, grid->RowRect(item).center().y()));
    ASSERT_TRUE(Act([&] {
        Xdo("mousemove --sync " + std::to_string(cell.x()) + " " + std::to_string(cell.y()) +
            " sleep 0.1 click 1");
        std::this_thread::sleep_for(300ms);
        // Selects all, types 190, and Return commits the edit.
        Xdo("key ctrl+a 1 9 0 Return");
    }));
    ASSERT_TRUE(WaitFor([&] { return item->GetRawValue() == 190; }, 5000)) << item->GetRawValue();
    EXPECT_TRUE(item->IsModified());

    const std::string clickClose = ClickAt(dlg->Control(CSettDevDlg::IDC_CLOSE));
    // Only a box that appears after this count is the close question.
    const int before = serial;
    ASSERT_TRUE(Act([&] {
        Xdo(clickClose);
        if (!WaitForBox(before)) return;
        std::this_thread::sleep_for(300ms);
        const QString caption = answer == Answer::Write     ? "Write"
                                : answer == Answer::Discard ? "Discard"
                                                            : "Stay";
        const Shown question = Seen();
        asked = question;
        // For a person to look at: ATS_TEST_SCREENSHOT_DIR=folder.
        const QByteArray folder = qgetenv("ATS_TEST_SCREENSHOT_DIR");
        if (!folder.isEmpty() && answer == Answer::Stay)
            std::system(
                ("import -window root '" + folder.toStdString() + "/params-close-question.png'").c_str());
        if (!ClickButton(caption)) return;
        // Discard and Stay end with this click; Write goes on through the preview and the result
        // box.
        if (answer != Answer::Write) return;
        // The write's own preview, then its result.
        if (!WaitForBox(question.serial)) return;
        std::this_thread::sleep_for(300ms);
        const Shown preview = Seen();
        if (!ClickButton("Yes")) return;
        if (!WaitForBox(preview.serial)) return;
        std::this_thread::sleep_for(300ms);
        ClickButton("OK");
    }));
    const bool closes = answer != Answer::Stay;
    // Write and Discard must hide the dialog and Stay must keep it, with no box left up.
    EXPECT_TRUE(WaitFor([&] { return dlg->isVisible() != closes && !modalUp; }, 15000));
    Pause(300);

    // The question said what it asks, with the warning icon, Stay the default.
    EXPECT_EQ(dlg->isVisible(), !closes);
    if (answer == Answer::Write) {
        EXPECT_EQ(Seen().text.toStdString(), "The parameters have been written to the device and verified.");
        EXPECT_EQ(sim.GetRegister(107), 190);
    } else {
        EXPECT_EQ(sim.GetRegister(107), 185) << "nothing written";
    }
    EXPECT_TRUE(asked.text.startsWith("Some parameters were changed but not written to the controller."))
        << asked.text.toStdString();
    EXPECT_EQ(asked.defaultButton, QStringLiteral("Stay"));
    EXPECT_EQ(asked.icon, QMessageBox::Warning);
    std::vector<QString> captions;
    for (const auto& [caption, where] : asked.buttons) captions.push_back(caption);
    // std::map orders captions by QString, so this checks the button set alphabetically, not the
    // order shown on screen.
    EXPECT_EQ(captions, (std::vector<QString>{"Discard", "Stay", "Write"}));
    if (answer == Answer::Stay) {
        ASSERT_NE(dlg->Grid(), nullptr);
        EXPECT_EQ(item->GetRawValue(), 190);
        EXPECT_TRUE(item->IsModified());
        // Asked again by the close box: Escape stays too, Discard then closes.
        for (const bool escape : {true, false}) {
            SCOPED_TRACE(escape ? "Escape" : "Discard");
            const int again = serial;
            // Closing through the window handle, queued to the GUI thread, stands for the window's
            // close box.
            QTimer::singleShot(0, dlg.get(), [this] { dlg->windowHandle()->close(); });
            ASSERT_TRUE(Act([&] {
                if (!WaitForBox(again)) return;
                std::this_thread::sleep_for(300ms);
                if (escape)
                    Xdo("key Escape");
                else
                    ClickButton("Discard");
            }));
            EXPECT_TRUE(WaitFor([&] { return dlg->isVisible() == escape && !modalUp; }, 10000));
            EXPECT_GT(serial.load(), again);
        }
        // Stay, Escape and Discard wrote nothing, so the simulator still holds 185.
        EXPECT_EQ(sim.GetRegister(107), 185);
    }
}

// Names each instance by its answer rather than by an index.
INSTANTIATE_TEST_SUITE_P(Answers, CloseQuestionOnDisplay,
                         ::testing::Values(Answer::Write, Answer::Discard, Answer::Stay),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                             return std::string(info.param == Answer::Write     ? "Write"
                                                : info.param == Answer::Discard ? "Discard"
                                                                                : "Stay");
                         });

}  // namespace
