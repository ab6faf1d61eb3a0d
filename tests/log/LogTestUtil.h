#pragma once
// Helpers of the log tests: a temporary folder, a fake clock that makes a
// "second" cost nothing, a message recorder, a file layer with faults, and
// whole-file reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "log/FileLock.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"
#include "log/LogThread.h"

namespace logtest {

inline void SetDbFolder(const std::string& folder) {
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, std::size(AppSettings.m_szDbFolder),
                          TextUtil::FromUtf8(folder));
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline int64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

inline std::string DayFilePath(const std::string& folder, unsigned y, unsigned m, unsigned d) {
    return TextUtil::ToUtf8(LogFormat::FileName(TextUtil::FromUtf8(folder), y, m, d));
}

// Loads a language file made of the given "KEY=TEXT" lines; an empty list
// leaves an empty table (every key stands for itself).
inline void LoadLanguage(const std::vector<std::string>& lines) {
    TempDir dir;
    std::string path = dir.File("test.lng");
    {
        std::ofstream f(path, std::ios::binary);
        for (const auto& l : lines) f << l << "\r\n";
    }
    CLanguage::LoadFile(TextUtil::FromUtf8(path).c_str());
}

// Local time on a fixed calendar, advanced only by SleepMs (and by tests).
// OnSleep runs after every sleep, on the writer's thread, so a test can act at
// a given fake moment without any real waiting.
class FakeClock : public ILogClock {
public:
    FakeClock(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ms = 0) {
        struct tm tm {};
        tm.tm_year = int(y) - 1900;
        tm.tm_mon = int(mo) - 1;
        tm.tm_mday = int(d);
        m_base = timegm(&tm);
        m_ms = (int64_t(h) * 3600 + mi * 60 + s) * 1000 + ms;
    }
    LocalTime Now() override {
        time_t t = m_base + time_t(m_ms / 1000);
        struct tm tm {};
        gmtime_r(&t, &tm);
        return LocalTimeOf(tm);
    }
    uint32_t TickMs() override { return m_realTicks ? LinkTickMs() : uint32_t(m_ms); }
    // Steady ticks from the real clock, as a real poller stamps them.
    void UseRealTicks() { m_realTicks = true; }
    void SleepMs(uint32_t ms) override {
        m_ms += ms;
        if (m_realSleepUs) ::usleep(m_realSleepUs);
        if (OnSleep) OnSleep(*this);
    }
    void Advance(int64_t ms) { m_ms += ms; }
    // Milliseconds since the start of the first fake day.
    int64_t Ms() const { return m_ms; }
    void SetRealSleepUs(unsigned us) { m_realSleepUs = us; }

    std::function<void(FakeClock&)> OnSleep;

private:
    time_t m_base = 0;
    std::atomic<int64_t> m_ms{0};  // read by tests from other threads
    unsigned m_realSleepUs = 0;
    bool m_realTicks = false;
};

struct ShownMessage {
    std::u16string text;
    std::u16string caption;
    int64_t atMs;
};

// Records each box shown.
class RecordingMessages : public ILogMessages {
public:
    explicit RecordingMessages(FakeClock* clock = nullptr) : m_clock(clock) {}
    void Show(const std::u16string& text, const std::u16string& caption) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({text, caption, m_clock ? m_clock->Ms() : 0});
    }
    std::vector<ShownMessage> Shown() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    size_t CountStartingWith(const std::u16string& prefix) const {
        size_t n = 0;
        for (const auto& m : Shown())
            if (m.text.rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    FakeClock* m_clock;
    mutable std::mutex m_mutex;
    std::vector<ShownMessage> m_shown;
};

// Notes when the writer asked for a box and when that call returned; the
// box itself is the inner one's.
class EnteredMessages : public ILogMessages {
public:
    explicit EnteredMessages(ILogMessages& inner) : m_inner(inner) {}
    void Show(const std::u16string& text, const std::u16string& caption) override {
        ++entered;
        m_inner.Show(text, caption);
        ++left;
    }
    std::atomic<int> entered{0}, left{0};

private:
    ILogMessages& m_inner;
};

// POSIX files with faults switched on by the test.
class FaultyFileSystem : public ILogFileSystem {
public:
    struct Faults {
        int failOpens = 0;              // the next n opens fail
        int64_t shortHeaderRead = -1;   // a read of 64 bytes returns this many
        int failLengths = 0;            // the next n length queries fail
        int writesBeforeFailure = -1;   // successful writes before every write fails (-1: never)
        int64_t failedWriteBytes = -1;  // what a failing write returns (-1 or a partial count)
        int failedWritesLeft = -1;      // failing writes before writing works again (-1: for ever)
        bool failRenames = false;       // every rename fails (a read-only folder)
        int failSetEnds = 0;            // the next n cut-backs fail
    };
    Faults faults;
    int opens = 0, closes = 0, flushes = 0, writes = 0;

    std::unique_ptr<ILogFile> OpenOrCreate(const std::string& path) override {
        ++opens;
        if (faults.failOpens > 0) {
            --faults.failOpens;
            return nullptr;
        }
        auto inner = PosixLogFileSystem().OpenOrCreate(path);
        if (!inner) return nullptr;
        return std::make_unique<File>(*this, std::move(inner));
    }
    RenameResult RenameNoReplace(const std::string& from, const std::string& to) override {
        if (faults.failRenames) return RenameResult::Failed;
        return PosixLogFileSystem().RenameNoReplace(from, to);
    }

private:
    class File : public ILogFile {
    public:
        File(FaultyFileSystem& fs, std::unique_ptr<ILogFile> inner) : m_fs(fs), m_inner(std::move(inner)) {}
        ~File() override { ++m_fs.closes; }
        int64_t Length() override {
            if (m_fs.faults.failLengths > 0) {
                --m_fs.faults.failLengths;
                return -1;
            }
            return m_inner->Length();
        }
        bool Seek(uint64_t o) override { return m_inner->Seek(o); }
        int64_t Read(void* b, size_t n) override {
            if (m_fs.faults.shortHeaderRead >= 0 && n == LogFormat::kHeaderSize) {
                int64_t got = m_inner->Read(b, size_t(m_fs.faults.shortHeaderRead));
                m_fs.faults.shortHeaderRead = -1;
                return got;
            }
            return m_inner->Read(b, n);
        }
        int64_t Write(const void* b, size_t n) override {
            auto& f = m_fs.faults;
            ++m_fs.writes;
            if (f.writesBeforeFailure == 0 && f.failedWritesLeft != 0) {
                if (f.failedWritesLeft > 0) --f.failedWritesLeft;
                if (f.failedWriteBytes > 0)
                    return m_inner->Write(b, std::min<size_t>(n, size_t(f.failedWriteBytes)));
                return -1;
            }
            if (f.writesBeforeFailure > 0) --f.writesBeforeFailure;
            return m_inner->Write(b, n);
        }
        bool SetEnd() override {
            if (m_fs.faults.failSetEnds > 0) {
                --m_fs.faults.failSetEnds;
                return false;
            }
            return m_inner->SetEnd();
        }
        FileLock::Result Lock(FileLock::Holder* holder) override { return m_inner->Lock(holder); }
        bool Flush() override {
            ++m_fs.flushes;
            return m_inner->Flush();
        }

    private:
        FaultyFileSystem& m_fs;
        std::unique_ptr<ILogFile> m_inner;
    };
};

// Stands for a poller whose cycles all succeed: a whole cycle of the live
// words has just ended.
inline void StampGoodCycle(LinkState& state, FakeClock& clock) {
    state.PublishLiveWords(clock.TickMs());
}

// Runs the writer on this thread until the fake clock reaches stopAtMs (or a
// test's own OnSleep clears the flag). Unless livePoller is false, a good poll
// cycle is stamped at every sleep, before each.
inline int RunWriter(LinkState& state, FakeClock& clock, ILogMessages* messages, int64_t stopAtMs,
                     ILogFileSystem* files = nullptr, std::function<void(FakeClock&)> each = {},
                     bool livePoller = true) {
    clock.OnSleep = [&state, stopAtMs, each, livePoller](FakeClock& c) {
        if (livePoller) StampGoodCycle(state, c);
        if (each) each(c);
        if (c.Ms() >= stopAtMs) state.m_bRunning = 0;
    };
    if (livePoller) StampGoodCycle(state, clock);
    state.m_bRunning = 1;
    LogEnvironment env;
    env.clock = &clock;
    env.files = files;
    return LogThread(&state, messages, AppSettings, env);
}

inline int64_t At(unsigned h, unsigned m, unsigned s, unsigned ms = 0) {
    return (int64_t(h) * 3600 + m * 60 + s) * 1000 + ms;
}

inline std::vector<LogFormat::LogRecord> Records(const std::vector<uint8_t>& file) {
    std::vector<LogFormat::LogRecord> out;
    for (size_t off = LogFormat::kDataOffset; off + LogFormat::kRecordSize <= file.size();
         off += LogFormat::kRecordSize)
        out.push_back(LogFormat::DecodeRecord(file.data() + off));
    return out;
}

// Another process writing a file: a child that opens path (creating it),
// takes the writers' lock and holds it until Release (or the end of the
// object). Only async-signal-safe calls run in the child.
class ForeignWriter {
public:
    explicit ForeignWriter(const std::string& path) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            const char ok = fd >= 0 && FileLock::TryLock(fd) == FileLock::Result::Taken ? 'y' : 'n';
            if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
            char c;
            while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        char ok = 'n';
        if (m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y') m_holding = true;
        ::close(ready[0]);
    }
    ~ForeignWriter() { Release(); }
    bool Holding() const { return m_holding; }
    pid_t Pid() const { return m_pid; }
    // Ends the child, and with it its lock.
    void Release() {
        if (m_hold >= 0) ::close(m_hold);
        m_hold = -1;
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        m_holding = false;
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    bool m_holding = false;
};

// A whole day file of 7 March 2024 with two records, then the same file with
// one header field changed the way a flipped bit or byte changes it: each must
// be set aside by a writer, never appended to on a shifted grid.
struct HeaderDamage {
    const char* what;
    std::vector<uint8_t> bytes;
};
inline std::vector<HeaderDamage> HeaderDamages() {
    auto withField = [](size_t ofs, uint32_t value) {
        LogFormat::LogHeader h = LogFormat::LogHeader::ForDate(2024, 3, 7);
        auto header = LogFormat::EncodeHeader(h);
        for (int i = 0; i < 4; ++i) header[ofs + size_t(i)] = uint8_t(value >> (8 * i));
        std::vector<uint8_t> file(header.begin(), header.end());
        for (const auto& d : std::array<LogFormat::ColumnDescriptor, LogFormat::kColumnCount>{}) {
            const auto b = LogFormat::EncodeDescriptor(d);
            file.insert(file.end(), b.begin(), b.end());
        }
        for (uint32_t s : {1u, 2u}) {
            LogFormat::LogRecord r;
            r.timeOfDay = LogFormat::TimeOfDay(9, 0, s);
            r.SetUInt(0, 230);
            const auto b = LogFormat::EncodeRecord(r);
            file.insert(file.end(), b.begin(), b.end());
        }
        return file;
    };
    namespace Ofs = LogFormat::HeaderOfs;
    return {
        {"data offset, low bit flipped (4739)", withField(Ofs::kDataOffset, 4738 ^ 0x1)},
        {"data offset, a bit of its second byte flipped (4994)", withField(Ofs::kDataOffset, 4738 ^ 0x100)},
        {"data offset one record on (5070)", withField(Ofs::kDataOffset, 4738 + 332)},
        {"header size 65", withField(Ofs::kHeaderSize, 65)},
        {"header size 0", withField(Ofs::kHeaderSize, 0)},
    };
}

}  // namespace logtest
