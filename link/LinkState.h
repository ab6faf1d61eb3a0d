#pragma once
// The live status shared between the polling thread, the log writer and the
// window: 37 snapshot words plus the link flags, each a 32-bit atomic word.
#include <atomic>
#include <cstdint>

#include "link/mbus/mbus.h"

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

// The 37 words of one poll cycle in which every block was read, as plain
// values: what the log writer turns into a record.
struct CycleCopy {
    uint32_t words[StatusSnapshot::kWordCount] = {};
    // LinkTickMs() at the end of the cycle; 0 when there has been none.
    uint32_t stampMs = 0;
    // LinkState::m_nDisplayResets when the cycle started.
    uint32_t resetCount = 0;
    // The words as a snapshot, for code that decodes snapshots.
    void CopyTo(StatusSnapshot& s) const {
        for (int i = 0; i < StatusSnapshot::kWordCount; ++i)
            s.Word(i).store(words[i], std::memory_order_relaxed);
    }
};

// The last whole cycle, handed from the poller to the log writer without a
// lock: the writer bumps the sequence to odd, stores, and bumps it to even
// again; a reader copies and takes the copy only when the sequence was even
// and unchanged across it. One writer only (the poller of the connection).
class PublishedCycle {
public:
    void Publish(const CycleCopy& cycle);
    CycleCopy Read() const;

private:
    std::atomic<uint32_t> m_seq{0};
    AtomicWord m_words[StatusSnapshot::kWordCount]{};
    AtomicWord m_stampMs{0};
    AtomicWord m_resetCount{0};
};

// What the worker threads receive: the snapshot and the flags beside it. The
// main window holds one; tests hold their own.
struct LinkState {
    // The live words: each block is stored as soon as it is read, so the
    // window shows a value at once; a mix of two cycles is fine on screen.
    StatusSnapshot m_snapshot;
    AtomicWord m_nFwVersion{0};
    AtomicWord m_bRunning{0};
    AtomicWord m_nOkCount{0};
    AtomicWord m_nErrCount{0};
    // Counts display resets. A reset voids the cycle running at that moment
    // (the poller compares it at both ends of a cycle) and the last published
    // one, so zeros of a blanked display never reach the log as readings.
    AtomicWord m_nDisplayResets{0};
    // The last cycle in which every block was read. The log writer records a
    // second only from it, and only when it is recent, so a dead link leaves a
    // gap in the day file instead of stale, zeroed or mixed values.
    PublishedCycle m_lastCycle;

    void VoidCycles() { m_nDisplayResets.fetch_add(1); }
    // For code that fills m_snapshot itself (simulated pollers): publishes
    // the live words as one whole cycle ending at stampMs (0 is stored as 1).
    void PublishLiveWords(uint32_t stampMs);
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

// The last whole cycle when it ended at most kFreshCycleMs before nowMs (both
// LinkTickMs() values) and no display reset came since it started.
bool TakeFreshCycle(const LinkState& state, uint32_t nowMs, CycleCopy& out);
inline bool HasFreshCycle(const LinkState& state, uint32_t nowMs) {
    CycleCopy unused;
    return TakeFreshCycle(state, nowMs, unused);
}
// True when a whole cycle has been read since the last display reset: until
// then the live words may hold the reset's zeros, which are no reading.
bool HasCycleSinceReset(const LinkState& state);
