// ASCII framing: ':' then unit, PDU and LRC as hex pairs, then CR LF. The colon
// and the line end delimit frames, so text before a colon is skipped.
#include "link/mbus/MbusFrame.h"
#include "link/mbus/mbus.h"

namespace mbus {
namespace {

// Output is 2n + 5 characters: the colon, two hex digits per byte, two for the LRC, then CR LF. A
// read request (unit plus 5 PDU bytes) gives 17.
size_t Encode(const uint8_t* bin, size_t n, uint8_t* out) {
    size_t k = 0;
    out[k++] = ':';
    for (size_t i = 0; i < n; ++i) {
        HexByte(bin[i], reinterpret_cast<char*>(out + k));
        k += 2;
    }
    HexByte(Lrc(bin, n), reinterpret_cast<char*>(out + k));
    k += 2;
    out[k++] = '\r';
    out[k++] = '\n';
    return k;
}

// The transaction id is unused because ASCII frames carry none; bin holds the unit and up to 5 PDU
// bytes.
size_t BuildRequest(const Request& req, uint16_t, uint8_t* out) {
    uint8_t bin[6];
    bin[0] = req.unit;
    size_t n = 1 + BuildRequestPdu(req, bin + 1);
    return Encode(bin, n, out);
}

size_t BuildResponse(uint8_t unit, uint16_t, const uint8_t* pdu, size_t pduLength, uint8_t* out) {
    uint8_t bin[1 + kMaxPdu];
    // A longer PDU is cut to kMaxPdu so it fits bin.
    if (pduLength > kMaxPdu) pduLength = kMaxPdu;
    bin[0] = unit;
    for (size_t i = 0; i < pduLength; ++i) bin[1 + i] = pdu[i];
    return Encode(bin, 1 + pduLength, out);
}

ScanResult ScanResponse(const Request& req, uint16_t, const uint8_t* in, size_t n, uint16_t* regs,
                        int capacity) {
    int pending = 0;
    size_t o = 0;
    while (o < n) {
        if (in[o] != ':') {
            ++o;
            continue;
        }
        // Find the end of this frame; a new colon first means it was cut off.
        size_t e = o + 1;
        while (e < n && in[e] != ':' && in[e] != '\r') ++e;
        // With no CR yet, or a CR as the last byte, the frame may still be arriving, so the scan
        // stops and waits for more bytes.
        if (e >= n || (in[e] == '\r' && e + 1 >= n)) break;  // not complete yet
        // A colon before the CR, or a CR without LF, marks a broken frame. Scanning resumes at e,
        // so a colon there starts the next frame.
        if (in[e] == ':' || in[e + 1] != '\n') {
            if (pending == 0) pending = MBUS_ERR_FRAME;
            o = e;
            continue;
        }
        size_t chars = e - (o + 1);
        uint8_t bin[kMaxAdu / 2];
        size_t len = chars / 2;
        // A frame needs at least 3 bytes: unit, function and LRC. For example, 14 hex characters
        // give 7 bytes, the last being the LRC.
        bool hexOk = chars % 2 == 0 && len >= 3 && len <= sizeof bin;
        for (size_t i = 0; hexOk && i < len; ++i) {
            int hi = HexDigit(in[o + 1 + 2 * i]);
            int lo = HexDigit(in[o + 2 + 2 * i]);
            if (hi < 0 || lo < 0)
                hexOk = false;
            else
                bin[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        size_t next = e + 2;
        if (!hexOk) {
            if (pending == 0) pending = MBUS_ERR_FRAME;
            o = next;
            continue;
        }
        // A checksum error counts only for a frame that looks like the answer to req, with its
        // function plain or with bit 0x80 set. It outranks a frame error, and the scan then goes
        // on.
        if (Lrc(bin, len - 1) != bin[len - 1]) {
            bool ours = bin[0] == req.unit && (bin[1] == req.function || bin[1] == (req.function | 0x80));
            if (ours && (pending == 0 || pending == MBUS_ERR_FRAME)) pending = MBUS_ERR_CRC;
            o = next;
            continue;
        }
        if (bin[0] != req.unit) return {ScanStatus::Done, MBUS_ERR_UNIT, next, false};
        // next, past CR LF, is how much the caller drops.
        return {ScanStatus::Done, CheckResponsePdu(req, bin + 1, len - 2, regs, capacity), next, false};
    }
    // A damaged frame seen without a whole one makes the result Suspect, consuming nothing.
    if (pending != 0) return {ScanStatus::Suspect, pending, 0, false};
    return {ScanStatus::NeedMore, 0, 0, false};
}

RequestScan ScanRequest(const uint8_t* in, size_t n, bool, uint8_t* pdu) {
    size_t start = 0;
    while (start < n && in[start] != ':') ++start;
    // Text before the first colon is dropped on its own, so the next call starts at the colon.
    if (start > 0) return {RequestStatus::Skip, start, 0, 0, 0};  // text before a colon
    size_t end = start + 1;
    while (end + 1 < n && !(in[end] == '\r' && in[end + 1] == '\n')) ++end;
    if (end + 1 >= n) return {RequestStatus::NeedMore, 0, 0, 0, 0};
    const size_t next = end + 2;
    const size_t chars = end - start - 1;
    uint8_t bin[kMaxAdu / 2];
    const size_t len = chars / 2;
    bool ok = chars % 2 == 0 && len >= 3 && len <= sizeof bin;
    for (size_t i = 0; ok && i < len; ++i) {
        const int hi = HexDigit(in[start + 1 + 2 * i]), lo = HexDigit(in[start + 2 + 2 * i]);
        if (hi < 0 || lo < 0)
            ok = false;
        else
            bin[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // A bad frame is skipped whole. !ok short-circuits, so len - 2 is never taken with len below
    // 3.
    if (!ok || len - 2 > kMaxPdu || Lrc(bin, len - 1) != bin[len - 1])
        return {RequestStatus::Skip, next, 0, 0, 0};
    for (size_t i = 0; i < len - 2; ++i) pdu[i] = bin[1 + i];
    return {RequestStatus::Frame, next, bin[0], 0, len - 2};
}

}  // namespace

// The core reaches these functions through this table for every link framed as ASCII.
const Backend kAsciiBackend = {Framing::Ascii, 3, 2, BuildRequest, ScanResponse, BuildResponse, ScanRequest};

}  // namespace mbus
