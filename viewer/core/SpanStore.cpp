/*
 * Builds a span's plots as min/max summaries at several resolutions, one day at a time. Open sizes
 * the per-day bookkeeping and calls ReadDay for each day. ReadDay gets a DaySummary from the cache
 * or the file through SummariseDay. The first day with records fixes the columns and allocates the
 * levels (TakeColumns), and PlaceDay copies each day's minute buckets in and merges them into the
 * coarser levels. Each day's runs are kept separately and joined over the whole span by
 * RebuildRuns after every Open or refresh; Reduce then draws from whichever level suits the pixel
 * width.
 */
#include "viewer/core/SpanStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "viewer/core/Events.h"
#include "viewer/core/FileRead.h"
#include "viewer/core/LogReader.h"

namespace qmp {
namespace {

// A day file is summarised into the cache once nobody has written it for this long.
constexpr int kCacheAfterQuietSeconds = 600;

std::string DayPath(const std::string& folder, int64_t day) {
    return DayFilePath(folder, DayText(day));
}

// A missing file reports size 0 with exists false, so RefreshDay sees a missing file and an empty
// one as the same size.
uint64_t FileSize(const std::string& path, bool& exists) {
    struct stat st {};
    exists = ::stat(path.c_str(), &st) == 0;
    return exists ? static_cast<uint64_t>(st.st_size) : 0;
}

// Appends day runs shifted to span time, joining a run that goes on over midnight.
void JoinRuns(std::vector<Run>& into, const std::vector<Run>& day) {
    for (const Run& r : day) {
        // A run that starts at or after the previous run's end and no more than kMaxJoinSeconds
        // later extends that run, e.g. one ending at a day's last second and the next starting at
        // the following midnight become one; a new run gets 0 in its two other fields.
        if (!into.empty() && r.startTime >= into.back().endTime &&
            r.startTime - into.back().endTime <= kMaxJoinSeconds)
            into.back().endTime = r.endTime;
        else
            into.push_back(Run{r.startTime, r.endTime, 0, 0});
    }
}

// One day of the finest level, from the day's records of one column.
void FillFinestLevel(const LogDay& d, const float* v, SpanBucket* b) {
    std::fill(b, b + kMinutesPerDay, SpanBucket{});
    for (size_t i = 0; i < d.Count(); ++i) {
        // Non-finite values add nothing to count, min or max, so a minute holding only such values
        // stays empty (count 0).
        if (!std::isfinite(v[i])) continue;
        // Integer division of the time of day gives the minute bucket, so times must lie within
        // the day to stay under kMinutesPerDay.
        SpanBucket& k = b[d.times[i] / kMinuteSeconds];
        if (k.count == 0) {
            k.min = k.max = k.first = v[i];
            // Only the bucket's first finite record decides joinPrev, through Joins on the times
            // and values.
            k.joinPrev = Joins(d.times.data(), v, i);
        } else {
            k.min = std::min(k.min, v[i]);
            k.max = std::max(k.max, v[i]);
        }
        // last and count change for every finite record, so last is the latest finite value of the
        // minute.
        k.last = v[i];
        ++k.count;
    }
}

// perDay buckets of a coarser level, each from ratio buckets of the finer one.
void MergeLevel(const SpanBucket* from, SpanBucket* to, size_t perDay, size_t ratio) {
    for (size_t k = 0; k < perDay; ++k) {
        SpanBucket m;
        for (size_t j = k * ratio; j < (k + 1) * ratio; ++j) {
            const SpanBucket& f = from[j];
            if (!f.count) continue;
            if (m.count == 0) {
                m = f;
            } else {
                m.min = std::min(m.min, f.min);
                m.max = std::max(m.max, f.max);
                m.last = f.last;
                m.count += f.count;
            }
        }
        to[k] = m;
    }
}

}  // namespace

// Resolutions ascend, so the last level that fits wins: at 700 s per pixel 600 fits and 3600 does
// not, giving level 1; at 5000 it gives level 2; below the finest resolution level 0 stays.
size_t ChooseLevel(double secondsPerPixel) {
    size_t level = 0;
    for (size_t l = 0; l < kSpanLevels; ++l)
        if (kSpanResolutions[l] <= secondsPerPixel) level = l;
    return level;
}

void SpanStore::Open(const std::string& folder, int64_t fromDay, int64_t toDay,
                     const SpanReadOptions& options) {
    // Close resets every member, counters and the cancelled flag included, so nothing of an
    // earlier span remains.
    Close();
    m_folder = folder;
    m_cacheRoot = options.cacheRoot;
    m_cachedOnly = options.cachedOnly;
    m_from = fromDay;
    // A toDay before fromDay gives a span of no days, and nothing is read.
    m_days = toDay >= fromDay ? static_cast<int>(toDay - fromDay + 1) : 0;
    m_dayRecords.assign(m_days, 0);
    m_daySizes.assign(m_days, 0);
    // Starting true makes a day whose predecessor was never read (missing, unreadable or not
    // cached) read that predecessor's file for its after-midnight records.
    m_dayLeftOver.assign(m_days, true);
    m_dayOnRuns.assign(m_days, {});
    m_dayPresentRuns.assign(m_days, {});
    for (int d = 0; d < m_days; ++d) {
        // Checked before each day, so the day being read always finishes; later days stay empty.
        if (options.cancel && options.cancel->load()) {
            m_cancelled = true;
            break;
        }
        ReadDay(d);
        if (options.progress) options.progress(d + 1, m_days);
    }
    // Runs are joined only once every day is placed, because a run may cross midnight into the
    // next day.
    for (size_t c = 0; c < m_columns.size(); ++c) RebuildRuns(c);
}

bool SpanStore::RefreshDay(int64_t day) {
    const int64_t index = day - m_from;
    if (index < 0 || index >= m_days) return false;
    bool exists = false;
    // The day counts as changed only when its file size differs from the size recorded at its last
    // read.
    if (FileSize(DayPath(m_folder, day), exists) == m_daySizes[index]) return false;
    ReadDay(static_cast<int>(index));
    // All columns are rejoined, because the reread day's runs may join those of its neighbours.
    for (size_t c = 0; c < m_columns.size(); ++c) RebuildRuns(c);
    return true;
}

std::pair<double, double> SpanStore::DataRange() const {
    double first = -1, last = -1;
    for (int d = 0; d < m_days; ++d)
        for (const auto& runs : m_dayPresentRuns[d])
            if (!runs.empty()) {
                // -1 means nothing found yet; span times are never negative, since the first day's
                // offset is 0.
                first = first < 0 ? runs.front().startTime : std::min<double>(first, runs.front().startTime);
                last = std::max<double>(last, runs.back().endTime + 1.0);
            }
    return first < 0 ? std::pair<double, double>{0, 0} : std::pair<double, double>{first, last};
}

void SpanStore::ReadDay(int index) {
    const int64_t day = m_from + index;
    const std::string path = DayPath(m_folder, day);
    bool exists = false;
    // The size is recorded even for a missing file (0), so RefreshDay notices when it appears.
    m_daySizes[index] = FileSize(path, exists);
    // The day's earlier count is taken off before rereading, so a refresh never counts its records
    // twice.
    m_records -= m_dayRecords[index];
    m_dayRecords[index] = 0;
    if (!exists) return;
    DaySummary s;
    if (!SummariseDay(index, path, s)) return;
    m_dayLeftOver[index] = s.leftOver;
    ++m_filesRead;
    // Later days are placed into these columns by position; PlaceDay uses only as many as both
    // have.
    if (m_columns.empty() && s.records > 0) TakeColumns(s.columns);
    // Until a day with records sets the columns, days are counted as read but not placed.
    if (m_columns.empty()) return;
    m_dayRecords[index] = s.records;
    m_records += s.records;
    PlaceDay(index, s);
}

bool SpanStore::SummariseDay(int index, const std::string& path, DaySummary& out) {
    const int64_t day = m_from + index;
    const std::string before = DayPath(m_folder, day - 1);
    const DayCache cache(m_folder, m_cacheRoot);
    // The cache entry depends on both stamps, since the summary includes records carried over from
    // the day before's file.
    const FileStamp fileStamp = StampOf(path), beforeStamp = StampOf(before);
    if (cache.Load(day, fileStamp, beforeStamp, out)) {
        ++m_daysFromCache;
        return true;
    }
    if (m_cachedOnly) {
        ++m_daysNotCached;
        // Its next-day records are not known: the day after reads this file.
        m_dayLeftOver[index] = true;
        return false;
    }
    LogReader reader;
    // The problem is filed under the base name after the last '/', with the reader's first note,
    // or CannotOpen with EINVAL when it gave none; m_dayLeftOver keeps its value.
    if (!reader.Open(path)) {
        const auto& notes = reader.Day().notes;
        m_problems.push_back({path.substr(path.rfind('/') + 1),
                              notes.empty() ? Note{NoteKind::CannotOpen, EINVAL} : notes.front()});
        return false;
    }
    // The day before's file is read again only when it may hold records of
    // this day: outside the span, or when its reading left some over.
    if (index == 0 || m_dayLeftOver[index - 1]) reader.AddFromDayBefore(before);
    const LogDay& d = reader.Day();
    out.columns = d.columns;
    out.records = d.Count();
    // A NextDay note means this file holds records of the next day, so the next day must read it
    // too.
    for (const Note& n : d.notes)
        if (n.kind == NoteKind::NextDay) out.leftOver = true;
    out.minutes.assign(d.columns.size(), {});
    out.onRuns.assign(d.columns.size(), {});
    out.presentRuns.assign(d.columns.size(), {});
    for (size_t c = 0; c < d.columns.size(); ++c) {
        // Unknown columns keep empty minutes and runs; PlaceDay skips them by the size check.
        if (!d.columns[c].Known()) continue;
        const float* v = d.plot[c].data();
        out.minutes[c].resize(kMinutesPerDay);
        FillFinestLevel(d, v, out.minutes[c].data());
        out.onRuns[c] = FindRuns(d.times.data(), v, 0, d.Count(), true);
        out.presentRuns[c] = FindRuns(d.times.data(), v, 0, d.Count(), false);
    }
    // A day still being written is not worth keeping: it changes again at once.
    const int64_t quietNs = int64_t(kCacheAfterQuietSeconds) * 1000000000;
    const int64_t nowNs = int64_t(std::time(nullptr)) * 1000000000;
    // mtimes are in nanoseconds and now is in whole seconds scaled to match; a file written five
    // minutes ago is not stored, because both files must have been quiet for 600 seconds.
    if (fileStamp.mtimeNs + quietNs < nowNs && beforeStamp.mtimeNs + quietNs < nowNs)
        cache.Store(day, fileStamp, beforeStamp, out);
    return true;
}

// The first day with records decides the span's columns and sizes its summaries.
void SpanStore::TakeColumns(const std::vector<ColumnInfo>& columns) {
    m_columns = columns;
    LogDay d;
    d.columns = columns;
    // GroupColumns takes a LogDay, so a LogDay carrying only the columns is built for it.
    m_groups = GroupColumns(d);
    m_levels.assign(kSpanLevels, std::vector<std::vector<SpanBucket>>(m_columns.size()));
    for (size_t l = 0; l < kSpanLevels; ++l) {
        // The minute level stays empty for long spans; Reduce then moves up to the next level.
        if (l == 0 && m_days > kMinuteLevelDays) continue;
        for (auto& buckets : m_levels[l])
            buckets.resize(size_t(m_days) * (kSecondsPerDay / kSpanResolutions[l]));
    }
    m_onRuns.assign(m_columns.size(), {});
    m_presentRuns.assign(m_columns.size(), {});
}

// A day's summaries into the span's levels, each coarser one from the level
// before, and its runs moved onto the span's axis.
void SpanStore::PlaceDay(int index, const DaySummary& s) {
    // Only columns that both the span and the day have are placed; the rest keep empty runs for
    // this day.
    const size_t columns = std::min(m_columns.size(), s.columns.size());
    m_dayOnRuns[index].assign(m_columns.size(), {});
    m_dayPresentRuns[index].assign(m_columns.size(), {});
    // The day's offset moves its times onto the span axis; span seconds must fit in 32 bits.
    const uint32_t offset = static_cast<uint32_t>(index) * kSecondsPerDay;
    for (size_t c = 0; c < columns; ++c) {
        if (!m_columns[c].Known() || c >= s.minutes.size() || s.minutes[c].size() != kMinutesPerDay) continue;
        if (!m_levels[0][c].empty())
            std::copy(s.minutes[c].begin(), s.minutes[c].end(),
                      m_levels[0][c].begin() + size_t(index) * kMinutesPerDay);
        const SpanBucket* finer = s.minutes[c].data();
        // Each coarser level is merged from the finer level's slice for this day just written, so
        // the chain runs minutes, then 600 s, then 3600 s, with ratio 6 for the last step.
        for (size_t l = 1; l < kSpanLevels; ++l) {
            const size_t perDay = kSecondsPerDay / kSpanResolutions[l];
            const size_t ratio = kSpanResolutions[l] / kSpanResolutions[l - 1];
            SpanBucket* into = m_levels[l][c].data() + size_t(index) * perDay;
            MergeLevel(finer, into, perDay, ratio);
            finer = into;
        }
        for (bool on : {false, true}) {
            // A copy is taken, because the summary's own runs stay in day seconds.
            auto runs = on ? s.onRuns[c] : s.presentRuns[c];
            for (Run& r : runs) {
                r.startTime += offset;
                r.endTime += offset;
            }
            (on ? m_dayOnRuns : m_dayPresentRuns)[index][c] = std::move(runs);
        }
    }
}

void SpanStore::RebuildRuns(size_t column) {
    m_onRuns[column].clear();
    m_presentRuns[column].clear();
    for (int d = 0; d < m_days; ++d) {
        // Days that were missing, unread or not placed have no per-column vectors, hence the size
        // guards.
        if (column < m_dayOnRuns[d].size()) JoinRuns(m_onRuns[column], m_dayOnRuns[d][column]);
        if (column < m_dayPresentRuns[d].size()) JoinRuns(m_presentRuns[column], m_dayPresentRuns[d][column]);
    }
}

void SpanStore::Reduce(size_t column, double t0, double t1, int width, std::vector<PixelBin>& out) const {
    // out always gets width empty bins first, so a caller receives width bins even on an early
    // return.
    out.assign(width > 0 ? static_cast<size_t>(width) : 0, PixelBin{});
    if (width <= 0 || !(t1 > t0) || m_levels.empty() || column >= m_columns.size()) return;
    size_t level = ChooseLevel((t1 - t0) / width);
    while (level + 1 < kSpanLevels && m_levels[level][column].empty()) ++level;
    const double res = kSpanResolutions[level];
    const std::vector<SpanBucket>& buckets = m_levels[level][column];
    // The bucket range is floor(t0/res) to ceil(t1/res), clamped to the buckets held: at res 600,
    // t0 1000 and t1 5000 visit buckets 1 to 8.
    const long k0 = std::max(0L, static_cast<long>(std::floor(t0 / res)));
    const long k1 = std::min(static_cast<long>(buckets.size()), static_cast<long>(std::ceil(t1 / res)));
    for (long k = k0; k < k1; ++k) {
        const SpanBucket& s = buckets[static_cast<size_t>(k)];
        if (!s.count) continue;
        // The bucket's middle: a bucket as wide as a pixel never lands on its neighbour by rounding.
        const int px = std::clamp(ColumnOf(std::max(t0, (k + 0.5) * res), t0, t1, width), 0, width - 1);
        PixelBin& b = out[static_cast<size_t>(px)];
        // The first bucket landing in a pixel gives first, firstIndex and joinPrev; later ones
        // widen min and max.
        if (b.count == 0) {
            b.min = s.min;
            b.max = s.max;
            b.first = s.first;
            b.firstIndex = static_cast<size_t>(k);
            b.joinPrev = s.joinPrev;
        } else {
            b.min = std::min(b.min, s.min);
            b.max = std::max(b.max, s.max);
        }
        b.count += static_cast<int>(s.count);
        b.last = s.last;
        b.lastIndex = static_cast<size_t>(k);
    }
}

}  // namespace qmp
