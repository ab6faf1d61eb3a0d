// The writer's error box on a real X server (Xvfb, xcb platform) while a
// window runs application-modal, as the main window does for the whole life of
// the program: real keys and a real mouse click (xdotool) must close it, and
// the writer goes on logging whether the box is closed or left open. ctest
// starts this under its own Xvfb.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "LogTestUtil.h"
#include "WaitFor.h"
#include "log/qt/QtLogMessages.h"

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

// The box on screen now, and whether a box found so is gone (both asked on
// the UI thread).
QPointer<QMessageBox> CurrentBox() {
    QPointer<QMessageBox> box;
    QMetaObject::invokeMethod(
        qApp, [&box] { box = FindBox(); }, Qt::BlockingQueuedConnection);
    return box;
}
bool Gone(const QPointer<QMessageBox>& box) {
    bool gone = false;
    QMetaObject::invokeMethod(
        qApp, [&] { gone = box.isNull() || !box->isVisible(); }, Qt::BlockingQueuedConnection);
    return gone;
}

TEST(LogBoxOnX, KeysAndMouseCloseTheBoxUnderAModalWindowAndTheWriterGoesOn) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server and the xcb platform (ctest starts Xvfb)";
    if (!HaveTools()) GTEST_SKIP() << "xdotool is missing (tools/install-deps.sh installs it)";

    LoadLanguage({"MSG_DBCREATE_ERR=Cannot create or open the log file:\\n", "MSG_TITLE_ERROR=LogBoxError"});
    TempDir dir;
    SetDbFolder(dir.Folder());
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
        LogThread(&state, &messages, AppSettings, env);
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
        QPointer<QMessageBox> box = CurrentBox();
        Shell("timeout 10 xdotool windowfocus --sync " + id + " >/dev/null 2>&1");
        Shell("xdotool key --clearmodifiers Return");
        if (!WaitFor([&] { return Gone(box); })) return fail("Enter did not close the box");

        // 2: Esc on the next one (the failure is reported again eleven fake seconds later).
        id = boxWindow();
        if (id.empty()) return fail("second box not on screen");
        box = CurrentBox();
        Shell("timeout 10 xdotool windowfocus --sync " + id + " >/dev/null 2>&1");
        Shell("xdotool key --clearmodifiers Escape");
        if (!WaitFor([&] { return Gone(box); })) return fail("Esc did not close the box");

        // 3: a mouse click on OK of the third.
        if (boxWindow().empty()) return fail("third box not on screen");
        QPoint ok;
        QMetaObject::invokeMethod(
            qApp,
            [&ok, &box] {
                if (QMessageBox* b = FindBox()) {
                    box = b;
                    QAbstractButton* button = b->button(QMessageBox::Ok);
                    ok = button->mapToGlobal(button->rect().center());
                }
            },
            Qt::BlockingQueuedConnection);
        if (ok.isNull()) return fail("third box has no OK button");
        Shell("xdotool mousemove --sync " + std::to_string(ok.x()) + " " + std::to_string(ok.y()) +
              " click 1");
        if (!WaitFor([&] { return Gone(box); })) return fail("a click on OK did not close the box");

        // 4: the next box is left open, and the folder appears: the writer logs
        // with the box still on screen.
        if (boxWindow().empty()) return fail("fourth box not on screen");
        box = CurrentBox();
        fs.faults.failOpens = 0;
        if (!WaitFor([&] { return Records(ReadAll(DayFilePath(dir.Folder(), 2024, 3, 7))).size() >= 3; }))
            return fail("the writer did not go on logging");
        if (Gone(box)) return fail("the open box went away by itself");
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
    EXPECT_GE(messages.entered.load(), 4);
    std::printf("screenshot of the first box over the modal window: %s\n", shot.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
