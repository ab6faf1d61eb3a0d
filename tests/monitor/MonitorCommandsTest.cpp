/*
 * Tests the alarm-reset and log-viewer commands against scripted prompts, a simulated controller
 * and fake or real viewer launchers. ResetAlarmsTest starts the simulator on TCP, opens the global
 * Modbus handle to it and clears its write log. Each reset test then scripts the FakePrompt
 * answers and checks both the boxes shown and the register writes the simulator saw. ViewerTest
 * points the executable directory and the log folder at a per-process temporary directory. Its
 * tests either record launcher calls in FakeLauncher or drive QtViewerLauncher against a real
 * script and a real ViewerServer. Every SetUp resets the shared global AppSettings first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FakePrompt.h"
#include "PromptChecks.h"
#include "app/Globals.h"
#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"
#include "link/LinkState.h"
#include "monitor/core/MonitorCommands.h"
#include "monitor/ui/QtViewerLauncher.h"
#include "sim/SimController.h"
#include "viewer/link/ViewerLink.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ResetAlarmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings.SetDefaults();
        // StartTcp hands back the listening port; the assertion stops SetUp when it is not
        // positive, so no test runs without a simulator.
        port = sim.StartTcp();
        ASSERT_GT(port, 0);
        g_hModbus = Mbus_TcpOpen("127.0.0.1", port, 2000);
        ASSERT_NE(g_hModbus, nullptr);
        // Clearing after the connection is open leaves only the writes made by the call under
        // test.
        sim.ClearWrites();
    }
    void TearDown() override {
        Mbus_TcpClose(g_hModbus);
        // Nulling the global keeps a later test from reusing a closed handle.
        g_hModbus = nullptr;
        sim.Stop();
    }
    atssim::SimController sim;
    // Prompts beyond the scripted answers get the Decline behaviour, so each test sets its answers
    // explicitly.
    FakePrompt prompt{FakePrompt::Unscripted::Decline};
    int port = 0;
};

// Confirming the reset gives exactly one warning box, defaulting to No, and one write of 1 to
// register 199.
TEST_F(ResetAlarmsTest, YesWritesOneToCommandRegister) {
    prompt.answers = {PromptAnswer::Yes};
    EXPECT_TRUE(ResetAllAlarms(g_hModbus, AppSettings, 0x0102, prompt));
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_TRUE(ShowsBox(prompt.calls[0], {.text = u"MSG_RESET_ERROR_Q",
                                           .caption = u"MSG_TITLE_WARNING",
                                           .icon = PromptIcon::Warning,
                                           .buttons = PromptButtons::YesNo,
                                           .defaultAnswer = PromptAnswer::No}));
    auto writes = sim.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].reg, 199);
    EXPECT_EQ(writes[0].value, 1);
}

TEST_F(ResetAlarmsTest, NoWritesNothing) {
    prompt.answers = {PromptAnswer::No};
    EXPECT_FALSE(ResetAllAlarms(g_hModbus, AppSettings, 0x0102, prompt));
    EXPECT_EQ(prompt.calls.size(), 1u);
    EXPECT_TRUE(sim.Writes().empty());
}

// A controller id of 0 makes the call return false before any prompt or write.
TEST_F(ResetAlarmsTest, UnidentifiedControllerIsLeftAlone) {
    prompt.answers = {PromptAnswer::Yes};
    EXPECT_FALSE(ResetAllAlarms(g_hModbus, AppSettings, 0, prompt));
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_TRUE(sim.Writes().empty());
}

// With no reply from the simulator, the Yes answer is followed by a second box that only offers
// OK.
TEST_F(ResetAlarmsTest, SilentControllerShowsResetError) {
    sim.SetFault(atssim::LinkFault::NoAnswer);
    prompt.answers = {PromptAnswer::Yes};
    EXPECT_FALSE(ResetAllAlarms(g_hModbus, AppSettings, 0x0102, prompt));
    ASSERT_EQ(prompt.calls.size(), 2u);
    EXPECT_TRUE(ShowsBox(prompt.calls[1], {.text = u"MSG_RESET_ERROR",
                                           .caption = u"MSG_TITLE_WARNING",
                                           .icon = PromptIcon::Warning,
                                           .buttons = PromptButtons::Ok}));
}

TEST_F(ResetAlarmsTest, TheResetIsRecordedTakenOrRefused) {
    // The process id keeps concurrent runs apart, and remove_all clears anything left by an
    // earlier run.
    const fs::path folder = fs::temp_directory_path() / ("ats-reset-record-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(folder.string()));
    TextUtil::CopyToArray(AppSettings.m_szPort, 64, CAppSettings::kTcpPortName);
    AppSettings.m_dwIpAddress = 0x7F000001;
    AppSettings.m_nTcpPort = port;
    CParamWriteRecord record(&prompt);
    prompt.answers = {PromptAnswer::Yes};
    EXPECT_TRUE(ResetAllAlarms(g_hModbus, AppSettings, 0x0102, prompt, &record));
    // The simulator now answers with exception code 4, which the record logs as error -4.
    sim.SetFault(atssim::LinkFault::Exception, 0, 4);
    prompt.answers = {PromptAnswer::Yes};
    EXPECT_FALSE(ResetAllAlarms(g_hModbus, AppSettings, 0x0102, prompt, &record));
    // The fault is cleared before reading, so TearDown talks to a normal simulator.
    sim.SetFault(atssim::LinkFault::None);
    std::ifstream in(folder / "parameter-writes.log");
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line.substr(19));
    const std::string link = "127.0.0.1:" + std::to_string(port);
    // Columns: kind, link, controller id 258 (0x0102 in decimal), register 199, two unused fields,
    // written value 1, then the outcome.
    EXPECT_EQ(lines, (std::vector<std::string>{"\talarm-reset\t" + link + "\t258\t199\t-\t-\t1\techo 1",
                                               "\talarm-reset\t" + link + "\t258\t199\t-\t-\t1\terror -4"}));
    fs::remove_all(folder);
}

// An exception answer ends in the same reset-error box as a silent controller.
TEST_F(ResetAlarmsTest, ExceptionAnswerShowsResetError) {
    sim.SetFault(atssim::LinkFault::Exception, 0, 4);
    prompt.answers = {PromptAnswer::Yes};
    EXPECT_FALSE(ResetAllAlarms(g_hModbus, AppSettings, 0x0102, prompt));
    ASSERT_EQ(prompt.calls.size(), 2u);
    EXPECT_EQ(prompt.calls[1].text, u"MSG_RESET_ERROR");
}

// Records what each launcher call received and counts calls; running and startable set what the
// two calls report.
class FakeLauncher : public IViewerLauncher {
public:
    bool ShowInRunning(const std::string& folder) override {
        ++raises;
        shown = folder;
        return running;
    }
    bool StartDetached(const std::string& p, const std::vector<std::string>& a,
                       const std::string& w) override {
        program = p;
        args = a;
        workDir = w;
        ++starts;
        return startable;
    }
    bool running = false, startable = true;
    int raises = 0, starts = 0;
    std::string program, workDir, shown;
    std::vector<std::string> args;
};

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings.SetDefaults();
        dir = fs::temp_directory_path() / ("ats-viewer-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        AppPaths::SetExecutableDirForTesting(dir.string() + "/");
        // The space in the folder name checks that the path reaches the viewer as a single
        // argument, and the trailing slash is part of every comparison.
        logFolder = (dir / "my logs").string() + "/";
        fs::create_directories(logFolder);
        TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(logFolder));
    }
    void TearDown() override {
        // The executable directory is reset so later tests do not resolve paths inside the deleted
        // folder.
        AppPaths::SetExecutableDirForTesting("");
        fs::remove_all(dir);
    }
    // A socket name of this test run: a viewer running elsewhere on the
    // machine must not answer for it.
    std::string ServerName() const { return "ats-test-viewer-" + std::to_string(::getpid()); }

    fs::path dir;
    std::string logFolder;
    FakePrompt prompt{FakePrompt::Unscripted::Decline};
};

TEST_F(ViewerTest, RunningViewerIsAskedToShowTheLogFolderNotStarted) {
    FakeLauncher l;
    l.running = true;
    OpenLogViewer(AppSettings, l, prompt);
    EXPECT_EQ(l.raises, 1);
    EXPECT_EQ(l.shown, logFolder);
    EXPECT_EQ(l.starts, 0);
    EXPECT_TRUE(prompt.calls.empty());
}

// The program path is built from the executable directory as qmPlot/qmPlot.
TEST_F(ViewerTest, StartsViewerOnLogFolderUnquoted) {
    FakeLauncher l;
    OpenLogViewer(AppSettings, l, prompt);
    EXPECT_EQ(l.starts, 1);
    EXPECT_EQ(l.program, (dir / "qmPlot" / "qmPlot").string());
    ASSERT_EQ(l.args.size(), 1u);
    EXPECT_EQ(l.args[0], logFolder);  // one argument, spaces and all
    EXPECT_EQ(l.workDir, logFolder);
    EXPECT_TRUE(prompt.calls.empty());
}

// A failed start gives an error box that only offers OK.
TEST_F(ViewerTest, StartFailureShowsMessage) {
    FakeLauncher l;
    l.startable = false;
    OpenLogViewer(AppSettings, l, prompt);
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_TRUE(ShowsBox(prompt.calls[0], {.text = u"MSG_NOFILEQMPLOT",
                                           .caption = u"MSG_TITLE_ERROR",
                                           .icon = PromptIcon::Error,
                                           .buttons = PromptButtons::Ok}));
}

// The real launcher: a stand-in viewer script records what it was given.
TEST_F(ViewerTest, QtLauncherPassesFolderAsOneArgumentAndWorkingDirectory) {
    fs::create_directories(dir / "qmPlot");
    const fs::path out = dir / "seen.txt";
    const fs::path script = dir / "qmPlot" / "qmPlot";
    {
        std::ofstream f(script);
        // The script writes to a .tmp file and then renames it, so the poll below never reads a
        // half-written file.
        f << "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$(pwd)/\" > '" << out.string() << ".tmp'\nmv '"
          << out.string() << ".tmp' '" << out.string() << "'\n";
    }
    // owner_all lets the owner execute the script; all other permission bits are cleared.
    fs::permissions(script, fs::perms::owner_all);
    QtViewerLauncher launcher(ServerName());
    OpenLogViewer(AppSettings, launcher, prompt);
    EXPECT_TRUE(prompt.calls.empty());
    // This waits up to 500 × 10 ms = 5 s for the detached script to finish.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(out);
    std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "1|" + logFolder + "|" + logFolder);
}

// With no script on disk and nothing listening on this run's name, the launcher cannot start or
// find a viewer.
TEST_F(ViewerTest, QtLauncherMissingViewerShowsMessage) {
    QtViewerLauncher launcher(ServerName());
    OpenLogViewer(AppSettings, launcher, prompt);
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].text, u"MSG_NOFILEQMPLOT");
}

// A running viewer (its real socket end) is asked to show the log folder,
// whose absolute path it gets; nothing starts.
TEST_F(ViewerTest, QtLauncherAsksRunningViewerToShowTheFolder) {
    ViewerServer server;
    ASSERT_TRUE(server.Listen(QString::fromStdString(ServerName())));
    int raised = 0;
    QObject::connect(&server, &ViewerServer::openRequested, [&](const QString& path) {
        // The server receives the folder without its trailing slash, so the test adds one back
        // before comparing.
        EXPECT_EQ(path.toStdString() + "/", logFolder);
        ++raised;
    });
    // -1 means the client thread has not answered yet; 1 and 0 carry the result of ShowInRunning.
    std::atomic<int> answered{-1};
    // The request blocks, so it runs beside the loop that serves it.
    std::thread client([&] {
        QtViewerLauncher launcher(ServerName());
        answered = launcher.ShowInRunning(logFolder) ? 1 : 0;
    });
    // The main thread pumps Qt events so the server can serve the request, giving up after 1000
    // rounds of about 2 ms each.
    for (int i = 0; i < 1000 && answered.load() < 0; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(2ms);
    }
    // Joining before the checks ensures the client has finished with its launcher and with
    // answered.
    client.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(raised, 1);
}

}  // namespace
