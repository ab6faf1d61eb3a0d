// ats-logger --scan and --scan-tcp: what they print is a configuration the
// logger takes as it is, and the exit code says whether a controller was found.
#include <gtest/gtest.h>

#include <sstream>

#include "ChildProcess.h"
#include "SimOnLine.h"
#include "TempDir.h"
#include "logger/LoggerConfig.h"
#include "logger/Scan.h"
#include "logger/Service.h"
#include "sim/SimController.h"

namespace {

TEST(LoggerScan, PrintsTheControllerAsATableTheConfigurationTakes) {
    atssim::SimController sim;
    sim.SetUnitId(9);
    const int port = sim.StartTcp();
    ASSERT_GT(port, 0);
    logger::ScanRequest request;
    request.socket = true;
    request.host = "127.0.0.1";
    request.port = port;
    request.firstUnit = 1;
    request.lastUnit = 12;
    std::ostringstream out, err;
    EXPECT_EQ(logger::RunScan(request, out, err), 0) << err.str();
    const std::string text = out.str();
    // The units the simulator does not serve answer as a gateway does: no device.
    EXPECT_EQ(text.find("not this controller"), std::string::npos) << text;
    EXPECT_NE(text.find("# 1 controller found on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << text;
    // The firmware word as the panel's title shows a Modbus TCP device's: its two bytes.
    EXPECT_NE(text.find(", firmware 0.23"), std::string::npos) << text;

    const logger::ConfigResult config =
        logger::ParseConfig(text, "scan.toml", std::string(ATS_SOURCE_DIR) + "/Language");
    ASSERT_TRUE(config.Ok()) << (config.errors.empty() ? "" : config.errors[0]) << "\n" << text;
    ASSERT_EQ(config.config.controllers.size(), 1u);
    EXPECT_EQ(config.config.controllers[0].unit, 9);
    EXPECT_EQ(config.config.controllers[0].port, port);
    std::vector<logger::LinkWorker::Controller> controllers;
    std::vector<std::string> errors;
    EXPECT_TRUE(logger::BuildControllers(config.config, controllers, errors));
    EXPECT_TRUE(errors.empty());

    // Units where nothing answers: none found, exit 1.
    request.firstUnit = 10;
    std::ostringstream none, noneErr;
    EXPECT_EQ(logger::RunScan(request, none, noneErr), 1);
    EXPECT_NE(none.str().find("# 0 controllers found"), std::string::npos) << none.str();
    sim.Stop();
}

// The program on a headless box: a controller at a setting that is not the
// first tried, found on its serial line; the output goes to --check as it is.
TEST(LoggerScan, TheProgramsOutputPassesItsOwnCheck) {
    atssim::SimController sim;
    const std::string line = ServeOwnLine(sim, 4, 19200, 1);
    ASSERT_FALSE(line.empty());
    TempDir dir;
    const std::string program = std::string(ATS_BIN_DIR) + "/ats-logger";
    const std::string found = dir.Folder() + "found.toml";
    ChildProcess scan({program, "--scan", line, "--units", "3-4"}, found, dir.Folder() + "scan.err");
    ASSERT_EQ(scan.Wait(std::chrono::seconds(60)), 0) << scan.Stderr();
    const std::string text = ChildProcess::Read(found);
    // The firmware word as the panel shows it on a serial line.
    for (const char* field :
         {"firmware 2.3", "protocol = \"rtu\"", "speed = 19200", "parity = \"odd\"", "unit = 4"})
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
    ChildProcess check({program, "--config", found, "--check"}, "/dev/null", dir.Folder() + "check.err");
    EXPECT_EQ(check.Wait(), 0) << check.Stderr() << "\n" << text;

    ChildProcess none({program, "--scan", line, "--units", "6-6"}, "/dev/null", dir.Folder() + "none.err");
    EXPECT_EQ(none.Wait(std::chrono::seconds(60)), 1) << none.Stderr();
    ChildProcess usage({program, "--scan", line, "--units", "0-6"}, "/dev/null", dir.Folder() + "usage.err");
    EXPECT_EQ(usage.Wait(), 2) << usage.Stderr();
    sim.Stop();
}

TEST(LoggerScan, UnitRanges) {
    const struct {
        const char* text;
        bool ok;
        int first, last;
    } cases[] = {{"1-247", true, 1, 247}, {"5-5", true, 5, 5},    {"200-210", true, 200, 210},
                 {"0-5", false, 0, 0},    {"5-248", false, 0, 0}, {"7-3", false, 0, 0},
                 {"5", false, 0, 0},      {"1-2x", false, 0, 0},  {"", false, 0, 0}};
    for (const auto& c : cases) {
        int first = 0, last = 0;
        EXPECT_EQ(logger::ParseUnitRange(c.text, first, last), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
        }
    }
}

}  // namespace
