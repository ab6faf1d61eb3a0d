/*
 * Byte-level Modbus helpers that every framing shares: CRC-16 and LRC checksums, hex digit
 * conversion, PDU length tables for responses and requests, the check of a response PDU against
 * its request, the 5-byte request PDU and the choice of per-framing backend. The length functions
 * return 0 when more bytes are needed and -1 for an unknown function code, so scanners can tell
 * waiting apart from garbage.
 */
#include "link/mbus/MbusFrame.h"

#include "link/mbus/mbus.h"

namespace mbus {

uint16_t Crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

uint8_t Lrc(const uint8_t* data, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    // Negating the 8-bit sum makes data plus LRC add to zero mod 256: bytes 01 03 sum to 04,
    // giving FC.
    return static_cast<uint8_t>(-sum);
}

void HexByte(uint8_t b, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    out[0] = kDigits[b >> 4];
    out[1] = kDigits[b & 0xF];
}

int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int ResponsePduLength(const uint8_t* pdu, size_t n) {
    if (n < 1) return 0;
    uint8_t fc = pdu[0];
    // An exception reply is the function code with its high bit set plus one exception byte,
    // whatever the function.
    if (fc & 0x80) return 2;
    switch (fc) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 23:
            if (n < 2) return 0;
            // Function code, count byte, then count bytes: a count of 4 gives 6.
            return 2 + pdu[1];
        case 5:
        case 6:
        case 15:
        case 16:
            // These echo an address and a value or quantity: always 5 bytes.
            return 5;
        default:
            return -1;
    }
}

size_t AnswerLength(const Backend& backend, const Request& req) {
    // Function 03 answers with a byte count and the values; 06 echoes its request.
    const size_t pdu = req.function == 3 ? 2 + 2 * size_t{req.value} : 5;
    // ASCII sends each PDU byte as two hex characters and adds CR LF: FC03 for 2 registers has a
    // 6-byte PDU, so header + 12 + checksum + 2.
    if (backend.framing == Framing::Ascii) return backend.headerLength + 2 * pdu + backend.checksumLength + 2;
    return backend.headerLength + pdu + backend.checksumLength;
}

int RequestPduLength(const uint8_t* pdu, size_t n) {
    if (n < 1) return 0;
    switch (pdu[0]) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return 5;
        case 15:
        case 16:
            if (n < 6) return 0;
            // Five header bytes, then the byte count at index 5, then that many data bytes.
            return 6 + pdu[5];
        default:
            return -1;
    }
}

int CheckResponsePdu(const Request& req, const uint8_t* pdu, size_t n, uint16_t* regs, int capacity) {
    if (n < 2) return MBUS_ERR_FRAME;
    uint8_t fc = pdu[0];
    if (fc == (req.function | 0x80)) {
        if (n != 2) return MBUS_ERR_FRAME;
        if (pdu[1] == 0) return MBUS_ERR_FRAME;
        // Codes 1..99 map to their negation; code 0 counts as a frame error and codes above 99
        // share one code.
        return pdu[1] <= 99 ? -static_cast<int>(pdu[1]) : MBUS_ERR_EXCEPTION_UNKNOWN;
    }
    if (fc != req.function) return MBUS_ERR_FUNCTION;
    if (fc == 3) {
        size_t byteCount = pdu[1];
        if (byteCount != 2u * req.value || n != 2 + byteCount) return MBUS_ERR_BYTE_COUNT;
        // Capacity is tested only after the byte count matches, so a bad count reports BYTE_COUNT
        // first.
        if (req.value > capacity) return MBUS_ERR_CAPACITY;
        for (int i = 0; i < req.value; ++i)
            regs[i] = static_cast<uint16_t>(pdu[2 + 2 * i] << 8 | pdu[3 + 2 * i]);
        return req.value;
    }
    if (fc == 6) {
        if (n != 5) return MBUS_ERR_BYTE_COUNT;
        uint16_t address = static_cast<uint16_t>(pdu[1] << 8 | pdu[2]);
        uint16_t value = static_cast<uint16_t>(pdu[3] << 8 | pdu[4]);
        if (address != req.address || value != req.value) return MBUS_ERR_ECHO;
        return 1;
    }
    return MBUS_ERR_FUNCTION;
}

size_t BuildRequestPdu(const Request& req, uint8_t* out) {
    out[0] = req.function;
    out[1] = static_cast<uint8_t>(req.address >> 8);
    out[2] = static_cast<uint8_t>(req.address);
    out[3] = static_cast<uint8_t>(req.value >> 8);
    out[4] = static_cast<uint8_t>(req.value);
    return 5;
}

const Backend& BackendFor(Framing framing) {
    switch (framing) {
        case Framing::Ascii:
            return kAsciiBackend;
        case Framing::Tcp:
            return kTcpBackend;
        case Framing::Rtu:
            break;
    }
    // RTU, and any value outside the enum, gets the RTU backend.
    return kRtuBackend;
}

}  // namespace mbus
