#pragma once
// Advisory locks between the writers of one file: two panels on one log
// folder, or a panel and ats-logger, must never append to the same day file
// or write record at once. The locks are open-file-description locks, so they
// belong to the open file: two writers in one process exclude each other too,
// and closing some other descriptor of the file never drops them. Readers (the
// viewer) take no lock and are never blocked.
#include <string>

namespace FileLock {

// Who holds a lock that was refused; pid 0 when that cannot be told (a file
// system that keeps no record of it, or a holder that dropped its mark).
struct Holder {
    int pid = 0;
    std::string program;  // from /proc/<pid>/comm; empty when not readable
};

enum class Result {
    Taken,   // this open file holds the lock now
    Held,    // another open file holds it (holder says who, where known)
    Failed,  // the file system refused locking altogether; errno says why
};

// Takes the write lock on the whole of fd's file without waiting.
Result TryLock(int fd, Holder* holder = nullptr);
// Waits up to waitMs for the lock (polling; never blocks for ever).
Result LockWithin(int fd, int waitMs, Holder* holder = nullptr);
void Unlock(int fd);

// "ats-panel, PID 4321" (or "PID 4321", or "" when nothing is known).
std::string Describe(const Holder& holder);

}  // namespace FileLock
