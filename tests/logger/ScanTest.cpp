// ats-logger --scan-tcp: what it prints is a configuration the logger takes
// as it is, and its exit code says whether a controller was found.
#include <gtest/gtest.h>

#include <sstream>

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
