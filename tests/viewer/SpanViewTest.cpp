/*
 * Tests of the viewer window showing a span of days. The plot draws each day's records at their
 * place on one axis, measured in seconds from the span's first day, and leaves missing days empty.
 * The last day's file keeps growing as records are appended to it. In a zoomed view, the shown day
 * is drawn from its own records rather than from per-minute summaries. Spans are asked for through
 * the event pane's ShowDays and read in the background, so each test waits with WaitForSpan before
 * checking. Pictures are checked by counting, through PixelsOf, the pixels of the voltage series'
 * colour in the columns of chosen time ranges.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTreeWidget>

#include "ViewerTestUtil.h"
#include "viewer/core/Events.h"
#include "viewer/ui/EventPane.h"
#include "viewer/ui/PlotArea.h"
#include "viewer/ui/ViewerWindow.h"

namespace {

// Seconds in one day; positions on a span's axis are counted in these.
constexpr double kDay = qmp::kSecondsPerDay;

// Days 2, 5 and 8 of March hold records; the days between are missing.
void WriteThreeDays(const TempDir& dir) {
    vt::WriteBytes(dir.File("2024-03-02.qmp"), vt::LogBytes(vt::Seconds(0, 6 * 3600)));
    vt::WriteBytes(dir.File("2024-03-05.qmp"), vt::LogBytes(vt::Seconds(12 * 3600, 6 * 3600)));
    vt::WriteBytes(dir.File("2024-03-08.qmp"), vt::LogBytes(vt::Seconds(0, 2 * 3600)));
}

// Pixels of colour in the columns of [t0, t1) of the plot's picture, above the axis.
int PixelsOf(const QImage& img, const PlotArea& plot, QColor colour, double t0, double t1) {
    // Times map linearly onto the columns between the plot's left and right edges, using the
    // current view.
    const int left = plot.PlotLeft(img.size()), right = plot.PlotRight(img.size());
    const auto x = [&](double t) {
        return left + (t - plot.ViewStart()) / (plot.ViewEnd() - plot.ViewStart()) * (right - left);
    };
    int n = 0;
    // Starting one column past t0 and stopping one short of t1 leaves out the edge columns, which
    // a neighbouring range may also colour.
    for (int px = static_cast<int>(x(t0)) + 1; px < static_cast<int>(x(t1)) - 1; ++px)
        for (int py = 0; py < img.height() - 30; ++py) n += img.pixel(px, py) == colour.rgb() ? 1 : 0;
    return n;
}

}  // namespace

TEST(SpanView, SevenDaysShowSevenDaysWithTheMissingOnesAsGaps) {
    vt::ClearLanguage();
    TempDir dir;
    WriteThreeDays(dir);
    ViewerWindow w;
    w.resize(1400, 900);
    w.OpenPath(QString::fromStdString(dir.Path()));
    PlotArea* plot = w.Plot();
    // Opening a folder shows one day, with no span.
    EXPECT_EQ(plot->Span(), nullptr);

    w.Events()->ShowDays(7, w.Events()->To());
    ASSERT_TRUE(w.WaitForSpan(vt::kSpanWaitMs));
    ASSERT_TRUE(w.Events()->WaitUntilIdle(10000));
    ASSERT_NE(plot->Span(), nullptr);
    // Seven days ending at the pane's To() begin on 2024-03-02, and the view covers all of them
    // from 0.
    EXPECT_EQ(qmp::DayText(plot->Span()->FromDay()), "2024-03-02");
    EXPECT_EQ(plot->Span()->Days(), 7);
    EXPECT_EQ(plot->ViewStart(), 0);
    EXPECT_EQ(plot->ViewEnd(), 7 * kDay);
    // 6 + 6 + 2 hours of records, one a second, across the three files.
    EXPECT_EQ(plot->Span()->Records(), 14u * 3600u);

    QImage img(1400, 700, QImage::Format_RGB32);
    {
        QPainter p(&img);
        plot->Render(p, img.size());
    }
    img.save(QString::fromStdString(dir.File("span.png")));
    if (const char* keep = std::getenv("QMP_SPAN_SHOT")) img.save(keep);
    size_t volts = 0;
    for (const auto& g : plot->Groups())
        if (g.kind == qmp::GroupKind::Voltage) volts = g.columns.front();
    const QColor c = PlotArea::SeriesColour(plot->Groups(), volts);
    struct Row {
        double t0, t1;
        bool data;
    };
    // Offsets are from 2024-03-02. Day 0 has data for its first 6 hours, days 1 and 2 are missing,
    // and day 3 (03-05) has data from hour 12 to 18. Days 4 and 5 are missing, and day 6 (03-08)
    // has data for its first 2 hours.
    for (const Row& r : {Row{0, 6 * 3600, true}, Row{7 * 3600, kDay, false}, Row{kDay, 3 * kDay, false},
                         Row{3 * kDay + 12 * 3600, 3 * kDay + 18 * 3600, true},
                         Row{4 * kDay, 6 * kDay, false}, Row{6 * kDay, 6 * kDay + 7200, true}}) {
        if (r.data)
            EXPECT_GT(PixelsOf(img, *plot, c, r.t0, r.t1), 0) << r.t0;
        else
            EXPECT_EQ(PixelsOf(img, *plot, c, r.t0, r.t1), 0) << r.t0;
    }

    // Zooming and panning work on the span's axis.
    plot->SetView(3 * kDay + 12 * 3600, 3 * kDay + 13 * 3600);
    EXPECT_EQ(plot->ViewStart(), 3 * kDay + 12 * 3600);
    // Pan by 1.0 moves the view by its own width, here one hour.
    plot->Pan(1.0);
    EXPECT_EQ(plot->ViewStart(), 3 * kDay + 13 * 3600);

    // Zoomed that far into 2024-03-05, its file is the one read.
    EXPECT_EQ(w.Reader().Path(), dir.File("2024-03-05.qmp"));

    // A month asked for and, while it is read, a day picked from the list: the day wins.
    w.Events()->ShowDays(30, w.Events()->To());
    EXPECT_TRUE(w.IsReadingSpan());
    // The list's third item is the 03-02 file; picking it while the month is still being read
    // drops the span.
    w.Files()->setCurrentItem(w.Files()->topLevelItem(2));
    ASSERT_TRUE(w.WaitForSpan(vt::kSpanWaitMs));
    EXPECT_EQ(plot->Span(), nullptr);
    EXPECT_EQ(w.Reader().Path(), dir.File("2024-03-02.qmp"));

    // One day again: the shown file alone, as before.
    w.Events()->ShowDays(7, w.Events()->To());
    ASSERT_TRUE(w.WaitForSpan(vt::kSpanWaitMs));
    ASSERT_NE(plot->Span(), nullptr);
    w.Events()->ShowDays(1, w.Events()->To());
    // Asking for one day drops the span at once, without waiting, and narrows the view to a day.
    EXPECT_EQ(plot->Span(), nullptr);
    EXPECT_LE(plot->ViewEnd(), kDay);
}

TEST(SpanView, TheLastDayOfTheSpanGrowsLive) {
    vt::ClearLanguage();
    TempDir dir;
    WriteThreeDays(dir);
    ViewerWindow w;
    w.resize(1200, 800);
    w.OpenPath(QString::fromStdString(dir.Path()));
    w.Events()->ShowDays(7, w.Events()->To());
    ASSERT_TRUE(w.WaitForSpan(vt::kSpanWaitMs));
    ASSERT_NE(w.Plot()->Span(), nullptr);
    const uint64_t before = w.Plot()->Span()->Records();
    // 60 more records at 7200 to 7259. The header and descriptors are cut off so that only records
    // are appended.
    const auto more = vt::LogBytes(vt::Seconds(7200, 60));
    vt::AppendBytes(dir.File("2024-03-08.qmp"),
                    std::vector<uint8_t>(more.begin() + vt::HeaderAndDescriptors().size(), more.end()));
    w.PollNow();
    EXPECT_EQ(w.Plot()->Span()->Records(), before + 60);
    // The span's data now ends one second past the last record: 6 days plus 7259 + 1 seconds.
    EXPECT_EQ(w.Plot()->Span()->DataRange().second, 6 * kDay + 7260);
}

TEST(SpanView, TheShownDayZoomedInIsDrawnSecondBySecond) {
    vt::ClearLanguage();
    TempDir dir;
    vt::WriteBytes(dir.File("2024-03-07.qmp"), vt::LogBytes(vt::Seconds(0, 3600)));
    // One second missing on the shown day: a gap only its own records can show.
    auto times = vt::Seconds(0, 30);
    const auto rest = vt::Seconds(31, 600);
    times.insert(times.end(), rest.begin(), rest.end());
    vt::WriteBytes(dir.File("2024-03-08.qmp"), vt::LogBytes(times));
    ViewerWindow w;
    w.resize(1400, 900);
    w.OpenPath(QString::fromStdString(dir.Path()));
    w.Events()->ShowDays(2, w.Events()->To());
    ASSERT_TRUE(w.WaitForSpan(vt::kSpanWaitMs));
    PlotArea* plot = w.Plot();
    ASSERT_NE(plot->Span(), nullptr);
    // The shown day, 03-08, starts one day into the span's axis.
    EXPECT_EQ(plot->DayInSpan(), kDay);
    plot->SetView(kDay, kDay + 300);

    size_t volts = 0;
    for (const auto& g : plot->Groups())
        if (g.kind == qmp::GroupKind::Voltage) volts = g.columns.front();
    const QColor c = PlotArea::SeriesColour(plot->Groups(), volts);
    const auto draw = [&] {
        QImage img(1400, 700, QImage::Format_RGB32);
        QPainter p(&img);
        plot->Render(p, img.size());
        return img;
    };
    QImage img = draw();
    if (const char* keep = std::getenv("QMP_SPAN_SHOT")) img.save(keep);
    EXPECT_GT(PixelsOf(img, *plot, c, kDay + 20, kDay + 21), 0);
    // Second 30 has no record and is drawn empty.
    EXPECT_EQ(PixelsOf(img, *plot, c, kDay + 30, kDay + 31), 0);
    // The visible records, for export, are the shown day's in the view.
    EXPECT_EQ(plot->VisibleRecords(), (std::pair<size_t, size_t>{0, 299}));
    w.SetExportPathForTesting(QString::fromStdString(dir.File("visible.csv")));
    EXPECT_TRUE(w.ExportVisible());
    EXPECT_NE(vt::ReadAll(dir.File("visible.csv")).find("2024-03-08T00:04:59"), std::string::npos);
    // The export holds the view's last second but not the missing one.
    EXPECT_EQ(vt::ReadAll(dir.File("visible.csv")).find("2024-03-08T00:00:30"), std::string::npos);
    // The per-minute summaries alone cannot show it.
    plot->SetDayInSpan(-1);
    img = draw();
    EXPECT_GT(PixelsOf(img, *plot, c, kDay + 30, kDay + 31), 0);
}
