#pragma once
// Helpers to write frames in tests as they appear on the wire.
#include <cstdint>
#include <string>
#include <vector>

#include "link/mbus/MbusFrame.h"

namespace mbustest {

// "01 03 0A" or "01030A" -> bytes; spaces ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int d = mbus::HexDigit(static_cast<uint8_t>(c));
        if (d < 0) continue;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | d));
            hi = -1;
        }
    }
    return out;
}

inline std::vector<uint8_t> Text(const std::string& s) {
    return {s.begin(), s.end()};
}

// Appends the CRC (low byte first) to an RTU frame body given in hex.
inline std::string RtuHex(const std::string& body) {
    std::vector<uint8_t> b = Hex(body);
    uint16_t crc = mbus::Crc16(b.data(), b.size());
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out = body;
    for (uint8_t x : {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}) {
        out += kDigits[x >> 4];
        out += kDigits[x & 0xF];
    }
    return out;
}

}  // namespace mbustest
