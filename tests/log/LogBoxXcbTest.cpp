// The writer's error box on a real X server (Xvfb, xcb platform) while a
// window runs application-modal, as the main window does for the whole life of
// the program: real keys and a real mouse click (xdotool) must close it, and
// closing it lets the writer go on. ctest starts this under its own Xvfb.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "LogTestUtil.h"
#include "QtLogMessages.h"
#include "WaitFor.h"

using namespace logtest;

namespace {

// Runs a command line; its exit status (-1 when it could not run).
int Shell(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

// First line of a command's output.
std::string Output(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        if (std::fgets(buf, sizeof buf, p)) out = buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool HaveTools() {
    return Shell("command -v xdotool >/dev/null 2>&1") == 0;
}

// The visible writer's box, asked on the UI thread (the driver runs beside it).
QMessageBox* FindBox() {
    QMessageBox* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->objectName() == "LogErrorBox")
            found = b;
    return found;
}

TEST(LogBoxOnX, KeysAndMouseCloseTheBoxUnderAModalWindowAndTheWriterGoesOn) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server and the xcb platform (ctest starts Xvfb)";
    if (!HaveTools()) GTEST_SKIP() << "xdotool is missing (tools/install-deps.sh installs it)";

    LoadLanguage({"MSG_DBCREATE_ERR=Cannot create or open the log file:\\n", "MSG_TITLE_ERROR=LogBoxError"});
    TempDir dir;
    SetDbFolder(dir.Path());
    LinkState state;
    FaultyFileSystem fs;
    fs.faults.failOpens = 1000000;  // the folder is "missing" until the driver lets it appear
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    clock.SetRealSleepUs(3000);
    clock.OnSleep = [&state](FakeClock& c) { StampGoodCycle(state, c); };
    StampGoodCycle(state, clock);
    QtLogMessages qtMessages;
    EnteredMessages messages(qtMessages);

    // The stand-in for the main window: a dialog run with exec(), application-modal.
    QDialog mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("ModalMainWindow"));
    auto* layout = new QVBoxLayout(&mainWindow);
    layout->addWidget(new QLabel(QStringLiteral("main window"), &mainWindow));
    mainWindow.resize(600, 400);
    mainWindow.move(0, 0);

    state.m_bRunning = 1;
    std::thread writer([&] {
        LogEnvironment env;
        env.clock = &clock;
        env.files = &fs;
        LogThread(&state, &messages, env);
    });

    const std::string shot = std::string(ATS_BIN_DIR) + "/log_box_xcb.png";
    std::string failure;
    std::thread driver([&] {
        auto fail = [&](const std::string& what) {
            if (failure.empty()) failure = what;
        };
        auto boxWindow = [] {
            return Output(
                "timeout 20 xdotool search --sync --onlyvisible --name '^LogBoxError$' 2>/dev/null");
        };
        // 1: Enter on the box with the keyboard focus.
        std::string id = boxWindow();
        if (id.empty()) return fail("no box appeared");
        Shell("import -window root '" + shot + "' 2>/dev/null");
        Shell("timeout 10 xdotool windowfocus --sync " + id + " >/dev/null 2>&1");
        Shell("xdotool key --clearmodifiers Return");
        if (!WaitFor([&] { return messages.left >= 1; })) return fail("Enter did not close the box");

        // 2: Esc on the next one (eleven fake seconds later).
        if (!WaitFor([&] { return messages.entered >= 2; })) return fail("no second box");
        id = boxWindow();
        if (id.empty()) return fail("second box not on screen");
        Shell("timeout 10 xdotool windowfocus --sync " + id + " >/dev/null 2>&1");
        Shell("xdotool key --clearmodifiers Escape");
        if (!WaitFor([&] { return messages.left >= 2; })) return fail("Esc did not close the box");

        // 3: a mouse click on OK of the third.
        if (!WaitFor([&] { return messages.entered >= 3; })) return fail("no third box");
        if (boxWindow().empty()) return fail("third box not on screen");
        QPoint ok;
        QMetaObject::invokeMethod(
            qApp,
            [&ok] {
                if (QMessageBox* b = FindBox()) {
                    QAbstractButton* button = b->button(QMessageBox::Ok);
                    ok = button->mapToGlobal(button->rect().center());
                }
            },
            Qt::BlockingQueuedConnection);
        if (ok.isNull()) return fail("third box has no OK button");
        Shell("xdotool mousemove --sync " + std::to_string(ok.x()) + " " + std::to_string(ok.y()) +
              " click 1");
        if (!WaitFor([&] { return messages.left >= 3; })) return fail("a click on OK did not close the box");

        // The folder appears: the writer, no longer held by a box, logs.
        fs.faults.failOpens = 0;
        if (!WaitFor([&] { return Records(ReadAll(DayFile(dir.Path(), 2024, 3, 7))).size() >= 3; }))
            return fail("the writer did not go on logging");
    });
    QElapsedTimer guard;
    guard.start();
    // Ends the modal run once the driver is done (bounded either way).
    QTimer poll;
    std::atomic<bool> driverDone{false};
    std::thread watcher([&] {
        driver.join();
        driverDone = true;
    });
    QObject::connect(&poll, &QTimer::timeout, &mainWindow, [&] {
        if (driverDone || guard.elapsed() > 90000) mainWindow.done(0);
    });
    poll.start(50);
    QTimer::singleShot(0, &mainWindow, [&] { EXPECT_EQ(QApplication::activeModalWidget(), &mainWindow); });
    mainWindow.exec();
    watcher.join();
    state.m_bRunning = 0;
    writer.join();

    EXPECT_EQ(failure, "");
    EXPECT_GE(messages.left.load(), 3);
    std::printf("screenshot of the first box over the modal window: %s\n", shot.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
