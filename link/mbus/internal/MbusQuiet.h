#pragma once
// How long a serial line must stay silent before a request goes out: after one
// that may still be answered (see "Which answer belongs to which request" in
// mbus.h), and between any two frames on an RTU line.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace mbus {

// A device is first taken to answer within this many time-outs of its request.
constexpr int kLateAnswerFactor = 3;
// Once it has been seen answering later, the wait is this much longer than
// the latest answer seen, for answers that vary...
constexpr int kLateMarginPercent = 150;
// ... but no longer than this: past it, the call's bound would outgrow what a
// user waits for.
constexpr int kMaxLearnedQuietMs = 10000;

// The silence needed after a call with time-out timeoutMs left a request
// unanswered, when the latest answer seen came lateAnswerMs after the request
// it may answer (0: none seen).
constexpr std::chrono::milliseconds QuietTime(int timeoutMs, int lateAnswerMs) {
    const long assumed = static_cast<long>(kLateAnswerFactor) * timeoutMs;
    const long learned =
        std::min<long>(static_cast<long>(lateAnswerMs) * kLateMarginPercent / 100, kMaxLearnedQuietMs);
    return std::chrono::milliseconds(std::max(assumed, learned));
}

// The silence that ends an RTU frame: 3.5 character times at the line's
// speed, and a fixed 1750 us above 19200 baud, where the serial line protocol
// stops scaling it with the speed.
constexpr std::chrono::microseconds RtuFrameGap(int baud, int bitsPerChar) {
    if (baud <= 0) return std::chrono::microseconds(0);
    if (baud > 19200) return std::chrono::microseconds(1750);
    // Rounded up: a gap one microsecond short is no gap.
    const long long tenthsOfBits = 35LL * bitsPerChar * 1000000LL;
    return std::chrono::microseconds((tenthsOfBits + 10LL * baud - 1) / (10LL * baud));
}

// The wire time of n characters, rounded up to the microsecond.
constexpr std::chrono::microseconds WireTime(int baud, int bitsPerChar, std::size_t n) {
    if (baud <= 0) return std::chrono::microseconds(0);
    const long long bits = static_cast<long long>(bitsPerChar) * static_cast<long long>(n) * 1000000LL;
    return std::chrono::microseconds((bits + baud - 1) / baud);
}

}  // namespace mbus
