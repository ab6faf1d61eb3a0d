/*
 * Tests the viewer's plot widget and main window against small day logs written into temporary
 * folders. Each test writes records with the vt helpers, then opens them through a LogReader or a
 * ViewerWindow. It then checks view clamping, rendered pixels, the file and column lists, CSV
 * exports, and how appended or cut-off records are read. The window tests also confirm that the
 * log files are left byte for byte as written.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>
#include <sstream>

#include "ViewerTestUtil.h"
#include "base/TextUtil.h"
#include "viewer/core/CsvExport.h"
#include "viewer/core/LogReader.h"
#include "viewer/ui/PlotArea.h"
#include "viewer/ui/ViewerWindow.h"

namespace {

// Records from 10:00:00 for 3600 s, with the 10:20-10:30 stretch missing.
std::vector<uint32_t> HourWithGap() {
    std::vector<uint32_t> t;
    for (uint32_t s = 36000; s < 39600; ++s)
        if (s < 37200 || s >= 37800) t.push_back(s);
    return t;
}

// dir is declared before reader, so the reader is destroyed first and the folder outlives it; the
// plot keeps a pointer to reader's day for as long as a Loaded lives.
struct Loaded {
    TempDir dir;
    qmp::LogReader reader;
    explicit Loaded(const std::vector<uint32_t>& times) {
        vt::WriteBytes(dir.File("2024-03-07.qmp"), vt::LogBytes(times));
        reader.Open(dir.File("2024-03-07.qmp"));
    }
};

// Scans rows y0 up to y1-1 at one x. A pixel matches when each channel is within 40 of the target,
// so pixels blended near the series colour still count.
bool ColumnHasColour(const QImage& img, int x, int y0, int y1, const QColor& c) {
    for (int y = y0; y < y1; ++y) {
        const QColor p = img.pixelColor(x, y);
        if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 &&
            std::abs(p.blue() - c.blue()) < 40)
            return true;
    }
    return false;
}

}  // namespace

TEST(PlotAreaView, ResetZoomPanAndClamp) {
    Loaded l(HourWithGap());
    PlotArea plot;
    plot.resize(1000, 700);
    plot.SetDay(&l.reader.Day());
    EXPECT_DOUBLE_EQ(plot.ViewStart(), 36000);
    EXPECT_DOUBLE_EQ(plot.ViewEnd(), 39600);
    EXPECT_FALSE(plot.IsZoomed());

    // A factor of 0.5 anchored at 36000 halves the 3600 s span to 1800, giving 36000 to 37800.
    plot.ZoomAt(0.5, 36000);
    EXPECT_DOUBLE_EQ(plot.ViewStart(), 36000);
    EXPECT_DOUBLE_EQ(plot.ViewEnd(), 37800);
    EXPECT_TRUE(plot.IsZoomed());
    // A tiny factor would shrink the span to almost nothing, so it is clamped to kMinSpan instead.
    plot.ZoomAt(1e-9, 36100);
    EXPECT_DOUBLE_EQ(plot.ViewEnd() - plot.ViewStart(), PlotArea::kMinSpan);
    // The 600 s span is kept and shifted to start at 0, giving 0 to 600.
    plot.SetView(-500, 100);
    EXPECT_DOUBLE_EQ(plot.ViewStart(), 0);
    EXPECT_DOUBLE_EQ(plot.ViewEnd(), 600);
    plot.Pan(1000);
    EXPECT_DOUBLE_EQ(plot.ViewEnd(), qmp::kSecondsPerDay);
    // A huge zoom-out is clamped to the whole day.
    plot.ZoomAt(1e9, 0);
    EXPECT_DOUBLE_EQ(plot.ViewStart(), 0);
    EXPECT_DOUBLE_EQ(plot.ViewEnd(), qmp::kSecondsPerDay);

    plot.SetView(37000, 38000);
    const auto [a, b] = plot.VisibleRecords();
    EXPECT_EQ(l.reader.Day().times[a], 37000u);
    EXPECT_EQ(l.reader.Day().times[b - 1], 37999u);
    // 37000 to 37999 is 1000 seconds, but 37200 to 37799 (600 of them) fall in the gap, leaving
    // 400 records.
    EXPECT_EQ(b - a, 1000u - 600u);

    plot.ResetView();
    EXPECT_FALSE(plot.IsZoomed());
    EXPECT_DOUBLE_EQ(plot.ViewStart(), 36000);
}

TEST(PlotAreaPicture, MissingSecondsShowAsAGapAndTheCursorDoesNotRedraw) {
    Loaded l(HourWithGap());
    PlotArea plot;
    plot.resize(1000, 700);
    plot.SetDay(&l.reader.Day());
    ASSERT_FALSE(plot.Groups().empty());
    const QColor l1 = PlotArea::SeriesColour(plot.Groups(), 0);
    for (size_t c = 1; c < 6; ++c) plot.SetColumnHidden(c, true);  // nothing drawn over L1

    QImage img(plot.size(), QImage::Format_RGB32);
    {
        QPainter p(&img);
        plot.Render(p, plot.size());
    }
    if (qEnvironmentVariableIsSet("QMPLOT_TEST_IMAGES")) img.save("/tmp/qmplot-gap.png");
    const int left = plot.PlotLeft(plot.size()), right = plot.PlotRight(plot.size());
    // Maps a time linearly onto the plot's x range for the unzoomed 36000 to 39600 view; 37500
    // lands 1500/3600 of the way across.
    auto xOf = [&](double t) { return left + int((t - 36000) / 3600.0 * (right - left)); };
    const int bandTop = 0, bandBottom = 200;  // the first plot: input 1 voltages
    // 36600 and 38500 lie in recorded stretches, while 37500 is inside the gap, where no L1 line
    // may be drawn.
    EXPECT_TRUE(ColumnHasColour(img, xOf(36600), bandTop, bandBottom, l1));
    EXPECT_TRUE(ColumnHasColour(img, xOf(38500), bandTop, bandBottom, l1));
    EXPECT_FALSE(ColumnHasColour(img, xOf(37500), bandTop, bandBottom, l1));

    // The cached picture is kept while only the cursor moves.
    plot.show();
    plot.grab();
    const int renders = plot.RenderCount();
    plot.SetCursorTime(36500);
    plot.grab();
    plot.SetCursorTime(36501);
    plot.grab();
    // Moving only the cursor must reuse the cached picture, so the render count stays the same.
    EXPECT_EQ(plot.RenderCount(), renders);
    plot.Pan(0.1);
    plot.grab();
    // A pan changes the view, so exactly one new render is expected.
    EXPECT_EQ(plot.RenderCount(), renders + 1);
}

TEST(ViewerWindowTest, OpensNewestDayExportsAndFollowsGrowthWithoutWriting) {
    TempDir dir;
    const std::string older = dir.File("2024-03-06.qmp"), newest = dir.File("2024-03-07.qmp");
    vt::WriteBytes(older, vt::LogBytes(vt::Seconds(100, 5)));
    vt::WriteBytes(newest, vt::LogBytes(vt::Seconds(3600, 20)));

    ViewerWindow w;
    EXPECT_EQ(w.windowTitle(), "qmPlot");
    w.OpenPath(QString::fromStdString(dir.Path()));
    ASSERT_EQ(w.Files()->topLevelItemCount(), 2);
    EXPECT_EQ(w.Files()->currentItem()->text(0), "2024-03-07");
    EXPECT_EQ(w.Reader().Path(), newest);
    // The column list holds 41 rows for this log.
    EXPECT_EQ(w.Columns()->topLevelItemCount(), 41);
    EXPECT_TRUE(w.NotesLabel()->isHidden());

    // The cursor shows every value at one second.
    w.Plot()->SetCursorTime(3605);
    StatusSnapshot s;
    // The snapshot filled for 5 gives the expected first-column value of the sixth record, second
    // 3605.
    vt::FillSnapshot(s, 5);
    EXPECT_EQ(w.Columns()->topLevelItem(0)->text(1), QString::number(s.m_nUf1[0].load()) + " DB_V");

    // Export of the day and of the visible range.
    const std::string csv = dir.File("out.csv");
    w.SetExportPathForTesting(QString::fromStdString(csv));
    ASSERT_TRUE(w.ExportDay());
    std::ostringstream expected;
    // Records 0 to 20 are the whole day written from 3600 s.
    qmp::WriteCsv(w.Reader().Day(), 0, 20, "2024-03-07", expected);
    EXPECT_EQ(vt::ReadAll(csv), expected.str());
    w.Plot()->SetView(3600, 3610);
    ASSERT_TRUE(w.ExportVisible());
    std::ostringstream part;
    // The view 3600 to 3610 covers records 0 to 9, so the export holds those ten.
    qmp::WriteCsv(w.Reader().Day(), 0, 10, "2024-03-07", part);
    EXPECT_EQ(vt::ReadAll(csv), part.str());

    // The panel appends two records and a half.
    const std::string before = vt::ReadAll(newest);
    vt::AppendBytes(newest, vt::RecordBytes(3620, 20));
    vt::AppendBytes(newest, vt::RecordBytes(3621, 21));
    auto half = vt::RecordBytes(3622, 22);
    // Cutting the third record to 100 bytes leaves a partial record at the file's end.
    half.resize(100);
    vt::AppendBytes(newest, half);
    const std::string grown = vt::ReadAll(newest);
    w.PollNow();
    // The two complete records bring the count to 22; the partial one is not counted.
    EXPECT_EQ(w.Reader().Day().Count(), 22u);
    EXPECT_EQ(w.Files()->currentItem()->text(1), "22");
    // 3600 s is 01:00:00 and the last full record at 3621 s is 01:00:21.
    EXPECT_EQ(w.Files()->currentItem()->text(2), "01:00:00 - 01:00:21");
    EXPECT_FALSE(w.NotesLabel()->isHidden());  // the half record is mentioned
    EXPECT_EQ(vt::ReadAll(newest), grown);
    EXPECT_EQ(vt::ReadAll(older),
              std::string(reinterpret_cast<const char*>(vt::LogBytes(vt::Seconds(100, 5)).data()),
                          vt::LogBytes(vt::Seconds(100, 5)).size()));
}

TEST(ViewerWindowTest, DamagedFileOpensWithANoteAndAFileArgumentSelectsIt) {
    TempDir dir;
    auto bytes = vt::LogBytes(vt::Seconds(0, 4));
    // Dropping the last 10 bytes cuts the fourth record, so only 3 are read.
    bytes.resize(bytes.size() - 10);
    vt::WriteBytes(dir.File("2024-01-01.qmp"), bytes);
    vt::WriteBytes(dir.File("2024-01-02.qmp"), vt::LogBytes(vt::Seconds(0, 4)));
    ViewerWindow w;
    w.OpenPath(QString::fromStdString(dir.File("2024-01-01.qmp")));
    EXPECT_EQ(w.Files()->currentItem()->text(0), "2024-01-01");
    EXPECT_EQ(w.Reader().Day().Count(), 3u);
    EXPECT_FALSE(w.NotesLabel()->isHidden());
    EXPECT_TRUE(w.NotesLabel()->text().contains("incomplete"));

    // Opening a folder that does not exist leaves the file list empty.
    w.OpenPath(QString::fromStdString(dir.File("missing-folder")));
    EXPECT_EQ(w.Files()->topLevelItemCount(), 0);
}

// The window's own timer and watcher pick up what the panel appends.
TEST(ViewerWindowTest, GrowingFileIsFollowedWithoutBeingAsked) {
    TempDir dir;
    const std::string today = dir.File("2024-03-07.qmp");
    vt::WriteBytes(today, vt::LogBytes(vt::Seconds(100, 3)));
    ViewerWindow w;
    w.OpenPath(QString::fromStdString(dir.Path()));
    ASSERT_EQ(w.Reader().Day().Count(), 3u);
    vt::AppendBytes(today, vt::RecordBytes(103, 3));
    QElapsedTimer waited;
    waited.start();
    // Runs the event loop in 50 ms slices for at most 10 s, until the window's own polling has
    // read the fourth record.
    while (w.Reader().Day().Count() < 4 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(w.Reader().Day().Count(), 4u);
    // The last record is at 103 s and the view ends at 104.
    EXPECT_DOUBLE_EQ(w.Plot()->ViewEnd(), 104);  // the unzoomed view follows the newest second
}

// Relay and alarm rows keep a label of at least 11 pixels, in a row it fits,
// from a small window up to a tall one.
TEST(PlotAreaLanes, LabelsStayLegible) {
    for (int height : {300, 500, 700, 1000, 1400}) {
        for (int lanes : {1, 13, 28}) {
            // Checks each window height and lane count: labels of at least 11 px whose ascent fits
            // the row, and rows no taller than 18 px.
            const int row = PlotArea::LaneRowHeight(height, lanes);
            const int px = PlotArea::LaneLabelPixels(row);
            QFont f;
            f.setPixelSize(px);
            EXPECT_GE(px, 11) << height << " " << lanes;
            EXPECT_LE(QFontMetrics(f).ascent(), row) << height << " " << lanes;
            EXPECT_LE(row, 18);
        }
    }
    // With no lanes, the row height is 0.
    EXPECT_EQ(PlotArea::LaneRowHeight(700, 0), 0);
}

// qmPlot in both languages, for a look: QMPLOT_TEST_IMAGES=1 saves /tmp/qmplot-<language>.png.
TEST(ViewerWindowTest, PanelLogShownInEachLanguage) {
    TempDir dir;
    for (const char* language : {"russian.lng", "english.lng"}) {
        const std::u16string path = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/" + language);
        // LoadFile returns 1 when the language file was read.
        ASSERT_EQ(CLanguage::LoadFile(path.c_str()), 1);
        // The log is written only on the first pass; the second language reuses the same folder.
        if (std::string(language) == "russian.lng")
            vt::WriteBytes(dir.File("2024-03-07.qmp"), vt::LogBytes(vt::Seconds(36000, 600)));
        ViewerWindow w;
        w.resize(1280, 800);
        w.OpenPath(QString::fromStdString(dir.Path()));
        w.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(w.Columns()->topLevelItemCount(), 41);
        EXPECT_EQ(w.Columns()->topLevelItem(0)->text(0),
                  QString::fromUtf16(CLanguage::GetText(u"DB_PARAM_00")))
            << language;
        if (qEnvironmentVariableIsSet("QMPLOT_TEST_IMAGES"))
            w.grab().save(
                QStringLiteral("/tmp/qmplot-%1.png").arg(QString::fromLatin1(language).section('.', 0, 0)));
    }
    vt::ClearLanguage();
}
