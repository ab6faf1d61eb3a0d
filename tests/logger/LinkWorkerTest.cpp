// A link worker in the test's own process against a simulated controller on a
// pseudo-terminal, on a clock the test moves: a missing unit is probed every
// thirty seconds without the test waiting for them, is reported offline once,
// and comes back at the first probe it answers.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "StalledListener.h"
#include "logger/LinkWorker.h"
#include "logger/Service.h"
#include "viewer/core/LogReader.h"

using namespace loggertest;

namespace {

// Noon of a fixed day, local time, in milliseconds since the epoch: no run
// crosses midnight.
int64_t NoonMs() {
    struct tm tm {};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm)) * 1000;
}
constexpr uint32_t kNoon = 12 * 3600;  // its time of day in the day file

// The wall clock of one worker under test: a wait moves the time on at once,
// as far as the limit the test sets. Beyond it the worker waits in real time
// (a stop still wakes it) until the limit moves on.
class StepClock final : public logger::IWorkerClock {
public:
    explicit StepClock(int64_t startMs) : m_now(startMs), m_limit(startMs) {}
    int64_t NowMs() override { return m_now.load(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t ms) override {
        const int64_t limit = m_limit.load();
        if (ms <= limit) {
            m_now.store(ms);
            return;
        }
        m_parkedAt.store(limit);
        wake.wait_for(lock, std::chrono::milliseconds(2));
    }
    // Lets the worker take every turn due up to ms; true once it waits for a later one.
    bool RunUntil(int64_t ms) {
        m_limit.store(ms);
        return WaitFor([&] { return m_parkedAt.load() == ms; }, std::chrono::seconds(60));
    }

private:
    std::atomic<int64_t> m_now, m_limit, m_parkedAt{-1};
};

// The real time moved on by an offset, which the test can jump; waits are
// short so that the worker sees a jump at once.
class JumpClock final : public logger::IWorkerClock {
public:
    explicit JumpClock(int64_t startMs) : m_offset(startMs - RealMs()) {}
    int64_t NowMs() override { return RealMs() + m_offset.load(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t ms) override {
        wake.wait_for(lock, std::chrono::milliseconds(std::clamp<int64_t>(ms - NowMs(), 0, 10)));
    }
    void Jump(int64_t ms) { m_offset.fetch_add(ms); }

private:
    static int64_t RealMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }
    std::atomic<int64_t> m_offset;
};

// Every availability change told, "1" online and "0" offline, in order.
class AvailabilityLog final : public logger::IControllerObserver {
public:
    void OnState(const LocalTime&, int64_t, const LinkState&, const LogFormat::LogRecord&) override {}
    void OnAvailability(bool online) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_said += online ? '1' : '0';
    }
    std::string Said() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_said;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_said;
};

logger::DayLog::Descriptors Columns() {
    logger::DayLog::Descriptors d;
    for (size_t k = 0; k < d.size(); ++k)
        d[k] = LogFormat::ColumnDescriptor::Make(LogFormat::kColumns[k].type,
                                                 u"col" + TextUtil::FromUtf8(std::to_string(k)), u"u");
    return d;
}

// A unit on the serial line device, 9600 baud RTU, 300 ms time-out.
logger::LinkWorker::Controller Unit(
    const std::string& name, const std::string& device, int unit, const std::string& dir,
    std::vector<std::shared_ptr<logger::IControllerObserver>> observers = {}) {
    logger::ControllerConfig c;
    c.name = name;
    c.isTcp = false;
    c.serial.device = device;
    c.unit = unit;
    c.timeoutMs = 300;
    c.logFolder = dir + name + "/";
    return {c, Columns(), std::move(observers)};
}

std::vector<uint32_t> TimesIn(const std::string& folder) {
    qmp::LogReader reader;
    if (!reader.Open(DayFilePath(folder))) return {};
    return reader.Day().times;
}

// Seconds from..to (of the day file's time) in a row.
std::vector<uint32_t> Seconds(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t s = from; s <= to; ++s) out.push_back(s);
    return out;
}

// Moves a worker's clock on one second at a time and tells, for each second
// that brought the simulator requests, how many (as count counts them).
class Stepper {
public:
    // Before the worker starts: its first turn comes at once.
    Stepper(StepClock& clock, int64_t startMs, std::function<uint64_t()> count)
        : m_clock(clock), m_startMs(startMs), m_count(std::move(count)), m_counted(m_count()) {}
    // Seconds first..last from the start (the start is second 0).
    std::map<int, uint64_t> Run(int first, int last) {
        std::map<int, uint64_t> asked;
        for (int s = first; s <= last; ++s) {
            if (!m_clock.RunUntil(m_startMs + s * 1000)) {
                ADD_FAILURE() << "the worker did not reach second " << s;
                break;
            }
            const uint64_t now = m_count();
            if (now != m_counted) asked[s] = now - m_counted;
            m_counted = now;
        }
        return asked;
    }

private:
    StepClock& m_clock;
    int64_t m_startMs;
    std::function<uint64_t()> m_count;
    uint64_t m_counted;
};

std::string MetricsOf(int port) {
    return HttpGet(port, "/metrics");
}

TEST(LinkWorker, MissingUnitIsProbedEveryIntervalAndItsNeighbourKeepsEverySecond) {
    TempDir dir;
    atssim::SimController sim;
    Serve(sim, 170);
    const std::string device = dir.Folder() + "ttyATS";
    ASSERT_FALSE(sim.StartPty(atssim::Framing::Rtu, device).empty());
    auto farSaid = std::make_shared<AvailabilityLog>();
    std::vector<logger::LinkWorker::Controller> units;
    units.push_back(Unit("near", device, 1, dir.Folder()));
    units.push_back(Unit("far", device, 9, dir.Folder(), {farSaid}));
    RecordingSink sink;
    const int64_t start = NoonMs();
    StepClock clock(start);
    logger::LinkWorker worker(std::move(units), sink, clock);
    // The simulator answers unit 1 only: what it leaves unanswered was for unit 9.
    Stepper steps(clock, start, [&] { return sim.ReceivedCount() - sim.RequestCount(); });
    constexpr int kGivenUp = logger::kMissedCyclesBeforeProbing - 1;  // the second it was given up
    constexpr int kInterval = logger::kProbeIntervalMs / 1000;
    constexpr int kLast = kGivenUp + 2 * kInterval + 8;
    worker.Start();
    const auto asked = steps.Run(0, kLast);
    worker.Stop();

    // Polled as usual (a read and its retry) until it missed the last cycle
    // allowed, then one read per interval from that cycle on.
    std::map<int, uint64_t> expected;
    for (int s = 0; s <= kGivenUp; ++s) expected[s] = 2;
    expected[kGivenUp + kInterval] = 1;
    expected[kGivenUp + 2 * kInterval] = 1;
    EXPECT_EQ(asked, expected);

    // The neighbour has a record for every second, the missing unit none.
    EXPECT_EQ(TimesIn(dir.Folder() + "near"), Seconds(kNoon, kNoon + kLast));
    EXPECT_EQ(worker.Status(0).records.load(), uint64_t(kLast + 1));
    EXPECT_TRUE(worker.Status(0).online.load());
    EXPECT_EQ(worker.Status(1).records.load(), 0u);
    EXPECT_FALSE(worker.Status(1).online.load());
    EXPECT_EQ(worker.Status(1).failedCycles.load(), uint64_t(kGivenUp + 1 + 2));
    // Offline said once, when it was given up, not once per probe.
    EXPECT_EQ(farSaid->Said(), "0");
    const std::string said = sink.Text();
    EXPECT_EQ(Count(said, "far: offline"), 1u) << said;
    EXPECT_EQ(Count(said, "asked again every 30 s"), 1u) << said;
    EXPECT_EQ(Count(said, "far: online"), 0u) << said;
    EXPECT_EQ(Count(said, "near: online"), 1u) << said;
    EXPECT_EQ(Count(said, "near: offline"), 0u) << said;
}

TEST(LinkWorker, MissingUnitComesBackAtTheFirstProbeItAnswers) {
    static_assert(logger::kMissedCyclesBeforeProbing == 3 && logger::kProbeIntervalMs == 30000,
                  "the seconds below follow from these");
    TempDir dir;
    atssim::SimController sim;
    Serve(sim, 180);
    const std::string device = dir.Folder() + "ttyATS";
    ASSERT_FALSE(sim.StartPty(atssim::Framing::Rtu, device).empty());
    const bool mqtt = HaveMosquitto();
    const int brokerPort = FreePort();
    std::unique_ptr<Broker> broker;
    logger::LoggerConfig config;
    if (mqtt) {
        broker = std::make_unique<Broker>(dir.Folder(), brokerPort);
        ASSERT_TRUE(broker->Up());
        config.mqtt.enabled = true;
        config.mqtt.port = brokerPort;
        config.mqtt.clientId = "probe-test";
    }
    const int metricsPort = FreePort();
    config.http.enabled = true;
    config.http.listen = "127.0.0.1:" + std::to_string(metricsPort);
    auto said = std::make_shared<AvailabilityLog>();
    std::vector<logger::LinkWorker::Controller> units;
    units.push_back(Unit("ats", device, 1, dir.Folder(), {said}));
    RecordingSink sink;
    const int64_t start = NoonMs();
    StepClock clock(start);
    logger::Service service(sink, clock);
    Stepper steps(clock, start, [&] { return sim.ReceivedCount(); });
    service.Start(config, std::move(units));
    ASSERT_EQ(service.Workers().size(), 1u);
    const logger::ControllerStatus& status = service.Workers()[0]->Status(0);
    // The retained availability on the broker, when there is one.
    const auto published = [&](const std::string& want) {
        return !mqtt || WaitFor([&] { return Availability(dir.Folder(), brokerPort, "ats") == want; });
    };

    auto asked = steps.Run(0, 5);
    EXPECT_EQ(asked.size(), 6u);
    std::string metrics = MetricsOf(metricsPort);
    EXPECT_NE(metrics.find("ats_up{controller=\"ats\"} 1\n"), std::string::npos) << metrics;
    EXPECT_TRUE(published("online"));

    // Gone: polled as usual for the cycles allowed, then probed once an interval.
    sim.SetFault(atssim::LinkFault::NoAnswer);
    asked = steps.Run(6, 40);
    EXPECT_EQ(asked, (std::map<int, uint64_t>{{6, 2}, {7, 2}, {8, 2}, {38, 1}}));
    EXPECT_FALSE(status.online.load());
    metrics = MetricsOf(metricsPort);
    EXPECT_NE(metrics.find("ats_up{controller=\"ats\"} 0\n"), std::string::npos) << metrics;
    EXPECT_TRUE(published("offline"));

    // Back, but not asked before its next probe; from that one on, every second.
    sim.SetFault(atssim::LinkFault::None);
    asked = steps.Run(41, 75);
    std::set<int> seconds;
    for (const auto& [s, n] : asked) seconds.insert(s);
    EXPECT_EQ(seconds, (std::set<int>{68, 69, 70, 71, 72, 73, 74, 75}));
    EXPECT_TRUE(status.online.load());
    EXPECT_EQ(status.reconnects.load(), 1u);
    metrics = MetricsOf(metricsPort);
    EXPECT_NE(metrics.find("ats_up{controller=\"ats\"} 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("ats_records_total{controller=\"ats\"} 14\n"), std::string::npos) << metrics;
    EXPECT_TRUE(published("online"));
    service.Stop();

    std::vector<uint32_t> expected = Seconds(kNoon, kNoon + 5);
    for (uint32_t s : Seconds(kNoon + 68, kNoon + 75)) expected.push_back(s);
    EXPECT_EQ(TimesIn(dir.Folder() + "ats"), expected);
    EXPECT_EQ(said->Said(), "101");
    const std::string text = sink.Text();
    EXPECT_EQ(Count(text, "ats: offline"), 1u) << text;
    EXPECT_EQ(Count(text, "ats: online"), 2u) << text;
}

// On a line paced at 9600 baud, in real time: the probe of a missing unit
// takes what is left of a second after its neighbour's turn, so the
// neighbour keeps every record through it. The clock jumps most of the
// interval instead of waiting it out.
TEST(LinkWorker, NeighbourKeepsEverySecondThroughAProbe) {
    TempDir dir;
    atssim::SimController sim;
    Serve(sim, 190);
    sim.SetPaced(true);
    const std::string device = dir.Folder() + "ttyATS";
    ASSERT_FALSE(sim.StartPty(atssim::Framing::Rtu, device).empty());
    std::vector<logger::LinkWorker::Controller> units;
    // The missing unit first: its turn would come first on a tick they share.
    units.push_back(Unit("far", device, 9, dir.Folder()));
    units.push_back(Unit("near", device, 1, dir.Folder()));
    RecordingSink sink;
    JumpClock clock(NoonMs());
    logger::LinkWorker worker(std::move(units), sink, clock);
    const logger::ControllerStatus& far = worker.Status(0);
    const logger::ControllerStatus& near = worker.Status(1);
    worker.Start();
    const uint64_t cycles = logger::kMissedCyclesBeforeProbing;
    ASSERT_TRUE(WaitFor([&] { return far.failedCycles.load() == cycles; })) << sink.Text();
    clock.Jump(logger::kProbeIntervalMs - 4000);
    // The second in progress at the jump may still come late.
    const uint64_t from = near.records.load() + 1;
    ASSERT_TRUE(WaitFor([&] { return far.failedCycles.load() == cycles + 1; })) << sink.Text();
    const uint64_t atProbe = near.records.load();
    ASSERT_TRUE(WaitFor([&] { return near.records.load() >= atProbe + 3; })) << sink.Text();
    worker.Stop();

    const std::vector<uint32_t> t = TimesIn(dir.Folder() + "near");
    ASSERT_GE(t.size(), atProbe + 3);
    ASSERT_LT(from, atProbe);
    std::string missed;
    for (size_t i = from + 1; i < t.size(); ++i)
        for (uint32_t s = t[i - 1] + 1; s < t[i]; ++s) missed += " " + std::to_string(s);
    EXPECT_EQ(t.size() - from, size_t(t.back() - t[from] + 1)) << "seconds without a record:" << missed;
    EXPECT_EQ(far.failedCycles.load(), cycles + 1);
    EXPECT_EQ(Count(sink.Text(), "far: offline"), 1u) << sink.Text();
}

}  // namespace

// A TCP controller on 127.0.0.1:port with the given time-out.
logger::LinkWorker::Controller TcpUnit(const std::string& name, int port, int timeoutMs,
                                       const std::string& dir) {
    logger::ControllerConfig c;
    c.name = name;
    c.isTcp = true;
    c.host = "127.0.0.1";
    c.port = port;
    c.unit = 1;
    c.timeoutMs = timeoutMs;
    c.logFolder = dir + name + "/";
    return {c, Columns(), {}};
}

// A connect waits up to the controller's time-out (here a minute) for a
// handshake that never comes; a stop must not wait that out, nor report the
// link down for it.
TEST(LinkWorker, StopEndsAConnectInProgress) {
    TempDir dir;
    StalledListener stalled;
    ASSERT_GT(stalled.Port(), 0);
    std::vector<logger::LinkWorker::Controller> units;
    units.push_back(TcpUnit("hung", stalled.Port(), 60000, dir.Folder()));
    RecordingSink sink;
    logger::LinkWorker worker(std::move(units), sink);
    worker.Start();
    // The listener's own fill is one; the worker's connect is the next.
    ASSERT_TRUE(WaitFor([&] { return stalled.HandshakesWaiting() >= 2; }, 10000));
    const auto asked = Clock::now();
    worker.Stop();
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(20));
    EXPECT_EQ(sink.Text().find("down"), std::string::npos) << sink.Text();
}

// The turnaround is a wait before every request: a cycle of the eight status
// reads cannot take less than seven of them after its first.
TEST(LinkWorker, TurnaroundSpacesTheRequestsOfACycle) {
    TempDir dir;
    atssim::SimController sim;
    const int port = ServeTcp(sim, 200);
    ASSERT_GT(port, 0);
    std::vector<logger::LinkWorker::Controller> units;
    units.push_back(TcpUnit("slow-turn", port, 2000, dir.Folder()));
    units[0].config.turnaroundMs = 150;
    RecordingSink sink;
    logger::LinkWorker worker(std::move(units), sink);
    worker.Start();
    ASSERT_TRUE(WaitFor([&] { return worker.Status(0).records.load() >= 1; })) << sink.Text();
    EXPECT_GE(worker.Status(0).lastCycleUs.load(), 7u * 150000u);
    worker.Stop();
}
