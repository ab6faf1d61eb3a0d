// TCP framing: the MBAP header (transaction id, protocol id 0, length of what
// follows, unit) before the PDU, no checksum. Answers that carry another
// transaction id are late answers to earlier requests and are dropped.
#include "link/mbus/MbusFrame.h"
#include "link/mbus/mbus.h"

namespace mbus {
namespace {

constexpr size_t kMbap = 7;

size_t PutMbap(uint8_t* out, uint16_t tid, uint8_t unit, size_t pduLength) {
    out[0] = static_cast<uint8_t>(tid >> 8);
    out[1] = static_cast<uint8_t>(tid);
    out[2] = 0;
    out[3] = 0;
    out[4] = static_cast<uint8_t>((pduLength + 1) >> 8);
    out[5] = static_cast<uint8_t>(pduLength + 1);
    out[6] = unit;
    return kMbap;
}

size_t BuildRequest(const Request& req, uint16_t tid, uint8_t* out) {
    PutMbap(out, tid, req.unit, 5);
    return kMbap + BuildRequestPdu(req, out + kMbap);
}

size_t BuildResponse(uint8_t unit, uint16_t tid, const uint8_t* pdu, size_t pduLength, uint8_t* out) {
    if (pduLength > kMaxPdu) pduLength = kMaxPdu;
    PutMbap(out, tid, unit, pduLength);
    for (size_t i = 0; i < pduLength; ++i) out[kMbap + i] = pdu[i];
    return kMbap + pduLength;
}

ScanResult ScanResponse(const Request& req, uint16_t tid, const uint8_t* in, size_t n, uint16_t* regs,
                        int capacity) {
    if (n < kMbap) return {ScanStatus::NeedMore, 0, 0, false};
    uint16_t frameTid = static_cast<uint16_t>(in[0] << 8 | in[1]);
    uint16_t protocol = static_cast<uint16_t>(in[2] << 8 | in[3]);
    size_t length = static_cast<size_t>(in[4] << 8 | in[5]);
    // A bad protocol id or length leaves no way to find the next frame.
    if (protocol != 0 || length < 2 || length > 1 + kMaxPdu)
        return {ScanStatus::Done, MBUS_ERR_MBAP, n, true};
    size_t total = 6 + length;
    if (frameTid == tid) {
        // Our answer: its function code and byte count tell the true length,
        // so a length field that disagrees is caught without waiting for bytes
        // that will never come.
        const uint8_t* pdu = in + kMbap;
        int expected = ResponsePduLength(pdu, n - kMbap);
        if (expected > 0 && static_cast<size_t>(expected) != length - 1) {
            if (pdu[0] == 3 && req.function == 3 && pdu[1] != 2 * req.value)
                return {ScanStatus::Done, MBUS_ERR_BYTE_COUNT, n, true};
            return {ScanStatus::Done, MBUS_ERR_MBAP, n, true};
        }
    }
    if (n < total) return {ScanStatus::NeedMore, 0, 0, false};
    if (frameTid != tid) return {ScanStatus::Discard, 0, total, false};
    if (in[6] != req.unit) return {ScanStatus::Done, MBUS_ERR_UNIT, total, false};
    const uint8_t* pdu = in + kMbap;
    size_t pduLength = length - 1;
    return {ScanStatus::Done, CheckResponsePdu(req, pdu, pduLength, regs, capacity), total, false};
}

RequestScan ScanRequest(const uint8_t* in, size_t n, bool, uint8_t* pdu) {
    if (n < kMbap) return {RequestStatus::NeedMore, 0, 0, 0, 0};
    const size_t length = static_cast<size_t>(in[4] << 8 | in[5]);
    // Out of step: servers drop such a connection.
    if ((in[2] | in[3]) != 0 || length < 2 || length > 1 + kMaxPdu)
        return {RequestStatus::OutOfStep, n, 0, 0, 0};
    if (n < 6 + length) return {RequestStatus::NeedMore, 0, 0, 0, 0};
    for (size_t i = 0; i < length - 1; ++i) pdu[i] = in[kMbap + i];
    return {RequestStatus::Frame, 6 + length, in[6], static_cast<uint16_t>(in[0] << 8 | in[1]), length - 1};
}

}  // namespace

const Backend kTcpBackend = {Framing::Tcp, 7, 0, BuildRequest, ScanResponse, BuildResponse, ScanRequest};

}  // namespace mbus
