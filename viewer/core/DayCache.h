#pragma once
// What the span view keeps of one day, cached per user so that a year opens
// at once the second time: the day's columns, a per-minute summary of every
// column (minimum, maximum, first, last, count) and its runs. An entry is
// keyed by the files it was made from (the day's and the day before's: a
// panel that ran over midnight left records of the day there) and by the log
// folder's real path, so a changed, replaced or growing day, or another
// folder with the same dates, is never taken for it. Entries live in the
// user's cache folder, never beside the logs (that folder may be read-only or
// shared); a damaged entry is read as none and made again.
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/core/Events.h"
#include "viewer/core/LogDay.h"
#include "viewer/core/Reduce.h"

namespace qmp {

struct SpanBucket {
    float min = 0, max = 0, first = 0, last = 0;
    uint32_t count = 0;     // finite samples
    bool joinPrev = false;  // the first sample continues the one before it without a gap
};

// Seconds per bucket of a day summary.
constexpr uint32_t kMinuteSeconds = 60;
constexpr size_t kMinutesPerDay = kSecondsPerDay / kMinuteSeconds;

struct DaySummary {
    std::vector<ColumnInfo> columns;
    uint64_t records = 0;
    bool leftOver = false;  // the day's file held records of the next day
    // minutes[c]: kMinutesPerDay buckets; empty for a column the viewer does not know.
    std::vector<std::vector<SpanBucket>> minutes;
    // Runs in seconds of the day, on (value >= 0.5) and present.
    std::vector<std::vector<Run>> onRuns, presentRuns;
};

// What events are made of in one day file: its samples as runs of seconds
// one after the other that events cannot tell apart (the same StateKey), each
// with the first sample of the run. Times are local seconds (Events.h),
// including the records written after the file's midnight.
struct SampleRun {
    Sample first;
    uint32_t seconds = 1;
};
struct FileRuns {
    bool readable = false;                    // a log whose records could be read
    std::vector<std::u16string> columnNames;  // the file's own
    std::vector<Note> notes;                  // what is wrong with it
    std::vector<SampleRun> runs;
};
// Adds s to runs, joining it to the last run when it follows it by a second
// and events could not tell them apart.
void AddSample(std::vector<SampleRun>& runs, const Sample& s);

// Size, modification time and identity of a file; all 0 when it is missing.
struct FileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

class DayCache {
public:
    // The user's cache folder for the viewer: $XDG_CACHE_HOME/ats-panel, else
    // ~/.cache/ats-panel; "" when neither can be told.
    static std::string DefaultRoot();

    // Entries of logFolder under root ("": no cache at all).
    DayCache(const std::string& logFolder, const std::string& root);
    bool Enabled() const { return !m_folder.empty(); }

    // The entry of day when it was made from files stamped as given.
    bool Load(int64_t day, const FileStamp& file, const FileStamp& before, DaySummary& out) const;
    // Stores an entry; quietly nothing when the cache folder cannot be written.
    void Store(int64_t day, const FileStamp& file, const FileStamp& before, const DaySummary& s) const;
    // Where the entry of day lives (for tests).
    std::string EntryPath(int64_t day) const;

    // The runs of the file of day, when made from the file stamped as given.
    bool LoadRuns(int64_t day, const FileStamp& file, FileRuns& out) const;
    void StoreRuns(int64_t day, const FileStamp& file, const FileRuns& runs) const;
    std::string RunsPath(int64_t day) const;

private:
    std::string m_logFolder;  // real path
    std::string m_folder;     // of this log folder's entries; "" when disabled
};

}  // namespace qmp
