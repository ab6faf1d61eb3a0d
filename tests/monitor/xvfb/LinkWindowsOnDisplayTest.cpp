// The link diagnostics and the traffic monitor on a real display, opened
// from the main window's context menu and shortcuts while the main window runs
// modally, used with real clicks, in both languages, against the simulated
// controller with faults switched on and off.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QWindow>
#include <atomic>
#include <thread>

#include "../LanguageUtil.h"
#include "XvfbInput.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/QtText.h"
#include "monitor/ui/CCPLZELNORDlg.h"
#include "monitor/ui/LinkDiagnosticsWindow.h"
#include "monitor/ui/TrafficMonitorWindow.h"
#include "sim/SimController.h"

namespace {

// Runs xdotool on a thread of its own while this one keeps handling events,
// as a user's input arrives while the program runs.
bool Act(const std::string& command) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread user([&] {
        ok = Xdo(command);
        done = true;
    });
    WaitFor([&] { return done.load(); }, 30000);
    user.join();
    Pause(100);
    return ok;
}

// Brings the control's window to the front, then clicks the control as a
// user would: windows of the test may lie over one another.
bool ClickOn(QWidget* control) {
    control->window()->raise();
    const QPoint centre = control->mapToGlobal(control->rect().center());
    if (!WaitFor([&] { return QApplication::widgetAt(centre) == control; }, 5000)) return false;
    return Act(ClickAt(control));
}

QWidget* Visible(QWidget* w) {
    return w != nullptr && w->isVisible() ? w : nullptr;
}

template <typename T>
T* Child(QWidget* w, const char* name) {
    T* child = w->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// A picture for the help when ATS_TEST_SCREENSHOT_DIR names a folder.
void Shoot(QWidget* w, const std::string& name) {
    const QByteArray dir = qgetenv("ATS_TEST_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        w->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromStdString(name));
}

struct Language {
    const char* file;
    const char* suffix;  // of the screenshots
};

class LinkWindowsOnDisplay : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override {
        if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
        ASSERT_TRUE(test_language::LoadShipped(GetParam().file));
        AppSettings.SetDefaults();
        AppSettings.m_bDatabase = 0;
        AppSettings.m_nTimeout = 300;
        const std::string path = sim.StartPty(atssim::Framing::Rtu);
        ASSERT_FALSE(path.empty());
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, TextUtil::FromUtf8(path));
        AppSettings.m_nProtocol = 0;
        AppSettings.m_nSpeed = 2;
        AppSettings.m_nParity = 0;
        AppSettings.m_nStopBits = 0;

        w = std::make_unique<CCPLZELNORDlg>(AppSettings, g_hModbus);
        // As exec() runs it: input to every window that is not its own is blocked.
        w->setWindowModality(Qt::ApplicationModal);
        w->move(10, 10);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(WaitFor([this] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 10000));
    }
    void TearDown() override {
        if (w) {
            if (w->State().m_bRunning.load() != 0) w->OnConnectButton();
            w.reset();
        }
        sim.Stop();
        test_language::Clear();
    }

    // A spot of the main window with no control under it.
    std::string RightClickOnWindow() {
        return MoveTo(w.get(), QPoint(w->width() / 2, 6)) + " sleep 0.1 click 3";
    }

    atssim::SimController sim;
    std::unique_ptr<CCPLZELNORDlg> w;
};

TEST_P(LinkWindowsOnDisplay, FiguresAndFramesShownAreWhatPassed) {
    // The context menu, in the window's language.
    ASSERT_TRUE(Act(RightClickOnWindow()));
    ASSERT_TRUE(
        WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 5000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_EQ(menu->objectName(), QStringLiteral("MainContextMenu"));
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts,
              (QStringList{Tr(u"MENU_LINK_DIAGNOSTICS"), Tr(u"MENU_TRAFFIC_MONITOR"), Tr(u"MENU_HELP")}));
    // The traffic monitor from the menu, before connecting: it sees every frame.
    QAction* traffic = menu->actions()[1];
    ASSERT_TRUE(Act(MoveTo(menu, menu->actionGeometry(traffic).center()) + " sleep 0.1 click 1"));
    ASSERT_TRUE(WaitFor([&] { return Visible(w->TrafficMonitor()) != nullptr; }, 5000));
    TrafficMonitorWindow* monitor = w->TrafficMonitor();
    monitor->move(w->x() + 40, w->y() + 300);

    // Connect with a click on the main window, then the diagnostics by its keys.
    ASSERT_TRUE(ClickOn(w->Item(1000)));
    ASSERT_TRUE(WaitFor([&] { return w->State().m_bRunning.load() == 1; }, 20000));
    ASSERT_TRUE(Act(MoveOnto(w->Item(1000)) + " sleep 0.1 key ctrl+d"));
    ASSERT_TRUE(WaitFor([&] { return Visible(w->LinkDiagnostics()) != nullptr; }, 5000));
    LinkDiagnosticsWindow* diagnostics = w->LinkDiagnostics();
    diagnostics->move(w->x() + 420, w->y() + 40);

    // A noisy line, then a silent device, then a sound one again.
    Pause(1500);
    sim.SetFault(atssim::LinkFault::BadChecksum);
    Pause(2000);
    sim.SetFault(atssim::LinkFault::NoAnswer);
    Pause(2000);
    sim.SetFault(atssim::LinkFault::None);
    Pause(2500);

    // The figures shown are the master's counters, and its requests are all
    // the device received.
    auto* table = Child<QTableWidget>(diagnostics, "LinkDiagnosticsTable");
    ASSERT_NE(table, nullptr);
    const int total = table->rowCount() - 1;
    auto cell = [&](int column) {
        return table->item(total, column) ? table->item(total, column)->text() : QString();
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            diagnostics->Refresh();
            return diagnostics->Shown().stats.Total().requests == sim.ReceivedCount();
        },
        10000));
    const MbusCounts counts = diagnostics->Shown().stats.Total();
    EXPECT_GT(counts.checksum, 0u);
    EXPECT_GT(counts.timeouts, 0u);
    EXPECT_EQ(cell(LinkDiagnostics::ColRequests), QString::number(counts.requests));
    EXPECT_EQ(cell(LinkDiagnostics::ColChecksum), QString::number(counts.checksum));
    EXPECT_EQ(cell(LinkDiagnostics::ColTimeouts), QString::number(counts.timeouts));
    Shoot(diagnostics, std::string("diagnostics_") + GetParam().suffix + ".png");

    // Copy, with a real click while the main window runs modally.
    QApplication::clipboard()->clear();
    ASSERT_TRUE(ClickOn(Child<QPushButton>(diagnostics, "LinkDiagnosticsCopy")));
    ASSERT_TRUE(WaitFor([] { return !QApplication::clipboard()->text().isEmpty(); }, 5000));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(Tr(u"TEXT_LINK_OUTCOME_CHECKSUM")));

    // Reset by a click: the faults are over, so nothing failed since.
    ASSERT_TRUE(ClickOn(Child<QPushButton>(diagnostics, "LinkDiagnosticsReset")));
    EXPECT_LT(diagnostics->Shown().stats.Total().requests, counts.requests);
    EXPECT_EQ(diagnostics->Shown().stats.Total().checksum, 0u);
    EXPECT_EQ(diagnostics->Shown().stats.Total().timeouts, 0u);

    // The monitor: errors only, by a click; then every frame of the connection.
    auto* errorsOnly = Child<QCheckBox>(monitor, "TrafficErrorsOnly");
    ASSERT_TRUE(ClickOn(errorsOnly));
    ASSERT_TRUE(errorsOnly->isChecked());
    monitor->Pull();
    TrafficModel& model = monitor->Model();
    ASSERT_GT(model.rowCount(), 0);
    bool crcShown = false, timeoutShown = false;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QString outcome = model.index(r, TrafficModel::Outcome).data().toString();
        EXPECT_NE(outcome, Tr(u"TEXT_LINK_OUTCOME_ANSWERED"));
        crcShown |= outcome == Tr(u"TEXT_LINK_OUTCOME_CHECKSUM");
        timeoutShown |= outcome == Tr(u"TEXT_LINK_OUTCOME_TIMEOUT");
    }
    EXPECT_TRUE(crcShown);
    EXPECT_TRUE(timeoutShown);
    ASSERT_TRUE(ClickOn(errorsOnly));
    ASSERT_FALSE(errorsOnly->isChecked());
    Shoot(monitor, std::string("traffic_") + GetParam().suffix + ".png");

    // Disconnect: the link falls silent, and the requests listed are the ones
    // the device received, each a whole frame as sent.
    ASSERT_TRUE(ClickOn(w->Item(1000)));
    ASSERT_TRUE(
        WaitFor([&] { return w->State().m_bRunning.load() == 0 && !w->Connection().IsConnecting(); }, 10000));
    Pause(300);
    monitor->Pull();
    EXPECT_EQ(monitor->LostFrames(), 0u);
    uint64_t sent = 0;
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.index(r, TrafficModel::Direction).data().toString() == QStringLiteral("\u2192")) ++sent;
    EXPECT_EQ(sent, sim.ReceivedCount());

    // Both close with their Close buttons; the monitor stops watching.
    ASSERT_TRUE(ClickOn(Child<QPushButton>(monitor, "TrafficClose")));
    ASSERT_TRUE(WaitFor([&] { return w->TrafficMonitor() == nullptr; }, 5000));
    ASSERT_TRUE(ClickOn(Child<QPushButton>(diagnostics, "LinkDiagnosticsClose")));
    ASSERT_TRUE(WaitFor([&] { return w->LinkDiagnostics() == nullptr; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Languages, LinkWindowsOnDisplay,
                         ::testing::Values(Language{"english.lng", "en"}, Language{"russian.lng", "ru"}),
                         [](const ::testing::TestParamInfo<Language>& info) {
                             return std::string(info.param.suffix);
                         });

}  // namespace
