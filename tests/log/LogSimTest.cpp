// End to end: the simulated controller on loopback TCP, the real poller
// filling the snapshot, and the writer logging it (fake clock) into a real file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "LogTestUtil.h"
#include "WaitFor.h"
#include "app/Globals.h"
#include "link/PollThread.h"
#include "sim/SimController.h"

using namespace logtest;

namespace {

class LogSimTest : public ::testing::Test {
protected:
    // rtuOverTcp: the controller behind a serial device server.
    explicit LogSimTest(bool rtuOverTcp = false) : m_rtuOverTcp(rtuOverTcp) {}
    void SetUp() override {
        LoadLanguage({});
        SetDbFolder(m_dir.Folder());
        m_sim.SetSteady(true);
        const std::pair<int, uint16_t> regs[] = {
            {11, 231}, {12, 229},    {13, 232},    {14, 228},    {15, 233},    {16, 227},  {17, 400},
            {18, 396}, {19, 401},    {20, 397},    {21, 402},    {22, 398},    {23, 4996}, {24, 5001},
            {25, 137}, {41, 0x0001}, {42, 0x0020}, {43, 0x001F}, {44, 0x000F},
        };
        for (auto [reg, value] : regs) m_sim.SetRegister(reg, value);
        const int port =
            m_sim.StartTcp("127.0.0.1", 0, m_rtuOverTcp ? atssim::Framing::Rtu : atssim::Framing::Tcp);
        ASSERT_GT(port, 0);
        AppSettings.m_nUnitId = 1;
        AppSettings.m_nTimeout = 1000;
        g_hModbus = m_rtuOverTcp ? Mbus_RtuOverTcpOpen("127.0.0.1", port, 1000)
                                 : Mbus_TcpOpen("127.0.0.1", port, 1000);
        ASSERT_NE(g_hModbus, nullptr);
        m_link.m_bRunning = 1;
        m_poll = std::thread([this] { PollThread(&m_link, g_hModbus, AppSettings); });
        // Two whole cycles, so every block has been read once.
        ASSERT_TRUE(WaitFor([this] { return m_link.m_nOkCount.load() >= 8; }));
    }
    void TearDown() override {
        m_link.m_bRunning = 0;
        if (m_poll.joinable()) m_poll.join();
        if (g_hModbus) Mbus_TcpClose(g_hModbus);
        g_hModbus = nullptr;
        m_sim.Stop();
    }

    // Records in the day file of the folder (whatever the real date is).
    size_t RecordCount() const {
        for (const auto& e : std::filesystem::directory_iterator(m_dir.Folder()))
            if (e.path().extension() == ".qmp") return Records(ReadAll(e.path())).size();
        return 0;
    }

    void CheckRecordsCarryTheControllersValues();

    bool m_rtuOverTcp;
    TempDir m_dir;
    atssim::SimController m_sim;
    LinkState m_link;
    std::thread m_poll;
};

class LogSimThroughDeviceServer : public LogSimTest {
protected:
    LogSimThroughDeviceServer() : LogSimTest(true) {}
};

TEST_F(LogSimTest, RecordsCarryTheControllersValues) {
    CheckRecordsCarryTheControllersValues();
}

TEST_F(LogSimThroughDeviceServer, RecordsCarryTheControllersValues) {
    CheckRecordsCarryTheControllersValues();
}

void LogSimTest::CheckRecordsCarryTheControllersValues() {
    // The writer runs on its own flag so that stopping it leaves the poller running.
    LinkState& logState = m_link;
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    clock.SetRealSleepUs(100);
    clock.UseRealTicks();
    bool changed = false;
    clock.OnSleep = [&](FakeClock& c) {
        if (c.Ms() == At(10, 0, 8) && !changed) {
            // Input 1 fails between two records; wait until a whole cycle with
            // it is published, which is what the writer takes its records from.
            m_sim.SetRegister(11, 0);
            m_sim.SetRegister(23, 0);
            changed = WaitFor([&] {
                StatusSnapshot cycle;
                logState.m_lastCycle.Read().CopyTo(cycle);
                return cycle.m_nUf1[0].load() == 0 && cycle.m_nF1.load() == 0;
            });
        }
    };
    // Only this thread reads the fake clock; the poller keeps real time.
    std::thread writer([&] {
        LogEnvironment env;
        env.clock = &clock;
        LogThread(&logState, nullptr, AppSettings, env);
    });
    ASSERT_TRUE(WaitFor([&] { return clock.Ms() >= At(10, 0, 9, 500); }));
    m_link.m_bRunning = 0;
    writer.join();
    ASSERT_TRUE(changed);

    const auto records = Records(ReadAll(DayFilePath(m_dir.Folder(), 2024, 3, 7)));
    ASSERT_GE(records.size(), 4u);
    for (const auto& r : records) {
        const bool after = r.timeOfDay >= LogFormat::TimeOfDay(10, 0, 8);
        EXPECT_EQ(r.GetUInt(0), after ? 0u : 231u) << r.timeOfDay;
        EXPECT_EQ(r.GetUInt(1), 232u);
        EXPECT_EQ(r.GetUInt(2), 233u);
        EXPECT_EQ(r.GetUInt(3), 400u);
        EXPECT_EQ(r.GetUInt(5), 402u);
        EXPECT_EQ(r.GetFloat(6), after ? 0.0f : 4996.0f / 100.0f);
        EXPECT_EQ(r.GetUInt(18), 229u);
        EXPECT_EQ(r.GetUInt(23), 398u);
        EXPECT_EQ(r.GetFloat(24), 5001.0f / 100.0f);
        EXPECT_EQ(r.GetFloat(38), 137.0f / 10.0f);
        // Register 41 bit 0 and register 42 bit 5 (alarm bit 21); relays 0x0F.
        EXPECT_TRUE(r.GetFlag(8));
        EXPECT_TRUE(r.GetFlag(10));
        EXPECT_FALSE(r.GetFlag(9));
        EXPECT_FALSE(r.GetFlag(26));
        for (size_t k : {7, 25, 39, 40}) EXPECT_TRUE(r.GetFlag(k)) << k;
    }
}

// The controller goes away mid-run, as it does on a site: it stops answering
// (the connection stays), or its process ends and the connection is closed.
// Either way, once the freshness window after the last good cycle has passed,
// not one more record (no zeros, no stale values repeated). A controller that
// answers again is logged again from its first good cycle, with new values.
// Real clock: the freshness window is real time.
struct DeadLink {
    const char* what;
    bool processEnds;  // else it stops answering, and answers again later
};

class LogSimDeadLink : public LogSimTest, public ::testing::WithParamInterface<DeadLink> {};

// The real clock, counting the seconds the writer has begun.
class CountingClock final : public ILogClock {
public:
    LocalTime Now() override {
        const LocalTime t = SystemLogClock().Now();
        if (t.second != m_last.exchange(t.second)) ++seconds;
        return t;
    }
    uint32_t TickMs() override { return SystemLogClock().TickMs(); }
    void SleepMs(uint32_t ms) override { SystemLogClock().SleepMs(ms); }
    std::atomic<unsigned> seconds{0};

private:
    std::atomic<unsigned> m_last{99};
};

uint32_t SecondOfDay(const LocalTime& t) {
    return LogFormat::TimeOfDay(t.hour, t.minute, t.second);
}

TEST_P(LogSimDeadLink, NoRecordsForTheDeadTime) {
    const DeadLink& c = GetParam();
    m_sim.SetRegister(11, 111);
    CountingClock clock;
    std::thread writer([&] {
        LogEnvironment env;
        env.clock = &clock;
        LogThread(&m_link, nullptr, AppSettings, env);
    });
    const bool loggedBefore = WaitFor([&] { return RecordCount() >= 2; });
    const uint32_t death = SecondOfDay(clock.Now());
    if (c.processEnds)
        m_sim.Stop();
    else
        m_sim.SetFault(atssim::LinkFault::NoAnswer);
    // Once the last good cycle is older than the freshness window, the
    // controller stays dead for four of the writer's seconds.
    const bool windowPassed = WaitFor([&] { return !HasFreshCycle(m_link, LinkTickMs()); });
    const unsigned windowEnd = clock.seconds.load();
    const bool deadLongEnough = WaitFor([&] { return clock.seconds.load() >= windowEnd + 4; });
    const uint32_t revival = SecondOfDay(clock.Now());
    bool loggedAfter = true;
    if (!c.processEnds) {
        const size_t afterDead = RecordCount();
        m_sim.SetRegister(11, 222);  // values after the link is back are new ones
        m_sim.SetFault(atssim::LinkFault::None);
        loggedAfter = WaitFor([&] { return RecordCount() >= afterDead + 2; });
    }
    m_link.m_bRunning = 0;
    writer.join();
    ASSERT_TRUE(loggedBefore);
    ASSERT_TRUE(windowPassed);
    ASSERT_TRUE(deadLongEnough);
    ASSERT_TRUE(loggedAfter);

    std::vector<LogFormat::LogRecord> records;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Folder()))
        if (e.path().extension() == ".qmp") records = Records(ReadAll(e.path()));
    // At most the seconds within the freshness window after the last good
    // cycle, and not one record in the dead time after it (midnight aside,
    // which would end the file).
    size_t inWindow = 0, inDeadTime = 0;
    for (const auto& r : records) {
        if (r.timeOfDay <= death || r.timeOfDay >= revival) continue;
        ++(r.timeOfDay <= death + kFreshCycleMs / 1000 ? inWindow : inDeadTime);
    }
    EXPECT_LE(inWindow, 2u) << c.what;
    EXPECT_EQ(inDeadTime, 0u) << c.what << ": records were written while the controller was gone";
    if (c.processEnds) return;

    ASSERT_GE(records.size(), 4u);
    size_t gaps = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t u = records[i].GetUInt(0);
        EXPECT_TRUE(u == 111u || u == 222u) << "record " << i << " holds " << u;
        EXPECT_NE(records[i].GetFloat(6), 0.0f) << i;
        if (i > 0 && records[i].timeOfDay > records[i - 1].timeOfDay + 1) ++gaps;
    }
    // One gap of at least the dead time.
    EXPECT_EQ(gaps, 1u);
    uint32_t widest = 0;
    for (size_t i = 1; i < records.size(); ++i)
        widest = std::max(widest, records[i].timeOfDay - records[i - 1].timeOfDay);
    EXPECT_GE(widest, 4u);
}

INSTANTIATE_TEST_SUITE_P(Controller, LogSimDeadLink,
                         ::testing::Values(DeadLink{"stops answering", false},
                                           DeadLink{"process ends", true}),
                         [](const auto& info) {
                             return info.param.processEnds ? "ProcessEnds" : "StopsAnswering";
                         });

}  // namespace

namespace {

// A controller that answers every read on its second attempt only, late: a
// cycle takes seconds, and the window's link check blanks the display (zeroing
// the live words) while cycles are under way. No record may hold the zeros of
// such a reset, nor words from two cycles: the writer takes only whole cycles.
TEST(LogSlowCycleTest, ADisplayResetDuringACycleNeverReachesTheLog) {
    LoadLanguage({});
    TempDir dir;
    SetDbFolder(dir.Folder());
    atssim::SimController sim;
    sim.SetSteady(true);
    sim.SetRegister(11, 231);
    sim.SetRegister(23, 4996);
    sim.SetAnswerEvery(2);
    sim.SetLatency(100, 100);
    const int port = sim.StartTcp("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    AppSettings.m_nUnitId = 1;
    AppSettings.m_nTimeout = 300;
    g_hModbus = Mbus_TcpOpen("127.0.0.1", port, 1000);
    ASSERT_NE(g_hModbus, nullptr);
    LinkState link;
    link.m_bRunning = 1;
    std::thread poll([&] { PollThread(&link, g_hModbus, AppSettings); });
    std::thread writer([&] { LogThread(&link, nullptr, AppSettings); });
    // The display: after every second whole cycle it waits until the next one
    // is well under way (the voltages read again), then blanks.
    int resets = 0;
    uint32_t lastStamp = 0;
    int published = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(14);
    while (std::chrono::steady_clock::now() < end) {
        const uint32_t stamp = link.m_lastCycle.Read().stampMs;
        if (stamp != lastStamp && HasCycleSinceReset(link)) {
            lastStamp = stamp;
            if (++published % 2 == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                link.VoidCycles();
                link.m_snapshot.Clear();
                ++resets;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    link.m_bRunning = 0;
    writer.join();
    poll.join();
    Mbus_TcpClose(g_hModbus);
    g_hModbus = nullptr;
    sim.Stop();

    ASSERT_GE(resets, 1);
    std::vector<LogFormat::LogRecord> records;
    for (const auto& e : std::filesystem::directory_iterator(dir.Folder()))
        if (e.path().extension() == ".qmp") records = Records(ReadAll(e.path()));
    ASSERT_GE(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.GetUInt(0), 231u) << r.timeOfDay;
        EXPECT_EQ(r.GetFloat(6), 4996.0f / 100.0f) << r.timeOfDay;
    }
}

}  // namespace
