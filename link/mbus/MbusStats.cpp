// The link statistics: counting on the call path, and what readers make of
// the counts.
#include <algorithm>

#include "link/mbus/MbusCounters.h"
#include "link/mbus/mbus.h"

namespace mbus {

namespace {

// Each thread holds its own purpose and starts at MBUS_PURPOSE_OTHER until Mbus_SetThreadPurpose
// changes it.
thread_local MBUS_PURPOSE t_purpose = MBUS_PURPOSE_OTHER;

constexpr auto kRelaxed = std::memory_order_relaxed;

// Gives the first bucket whose bound is at least us. Anything above the second-to-last bound lands
// in the last bucket, whose bound is never tested. The test is strictly greater, so a time equal
// to a bound stays in that bound's bucket.
int BucketOf(uint32_t us) {
    int i = 0;
    while (i < kMbusResponseBuckets - 1 && us > kMbusResponseBucketUs[i]) ++i;
    return i;
}

}  // namespace

MBUS_PURPOSE ThreadPurpose() {
    return t_purpose;
}

// An exception reply counts as answered and also under its exception code. For example, code -2
// bumps answered and exceptions[2], and a code at or past kMbusExceptionCodes is counted in slot
// 0.
void AtomicCounts::NoteOutcome(int code) {
    switch (Mbus_OutcomeOf(code)) {
        case MBUS_OUTCOME_ANSWERED:
            Bump(answered);
            break;
        case MBUS_OUTCOME_EXCEPTION: {
            Bump(answered);
            // Mbus_OutcomeOf gives this outcome only for negative codes, so exception is at least
            // 1 here.
            const int exception = -code;
            Bump(exceptions[exception < kMbusExceptionCodes ? exception : 0]);
            break;
        }
        case MBUS_OUTCOME_TIMEOUT:
            Bump(timeouts);
            break;
        case MBUS_OUTCOME_CHECKSUM:
            Bump(checksum);
            break;
        case MBUS_OUTCOME_FOREIGN:
            Bump(foreign);
            break;
        case MBUS_OUTCOME_MALFORMED:
            Bump(malformed);
            break;
        case MBUS_OUTCOME_BUSY:
            Bump(busy);
            break;
        case MBUS_OUTCOME_FAILED:
            Bump(failed);
            break;
    }
}

void AtomicCounts::NoteResponse(uint32_t us) {
    // 0 stands for "none yet" in the minimum: a response takes at least 1 us.
    us = std::max<uint32_t>(us, 1);
    // The histogram, sum, min and max are each updated on their own.
    Bump(histogram[BucketOf(us)]);
    Bump(responseSumUs, us);
    uint32_t least = responseMinUs.load(kRelaxed);
    // On failure compare_exchange_weak reloads least, so the loop tests again against whatever
    // another thread stored. It stops once the stored minimum is nonzero and no larger than us.
    while ((least == 0 || us < least) && !responseMinUs.compare_exchange_weak(least, us, kRelaxed)) {
    }
    uint32_t most = responseMaxUs.load(kRelaxed);
    // No "none yet" case is needed here: us is at least 1, so it always beats a maximum of 0.
    while (us > most && !responseMaxUs.compare_exchange_weak(most, us, kRelaxed)) {
    }
}

// Each field is loaded separately with relaxed order, so while calls run, one field of the copy
// may already include a call that another field does not yet show.
void AtomicCounts::CopyTo(MbusCounts& out) const {
    out.requests = requests.load(kRelaxed);
    out.answered = answered.load(kRelaxed);
    out.timeouts = timeouts.load(kRelaxed);
    out.checksum = checksum.load(kRelaxed);
    out.malformed = malformed.load(kRelaxed);
    out.foreign = foreign.load(kRelaxed);
    out.failed = failed.load(kRelaxed);
    out.busy = busy.load(kRelaxed);
    for (int i = 0; i < kMbusExceptionCodes; ++i) out.exceptions[i] = exceptions[i].load(kRelaxed);
    out.bytesSent = bytesSent.load(kRelaxed);
    out.bytesReceived = bytesReceived.load(kRelaxed);
    for (int i = 0; i < kMbusResponseBuckets; ++i) out.histogram[i] = histogram[i].load(kRelaxed);
    out.responseSumUs = responseSumUs.load(kRelaxed);
    out.responseMinUs = responseMinUs.load(kRelaxed);
    out.responseMaxUs = responseMaxUs.load(kRelaxed);
}

// Min and max go back to 0, the "none yet" value, so the next response sets both afresh.
void AtomicCounts::Reset() {
    for (auto* c : {&requests, &answered, &timeouts, &checksum, &malformed, &foreign, &failed, &busy,
                    &bytesSent, &bytesReceived, &responseSumUs})
        c->store(0, kRelaxed);
    for (auto& c : exceptions) c.store(0, kRelaxed);
    for (auto& c : histogram) c.store(0, kRelaxed);
    responseMinUs.store(0, kRelaxed);
    responseMaxUs.store(0, kRelaxed);
}

// Once the ring is full each note overwrites the oldest record. With a ring of 4, the fifth note
// writes slot 0, m_next becomes 1, and m_count stays at 4.
void RecentErrors::Note(const MbusErrorRecord& record) {
    std::lock_guard lock(m_mutex);
    m_ring[m_next] = record;
    m_next = (m_next + 1) % kMbusRecentErrors;
    m_count = std::min(m_count + 1, kMbusRecentErrors);
}

int RecentErrors::CopyTo(MbusErrorRecord* out, int capacity) const {
    std::lock_guard lock(m_mutex);
    // A negative capacity is treated as 0, so nothing is written to out.
    const int n = std::min(m_count, std::max(capacity, 0));
    // The newest n, oldest first.
    for (int i = 0; i < n; ++i) out[i] = m_ring[(m_next - n + i + kMbusRecentErrors) % kMbusRecentErrors];
    return n;
}

// Old records stay in the ring, but with m_count 0 CopyTo reads none of them.
void RecentErrors::Clear() {
    std::lock_guard lock(m_mutex);
    m_next = 0;
    m_count = 0;
}

// Written only under g_observerMutex, but atomic, so it can be read without the mutex to tell
// whether an observer is set.
std::atomic<bool> g_trafficWatched{false};

namespace {
// Held while the observer runs, so that replacing it waits for a call in progress.
std::mutex g_observerMutex;
MbusTrafficObserver g_observer = nullptr;
void* g_observerContext = nullptr;
}  // namespace

// The observer must not call Mbus_SetTrafficObserver, since this std::mutex is not recursive and
// is already held.
void NotifyTraffic(const MbusTrafficEvent& event) {
    std::lock_guard lock(g_observerMutex);
    if (g_observer != nullptr) g_observer(event, g_observerContext);
}

}  // namespace mbus

// Taking the same mutex as NotifyTraffic means that when this returns, no call to the old observer
// is still running. Passing nullptr stops notifications.
void Mbus_SetTrafficObserver(MbusTrafficObserver observer, void* context) {
    using namespace mbus;
    std::lock_guard lock(g_observerMutex);
    g_observer = observer;
    g_observerContext = context;
    g_trafficWatched.store(observer != nullptr, std::memory_order_relaxed);
}

// Positive codes are answers, and negative codes from -1 down to MBUS_ERR_EXCEPTION_UNKNOWN are
// exception replies. Any other code the switch does not list counts as failed.
MBUS_OUTCOME Mbus_OutcomeOf(int code) {
    if (code > 0) return MBUS_OUTCOME_ANSWERED;
    if (code < 0 && code >= MBUS_ERR_EXCEPTION_UNKNOWN) return MBUS_OUTCOME_EXCEPTION;
    switch (code) {
        case MBUS_ERR_TIMEOUT:
        case MBUS_ERR_TRANSACTION:  // only earlier answers came: each counted as foreign
            return MBUS_OUTCOME_TIMEOUT;
        case MBUS_ERR_CRC:
            return MBUS_OUTCOME_CHECKSUM;
        case MBUS_ERR_UNIT:
            return MBUS_OUTCOME_FOREIGN;
        case MBUS_ERR_FUNCTION:
        case MBUS_ERR_BYTE_COUNT:
        case MBUS_ERR_ECHO:
        case MBUS_ERR_MBAP:
        case MBUS_ERR_FRAME:
            return MBUS_OUTCOME_MALFORMED;
        case MBUS_ERR_LINE_BUSY:
            return MBUS_OUTCOME_BUSY;
        default:
            return MBUS_OUTCOME_FAILED;
    }
}

const char* Mbus_PurposeName(int purpose) {
    switch (purpose) {
        case MBUS_PURPOSE_POLL:
            return "poll";
        case MBUS_PURPOSE_TRANSFER:
            return "transfer";
        case MBUS_PURPOSE_IDENTIFY:
            return "identify";
        case MBUS_PURPOSE_COMMAND:
            return "command";
        default:
            return "other";
    }
}

// An out-of-range purpose is stored as MBUS_PURPOSE_OTHER. The previous value is returned so the
// caller can put it back.
MBUS_PURPOSE Mbus_SetThreadPurpose(MBUS_PURPOSE purpose) {
    const MBUS_PURPOSE previous = mbus::t_purpose;
    mbus::t_purpose = purpose >= 0 && purpose < MBUS_PURPOSE_COUNT ? purpose : MBUS_PURPOSE_OTHER;
    return previous;
}

// Slot 0, where out-of-range exception codes go, is included.
uint64_t MbusCounts::ExceptionAnswers() const {
    uint64_t n = 0;
    for (uint64_t e : exceptions) n += e;
    return n;
}

// For the minimum, 0 means none yet. For example, a minimum of 0 plus another's 120 gives 120,
// while 80 plus 120 stays 80.
void MbusCounts::Add(const MbusCounts& o) {
    requests += o.requests;
    answered += o.answered;
    timeouts += o.timeouts;
    checksum += o.checksum;
    malformed += o.malformed;
    foreign += o.foreign;
    failed += o.failed;
    busy += o.busy;
    for (int i = 0; i < kMbusExceptionCodes; ++i) exceptions[i] += o.exceptions[i];
    bytesSent += o.bytesSent;
    bytesReceived += o.bytesReceived;
    for (int i = 0; i < kMbusResponseBuckets; ++i) histogram[i] += o.histogram[i];
    responseSumUs += o.responseSumUs;
    if (o.responseMinUs != 0 && (responseMinUs == 0 || o.responseMinUs < responseMinUs))
        responseMinUs = o.responseMinUs;
    responseMaxUs = std::max(responseMaxUs, o.responseMaxUs);
}

MbusCounts MbusLinkStats::Total() const {
    MbusCounts total;
    for (const MbusCounts& c : byPurpose) total.Add(c);
    return total;
}

// Walks the cumulative histogram until it reaches fraction of all responses, then returns that
// bucket's bound capped by the largest response seen. The last bucket returns the maximum. For
// example, with buckets {2,5,3} and fraction 0.5, wanted is 5: seen goes 2, then 7, so the result
// is bucket 1's bound. An empty histogram gives 0.
uint32_t Mbus_ResponsePercentileUs(const MbusCounts& counts, double fraction) {
    uint64_t total = 0;
    for (uint64_t n : counts.histogram) total += n;
    if (total == 0) return 0;
    const double wanted = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(total);
    uint64_t seen = 0;
    for (int i = 0; i < kMbusResponseBuckets; ++i) {
        seen += counts.histogram[i];
        // The seen > 0 test stops fraction 0 from picking an empty leading bucket.
        if (static_cast<double>(seen) >= wanted && seen > 0)
            return i < kMbusResponseBuckets - 1 ? std::min(kMbusResponseBucketUs[i], counts.responseMaxUs)
                                                : counts.responseMaxUs;
    }
    return counts.responseMaxUs;
}
