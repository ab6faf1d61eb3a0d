/*
 * Checks the pixel reduction and run finding against brute force and hand-made cases. ReduceMinMax
 * bins the samples that fall in [t0, t1) into width columns. Each column keeps a count, min, max,
 * the first and last values and indices, and whether its first point joins the previous sample.
 * The same call given block summaries from BuildBlocks must give identical bins, even when the
 * blocks cover fewer samples than the series. FindRuns is compared with expected runs of present
 * or nonzero samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "viewer/core/Reduce.h"

namespace {

// Times and values are parallel arrays aligned by index.
struct Series {
    std::vector<uint32_t> t;
    std::vector<float> v;
};

// A day with gaps, repeated seconds and missing (NaN) values.
Series MakeSeries(unsigned seed, size_t n) {
    // At each step, 3 in 100 jump 2 to 301 seconds and make a gap, 2 in 100 repeat the same
    // second, and the rest advance one second. About one value in 50 is NaN; the others are whole
    // numbers from 170 to 229. The seed makes every series reproducible.
    std::mt19937 rng(seed);
    Series s;
    uint32_t t = rng() % 100;
    for (size_t i = 0; i < n; ++i) {
        const unsigned r = rng() % 100;
        t += r < 3 ? 2 + rng() % 300 : (r < 5 ? 0 : 1);
        s.t.push_back(t);
        s.v.push_back(rng() % 50 == 0 ? NAN : float(200 + int(rng() % 60) - 30));
    }
    return s;
}

// A visible span [t0, t1) in seconds, drawn over width pixel columns.
struct View {
    double t0, t1;
    int width;
};

}  // namespace

// The reduction must give what a sample-by-sample pass gives for every column.
TEST(ReduceMinMax, MatchesPlainComputation) {
    // {40, 41, 3} gives each column a third of a second, so only samples at second 40 fall in, all
    // in column 0. {0, 86400, 1} puts the whole series in one column.
    const View views[] = {{0, 5000, 640},   {100.5, 180.25, 1000}, {3000, 3010, 7},
                          {0, 86400, 1920}, {40, 41, 3},           {0, 40000, 20},
                          {1000, 30000, 3}, {0, 86400, 1}};  // the last three: hundreds a column
    for (unsigned seed : {1u, 2u, 3u}) {
        const Series s = MakeSeries(seed, 4000);
        for (const View& view : views) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " view " << view.t0 << ".." << view.t1);
            std::vector<qmp::PixelBin> bins, fast;
            qmp::ReduceMinMax(s.t.data(), s.v.data(), 0, s.t.size(), view.t0, view.t1, view.width, bins);
            // With block summaries, and with blocks built before the last samples arrived.
            const auto blocks = qmp::BuildBlocks(s.v.data(), s.v.size());
            const auto older = qmp::BuildBlocks(s.v.data(), s.v.size() - 100);
            // older covers 100 fewer samples, so the reduction has to read the raw samples beyond
            // the blocks and still match exactly.
            for (const auto* b : {&blocks, &older}) {
                qmp::ReduceMinMax(s.t.data(), s.v.data(), 0, s.t.size(), view.t0, view.t1, view.width, fast,
                                  b);
                ASSERT_EQ(fast.size(), bins.size());
                for (size_t c = 0; c < bins.size(); ++c) {
                    EXPECT_EQ(fast[c].count, bins[c].count);
                    EXPECT_EQ(fast[c].min, bins[c].min);
                    EXPECT_EQ(fast[c].max, bins[c].max);
                    EXPECT_EQ(fast[c].first, bins[c].first);
                    EXPECT_EQ(fast[c].last, bins[c].last);
                    EXPECT_EQ(fast[c].firstIndex, bins[c].firstIndex);
                    EXPECT_EQ(fast[c].lastIndex, bins[c].lastIndex);
                    EXPECT_EQ(fast[c].joinPrev, bins[c].joinPrev);
                }
            }
            ASSERT_EQ(bins.size(), size_t(view.width));
            for (int c = 0; c < view.width; ++c) {
                int count = 0;
                float lo = INFINITY, hi = -INFINITY, first = 0, last = 0;
                bool join = false;
                long prevFinite = -1;
                // In the reference pass, a non-NaN sample goes to column int((t - t0) * width /
                // (t1 - t0)), clamped to width - 1, and counts only inside [t0, t1). For view {0,
                // 5000, 640}, a sample at t = 1234 gives 1234 × 0.128 = 157.95, which lands in
                // column 157.
                for (size_t i = 0; i < s.t.size(); ++i) {
                    if (std::isnan(s.v[i])) continue;
                    const int col = std::min(view.width - 1,
                                             int((s.t[i] - view.t0) * (view.width / (view.t1 - view.t0))));
                    if (col == c && s.t[i] >= view.t0 && s.t[i] < view.t1) {
                        if (count == 0) {
                            first = s.v[i];
                            // A column's first point joins the previous one only if the sample
                            // just before it by index is finite and at most one second earlier.
                            // prevFinite follows the whole series, including samples outside the
                            // view.
                            join = prevFinite == long(i) - 1 && i > 0 && s.t[i] - s.t[i - 1] <= 1;
                        }
                        last = s.v[i];
                        lo = std::min(lo, s.v[i]);
                        hi = std::max(hi, s.v[i]);
                        ++count;
                    }
                    prevFinite = long(i);
                }
                const qmp::PixelBin& b = bins[size_t(c)];
                ASSERT_EQ(b.count, count) << "column " << c;
                if (!count) continue;
                EXPECT_EQ(b.min, lo);
                EXPECT_EQ(b.max, hi);
                EXPECT_EQ(b.first, first);
                EXPECT_EQ(b.last, last);
                EXPECT_EQ(b.joinPrev, join) << "column " << c;
            }
        }
    }
}

// A zero-length span (t0 == t1 == 5) must leave every bin empty, and a width of 0 must produce no
// bins at all.
TEST(ReduceMinMax, DegenerateViewsGiveEmptyBins) {
    const uint32_t t[] = {1, 2, 3};
    const float v[] = {1, 2, 3};
    std::vector<qmp::PixelBin> bins;
    qmp::ReduceMinMax(t, v, 0, 3, 5, 5, 10, bins);
    for (const auto& b : bins) EXPECT_EQ(b.count, 0);
    qmp::ReduceMinMax(t, v, 0, 3, 0, 10, 0, bins);
    EXPECT_TRUE(bins.empty());
}

// Each expected Run reads start time, end time, first index and last index. With onOnly false, a
// run is a stretch of non-NaN samples in consecutive seconds; with onOnly true, the values must
// also be nonzero. A repeated second continues a run, while a missing second, a NaN or a zero ends
// it.
TEST(FindRuns, PresenceAndOnStretches) {
    struct Case {
        const char* what;
        std::vector<uint32_t> t;
        std::vector<float> v;
        bool onOnly;
        std::vector<qmp::Run> runs;
    };
    const Case cases[] = {
        {"all present, one run", {10, 11, 12}, {0, 1, 0}, false, {{10, 12, 0, 2}}},
        {"flag on in the middle", {10, 11, 12}, {0, 1, 0}, true, {{11, 11, 1, 1}}},
        {"missing second splits", {10, 11, 13, 14}, {1, 1, 1, 1}, true, {{10, 11, 0, 1}, {13, 14, 2, 3}}},
        {"off sample splits", {1, 2, 3, 4}, {1, 0, 1, 1}, true, {{1, 1, 0, 0}, {3, 4, 2, 3}}},
        {"NaN is absent", {1, 2, 3}, {0, NAN, 0}, false, {{1, 1, 0, 0}, {3, 3, 2, 2}}},
        {"repeated second joins", {5, 5, 6}, {1, 1, 1}, true, {{5, 6, 0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qmp::FindRuns(c.t.data(), c.v.data(), 0, c.t.size(), c.onOnly), c.runs);
    }
}
