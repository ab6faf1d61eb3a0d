#pragma once
// mbus: the program's Modbus master (RTU and ASCII on a serial port, TCP).
//
// Contract: results of Mbus_Read03 and Mbus_Write06 are > 0 on success and
// <= 0 on failure (see MBUS_ERROR and Mbus_ErrorText). A successful call
// returns the answer to its own request, never another's. Every call ends
// within its bound (below) whatever the peer sends. Calls on one handle from several threads are serialised
// inside the library; closing a handle while another thread is inside a call on
// it makes that call fail within its time-out and frees nothing under it.
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

struct MbusLink;
using MBUS_HANDLE = MbusLink*;

enum MBUS_PROTOCOL { MBUS_PROTOCOL_RTU = 0, MBUS_PROTOCOL_ASCII = 1 };
enum MBUS_COM_SPEED {
    MBUS_COM_SPEED_2400 = 1,
    MBUS_COM_SPEED_4800 = 2,
    MBUS_COM_SPEED_9600 = 3,
    MBUS_COM_SPEED_14400 = 4,
    MBUS_COM_SPEED_19200 = 5
};
enum MBUS_COM_BITS { MBUS_COM_BITS_7 = 0, MBUS_COM_BITS_8 = 1 };

// The line speeds a serial link offers, slowest first; MBUS_COM_SPEED n is
// the n-th of them. The panel's settings store a speed as its position here,
// the logger's configuration as its baud: a new speed is a row here (and a
// code above), and every list, check and message follows.
struct MbusLineSpeed {
    int baud;
    MBUS_COM_SPEED code;
};
inline constexpr MbusLineSpeed kMbusLineSpeeds[] = {
    {2400, MBUS_COM_SPEED_2400},   {4800, MBUS_COM_SPEED_4800},   {9600, MBUS_COM_SPEED_9600},
    {14400, MBUS_COM_SPEED_14400}, {19200, MBUS_COM_SPEED_19200},
};
inline constexpr int kMbusLineSpeedCount = static_cast<int>(std::size(kMbusLineSpeeds));
// The baud of a speed code; 0 for a code that is none of them.
constexpr int Mbus_SpeedBaud(int code) {
    for (const MbusLineSpeed& s : kMbusLineSpeeds)
        if (s.code == code) return s.baud;
    return 0;
}
// True when the link offers this baud rate.
constexpr bool Mbus_IsLineSpeed(int baud) {
    for (const MbusLineSpeed& s : kMbusLineSpeeds)
        if (s.baud == baud) return true;
    return false;
}
enum MBUS_COM_PARITY { MBUS_COM_PARITY_NONE = 0, MBUS_COM_PARITY_ODD = 1, MBUS_COM_PARITY_EVEN = 2 };
enum MBUS_COM_STOP { MBUS_COM_STOP_1 = 0, MBUS_COM_STOP_2 = 1 };

// Failure codes (all <= 0). Codes -1 to -99 are Modbus exception responses
// (-exception code); the rest are the library's own. Mbus_ErrorText gives each
// a text.
//
//   -1 .. -99  exception n from the slave (1 illegal function, 2 illegal data
//              address, 3 illegal data value, 4 slave device failure,
//              5 acknowledge, 6 slave device busy, ...); not retried except 6
//   -99        exception with a code above 99
//   -100       no (complete) answer within the time-out
//   -101       CRC (RTU) or LRC (ASCII) of the answer wrong
//   -102       answer from another unit id
//   -103       answer with another function code
//   -104       byte count not twice the registers asked, or frame length off
//   -105       more registers asked than the buffer holds (nothing sent)
//   -106       FC06 echo of register or value differs
//   -107       TCP protocol id not 0 or length field wrong
//   -108       malformed frame (ASCII characters, exception without code)
//   -109       null, closed or wrong kind of handle
//   -110       read or write on the port or socket failed
//   -111       peer closed the connection, device vanished, or handle closed
//              while the call waited
//   -112       count, register, unit or time-out out of range (nothing sent)
//   -113       only answers to earlier requests arrived (TCP transaction id)
//   -114       the serial line did not fall silent after an unanswered request,
//              or before a request (nothing sent)
//
// Which answer belongs to which request:
// - TCP: the transaction id. Answers with another id are dropped, and the
//   attempt still ends at its time-out while such answers keep coming.
// - Serial (RTU, ASCII): an answer does not say which request it answers, so
//   the master goes by time. Each attempt first drops what the line holds. A
//   retry is sent at once: a late answer to the same request is as good as a
//   fresh one. After a call in which some attempt got no whole answer of its
//   own (a time-out, a damaged or foreign frame; this includes a call that
//   succeeded on a retry, whose earlier attempt may still be answered), the
//   next call sends nothing until the line has been silent for the quiet
//   time, counted from the last request or the last byte received, whichever
//   is later; what arrives meanwhile is dropped. When the line cannot fall
//   silent within twice the quiet time, the call fails with
//   MBUS_ERR_LINE_BUSY, having sent nothing, and the next call waits again.
//   On a clean line nothing waits.
// - The gap before every request (each attempt included): on an RTU serial
//   line 3.5 character times at the line's settings (1750 us above 19200
//   baud) since the last byte on the line, the end of an answer or of the
//   request sent before; and the turnaround time (Mbus_SetTurnaround) on any
//   link. A serial line that carries bytes meanwhile starts the gap again,
//   and when it cannot fall silent within the call's time-out, the attempt
//   fails with MBUS_ERR_LINE_BUSY, having sent nothing.
// - The quiet time: at first 3 x the time-out of the call that left the
//   request unanswered, which covers a device that answers within that time
//   of its request (or, queueing requests, of finishing the one before). A
//   whole answer that arrives during a quiet wait shows the device answers
//   later than its call waited. Its lateness counts from the sending of the
//   first request then unanswered, or from the answer that came after that
//   (a device that queues requests starts on the next once it has answered
//   one); the longest is kept with the handle (Mbus_LateAnswerMs), and from
//   then on the quiet time is the larger of 3 x the time-out and 1.5 x the
//   longest lateness seen, the latter at most 10 s. A device that never
//   answers later than the quiet time in force thus costs time-outs, never
//   wrong values, and one that grows later step by step is followed. An
//   answer that comes after a quiet wait has ended cannot be told from a
//   fresh one: a device that jumps to answering later than that can hand
//   its answers to later requests until one of them lands in a quiet wait.
//
// With ATS_LINK_TRACE=1 in the environment every frame and the outcome of
// every attempt go to standard error (MbusTrace.h).
//
// Bound of one call: attempts x (time-out + the gap before a request, and on a
// serial line that never falls silent at most the time-out more), plus on a
// serial line after a call that left a request unanswered a quiet wait of at
// most twice the quiet time: 6 x that call's time-out, or up to 20 s once
// the device has been seen answering late (whichever is more). Closing the
// handle from another thread ends a call at once.
//
// Retries repeat a failed attempt for time-outs and damaged or mismatched
// answers; argument errors, exceptions (other than 6), a closed handle and a
// vanished device end the call at once.
enum MBUS_ERROR : int {
    MBUS_ERR_EXCEPTION_BASE = 0,       // -n: exception n from the slave (1..99)
    MBUS_ERR_EXCEPTION_UNKNOWN = -99,  // exception code above 99
    MBUS_ERR_TIMEOUT = -100,           // no (complete) answer within the time-out
    MBUS_ERR_CRC = -101,               // CRC or LRC of the answer wrong
    MBUS_ERR_UNIT = -102,              // answer from another unit id
    MBUS_ERR_FUNCTION = -103,          // answer with another function code
    MBUS_ERR_BYTE_COUNT = -104,        // byte count not twice the count asked, or frame length off
    MBUS_ERR_CAPACITY = -105,          // more registers asked than the buffer holds
    MBUS_ERR_ECHO = -106,              // FC06 echo of address or value differs
    MBUS_ERR_MBAP = -107,              // TCP protocol id or length field wrong
    MBUS_ERR_FRAME = -108,             // malformed frame (ASCII characters, framing)
    MBUS_ERR_HANDLE = -109,            // null, closed or wrong kind of handle
    MBUS_ERR_IO = -110,                // read or write on the port or socket failed
    MBUS_ERR_CLOSED = -111,            // peer closed the connection / device vanished
    MBUS_ERR_ARGUMENT = -112,          // count, register or unit out of range
    MBUS_ERR_TRANSACTION = -113,       // only answers with other transaction ids came
    MBUS_ERR_LINE_BUSY = -114,         // serial line not silent before a request
};

// Text of a result code, for people ("no answer within the time-out", ...).
const char* Mbus_ErrorText(int code);

// --- Link statistics ---
// Each handle counts what happened on it, split by the purpose of the calls.
// A thread tags its calls with Mbus_SetThreadPurpose (MbusPurposeScope for a
// block); untagged calls count as OTHER. Counting takes no lock and no
// allocation; Mbus_GetStats reads the counters from any thread while calls
// run (each counter whole, the set not as one instant), and Mbus_ResetStats
// sets them to zero (a call in progress may count its attempt after it).
enum MBUS_PURPOSE {
    MBUS_PURPOSE_OTHER = 0,
    MBUS_PURPOSE_POLL = 1,      // status polling
    MBUS_PURPOSE_TRANSFER = 2,  // parameter transfer
    MBUS_PURPOSE_IDENTIFY = 3,  // identification at connect
    MBUS_PURPOSE_COMMAND = 4,   // commands (alarm reset, restart)
    MBUS_PURPOSE_COUNT = 5
};
// The purpose's name in English ("poll", ...), for logs and metrics.
const char* Mbus_PurposeName(int purpose);
// Tags this thread's calls from now on; returns the tag it had.
MBUS_PURPOSE Mbus_SetThreadPurpose(MBUS_PURPOSE purpose);
class MbusPurposeScope {
public:
    explicit MbusPurposeScope(MBUS_PURPOSE purpose) : m_previous(Mbus_SetThreadPurpose(purpose)) {}
    ~MbusPurposeScope() { Mbus_SetThreadPurpose(m_previous); }
    MbusPurposeScope(const MbusPurposeScope&) = delete;
    MbusPurposeScope& operator=(const MbusPurposeScope&) = delete;

private:
    MBUS_PURPOSE m_previous;
};

// Upper bounds of the response-time buckets, in microseconds: log-spaced
// (1, 2, 5 per decade) from 0.5 ms to the longest time-out (1 hour); the
// last bucket of MbusCounts::histogram takes what is longer.
inline constexpr uint32_t kMbusResponseBucketUs[] = {
    500,       1000,      2000,      5000,       10000,      20000,       50000,    100000,
    200000,    500000,    1000000,   2000000,    5000000,    10000000,    20000000, 50000000,
    100000000, 200000000, 500000000, 1000000000, 2000000000, 3600000000u,
};
inline constexpr int kMbusResponseBuckets = static_cast<int>(std::size(kMbusResponseBucketUs)) + 1;
// Exception answers are counted per code 1..kMbusExceptionCodes-1; higher
// codes count in [0].
inline constexpr int kMbusExceptionCodes = 12;

// What one purpose's calls did on a handle. An attempt is one request sent
// (a call with retries makes several); its outcome is one of answered,
// timeouts, checksum, malformed, foreign or failed.
struct MbusCounts {
    uint64_t requests = 0;   // requests sent whole
    uint64_t answered = 0;   // whole answers to their own request (exceptions included)
    uint64_t timeouts = 0;   // no whole answer within the time-out
    uint64_t checksum = 0;   // CRC or LRC wrong
    uint64_t malformed = 0;  // malformed frame, wrong length, byte count, function, echo or header
    uint64_t foreign = 0;    // answers dropped: another unit, an earlier transaction, late
    uint64_t failed = 0;     // the port or socket failed or closed during the attempt
    uint64_t busy = 0;       // calls refused because the line did not fall silent
    uint64_t exceptions[kMbusExceptionCodes] = {};  // exception answers by code
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    // Response time of each answered attempt, from the end of the request to
    // the end of the answer.
    uint64_t histogram[kMbusResponseBuckets] = {};
    uint64_t responseSumUs = 0;
    uint32_t responseMinUs = 0;  // 0 while nothing was answered
    uint32_t responseMaxUs = 0;

    uint64_t ExceptionAnswers() const;
    // Adds another purpose's counts (min and max combined).
    void Add(const MbusCounts& other);
};

struct MbusLinkStats {
    MbusCounts byPurpose[MBUS_PURPOSE_COUNT];
    MbusCounts Total() const;
};

// The handle's counters; 1, or MBUS_ERR_HANDLE for an unknown handle (then
// *stats is all zero).
int Mbus_GetStats(MBUS_HANDLE handle, MbusLinkStats* stats);
int Mbus_ResetStats(MBUS_HANDLE handle);
// The response time (us) below which the given fraction (0..1) of the
// answered attempts fell, from the histogram: the upper bound of the bucket
// that holds it (the maximum for the last bucket); 0 when none was answered.
uint32_t Mbus_ResponsePercentileUs(const MbusCounts& counts, double fraction);

// What became of an attempt, by its result code: the classes the counters
// keep (MBUS_ERR_TRANSACTION counts as a time-out, MBUS_ERR_UNIT as foreign).
enum MBUS_OUTCOME {
    MBUS_OUTCOME_ANSWERED = 0,   // result > 0
    MBUS_OUTCOME_EXCEPTION = 1,  // an exception answer
    MBUS_OUTCOME_TIMEOUT = 2,
    MBUS_OUTCOME_CHECKSUM = 3,   // CRC or LRC
    MBUS_OUTCOME_MALFORMED = 4,  // wrong function, length, byte count, echo, header or characters
    MBUS_OUTCOME_FOREIGN = 5,    // another unit's answer, or one to an earlier request
    MBUS_OUTCOME_BUSY = 6,       // the line did not fall silent: nothing sent
    MBUS_OUTCOME_FAILED = 7,     // the port or socket failed or closed, or the call was refused
};
MBUS_OUTCOME Mbus_OutcomeOf(int code);

// Each handle also keeps its last kMbusRecentErrors failed attempts: time-outs,
// damaged and foreign answers, exception answers, calls refused as line busy
// and failed ports, for people to read (the panel's link diagnostics).
inline constexpr int kMbusRecentErrors = 50;
struct MbusErrorRecord {
    int64_t timeUs = 0;  // wall clock, microseconds since 1970 (UTC)
    MBUS_PURPOSE purpose = MBUS_PURPOSE_OTHER;
    // The request of the attempt; value is the register count of a read
    // (function 03) and the value written by a write (06).
    uint8_t unit = 0;
    uint8_t function = 0;
    uint16_t address = 0;
    uint16_t value = 0;
    int code = 0;  // the attempt's MBUS_ERROR (-1..-99: an exception answer)
};
// Copies the handle's recent failed attempts into out, oldest first, at most
// capacity of them; the count, or MBUS_ERR_HANDLE (ARGUMENT for a null out).
// Mbus_ResetStats forgets them too.
int Mbus_GetRecentErrors(MBUS_HANDLE handle, MbusErrorRecord* out, int capacity);

// --- Traffic observer ---
// A program may watch the frames on its links as they pass (the panel's
// traffic monitor). While none watches, a frame costs the library one
// relaxed atomic load.
enum MBUS_FRAMING { MBUS_FRAMING_RTU = 0, MBUS_FRAMING_ASCII = 1, MBUS_FRAMING_TCP = 2 };
enum MBUS_TRAFFIC {
    MBUS_TRAFFIC_REQUEST = 0,    // a request, sent whole
    MBUS_TRAFFIC_ANSWER = 1,     // its whole answer: result > 0, or an exception (-1..-99)
    MBUS_TRAFFIC_NO_ANSWER = 2,  // the attempt ended without its answer: result says why (time-out,
                                 // CRC, malformed, another unit, line busy, port failed); bytes are
                                 // what came meanwhile (maybe none)
    MBUS_TRAFFIC_FOREIGN = 3,    // a whole frame dropped as the answer to an earlier request
    MBUS_TRAFFIC_DROPPED = 4,    // bytes dropped while waiting for the line to fall silent
};
struct MbusTrafficEvent {
    MBUS_HANDLE handle;
    MBUS_TRAFFIC kind;
    MBUS_FRAMING framing;  // RTU over TCP frames as RTU
    MBUS_PURPOSE purpose;
    int result;  // ANSWER and NO_ANSWER: the attempt's result; otherwise 0
    // The request of the attempt (as in MbusErrorRecord).
    uint8_t unit;
    uint8_t function;
    uint16_t address;
    uint16_t value;
    const uint8_t* bytes;  // the frame as on the wire; valid during the call only
    size_t length;
};
using MbusTrafficObserver = void (*)(const MbusTrafficEvent& event, void* context);
// Sets the process's one observer (null: none). It is called on the thread of
// the Modbus call, in the order of the traffic, while calls on that handle
// wait: it must be quick (copy and return) and must not call the library.
// Returns once no call of the observer it replaces is running.
void Mbus_SetTrafficObserver(MbusTrafficObserver observer, void* context);

// Serial port names found on this machine (device paths such as /dev/ttyUSB0,
// /dev/ttyAMA0, /dev/ttymxc1, /dev/ttyXR0, /dev/rfcomm0, /dev/serial/by-id/...),
// at most size of them. Returns the count, 0 when none.
int Mbus_ComAvailableList(std::vector<std::string>& list, int size);

// A name for portName of at most maxBytes that opens the same device: the
// name itself when it fits; else the shortest fitting link in byPathDir to the
// same device; else the device node it resolves to. "" when none fits or the
// name resolves to nothing.
std::string Mbus_ComStoredName(const std::string& portName, size_t maxBytes = 63,
                               const std::string& byPathDir = "/dev/serial/by-path");

// Framing for the serial port opened next (the handle is ignored; it is null).
void Mbus_SetProtocol(MBUS_HANDLE handle, MBUS_PROTOCOL protocol);

// Opens a serial port by device path; "COMn" opens /dev/ttyS(n-1). Null on
// failure (no such device, not a terminal, busy); errno then tells why
// (EACCES: the user may not open the device). The line starts at 9600
// baud, 8N1 for RTU and 7E1 for ASCII until Mbus_ComSetup.
MBUS_HANDLE Mbus_ComOpen(const char* portName);
// The device path that Mbus_ComOpen opens for a port name ("COM3" ->
// "/dev/ttyS2"; a path stays as it is).
std::string Mbus_PortPath(const char* portName);
// Line settings; 1 on success, a failure code otherwise: MBUS_ERR_IO when the
// port refused one of them (Mbus_ComRefusedSetting tells which).
int Mbus_ComSetup(MBUS_HANDLE handle, MBUS_COM_SPEED speed, MBUS_COM_BITS bits, MBUS_COM_PARITY parity,
                  MBUS_COM_STOP stop);

// The kernel's RS-485 mode (TIOCSRS485), for boards whose UART does not
// switch the transceiver's direction by itself: the driver raises RTS to send
// and drops it after the last bit, waiting the delays around it.
struct MbusRs485 {
    bool enabled = false;
    bool rtsOnSend = true;  // RTS high while sending (false: low while sending)
    int delayBeforeMs = 0;  // 0..1000
    int delayAfterMs = 0;   // 0..1000
    bool operator==(const MbusRs485&) const = default;
};

// A line setting the port refused, or none.
enum MBUS_LINE_SETTING {
    MBUS_LINE_OK = 0,
    MBUS_LINE_SPEED = 1,
    MBUS_LINE_DATA_BITS = 2,
    MBUS_LINE_PARITY = 3,
    MBUS_LINE_STOP_BITS = 4,
    MBUS_LINE_RS485 = 5,
};
// The setting's name in English ("speed", "RS-485 mode", ...), for logs.
const char* Mbus_LineSettingName(int setting);

// A serial link as plain values: what Mbus_SetProtocol, Mbus_ComOpen and
// Mbus_ComSetup take in three calls, without the framing shared by the
// whole process, so links on several threads open without taking turns.
struct MbusSerialLine {
    std::string port;  // a device path, or "COMn" (see Mbus_PortPath)
    MBUS_PROTOCOL framing = MBUS_PROTOCOL_RTU;
    int baud = 9600;  // one of kMbusLineSpeeds
    MBUS_COM_PARITY parity = MBUS_COM_PARITY_NONE;
    MBUS_COM_STOP stop = MBUS_COM_STOP_1;
    MbusRs485 rs485{};  // left as the port has it unless enabled
};
// What the set-up of an opened port came to: result as Mbus_ComSetup returns
// it (1, or a failure code), and the first setting the port refused.
struct MbusLineSetup {
    int result = 1;
    MBUS_LINE_SETTING refused = MBUS_LINE_OK;
};
// Opens the port with the line's framing and sets the line: 8 data bits for
// RTU, 7 for ASCII, then the RS-485 mode when asked. Null when the port
// cannot be opened (errno says why, as for Mbus_ComOpen). Otherwise *setup
// (when given) says whether the port took every setting; the port stays open
// either way, and the caller decides what a refused setting means.
MBUS_HANDLE Mbus_SerialOpen(const MbusSerialLine& line, MbusLineSetup* setup);
// The setting the last Mbus_ComSetup on this handle found refused, or
// MBUS_LINE_OK. A port takes what it can of a set-up and keeps the rest as
// it was; each setting is read back to tell. (A pseudo-terminal keeps 8 data
// bits without parity whatever it is told; that is not counted, since the
// bytes pass all the same.)
MBUS_LINE_SETTING Mbus_ComRefusedSetting(MBUS_HANDLE handle);
// Switches a serial port to the kernel's RS-485 mode. 1 on success;
// MBUS_ERR_IO when the port refuses it or does not keep it enabled (errno
// says why: ENOTTY, the driver has no RS-485 mode); MBUS_ERR_ARGUMENT for
// delays out of range; MBUS_ERR_HANDLE for a socket or closed handle.
int Mbus_SetRs485(MBUS_HANDLE handle, const MbusRs485& rs485);
// Time to wait after the last byte on the link (an answer, or a request that
// got none) before the next request, for devices slow to turn their line
// around: 0..10000 ms, 0 by default. Any kind of handle. 1 on success,
// MBUS_ERR_ARGUMENT or MBUS_ERR_HANDLE.
int Mbus_SetTurnaround(MBUS_HANDLE handle, int ms);

// For a search that asks one unit after another (each probe a different unit
// on a serial line): a request left unanswered leaves no quiet wait before
// the next call, since an answer that still comes names another unit than
// the one asked and is dropped as foreign. On a serial line a call's time-out
// is then the wait for its answer to begin: once the first bytes have come,
// the answer has its own time on the wire and the time-out again to end.
// Off by default; any handle. 1, or MBUS_ERR_HANDLE.
int Mbus_SetProbing(MBUS_HANDLE handle, bool probing);
// For programs that serve a line (the simulator): sets a terminal's speed to
// any number of baud through the kernel's termios2, and reads it back as a
// number whichever way it was set. 0 / the baud on success, -1 on failure.
int Mbus_SetTerminalBaud(int fd, int baud);
int Mbus_TerminalBaud(int fd);

// Lets another thread end an Mbus_TcpOpen that waits for the handshake.
// Cancel wakes every open waiting on it at once, and an open started on it
// while it is set returns at once; it stays set until Reset. Cancel and
// IsCancelled are safe from any thread; the token must outlive the opens
// that use it.
class MbusCancel {
public:
    MbusCancel();
    ~MbusCancel();
    MbusCancel(const MbusCancel&) = delete;
    MbusCancel& operator=(const MbusCancel&) = delete;

    void Cancel();
    void Reset();
    bool IsCancelled() const;
    // Readable while set; -1 when none could be made (the open then checks
    // the flag every few milliseconds instead).
    int WaitFd() const { return m_fd; }

private:
    int m_fd;
    std::atomic<bool> m_set{false};
};

// Connects to a Modbus TCP server. address: an IPv4 address in dotted
// decimal, an IPv6 address (without brackets), or a host name, each of its
// addresses tried in turn; the name's lookup counts within connectTimeoutMs
// and is ended by a cancel like the handshake. Null on failure; errno then
// tells why (ECANCELED: cancelled through cancel, ETIMEDOUT: no handshake
// or no lookup within connectTimeoutMs, ECONNREFUSED: nobody listens, ENXIO:
// the name does not resolve, EINVAL: no address given or port out of range).
MBUS_HANDLE Mbus_TcpOpen(const char* address, int port, int connectTimeoutMs,
                         const MbusCancel* cancel = nullptr);
// Connects to a serial device server that passes RTU frames (with their CRC,
// without the MBAP header) between a TCP connection and a serial line.
// Opened as Mbus_TcpOpen; calls on the handle follow the serial contract
// (units 1-247, the late-answer rule, the quiet wait after an unanswered
// attempt), since a serial line is behind the socket. Mbus_TcpIsOpen and
// either close apply.
MBUS_HANDLE Mbus_RtuOverTcpOpen(const char* address, int port, int connectTimeoutMs,
                                const MbusCancel* cancel = nullptr);

// Serial: the longest lateness, in ms, of an answer the handle has seen
// arriving after its call gave up on it (see "Which answer belongs to which
// request"); 0 while none has, and for TCP, null and closed handles. > 0:
// answers came after their calls had given up on them, so the device
// answers later than the time-out given to the calls.
int Mbus_LateAnswerMs(MBUS_HANDLE handle);

int Mbus_ComIsOpen(MBUS_HANDLE handle);
int Mbus_TcpIsOpen(MBUS_HANDLE handle);
// Either close ends a handle of either kind; null and closed handles are
// harmless. A call in progress on the handle ends with MBUS_ERR_CLOSED.
void Mbus_ComClose(MBUS_HANDLE handle);
void Mbus_TcpClose(MBUS_HANDLE handle);

// Unit: 1..247 on a serial link, 0..255 on TCP. Time-out 1 ms .. 1 hour per
// attempt.
// Function 03. On success returns the number of registers read (== count),
// stored from buffer[0] on. retries = further attempts after the first (at
// most 100 of them count).
int Mbus_Read03(MBUS_HANDLE handle, int unit, int startRegister, int count, uint16_t* buffer, int capacity,
                int timeoutMs, int retries);
// Function 06. > 0 on success.
int Mbus_Write06(MBUS_HANDLE handle, int unit, int reg, uint16_t value, int timeoutMs, int retries);
