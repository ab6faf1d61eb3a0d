/*
 * Runs the logging thread. LogThread builds a LogWriter over the shared LinkState, using the
 * injected clock and file system when they are given and the system ones otherwise; Run loops
 * until m_bRunning becomes 0. The loop checks the clock every 250 ms and acts once for each new
 * wall-clock second: it opens the day file when none is open, moves to a new file when the date
 * changes, and otherwise appends one record built from a fresh link cycle. DayFile holds the open
 * file, while LogWriter keeps the day that file belongs to and the state that rations error
 * messages.
 */
#include "log/LogThread.h"

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "log/DayFile.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"

// localtime_r is the reentrant form, which matters because this runs on its own thread.
LocalTime LocalTimeAt(int64_t epochSeconds) {
    const time_t t = time_t(epochSeconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    return LocalTimeOf(tm);
}

// tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1.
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

// The wait between clock checks within one second, so a new second is acted on up to about 250 ms
// late.
constexpr uint32_t kPollMs = 250;
// After a message is shown, further messages stay held back until this many new seconds have
// passed.
constexpr unsigned kQuietSeconds = 10;

bool SameDay(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

class LogWriter {
public:
    LogWriter(LinkState& state, ILogMessages* messages, const CAppSettings& settings, ILogClock& clock,
              ILogFileSystem& files)
        : m_state(state), m_messages(messages), m_settings(settings), m_clock(clock), m_file(files) {}

    // Only the seconds field is compared, so any change of that number counts as a new second.
    // Inside a second, a running value other than 1 ends the loop instead of sleeping. Because
    // m_lastSecond starts at 0, a start during second 0 waits for second 1.
    void Run() {
        while (Running() != 0) {
            const LocalTime now = m_clock.Now();
            if (now.second == m_lastSecond) {
                if (Running() != 1) break;
                m_clock.SleepMs(kPollMs);
                continue;
            }
            m_lastSecond = now.second;
            // Example: after HoldBackAndShow sets the count to 0, the 11th new second makes it 11
            // > 10 and messages are allowed again.
            if (!m_allowed && ++m_quietCount > kQuietSeconds) {
                m_allowed = true;
                m_quietCount = 0;
            }
            if (m_file.IsOpen() && !SameDay(now, m_fileDay)) {
                // A new day goes into its own file, with its own header and date.
                Open(now);
                if (m_file.IsOpen()) WriteRecord(now);
            } else if (!m_file.IsOpen()) {
                Open(now);
            } else {
                WriteRecord(now);
            }
        }
        // Closes the day file when the loop ends.
        m_file.Close();
    }

private:
    uint32_t Running() const { return m_state.m_bRunning.load(); }

    // m_szDbFolder is a fixed array; its length runs to the terminator and never past the array's
    // size.
    std::u16string Folder() const {
        return std::u16string(m_settings.m_szDbFolder,
                              TextUtil::Length(m_settings.m_szDbFolder, std::size(m_settings.m_szDbFolder)));
    }

    std::u16string DayPath(const LocalTime& t) const {
        return LogFormat::FileName(Folder(), t.year, t.month, t.day);
    }

    // The text of key followed by path (the day's file unless given).
    void HoldBackAndShow(const char16_t* key, const LocalTime& t, const std::u16string& path = {}) {
        // The quiet period starts even when there is no message sink, so the rationing behaves the
        // same with or without one.
        m_allowed = false;
        m_quietCount = 0;
        if (!m_messages) return;
        std::u16string text = CLanguage::GetText(key);
        text += path.empty() ? DayPath(t) : path;
        m_messages->Show(text, CLanguage::GetText(u"MSG_TITLE_ERROR"));
    }

    // Another writer (a second panel on this folder, ats-logger) holds the
    // day file: this one writes nothing and tries again at every second. Said
    // once, when that begins; logging then starts without another word.
    void ReportLocked(const LocalTime& t, const FileLock::Holder& holder) {
        // Open clears m_lockReported on every result except CannotOpen and Locked, so a lock that
        // appears after a successful open is reported again.
        if (m_lockReported || !m_messages) return;
        m_lockReported = true;
        std::u16string text = CLanguage::GetText(kMsgDbLocked) + DayPath(t);
        const std::string who = FileLock::Describe(holder);
        if (!who.empty()) text += u"\n" + TextUtil::FromUtf8(who);
        m_messages->Show(text, CLanguage::GetText(u"MSG_TITLE_WARNING"));
    }

    void Open(const LocalTime& t) {
        // Set before opening, so a failed open still marks the day; while no file is open, Run
        // calls Open again at each second with the current time.
        m_fileDay = t;
        const DayFile::OpenResult opened =
            m_file.Open(TextUtil::ToUtf8(DayPath(t)), t.year, t.month, t.day, LogFormat::BuildDescriptors());
        if (opened.what != DayFile::Opened::CannotOpen && opened.what != DayFile::Opened::Locked)
            m_lockReported = false;
        switch (opened.what) {
            case DayFile::Opened::Appending:
            case DayFile::Opened::Created:
                // A working file allows messages again at once, without waiting out the quiet
                // period.
                m_allowed = true;
                break;
            case DayFile::Opened::CannotOpen:
                if (m_allowed) HoldBackAndShow(kMsgDbCreateErr, t);
                break;
            case DayFile::Opened::Locked:
                ReportLocked(t, opened.holder);
                break;
            case DayFile::Opened::LengthUnknown:
            case DayFile::Opened::HeaderUnreadable:
            case DayFile::Opened::CannotCutBack:
                break;  // left as it is and tried again at the next second
            case DayFile::Opened::MovedAside:
                // The new file is built at the next second.
                HoldBackAndShow(kMsgDbFileErr, t, TextUtil::FromUtf8(opened.asidePath));
                break;
            case DayFile::Opened::CannotMoveAside:
                // Tried again at every second, shown once per quiet period.
                if (m_allowed) HoldBackAndShow(kMsgDbFileKeepErr, t);
                break;
            case DayFile::Opened::HeaderNotWritten:
                if (m_allowed) HoldBackAndShow(kMsgDbWriteErr, t);
                break;
        }
    }

    void WriteRecord(const LocalTime& t) {
        // Only the words of one whole, recent cycle: without one the second
        // stays a gap, which is the truth about a dead or failing link.
        CycleCopy cycle;
        // With no fresh cycle the second is skipped without any message.
        if (!TakeFreshCycle(m_state, m_clock.TickMs(), cycle)) return;
        StatusSnapshot words;
        cycle.CopyTo(words);
        const auto record = LogFormat::BuildRecord(words, LogFormat::TimeOfDay(t.hour, t.minute, t.second));
        // A failed append is reported only when messages are allowed, so a disk that keeps failing
        // gives one message per quiet period.
        if (!m_file.Append(record) && m_allowed) HoldBackAndShow(kMsgDbWriteErr, t);
    }

    LinkState& m_state;
    ILogMessages* m_messages;
    const CAppSettings& m_settings;
    ILogClock& m_clock;
    DayFile m_file;
    LocalTime m_fileDay;
    unsigned m_lastSecond = 0;
    bool m_allowed = true;
    bool m_lockReported = false;
    unsigned m_quietCount = 0;
};

}  // namespace

ILogClock& SystemLogClock() {
    // A function-local static, built on first use; C++ makes that first construction thread-safe.
    static SystemClock clock;
    return clock;
}

int LogThread(LinkState* state, ILogMessages* messages, const CAppSettings& settings,
              const LogEnvironment& env) {
    // A null state returns -1 without starting. Otherwise the call blocks until m_bRunning becomes
    // 0 and then returns 0.
    if (state == nullptr) return -1;
    LogWriter writer(*state, messages, settings, env.clock ? *env.clock : SystemLogClock(),
                     env.files ? *env.files : PosixLogFileSystem());
    writer.Run();
    return 0;
}
