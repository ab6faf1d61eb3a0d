#include "log/FileLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace FileLock {

namespace {

// The open-file-description lock covers [0, kMark). Beyond it each holder
// also keeps a classic process lock on one byte, which is what lets a refused
// writer learn the holder's process id: an open-file-description lock reports
// no owner. The two ranges do not overlap, so the two kinds never conflict.
constexpr off_t kMark = off_t(1) << 62;

struct flock Range(short type, off_t start, off_t len) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fl;
}

int Fcntl(int fd, int cmd, struct flock* fl) {
    int r;
    do {
        r = ::fcntl(fd, cmd, fl);
    } while (r != 0 && errno == EINTR);
    return r;
}

Holder FindHolder(int fd) {
    Holder h;
    struct flock fl = Range(F_WRLCK, kMark, 1);
    if (Fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK || fl.l_pid <= 0) return h;
    h.pid = fl.l_pid;
    const std::string comm = "/proc/" + std::to_string(h.pid) + "/comm";
    if (FILE* f = std::fopen(comm.c_str(), "re")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f)) h.program = buf;
        std::fclose(f);
        while (!h.program.empty() && (h.program.back() == '\n' || h.program.back() == '\r'))
            h.program.pop_back();
    }
    return h;
}

}  // namespace

Result TryLock(int fd, Holder* holder) {
    struct flock fl = Range(F_WRLCK, 0, kMark);
    if (Fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno != EAGAIN && errno != EACCES) return Result::Failed;
        if (holder) *holder = FindHolder(fd);
        return Result::Held;
    }
    // Only a name tag: a failure here costs the holder's name, not the lock.
    struct flock mark = Range(F_RDLCK, kMark, 1);
    Fcntl(fd, F_SETLK, &mark);
    return Result::Taken;
}

Result LockWithin(int fd, int waitMs, Holder* holder) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const Result r = TryLock(fd, holder);
        if (r != Result::Held || std::chrono::steady_clock::now() >= until) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Unlock(int fd) {
    struct flock mark = Range(F_UNLCK, kMark, 1);
    Fcntl(fd, F_SETLK, &mark);
    struct flock fl = Range(F_UNLCK, 0, kMark);
    Fcntl(fd, F_OFD_SETLK, &fl);
}

std::string Describe(const Holder& holder) {
    if (holder.pid <= 0) return {};
    std::string text = "PID " + std::to_string(holder.pid);
    return holder.program.empty() ? text : holder.program + ", " + text;
}

}  // namespace FileLock
