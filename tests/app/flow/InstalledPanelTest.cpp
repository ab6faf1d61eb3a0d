// The first connect as the README runs it: the folder that `cmake --install`
// lays out, the settings the demo writes, the simulated controller on
// loopback, the real panel on a real X server (ctest starts a private Xvfb),
// and a real click on Connect. Only the main window may open, and the day file
// in the shipped DB_Files/ must grow.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "WaitFor.h"
#include "base/qt/DialogUnits.h"

namespace fs = std::filesystem;

namespace {

int Shell(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

std::vector<std::string> Lines(const std::string& cmd) {
    std::vector<std::string> out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) {
            std::string l = buf;
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            if (!l.empty()) out.push_back(l);
        }
        ::pclose(p);
    }
    return out;
}

// A loopback port that was free a moment ago.
bool Listening(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Bytes in all day files of a folder.
int64_t DayFileBytes(const fs::path& folder) {
    int64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".qmp") n += int64_t(e.file_size());
    return n;
}

// Stops a child by its own process id, bounded.
void Stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

TEST(InstalledPanel, FirstConnectOpensNoOtherWindowAndTheDayFileGrows) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server and the xcb platform (ctest starts Xvfb)";
    if (Shell("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is missing";

    char tmpl[] = "/tmp/ats-install-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path prefix = tmpl;
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{prefix};

    ASSERT_EQ(Shell(std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIR + "' --prefix '" +
                    prefix.string() + "' >/dev/null"),
              0);
    ASSERT_TRUE(fs::is_directory(prefix / "DB_Files")) << "the default log folder is shipped";
    EXPECT_TRUE(fs::is_empty(prefix / "DB_Files"));
    // The help documents come with every picture they show.
    int pictures = 0;
    for (const auto& doc : fs::directory_iterator(prefix / "Help")) {
        if (doc.path().extension() != ".html") continue;
        std::ifstream in(doc.path());
        const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::regex img("<img src=\"([^\"]+)\"");
        for (auto m = std::sregex_iterator(html.begin(), html.end(), img); m != std::sregex_iterator(); ++m) {
            ++pictures;
            EXPECT_TRUE(fs::is_regular_file(prefix / "Help" / (*m)[1].str()))
                << (*m)[1].str() << " of " << doc.path().filename();
        }
    }
    EXPECT_GT(pictures, 0);

    const int port = FreePort();
    ASSERT_GT(port, 0);
    QProcess sim;
    sim.setStandardInputFile(QProcess::nullDevice());
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QString::fromStdString(std::string(BIN_DIR) + "/ats-sim"),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(WaitFor([&] { return Listening(port); }, 10000));
    ASSERT_EQ(Shell(std::string(BIN_DIR) + "/ats-demo-settings '" + prefix.string() + "' " +
                    std::to_string(port) + " english.lng >/dev/null"),
              0);

    QProcess panel;
    panel.setStandardInputFile(QProcess::nullDevice());
    panel.setStandardOutputFile(QProcess::nullDevice());
    panel.setWorkingDirectory(QString::fromStdString(prefix.string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    panel.setProcessEnvironment(env);
    panel.start(QString::fromStdString((prefix / "ats-panel").string()), {});
    ASSERT_TRUE(panel.waitForStarted(5000));
    const std::string pid = std::to_string(panel.processId());
    auto visibleWindows = [&] { return Lines("xdotool search --onlyvisible --pid " + pid + " 2>/dev/null"); };

    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor(
        [&] {
            windows = visibleWindows();
            return !windows.empty();
        },
        20000));
    ASSERT_EQ(windows.size(), 1u) << "only the main window at start";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it settle and paint

    // The Connect button (control 1000) from its dialog units, as the panel places it.
    int x = -1, y = -1;
    for (const auto& l : Lines("xdotool getwindowgeometry --shell " + windows[0])) {
        if (l.rfind("X=", 0) == 0) x = std::atoi(l.c_str() + 2);
        if (l.rfind("Y=", 0) == 0) y = std::atoi(l.c_str() + 2);
    }
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    const QPoint button = DialogUnits::ToPixels(518, 261, 135, 24).center();
    ASSERT_EQ(Shell("xdotool mousemove --sync " + std::to_string(x + button.x()) + " " +
                    std::to_string(y + button.y()) + " click 1"),
              0);

    // Created, then growing by one record a second.
    const fs::path dbFolder = prefix / "DB_Files";
    const bool created = WaitFor([&] { return DayFileBytes(dbFolder) > 4738; }, 15000);
    const int64_t first = DayFileBytes(dbFolder);
    const bool grew = WaitFor([&] { return DayFileBytes(dbFolder) >= first + 2 * 332; }, 15000);
    const auto after = visibleWindows();
    Shell("import -window root '" + std::string(BIN_DIR) + "/installed_panel_connected.png' 2>/dev/null");

    Stop(panel);
    Stop(sim);
    EXPECT_TRUE(created) << "no day file in " << dbFolder;
    EXPECT_TRUE(grew) << "the day file did not grow";
    EXPECT_EQ(after.size(), 1u) << "a window beside the main one opened";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The same font as the panel, so dialog units convert alike.
    QApplication::setFont(DialogUnits::DialogFont());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
