#include "PollThread.h"

#include <chrono>
#include <thread>

#include "AppSettings.h"

namespace {

constexpr int kCapacity = 64;
constexpr int kPollRetries = 2;

constexpr auto kRelaxed = std::memory_order_relaxed;

void Put(AtomicWord& word, uint32_t value) { word.store(value, kRelaxed); }

// One step of the cycle: which block, and whether a good read counts as a
// success. The two-register steps never count, so a healthy cycle adds 4 and a
// dead one adds 8: the link check relies on that weighting.
struct Step {
    int start;
    int count;
    bool countsSuccess;
    void (*store)(StatusSnapshot& s, const uint16_t* r);
};

const Step kSteps[8] = {
    {11, 15, true,
     [](StatusSnapshot& s, const uint16_t* r) {
         for (int i = 0; i < 3; ++i) {
             Put(s.m_nUf1[i], r[2 * i]);
             Put(s.m_nUf2[i], r[2 * i + 1]);
             Put(s.m_nUl1[i], r[6 + 2 * i]);
             Put(s.m_nUl2[i], r[6 + 2 * i + 1]);
         }
         Put(s.m_nF1, r[12]);
         Put(s.m_nF2, r[13]);
         Put(s.m_nUbat, r[14]);
     }},
    {125, 2, false,
     [](StatusSnapshot& s, const uint16_t* r) {
         Put(s.m_nT1Set, r[0]);
         Put(s.m_nT2Set, r[1]);
     }},
    {129, 2, false,
     [](StatusSnapshot& s, const uint16_t* r) {
         // Whole seconds in the register; every timer field is in 0.1 s.
         Put(s.m_nDonSet, r[0] * 10u);
         Put(s.m_nDoffSet, r[1] * 10u);
     }},
    {100, 1, true, [](StatusSnapshot& s, const uint16_t* r) { Put(s.m_nSysType, r[0]); }},
    {106, 9, true,
     [](StatusSnapshot& s, const uint16_t* r) {
         Put(s.m_nUType, r[0]);
         Put(s.m_nUfMin1, r[1]);
         Put(s.m_nUfMin2, r[2]);
         Put(s.m_nUfMax1, r[3]);
         Put(s.m_nUfMax2, r[4]);
         Put(s.m_nUlMin1, r[5]);
         Put(s.m_nUlMin2, r[6]);
         Put(s.m_nUlMax1, r[7]);
         Put(s.m_nUlMax2, r[8]);
     }},
    {26, 2, false,
     [](StatusSnapshot& s, const uint16_t* r) {
         Put(s.m_nT1, r[0]);
         Put(s.m_nT2, r[1]);
     }},
    {29, 2, false,
     [](StatusSnapshot& s, const uint16_t* r) {
         Put(s.m_nDon, r[0]);
         Put(s.m_nDoff, r[1]);
     }},
    {41, 4, true,
     [](StatusSnapshot& s, const uint16_t* r) {
         Put(s.m_nAlarms, static_cast<uint32_t>(r[0]) | (static_cast<uint32_t>(r[1]) << 16));
         Put(s.m_nBattery, r[2] & 0x10u);
         Put(s.m_nRelays, r[2] & 0x0Fu);
         Put(s.m_nContactors, r[3] & 0x0Eu);
     }},
};

}  // namespace

int MbusRegisterReader::Read03(int start, int count, uint16_t* buffer, int capacity) {
    return Mbus_Read03(m_bOwnHandle ? m_hLink : g_hModbus, AppSettings.m_nUnitId, start, count, buffer, capacity, AppSettings.m_nTimeout,
                       m_nRetries);
}

void PollSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int PollLoop(LinkState* state, IRegisterReader& reader, PollPauseFn pause, PollTickFn tick) {
    if (!state) return -1;
    state->m_nOkCount.store(0);
    state->m_nErrCount.store(0);
    state->m_nLastGoodCycleMs.store(0);
    // One buffer for every read, never cleared: a failed read leaves the
    // block's fields as they were, so stale buffer contents are never used.
    uint16_t buffer[kCapacity] = {};
    for (;;) {
        bool allRead = true;
        for (const Step& step : kSteps) {
            if (state->m_bRunning.load() == 0) {
                state->m_nErrCount.fetch_add(1);
                continue;
            }
            if (reader.Read03(step.start, step.count, buffer, kCapacity) > 0) {
                step.store(state->m_snapshot, buffer);
                if (step.countsSuccess) state->m_nOkCount.fetch_add(1);
            } else {
                state->m_nErrCount.fetch_add(1);
                allRead = false;
            }
        }
        if (state->m_bRunning.load() == 0) return 0;
        if (allRead) {
            const uint32_t now = tick();
            state->m_nLastGoodCycleMs.store(now != 0 ? now : 1);
        }
        pause(kPollPauseMs);
        if (state->m_bRunning.load() == 0) return 0;
    }
}

int PollThread(LinkState* state) {
    if (!state) return -1;
    MbusRegisterReader reader(kPollRetries);
    return PollLoop(state, reader);
}
