#include "logger/Messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace logger {

namespace {

// True when fd 2 is the stream JOURNAL_STREAM ("DEV:INODE") names.
bool StderrIsJournal() {
    const char* env = std::getenv("JOURNAL_STREAM");
    if (!env) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(env, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st {};
    return ::fstat(2, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

std::string Echo(std::string_view value) {
    size_t keep = value.size();
    if (keep > kEchoLimit) {
        keep = kEchoLimit;
        // Back to the first byte of a UTF-8 sequence, so no character is split.
        while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string out = "\"";
    for (size_t i = 0; i < keep; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
    }
    if (keep < value.size()) return out + "...\" (" + std::to_string(value.size()) + " bytes)";
    return out + "\"";
}

StderrSink::StderrSink() : m_prefix(StderrIsJournal()) {}

void StderrSink::Message(Severity severity, const std::string& text) {
    std::string line;
    if (m_prefix) line = "<" + std::to_string(int(severity)) + ">";
    // A line break inside would split one message into several journal entries.
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n <= 0) break;  // nowhere to report a broken stderr
        done += size_t(n);
    }
}

}  // namespace logger
