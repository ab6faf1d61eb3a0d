#include "link/LinkState.h"

#include <time.h>

#include <thread>

uint32_t LinkTickMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void PublishedCycle::Publish(const CycleCopy& cycle) {
    // No fences (the thread sanitizer does not model them): each word is a
    // release store after the odd count, so a reader that sees any new word
    // also sees the count moved and retries.
    const uint32_t seq = m_seq.load(std::memory_order_relaxed);
    m_seq.store(seq + 1, std::memory_order_relaxed);
    for (int i = 0; i < StatusSnapshot::kWordCount; ++i)
        m_words[i].store(cycle.words[i], std::memory_order_release);
    m_stampMs.store(cycle.stampMs, std::memory_order_release);
    m_resetCount.store(cycle.resetCount, std::memory_order_release);
    m_seq.store(seq + 2, std::memory_order_release);
}

CycleCopy PublishedCycle::Read() const {
    CycleCopy out;
    for (;;) {
        const uint32_t before = m_seq.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            // Acquire loads: the count read after them cannot move before them.
            for (int i = 0; i < StatusSnapshot::kWordCount; ++i)
                out.words[i] = m_words[i].load(std::memory_order_acquire);
            out.stampMs = m_stampMs.load(std::memory_order_acquire);
            out.resetCount = m_resetCount.load(std::memory_order_acquire);
            if (m_seq.load(std::memory_order_relaxed) == before) return out;
        }
        // The poller is inside Publish: a few stores, done at once.
        std::this_thread::yield();
    }
}

void LinkState::PublishLiveWords(uint32_t stampMs) {
    CycleCopy c;
    for (int i = 0; i < StatusSnapshot::kWordCount; ++i)
        c.words[i] = m_snapshot.Word(i).load(std::memory_order_relaxed);
    c.stampMs = stampMs != 0 ? stampMs : 1;
    c.resetCount = m_nDisplayResets.load();
    m_lastCycle.Publish(c);
}

bool TakeFreshCycle(const LinkState& state, uint32_t nowMs, CycleCopy& out) {
    out = state.m_lastCycle.Read();
    return out.stampMs != 0 && out.resetCount == state.m_nDisplayResets.load() &&
           uint32_t(nowMs - out.stampMs) <= kFreshCycleMs;
}

bool HasCycleSinceReset(const LinkState& state) {
    const CycleCopy c = state.m_lastCycle.Read();
    return c.stampMs != 0 && c.resetCount == state.m_nDisplayResets.load();
}
