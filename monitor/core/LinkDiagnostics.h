#pragma once
// The figures of the link diagnostics window, taken from a link handle and
// worked out without Qt: the counters per purpose, the response times and the
// text the window copies.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/mbus/mbus.h"

namespace LinkDiagnostics {

// What a handle had counted at one moment.
struct Snapshot {
    MbusLinkStats stats{};
    std::vector<MbusErrorRecord> errors;  // oldest first
    bool open = false;                    // false: null, closed or unknown handle (figures all zero)
    int64_t takenUs = 0;                  // wall clock, microseconds since 1970 (UTC)
};

// Reads the handle's counters; never waits on a call in progress on it.
Snapshot Take(MBUS_HANDLE handle);

// One line of the table: a purpose, or the total of all of them.
struct Row {
    int purpose = MBUS_PURPOSE_OTHER;  // kTotalRow for the total
    uint64_t requests = 0;
    uint64_t answered = 0;  // exception answers included
    uint64_t timeouts = 0;
    uint64_t checksum = 0;
    uint64_t malformed = 0;
    uint64_t foreign = 0;
    uint64_t busy = 0;
    uint64_t failed = 0;
    uint64_t exceptions = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;

    // answered / requests, 0..1; negative while nothing was sent.
    double SuccessRate() const;
};
inline constexpr int kTotalRow = -1;

// The purposes in the order the window lists them, then the total.
inline constexpr int kRowCount = MBUS_PURPOSE_COUNT + 1;
std::array<Row, kRowCount> Rows(const MbusLinkStats& stats);

// The columns of the table, in order.
enum Column {
    ColPurpose,
    ColRequests,
    ColAnswered,
    ColSuccess,
    ColTimeouts,
    ColChecksum,
    ColMalformed,
    ColForeign,
    ColBusy,
    ColFailed,
    ColExceptions,
    ColSent,
    ColReceived,
    ColumnCount
};
std::u16string ColumnTitle(int column);
// A cell as the window and the copy show it.
std::u16string Cell(const Row& row, int column);

// "97.5 %", or "—" while nothing was sent.
std::u16string SuccessText(const Row& row);

// Response times of all answered attempts, in microseconds. The percentiles
// come from the histogram (the upper bound of the bucket that holds them,
// never above the longest time seen); the maximum is exact.
struct ResponseTimes {
    uint64_t answered = 0;
    uint32_t medianUs = 0;
    uint32_t p95Us = 0;
    uint32_t p99Us = 0;
    uint32_t maxUs = 0;
};
ResponseTimes Times(const MbusCounts& counts);
// "Response time: median 2 ms, ..." in the user's language.
std::u16string TimesText(const ResponseTimes& times);

// "0.5 ms", "12 ms", "1.5 s", "1 h".
std::u16string Duration(uint64_t us);
// The histogram bucket's name: "up to 1 ms", ..., "over 1 h".
std::u16string BucketName(int bucket);

// The status line: the link open, or the figures the last ones taken.
std::u16string StatusText(bool open);

// The whole snapshot as plain text: a header with the time, the table, the
// response times, the histogram and the recent errors (newest first).
std::u16string Text(const Snapshot& snapshot);

}  // namespace LinkDiagnostics
