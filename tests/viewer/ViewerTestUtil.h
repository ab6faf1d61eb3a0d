#pragma once
// Log files for the viewer's tests, built with the writer's own encoder.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "base/CLanguage.h"
#include "link/LinkState.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"

namespace vt {

namespace fs = std::filesystem;

// How long a test waits for a span of days to be read: a limit only a hang
// reaches, since a loaded machine under the sanitizers reads slowly.
constexpr int kSpanWaitMs = 60000;

// The 32-bit word a float is stored as.
inline uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Snapshot values that differ from second to second, for record k.
inline void FillSnapshot(StatusSnapshot& s, uint32_t k) {
    for (int p = 0; p < 3; ++p) {
        s.m_nUf1[p] = 220 + (k + p) % 7;
        s.m_nUl1[p] = 380 + (k + p) % 11;
        s.m_nUf2[p] = k % 50 < 10 ? 0 : 225 + p;
        s.m_nUl2[p] = k % 50 < 10 ? 0 : 390 + p;
    }
    s.m_nF1 = 4996 + k % 5;
    s.m_nF2 = 5001;
    s.m_nUbat = 135 + k % 3;
    s.m_nBattery = k % 4 == 3 ? 0 : 1;
    s.m_nRelays = k % 3;  // bits 0 and 1 take turns
    s.m_nAlarms = (k % 5 == 0) ? (1u << 0 | 1u << 22) : 0;
}

inline std::vector<uint8_t> HeaderAndDescriptors(uint16_t device = LogFormat::kDeviceCode) {
    LogFormat::LogHeader h = LogFormat::LogHeader::ForDate(2024, 3, 7);
    h.device = device;
    const auto hb = LogFormat::EncodeHeader(h);
    std::vector<uint8_t> out(hb.begin(), hb.end());
    for (const auto& d : LogFormat::BuildDescriptors()) {
        const auto db = LogFormat::EncodeDescriptor(d);
        out.insert(out.end(), db.begin(), db.end());
    }
    return out;
}

inline std::vector<uint8_t> RecordBytes(uint32_t time, uint32_t k) {
    StatusSnapshot s;
    FillSnapshot(s, k);
    const auto rb = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, time));
    return std::vector<uint8_t>(rb.begin(), rb.end());
}

// A file of the given records (times), each filled by FillSnapshot(k).
inline std::vector<uint8_t> LogBytes(const std::vector<uint32_t>& times) {
    std::vector<uint8_t> out = HeaderAndDescriptors();
    for (size_t k = 0; k < times.size(); ++k) {
        const auto r = RecordBytes(times[k], static_cast<uint32_t>(k));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// A day on which every relay and every alarm switches on and off: no row of
// the plots is without activity.
inline std::vector<uint8_t> BusyLogBytes(const std::vector<uint32_t>& times) {
    std::vector<uint8_t> out = HeaderAndDescriptors();
    for (size_t k = 0; k < times.size(); ++k) {
        StatusSnapshot s;
        FillSnapshot(s, static_cast<uint32_t>(k));
        const bool on = k % 20 < 10;
        s.m_nAlarms = on ? 0xFFFFFFFFu : 0;
        s.m_nRelays = on ? 0xFu : 0;
        const auto rb = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, times[k]));
        out.insert(out.end(), rb.begin(), rb.end());
    }
    return out;
}

// Loads one of the shipped language files ("english.lng", "russian.lng").
inline bool LoadLanguage(const std::string& file) {
    const std::string path = std::string(ATS_SOURCE_DIR) + "/Language/" + file;
    const std::u16string wide(path.begin(), path.end());
    return CLanguage::LoadFile(wide.c_str()) == 1;
}

inline std::vector<uint32_t> Seconds(uint32_t from, uint32_t count) {
    std::vector<uint32_t> t(count);
    for (uint32_t i = 0; i < count; ++i) t[i] = from + i;
    return t;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void AppendBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Empties the language table (a missing file would leave it as it was).
inline void ClearLanguage() {
    TempDir dir;
    const std::string path = dir.File("empty.lng");
    std::ofstream(path).close();
    std::u16string wide(path.begin(), path.end());
    CLanguage::LoadFile(wide.c_str());
}

}  // namespace vt
