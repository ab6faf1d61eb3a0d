#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "link/PollThread.h"

namespace {

int g_pauses = 0;
void CountPause(int ms) {
    EXPECT_EQ(ms, kPollPauseMs);
    ++g_pauses;
}

// A controller in memory: answers every block from its register array, fails
// the blocks named in failStarts, and can clear the run flag after a given read
// or after a number of cycles (counted at the last block).
class FakeReader : public IRegisterReader {
public:
    explicit FakeReader(LinkState& state) : m_state(state) { m_regs.fill(0); }

    int Read03(int start, int count, uint16_t* buffer, int capacity) override {
        calls.push_back({start, count, capacity});
        const int n = static_cast<int>(calls.size());
        int result = count;
        if (failStarts.count(start)) {
            result = -100;
            // Garbage where a careless poller would look.
            for (int i = 0; i < capacity; ++i) buffer[i] = 0xDEAD;
        } else {
            for (int i = 0; i < count; ++i) buffer[i] = m_regs[static_cast<size_t>(start + i)];
        }
        if (n == stopAtCall) m_state.m_bRunning.store(0);
        if (start == 41 && ++cycles == stopAfterCycles) m_state.m_bRunning.store(0);
        if (n - 1 < static_cast<int>(lateness.size())) late = lateness[static_cast<size_t>(n - 1)];
        return result;
    }
    uint32_t LateAnswerMs() override { return late; }

    void Set(int reg, uint16_t value) { m_regs[static_cast<size_t>(reg)] = value; }

    struct Call {
        int start, count, capacity;
    };
    std::vector<Call> calls;
    std::set<int> failStarts;
    int stopAtCall = -1;
    int stopAfterCycles = 1;
    int cycles = 0;
    // What the link reports as seen after each read, in order.
    std::vector<uint32_t> lateness;
    uint32_t late = 0;

private:
    LinkState& m_state;
    std::array<uint16_t, 256> m_regs;
};

class PollLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pauses = 0;
        state.m_bRunning.store(1);
    }
    int Run() { return PollLoop(&state, reader, CountPause); }

    LinkState state;
    FakeReader reader{state};
};

TEST_F(PollLoopTest, NullStateReturnsMinusOne) {
    EXPECT_EQ(PollLoop(nullptr, reader, CountPause), -1);
    const CAppSettings settings;
    const MBUS_HANDLE noLink = nullptr;
    EXPECT_EQ(PollThread(nullptr, noLink, settings), -1);
    EXPECT_TRUE(reader.calls.empty());
}

TEST_F(PollLoopTest, ReadsEightBlocksInFixedOrder) {
    reader.stopAfterCycles = 2;
    EXPECT_EQ(Run(), 0);
    const std::vector<std::pair<int, int>> expected = {{11, 15}, {125, 2}, {129, 2}, {100, 1},
                                                       {106, 9}, {26, 2},  {29, 2},  {41, 4}};
    ASSERT_EQ(reader.calls.size(), 16u);
    for (size_t i = 0; i < reader.calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader.calls[i].start, expected[i % 8].first);
        EXPECT_EQ(reader.calls[i].count, expected[i % 8].second);
        EXPECT_EQ(reader.calls[i].capacity, 64);
    }
    // One pause between the two cycles, none after the stop.
    EXPECT_EQ(g_pauses, 1);
}

// The counting rules that the link check relies on, one row per situation.
struct CountCase {
    const char* name;
    std::set<int> failStarts;
    int cycles;         // cycles to run before the stop (at the last block)
    int stopAtCall;     // or: clear the flag at this read (1-based), -1 none
    bool startStopped;  // flag already 0 at start
    uint32_t ok, err;
    size_t reads;
    int pauses;
};

class PollCountTest : public PollLoopTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(PollCountTest, Counts) {
    const CountCase& c = GetParam();
    reader.failStarts = c.failStarts;
    reader.stopAfterCycles = c.cycles;
    reader.stopAtCall = c.stopAtCall;
    state.m_nOkCount.store(77);  // the thread starts both counters at 0
    state.m_nErrCount.store(77);
    if (c.startStopped) state.m_bRunning.store(0);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(state.m_nOkCount.load(), c.ok);
    EXPECT_EQ(state.m_nErrCount.load(), c.err);
    EXPECT_EQ(reader.calls.size(), c.reads);
    EXPECT_EQ(g_pauses, c.pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollCountTest,
    ::testing::Values(
        CountCase{"healthy_one_cycle", {}, 1, -1, false, 4, 0, 8, 0},
        CountCase{"healthy_three_cycles", {}, 3, -1, false, 12, 0, 24, 2},
        CountCase{"dead_link", {11, 125, 129, 100, 106, 26, 29, 41}, 2, -1, false, 0, 16, 16, 1},
        CountCase{"only_two_register_reads_fail", {125, 129, 26, 29}, 2, -1, false, 8, 8, 16, 1},
        CountCase{"only_counting_reads_fail", {11, 100, 106, 41}, 1, -1, false, 0, 4, 8, 0},
        // Stop during step 3: its read completes, steps 4-8 are skipped as failures.
        CountCase{"stop_during_step_3", {}, 99, 3, false, 1, 5, 3, 0},
        CountCase{"stop_during_step_1_of_cycle_2", {}, 99, 9, false, 5, 7, 9, 1},
        CountCase{"started_with_flag_clear", {}, 99, -1, true, 0, 8, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollLoopTest, DecodesEveryFieldFromItsRegister) {
    // Distinct values per register so a swapped field shows.
    for (int r = 11; r <= 25; ++r) reader.Set(r, static_cast<uint16_t>(1000 + r));
    reader.Set(26, 261);
    reader.Set(27, 271);
    reader.Set(29, 291);
    reader.Set(30, 301);
    reader.Set(100, 3);
    for (int r = 106; r <= 114; ++r) reader.Set(r, static_cast<uint16_t>(r * 2));
    reader.Set(125, 1250);
    reader.Set(126, 1260);
    reader.Set(129, 180);
    reader.Set(130, 7);
    reader.Set(41, 0x0001);
    reader.Set(42, 0x0020);
    reader.Set(43, 0x001F);
    reader.Set(44, 0x000F);
    ASSERT_EQ(Run(), 0);
    const StatusSnapshot& s = state.m_snapshot;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.m_nUf1[i].load(), 1011u + 2 * i);
        EXPECT_EQ(s.m_nUf2[i].load(), 1012u + 2 * i);
        EXPECT_EQ(s.m_nUl1[i].load(), 1017u + 2 * i);
        EXPECT_EQ(s.m_nUl2[i].load(), 1018u + 2 * i);
    }
    EXPECT_EQ(s.m_nF1.load(), 1023u);
    EXPECT_EQ(s.m_nF2.load(), 1024u);
    EXPECT_EQ(s.m_nUbat.load(), 1025u);
    EXPECT_EQ(s.m_nT1.load(), 261u);
    EXPECT_EQ(s.m_nT2.load(), 271u);
    EXPECT_EQ(s.m_nDon.load(), 291u);
    EXPECT_EQ(s.m_nDoff.load(), 301u);
    EXPECT_EQ(s.m_nSysType.load(), 3u);
    EXPECT_EQ(s.m_nUType.load(), 212u);
    EXPECT_EQ(s.m_nUfMin1.load(), 214u);
    EXPECT_EQ(s.m_nUfMin2.load(), 216u);
    EXPECT_EQ(s.m_nUfMax1.load(), 218u);
    EXPECT_EQ(s.m_nUfMax2.load(), 220u);
    EXPECT_EQ(s.m_nUlMin1.load(), 222u);
    EXPECT_EQ(s.m_nUlMin2.load(), 224u);
    EXPECT_EQ(s.m_nUlMax1.load(), 226u);
    EXPECT_EQ(s.m_nUlMax2.load(), 228u);
    EXPECT_EQ(s.m_nT1Set.load(), 1250u);
    EXPECT_EQ(s.m_nT2Set.load(), 1260u);
    EXPECT_EQ(s.m_nDonSet.load(), 1800u);
    EXPECT_EQ(s.m_nDoffSet.load(), 70u);
    EXPECT_EQ(s.m_nAlarms.load(), (1u << 0) | (1u << 21));
    EXPECT_EQ(s.m_nRelays.load(), 0x0Fu);
    EXPECT_EQ(s.m_nBattery.load(), 16u);
    EXPECT_EQ(s.m_nContactors.load(), 0x0Eu);
}

// Register 43 and 44 bit masks.
TEST_F(PollLoopTest, StatusWordMasks) {
    struct Row {
        uint16_t r43, r44;
        uint32_t relays, battery, contactors;
    };
    const Row rows[] = {
        {0x001F, 0x000F, 0x0F, 16, 0x0E},
        {0x00E5, 0x0001, 0x05, 0, 0x00},
        {0xFFE0, 0xFFF0, 0x00, 0, 0x00},
        {0x0010, 0x0004, 0x00, 16, 0x04},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.r43);
        reader.Set(43, r.r43);
        reader.Set(44, r.r44);
        reader.cycles = 0;
        state.m_bRunning.store(1);
        ASSERT_EQ(Run(), 0);
        EXPECT_EQ(state.m_snapshot.m_nRelays.load(), r.relays);
        EXPECT_EQ(state.m_snapshot.m_nBattery.load(), r.battery);
        EXPECT_EQ(state.m_snapshot.m_nContactors.load(), r.contactors);
    }
}

TEST_F(PollLoopTest, AlarmWordTakesRegister42AsHighHalf) {
    reader.Set(41, 0xFFFF);
    reader.Set(42, 0x8001);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(state.m_snapshot.m_nAlarms.load(), 0x8001FFFFu);
}

TEST_F(PollLoopTest, FailedBlockKeepsItsFieldsOthersUpdate) {
    state.m_snapshot.m_nUf1[0].store(231);
    state.m_snapshot.m_nF1.store(5000);
    state.m_snapshot.m_nT1Set.store(55);
    reader.Set(11, 7);
    reader.Set(23, 8);
    reader.Set(125, 99);
    reader.Set(100, 2);
    reader.failStarts = {11};
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(state.m_snapshot.m_nUf1[0].load(), 231u);
    EXPECT_EQ(state.m_snapshot.m_nF1.load(), 5000u);
    EXPECT_EQ(state.m_snapshot.m_nT1Set.load(), 99u);
    EXPECT_EQ(state.m_snapshot.m_nSysType.load(), 2u);
}

TEST_F(PollLoopTest, LatenessSeenByTheLinkReachesTheStateAfterEachRead) {
    // Kept from the identification; raised as the link sees later answers,
    // never lowered within a connection.
    state.m_nLateAnswerMs.store(300);
    reader.lateness = {0, 0, 250, 700, 700, 650};
    reader.stopAtCall = 4;
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(state.m_nLateAnswerMs.load(), 700u);
    reader.stopAtCall = 6;
    state.m_bRunning.store(1);
    reader.calls.clear();
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(state.m_nLateAnswerMs.load(), 700u);
}

// The real thread with the real pause stops promptly when the flag clears.
TEST(PollThreadEntry, StopsWhenFlagClears) {
    LinkState state;
    state.m_bRunning.store(1);
    class Counting : public IRegisterReader {
    public:
        int Read03(int, int count, uint16_t* buffer, int) override {
            for (int i = 0; i < count; ++i) buffer[i] = 1;
            n.fetch_add(1);
            return count;
        }
        std::atomic<int> n{0};
    } reader;
    std::thread t([&] { PollLoop(&state, reader); });
    while (reader.n.load() < 20) std::this_thread::yield();
    state.m_bRunning.store(0);
    t.join();
    EXPECT_GE(state.m_nOkCount.load(), 8u);
}

}  // namespace

namespace {

uint32_t g_tick = 0;
uint32_t NextTick() {
    return g_tick += 1000;
}
uint32_t ZeroTick() {
    return 0;
}
LinkState* g_stampState = nullptr;
std::vector<uint32_t> g_stamps;
// The stamp of the last whole cycle, 0 while there is none since the last reset.
void RecordStamp(int) {
    const CycleCopy c = g_stampState->m_lastCycle.Read();
    g_stamps.push_back(HasCycleSinceReset(*g_stampState) ? c.stampMs : 0);
}

struct StampCase {
    const char* what;
    std::set<int> failStarts;
    bool stamped;
};

class PollStampTest : public ::testing::TestWithParam<StampCase> {};

// The stamp that tells the log writer the snapshot is current: set after a
// cycle in which every block was read, never after one with a failed block.
TEST_P(PollStampTest, StampsOnlyCyclesInWhichEveryBlockWasRead) {
    LinkState state;
    state.PublishLiveWords(77);  // left over from an earlier connection
    state.m_bRunning = 1;
    FakeReader reader(state);
    reader.failStarts = GetParam().failStarts;
    reader.stopAfterCycles = 3;
    g_tick = 0;
    g_stamps.clear();
    g_stampState = &state;
    EXPECT_EQ(PollLoop(&state, reader, RecordStamp, NextTick), 0);
    ASSERT_EQ(g_stamps.size(), 2u);
    if (GetParam().stamped) {
        EXPECT_EQ(g_stamps, (std::vector<uint32_t>{1000, 2000})) << GetParam().what;
    } else {
        EXPECT_EQ(g_stamps, (std::vector<uint32_t>{0, 0})) << GetParam().what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cycles, PollStampTest,
                         ::testing::Values(StampCase{"all blocks read", {}, true},
                                           StampCase{"voltages failed", {11}, false},
                                           StampCase{"alarms failed", {41}, false},
                                           StampCase{"a timer block failed", {29}, false}));

TEST(PollStamp, ATickOfZeroStillCountsAsAGoodCycle) {
    LinkState state;
    state.m_bRunning = 1;
    FakeReader reader(state);
    reader.stopAfterCycles = 2;
    g_stamps.clear();
    g_stampState = &state;
    PollLoop(&state, reader, RecordStamp, ZeroTick);
    ASSERT_EQ(g_stamps.size(), 1u);
    EXPECT_NE(g_stamps[0], 0u);
    EXPECT_TRUE(HasFreshCycle(state, 1));
}

TEST(PollStamp, FreshnessWindowWrapsWithTheTick) {
    struct Case {
        uint32_t stamp, now;
        bool fresh;
    };
    const Case cases[] = {
        {0, 100, false},  // no good cycle yet
        {5000, 5000, true},
        {5000, 5000 + kFreshCycleMs, true},
        {5000, 5001 + kFreshCycleMs, false},
        {0xFFFFFF00u, 0x00000100u, true},  // the tick wrapped in between
        {0xFFFFF000u, 0x00000900u, false},
    };
    for (const auto& c : cases) {
        LinkState state;
        if (c.stamp != 0) state.PublishLiveWords(c.stamp);
        EXPECT_EQ(HasFreshCycle(state, c.now), c.fresh) << c.stamp << " " << c.now;
    }
}

}  // namespace

namespace {

// Every register of cycle n reads n, so a published cycle shows at a glance
// whether its words come from one cycle; a display reset (the window's link
// check blanking the display) can be made to land in the middle of a cycle.
class CycleNamingReader : public IRegisterReader {
public:
    explicit CycleNamingReader(LinkState& state) : m_state(state) {}
    int Read03(int start, int count, uint16_t* buffer, int) override {
        if (start == 11) ++cycle;
        if (cycle == resetInCycle && start == resetAtBlock) {
            m_state.VoidCycles();
            m_state.m_snapshot.Clear();
        }
        for (int i = 0; i < count; ++i) buffer[i] = uint16_t(cycle);
        if (start == 41 && cycle == lastCycle) m_state.m_bRunning.store(0);
        return count;
    }
    int cycle = 0;
    int resetInCycle = -1;
    int resetAtBlock = -1;
    int lastCycle = 4;

private:
    LinkState& m_state;
};

LinkState* g_cycleState = nullptr;
// After each cycle: the cycle number the published words name, 0 for none,
// -1 for words from more than one cycle.
std::vector<int> g_published;
void RecordPublished(int) {
    if (!HasCycleSinceReset(*g_cycleState)) {
        g_published.push_back(0);
        return;
    }
    const CycleCopy c = g_cycleState->m_lastCycle.Read();
    StatusSnapshot s;
    c.CopyTo(s);
    const uint32_t n = s.m_nUf1[0];
    const bool one = s.m_nUl2[2] == n && s.m_nT1Set == n && s.m_nSysType == n && s.m_nUfMax1 == n &&
                     s.m_nT1 == n && s.m_nDon == n && (s.m_nAlarms & 0xFFFFu) == n;
    g_published.push_back(one ? int(n) : -1);
}

struct ResetCase {
    const char* what;
    int resetAtBlock;  // start register of the block read when the display resets
    std::vector<int> published;
};

class PollDisplayResetTest : public ::testing::TestWithParam<ResetCase> {};

// A reset in cycle 2 voids that cycle however late it comes, even when every
// read of it succeeds; cycle 3 is whole again.
TEST_P(PollDisplayResetTest, AResetDuringACycleVoidsIt) {
    LinkState state;
    state.m_bRunning = 1;
    CycleNamingReader reader(state);
    reader.resetInCycle = 2;
    reader.resetAtBlock = GetParam().resetAtBlock;
    g_cycleState = &state;
    g_published.clear();
    g_tick = 0;
    EXPECT_EQ(PollLoop(&state, reader, RecordPublished, NextTick), 0);
    EXPECT_EQ(g_published, GetParam().published) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cycles, PollDisplayResetTest,
                         ::testing::Values(ResetCase{"no reset", -1, {1, 2, 3}},
                                           ResetCase{"at the first block", 11, {1, 0, 3}},
                                           ResetCase{"in the middle", 100, {1, 0, 3}},
                                           ResetCase{"at the last block", 41, {1, 0, 3}}),
                         [](const auto& info) {
                             return "ResetAtBlock" + std::to_string(info.param.resetAtBlock + 1);
                         });

}  // namespace
