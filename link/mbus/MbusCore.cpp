// The protocol core: handles, the transaction loop with retries, and the
// public operations of mbus.h.
//
// Handles are ids, not pointers: the registry maps them to shared_ptr-owned
// links, so a close while another thread is inside a call frees nothing under
// it (the memory and descriptors go when the last user leaves), and an id is
// never reused, so a stale handle cannot reach a newer link.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "link/mbus/MbusCounters.h"
#include "link/mbus/MbusFrame.h"
#include "link/mbus/MbusTrace.h"
#include "link/mbus/internal/MbusQuiet.h"
#include "link/mbus/internal/MbusTransport.h"
#include "link/mbus/mbus.h"

namespace mbus {

struct Link {
    Link(Transport::Kind kind, int fd, Framing f) : transport(kind, fd), framing(f) {}

    Transport transport;
    Framing framing;
    std::atomic<bool> closed{false};
    std::mutex io;  // one transaction at a time on the line
    // Guarded by io. Fixed buffers: no allocation per transaction.
    uint16_t transactionId = 0;
    // Serial: a request may still be answered (see mbus.h). Nothing else is
    // sent until the line has been silent for the quiet time since quietSince,
    // the later of the last request's sending and the last byte received.
    bool pending = false;
    int pendingTimeoutMs = 0;  // time-out of the call that left it
    Clock::time_point quietSince{};
    // When the sending of the last request began: a device cannot answer
    // before it, so a lateness counted from here is never too short, however
    // long this thread waited after the write.
    Clock::time_point lastSendStart{};
    Request lastRequest{};
    // Where the lateness of the next answer seen in a quiet wait counts from:
    // the sending of the first request that may still be answered, or the
    // answer received after it, since a device that queues requests starts
    // on the next one when it has answered one.
    Clock::time_point lateFrom{};
    // Serial: the longest lateness of a whole answer that came in a quiet
    // wait, in ms; 0 while none has. Read without the lock.
    std::atomic<int> lateAnswerMs{0};
    // Each call asks another unit: no quiet wait after an unanswered one.
    std::atomic<bool> probing{false};
    // The line's pace, set with its speed: the wire time of a character on a
    // serial line (0 on a socket), and the silence that must come before a
    // request: 3.5 characters on an RTU line, the turnaround time, whichever
    // is longer.
    int baud = 0;
    int bitsPerChar = 0;
    Clock::duration frameGap{};
    Clock::duration turnaround{};
    // The last byte on the link: the end of an answer, or of a request as it
    // leaves the wire.
    Clock::time_point lineActiveAt{};
    MBUS_LINE_SETTING refused = MBUS_LINE_OK;
    // What the calls did, by purpose; `counts` is the set of the call in
    // progress (guarded by io). When the last request left the wire.
    AtomicCounts byPurpose[MBUS_PURPOSE_COUNT];
    AtomicCounts* counts = &byPurpose[MBUS_PURPOSE_OTHER];
    RecentErrors recentErrors;
    MBUS_HANDLE handle = nullptr;  // for the traffic observer
    Clock::time_point requestEndAt{};
    uint8_t tx[kMaxAdu];
    uint8_t rx[2 * kMaxAdu];
    size_t rxLength = 0;

    void SetPace(int lineBaud, int dataBits, int parity, int stopBits) {
        baud = lineBaud;
        bitsPerChar = 1 + dataBits + (parity != 0 ? 1 : 0) + stopBits;
        frameGap = framing == Framing::Rtu ? RtuFrameGap(baud, bitsPerChar) : Clock::duration::zero();
    }
    Clock::duration GapBeforeRequest() const { return std::max(frameGap, turnaround); }
};

namespace {

std::mutex g_registryMutex;
std::unordered_map<uintptr_t, std::shared_ptr<Link>> g_registry;
uintptr_t g_nextId = 0x1000;
std::atomic<int> g_nextProtocol{MBUS_PROTOCOL_RTU};

// After a damaged answer, how long to wait for a sound one before giving up.
constexpr auto kSettle = std::chrono::milliseconds(50);
constexpr int kMaxRetries = 100;
constexpr int kMaxTimeoutMs = 3600 * 1000;  // keeps the quiet time's arithmetic in range

MBUS_HANDLE Register(std::shared_ptr<Link> link) {
    std::lock_guard lock(g_registryMutex);
    g_nextId += 0x10;
    link->handle = reinterpret_cast<MBUS_HANDLE>(g_nextId);
    g_registry.emplace(g_nextId, std::move(link));
    return reinterpret_cast<MBUS_HANDLE>(g_nextId);
}

std::shared_ptr<Link> Find(MBUS_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_registry.end() ? nullptr : it->second;
}

void CloseHandle(MBUS_HANDLE handle) {
    if (handle == nullptr) return;
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = g_registry.find(reinterpret_cast<uintptr_t>(handle));
        if (it == g_registry.end()) return;
        link = std::move(it->second);
        g_registry.erase(it);
    }
    link->closed = true;
    link->transport.Wake();
}

bool Retryable(int code) {
    switch (code) {
        case MBUS_ERR_TIMEOUT:
        case MBUS_ERR_CRC:
        case MBUS_ERR_UNIT:
        case MBUS_ERR_FUNCTION:
        case MBUS_ERR_BYTE_COUNT:
        case MBUS_ERR_ECHO:
        case MBUS_ERR_MBAP:
        case MBUS_ERR_FRAME:
        case MBUS_ERR_TRANSACTION:
        case -6:
            return true;
        default:
            return false;
    }
}

const char* kWho = "master";

void TraceAttempt(int attempt, int attempts, int code) {
    if (!g_traceOn) return;
    char text[160];
    std::snprintf(text, sizeof text, "attempt %d/%d: %s (%d)", attempt, attempts, Mbus_ErrorText(code), code);
    TraceNoteSlow(kWho, text);
}

// A whole answer to the request of this attempt (values or an exception).
bool IsOwnAnswer(int code) {
    return code > 0 || (code < 0 && code >= MBUS_ERR_EXCEPTION_UNKNOWN);
}

static_assert(static_cast<int>(Framing::Rtu) == MBUS_FRAMING_RTU &&
              static_cast<int>(Framing::Ascii) == MBUS_FRAMING_ASCII &&
              static_cast<int>(Framing::Tcp) == MBUS_FRAMING_TCP);

// Hands what passes on the link to the traffic observer, when one watches.
void Watch(const Link& link, MBUS_TRAFFIC kind, const Request& req, int result, const uint8_t* bytes,
           size_t n) {
    if (!g_trafficWatched.load(std::memory_order_relaxed)) return;
    NotifyTraffic(MbusTrafficEvent{link.handle, kind, static_cast<MBUS_FRAMING>(link.framing),
                                   ThreadPurpose(), result, req.unit, req.function, req.address, req.value,
                                   bytes, n});
}

// An attempt that got no answer of its own, or an exception.
void NoteFailedAttempt(Link& link, const Request& req, int code) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    link.recentErrors.Note(MbusErrorRecord{std::chrono::duration_cast<std::chrono::microseconds>(now).count(),
                                           ThreadPurpose(), req.unit, req.function, req.address, req.value,
                                           code});
}

std::chrono::milliseconds QuietTimeOf(const Link& link) {
    return QuietTime(link.pendingTimeoutMs, link.lateAnswerMs.load());
}

// After each attempt on a serial line. One that got no whole answer of its
// own leaves its request, and those after it, to be answered still.
void NoteAttempt(Link& link, int code, int timeoutMs) {
    if (IsOwnAnswer(code)) {
        if (link.pending) link.lateFrom = link.quietSince;  // the answer's last byte
        return;
    }
    if (!link.pending) {
        link.pending = true;
        link.lateFrom = link.lastSendStart;
    }
    link.pendingTimeoutMs = timeoutMs;
}

// Whole frames among the bytes dropped in a quiet wait are answers that came
// after their call gave up on them: the device is later than the quiet time
// assumed. Noise and broken frames teach nothing.
void NoteLateAnswers(Link& link, const Backend& backend, Clock::time_point at) {
    for (;;) {
        ScanResult s = backend.scanResponse(link.lastRequest, 0, link.rx, link.rxLength, nullptr, 0);
        if (s.status != ScanStatus::Done) break;
        std::memmove(link.rx, link.rx + s.consumed, link.rxLength - s.consumed);
        link.rxLength -= s.consumed;
        Bump(link.counts->foreign);
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(at - link.lateFrom);
        const int lateMs = static_cast<int>(std::min<long long>(late.count(), kMaxTimeoutMs));
        link.lateFrom = at;
        if (lateMs <= link.lateAnswerMs.load()) continue;
        link.lateAnswerMs.store(lateMs);
        if (g_traceOn) {
            char text[160];
            std::snprintf(text, sizeof text, "late answer: %d ms; quiet time now %lld ms", lateMs,
                          static_cast<long long>(QuietTimeOf(link).count()));
            TraceNoteSlow(kWho, text);
        }
    }
    if (link.rxLength == sizeof link.rx) {
        size_t keep = sizeof link.rx / 2;
        std::memmove(link.rx, link.rx + link.rxLength - keep, keep);
        link.rxLength = keep;
    }
}

// Before a new request on a serial line that may still carry an answer to an
// earlier one: drops what arrives until the line has been silent for the
// quiet time, which grows as late answers come in. 0 when it has;
// MBUS_ERR_LINE_BUSY, without waiting on, as soon as that cannot happen
// within twice the quiet time of the wait's start; CLOSED / IO.
int AwaitQuietLine(Link& link) {
    const Backend& backend = BackendFor(link.framing);
    const auto start = Clock::now();
    link.rxLength = 0;
    if (g_traceOn) {
        char text[160];
        std::snprintf(text, sizeof text, "quiet wait: %lld ms of silence (longest late answer %d ms)",
                      static_cast<long long>(QuietTimeOf(link).count()), link.lateAnswerMs.load());
        TraceNoteSlow(kWho, text);
    }
    for (;;) {
        const auto quiet = QuietTimeOf(link);
        const auto quietAt = link.quietSince + quiet;
        if (Clock::now() >= quietAt) {
            link.pending = false;
            link.rxLength = 0;
            return 0;
        }
        if (quietAt > start + 2 * quiet) return MBUS_ERR_LINE_BUSY;
        int r = link.transport.ReadSome(link.rx + link.rxLength, sizeof link.rx - link.rxLength, quietAt);
        if (r < 0) return r;
        if (r == 0) continue;
        const auto at = Clock::now();
        link.quietSince = at;
        link.lineActiveAt = at;
        Bump(link.counts->bytesReceived, static_cast<uint64_t>(r));
        TraceFrame(kWho, link.framing, TraceDirection::Dropped, link.rx + link.rxLength,
                   static_cast<size_t>(r));
        Watch(link, MBUS_TRAFFIC_DROPPED, link.lastRequest, 0, link.rx + link.rxLength,
              static_cast<size_t>(r));
        link.rxLength += static_cast<size_t>(r);
        NoteLateAnswers(link, backend, at);
    }
}

// Before each request: the silence since the last byte on the link that the
// line's framing and the turnaround time ask for. A serial line's bytes
// meanwhile are dropped and start it again, until giveUpAt; a socket's are
// left for the answer's reading (Modbus TCP keeps them in step by their ids).
// 0 when the gap is there; LINE_BUSY, CLOSED or IO.
int AwaitGap(Link& link, const Request& req, Clock::time_point giveUpAt) {
    const Clock::duration gap = link.GapBeforeRequest();
    if (gap == Clock::duration::zero()) return 0;
    const bool serialPort = link.transport.GetKind() == Transport::Kind::Serial;
    // Bytes that came while no call was reading arrived at some time unknown:
    // taken as just now, so the gap is waited for in full after them.
    bool lookAtQueue = serialPort;
    for (;;) {
        const Clock::time_point due = link.lineActiveAt + gap;
        const Clock::time_point now = Clock::now();
        if (now >= due && !lookAtQueue) return 0;
        if (due > giveUpAt) return MBUS_ERR_LINE_BUSY;
        if (!serialPort) {
            const int w = link.transport.Sleep(due);
            if (w < 0) return w;
            continue;
        }
        const int r = link.transport.ReadSome(link.rx, sizeof link.rx, lookAtQueue ? now : due);
        lookAtQueue = false;
        if (r < 0) return r;
        if (r == 0) continue;
        link.lineActiveAt = Clock::now();
        Bump(link.counts->bytesReceived, static_cast<uint64_t>(r));
        TraceFrame(kWho, link.framing, TraceDirection::Dropped, link.rx, static_cast<size_t>(r));
        Watch(link, MBUS_TRAFFIC_DROPPED, req, 0, link.rx, static_cast<size_t>(r));
    }
}

// Writes one request; 1 when all of it went out, else the error.
int SendRequest(Link& link, const Backend& backend, const Request& req, uint16_t tid,
                Clock::time_point deadline) {
    const bool serial = link.framing != Framing::Tcp;
    if (serial) {
        // Whatever waits now answers nothing of ours that still matters.
        link.transport.DrainInput();
        link.rxLength = 0;
    }
    // TCP keeps what it holds: a partly received late answer keeps the stream
    // in step, and its transaction id tells it apart.
    size_t n = backend.buildRequest(req, tid, link.tx);
    TraceFrame(kWho, link.framing, TraceDirection::Sent, link.tx, n);
    const Clock::time_point sendStart = Clock::now();
    int w = link.transport.WriteAll(link.tx, n, deadline);
    // The driver may still be sending when the write returns: the request's
    // last character leaves the wire its wire time after the first.
    link.lineActiveAt = std::max(Clock::now(), sendStart + WireTime(link.baud, link.bitsPerChar, n));
    link.requestEndAt = link.lineActiveAt;
    if (w == 1) {
        Bump(link.counts->requests);
        Bump(link.counts->bytesSent, n);
        Watch(link, MBUS_TRAFFIC_REQUEST, req, 0, link.tx, n);
    }
    if (serial) {
        link.lastSendStart = sendStart;
        link.quietSince = Clock::now();
        link.lastRequest = req;
    }
    return w;
}

// Reads until the answer to the request is whole, ended by the time-out even
// while bytes keep coming. With a nonzero onceBegun, the deadline is only
// the answer's to begin: its first bytes move it to onceBegun after them.
int AwaitAnswer(Link& link, const Backend& backend, const Request& req, uint16_t tid, uint16_t* regs,
                int capacity, Clock::time_point deadline, Clock::duration onceBegun) {
    const bool serial = link.framing != Framing::Tcp;
    // A search's late answer from the unit asked before is no answer to this.
    const bool otherUnitsForeign = serial && link.probing.load(std::memory_order_relaxed);
    bool begun = false;
    int pending = 0;
    bool staleSeen = false;
    Clock::time_point settleUntil{};
    for (;;) {
        ScanResult s = backend.scanResponse(req, tid, link.rx, link.rxLength, regs, capacity);
        if (s.status == ScanStatus::Done && s.code == MBUS_ERR_UNIT && otherUnitsForeign)
            s.status = ScanStatus::Discard;
        if (s.status == ScanStatus::Done || s.status == ScanStatus::Discard) {
            const MBUS_TRAFFIC kind = s.status == ScanStatus::Discard ? MBUS_TRAFFIC_FOREIGN
                                      : IsOwnAnswer(s.code)           ? MBUS_TRAFFIC_ANSWER
                                                                      : MBUS_TRAFFIC_NO_ANSWER;
            Watch(link, kind, req, kind == MBUS_TRAFFIC_FOREIGN ? 0 : s.code, link.rx,
                  std::min(s.consumed, link.rxLength));
            if (s.resync) {
                link.rxLength = 0;
                link.transport.DrainInput();
            } else {
                std::memmove(link.rx, link.rx + s.consumed, link.rxLength - s.consumed);
                link.rxLength -= s.consumed;
            }
            if (s.status == ScanStatus::Done) {
                if (serial) link.rxLength = 0;
                return s.code;
            }
            Bump(link.counts->foreign);
            staleSeen = true;
            continue;
        }
        if (s.status == ScanStatus::Suspect && pending == 0) {
            pending = s.code;
            settleUntil = Clock::now() + kSettle;
        } else if (s.status == ScanStatus::Suspect) {
            pending = s.code;
        }
        Clock::time_point waitUntil = deadline;
        if (pending != 0 && settleUntil < deadline) waitUntil = settleUntil;
        if (link.rxLength == sizeof link.rx) {
            // Nothing but noise so far: keep the newer half.
            size_t keep = sizeof link.rx / 2;
            std::memmove(link.rx, link.rx + link.rxLength - keep, keep);
            link.rxLength = keep;
        }
        // A peer that never stops sending must not hold the call past its time.
        int r =
            Clock::now() >= waitUntil
                ? 0
                : link.transport.ReadSome(link.rx + link.rxLength, sizeof link.rx - link.rxLength, waitUntil);
        if (r <= 0) {
            const int code = r < 0          ? r
                             : pending != 0 ? pending
                             : staleSeen    ? MBUS_ERR_TRANSACTION
                                            : MBUS_ERR_TIMEOUT;
            Watch(link, MBUS_TRAFFIC_NO_ANSWER, req, code, link.rx, link.rxLength);
            return code;
        }
        TraceFrame(kWho, link.framing, TraceDirection::Received, link.rx + link.rxLength,
                   static_cast<size_t>(r));
        link.lineActiveAt = Clock::now();
        if (serial) link.quietSince = link.lineActiveAt;
        if (!begun && onceBegun != Clock::duration::zero())
            deadline = std::max(deadline, link.lineActiveAt + onceBegun);
        begun = true;
        Bump(link.counts->bytesReceived, static_cast<uint64_t>(r));
        link.rxLength += static_cast<size_t>(r);
        if (pending != 0) settleUntil = Clock::now() + kSettle;
    }
}

// One request and its answer within the time-out.
int Attempt(Link& link, const Request& req, uint16_t* regs, int capacity, int timeoutMs) {
    if (link.closed) return MBUS_ERR_CLOSED;
    const Backend& backend = BackendFor(link.framing);
    const auto timeout = std::chrono::milliseconds(timeoutMs);
    const int g = AwaitGap(link, req, Clock::now() + link.GapBeforeRequest() + timeout);
    if (g == MBUS_ERR_LINE_BUSY) Bump(link.counts->busy);
    if (g < 0) {
        Watch(link, MBUS_TRAFFIC_NO_ANSWER, req, g, nullptr, 0);
        NoteFailedAttempt(link, req, g);
        return g;
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    const uint16_t tid = ++link.transactionId;
    const int w = SendRequest(link, backend, req, tid, deadline);
    if (w != 1) {
        Bump(link.counts->failed);
        Watch(link, MBUS_TRAFFIC_NO_ANSWER, req, w, nullptr, 0);
        NoteFailedAttempt(link, req, w);
        return w;
    }
    // A search waits on a serial line only for its answer to begin; the
    // answer then has its own wire time and the time-out again to end.
    Clock::duration onceBegun = Clock::duration::zero();
    if (link.baud > 0 && link.probing.load(std::memory_order_relaxed))
        onceBegun = WireTime(link.baud, link.bitsPerChar, AnswerLength(backend, req)) + timeout;
    const int code = AwaitAnswer(link, backend, req, tid, regs, capacity, deadline, onceBegun);
    link.counts->NoteOutcome(code);
    if (code <= 0) NoteFailedAttempt(link, req, code);
    if (IsOwnAnswer(code)) {
        // A pseudo-terminal can answer before the request would have left a line.
        const auto took = std::max(Clock::duration::zero(), link.lineActiveAt - link.requestEndAt);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
        link.counts->NoteResponse(static_cast<uint32_t>(std::min<long long>(us, UINT32_MAX)));
    }
    return code;
}

int Transact(MBUS_HANDLE handle, const Request& req, uint16_t* regs, int capacity, int timeoutMs,
             int retries) {
    std::shared_ptr<Link> link = Find(handle);
    if (!link || link->closed) return MBUS_ERR_HANDLE;
    const bool serial = link->framing != Framing::Tcp;
    if (timeoutMs <= 0 || timeoutMs > kMaxTimeoutMs) return MBUS_ERR_ARGUMENT;
    if (serial ? (req.unit < 1 || req.unit > 247) : false) return MBUS_ERR_ARGUMENT;
    int attempts = 1 + std::clamp(retries, 0, kMaxRetries);
    std::lock_guard lock(link->io);
    link->counts = &link->byPurpose[ThreadPurpose()];
    int code = MBUS_ERR_TIMEOUT;
    if (serial && link->pending && !link->probing.load(std::memory_order_relaxed)) {
        code = AwaitQuietLine(*link);
        if (code == MBUS_ERR_LINE_BUSY) Bump(link->counts->busy);
        if (code < 0) {
            Watch(*link, MBUS_TRAFFIC_NO_ANSWER, req, code, nullptr, 0);
            NoteFailedAttempt(*link, req, code);
            TraceAttempt(0, attempts, code);
            return link->closed ? MBUS_ERR_CLOSED : code;
        }
    }
    // Retries need no quiet line: a late answer to the same request is as good
    // as a fresh one. Each attempt that got no whole answer of its own may
    // still be answered, so the next call waits for the line to fall silent.
    for (int i = 0; i < attempts; ++i) {
        code = Attempt(*link, req, regs, capacity, timeoutMs);
        TraceAttempt(i + 1, attempts, code);
        if (serial) NoteAttempt(*link, code, timeoutMs);
        if (code > 0 || !Retryable(code) || link->closed) break;
    }
    if (link->closed && code <= 0) code = MBUS_ERR_CLOSED;
    return code;
}

bool IsOpenOfKind(MBUS_HANDLE handle, Transport::Kind kind) {
    std::shared_ptr<Link> link = Find(handle);
    return link && !link->closed && link->transport.GetKind() == kind;
}

}  // namespace
}  // namespace mbus

using namespace mbus;

const char* Mbus_ErrorText(int code) {
    if (code > 0) return "success";
    switch (code) {
        case 0:
            return "no result";
        case -1:
            return "exception 1: illegal function";
        case -2:
            return "exception 2: illegal data address";
        case -3:
            return "exception 3: illegal data value";
        case -4:
            return "exception 4: slave device failure";
        case -5:
            return "exception 5: acknowledge";
        case -6:
            return "exception 6: slave device busy";
        case -8:
            return "exception 8: memory parity error";
        case -10:
            return "exception 10: gateway path unavailable";
        case -11:
            return "exception 11: gateway target device failed to respond";
        case MBUS_ERR_EXCEPTION_UNKNOWN:
            return "exception with an unknown code";
        case MBUS_ERR_TIMEOUT:
            return "no answer within the time-out";
        case MBUS_ERR_CRC:
            return "checksum of the answer wrong";
        case MBUS_ERR_UNIT:
            return "answer from another unit";
        case MBUS_ERR_FUNCTION:
            return "answer with another function code";
        case MBUS_ERR_BYTE_COUNT:
            return "byte count or length of the answer wrong";
        case MBUS_ERR_CAPACITY:
            return "more registers asked than the buffer holds";
        case MBUS_ERR_ECHO:
            return "write answer does not echo the request";
        case MBUS_ERR_MBAP:
            return "TCP header of the answer wrong";
        case MBUS_ERR_FRAME:
            return "malformed answer";
        case MBUS_ERR_HANDLE:
            return "link not open";
        case MBUS_ERR_IO:
            return "read or write on the link failed";
        case MBUS_ERR_CLOSED:
            return "link closed or device gone";
        case MBUS_ERR_ARGUMENT:
            return "request arguments out of range";
        case MBUS_ERR_TRANSACTION:
            return "only answers to earlier requests arrived";
        case MBUS_ERR_LINE_BUSY:
            return "the line did not fall silent after a request went unanswered";
        default:
            break;
    }
    if (code > -100) return "exception from the device";
    return "unknown failure";
}

void Mbus_SetProtocol(MBUS_HANDLE, MBUS_PROTOCOL protocol) {
    g_nextProtocol = protocol == MBUS_PROTOCOL_ASCII ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU;
}

std::string Mbus_PortPath(const char* portName) {
    if (portName == nullptr) return "";
    std::string name = portName;
    // Windows names kept in old settings files: COM1 is the first UART.
    if (name.size() > 3 && name.size() <= 6 && name.compare(0, 3, "COM") == 0 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
        unsigned long number = std::stoul(name.substr(3));
        if (number >= 1 && number <= 256) return "/dev/ttyS" + std::to_string(number - 1);
    }
    return name;
}

namespace {

MBUS_HANDLE OpenSerial(const char* portName, MBUS_PROTOCOL framing) {
    if (portName == nullptr || *portName == 0) return nullptr;
    std::string path = Mbus_PortPath(portName);
    const bool ascii = framing == MBUS_PROTOCOL_ASCII;
    int fd = OpenSerialDevice(path, ascii);
    if (fd < 0) return nullptr;
    auto link = std::make_shared<Link>(Transport::Kind::Serial, fd, ascii ? Framing::Ascii : Framing::Rtu);
    if (!link->transport.Valid()) return nullptr;
    link->SetPace(9600, ascii ? 7 : 8, ascii ? 2 : 0, 1);
    return Register(std::move(link));
}

int SetupLine(MBUS_HANDLE handle, int baud, int dataBits, int parity, int stopBits) {
    std::shared_ptr<Link> link = Find(handle);
    if (!link || link->closed || link->transport.GetKind() != Transport::Kind::Serial) return MBUS_ERR_HANDLE;
    if (!Mbus_IsLineSpeed(baud) || (dataBits != 7 && dataBits != 8) || parity < 0 || parity > 2 ||
        (stopBits != 1 && stopBits != 2))
        return MBUS_ERR_ARGUMENT;
    std::lock_guard lock(link->io);
    int refused = MBUS_LINE_OK;
    const int result = SetupSerialLine(link->transport.Fd(), baud, dataBits, parity, stopBits, &refused);
    link->refused = static_cast<MBUS_LINE_SETTING>(refused);
    // The pace follows what the line was asked for: a refused setting fails
    // the connect, and a gap a little long does no harm meanwhile.
    link->SetPace(baud, dataBits, parity, stopBits);
    return result;
}

}  // namespace

MBUS_HANDLE Mbus_ComOpen(const char* portName) {
    return OpenSerial(portName, static_cast<MBUS_PROTOCOL>(g_nextProtocol.load()));
}

int Mbus_ComSetup(MBUS_HANDLE handle, MBUS_COM_SPEED speed, MBUS_COM_BITS bits, MBUS_COM_PARITY parity,
                  MBUS_COM_STOP stop) {
    if (bits < 0 || bits > 1 || stop < 0 || stop > 1)
        return Find(handle) ? MBUS_ERR_ARGUMENT : MBUS_ERR_HANDLE;
    const int baud = Mbus_SpeedBaud(speed);
    // An unknown speed code is an argument error, never a baud of 0.
    return SetupLine(handle, baud != 0 ? baud : -1, bits == MBUS_COM_BITS_8 ? 8 : 7, parity,
                     stop == MBUS_COM_STOP_2 ? 2 : 1);
}

MBUS_HANDLE Mbus_SerialOpen(const MbusSerialLine& line, MbusLineSetup* setup) {
    const MBUS_PROTOCOL framing =
        line.framing == MBUS_PROTOCOL_ASCII ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU;
    MBUS_HANDLE handle = OpenSerial(line.port.c_str(), framing);
    if (handle == nullptr) return nullptr;
    MbusLineSetup result;
    result.result = SetupLine(handle, line.baud, framing == MBUS_PROTOCOL_RTU ? 8 : 7, line.parity,
                              line.stop == MBUS_COM_STOP_2 ? 2 : 1);
    result.refused = Mbus_ComRefusedSetting(handle);
    if (result.result == 1 && line.rs485.enabled) {
        result.result = Mbus_SetRs485(handle, line.rs485);
        if (result.result == MBUS_ERR_IO) result.refused = MBUS_LINE_RS485;
    }
    if (setup) *setup = result;
    return handle;
}

MBUS_LINE_SETTING Mbus_ComRefusedSetting(MBUS_HANDLE handle) {
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return MBUS_LINE_OK;
    std::lock_guard lock(link->io);
    return link->refused;
}

int Mbus_SetRs485(MBUS_HANDLE handle, const MbusRs485& rs485) {
    std::shared_ptr<Link> link = Find(handle);
    if (!link || link->closed || link->transport.GetKind() != Transport::Kind::Serial) return MBUS_ERR_HANDLE;
    std::lock_guard lock(link->io);
    return SetRs485Mode(link->transport.Fd(), rs485);
}

int Mbus_SetProbing(MBUS_HANDLE handle, bool probing) {
    std::shared_ptr<Link> link = Find(handle);
    if (!link || link->closed) return MBUS_ERR_HANDLE;
    link->probing.store(probing, std::memory_order_relaxed);
    return 1;
}

int Mbus_SetTurnaround(MBUS_HANDLE handle, int ms) {
    std::shared_ptr<Link> link = Find(handle);
    if (!link || link->closed) return MBUS_ERR_HANDLE;
    if (ms < 0 || ms > 10000) return MBUS_ERR_ARGUMENT;
    std::lock_guard lock(link->io);
    link->turnaround = std::chrono::milliseconds(ms);
    return 1;
}

const char* Mbus_LineSettingName(int setting) {
    switch (setting) {
        case MBUS_LINE_SPEED:
            return "speed";
        case MBUS_LINE_DATA_BITS:
            return "data bits";
        case MBUS_LINE_PARITY:
            return "parity";
        case MBUS_LINE_STOP_BITS:
            return "stop bits";
        case MBUS_LINE_RS485:
            return "RS-485 mode";
        default:
            return "none";
    }
}

int Mbus_SetTerminalBaud(int fd, int baud) {
    return SetTerminalBaud(fd, baud);
}

int Mbus_TerminalBaud(int fd) {
    return TerminalBaud(fd);
}

MbusCancel::MbusCancel() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MbusCancel::~MbusCancel() {
    if (m_fd >= 0) close(m_fd);
}

void MbusCancel::Cancel() {
    m_set.store(true);
    uint64_t one = 1;
    if (m_fd >= 0) [[maybe_unused]]
        ssize_t r = write(m_fd, &one, sizeof one);
}

void MbusCancel::Reset() {
    m_set.store(false);
    uint64_t count = 0;
    if (m_fd >= 0) [[maybe_unused]]
        ssize_t r = read(m_fd, &count, sizeof count);
}

bool MbusCancel::IsCancelled() const {
    return m_set.load();
}

namespace {

MBUS_HANDLE OpenTcp(const char* address, int port, int connectTimeoutMs, const MbusCancel* cancel,
                    Framing framing) {
    if (port < 1 || port > 65535 || connectTimeoutMs <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = ConnectTcp(address, port, connectTimeoutMs, cancel);
    if (fd < 0) return nullptr;
    auto link = std::make_shared<Link>(Transport::Kind::Tcp, fd, framing);
    if (!link->transport.Valid()) return nullptr;
    return Register(std::move(link));
}

}  // namespace

MBUS_HANDLE Mbus_TcpOpen(const char* address, int port, int connectTimeoutMs, const MbusCancel* cancel) {
    return OpenTcp(address, port, connectTimeoutMs, cancel, Framing::Tcp);
}

// The framing, not the transport, decides the rules of a call: RTU frames
// carry no transaction id, so a late answer is told apart only by the serial
// line's rules.
MBUS_HANDLE Mbus_RtuOverTcpOpen(const char* address, int port, int connectTimeoutMs,
                                const MbusCancel* cancel) {
    return OpenTcp(address, port, connectTimeoutMs, cancel, Framing::Rtu);
}

int Mbus_GetStats(MBUS_HANDLE handle, MbusLinkStats* stats) {
    if (stats == nullptr) return MBUS_ERR_ARGUMENT;
    *stats = MbusLinkStats{};
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return MBUS_ERR_HANDLE;
    for (int p = 0; p < MBUS_PURPOSE_COUNT; ++p) link->byPurpose[p].CopyTo(stats->byPurpose[p]);
    return 1;
}

int Mbus_ResetStats(MBUS_HANDLE handle) {
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return MBUS_ERR_HANDLE;
    for (AtomicCounts& c : link->byPurpose) c.Reset();
    link->recentErrors.Clear();
    return 1;
}

int Mbus_GetRecentErrors(MBUS_HANDLE handle, MbusErrorRecord* out, int capacity) {
    if (out == nullptr) return MBUS_ERR_ARGUMENT;
    std::shared_ptr<Link> link = Find(handle);
    if (!link) return MBUS_ERR_HANDLE;
    return link->recentErrors.CopyTo(out, capacity);
}

int Mbus_LateAnswerMs(MBUS_HANDLE handle) {
    std::shared_ptr<Link> link = Find(handle);
    return link ? link->lateAnswerMs.load() : 0;
}

int Mbus_ComIsOpen(MBUS_HANDLE handle) {
    return IsOpenOfKind(handle, Transport::Kind::Serial) ? 1 : 0;
}
int Mbus_TcpIsOpen(MBUS_HANDLE handle) {
    return IsOpenOfKind(handle, Transport::Kind::Tcp) ? 1 : 0;
}
void Mbus_ComClose(MBUS_HANDLE handle) {
    CloseHandle(handle);
}
void Mbus_TcpClose(MBUS_HANDLE handle) {
    CloseHandle(handle);
}

int Mbus_Read03(MBUS_HANDLE handle, int unit, int startRegister, int count, uint16_t* buffer, int capacity,
                int timeoutMs, int retries) {
    if (buffer == nullptr || count < 1 || count > 125 || startRegister < 0 || startRegister + count > 65536 ||
        unit < 0 || unit > 255)
        return handle == nullptr ? MBUS_ERR_HANDLE : MBUS_ERR_ARGUMENT;
    if (count > capacity) return MBUS_ERR_CAPACITY;
    Request req{static_cast<uint8_t>(unit), 3, static_cast<uint16_t>(startRegister),
                static_cast<uint16_t>(count)};
    return Transact(handle, req, buffer, capacity, timeoutMs, retries);
}

int Mbus_Write06(MBUS_HANDLE handle, int unit, int reg, uint16_t value, int timeoutMs, int retries) {
    if (reg < 0 || reg > 65535 || unit < 0 || unit > 255)
        return handle == nullptr ? MBUS_ERR_HANDLE : MBUS_ERR_ARGUMENT;
    Request req{static_cast<uint8_t>(unit), 6, static_cast<uint16_t>(reg), value};
    return Transact(handle, req, nullptr, 0, timeoutMs, retries);
}
