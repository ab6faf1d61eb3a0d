#pragma once
// Read-only access to log files shared by the day reader and the span reader.
#include <fcntl.h>
#include <sys/stat.h>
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

// The bytes of one day file, read where they lie; a compressed day
// (".qmp.zst") is decompressed whole into memory when opened.
class DayBytes {
public:
    explicit DayBytes(const std::string& path);
    ~DayBytes();
    DayBytes(const DayBytes&) = delete;
    DayBytes& operator=(const DayBytes&) = delete;

    // 0 when the file could be opened as a regular file; else why not.
    int Errno() const { return m_errno; }
    bool Compressed() const { return m_compressed; }
    // A compressed day that did not decompress whole: Length() is what came out.
    bool Damaged() const { return m_damaged; }
    // Of the day (decompressed).
    uint64_t Length() const { return m_length; }
    // Of the file itself.
    const struct stat& Stat() const { return m_stat; }
    // Reads up to n bytes at offset; returns bytes read.
    size_t ReadAt(void* buf, size_t n, uint64_t offset) const;

private:
    int m_fd = -1;
    int m_errno = 0;
    bool m_compressed = false;
    bool m_damaged = false;
    uint64_t m_length = 0;
    struct stat m_stat {};
    std::vector<uint8_t> m_bytes;
};

// The file of day dayText ("YYYY-MM-DD") in folder: the ".qmp" while there is
// one (a compressed copy only replaces it once whole), else the ".qmp.zst"
// when there is one, else the ".qmp" name.
std::string DayFilePath(const std::string& folder, const std::string& dayText);
// Whether name is a day file's: ".qmp" or ".qmp.zst" (any case).
bool IsDayFileName(const std::string& name);

// Records read in one go: few system calls, little memory.
constexpr size_t kChunkRecords = 4096;

// Hands visit the bytes of each whole record from offset at up to length, read
// a chunk at a time; at moves past each record handed over. visit returns false
// to stop. Ends early when the file gives no more bytes (it shrank).
template <class Visit>
void ForEachRecord(const DayBytes& file, uint64_t& at, uint64_t length, Visit&& visit) {
    std::vector<uint8_t> buf(kChunkRecords * LogFormat::kRecordSize);
    while (at + LogFormat::kRecordSize <= length) {
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>((length - at) / LogFormat::kRecordSize, kChunkRecords));
        const size_t got = file.ReadAt(buf.data(), n * LogFormat::kRecordSize, at) / LogFormat::kRecordSize;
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
