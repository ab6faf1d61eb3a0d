#pragma once
// What one controller's requests came to, for the metrics. A link's counters
// belong to its handle, which every unit on the link shares and which starts
// again at zero after a reconnect; so the link's thread hands each unit what
// the handle counted while it was served, and the unit's totals only grow.
#include <cstdint>
#include <mutex>

#include "link/mbus/mbus.h"

namespace logger {

// How a request ended, as the metrics label it (kModbusOutcomeNames).
enum ModbusOutcome {
    kOutcomeAnswered,   // a regular answer
    kOutcomeException,  // an exception answer
    kOutcomeTimeout,
    kOutcomeCrc,
    kOutcomeMalformed,
    kOutcomeForeign,  // answers dropped: another unit's, an earlier request's, late ones
    kOutcomeFailed,   // the port or connection failed during the request
    kOutcomeBusy,     // refused before sending: the line did not fall silent
    kModbusOutcomes
};
extern const char* const kModbusOutcomeNames[kModbusOutcomes];

struct ModbusFigures {
    uint64_t outcomes[kModbusOutcomes] = {};
    // Answers (regular and exception) by response time, per bucket of
    // kMbusResponseBucketUs (not cumulative); the last bucket is the rest.
    uint64_t histogram[kMbusResponseBuckets] = {};
    uint64_t responseSumUs = 0;

    // The figures a handle's counts stand for.
    static ModbusFigures Of(const MbusCounts& counts);
    uint64_t Answers() const;  // the sum of the histogram
};

// Written by the link's thread, read by scrapes.
class ModbusTally {
public:
    // Adds what a handle counted between two readings of it. A counter lower
    // in the later reading was reset meanwhile, and counts from zero.
    void Add(const ModbusFigures& earlier, const ModbusFigures& later);
    ModbusFigures Get() const;

private:
    mutable std::mutex m_mutex;  // a scrape sees each cycle whole
    ModbusFigures m_totals;
};

}  // namespace logger
