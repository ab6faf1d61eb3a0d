#include "Messages.h"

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
