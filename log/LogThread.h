#pragma once
// The log writer: a worker thread that appends one record a second to the
// day's log file in the settings' m_szDbFolder while state->m_bRunning is 1.
//
// Starting and stopping it (connection code):
//
//     state.m_bRunning = 1;            // before PollThread and LogThread start
//     if (settings.m_bDatabase != 0)
//         logThread = std::thread(LogThread, &state, &qtLogMessages, std::cref(settings));
//     ...
//     state.m_bRunning = 0;            // disconnect
//     if (logThread.joinable()) logThread.join();
//
// The writer never waits for one of its message boxes: it shows the box and
// goes on trying at every second, so logging resumes the moment writing works
// again, whether or not anybody has closed the box. The join is safe on the
// user-interface thread at any time: the writer never needs the UI thread,
// flushes and closes the file, and returns within about 250 ms of m_bRunning
// reading 0. state, messages and settings must outlive the thread.
//
// Durability: each record is one unbuffered write(2), so a record whose write
// succeeded survives a crash of the program; the file is synced to disk after
// the descriptors of a new file and at the end, not per record. Whatever a
// crash or power loss leaves half written is cut back to whole records by the
// next start, which then appends. A record write that fails part way is cut
// off at once, so later records stay on the 332-byte grid.
#include <cstdint>
#include <string>

#include "base/AppSettings.h"
#include "link/LinkState.h"

class ILogFileSystem;

// Local wall-clock time, as localtime_r gives it (month 1-12, full year).
struct LocalTime {
    unsigned year = 0, month = 0, day = 0;
    unsigned hour = 0, minute = 0, second = 0;
};

// The local time of a moment given in seconds since the epoch.
LocalTime LocalTimeAt(int64_t epochSeconds);
// The fields of a broken-down time (localtime_r's, or gmtime_r's for a clock
// that runs in UTC).
LocalTime LocalTimeOf(const struct tm& tm);

// Time source of the writer; tests use a fake one so a "second" is fast.
class ILogClock {
public:
    virtual ~ILogClock() = default;
    virtual LocalTime Now() = 0;
    // Steady milliseconds; wraps at 2^32.
    virtual uint32_t TickMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};
// localtime_r, CLOCK_MONOTONIC, real sleeps.
ILogClock& SystemLogClock();

// How the writer shows its error boxes (error icon, topmost, no owner window).
class ILogMessages {
public:
    virtual ~ILogMessages() = default;
    // Puts one box on screen and returns at once, without waiting for the
    // user. Called on the writer's thread.
    virtual void Show(const std::u16string& text, const std::u16string& caption) = 0;
};

// What the writer runs on; null members mean the real ones.
struct LogEnvironment {
    ILogClock* clock = nullptr;
    ILogFileSystem* files = nullptr;
};

// Thread entry. -1 at once when state is null, else 0 when it ends. messages
// may be null (errors are then not shown, only handled).
int LogThread(LinkState* state, ILogMessages* messages, const CAppSettings& settings,
              const LogEnvironment& env = {});

// Message keys, each followed in the text by the full path of the day's file.
inline constexpr const char16_t* kMsgDbCreateErr = u"MSG_DBCREATE_ERR";
inline constexpr const char16_t* kMsgDbFileErr = u"MSG_DBFILE_ERR";
inline constexpr const char16_t* kMsgDbWriteErr = u"MSG_DBWRITE_ERR";
// A damaged day file that could not be moved aside (followed by its path).
inline constexpr const char16_t* kMsgDbFileKeepErr = u"MSG_DBFILE_KEEP_ERR";
// Another program writes the day file (followed by its path, then a line
// naming the program and its process id where known).
inline constexpr const char16_t* kMsgDbLocked = u"MSG_DBLOCKED";
