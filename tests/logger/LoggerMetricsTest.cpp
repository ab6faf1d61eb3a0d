// The metrics: the exposition text checked by promtool, and the endpoint of a
// running ats-logger compared with what the simulated controllers serve.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "logger/Metrics.h"
#include "logger/ModbusTally.h"

using namespace loggertest;

namespace {

// Fixed path to promtool; PromtoolAcceptsTheText skips when it is absent, and the endpoint tests
// run the check only if it exists.
constexpr const char* kPromtool = "/usr/bin/promtool";

// promtool's verdict on a metrics text: its exit status and what it printed.
std::pair<int, std::string> Promtool(const std::string& dir, const std::string& text) {
    // The text goes through a file because promtool check metrics reads its input from standard
    // input, and the child gets this file as that input.
    WriteFile(dir + "metrics.txt", text);
    ChildProcess p({kPromtool, "check", "metrics"}, dir + "promtool.out", dir + "promtool.err",
                   dir + "metrics.txt");
    // Stdout and stderr are joined, so an empty result means promtool printed neither an error nor
    // a lint warning.
    const int rc = p.Wait(std::chrono::seconds(30));
    return {rc, p.Stdout() + p.Stderr()};
}

// name{labels} -> value of every sample.
std::map<std::string, double> Samples(const std::string& text) {
    std::map<std::string, double> out;
    // A sample line is a lowercase name with a braced label set, one space and a value; HELP and
    // TYPE comments and unlabelled lines do not match and are skipped. The key keeps the labels
    // exactly as printed, so lookups must use the renderer's label order.
    static const std::regex line(R"(^([a-z_]+\{[^}]*\}) (\S+)$)");
    std::smatch m;
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at the text's end; then at becomes size + 1 and the
        // loop stops.
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(at, end - at);
        // A key seen twice keeps its later value.
        if (std::regex_match(l, m, line)) out[m[1]] = std::stod(m[2]);
        at = end + 1;
    }
    return out;
}

// Builds one controller's figures with fixed values that the tests below trace. withRecord false
// marks it offline and without a record. The record, counters and events are still filled in, so
// the renderer must leave out the values by itself.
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
    // 0x0A is binary 1010, bits 1 and 3, and the test expects L1 = 1, L2 = 0 and L3 = 1. The
    // endpoint test's 0x000C (bits 2 and 3) gives L2 and L3 in the same way.
    c.values.contactors = 0x0A;
    c.values.firmware = 23;
    // This count is above 2^32, so a 32-bit path would show up; it is still exact as a double.
    c.records = 12345678901ull;
    c.failedCycles = 3;
    c.reconnects = 1;
    // 42000 us is expected as 0.042 in ats_poll_cycle_seconds.
    c.lastCycleUs = 42000;
    // Timeouts are not answers. The histogram below sums to 60 + 30 + 10 = 100, which is answered
    // plus exception.
    c.modbus.outcomes[logger::kOutcomeAnswered] = 90;
    c.modbus.outcomes[logger::kOutcomeException] = 10;
    c.modbus.outcomes[logger::kOutcomeTimeout] = 4;
    c.modbus.histogram[0] = 60;  // <= 0.5 ms
    c.modbus.histogram[3] = 30;  // <= 5 ms
    c.modbus.histogram[kMbusResponseBuckets - 1] = 10;
    // 250000 us is expected as a _sum of 0.25.
    c.modbus.responseSumUs = 250000;
    c.hasEvents = true;
    c.events[size_t(qmp::EventKind::TransferFailed)] = 2;
    c.events[size_t(qmp::EventKind::InputLost)] = 5;
    return c;
}

TEST(Metrics, RenderedTextHasEveryValue) {
    // One name with a hyphen and one with an underscore, each expected verbatim in the controller
    // label.
    const auto s = Samples(logger::RenderMetrics({Sample("ats-1", true), Sample("ats_2", false)}));
    EXPECT_EQ(s.at("ats_up{controller=\"ats-1\"}"), 1);
    EXPECT_EQ(s.at("ats_up{controller=\"ats_2\"}"), 0);
    // Column 0 maps to input 1, phase L1; column 21 maps to input 2's line voltage L1-L2.
    EXPECT_EQ(s.at("ats_voltage_volts{controller=\"ats-1\",input=\"1\",kind=\"phase\",phase=\"L1\"}"), 231);
    EXPECT_EQ(s.at("ats_voltage_volts{controller=\"ats-1\",input=\"2\",kind=\"line\",phase=\"L1-L2\"}"), 401);
    // Exact equality with 49.98 needs the float to be printed as a short decimal; 49.98f widened
    // to double is not 49.98.
    EXPECT_EQ(s.at("ats_frequency_hertz{controller=\"ats-1\",input=\"1\"}"), 49.98);
    EXPECT_EQ(s.at("ats_battery_volts{controller=\"ats-1\"}"), 13.2);
    // Flag 7 is the input 1 relay, and flag 26 is the in2_voltage_high alarm.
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
    // Sample sets failedCycles to 3, the only field with that value, and the offline controller
    // still reports it.
    EXPECT_EQ(s.at("ats_link_errors_total{controller=\"ats_2\"}"), 3);
    size_t alarms = 0;
    // rfind(prefix, 0) == 0 is a prefix test. Each alarm gets a series for ats-1, 22 in all,
    // whether or not its flag is set.
    for (const auto& [k, v] : s) alarms += k.rfind("ats_alarm{controller=\"ats-1\"", 0) == 0;
    EXPECT_EQ(alarms, 22u);
    // Every kind of event, counted or not yet, under its fixed name.
    EXPECT_EQ(s.at("ats_events_total{controller=\"ats-1\",kind=\"transfer_failed\"}"), 2);
    EXPECT_EQ(s.at("ats_events_total{controller=\"ats-1\",kind=\"input_lost\"}"), 5);
    // Kinds that were never counted appear with 0, even for the offline controller.
    EXPECT_EQ(s.at("ats_events_total{controller=\"ats_2\",kind=\"transfer_completed\"}"), 0);
    size_t kinds = 0;
    for (const auto& [k, v] : s) kinds += k.rfind("ats_events_total{controller=\"ats-1\"", 0) == 0;
    EXPECT_EQ(kinds, size_t(qmp::kEventKindCount));
}

TEST(Metrics, LoadSourceFollowsTheRelaysAsTheLogsEventsDo) {
    // Record flag indices of the three relays.
    constexpr size_t kInput1Relay = 7, kInput2Relay = 25, kGeneratorRelay = 39;
    const struct {
        bool input1, input2, generator;
        // Input 1 and input 2 decide between themselves. The generator counts only when input 2's
        // relay is the one closed, and neither or both input relays give 0.
        int source;  // 0 none, 1 input 1, 2 input 2, 3 generator
    } cases[] = {{true, false, false, 1},  {false, true, false, 2}, {false, true, true, 3},
                 {true, false, true, 1},  // the generator runs, the load is still on input 1
                 {false, false, false, 0}, {true, true, false, 0}};
    for (const auto& c : cases) {
        logger::ControllerMetrics m = Sample("a", true);
        m.values.record.SetFlag(kInput1Relay, c.input1);
        m.values.record.SetFlag(kInput2Relay, c.input2);
        m.values.record.SetFlag(kGeneratorRelay, c.generator);
        // On failure, the three flags are streamed after the message to name the case.
        EXPECT_EQ(Samples(logger::RenderMetrics({m})).at("ats_load_source{controller=\"a\"}"), c.source)
            << c.input1 << c.input2 << c.generator;
    }
    // An offline controller has no record, so no load source is rendered.
    EXPECT_EQ(Samples(logger::RenderMetrics({Sample("b", false)})).count("ats_load_source{controller=\"b\"}"),
              0u);
}

TEST(Metrics, ModbusFamiliesAreCumulative) {
    const auto s = Samples(logger::RenderMetrics({Sample("a", true)}));
    EXPECT_EQ(s.at("ats_modbus_requests_total{controller=\"a\",outcome=\"answered\"}"), 90);
    EXPECT_EQ(s.at("ats_modbus_requests_total{controller=\"a\",outcome=\"exception\"}"), 10);
    EXPECT_EQ(s.at("ats_modbus_requests_total{controller=\"a\",outcome=\"timeout\"}"), 4);
    // Outcomes that were never counted are still rendered, with 0.
    for (const char* outcome : {"crc", "malformed", "foreign", "failed", "busy"})
        EXPECT_EQ(
            s.at(std::string("ats_modbus_requests_total{controller=\"a\",outcome=\"") + outcome + "\"}"), 0)
            << outcome;
    // Buckets are cumulative. histogram[0] = 60 fills every edge up to 0.002, histogram[3] adds 30
    // from 0.005 on, and the last slot's 10 appears only under +Inf, giving 100.
    const std::pair<const char*, double> buckets[] = {
        {"0.0005", 60}, {"0.001", 60}, {"0.002", 60}, {"0.005", 90}, {"1", 90}, {"3600", 90}, {"+Inf", 100}};
    for (const auto& [le, n] : buckets)
        EXPECT_EQ(s.at(std::string("ats_modbus_response_seconds_bucket{controller=\"a\",le=\"") + le + "\"}"),
                  n)
            << le;
    size_t bucketCount = 0;
    for (const auto& [k, v] : s) bucketCount += k.rfind("ats_modbus_response_seconds_bucket{", 0) == 0;
    // Only some edges are checked by value; this check ensures there is exactly one series per
    // bucket.
    EXPECT_EQ(bucketCount, size_t(kMbusResponseBuckets));
    EXPECT_EQ(s.at("ats_modbus_response_seconds_sum{controller=\"a\"}"), 0.25);
    EXPECT_EQ(s.at("ats_modbus_response_seconds_count{controller=\"a\"}"), 100);
}

// Handle readings a worker hands a unit, and what the unit's totals become.
TEST(Metrics, ModbusTallyAddsWhatTheHandleCounted) {
    // The helper builds handle counts where answered includes exceptions (exceptions[4] is one
    // code's slot). The histogram splits answered between slot 0 and slot 5, so it sums to
    // answered, and each answer adds 1000 us.
    auto counts = [](uint64_t answered, uint64_t exceptions, uint64_t timeouts, uint64_t fastAnswers) {
        MbusCounts c;
        c.answered = answered;
        c.exceptions[4] = exceptions;
        c.timeouts = timeouts;
        c.histogram[0] = fastAnswers;
        c.histogram[5] = answered - fastAnswers;
        c.responseSumUs = answered * 1000;
        return logger::ModbusFigures::Of(c);
    };
    struct Case {
        const char* what;
        logger::ModbusFigures earlier, later;
        uint64_t answered, exception, timeout, answers, sumUs;
    };
    // Traced growth case: the answered outcome is (15-3)-(10-2) = 4, exceptions 3-2 = 1, timeouts
    // 4-1 = 3, answers 15-10 = 5 and the sum 5000 us. When later is below earlier, as with a new
    // handle, later is added as it stands: 3-1 = 2 answered, 1 exception, 1 timeout, 3 answers.
    const Case cases[] = {
        {"growth", counts(10, 2, 1, 4), counts(15, 3, 4, 6), 4, 1, 3, 5, 5000},
        {"nothing new", counts(10, 2, 1, 4), counts(10, 2, 1, 4), 0, 0, 0, 0, 0},
        {"a new handle counts from zero", counts(100, 20, 9, 50), counts(3, 1, 1, 1), 2, 1, 1, 3, 3000},
        {"from nothing", logger::ModbusFigures{}, counts(7, 7, 0, 7), 0, 7, 0, 7, 7000},
    };
    for (const auto& c : cases) {
        // A fresh tally for each case, so the totals come only from this case's pairs.
        logger::ModbusTally tally;
        tally.Add(c.earlier, c.later);
        const auto t = tally.Get();
        EXPECT_EQ(t.outcomes[logger::kOutcomeAnswered], c.answered) << c.what;
        EXPECT_EQ(t.outcomes[logger::kOutcomeException], c.exception) << c.what;
        EXPECT_EQ(t.outcomes[logger::kOutcomeTimeout], c.timeout) << c.what;
        EXPECT_EQ(t.Answers(), c.answers) << c.what;
        EXPECT_EQ(t.responseSumUs, c.sumUs) << c.what;
        // A second turn adds to the first.
        tally.Add(c.earlier, c.later);
        EXPECT_EQ(tally.Get().Answers(), 2 * c.answers) << c.what;
    }
}

TEST(Metrics, PromtoolAcceptsTheText) {
    if (!std::filesystem::exists(kPromtool)) GTEST_SKIP() << "promtool (package prometheus) is not installed";
    TempDir dir;
    // Checked with no controllers, with one online controller, and with one online and one
    // offline, since the offline one renders fewer families.
    for (const auto& set :
         {std::vector<logger::ControllerMetrics>{}, std::vector<logger::ControllerMetrics>{Sample("a", true)},
          std::vector<logger::ControllerMetrics>{Sample("a", true), Sample("b", false)}}) {
        const auto [rc, said] = Promtool(dir.Folder(), logger::RenderMetrics(set));
        EXPECT_EQ(rc, 0) << said;
        // Lint warnings also count as failures here, not only a nonzero exit.
        EXPECT_EQ(said, "") << said;
    }
}

TEST(LoggerMetrics, EndpointServesWhatTheControllersServe) {
    TempDir dir;
    atssim::SimController sim;
    // Base 230 gives input 1 phase L1 230, input 2 phase L1 231, and line L3-L1 230 + 6 + 2*2 =
    // 240. The firmware, frequency, battery and relay values asserted below are the ones the
    // simulator serves.
    Serve(sim, 230);
    sim.SetRegister(44, 0x000C);  // contactor outputs L2 and L3
    // Port 0 lets the system choose; the chosen port is returned.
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
    // The test polls until a has at least two records, so its values have been read. The last text
    // is kept so it can be printed on failure.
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
    // Paths other than /metrics are expected to give an empty body.
    EXPECT_EQ(HttpGet(metricsPort, "/other"), "");

    // This runs on the live scrape, but only when promtool is installed.
    if (std::filesystem::exists(kPromtool)) {
        const auto [rc, said] = Promtool(dir.Folder(), text);
        EXPECT_EQ(rc, 0) << said;
    }
    logger.Signal(SIGTERM);
    // A clean SIGTERM stop is expected to exit with 0.
    EXPECT_EQ(logger.Wait(), 0) << logger.Stderr();
}

// The metrics listen address is the simulator's own port. The bind must fail, the logger must
// report it, and the day files must still grow.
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
        // The folder must exist and hold at least one file, which shows logging went on without
        // the endpoint.
        return std::filesystem::exists(dir.Folder() + "a") && !std::filesystem::is_empty(dir.Folder() + "a");
    }));
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(), 0) << logger.Stderr();
}

// The request samples of every controller: outcomes and histogram.
bool IsModbusSample(const std::string& key) {
    // Every Modbus family shares this prefix, so the never-falls check covers counters, buckets
    // and counts alike.
    return key.rfind("ats_modbus_", 0) == 0;
}

double Outcome(const std::map<std::string, double>& s, const std::string& controller,
               const std::string& outcome) {
    auto it =
        s.find("ats_modbus_requests_total{controller=\"" + controller + "\",outcome=\"" + outcome + "\"}");
    // -1 marks a missing series, which keeps it apart from a real zero; grows never sees -1 as
    // growth, and the reload wait looks for >= 0.
    return it == s.end() ? -1 : it->second;
}

// The le label of bucket b.
std::string LeOf(int b) {
    // The last bucket is +Inf. Each other edge is microseconds / 1e6 printed with %.15g, so 500 us
    // becomes "0.0005" and 1000000 us becomes "1", matching the labels checked in
    // ModbusFamiliesAreCumulative.
    if (b + 1 == kMbusResponseBuckets) return "+Inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", kMbusResponseBucketUs[b] / 1e6);
    return buf;
}

// Within one scrape: buckets never fall, +Inf is the count, and the count is
// the answers, regular and exception ones.
void ExpectHistogramHolds(const std::map<std::string, double>& s, const std::string& controller) {
    // The brace is left open so that the le label, or a closing brace, can be appended.
    const std::string label = "{controller=\"" + controller + "\"";
    double below = 0;
    for (int b = 0; b < kMbusResponseBuckets; ++b) {
        const std::string le = LeOf(b);
        const double n = s.at("ats_modbus_response_seconds_bucket" + label + ",le=\"" + le + "\"}");
        EXPECT_GE(n, below) << controller << " le=" << le;
        below = n;
    }
    const double count = s.at("ats_modbus_response_seconds_count" + label + "}");
    // The last bucket, +Inf, must equal _count.
    EXPECT_EQ(below, count) << controller;
    // Timeouts and checksum failures never enter the histogram.
    EXPECT_EQ(count, Outcome(s, controller, "answered") + Outcome(s, controller, "exception")) << controller;
    EXPECT_GE(s.at("ats_modbus_response_seconds_sum" + label + "}"), 0) << controller;
}

// Controllers on links of their own (RTU frames over TCP, so a checksum can
// break), each with a fault switched on once it answers; one simulator is
// stopped and started again, and the configuration reloaded. The request
// counters only ever grow, per controller.
TEST(LoggerMetrics, ModbusRequestsCountPerControllerAndNeverFall) {
    struct FaultCase {
        const char* name;
        atssim::LinkFault fault;
        const char* outcome;
    };
    // steady has no fault. The fault loop stops before the last case, and steady is used later for
    // the reconnect and the reload.
    const FaultCase cases[] = {{"exc", atssim::LinkFault::Exception, "exception"},
                               {"crc", atssim::LinkFault::BadChecksum, "crc"},
                               {"mute", atssim::LinkFault::NoAnswer, "timeout"},
                               {"steady", atssim::LinkFault::None, "answered"}};
    TempDir dir;
    std::vector<std::unique_ptr<atssim::SimController>> sims;
    std::vector<int> ports;
    const int metricsPort = FreePort();
    std::string config = "[prometheus]\nlisten = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n\n";
    for (const auto& c : cases) {
        sims.push_back(std::make_unique<atssim::SimController>());
        Serve(*sims.back(), 230);
        sims.back()->SetLatency(1, 3);
        ports.push_back(sims.back()->StartTcp("127.0.0.1", 0, atssim::Framing::Rtu));
        ASSERT_GT(ports.back(), 0);
        // protocol is appended after the table TcpController writes, so it belongs to this
        // controller.
        config += TcpController(c.name, ports.back(), 1, 300, dir.Folder() + c.name) + "protocol = \"rtu\"\n";
    }
    const std::string configPath = dir.Folder() + "logger.toml";
    WriteFile(configPath, config);
    ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", configPath}, "/dev/null",
                        dir.Folder() + "logger.err");
    ASSERT_TRUE(logger.Started());

    // The previous scrape; each new one is compared against it.
    std::map<std::string, double> last;
    auto scrape = [&] {
        const auto s = Samples(HttpGet(metricsPort, "/metrics"));
        // An empty scrape, such as while the endpoint cannot be reached, is returned without
        // checks and does not replace last.
        if (s.empty()) return s;
        for (const auto& [key, value] : last)
            if (IsModbusSample(key) && key.find("_sum{") == std::string::npos) {
                auto it = s.find(key);
                EXPECT_TRUE(it != s.end() && it->second >= value) << key << " fell from " << value;
            }
        for (const auto& c : cases) ExpectHistogramHolds(s, c.name);
        last = s;
        return s;
    };
    auto grows = [&](const std::string& controller, const std::string& outcome, double from) {
        return WaitFor([&] { return Outcome(scrape(), controller, outcome) > from; });
    };

    // Every controller must answer more than twice before any fault, so each has a nonzero
    // baseline.
    for (const auto& c : cases)
        ASSERT_TRUE(grows(c.name, "answered", 2)) << c.name << "\n" << logger.Stderr();
    for (size_t i = 0; i + 1 < std::size(cases); ++i) {
        // The baseline is read just before the fault is switched on, so the growth that follows
        // comes from the fault.
        const double before = Outcome(scrape(), cases[i].name, cases[i].outcome);
        sims[i]->SetFault(cases[i].fault);
        EXPECT_TRUE(grows(cases[i].name, cases[i].outcome, before)) << cases[i].name << "\n"
                                                                    << logger.Stderr();
    }

    // A reconnect: the new connection's counts add to the old ones.
    atssim::SimController& steady = *sims.back();
    const double beforeStop = Outcome(scrape(), "steady", "answered");
    steady.Stop();
    ASSERT_TRUE(WaitFor([&] {
        const auto s = scrape();
        auto it = s.find("ats_up{controller=\"steady\"}");
        return it != s.end() && it->second == 0;
    })) << logger.Stderr();
    // The simulator must reopen on the same port that the logger's configuration names.
    ASSERT_EQ(steady.StartTcp("127.0.0.1", ports.back(), atssim::Framing::Rtu), ports.back());
    // Above beforeStop + 2 means the new connection's answers were added to the old total, not
    // restarted from zero.
    EXPECT_TRUE(grows("steady", "answered", beforeStop + 2)) << logger.Stderr();

    // A reload where the controllers stay keeps their totals.
    const double beforeReload = Outcome(scrape(), "steady", "answered");
    logger.Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return logger.Stderr().find("configuration reloaded") != std::string::npos; }))
        << logger.Stderr();
    double afterReload = -1;
    // The assignment sits inside the predicate, so the wait ends once steady's series is back in a
    // scrape, and that value is kept.
    ASSERT_TRUE(WaitFor([&] { return (afterReload = Outcome(scrape(), "steady", "answered")) >= 0; }));
    EXPECT_GE(afterReload, beforeReload);
    EXPECT_TRUE(grows("steady", "answered", beforeReload + 2)) << logger.Stderr();

    // Each controller's figures are its own, though every one of them answered.
    const auto s = scrape();
    for (const auto& c : cases) {
        // Each controller has answered, but only exc may have exceptions and only crc checksum
        // failures.
        if (std::string(c.name) != "exc") {
            EXPECT_EQ(Outcome(s, c.name, "exception"), 0) << c.name;
        }
        if (std::string(c.name) != "crc") {
            EXPECT_EQ(Outcome(s, c.name, "crc"), 0) << c.name;
        }
    }
    if (std::filesystem::exists(kPromtool)) {
        // A fresh scrape after the faults, the reconnect and the reload.
        const auto [rc, said] = Promtool(dir.Folder(), HttpGet(metricsPort, "/metrics"));
        EXPECT_EQ(rc, 0) << said;
    }
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(), 0) << logger.Stderr();
}

}  // namespace
