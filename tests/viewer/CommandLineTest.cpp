// qmPlot's command line is read before any window system is touched: what
// needs no window runs, and a wrong line is told so, where there is no display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ViewerTestUtil.h"

namespace {

struct Outcome {
    int status = -1;  // exit code, or 128 + signal
    std::string out, err;
};

// Runs the built viewer with no display and no Qt platform in its environment.
Outcome RunViewer(const std::string& args, const TempDir& dir) {
    const std::string errFile = dir.File("stderr.txt");
    const std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 '") +
                            ATS_BIN_DIR + "/qmPlot/qmPlot' " + args + " 2>'" + errFile + "'";
    Outcome o;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return o;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) o.out += buf;
    const int raw = ::pclose(p);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    o.err = vt::ReadAll(errFile);
    return o;
}

}  // namespace

TEST(CommandLineWithoutDisplay, EachModeEndsWithItsCodeAndNeverNeedsADisplay) {
    TempDir dir;
    const std::string folder = dir.Path();
    struct Case {
        std::string args;
        int status;
        const char* out;  // found in stdout
        const char* err;  // found in stderr
    };
    // clang-format off
    const Case cases[] = {
        {"--bogus", 2, "", "qmPlot --events FOLDER"},
        {"-x '" + folder + "'", 2, "", "qmPlot --events FOLDER"},
        {"'" + folder + "' --bogus", 2, "", "qmPlot --events FOLDER"},
        {"--version extra", 2, "", "qmPlot --events FOLDER"},
        {"--help", 0, "qmPlot --events FOLDER", ""},
        {"--version", 0, "qmPlot ", ""},
        {"--events '" + folder + "' --from 2024-03-01 --to 2024-03-02 --csv '" + dir.File("e.csv") + "'", 0, "", ""},
        {"--report '" + folder + "' --from 2024-03-01 --to 2024-03-02", 0, folder.c_str(), ""},
        {"--report '" + folder + "' --from 2024-03-01 --to 2024-03-02 --pdf '" + dir.File("r.pdf") + "'", 0, "", ""},
        {"--report --from 2024-03-01 --to 2024-03-02", 2, "", "qmPlot --report FOLDER"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Outcome o = RunViewer(c.args, dir);
        EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
        EXPECT_NE(o.out.find(c.out), std::string::npos) << c.args << "\n" << o.out;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << c.args << "\n" << o.err;
        if (c.status == 2) {
            EXPECT_TRUE(o.out.empty()) << c.args;  // the usage goes to stderr
        }
    }
}

// The report's PDF is made without a display, in the viewer's language (the
// panel's default, Russian, for the built programs): a summary page with the
// charts, then the folder's month table, each page numbered.
TEST(CommandLineWithoutDisplay, AReportPdfIsWrittenAndReadsAsItsTable) {
    TempDir dir;
    const std::string folder = dir.File("ats-1");
    ::mkdir(folder.c_str(), 0755);
    std::vector<uint32_t> times;
    for (uint32_t t = 3600; t < 7200; ++t) times.push_back(t);
    vt::WriteBytes(folder + "/2024-03-31.qmp", vt::LogBytes(times));
    vt::WriteBytes(folder + "/2024-04-01.qmp", vt::LogBytes(times));
    const std::string pdf = dir.File("report.pdf");
    const Outcome o =
        RunViewer("--report '" + folder + "' --from 2024-03-31 --to 2024-04-01 --pdf '" + pdf + "'", dir);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text = dir.File("report.txt");
    ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + text + "'").c_str()), 0);
    const std::string t = vt::ReadAll(text);
    for (const char* part : {"Отчёт по журналам", "с 2024-03-31 по 2024-04-01", "Страница 1 из 2",
                             "Страница 2 из 2", "Время без сети по месяцам (ч)", "2024-03", "2024-04",
                             "Весь период", "(ч:мм)", "(кол-во)", "Аварии за период по видам (кол-во)"})
        EXPECT_NE(t.find(part), std::string::npos) << part << "\n" << t;
    EXPECT_NE(t.find(folder), std::string::npos);
}
