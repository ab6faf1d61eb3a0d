#pragma once
// What the log writer needs beyond the byte layout: the record built from the
// live snapshot, the descriptors built from the language table, and a thin file
// layer (POSIX by default; tests put faults in through ILogFileSystem).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/LinkState.h"
#include "log/FileLock.h"
#include "log/LogFormat.h"

namespace LogFormat {

// One record from the snapshot as it is now (relaxed loads, no lock: fields may
// come from two poll cycles). Frequencies / 100 and battery / 10 in single
// precision; battery 0.0 when m_nBattery is 0.
LogRecord BuildRecord(const StatusSnapshot& s, uint32_t timeOfDay);

// The 41 descriptors from the language table (CLanguage::GetText).
std::array<ColumnDescriptor, kColumnCount> BuildDescriptors();

}  // namespace LogFormat

// An open log file. Every call returns false / -1 on failure and never throws.
class ILogFile {
public:
    virtual ~ILogFile() = default;  // closes
    virtual int64_t Length() = 0;   // -1 on failure
    virtual bool Seek(uint64_t offset) = 0;
    // Bytes read or written (fewer on end of file / a refused write), -1 on error.
    virtual int64_t Read(void* buf, size_t n) = 0;
    virtual int64_t Write(const void* buf, size_t n) = 0;
    // Sets the end of the file at the current position.
    virtual bool SetEnd() = 0;
    // Pushes the file's data to the disk.
    virtual bool Flush() = 0;
    // Takes the writers' lock on the file (FileLock.h) for as long as it is
    // open. Files that know no locks (in memory) are always free.
    virtual FileLock::Result Lock(FileLock::Holder* holder) {
        (void)holder;
        return FileLock::Result::Taken;
    }
};

class ILogFileSystem {
public:
    virtual ~ILogFileSystem() = default;
    // Opens path for reading and writing, creating it when missing; null on failure.
    virtual std::unique_ptr<ILogFile> OpenOrCreate(const std::string& path) = 0;

    enum class RenameResult { Done, TargetExists, Failed };
    // Renames from to to, never replacing a file that is already there.
    virtual RenameResult RenameNoReplace(const std::string& from, const std::string& to) = 0;
};

// Moves a damaged day file out of the way under a name that says so:
// "<day>.qmp.damaged", then "-2" and on; none ends in ".qmp", so the viewer's
// day list skips them, and none replaces an older one. Returns the new name,
// or empty when the file could not be moved.
std::string MoveDamagedAside(ILogFileSystem& files, const std::string& path);

// Plain POSIX files: unbuffered write(2), so a record whose write returned has
// reached the kernel and survives a crash of the program; Flush is fdatasync.
ILogFileSystem& PosixLogFileSystem();
