#pragma once
// Modbus frames as plain bytes: checksums, request builders, response scanners
// and request readers for the three framings, with no I/O. The master
// (MbusCore.cpp), the simulated controller, the test slaves and the fuzz
// target all use these.
#include <cstddef>
#include <cstdint>

namespace mbus {

enum class Framing : uint8_t { Rtu, Ascii, Tcp };

// What the master asks: function 03 (value = register count) or 06 (value = the
// register's new value).
struct Request {
    uint8_t unit;
    uint8_t function;
    uint16_t address;
    uint16_t value;
};

// Largest frame on any framing: an ASCII frame of a 256-byte RTU frame.
constexpr size_t kMaxAdu = 1 + 2 * 256 + 2;
constexpr size_t kMaxPdu = 253;

// CRC-16 of RTU frames (init 0xFFFF, reflected polynomial 0xA001). On the wire
// the low byte goes first.
uint16_t Crc16(const uint8_t* data, size_t n);
// LRC of ASCII frames: two's complement of the byte sum.
uint8_t Lrc(const uint8_t* data, size_t n);

// Writes b as two upper-case hex digits.
void HexByte(uint8_t b, char* out);
// Value of a hex digit (either case), -1 for anything else.
int HexDigit(uint8_t c);

// Length of a PDU (function code onwards) whose first n bytes are given, as a
// response to a master: > 0 the length, 0 when more bytes are needed to tell,
// -1 when the function code is not one a slave answers with.
int ResponsePduLength(const uint8_t* pdu, size_t n);
// The same for a request PDU, as a slave sees it.
int RequestPduLength(const uint8_t* pdu, size_t n);

// Checks a response PDU against the request it answers. Returns the number of
// registers stored into regs (FC03), 1 (FC06), or an MBUS_ERROR code:
// -n for exception n, FUNCTION, BYTE_COUNT, ECHO, FRAME.
int CheckResponsePdu(const Request& req, const uint8_t* pdu, size_t n, uint16_t* regs, int capacity);

// Outcome of scanning received bytes for the answer to a request.
enum class ScanStatus : uint8_t {
    NeedMore,  // nothing decisive yet
    Done,      // code is the result; consumed bytes belong to the answer (or to garbage before it)
    Suspect,   // a damaged answer seen (code says how); a better frame may still follow
    Discard,   // a whole frame that answers another request (TCP id): drop consumed bytes
};

struct ScanResult {
    ScanStatus status;
    int code;
    size_t consumed;
    bool resync;  // the stream cannot be trusted past this point (TCP length fields)
};

// What a slave finds at the front of the bytes it has received.
enum class RequestStatus : uint8_t {
    NeedMore,   // no whole frame yet: wait for more
    Frame,      // a whole request with a good checksum: unit, transactionId and the PDU
    Skip,       // the first `consumed` bytes are no request (noise, bad checksum): drop them
    OutOfStep,  // nothing received can be trusted: a serial slave drops it all, a TCP server hangs up
};

struct RequestScan {
    RequestStatus status;
    size_t consumed;
    uint8_t unit;
    uint16_t transactionId;
    size_t pduLength;  // the PDU (function code onwards) is in the caller's buffer
};

// One framing: how its frames are built and found in a byte stream.
struct Backend {
    Framing framing;
    size_t headerLength;    // bytes before the PDU on the wire (ASCII: characters)
    size_t checksumLength;  // bytes of checksum (ASCII: characters, without CR LF)
    // Builds the request frame into out (capacity kMaxAdu); returns its length.
    size_t (*buildRequest)(const Request& req, uint16_t transactionId, uint8_t* out);
    // Looks for the answer to req in in[0..n).
    ScanResult (*scanResponse)(const Request& req, uint16_t transactionId, const uint8_t* in, size_t n,
                               uint16_t* regs, int capacity);
    // Builds a response frame around a PDU (slave side); returns its length.
    size_t (*buildResponse)(uint8_t unit, uint16_t transactionId, const uint8_t* pdu, size_t pduLength,
                            uint8_t* out);
    // Reads the request at the front of in[0..n) (slave side) and copies its
    // PDU into pdu (capacity kMaxPdu). silent: the line has been quiet since
    // the last byte, which is how RTU tells where a frame ends.
    RequestScan (*scanRequest)(const uint8_t* in, size_t n, bool silent, uint8_t* pdu);
};

const Backend& BackendFor(Framing framing);

// Bytes (ASCII: characters, with CR LF) of the whole answer to req that
// carries its values: the longest answer it can have.
size_t AnswerLength(const Backend& backend, const Request& req);

// Per framing, defined in MbusRtu.cpp, MbusAscii.cpp and MbusTcpFrame.cpp.
extern const Backend kRtuBackend;
extern const Backend kAsciiBackend;
extern const Backend kTcpBackend;

// Request PDU (5 bytes) of req.
size_t BuildRequestPdu(const Request& req, uint8_t* out);

}  // namespace mbus
