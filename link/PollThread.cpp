#include "link/PollThread.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "link/AtsRegisters.h"

namespace {

constexpr int kCapacity = 64;
constexpr int kPollRetries = 2;

constexpr auto kRelaxed = std::memory_order_relaxed;

void Put(AtomicWord& word, uint32_t value) {
    word.store(value, kRelaxed);
}

namespace Reg = AtsRegisters;

// One step of the cycle: which block, and whether a good read counts as a
// success. The two-register steps never count, so a healthy cycle adds 4 and a
// dead one adds 8: the link check relies on that weighting.
struct Step {
    Reg::Block block;
    bool countsSuccess;
    void (*store)(StatusSnapshot& s, const uint16_t* r);
};

// The register reg of a block read into r.
template <const Reg::Block& block>
uint16_t At(const uint16_t* r, int reg) {
    return r[reg - block.start];
}

// clang-format off
constexpr Step kSteps[8] = {
    {Reg::kMeasuredBlock, true,
     [](StatusSnapshot& s, const uint16_t* r) {
         constexpr auto at = At<Reg::kMeasuredBlock>;
         for (int i = 0; i < 3; ++i) {
             Put(s.m_nUf1[i], at(r, Reg::PhaseVoltage(0, i)));
             Put(s.m_nUf2[i], at(r, Reg::PhaseVoltage(1, i)));
             Put(s.m_nUl1[i], at(r, Reg::LineVoltage(0, i)));
             Put(s.m_nUl2[i], at(r, Reg::LineVoltage(1, i)));
         }
         Put(s.m_nF1, at(r, Reg::Frequency(0)));
         Put(s.m_nF2, at(r, Reg::Frequency(1)));
         Put(s.m_nUbat, at(r, Reg::kBatteryVoltage));
     }},
    {Reg::kSetTimesTBlock, false,
     [](StatusSnapshot& s, const uint16_t* r) {
         constexpr auto at = At<Reg::kSetTimesTBlock>;
         Put(s.m_nT1Set, at(r, Reg::kSetTimeT1));
         Put(s.m_nT2Set, at(r, Reg::kSetTimeT2));
     }},
    {Reg::kSetTimesDBlock, false,
     [](StatusSnapshot& s, const uint16_t* r) {
         constexpr auto at = At<Reg::kSetTimesDBlock>;
         // Whole seconds in the register; every timer field is in 0.1 s.
         Put(s.m_nDonSet, at(r, Reg::kSetTimeDon) * 10u);
         Put(s.m_nDoffSet, at(r, Reg::kSetTimeDoff) * 10u);
     }},
    {Reg::kSystemTypeBlock, true,
     [](StatusSnapshot& s, const uint16_t* r) { Put(s.m_nSysType, At<Reg::kSystemTypeBlock>(r, Reg::kSystemType)); }},
    {Reg::kLimitsBlock, true,
     [](StatusSnapshot& s, const uint16_t* r) {
         constexpr auto at = At<Reg::kLimitsBlock>;
         Put(s.m_nUType, at(r, Reg::kVoltageType));
         Put(s.m_nUfMin1, at(r, Reg::PhaseVoltageMin(0)));
         Put(s.m_nUfMin2, at(r, Reg::PhaseVoltageMin(1)));
         Put(s.m_nUfMax1, at(r, Reg::PhaseVoltageMax(0)));
         Put(s.m_nUfMax2, at(r, Reg::PhaseVoltageMax(1)));
         Put(s.m_nUlMin1, at(r, Reg::LineVoltageMin(0)));
         Put(s.m_nUlMin2, at(r, Reg::LineVoltageMin(1)));
         Put(s.m_nUlMax1, at(r, Reg::LineVoltageMax(0)));
         Put(s.m_nUlMax2, at(r, Reg::LineVoltageMax(1)));
     }},
    {Reg::kTimersTBlock, false,
     [](StatusSnapshot& s, const uint16_t* r) {
         constexpr auto at = At<Reg::kTimersTBlock>;
         Put(s.m_nT1, at(r, Reg::kTimerT1));
         Put(s.m_nT2, at(r, Reg::kTimerT2));
     }},
    {Reg::kTimersDBlock, false,
     [](StatusSnapshot& s, const uint16_t* r) {
         constexpr auto at = At<Reg::kTimersDBlock>;
         Put(s.m_nDon, at(r, Reg::kTimerDon));
         Put(s.m_nDoff, at(r, Reg::kTimerDoff));
     }},
    {Reg::kStatesBlock, true,
     [](StatusSnapshot& s, const uint16_t* r) {
         constexpr auto at = At<Reg::kStatesBlock>;
         Put(s.m_nAlarms, static_cast<uint32_t>(at(r, Reg::kAlarmsLow)) |
                              (static_cast<uint32_t>(at(r, Reg::kAlarmsHigh)) << 16));
         Put(s.m_nBattery, at(r, Reg::kRelays) & Reg::kBatteryPresentBit);
         Put(s.m_nRelays, at(r, Reg::kRelays) & Reg::kRelayBits);
         Put(s.m_nContactors, at(r, Reg::kContactors) & Reg::kContactorBits);
     }},
};
// clang-format on

constexpr bool StepsFollowThePollBlocks() {
    for (size_t i = 0; i < std::size(kSteps); ++i)
        if (kSteps[i].block.start != Reg::kPollBlocks[i].start ||
            kSteps[i].block.count != Reg::kPollBlocks[i].count)
            return false;
    return std::size(kSteps) == std::size(Reg::kPollBlocks);
}
static_assert(StepsFollowThePollBlocks());

}  // namespace

int MbusRegisterReader::Read03(int start, int count, uint16_t* buffer, int capacity) {
    return Mbus_Read03(m_link, m_settings.m_nUnitId, start, count, buffer, capacity, m_settings.m_nTimeout,
                       m_nRetries);
}

uint32_t MbusRegisterReader::LateAnswerMs() {
    return static_cast<uint32_t>(std::max(0, Mbus_LateAnswerMs(m_link)));
}

void PollSleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int PollLoop(LinkState* state, IRegisterReader& reader, PollPauseFn pause, PollTickFn tick) {
    if (!state) return -1;
    state->m_nOkCount.store(0);
    state->m_nErrCount.store(0);
    // A cycle of an earlier connection is no reading of this one.
    state->VoidCycles();
    // One buffer for every read, never cleared: a failed read leaves the
    // block's fields as they were, so stale buffer contents are never used.
    uint16_t buffer[kCapacity] = {};
    // This cycle's own words: the log gets them only when all were read.
    StatusSnapshot cycle;
    for (;;) {
        bool allRead = true;
        const uint32_t resets = state->m_nDisplayResets.load();
        for (const Step& step : kSteps) {
            if (state->m_bRunning.load() == 0) {
                state->m_nErrCount.fetch_add(1);
                continue;
            }
            if (reader.Read03(step.block.start, step.block.count, buffer, kCapacity) > 0) {
                step.store(state->m_snapshot, buffer);
                step.store(cycle, buffer);
                if (step.countsSuccess) state->m_nOkCount.fetch_add(1);
            } else {
                state->m_nErrCount.fetch_add(1);
                allRead = false;
            }
            const uint32_t late = reader.LateAnswerMs();
            if (late > state->m_nLateAnswerMs.load()) state->m_nLateAnswerMs.store(late);
        }
        if (state->m_bRunning.load() == 0) return 0;
        // A display reset during the cycle zeroed words it had already
        // stored: the cycle is void, even though every read succeeded.
        if (allRead && state->m_nDisplayResets.load() == resets) {
            CycleCopy copy;
            for (int i = 0; i < StatusSnapshot::kWordCount; ++i) copy.words[i] = cycle.Word(i).load(kRelaxed);
            const uint32_t now = tick();
            copy.stampMs = now != 0 ? now : 1;
            copy.resetCount = resets;
            state->m_lastCycle.Publish(copy);
        }
        pause(kPollPauseMs);
        if (state->m_bRunning.load() == 0) return 0;
    }
}

int PollThread(LinkState* state, MBUS_HANDLE const& link, const CAppSettings& settings) {
    if (!state) return -1;
    const MbusPurposeScope purpose(MBUS_PURPOSE_POLL);
    MbusRegisterReader reader(kPollRetries, link, settings);
    return PollLoop(state, reader);
}
