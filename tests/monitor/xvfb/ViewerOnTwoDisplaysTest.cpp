// One user, two displays, a viewer on each: the panel's log-viewer command on
// one display reaches the viewer of that display only, and a log folder the
// viewer does not show opens in a window of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildEnv.h"
#include "ChildProcess.h"
#include "FakePrompt.h"
#include "PrivateXvfb.h"
#include "XvfbInput.h"
#include "app/Globals.h"
#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"
#include "monitor/core/MonitorCommands.h"
#include "monitor/ui/QtViewerLauncher.h"

namespace {

// The built viewer on a display, stopped by its own pid.
class ViewerProcess {
public:
    bool Start(const std::string& display, const std::string& runtimeDir, const std::string& folder) {
        ChildEnv env;
        env.Set("DISPLAY", display).Set("XDG_RUNTIME_DIR", runtimeDir).Set("QT_QPA_PLATFORM", "xcb");
        env.Unset("WAYLAND_DISPLAY");
        m_viewer = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(ATS_BIN_DIR) + "/qmPlot/qmPlot", folder}, "/dev/null",
            "/dev/null", "/dev/null", env.Envp());
        return m_viewer->Started();
    }
    bool Running() { return m_viewer && m_viewer->Running(); }
    ~ViewerProcess() {
        if (m_viewer) m_viewer->Stop();
    }

private:
    std::unique_ptr<ChildProcess> m_viewer;
};

// Titles of the viewer windows shown on a display.
std::vector<std::string> ViewerTitles(const std::string& display) {
    std::vector<std::string> titles;
    const std::string cmd =
        "DISPLAY=" + display + " xdotool search --onlyvisible --name '^qmPlot' getwindowname %@ 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return titles;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        titles.push_back(line);
    }
    ::pclose(p);
    return titles;
}

size_t WindowsOn(const std::string& display) {
    return ViewerTitles(display).size();
}

bool Shows(const std::string& display, const std::string& folder) {
    for (const std::string& t : ViewerTitles(display))
        if (t.find(folder) != std::string::npos) return true;
    return false;
}

// The panel's log-viewer command as it runs on a display, with a log folder.
class PanelOn {
public:
    PanelOn(const std::string& display, const std::string& runtimeDir) {
        Swap("DISPLAY", display);
        Swap("XDG_RUNTIME_DIR", runtimeDir);
        Swap("WAYLAND_DISPLAY", std::string());
    }
    ~PanelOn() {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    // True when a running viewer took the request (no viewer is started:
    // the panel's folder has none beside it).
    bool ShowLogViewer(const std::string& folder) {
        TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(folder));
        FakePrompt prompt{FakePrompt::Unscripted::Decline};
        QtViewerLauncher launcher;
        OpenLogViewer(AppSettings, launcher, prompt);
        return prompt.calls.empty();
    }

private:
    void Swap(const char* name, const std::string& value) {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        if (value.empty())
            qunsetenv(name);
        else
            qputenv(name, QByteArray::fromStdString(value));
    }
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

}  // namespace

TEST(ViewerOnTwoDisplays, EachPanelReachesTheViewerOfItsOwnDisplay) {
    if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
    PrivateXvfb a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string root = tmp.path().toStdString();
    const std::string runtime = root + "/run", noViewer = root + "/panel";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(noViewer.c_str(), 0700), 0);
    std::vector<std::string> folders;
    for (const char* name : {"logs-one", "logs-two", "logs-three"}) {
        folders.push_back(root + "/" + name);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folders.back())));
    }
    AppSettings.SetDefaults();
    AppPaths::SetExecutableDirForTesting(noViewer + "/");

    // The same user starts a viewer on each display, both on the same folder.
    ViewerProcess onA, onB;
    ASSERT_TRUE(onA.Start(a.Display(), runtime, folders[0]));
    ASSERT_TRUE(WaitFor([&] { return WindowsOn(a.Display()) == 1; }, 20000));
    ASSERT_TRUE(onB.Start(b.Display(), runtime, folders[0]));
    ASSERT_TRUE(WaitFor([&] { return WindowsOn(b.Display()) == 1; }, 20000))
        << "the viewer of display B handed itself over to display A";
    EXPECT_TRUE(onB.Running());

    {
        // The panel on A with another log folder: A opens it beside its own.
        PanelOn panel(a.Display(), runtime);
        EXPECT_TRUE(panel.ShowLogViewer(folders[1]));
        EXPECT_TRUE(WaitFor([&] { return WindowsOn(a.Display()) == 2; }, 20000));
        EXPECT_TRUE(Shows(a.Display(), "logs-two"));
        // The same folder again only comes forward: the next folder makes the
        // third window, not the fourth.
        EXPECT_TRUE(panel.ShowLogViewer(folders[1]));
        EXPECT_TRUE(panel.ShowLogViewer(folders[2] + "/"));
        EXPECT_TRUE(WaitFor([&] { return WindowsOn(a.Display()) >= 3; }, 20000));
        EXPECT_EQ(WindowsOn(a.Display()), 3u);
    }
    EXPECT_EQ(WindowsOn(b.Display()), 1u);
    EXPECT_FALSE(Shows(b.Display(), "logs-two"));
    {
        // The panel on B reaches B: its own folder only comes forward.
        PanelOn panel(b.Display(), runtime);
        EXPECT_TRUE(panel.ShowLogViewer(folders[0]));
        EXPECT_TRUE(panel.ShowLogViewer(folders[2]));
        EXPECT_TRUE(WaitFor([&] { return WindowsOn(b.Display()) >= 2; }, 20000));
        EXPECT_EQ(WindowsOn(b.Display()), 2u);
        EXPECT_TRUE(Shows(b.Display(), "logs-three"));
    }
    EXPECT_EQ(WindowsOn(a.Display()), 3u);
    AppPaths::SetExecutableDirForTesting("");
}
