// The three programs print the one build version, and the panel and the viewer
// do so without a display.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/version/AtsVersion.h"

namespace {

// Output and exit status of a command run through the shell.
std::pair<std::string, int> RunCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", -1};
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    return {out, ::pclose(p)};
}

}  // namespace

TEST(ProgramVersion, AllThreeProgramsPrintTheBuildVersion) {
    struct Case {
        const char* exe;  // under the build's bin/
        const char* name;
    } cases[] = {{"ats-panel", "ats-panel"}, {"qmPlot/qmPlot", "qmPlot"}, {"ats-sim", "ats-sim"}};
    for (const Case& c : cases) {
        const std::string cmd =
            std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 '") + ATS_BIN_DIR +
            "/" + c.exe + "' --version";
        auto [out, status] = RunCommand(cmd);
        EXPECT_EQ(status, 0) << c.exe;
        EXPECT_EQ(out, std::string(c.name) + " " + ATS_VERSION + "\n") << c.exe;
    }
    EXPECT_STRNE(ATS_VERSION, "");
    EXPECT_EQ(std::string(ATS_VERSION).find('@'), std::string::npos);
}

TEST(ProgramVersion, SimulatorStillTakesAFirmwareWordAfterVersion) {
    // "--version WORD" sets the firmware word; "--firmware WORD" is the same.
    for (const char* option : {"--version", "--firmware"}) {
        const std::string cmd = std::string("timeout 20 '") + ATS_BIN_DIR + "/ats-sim' --tcp 127.0.0.1:0 " +
                                option + " 70000 --duration 1 </dev/null 2>&1";
        auto [out, status] = RunCommand(cmd);
        EXPECT_NE(status, 0) << option;
        EXPECT_NE(out.find(std::string("bad ") + option), std::string::npos) << out;
    }
}
