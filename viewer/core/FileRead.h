#pragma once
// Read-only access to log files shared by the day reader and the span reader.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "log/LogFormat.h"

namespace qmp {

class Fd {
public:
    explicit Fd(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads exactly n bytes at offset unless the file ends; returns bytes read.
inline size_t ReadAt(int fd, void* buf, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

// Records read in one go: few system calls, little memory.
constexpr size_t kChunkRecords = 4096;

// Hands visit the bytes of each whole record from offset at up to length, read
// a chunk at a time; at moves past each record handed over. visit returns false
// to stop. Ends early when the file gives no more bytes (it shrank).
template <class Visit>
void ForEachRecord(int fd, uint64_t& at, uint64_t length, Visit&& visit) {
    std::vector<uint8_t> buf(kChunkRecords * LogFormat::kRecordSize);
    while (at + LogFormat::kRecordSize <= length) {
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>((length - at) / LogFormat::kRecordSize, kChunkRecords));
        const size_t got = ReadAt(fd, buf.data(), n * LogFormat::kRecordSize, at) / LogFormat::kRecordSize;
        if (got == 0) return;
        for (size_t r = 0; r < got; ++r) {
            at += LogFormat::kRecordSize;
            if (!visit(buf.data() + r * LogFormat::kRecordSize)) return;
        }
    }
}

inline bool SameMagic(const LogFormat::LogHeader& h) {
    return std::memcmp(h.magic.data(), LogFormat::kMagic, 6) == 0;
}

// The shape the viewer can read records with; the device code and the date are
// the viewer's to judge and do not stop it.
inline bool ReadableLayout(const LogFormat::LogHeader& h) {
    return h.descriptorSize == LogFormat::kDescriptorSize && h.columnCount == LogFormat::kColumnCount &&
           h.recordSize == LogFormat::kRecordSize && h.dataOffset >= LogFormat::kDataOffset;
}

// Days after the file's own day that each record belongs to: a panel that ran
// over midnight goes on writing into the old day's file, and its time of day
// starts again from 0. A clock set back (summer time ends) steps back far
// less than the half day that counts as passing midnight.
class MidnightTracker {
public:
    static constexpr uint32_t kDrop = 12 * 3600;
    int Place(uint32_t timeOfDay) {
        if (timeOfDay + kDrop < m_latest) {
            ++m_daysAfter;
            m_latest = timeOfDay;
        } else if (timeOfDay > m_latest) {
            m_latest = timeOfDay;
        }
        return m_daysAfter;
    }

private:
    uint32_t m_latest = 0;
    int m_daysAfter = 0;
};

}  // namespace qmp
