#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "XvfbInput.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "monitor/ui/CCPLZELNORDlg.h"
#include "sim/SimController.h"

namespace {

using namespace std::chrono_literals;

// Finds any visible message box among the top-level widgets, so the tests can require that a
// cancel reports no error.
bool AnyMessageBoxShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
    return false;
}

// A controller that takes requests and never answers: without a cancel the
// connect would wait 10 reads x 4 attempts x 2 s.
class ConnectOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
        AppSettings.SetDefaults();
        AppSettings.m_bDatabase = 0;
        // With 2 s per attempt, an unanswered connect runs 10 x 4 x 2 s = 80 s, far past the test
        // bounds, so only a cancel can end it in time.
        AppSettings.m_nTimeout = 2000;
        const int port = sim.StartTcp();
        ASSERT_GT(port, 0);
        sim.SetFault(atssim::LinkFault::NoAnswer);
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, CAppSettings::kTcpPortName);
        AppSettings.m_dwIpAddress = 0x7F000001;
        AppSettings.m_nTcpPort = port;

        w = std::make_unique<CCPLZELNORDlg>(AppSettings, g_hModbus);
        w->move(20, 20);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(WaitFor([this] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 10000));
        connect = qobject_cast<QPushButton*>(w->Item(1000));
        ASSERT_NE(connect, nullptr);
        // With ticks every 50 ms, the 10 ticks ExpectSampledWaiting requires mean about 0.5 s of
        // handled events during the connect.
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            if (w->Connection().IsConnecting()) ++ticksWhileConnecting;
        });
        ticker.start(50);
    }
    void TearDown() override {
        // The user thread is joined first, so it cannot act on the window after it is destroyed;
        // the ticker stops before the reset because its lambda uses w.
        if (userThread.joinable()) userThread.join();
        ticker.stop();
        w.reset();
        sim.Stop();
    }
    // What the window shows while it waits, sampled once on its own thread.
    void SampleWhileConnecting(int afterMs) {
        // The delay is counted from the first pass of the event loop, which is inside WaitFor. At
        // 1200 ms in the first test, this falls after the settings click at 800 ms and before the
        // second connect click at 1800 ms.
        QTimer::singleShot(afterMs, [this] {
            sampled = w->Connection().IsConnecting();
            sampledText = connect->text();
            waitCursor =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            settingsEnabled = w->Item(1001)->isEnabled();
            paramsEnabled = w->Item(1002)->isEnabled();
            exitEnabled = w->Item(1034)->isEnabled();
            // For a person to look at: ATS_TEST_SCREENSHOT=file.png
            const QByteArray shot = qgetenv("ATS_TEST_SCREENSHOT");
            if (!shot.isEmpty()) std::system(("import -window root '" + shot.toStdString() + "'").c_str());
        });
    }
    void ExpectIdle() {
        EXPECT_FALSE(w->Connection().IsConnecting());
        // The expected texts are resource keys, because these tests run with no language table
        // loaded.
        EXPECT_EQ(connect->text(), QString("IDC_BUT_CONN"));
        EXPECT_TRUE(w->Item(1001)->isEnabled());
        EXPECT_TRUE(w->Item(1002)->isEnabled());
        EXPECT_TRUE(w->Item(1034)->isEnabled());
        // A cancelled connect must leave no link handle behind.
        EXPECT_EQ(g_hModbus, nullptr);
        EXPECT_FALSE(w->Connection().HasWorkers());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(AnyMessageBoxShown());
    }
    void ExpectSampledWaiting() {
        EXPECT_TRUE(sampled);
        EXPECT_EQ(sampledText, QString("IDC_BUT_WAITCON"));
        EXPECT_TRUE(waitCursor);
        EXPECT_FALSE(settingsEnabled);
        EXPECT_FALSE(paramsEnabled);
        EXPECT_FALSE(exitEnabled);
        // The window kept handling its events while it waited.
        EXPECT_GE(ticksWhileConnecting, 10);
    }

    atssim::SimController sim;
    std::unique_ptr<CCPLZELNORDlg> w;
    QPushButton* connect = nullptr;
    QTimer ticker;
    int ticksWhileConnecting = 0;
    std::thread userThread;
    // Atomic because the user thread writes it and the main thread polls it.
    std::atomic<bool> userDone{false};
    // Each default is the opposite of its expected sampled value, so a sample that never ran fails
    // the checks.
    bool sampled = false, waitCursor = false, settingsEnabled = true, paramsEnabled = true,
         exitEnabled = true;
    QString sampledText;
};

TEST_F(ConnectOnDisplay, SecondClickCancelsAndOtherButtonsStayShut) {
    // Screen coordinates are computed here on the main thread; the user thread only runs the
    // prepared commands.
    const std::string clickConnect = ClickAt(connect);
    const std::string clickSettings = ClickAt(w->Item(1001));
    SampleWhileConnecting(1200);
    const auto start = std::chrono::steady_clock::now();
    userThread = std::thread([&] {
        Xdo(clickConnect);
        std::this_thread::sleep_for(800ms);
        Xdo(clickSettings);  // disabled: must open nothing
        std::this_thread::sleep_for(1000ms);
        Xdo(clickConnect);
        userDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return userDone.load() && !w->Connection().IsConnecting(); }, 20000));
    Pause(200);
    // Well under the 80 s an uncancelled connect would need.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    ExpectSampledWaiting();
    ExpectIdle();
    // Only the main window: no settings dialog, no box.
    int visible = 0;
    // Only the main window may be visible: a click on the disabled settings button opened no
    // dialog, and no box appeared.
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->isVisible()) ++visible;
    EXPECT_EQ(visible, 1);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(ConnectOnDisplay, EscapeCancels) {
    const std::string clickConnect = ClickAt(connect);
    SampleWhileConnecting(1000);
    userThread = std::thread([&] {
        Xdo(clickConnect);
        std::this_thread::sleep_for(1500ms);
        Xdo("key Escape");
        userDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return userDone.load() && !w->Connection().IsConnecting(); }, 20000));
    Pause(200);
    ExpectSampledWaiting();
    ExpectIdle();
    EXPECT_TRUE(w->isVisible());  // Escape closes no window
}

TEST_F(ConnectOnDisplay, CloseBoxCancelsThenCloses) {
    const std::string clickConnect = ClickAt(connect);
    SampleWhileConnecting(800);
    // The close request arrives as the window system delivers it.
    QTimer::singleShot(1500, [this] { w->windowHandle()->close(); });
    userThread = std::thread([&] {
        Xdo(clickConnect);
        userDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return userDone.load() && !w->isVisible(); }, 20000));
    ExpectSampledWaiting();
    ExpectIdle();
    // After the cancel, the close completes as an accept.
    EXPECT_EQ(w->result(), QDialog::Accepted);
}

// Hovering the connect button while it waits for the controller shows which
// identification read of how many is under way and how to cancel, and the
// shown tooltip follows the reads.
TEST_F(ConnectOnDisplay, TooltipShowsTheReadUnderWayAndHowToCancel) {
    struct ClearLanguage {
        // Runs even when an assertion returns early, loading an empty language file so the later
        // tests see keys again.
        ~ClearLanguage() {
            const std::string empty = "/tmp/ats-no-language-" + std::to_string(getpid()) + ".lng";
            std::fclose(std::fopen(empty.c_str(), "w"));
            CLanguage::LoadFile(TextUtil::FromUtf8(empty).c_str());
            std::remove(empty.c_str());
        }
    } clearAfter;
    const std::u16string lng = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/english.lng");
    ASSERT_EQ(CLanguage::LoadFile(lng.c_str()), 1);
    // One read takes 4 x 150 ms = 600 ms, so the 10 reads last about 6 s, enough for the tooltip
    // to show several of them.
    AppSettings.m_nTimeout = 150;  // a read: 4 attempts of 150 ms
    // What the tooltip on screen said while the connect ran, each text once.
    std::vector<QString> shown;
    std::atomic<int> readsShown{0};
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!w->Connection().IsConnecting() || !QToolTip::isVisible()) return;
        const QString text = QToolTip::text();
        // Consecutive repeats are skipped, so each change of text is recorded once.
        if (!shown.empty() && shown.back() == text) return;
        shown.push_back(text);
        if (text.contains("Identifying")) ++readsShown;
    });
    watcher.start(20);
    const std::string clickConnect = ClickAt(connect);
    const std::string hover = MoveOnto(connect, QPoint(6, 3));
    userThread = std::thread([&] {
        Xdo(clickConnect);
        std::this_thread::sleep_for(300ms);
        Xdo(hover);  // a click hides tooltips: come back to the button
        // Waits at most 100 x 100 ms for two identification texts, then cancels with Escape.
        for (int i = 0; i < 100 && readsShown.load() < 2; ++i) std::this_thread::sleep_for(100ms);
        Xdo("key Escape");
        userDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return userDone.load() && !w->Connection().IsConnecting(); }, 30000));
    watcher.stop();
    std::string all;
    for (const QString& t : shown) all += "[" + t.toStdString() + "] ";
    ASSERT_GE(readsShown.load(), 2) << "the tooltip did not follow the reads: " << all;
    const QString link = QString("127.0.0.1:%1").arg(AppSettings.m_nTcpPort);
    int lastRead = 0;
    for (const QString& text : shown) {
        const QStringList lines = text.split('\n');
        ASSERT_EQ(lines.size(), 3) << text.toStdString();
        EXPECT_EQ(lines[0], "Connecting to " + link + ".");
        EXPECT_EQ(lines[2], "Press the button again or Esc to cancel.");
        // The opening stage carries no read count to parse.
        if (lines[1] == "Opening the link...") continue;
        int read = 0, total = 0;
        ASSERT_EQ(std::sscanf(lines[1].toStdString().c_str(), "Identifying the controller: read %d of %d.",
                              &read, &total),
                  2)
            << lines[1].toStdString();
        EXPECT_EQ(total, 10);
        // Read numbers must strictly rise across the recorded texts, for example 1, then 3, then
        // 4.
        EXPECT_GT(read, lastRead);
        lastRead = read;
    }
    EXPECT_FALSE(w->Connection().IsConnecting());
    // Once the connect ends, the button goes back to its idle tooltip.
    EXPECT_EQ(connect->toolTip(),
              "Connect to the controller at " + link + " (the link is set in the program settings).");
}

}  // namespace
