/*
 * Builds and writes the trace lines to standard error. Each line starts with a monotonic
 * millisecond stamp and the caller's tag, is assembled in one string, then handed to write until
 * it has all gone. Whether tracing is on is fixed once, when g_traceOn is initialised from the
 * environment.
 */
#include "link/mbus/MbusTrace.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mbus {
namespace {

bool TraceWanted() {
    const char* v = std::getenv("ATS_LINK_TRACE");
    return v != nullptr && *v != 0 && std::strcmp(v, "0") != 0;
}

double NowMs() {
    using namespace std::chrono;
    // steady_clock never jumps, but its epoch is arbitrary, so only differences between stamps
    // mean anything.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// One write per line, so that lines of two threads or programs do not mix.
void Emit(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t w = write(STDERR_FILENO, line.data() + done, line.size() - done);
        // On an error or a zero-byte write, the rest of the line is dropped silently.
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

std::string Head(const char* who) {
    char head[64];
    // A long tag is cut off so the head fits in 63 characters.
    std::snprintf(head, sizeof head, "[%12.3f ms] %s ", NowMs(), who);
    return head;
}

}  // namespace

const bool g_traceOn = TraceWanted();

void TraceFrameSlow(const char* who, Framing framing, TraceDirection direction, const uint8_t* bytes,
                    size_t n) {
    // Indexed by TraceDirection, so the order must stay Sent, Received, Dropped.
    static const char* const kArrow[] = {"> ", "< ", "< dropped "};
    std::string line = Head(who);
    line += kArrow[static_cast<int>(direction)];
    line += framing == Framing::Rtu ? "rtu " : framing == Framing::Ascii ? "ascii " : "tcp ";
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        // ASCII frames are shown as text, with CR, LF and other non-printable bytes escaped (byte
        // 1 becomes \x01). Other framings are shown as space-separated hex, with no space after
        // the last byte.
        if (framing == Framing::Ascii) {
            if (b == '\r')
                line += "\\r";
            else if (b == '\n')
                line += "\\n";
            else if (b >= 0x20 && b < 0x7F)
                line += static_cast<char>(b);
            else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", b);
                line += esc;
            }
        } else {
            char hex[4];
            HexByte(b, hex);
            line += hex[0];
            line += hex[1];
            if (i + 1 < n) line += ' ';
        }
    }
    line += '\n';
    Emit(line);
}

void TraceNoteSlow(const char* who, const char* text) {
    Emit(Head(who) + text + "\n");
}

}  // namespace mbus
