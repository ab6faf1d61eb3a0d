/*
 * Checks SpanStore, which loads the day files over a range of days into per-column min/max buckets
 * at several resolutions, then answers runs and pixel reductions from them. Tests write .qmp files
 * named by date into a temp folder and call Open with the first and last day numbers, both
 * included. They then compare bucket counts and extremes with what LogReader reads from the same
 * files. The bucket for position b on day index i at level l sits at i × (86400 / resolution) + b.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ViewerTestUtil.h"
#include "viewer/core/Events.h"
#include "viewer/core/LogReader.h"
#include "viewer/core/SpanStore.h"

namespace {

const int64_t kFirst = qmp::DayNumber(2024, 5, 1);
constexpr uint32_t kDay = qmp::kSecondsPerDay;

// A day's file is named by its date text followed by .qmp.
std::string DayPath(const TempDir& dir, int64_t day) {
    return dir.File(qmp::DayText(day) + ".qmp");
}

// Takes the first column of the first voltage group. If there is no such group it fails the test
// and returns 0.
size_t FirstVoltageColumn(const qmp::SpanStore& s) {
    for (const auto& g : s.Groups())
        if (g.kind == qmp::GroupKind::Voltage) return g.columns.front();
    ADD_FAILURE() << "no voltage plot";
    return 0;
}

// Every summary bucket of a level must hold exactly the min/max of the records
// of its seconds, read straight from the file.
void ExpectBucketsMatchFile(const qmp::SpanStore& s, const std::string& path, int dayIndex, size_t column) {
    qmp::LogReader r;
    ASSERT_TRUE(r.Open(path));
    const qmp::LogDay& d = r.Day();
    for (size_t l = 0; l < qmp::kSpanLevels; ++l) {
        const uint32_t res = qmp::kSpanResolutions[l];
        const auto& buckets = s.Buckets(l, column);
        for (uint32_t b = 0; b < kDay / res; ++b) {
            float mn = INFINITY, mx = -INFINITY;
            uint32_t n = 0;
            // LowerBound(b × res) to LowerBound((b + 1) × res) picks out exactly the records whose
            // times fall in the bucket's seconds.
            for (size_t i = d.LowerBound(b * res); i < d.LowerBound((b + 1) * res); ++i) {
                mn = std::min(mn, d.plot[column][i]);
                mx = std::max(mx, d.plot[column][i]);
                ++n;
            }
            const qmp::SpanBucket& k = buckets[size_t(dayIndex) * (kDay / res) + b];
            ASSERT_EQ(k.count, n) << "level " << l << " bucket " << b;
            if (n) {
                EXPECT_EQ(k.min, mn);
                EXPECT_EQ(k.max, mx);
            }
        }
    }
}

}  // namespace

// Only day 2's 5000 bytes of 0x5A count as a problem; the missing day 1 does not. The 100-byte cut
// removes only day 3's last record, leaving 599 records at 7200 to 7798. The files read are those
// of days 0 and 3.
TEST(SpanStore, MissingDayIsEmptyAndDamagedFileIsNamed) {
    TempDir dir;
    // Day 0 full hour, day 1 missing, day 2 garbage, day 3 cut inside a record.
    vt::WriteBytes(DayPath(dir, kFirst), vt::LogBytes(vt::Seconds(3600, 3600)));
    vt::WriteBytes(DayPath(dir, kFirst + 2), std::vector<uint8_t>(5000, 0x5A));
    auto cut = vt::LogBytes(vt::Seconds(7200, 600));
    cut.resize(cut.size() - 100);
    vt::WriteBytes(DayPath(dir, kFirst + 3), cut);

    qmp::SpanStore s;
    s.Open(dir.Path(), kFirst, kFirst + 3);
    EXPECT_EQ(s.Days(), 4);
    EXPECT_EQ(s.FilesRead(), 2);
    ASSERT_EQ(s.Problems().size(), 1u);
    EXPECT_EQ(s.Problems()[0].first, qmp::DayText(kFirst + 2) + ".qmp");
    EXPECT_EQ(s.Records(), 3600u + 599u);
    const size_t c = FirstVoltageColumn(s);
    ExpectBucketsMatchFile(s, DayPath(dir, kFirst), 0, c);
    ExpectBucketsMatchFile(s, DayPath(dir, kFirst + 3), 3, c);
    for (size_t l = 0; l < qmp::kSpanLevels; ++l) {
        const size_t per = kDay / qmp::kSpanResolutions[l];
        const auto& b = s.Buckets(l, c);
        for (size_t i = per; i < 3 * per; ++i) ASSERT_EQ(b[i].count, 0u) << "level " << l << " bucket " << i;
    }
    // The range runs from day 0's first record at 3600 to 3 days plus 7799, one second past day
    // 3's last record.
    EXPECT_EQ(s.DataRange(), (std::pair<double, double>{3600, 3 * double(kDay) + 7200 + 599}));
}

TEST(SpanStore, RecordsAfterMidnightArePlacedOnTheNextDay) {
    TempDir dir;
    // Day 0 ran 10 minutes over midnight; day 1's own file starts at 01:00.
    std::vector<uint32_t> day0 = vt::Seconds(kDay - 600, 600);
    for (uint32_t t = 0; t < 600; ++t) day0.push_back(t);
    vt::WriteBytes(DayPath(dir, kFirst), vt::LogBytes(day0));
    vt::WriteBytes(DayPath(dir, kFirst + 1), vt::LogBytes(vt::Seconds(3600, 60)));

    qmp::SpanStore s;
    s.Open(dir.Path(), kFirst, kFirst + 1);
    EXPECT_EQ(s.Records(), 1260u);
    const size_t c = FirstVoltageColumn(s);
    const auto& minutes = s.Buckets(0, c);
    // Nothing on day 0's morning; ten minutes at day 1's midnight, then 01:00.
    for (size_t m = 0; m < 10; ++m) EXPECT_EQ(minutes[m].count, 0u);
    // Day 0's records after midnight have times 0 to 599 and land in day 1's first ten minute
    // buckets (1440 + m). Minute 1439 holds day 0's last 60 records, and the total is 1200 + 60
    // records.
    for (size_t m = 0; m < 10; ++m) EXPECT_EQ(minutes[1440 + m].count, 60u);
    EXPECT_EQ(minutes[1440 + 60].count, 60u);
    EXPECT_EQ(minutes[1439].count, 60u);
    // A lane stays one run over midnight: no gap drawn where there is none.
    const auto& present = s.Runs(c, false);
    // The stretch from kDay - 600 to kDay + 599 is a single run. Day 1's own records from 01:00
    // start the second run.
    ASSERT_EQ(present.size(), 2u);
    EXPECT_EQ(present[0].startTime, kDay - 600);
    EXPECT_EQ(present[0].endTime, kDay + 599);
    EXPECT_EQ(present[1].startTime, kDay + 3600);
}

TEST(SpanStore, GapsStayGapsInTheReduction) {
    TempDir dir;
    // 00:00-02:00 and 04:00-06:00 on day 0, nothing on day 1, 00:00-01:00 on day 2.
    auto times = vt::Seconds(0, 7200);
    auto later = vt::Seconds(4 * 3600, 7200);
    times.insert(times.end(), later.begin(), later.end());
    vt::WriteBytes(DayPath(dir, kFirst), vt::LogBytes(times));
    vt::WriteBytes(DayPath(dir, kFirst + 2), vt::LogBytes(vt::Seconds(0, 3600)));
    qmp::SpanStore s;
    s.Open(dir.Path(), kFirst, kFirst + 2);
    const size_t c = FirstVoltageColumn(s);

    struct Row {
        double t0, t1;
        int width;
    };
    for (const Row& row : {Row{0, 3.0 * kDay, 432}, Row{0, 3.0 * kDay, 1000}, Row{0, 8 * 3600.0, 480},
                           Row{3600, 5 * 3600.0, 240}}) {
        std::vector<qmp::PixelBin> bins;
        s.Reduce(c, row.t0, row.t1, row.width, bins);
        ASSERT_EQ(bins.size(), size_t(row.width));
        const double perPx = (row.t1 - row.t0) / row.width;
        for (int px = 0; px < row.width; ++px) {
            const double a = row.t0 + px * perPx, b = a + perPx;
            // Pixels fully inside a gap are empty; data pixels have values.
            const bool inGap = (a >= 7200 + 600 && b <= 4 * 3600) ||
                               (a >= 6 * 3600 + 600 && b <= 2.0 * kDay) || a >= 2.0 * kDay + 3600 + 600;
            if (inGap) {
                EXPECT_EQ(bins[px].count, 0) << "px " << px << " of " << row.width;
            }
            // The first pixel after a gap is never joined to what came before.
            if (bins[px].count && px > 0 && bins[px - 1].count == 0) {
                EXPECT_FALSE(bins[px].joinPrev)
                    << "px " << px << " of " << row.width << " " << bins[px - 2].count;
            }
        }
        // Times inside each stretch must map through ColumnOf to a pixel that holds data.
        for (double t : {60.0, 3600.0, 4 * 3600.0 + 60, 2.0 * kDay + 60}) {
            if (t < row.t0 || t >= row.t1) continue;
            EXPECT_GT(bins[qmp::ColumnOf(t, row.t0, row.t1, row.width)].count, 0) << "time " << t;
        }
    }
}

// The rows put level 0 below 600 s per pixel, level 1 from 600 up to below 3600, and level 2 from
// 3600 up.
TEST(SpanStore, ChoosesTheCoarsestLevelNoWiderThanAPixel) {
    struct Row {
        double secondsPerPixel;
        size_t level;
    };
    for (const Row& r : {Row{0.5, 0}, Row{59, 0}, Row{60, 0}, Row{599, 0}, Row{600, 1}, Row{3599, 1},
                         Row{3600, 2}, Row{60000, 2}})
        EXPECT_EQ(qmp::ChooseLevel(r.secondsPerPixel), r.level) << r.secondsPerPixel;
}

// The range starts a day early, so kFirst is day index 1 and its minute buckets start at 1440.
// RefreshDay returns false when nothing changed. The appended records carry times 120 to 179, with
// the header and descriptors stripped, and fill bucket 1442.
TEST(SpanStore, RefreshReadsTheGrowingDayAgain) {
    TempDir dir;
    vt::WriteBytes(DayPath(dir, kFirst), vt::LogBytes(vt::Seconds(0, 120)));
    qmp::SpanStore s;
    s.Open(dir.Path(), kFirst - 1, kFirst);
    EXPECT_EQ(s.Records(), 120u);
    EXPECT_FALSE(s.RefreshDay(kFirst));
    const auto more = vt::LogBytes(vt::Seconds(120, 60));
    vt::AppendBytes(DayPath(dir, kFirst),
                    std::vector<uint8_t>(more.begin() + vt::HeaderAndDescriptors().size(), more.end()));
    EXPECT_TRUE(s.RefreshDay(kFirst));
    EXPECT_EQ(s.Records(), 180u);
    EXPECT_EQ(s.Buckets(0, FirstVoltageColumn(s))[1440 + 2].count, 60u);
}
