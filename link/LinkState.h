#pragma once
// The live status shared between the polling thread, the log writer and the
// window: 37 snapshot words plus the link flags, each a 32-bit atomic word.
#include <atomic>
#include <cstdint>

#include "mbus.h"

// Handle of the open Modbus link, null when none is open. Written only by the
// user-interface thread while no worker runs.
extern MBUS_HANDLE g_hModbus;

using AtomicWord = std::atomic<uint32_t>;

struct StatusSnapshot {
    AtomicWord m_nAlarms{0};
    AtomicWord m_nRelays{0};
    AtomicWord m_nBattery{0};
    AtomicWord m_nContactors{0};
    AtomicWord m_nSysType{0};
    AtomicWord m_nUf1[3]{};
    AtomicWord m_nUf2[3]{};
    AtomicWord m_nUl1[3]{};
    AtomicWord m_nUl2[3]{};
    AtomicWord m_nF1{0};
    AtomicWord m_nF2{0};
    AtomicWord m_nUbat{0};
    AtomicWord m_nT1{0};
    AtomicWord m_nT2{0};
    AtomicWord m_nDon{0};
    AtomicWord m_nDoff{0};
    AtomicWord m_nUType{0};
    AtomicWord m_nUfMax1{0};
    AtomicWord m_nUfMin1{0};
    AtomicWord m_nUfMax2{0};
    AtomicWord m_nUfMin2{0};
    AtomicWord m_nUlMax1{0};
    AtomicWord m_nUlMin1{0};
    AtomicWord m_nUlMax2{0};
    AtomicWord m_nUlMin2{0};
    AtomicWord m_nT1Set{0};
    AtomicWord m_nT2Set{0};
    AtomicWord m_nDonSet{0};
    AtomicWord m_nDoffSet{0};

    static constexpr int kWordCount = 37;
    // The 37 words in table order.
    AtomicWord& Word(int i) { return reinterpret_cast<AtomicWord*>(this)[i]; }
    const AtomicWord& Word(int i) const { return reinterpret_cast<const AtomicWord*>(this)[i]; }
    void Clear() {
        for (int i = 0; i < kWordCount; ++i) Word(i).store(0, std::memory_order_relaxed);
    }
};
static_assert(sizeof(StatusSnapshot) == StatusSnapshot::kWordCount * sizeof(AtomicWord));
static_assert(sizeof(AtomicWord) == 4);

// What the worker threads receive: the snapshot and the flags beside it. The
// main window holds one; tests hold their own.
struct LinkState {
    StatusSnapshot m_snapshot;
    AtomicWord m_nFwVersion{0};
    AtomicWord m_bRunning{0};
    AtomicWord m_nOkCount{0};
    AtomicWord m_nErrCount{0};
    // LinkTickMs() at the end of the poller's last cycle in which every block
    // was read; 0 while there has been none (a real tick of 0 is stored as 1).
    // The log writer records a second only when this is recent, so a dead link
    // leaves a gap in the day file instead of stale or zeroed values.
    AtomicWord m_nLastGoodCycleMs{0};
    // How late the device has been seen to answer (Mbus_LateAnswerMs of the
    // link), in ms; 0 while it has not. Reset by each connect; the window
    // tells the user the device answers later than the time-out.
    AtomicWord m_nLateAnswerMs{0};
};

// Steady milliseconds (CLOCK_MONOTONIC), wrapping at 2^32: the one clock that
// the poller's stamp and the log writer's freshness check share.
uint32_t LinkTickMs();

// How old the last good cycle may be for its values to be logged.
inline constexpr uint32_t kFreshCycleMs = 2000;

// True when state holds values from a cycle that ended at most kFreshCycleMs
// before nowMs (both LinkTickMs() values).
inline bool HasFreshCycle(const LinkState& state, uint32_t nowMs) {
    const uint32_t last = state.m_nLastGoodCycleMs.load();
    return last != 0 && uint32_t(nowMs - last) <= kFreshCycleMs;
}
