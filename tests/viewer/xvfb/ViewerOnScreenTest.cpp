// The viewer as a new user meets it on a 1366x768 or a 1024x600 screen, with
// and without a window manager, in English and in Russian, and at 1.5 and 2
// times scaling: the window fits the screen, the time axis keeps its labels,
// no row hides under the event pane, a click opens the folded rows and the
// wheel scrolls the rows that do not fit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ChildEnv.h"
#include "LayoutChecks.h"
#include "PrivateXvfb.h"
#include "ViewerTestUtil.h"
#include "WindowManager.h"
#include "XvfbInput.h"
#include "viewer/ui/ViewerWindows.h"

namespace {

struct Config {
    const char* name;
    const char* screen;  // Xvfb's "WxHxD"
    bool wm;
    const char* language;
    const char* scale;  // QT_SCALE_FACTOR, empty for none
};

void PrintTo(const Config& c, std::ostream* os) {
    *os << c.name;
}

bool Child() {
    return std::getenv("QMPLOT_XVFB_CHILD") != nullptr;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs this program's Child.* tests on the display with the case's settings;
// its exit code, or -1 when it had to be stopped.
int RunChild(const Config& c, const std::string& display) {
    ChildEnv env;
    env.Set("QMPLOT_XVFB_CHILD", "1").Set("DISPLAY", display).Unset("WAYLAND_DISPLAY");
    env.Set("QMPLOT_LANGUAGE", c.language).Set("QMPLOT_CASE", c.name).Set("QMPLOT_WM", c.wm ? "1" : "0");
    if (*c.scale) env.Set("QT_SCALE_FACTOR", c.scale);
    ChildArgs args{"viewer_xvfb_tests", "--gtest_filter=Child.*"};
    char* const* envp = env.Envp();
    char* const* argv = args.Argv();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execve("/proc/self/exe", argv, envp);
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waited < 150000; waited += 50) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

class ViewerOnScreen : public ::testing::TestWithParam<Config> {};

// clang-format off
const Config kConfigs[] = {
    {"laptop_wm_en",       "1366x768x24",  true,  "english.lng", ""},
    {"laptop_wm_ru",       "1366x768x24",  true,  "russian.lng", ""},
    {"laptop_bare_en",     "1366x768x24",  false, "english.lng", ""},
    {"laptop_bare_ru",     "1366x768x24",  false, "russian.lng", ""},
    {"netbook_wm_en",      "1024x600x24",  true,  "english.lng", ""},
    {"netbook_wm_ru",      "1024x600x24",  true,  "russian.lng", ""},
    {"netbook_bare_en",    "1024x600x24",  false, "english.lng", ""},
    {"netbook_bare_ru",    "1024x600x24",  false, "russian.lng", ""},
    {"laptop_x2_wm_ru",    "2732x1536x24", true,  "russian.lng", "2"},
    {"laptop_x15_bare_en", "2049x1152x24", false, "english.lng", "1.5"},
};
// clang-format on

}  // namespace

TEST_P(ViewerOnScreen, WindowFitsAndEveryRowCanBeReached) {
    if (Child()) GTEST_SKIP() << "runs in the parent";
    const Config& c = GetParam();
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    PrivateXvfb xvfb;
    ASSERT_TRUE(xvfb.Start(15000, c.screen));
    WindowManager wm;
    if (c.wm) {
        ASSERT_TRUE(wm.Start(xvfb.Display())) << "openbox did not start";
    }
    EXPECT_EQ(RunChild(c, xvfb.Display()), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Screens, ViewerOnScreen, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& i) { return std::string(i.param.name); });

namespace {

// The window has come up as it stays: exposed, and maximised where a window
// manager does that, inside the screen's free area.
bool Settled(ViewerWindow* w, bool wm) {
    // Scaled, the frame's device pixels may round to one logical pixel more.
    const int slack = w->devicePixelRatioF() == 1.0 ? 0 : 1;
    const QRect avail = w->screen()->availableGeometry().adjusted(-slack, -slack, slack, slack);
    return w->windowHandle() && w->windowHandle()->isExposed() && avail.contains(w->frameGeometry()) &&
           (!wm || w->isMaximized());
}

void Screenshot(QWidget* w, const std::string& what) {
    const std::string dir = Env("QMPLOT_SCREENSHOT_DIR");
    if (dir.empty()) return;
    w->repaint();  // what the checks saw, on the screen
    QCoreApplication::processEvents();
    std::system(("import -display " + Env("DISPLAY") + " -window root '" + dir + "/viewer-" +
                 Env("QMPLOT_CASE") + "-" + what + ".png' 2>/dev/null")
                    .c_str());
}

void ShowAndCheck(ViewerWindows& windows, const std::string& folder, const std::string& where, bool busy) {
    const bool wm = Env("QMPLOT_WM") == "1";
    ViewerWindow* w = windows.Show(QString::fromStdString(folder));
    ASSERT_TRUE(WaitFor([&] { return Settled(w, wm); }, 15000))
        << where << ": window " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
        << w->frameGeometry().width() << "x" << w->frameGeometry().height() << " on a screen of "
        << w->screen()->availableGeometry().width() << "x" << w->screen()->availableGeometry().height();
    Pause(300);  // the last resize of a maximise settles
    vt::ExpectPlotsFit(*w, where);
    PlotArea* plot = w->Plot();
    vt::ExpectDistinguishable(plot->GeometryFor(plot->size()).rows, plot, {}, where);
    Screenshot(w, busy ? "busy" : "quiet");

    if (!busy) {
        // A click on the line of folded rows opens them.
        const PlotArea::Geometry g = plot->GeometryFor(plot->size());
        const auto fold = std::find_if(g.rows.begin(), g.rows.end(),
                                       [](const auto& r) { return r.column == PlotArea::kFoldLine; });
        ASSERT_NE(fold, g.rows.end()) << where << ": a quiet day folds its silent rows";
        ASSERT_TRUE(Xdo(MoveTo(plot, fold->rect.center()) + " sleep 0.2 click 1"));
        ASSERT_TRUE(WaitFor([&] { return plot->IsFoldOpen(); }, 5000)) << where;
        vt::ExpectPlotsFit(*w, where + ", opened");
        Screenshot(w, "quiet-opened");
    }
    QScrollBar* bar = plot->LaneScrollBar();
    if (bar->isVisible()) {
        // The wheel over the rows brings the last one into view.
        const PlotArea::Geometry g = plot->GeometryFor(plot->size());
        ASSERT_TRUE(Xdo(MoveTo(plot, g.lanes.center())));
        ASSERT_TRUE(WaitFor(
            [&] {
                if (bar->value() < bar->maximum()) Xdo("click 5");
                return bar->value() == bar->maximum();
            },
            15000))
            << where;
        const PlotArea::Geometry end = plot->GeometryFor(plot->size());
        EXPECT_TRUE(end.lanes.contains(end.rows.back().rect)) << where << ": the last row is in view";
        vt::ExpectPlotsFit(*w, where + ", scrolled");
        Screenshot(w, busy ? "busy-scrolled" : "quiet-scrolled");
    }
}

}  // namespace

TEST(Child, ViewerOnThisScreen) {
    if (!Child()) GTEST_SKIP() << "runs on the display a ViewerOnScreen case starts";
    const std::string where = Env("QMPLOT_CASE");
    ASSERT_TRUE(vt::LoadLanguage(Env("QMPLOT_LANGUAGE")));
    // The panel writes the column names in its language.
    TempDir quiet, busy;
    vt::WriteBytes(quiet.File("2024-03-07.qmp"), vt::LogBytes(vt::Seconds(36000, 3600)));
    vt::WriteBytes(busy.File("2024-03-07.qmp"), vt::BusyLogBytes(vt::Seconds(36000, 3600)));
    ViewerWindows windows;
    ShowAndCheck(windows, quiet.Path(), where + ", quiet day", false);
    if (HasFatalFailure()) return;
    // The second folder comes in a window of its own.
    ShowAndCheck(windows, busy.Path(), where + ", busy day", true);
    EXPECT_EQ(windows.Windows().size(), 2);
    vt::ClearLanguage();
}
