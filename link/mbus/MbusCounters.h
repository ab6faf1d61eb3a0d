#pragma once
// Inside the master (not for its users): the link statistics as the call
// path keeps them, relaxed atomics, one set per purpose, so that counting
// takes no lock and readers on other threads see each counter whole.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "link/mbus/mbus.h"

namespace mbus {

struct AtomicCounts {
    std::atomic<uint64_t> requests{0}, answered{0}, timeouts{0}, checksum{0}, malformed{0}, foreign{0},
        failed{0}, busy{0};
    std::atomic<uint64_t> exceptions[kMbusExceptionCodes] = {};
    std::atomic<uint64_t> bytesSent{0}, bytesReceived{0};
    std::atomic<uint64_t> histogram[kMbusResponseBuckets] = {};
    std::atomic<uint64_t> responseSumUs{0};
    std::atomic<uint32_t> responseMinUs{0}, responseMaxUs{0};

    // The outcome of one attempt whose request went out whole.
    void NoteOutcome(int code);
    void NoteResponse(uint32_t us);
    void CopyTo(MbusCounts& out) const;
    void Reset();
};

// The purpose this thread's calls are counted under.
MBUS_PURPOSE ThreadPurpose();

inline void Bump(std::atomic<uint64_t>& counter, uint64_t n = 1) {
    counter.fetch_add(n, std::memory_order_relaxed);
}

// The last failed attempts of a handle. Written on failures only, which take
// a time-out or a damaged frame anyway: a short lock is nothing beside them.
class RecentErrors {
public:
    void Note(const MbusErrorRecord& record);
    int CopyTo(MbusErrorRecord* out, int capacity) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    MbusErrorRecord m_ring[kMbusRecentErrors];
    int m_next = 0;
    int m_count = 0;
};

// Set while a traffic observer is installed; the call path tests it before
// building an event.
extern std::atomic<bool> g_trafficWatched;
void NotifyTraffic(const MbusTrafficEvent& event);

}  // namespace mbus
