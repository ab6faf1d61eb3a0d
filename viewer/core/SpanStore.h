#pragma once
// The plots of a span of days on one time axis (seconds since the first day's
// midnight), kept as min/max summaries at a few fixed resolutions: each day is
// read, reduced and dropped, so memory grows with the number of summaries, not
// with the records, and zooming or panning never reads a file again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer/core/Classify.h"
#include "viewer/core/DayCache.h"
#include "viewer/core/LogDay.h"
#include "viewer/core/Reduce.h"

namespace qmp {

// Seconds per summary, finest first; each divides the next.
constexpr uint32_t kSpanResolutions[] = {kMinuteSeconds, 600, 3600};
constexpr size_t kSpanLevels = sizeof kSpanResolutions / sizeof kSpanResolutions[0];
// Spans longer than this keep no per-minute level: a year of it would take
// half a gigabyte. They are drawn from the 10-minute level at the finest.
constexpr int kMinuteLevelDays = 62;

struct SpanReadOptions {
    std::string cacheRoot;  // of the day summaries (DayCache); "" for none
    // Told after each day read: days done, days in all (on the reading thread).
    std::function<void(int done, int total)> progress;
    const std::atomic<bool>* cancel = nullptr;  // set: stop after the day being read
    // Only the days the cache holds (a first picture at once); the others
    // are counted in DaysNotCached().
    bool cachedOnly = false;
};

// The level to draw secondsPerPixel with: the coarsest whose summaries are
// still no wider than a pixel column, else the finest.
size_t ChooseLevel(double secondsPerPixel);

class SpanStore {
public:
    // Reads days fromDay to toDay (day numbers as in Events.h, both included)
    // of folder's "YYYY-MM-DD.qmp" files, with the rule of the one-day view:
    // a file's records after its midnight go to the next day.
    void Open(const std::string& folder, int64_t fromDay, int64_t toDay, const SpanReadOptions& options = {});
    // Open stopped on options.cancel before its last day.
    bool Cancelled() const { return m_cancelled; }
    // Days whose summary came from the cache in the last Open (and refreshes).
    int DaysFromCache() const { return m_daysFromCache; }
    // Days with a file that a cachedOnly Open left out.
    int DaysNotCached() const { return m_daysNotCached; }
    // Reads one day of the span again (today's file grows). True when it changed.
    bool RefreshDay(int64_t day);
    void Close() { *this = SpanStore(); }

    int64_t FromDay() const { return m_from; }
    int Days() const { return m_days; }
    double Length() const { return double(m_days) * kSecondsPerDay; }
    bool Empty() const { return m_records == 0; }
    uint64_t Records() const { return m_records; }
    // Time of the first and just after the last record, or 0, 0.
    std::pair<double, double> DataRange() const;

    const std::vector<ColumnInfo>& Columns() const { return m_columns; }
    const std::vector<PlotGroup>& Groups() const { return m_groups; }
    // Files of the span read, and those that exist but could not be read (file name, note).
    int FilesRead() const { return m_filesRead; }
    const std::vector<std::pair<std::string, Note>>& Problems() const { return m_problems; }

    // Empty for the per-minute level of a span longer than kMinuteLevelDays.
    const std::vector<SpanBucket>& Buckets(size_t level, size_t column) const {
        return m_levels[level][column];
    }
    // Column c over [t0, t1) reduced to width pixel columns from the level
    // that suits the view. firstIndex/lastIndex of the bins are bucket numbers.
    void Reduce(size_t column, double t0, double t1, int width, std::vector<PixelBin>& out) const;
    // Runs of a lane column in span seconds, on (value >= 0.5) or present.
    const std::vector<Run>& Runs(size_t column, bool on) const {
        return on ? m_onRuns[column] : m_presentRuns[column];
    }

private:
    void ReadDay(int index);
    // The summary of the day at index from the cache or its file; false when
    // there is nothing to show (missing, or unreadable and noted).
    bool SummariseDay(int index, const std::string& path, DaySummary& out);
    void TakeColumns(const std::vector<ColumnInfo>& columns);
    void PlaceDay(int index, const DaySummary& s);
    void RebuildRuns(size_t column);

    std::string m_folder;
    std::string m_cacheRoot;
    int m_daysFromCache = 0;
    int m_daysNotCached = 0;
    bool m_cachedOnly = false;
    bool m_cancelled = false;
    int64_t m_from = 0;
    int m_days = 0;
    uint64_t m_records = 0;
    std::vector<uint64_t> m_dayRecords, m_daySizes;
    std::vector<bool> m_dayLeftOver;  // the day's file held records of the next day
    std::vector<ColumnInfo> m_columns;
    std::vector<PlotGroup> m_groups;
    int m_filesRead = 0;
    std::vector<std::pair<std::string, Note>> m_problems;
    // m_levels[level][column][bucket]
    std::vector<std::vector<std::vector<SpanBucket>>> m_levels;
    // Per day and column, joined over the span into m_onRuns / m_presentRuns.
    std::vector<std::vector<std::vector<Run>>> m_dayOnRuns, m_dayPresentRuns;
    std::vector<std::vector<Run>> m_onRuns, m_presentRuns;
};

}  // namespace qmp
