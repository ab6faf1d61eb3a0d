// RTU framing: unit, PDU, CRC-16 low byte first. Frames have no delimiter, so
// the scanner tries every offset: bytes before a frame (line noise, a stale
// answer's tail) are skipped rather than taken for the answer.
#include "link/mbus/MbusFrame.h"
#include "link/mbus/mbus.h"

namespace mbus {
namespace {

size_t PutCrc(uint8_t* frame, size_t n) {
    uint16_t crc = Crc16(frame, n);
    frame[n] = static_cast<uint8_t>(crc);
    frame[n + 1] = static_cast<uint8_t>(crc >> 8);
    return n + 2;
}

bool CrcOk(const uint8_t* frame, size_t n) {
    uint16_t crc = Crc16(frame, n - 2);
    return frame[n - 2] == static_cast<uint8_t>(crc) && frame[n - 1] == static_cast<uint8_t>(crc >> 8);
}

size_t BuildRequest(const Request& req, uint16_t, uint8_t* out) {
    out[0] = req.unit;
    size_t n = 1 + BuildRequestPdu(req, out + 1);
    return PutCrc(out, n);
}

size_t BuildResponse(uint8_t unit, uint16_t, const uint8_t* pdu, size_t pduLength, uint8_t* out) {
    out[0] = unit;
    for (size_t i = 0; i < pduLength; ++i) out[1 + i] = pdu[i];
    return PutCrc(out, 1 + pduLength);
}

bool AnswersRequest(const Request& req, uint8_t fc) {
    return fc == req.function || fc == (req.function | 0x80);
}

ScanResult ScanResponse(const Request& req, uint16_t, const uint8_t* in, size_t n, uint16_t* regs,
                        int capacity) {
    int pending = 0;
    for (size_t o = 0; o + 2 <= n; ++o) {
        const uint8_t* frame = in + o;
        size_t avail = n - o;
        int pduLength = ResponsePduLength(frame + 1, avail - 1);
        if (pduLength <= 0) continue;
        size_t total = 1 + static_cast<size_t>(pduLength) + 2;
        bool ours = frame[0] == req.unit && AnswersRequest(req, frame[1]);
        if (total > avail) {
            // A header of ours whose byte count cannot be right is reported if
            // nothing better turns up (a count larger than the frame).
            if (ours && pending == 0 && req.function == 3 && frame[1] == 3 && frame[2] != 2 * req.value)
                pending = MBUS_ERR_BYTE_COUNT;
            continue;
        }
        if (!CrcOk(frame, total)) {
            if (ours && pending == 0) pending = MBUS_ERR_CRC;
            continue;
        }
        if (frame[0] != req.unit) return {ScanStatus::Done, MBUS_ERR_UNIT, o + total, false};
        int code = CheckResponsePdu(req, frame + 1, total - 3, regs, capacity);
        return {ScanStatus::Done, code, o + total, false};
    }
    if (pending != 0) return {ScanStatus::Suspect, pending, 0, false};
    return {ScanStatus::NeedMore, 0, 0, false};
}

RequestScan ScanRequest(const uint8_t* in, size_t n, bool silent, uint8_t* pdu) {
    const RequestScan needMore{RequestStatus::NeedMore, 0, 0, 0, 0};
    const RequestScan outOfStep{RequestStatus::OutOfStep, n, 0, 0, 0};
    if (n < 2) return silent && n > 0 ? outOfStep : needMore;
    const int pduLength = RequestPduLength(in + 1, n - 1);
    size_t total = pduLength > 0 ? 1 + static_cast<size_t>(pduLength) + 2 : 0;
    if (pduLength < 0) {
        // A function whose length only the silence after it tells.
        if (!silent) return needMore;
        total = n;
    } else if (pduLength == 0 || total > n) {
        return silent ? outOfStep : needMore;  // a frame cut off is dropped once the line is quiet
    }
    // After a bad checksum there is no telling where the next frame starts.
    if (total < 4 || total - 3 > kMaxPdu || !CrcOk(in, total)) return outOfStep;
    for (size_t i = 0; i < total - 3; ++i) pdu[i] = in[1 + i];
    return {RequestStatus::Frame, total, in[0], 0, total - 3};
}

}  // namespace

const Backend kRtuBackend = {Framing::Rtu, 1, 2, BuildRequest, ScanResponse, BuildResponse, ScanRequest};

}  // namespace mbus
