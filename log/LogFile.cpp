/*
 * Builds one log record from a status snapshot and the column descriptors in the current language,
 * and gives day-file writers their POSIX file access. PosixLogFile wraps one descriptor: it
 * repeats reads and writes through EINTR and short transfers, and it locks through FileLock.
 * PosixFileSystem opens only regular files and renames without replacing. MoveDamagedAside relies
 * on that rename to keep a damaged file under an unused ".damaged" name.
 */
#include "log/LogFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/CLanguage.h"
#include "link/AlarmTable.h"

namespace LogFormat {

namespace {
// Gives 0 or 1: the bit that Alarm::BitOf assigns to this item of the list.
uint32_t AlarmFlag(uint32_t alarms, Alarm::List list, int item) {
    return (alarms >> Alarm::BitOf(list, item)) & 1u;
}

// Each field is loaded on its own and relaxed, so one record can mix values from two updates of
// the snapshot.
uint32_t Load(const AtomicWord& w) {
    return w.load(std::memory_order_relaxed);
}
}  // namespace

LogRecord BuildRecord(const StatusSnapshot& s, uint32_t timeOfDay) {
    LogRecord r;
    r.timeOfDay = timeOfDay;
    const uint32_t alarms = Load(s.m_nAlarms);
    const uint32_t relays = Load(s.m_nRelays);
    for (size_t k = 0; k < kColumnCount; ++k) {
        const ColumnDef& c = kColumns[k];
        const bool input1 = c.input == 1;
        switch (c.source) {
            case Source::PhaseVoltage:
                r.SetUInt(k, Load((input1 ? s.m_nUf1 : s.m_nUf2)[c.index]));
                break;
            case Source::LineVoltage:
                r.SetUInt(k, Load((input1 ? s.m_nUl1 : s.m_nUl2)[c.index]));
                break;
            case Source::Frequency:
                // The frequency is held in hundredths: 5002 becomes 50.02.
                r.SetFloat(k, float(Load(input1 ? s.m_nF1 : s.m_nF2)) / 100.0f);
                break;
            case Source::Relay:
                r.SetFlag(k, (relays >> c.index) & 1u);
                break;
            case Source::Alarm:
                r.SetFlag(k, AlarmFlag(alarms, Alarm::InputList(c.input - 1), c.index));
                break;
            case Source::Battery:
                // Zero when m_nBattery is zero; otherwise m_nUbat in tenths, so 245 becomes 24.5.
                r.SetFloat(k, Load(s.m_nBattery) != 0 ? float(Load(s.m_nUbat)) / 10.0f : 0.0f);
                break;
        }
    }
    return r;
}

std::array<ColumnDescriptor, kColumnCount> BuildDescriptors() {
    std::array<ColumnDescriptor, kColumnCount> out;
    for (size_t k = 0; k < kColumnCount; ++k) {
        const ColumnDef& c = kColumns[k];
        // A column without a unit key gets an empty unit text.
        const char16_t* unit = c.unitKey ? CLanguage::GetText(c.unitKey) : u"";
        out[k] = ColumnDescriptor::Make(c.type, CLanguage::GetText(c.nameKey), unit);
    }
    return out;
}

}  // namespace LogFormat

namespace {

class PosixLogFile final : public ILogFile {
public:
    explicit PosixLogFile(int fd) : m_fd(fd) {}
    ~PosixLogFile() override { ::close(m_fd); }

    int64_t Length() override {
        struct stat st;
        return ::fstat(m_fd, &st) == 0 ? int64_t(st.st_size) : -1;
    }
    bool Seek(uint64_t offset) override { return ::lseek(m_fd, off_t(offset), SEEK_SET) == off_t(offset); }
    int64_t Read(void* buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::read(m_fd, static_cast<char*>(buf) + done, n - done);
            if (r < 0 && errno == EINTR) continue;
            // An error after some bytes reports the bytes read so far, so the caller sees a short
            // read; -1 comes only when nothing was read.
            if (r < 0) return done ? int64_t(done) : -1;
            // End of file: the count returned is less than n.
            if (r == 0) break;
            done += size_t(r);
        }
        return int64_t(done);
    }
    int64_t Write(const void* buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::write(m_fd, static_cast<const char*>(buf) + done, n - done);
            if (r < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as failure, so the loop cannot spin for ever.
            if (r <= 0) return done ? int64_t(done) : -1;
            done += size_t(r);
        }
        return int64_t(done);
    }
    bool SetEnd() override {
        // Cuts the file at the current position, so callers Seek first, as DayFile does with the
        // end of its last whole record.
        off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
        return pos >= 0 && ::ftruncate(m_fd, pos) == 0;
    }
    bool Flush() override { return ::fdatasync(m_fd) == 0; }
    FileLock::Result Lock(FileLock::Holder* holder) override { return FileLock::TryLock(m_fd, holder); }

private:
    int m_fd;
};

class PosixFileSystem final : public ILogFileSystem {
public:
    std::unique_ptr<ILogFile> OpenOrCreate(const std::string& path) override {
        int fd;
        do {
            // Without O_EXCL, an existing file is opened as it is; a new one gets 0666 less the
            // umask.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return nullptr;
        // A folder or a device under the log's name is no log file.
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixLogFile>(fd);
    }

    RenameResult RenameNoReplace(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return RenameResult::Done;
        if (errno == EEXIST) return RenameResult::TargetExists;
        // Only EINVAL and ENOSYS mean the flag is unsupported; any other error is a real failure.
        if (errno != EINVAL && errno != ENOSYS) return RenameResult::Failed;
        // File systems without RENAME_NOREPLACE: a hard link never replaces
        // either; where even that is missing, check first and rename.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return RenameResult::Done;
        }
        if (errno == EEXIST) return RenameResult::TargetExists;
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0) return RenameResult::TargetExists;
        return ::rename(from.c_str(), to.c_str()) == 0 ? RenameResult::Done : RenameResult::Failed;
    }
};

}  // namespace

std::string MoveDamagedAside(ILogFileSystem& files, const std::string& path) {
    constexpr int kAsideNames = 100;  // names tried before giving up
    for (int i = 1; i <= kAsideNames; ++i) {
        // Tries path.damaged, then path.damaged-2 up to path.damaged-100. An empty result means no
        // file was moved.
        std::string aside = path + ".damaged";
        if (i > 1) aside += "-" + std::to_string(i);
        switch (files.RenameNoReplace(path, aside)) {
            case ILogFileSystem::RenameResult::Done:
                return aside;
            case ILogFileSystem::RenameResult::TargetExists:
                continue;
            // Anything but a taken name stops at once: other names would fail the same way.
            case ILogFileSystem::RenameResult::Failed:
                return {};
        }
    }
    return {};
}

ILogFileSystem& PosixLogFileSystem() {
    // Built on the first call and shared by every caller after it.
    static PosixFileSystem fs;
    return fs;
}
