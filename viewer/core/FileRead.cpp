/*
 * Gives one read interface over a day file, whether it is stored plain or compressed. A plain file
 * keeps its descriptor open and is read with pread at any offset. A compressed one is decompressed
 * whole at construction into a byte vector, and ReadAt copies from that vector. Decompression
 * buffers are recycled through a per-thread pool of at most two spares. DayFilePath prefers the
 * plain file over the compressed one, and IsDayFileName accepts either suffix.
 */
#include "viewer/core/FileRead.h"

#include <algorithm>
#include <cctype>

#include "log/CompressedDay.h"

namespace qmp {
namespace {

// Buffers of compressed days read on this thread, kept for the next day:
// a span of days then maps its pages once, not once a day.
thread_local std::vector<std::vector<uint8_t>> t_spareBuffers;

}  // namespace

DayBytes::DayBytes(const std::string& path) {
    if (CompressedDay::IsCompressedName(path)) {
        m_compressed = true;
        if (::stat(path.c_str(), &m_stat) != 0) {
            m_errno = errno;
            return;
        }
        if (!S_ISREG(m_stat.st_mode)) {
            m_errno = EINVAL;
            return;
        }
        if (!t_spareBuffers.empty()) {
            m_bytes = std::move(t_spareBuffers.back());
            t_spareBuffers.pop_back();
        }
        int errnum = 0;
        const CompressedDay::ReadError e = CompressedDay::ReadWholeInto(path, m_bytes, errnum);
        // Only a failed open counts as an error; any other failure keeps the bytes that did come
        // out and marks the day damaged.
        if (e == CompressedDay::ReadError::CannotOpen) {
            // Errno() must be nonzero on failure, so a missing errnum becomes EINVAL.
            m_errno = errnum ? errnum : EINVAL;
            return;
        }
        m_damaged = e != CompressedDay::ReadError::None;
        m_length = m_bytes.size();
        return;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO or device, which the S_ISREG check then
    // refuses.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0 || ::fstat(m_fd, &m_stat) != 0) {
        m_errno = errno;
        return;
    }
    if (!S_ISREG(m_stat.st_mode)) {
        m_errno = EINVAL;
        return;
    }
    m_length = static_cast<uint64_t>(m_stat.st_size);
}

DayBytes::~DayBytes() {
    if (m_fd >= 0) ::close(m_fd);
    // A plain file never fills m_bytes, so only decompressed days hand their buffer back, and the
    // pool stops at two.
    if (m_bytes.capacity() > 0 && t_spareBuffers.size() < 2) t_spareBuffers.push_back(std::move(m_bytes));
}

size_t DayBytes::ReadAt(void* buf, size_t n, uint64_t offset) const {
    if (m_errno) return 0;
    if (!m_compressed) return qmp::ReadAt(m_fd, buf, n, offset);
    if (offset >= m_bytes.size()) return 0;
    // For example, 100 bytes held, offset 90 and n 20 copy 10 bytes.
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, m_bytes.size() - offset));
    std::copy_n(m_bytes.data() + offset, k, static_cast<uint8_t*>(buf));
    return k;
}

std::string DayFilePath(const std::string& folder, const std::string& dayText) {
    const std::string plain = (folder.empty()         ? std::string()
                               : folder.back() == '/' ? folder
                                                      : folder + "/") +
                              dayText + ".qmp";
    struct stat st {};
    if (::stat(plain.c_str(), &st) == 0) return plain;
    const std::string compressed = plain + std::string(CompressedDay::kSuffix);
    return ::stat(compressed.c_str(), &st) == 0 ? compressed : plain;
}

bool IsDayFileName(const std::string& name) {
    if (CompressedDay::IsCompressedName(name)) return true;
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".qmp";
}

}  // namespace qmp
