#include "LogThread.h"

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "AppSettings.h"
#include "CLanguage.h"
#include "LogFile.h"
#include "LogFormat.h"
#include "TextUtil.h"

LocalTime LocalTimeAt(int64_t epochSeconds) {
    const time_t t = time_t(epochSeconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    return LocalTimeOf(tm);
}

LocalTime LocalTimeOf(const struct tm& tm) {
    LocalTime lt;
    lt.year = unsigned(tm.tm_year + 1900);
    lt.month = unsigned(tm.tm_mon + 1);
    lt.day = unsigned(tm.tm_mday);
    lt.hour = unsigned(tm.tm_hour);
    lt.minute = unsigned(tm.tm_min);
    lt.second = unsigned(tm.tm_sec);
    return lt;
}

namespace {

class SystemClock final : public ILogClock {
public:
    LocalTime Now() override { return LocalTimeAt(time(nullptr)); }
    uint32_t TickMs() override { return LinkTickMs(); }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

constexpr uint32_t kPollMs = 250;
constexpr unsigned kQuietSeconds = 10;

bool SameDay(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

class LogWriter {
public:
    LogWriter(LinkState& state, ILogMessages* messages, ILogClock& clock, ILogFileSystem& files)
        : m_state(state), m_messages(messages), m_clock(clock), m_files(files) {}

    void Run() {
        while (Running() != 0) {
            const LocalTime now = m_clock.Now();
            if (now.second == m_lastSecond) {
                if (Running() != 1) break;
                m_clock.SleepMs(kPollMs);
                continue;
            }
            m_lastSecond = now.second;
            if (!m_allowed && ++m_quietCount > kQuietSeconds) {
                m_allowed = true;
                m_quietCount = 0;
            }
            if (m_file && !SameDay(now, m_fileDay)) {
                // A new day goes into its own file, with its own header and date.
                m_file->Flush();
                m_file.reset();
                Open(now);
                if (m_file) WriteRecord(now);
            } else if (!m_file) {
                Open(now);
            } else {
                WriteRecord(now);
            }
        }
        if (m_file) {
            m_file->Flush();
            m_file.reset();
        }
    }

private:
    uint32_t Running() const { return m_state.m_bRunning.load(); }

    std::u16string Folder() const {
        return std::u16string(
            AppSettings.m_szDbFolder,
            TextUtil::Length(AppSettings.m_szDbFolder, std::size(AppSettings.m_szDbFolder)));
    }

    std::u16string DayPath(const LocalTime& t) const {
        return LogFormat::FileName(Folder(), t.year, t.month, t.day);
    }

    // The text of key followed by path (the day's file unless given).
    void HoldBackAndShow(const char16_t* key, const LocalTime& t, const std::u16string& path = {}) {
        m_allowed = false;
        m_quietCount = 0;
        if (!m_messages) return;
        std::u16string text = CLanguage::GetText(key);
        text += path.empty() ? DayPath(t) : path;
        m_messages->Show(text, CLanguage::GetText(u"MSG_TITLE_ERROR"));
    }

    // Gives up a new file whose header or descriptors did not get through:
    // it is cut back to nothing (it held no records), closed and built again
    // at the next second, so logging resumes as soon as writing works.
    void AbandonNewFile(const LocalTime& t) {
        m_file->Seek(0);
        m_file->SetEnd();
        m_file.reset();
        if (m_allowed) HoldBackAndShow(kMsgDbWriteErr, t);
    }

    // Another writer (a second panel on this folder, ats-logger) holds the
    // day file: this one writes nothing and tries again at every second. Said
    // once, when that begins; logging then starts without another word. A
    // file system without locks is logged to as before.
    bool TakeLock(const LocalTime& t) {
        FileLock::Holder holder;
        if (m_file->Lock(&holder) != FileLock::Result::Held) {
            m_lockReported = false;
            return true;
        }
        m_file.reset();
        if (m_lockReported || !m_messages) return false;
        m_lockReported = true;
        std::u16string text = CLanguage::GetText(kMsgDbLocked) + DayPath(t);
        const std::string who = FileLock::Describe(holder);
        if (!who.empty()) text += u"\n" + TextUtil::FromUtf8(who);
        m_messages->Show(text, CLanguage::GetText(u"MSG_TITLE_WARNING"));
        return false;
    }

    void Open(const LocalTime& t) {
        const std::string name = TextUtil::ToUtf8(DayPath(t));
        m_file = m_files.OpenOrCreate(name);
        m_fileDay = t;
        if (!m_file) {
            if (m_allowed) HoldBackAndShow(kMsgDbCreateErr, t);
            return;
        }
        if (!TakeLock(t)) return;
        const int64_t length = m_file->Length();
        if (length < 0 || !m_file->Seek(0)) {
            // Unknown length: rebuilding it as new could wipe a good file. Retry.
            m_file.reset();
            return;
        }
        if (length >= int64_t(LogFormat::kHeaderSize)) {
            LogFormat::HeaderBytes bytes{};
            if (m_file->Read(bytes.data(), bytes.size()) != int64_t(bytes.size())) {
                m_file.reset();
                return;
            }
            const LogFormat::LogHeader h = LogFormat::DecodeHeader(bytes.data());
            if (LogFormat::IsAppendableHeader(h, uint64_t(length))) {
                m_pos = LogFormat::WholeRecordsLength(h, uint64_t(length));
                if (!m_file->Seek(m_pos)) {
                    m_file.reset();  // appending here would overwrite the descriptors
                    return;
                }
                m_file->SetEnd();
                m_allowed = true;
                return;
            }
            // Kept whole beside the new file: one damaged byte, or a file of
            // another version, must not cost the day's records.
            m_file.reset();
            const std::string aside = MoveDamagedAside(m_files, name);
            if (!aside.empty()) {
                HoldBackAndShow(kMsgDbFileErr, t, TextUtil::FromUtf8(aside));
            } else if (m_allowed) {
                // Left as it is; tried again at every second, shown once per quiet period.
                HoldBackAndShow(kMsgDbFileKeepErr, t);
            }
            return;
        }
        // New (or too short to hold a header): rebuilt from the start.
        m_file->SetEnd();
        m_pos = 0;
        const auto header = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(t.year, t.month, t.day));
        const int64_t written = m_file->Write(header.data(), header.size());
        m_pos += uint64_t(written > 0 ? written : 0);
        if (written != int64_t(header.size())) {
            AbandonNewFile(t);
            return;
        }
        for (const auto& d : LogFormat::BuildDescriptors()) {
            const auto bytes = LogFormat::EncodeDescriptor(d);
            if (m_file->Write(bytes.data(), bytes.size()) != int64_t(bytes.size())) {
                AbandonNewFile(t);
                return;
            }
            m_pos += bytes.size();
        }
        m_file->Flush();
        m_allowed = true;
    }

    void WriteRecord(const LocalTime& t) {
        // Only the words of one whole, recent cycle: without one the second
        // stays a gap, which is the truth about a dead or failing link.
        CycleCopy cycle;
        if (!TakeFreshCycle(m_state, m_clock.TickMs(), cycle)) return;
        StatusSnapshot words;
        cycle.CopyTo(words);
        const auto record = LogFormat::BuildRecord(words, LogFormat::TimeOfDay(t.hour, t.minute, t.second));
        const auto bytes = LogFormat::EncodeRecord(record);
        const int64_t written = m_file->Write(bytes.data(), bytes.size());
        if (written == int64_t(bytes.size())) {
            m_pos += bytes.size();
            return;
        }
        // Drop the partial record so later records stay on the 332-byte grid
        // instead of being shifted by the bytes that did get through.
        if (written > 0) {
            m_file->Seek(m_pos);
            m_file->SetEnd();
        }
        if (m_allowed) HoldBackAndShow(kMsgDbWriteErr, t);
    }

    LinkState& m_state;
    ILogMessages* m_messages;
    ILogClock& m_clock;
    ILogFileSystem& m_files;
    std::unique_ptr<ILogFile> m_file;
    uint64_t m_pos = 0;
    LocalTime m_fileDay;
    unsigned m_lastSecond = 0;
    bool m_allowed = true;
    bool m_lockReported = false;
    unsigned m_quietCount = 0;
};

}  // namespace

ILogClock& SystemLogClock() {
    static SystemClock clock;
    return clock;
}

int LogThread(LinkState* state, ILogMessages* messages) {
    return LogThread(state, messages, LogEnvironment{});
}

int LogThread(LinkState* state, ILogMessages* messages, const LogEnvironment& env) {
    if (state == nullptr) return -1;
    LogWriter writer(*state, messages, env.clock ? *env.clock : SystemLogClock(),
                     env.files ? *env.files : PosixLogFileSystem());
    writer.Run();
    return 0;
}
