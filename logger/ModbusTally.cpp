/*
 * Turns raw Modbus counts into exported figures and adds up their growth between readings.
 * ModbusFigures::Of maps one MbusCounts snapshot onto the outcome slots and the histogram.
 * ModbusTally::Add takes an earlier and a later snapshot and adds only the difference to its
 * totals under a mutex. Get returns a copy of those totals.
 */
#include "logger/ModbusTally.h"

namespace logger {

// The names are listed in the order of the kOutcome indices that Of fills.
const char* const kModbusOutcomeNames[kModbusOutcomes] = {"answered",  "exception", "timeout", "crc",
                                                          "malformed", "foreign",   "failed",  "busy"};

// Answered counts include exception answers, so those are taken out: 10 answered with 2 exceptions
// gives answered 8 and exception 2, and more exceptions than answers gives 0.
ModbusFigures ModbusFigures::Of(const MbusCounts& c) {
    ModbusFigures f;
    const uint64_t exceptions = c.ExceptionAnswers();
    f.outcomes[kOutcomeAnswered] = c.answered >= exceptions ? c.answered - exceptions : 0;
    f.outcomes[kOutcomeException] = exceptions;
    f.outcomes[kOutcomeTimeout] = c.timeouts;
    f.outcomes[kOutcomeCrc] = c.checksum;
    f.outcomes[kOutcomeMalformed] = c.malformed;
    f.outcomes[kOutcomeForeign] = c.foreign;
    f.outcomes[kOutcomeFailed] = c.failed;
    f.outcomes[kOutcomeBusy] = c.busy;
    for (int i = 0; i < kMbusResponseBuckets; ++i) f.histogram[i] = c.histogram[i];
    f.responseSumUs = c.responseSumUs;
    return f;
}

// Every bucket holds answers, so their sum is the number of timed answers.
uint64_t ModbusFigures::Answers() const {
    uint64_t n = 0;
    for (uint64_t b : histogram) n += b;
    return n;
}

namespace {

// When later is below earlier, the counts started again, so all of later counts as growth: earlier
// 100 and later 30 give 30.
uint64_t Since(uint64_t earlier, uint64_t later) {
    return later >= earlier ? later - earlier : later;
}

}  // namespace

void ModbusTally::Add(const ModbusFigures& earlier, const ModbusFigures& later) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < kModbusOutcomes; ++i)
        m_totals.outcomes[i] += Since(earlier.outcomes[i], later.outcomes[i]);
    for (int i = 0; i < kMbusResponseBuckets; ++i)
        m_totals.histogram[i] += Since(earlier.histogram[i], later.histogram[i]);
    m_totals.responseSumUs += Since(earlier.responseSumUs, later.responseSumUs);
}

ModbusFigures ModbusTally::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_totals;
}

}  // namespace logger
