// The metrics: the exposition text checked by promtool, and the endpoint of a
// running ats-logger compared with what the simulated controllers serve.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "logger/Metrics.h"

using namespace loggertest;

namespace {

constexpr const char* kPromtool = "/usr/bin/promtool";

// promtool's verdict on a metrics text: its exit status and what it printed.
std::pair<int, std::string> Promtool(const std::string& dir, const std::string& text) {
    WriteFile(dir + "metrics.txt", text);
    ChildProcess p({kPromtool, "check", "metrics"}, dir + "promtool.out", dir + "promtool.err",
                   dir + "metrics.txt");
    const int rc = p.Wait(std::chrono::seconds(30));
    return {rc, p.Stdout() + p.Stderr()};
}

// name{labels} -> value of every sample.
std::map<std::string, double> Samples(const std::string& text) {
    std::map<std::string, double> out;
    static const std::regex line(R"(^([a-z_]+\{[^}]*\}) (\S+)$)");
    std::smatch m;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(at, end - at);
        if (std::regex_match(l, m, line)) out[m[1]] = std::stod(m[2]);
        at = end + 1;
    }
    return out;
}

logger::ControllerMetrics Sample(const std::string& name, bool withRecord) {
    logger::ControllerMetrics c;
    c.name = name;
    c.values.online = withRecord;
    c.values.hasRecord = withRecord;
    c.values.record.SetUInt(0, 231);
    c.values.record.SetUInt(21, 401);
    c.values.record.SetFloat(6, 49.98f);
    c.values.record.SetFloat(38, 13.2f);
    c.values.record.SetFlag(7, true);
    c.values.record.SetFlag(26, true);
    c.values.contactors = 0x0A;
    c.values.firmware = 23;
    c.records = 12345678901ull;
    c.failedCycles = 3;
    c.reconnects = 1;
    c.lastCycleUs = 42000;
    return c;
}

TEST(Metrics, RenderedTextHasEveryValue) {
    const auto s = Samples(logger::RenderMetrics({Sample("ats-1", true), Sample("ats_2", false)}));
    EXPECT_EQ(s.at("ats_up{controller=\"ats-1\"}"), 1);
    EXPECT_EQ(s.at("ats_up{controller=\"ats_2\"}"), 0);
    EXPECT_EQ(s.at("ats_voltage_volts{controller=\"ats-1\",input=\"1\",kind=\"phase\",phase=\"L1\"}"), 231);
    EXPECT_EQ(s.at("ats_voltage_volts{controller=\"ats-1\",input=\"2\",kind=\"line\",phase=\"L1-L2\"}"), 401);
    EXPECT_EQ(s.at("ats_frequency_hertz{controller=\"ats-1\",input=\"1\"}"), 49.98);
    EXPECT_EQ(s.at("ats_battery_volts{controller=\"ats-1\"}"), 13.2);
    EXPECT_EQ(s.at("ats_relay{controller=\"ats-1\",relay=\"input1\"}"), 1);
    EXPECT_EQ(s.at("ats_relay{controller=\"ats-1\",relay=\"input2\"}"), 0);
    EXPECT_EQ(s.at("ats_contactor_output{controller=\"ats-1\",phase=\"L1\"}"), 1);
    EXPECT_EQ(s.at("ats_contactor_output{controller=\"ats-1\",phase=\"L2\"}"), 0);
    EXPECT_EQ(s.at("ats_contactor_output{controller=\"ats-1\",phase=\"L3\"}"), 1);
    EXPECT_EQ(s.at("ats_alarm{controller=\"ats-1\",alarm=\"in2_voltage_high\"}"), 1);
    EXPECT_EQ(s.at("ats_alarm{controller=\"ats-1\",alarm=\"in1_voltage_high\"}"), 0);
    EXPECT_EQ(s.at("ats_records_total{controller=\"ats-1\"}"), 12345678901.0);
    EXPECT_EQ(s.at("ats_poll_cycle_seconds{controller=\"ats-1\"}"), 0.042);
    // No values for a controller that never answered, only its state and counters.
    EXPECT_EQ(s.count("ats_battery_volts{controller=\"ats_2\"}"), 0u);
    EXPECT_EQ(s.at("ats_link_errors_total{controller=\"ats_2\"}"), 3);
    size_t alarms = 0;
    for (const auto& [k, v] : s) alarms += k.rfind("ats_alarm{controller=\"ats-1\"", 0) == 0;
    EXPECT_EQ(alarms, 22u);
}

TEST(Metrics, PromtoolAcceptsTheText) {
    if (!std::filesystem::exists(kPromtool)) GTEST_SKIP() << "promtool (package prometheus) is not installed";
    TempDir dir;
    for (const auto& set :
         {std::vector<logger::ControllerMetrics>{}, std::vector<logger::ControllerMetrics>{Sample("a", true)},
          std::vector<logger::ControllerMetrics>{Sample("a", true), Sample("b", false)}}) {
        const auto [rc, said] = Promtool(dir.Folder(), logger::RenderMetrics(set));
        EXPECT_EQ(rc, 0) << said;
        EXPECT_EQ(said, "") << said;
    }
}

TEST(LoggerMetrics, EndpointServesWhatTheControllersServe) {
    TempDir dir;
    atssim::SimController sim;
    Serve(sim, 230);
    sim.SetRegister(44, 0x000C);  // contactor outputs L2 and L3
    const int port = sim.StartTcp("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const int metricsPort = FreePort();
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, "[prometheus]\nlisten = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n\n" +
                          TcpController("a", port, 1, 300, dir.Folder() + "a") +
                          TcpController("gone", FreePort(), 1, 300, dir.Folder() + "gone"));
    ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config}, "/dev/null",
                        dir.Folder() + "logger.err");
    ASSERT_TRUE(logger.Started());
    std::string text;
    ASSERT_TRUE(WaitFor([&] {
        text = HttpGet(metricsPort, "/metrics");
        const auto s = Samples(text);
        auto it = s.find("ats_records_total{controller=\"a\"}");
        return it != s.end() && it->second >= 2;
    })) << logger.Stderr()
        << text;

    const auto s = Samples(text);
    EXPECT_EQ(s.at("ats_up{controller=\"a\"}"), 1);
    EXPECT_EQ(s.at("ats_up{controller=\"gone\"}"), 0);
    EXPECT_EQ(s.at("ats_firmware_version{controller=\"a\"}"), 23);
    EXPECT_EQ(s.at("ats_voltage_volts{controller=\"a\",input=\"1\",kind=\"phase\",phase=\"L1\"}"), 230);
    EXPECT_EQ(s.at("ats_voltage_volts{controller=\"a\",input=\"2\",kind=\"phase\",phase=\"L1\"}"), 231);
    EXPECT_EQ(s.at("ats_voltage_volts{controller=\"a\",input=\"1\",kind=\"line\",phase=\"L3-L1\"}"), 240);
    EXPECT_EQ(s.at("ats_frequency_hertz{controller=\"a\",input=\"1\"}"), 49.9);
    EXPECT_EQ(s.at("ats_frequency_hertz{controller=\"a\",input=\"2\"}"), 50.1);
    EXPECT_EQ(s.at("ats_battery_volts{controller=\"a\"}"), 13.1);
    EXPECT_EQ(s.at("ats_relay{controller=\"a\",relay=\"input1\"}"), 1);
    EXPECT_EQ(s.at("ats_relay{controller=\"a\",relay=\"input2\"}"), 0);
    EXPECT_EQ(s.at("ats_relay{controller=\"a\",relay=\"generator\"}"), 1);
    EXPECT_EQ(s.at("ats_contactor_output{controller=\"a\",phase=\"L1\"}"), 0);
    EXPECT_EQ(s.at("ats_contactor_output{controller=\"a\",phase=\"L2\"}"), 1);
    EXPECT_EQ(s.at("ats_contactor_output{controller=\"a\",phase=\"L3\"}"), 1);
    EXPECT_EQ(s.at("ats_alarm{controller=\"a\",alarm=\"in1_voltage_high\"}"), 1);
    EXPECT_GT(s.at("ats_poll_cycle_seconds{controller=\"a\"}"), 0);
    EXPECT_EQ(HttpGet(metricsPort, "/other"), "");

    if (std::filesystem::exists(kPromtool)) {
        const auto [rc, said] = Promtool(dir.Folder(), text);
        EXPECT_EQ(rc, 0) << said;
    }
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(), 0) << logger.Stderr();
}

TEST(LoggerMetrics, TakenAddressStillLogs) {
    TempDir dir;
    atssim::SimController sim;
    const int port = ServeTcp(sim, 230);
    ASSERT_GT(port, 0);
    // The address is the simulator's own, so it is taken.
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, "[prometheus]\nlisten = \"127.0.0.1:" + std::to_string(port) + "\"\n\n" +
                          TcpController("a", port, 1, 300, dir.Folder() + "a"));
    ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config}, "/dev/null",
                        dir.Folder() + "logger.err");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] {
        return logger.Stderr().find("metrics: cannot listen on") != std::string::npos;
    })) << logger.Stderr();
    ASSERT_TRUE(WaitFor([&] {
        return std::filesystem::exists(dir.Folder() + "a") && !std::filesystem::is_empty(dir.Folder() + "a");
    }));
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(), 0) << logger.Stderr();
}

}  // namespace
