#pragma once
// How long a serial line must stay silent before a request goes out after one
// that may still be answered (see "Which answer belongs to which request" in
// mbus.h).
#include <algorithm>
#include <chrono>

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

}  // namespace mbus
