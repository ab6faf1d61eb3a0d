// The per-user cache of day summaries: a span read the second time comes
// from it and draws exactly the same; a changed day, another folder with the
// same dates, or a damaged entry is never taken from it; the log folder is
// never written; a long span keeps no per-minute level.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "ViewerTestUtil.h"
#include "log/CompressedDay.h"
#include "viewer/core/DayCache.h"
#include "viewer/core/Events.h"
#include "viewer/core/MonthReport.h"
#include "viewer/core/SpanEvents.h"
#include "viewer/core/SpanStore.h"

namespace {

const int64_t kFirst = qmp::DayNumber(2024, 5, 1);

std::string DayPath(const std::string& folder, int64_t day) {
    return folder + "/" + qmp::DayText(day) + ".qmp";
}

// Written an hour ago: a day nobody writes any more.
void Age(const std::string& path) {
    const timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void WriteDays(const std::string& folder, int days, uint32_t firstSecond = 3600) {
    for (int d = 0; d < days; ++d) {
        vt::WriteBytes(DayPath(folder, kFirst + d), vt::LogBytes(vt::Seconds(firstSecond + d * 60, 1800)));
        Age(DayPath(folder, kFirst + d));
    }
}

std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

void ExpectSameSpan(const qmp::SpanStore& a, const qmp::SpanStore& b) {
    ASSERT_EQ(a.Records(), b.Records());
    ASSERT_EQ(a.Columns().size(), b.Columns().size());
    for (size_t l = 0; l < qmp::kSpanLevels; ++l)
        for (size_t c = 0; c < a.Columns().size(); ++c) {
            const auto& x = a.Buckets(l, c);
            const auto& y = b.Buckets(l, c);
            ASSERT_EQ(x.size(), y.size());
            for (size_t i = 0; i < x.size(); ++i) {
                ASSERT_EQ(x[i].count, y[i].count) << l << " " << c << " " << i;
                if (x[i].count) {
                    ASSERT_EQ(x[i].min, y[i].min);
                    ASSERT_EQ(x[i].max, y[i].max);
                    ASSERT_EQ(x[i].first, y[i].first);
                    ASSERT_EQ(x[i].last, y[i].last);
                    ASSERT_EQ(x[i].joinPrev, y[i].joinPrev);
                }
            }
            EXPECT_EQ(a.Runs(c, true), b.Runs(c, true));
            EXPECT_EQ(a.Runs(c, false), b.Runs(c, false));
        }
}

}  // namespace

TEST(DayCache, ASpanReadAgainComesFromTheCacheAndDrawsTheSame) {
    TempDir logs, cache;
    WriteDays(logs.Path(), 5);
    // One day compressed, one missing.
    ASSERT_EQ(CompressedDay::CompressFile(DayPath(logs.Path(), kFirst + 1)).outcome,
              CompressedDay::Outcome::Compressed);
    Age(DayPath(logs.Path(), kFirst + 1) + ".zst");
    std::filesystem::remove(DayPath(logs.Path(), kFirst + 3));
    const std::vector<std::string> logFiles = Files(logs.Path());
    qmp::SpanReadOptions options;
    options.cacheRoot = cache.Path();
    qmp::SpanStore plain, first, second;
    plain.Open(logs.Path(), kFirst, kFirst + 4);
    // The first picture takes only what the cache holds: nothing yet.
    qmp::SpanReadOptions cachedOnly = options;
    cachedOnly.cachedOnly = true;
    qmp::SpanStore picture;
    picture.Open(logs.Path(), kFirst, kFirst + 4, cachedOnly);
    EXPECT_TRUE(picture.Empty());
    EXPECT_EQ(picture.DaysNotCached(), 4);
    first.Open(logs.Path(), kFirst, kFirst + 4, options);
    EXPECT_EQ(first.DaysFromCache(), 0);
    second.Open(logs.Path(), kFirst, kFirst + 4, options);
    EXPECT_EQ(second.DaysFromCache(), 4);
    ExpectSameSpan(plain, second);
    picture.Open(logs.Path(), kFirst, kFirst + 4, cachedOnly);
    EXPECT_EQ(picture.DaysNotCached(), 0);
    ExpectSameSpan(plain, picture);
    EXPECT_EQ(second.FilesRead(), 4);
    EXPECT_EQ(Files(logs.Path()), logFiles);  // nothing beside the logs

    // A day that changed is read again, the others still come from the cache.
    vt::AppendBytes(DayPath(logs.Path(), kFirst + 2), std::vector<uint8_t>(vt::RecordBytes(20000, 7)));
    Age(DayPath(logs.Path(), kFirst + 2));
    qmp::SpanStore changed;
    changed.Open(logs.Path(), kFirst, kFirst + 4, options);
    EXPECT_EQ(changed.DaysFromCache(), 3);
    EXPECT_EQ(changed.Records(), second.Records() + 1);

    // A day before that changed makes the day after it again too: a panel
    // that ran over midnight left records of the day after in it.
    vt::AppendBytes(DayPath(logs.Path(), kFirst), std::vector<uint8_t>(vt::RecordBytes(30000, 7)));
    Age(DayPath(logs.Path(), kFirst));
    changed.Open(logs.Path(), kFirst, kFirst + 4, options);
    EXPECT_EQ(changed.DaysFromCache(), 2);

    // A damaged entry is made again, never trusted.
    const qmp::DayCache dc(logs.Path(), cache.Path());
    const std::string entry = dc.EntryPath(kFirst);
    for (const auto& damage : {std::string("cut"), std::string("flipped")}) {
        SCOPED_TRACE(damage);
        std::string bytes = vt::ReadAll(entry);
        ASSERT_GT(bytes.size(), 100u);
        if (damage == "cut")
            bytes.resize(bytes.size() / 2);
        else
            bytes[bytes.size() / 2] ^= 0x40;
        vt::WriteBytes(entry, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        qmp::SpanStore again;
        again.Open(logs.Path(), kFirst, kFirst + 4, options);
        EXPECT_EQ(again.DaysFromCache(), 3);
        ExpectSameSpan(changed, again);
    }
}

TEST(DayCache, AnotherFolderWithTheSameDatesIsNotTakenForIt) {
    TempDir a, b, cache;
    WriteDays(a.Path(), 3);
    WriteDays(b.Path(), 3, 7200);
    qmp::SpanReadOptions options;
    options.cacheRoot = cache.Path();
    qmp::SpanStore sa, sb, plainB;
    sa.Open(a.Path(), kFirst, kFirst + 2, options);
    sb.Open(b.Path(), kFirst, kFirst + 2, options);
    EXPECT_EQ(sb.DaysFromCache(), 0);
    plainB.Open(b.Path(), kFirst, kFirst + 2);
    ExpectSameSpan(plainB, sb);
    EXPECT_NE(qmp::DayCache(a.Path(), cache.Path()).EntryPath(kFirst),
              qmp::DayCache(b.Path(), cache.Path()).EntryPath(kFirst));
    // The same folder by another path is the same folder.
    qmp::SpanStore again;
    again.Open(a.Path() + "/.", kFirst, kFirst + 2, options);
    EXPECT_EQ(again.DaysFromCache(), 3);
    // No cache folder: read from the files, and nothing written anywhere.
    qmp::SpanReadOptions none;
    qmp::SpanStore without;
    without.Open(a.Path(), kFirst, kFirst + 2, none);
    EXPECT_EQ(without.DaysFromCache(), 0);
    EXPECT_EQ(qmp::DayCache(a.Path(), "").EntryPath(kFirst), "");
}

TEST(DayCache, ALongSpanKeepsNoMinuteLevelAndDrawsFromTheTenMinuteOne) {
    TempDir logs, cache;
    const int days = qmp::kMinuteLevelDays + 1;
    WriteDays(logs.Path(), 2);
    qmp::SpanReadOptions options;
    options.cacheRoot = cache.Path();
    int told = 0;
    options.progress = [&](int done, int total) {
        EXPECT_EQ(done, ++told);
        EXPECT_EQ(total, days);
    };
    qmp::SpanStore s;
    s.Open(logs.Path(), kFirst, kFirst + days - 1, options);
    EXPECT_EQ(told, days);
    ASSERT_FALSE(s.Columns().empty());
    EXPECT_TRUE(s.Buckets(0, 0).empty());
    EXPECT_EQ(s.Buckets(1, 0).size(), size_t(days) * 144);
    std::vector<qmp::PixelBin> bins;
    s.Reduce(0, 0, 86400, 1440, bins);  // a minute a pixel: the 10-minute level instead
    int filled = 0;
    for (const auto& b : bins) filled += b.count > 0;
    EXPECT_GT(filled, 0);
    EXPECT_LE(filled, 144);

    // Cancelled: it stops after the day being read.
    std::atomic<bool> cancel{false};
    options.progress = [&](int done, int) {
        if (done == 3) cancel = true;
    };
    options.cancel = &cancel;
    qmp::SpanStore stopped;
    stopped.Open(logs.Path(), kFirst, kFirst + days - 1, options);
    EXPECT_TRUE(stopped.Cancelled());
}

// Events and the monthly report through the cache of what events are made
// of: the same as from the files, the second time without reading them.
TEST(DayCache, EventsAndTheReportFromTheCacheEqualThoseFromTheFiles) {
    vt::ClearLanguage();
    TempDir logs, cache;
    // Busy days (every relay and alarm switching), one that ran past
    // midnight, one damaged, one missing, one compressed.
    vt::WriteBytes(DayPath(logs.Path(), kFirst), vt::BusyLogBytes(vt::Seconds(3600, 7200)));
    auto late = vt::BusyLogBytes(vt::Seconds(86400 - 300, 300));
    const auto after = vt::BusyLogBytes(vt::Seconds(0, 200));
    late.insert(late.end(), after.begin() + LogFormat::kDataOffset, after.end());
    vt::WriteBytes(DayPath(logs.Path(), kFirst + 1), late);
    auto cut = vt::BusyLogBytes({10, 90000, 11, 12, 40, 41});
    cut.resize(cut.size() + 50, 0);
    vt::WriteBytes(DayPath(logs.Path(), kFirst + 2), cut);
    vt::WriteBytes(DayPath(logs.Path(), kFirst + 4), vt::BusyLogBytes(vt::Seconds(600, 4000)));
    ASSERT_EQ(CompressedDay::CompressFile(DayPath(logs.Path(), kFirst + 4)).outcome,
              CompressedDay::Outcome::Compressed);
    vt::WriteBytes(DayPath(logs.Path(), kFirst + 5), std::vector<uint8_t>(3000, 'x'));
    for (const auto& e : std::filesystem::directory_iterator(logs.Path())) Age(e.path().string());

    const qmp::SpanEvents files = qmp::DeriveSpanEvents(logs.Path(), kFirst, kFirst + 5);
    ASSERT_GT(files.events.size(), 50u);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "from the cache" : "into the cache");
        const qmp::SpanEvents cached = qmp::DeriveSpanEvents(logs.Path(), kFirst, kFirst + 5, cache.Path());
        EXPECT_EQ(cached.events, files.events);
        EXPECT_EQ(cached.info.problems, files.info.problems);
        EXPECT_EQ(cached.info.filesRead, files.info.filesRead);
        EXPECT_EQ(cached.info.columnNames, files.info.columnNames);
        EXPECT_EQ(cached.summary.logged, files.summary.logged);
        EXPECT_EQ(cached.summary.onSource[1], files.summary.onSource[1]);
    }
    const qmp::DayCache dc(logs.Path(), cache.Path());
    for (int d : {0, 1, 2, 4, 5}) EXPECT_TRUE(std::filesystem::exists(dc.RunsPath(kFirst + d))) << d;
    EXPECT_FALSE(std::filesystem::exists(dc.RunsPath(kFirst + 3)));

    // The cached runs are what is read: a damaged one is made again.
    vt::WriteBytes(dc.RunsPath(kFirst), {1, 2, 3});
    EXPECT_EQ(qmp::DeriveSpanEvents(logs.Path(), kFirst, kFirst + 5, cache.Path()).events, files.events);

    const auto a = qmp::BuildReport({logs.Path()}, kFirst, kFirst + 5);
    const auto b = qmp::BuildReport({logs.Path()}, kFirst, kFirst + 5, cache.Path());
    std::ostringstream ca, cb;
    qmp::WriteReportCsv(a, ca);
    qmp::WriteReportCsv(b, cb);
    EXPECT_EQ(ca.str(), cb.str());
}
