#pragma once
// What the traffic monitor shows: every frame on the program's links, kept in
// a ring of fixed size while someone watches, and each frame in words.
//
// A TrafficLog takes frames from the Modbus master only between Watch() and
// Unwatch() (or its destruction), so a closed monitor costs the link nothing.
// The ring is allocated once: memory stays flat however long it runs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/mbus/mbus.h"

struct TrafficEntry {
    uint64_t seq = 0;    // 1, 2, ... in the order the frames passed
    int64_t timeUs = 0;  // wall clock, microseconds since 1970 (UTC)
    MBUS_TRAFFIC kind = MBUS_TRAFFIC_REQUEST;
    MBUS_FRAMING framing = MBUS_FRAMING_RTU;
    MBUS_PURPOSE purpose = MBUS_PURPOSE_OTHER;
    int result = 0;
    uint8_t unit = 0;
    uint8_t function = 0;
    uint16_t address = 0;
    uint16_t value = 0;
    size_t length = 0;  // bytes on the wire; only the first kMaxFrameBytes are kept
    static constexpr size_t kMaxFrameBytes = 515;
    std::array<uint8_t, kMaxFrameBytes> bytes{};

    size_t KeptLength() const { return length < kMaxFrameBytes ? length : kMaxFrameBytes; }
    // A frame or attempt that went wrong: no answer, a damaged, foreign or
    // exception answer, dropped bytes.
    bool IsError() const;
};

class TrafficLog {
public:
    static constexpr size_t kDefaultCapacity = 5000;

    explicit TrafficLog(size_t capacity = kDefaultCapacity);
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Starts and ends taking the master's frames (the process has one
    // watcher: another log that watches stops when this one starts).
    void Watch();
    void Unwatch();
    bool Watching() const { return m_watching; }

    // Adds a frame as the master reports it; any thread.
    void Add(const MbusTrafficEvent& event);

    // The entries after `after` (a seq), oldest first, appended to out.
    // Returns how many between were lost to the ring's size.
    uint64_t TakeSince(uint64_t after, std::vector<TrafficEntry>& out) const;
    uint64_t LastSeq() const;
    size_t Capacity() const { return m_ring.size(); }

private:
    static void Observe(const MbusTrafficEvent& event, void* self);

    mutable std::mutex m_mutex;
    std::vector<TrafficEntry> m_ring;
    uint64_t m_lastSeq = 0;
    bool m_watching = false;
};

// One frame as the monitor lists it, in the user's language.
struct TrafficLine {
    std::u16string time;       // "14:03:07.215" (local time)
    std::u16string direction;  // "→" sent, "←" received
    std::u16string bytes;      // hex for RTU and TCP, characters for ASCII
    std::u16string summary;    // unit, function, start, count, values or exception
    std::u16string outcome;    // answered, time-out, CRC, foreign, dropped, ...
};
TrafficLine DescribeTraffic(const TrafficEntry& entry);
// The line as one row of a saved text file, in the window's column order
// (tab-separated, no line break).
std::u16string TrafficLineText(const TrafficLine& line);
