#pragma once
// Opt-in trace of the traffic on a link, for field work: with ATS_LINK_TRACE set
// to anything but "" or "0", each frame sent and received and the outcome of
// each attempt go to standard error, one line each, with a monotonic time
// stamp in milliseconds. The variable is read once at start-up; when it is
// off every trace call is a branch on a constant flag.
#include <cstddef>
#include <cstdint>

#include "link/mbus/MbusFrame.h"

namespace mbus {

extern const bool g_traceOn;

enum class TraceDirection : uint8_t { Sent, Received, Dropped };

// who: a short tag for the program side ("master", "sim").
void TraceFrameSlow(const char* who, Framing framing, TraceDirection direction, const uint8_t* bytes,
                    size_t n);
void TraceNoteSlow(const char* who, const char* text);

inline void TraceFrame(const char* who, Framing framing, TraceDirection direction, const uint8_t* bytes,
                       size_t n) {
    if (g_traceOn) TraceFrameSlow(who, framing, direction, bytes, n);
}
inline void TraceNote(const char* who, const char* text) {
    if (g_traceOn) TraceNoteSlow(who, text);
}

}  // namespace mbus
