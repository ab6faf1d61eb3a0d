/*
 * Exercises the viewer window's exports on a generated busy hour. These are a PDF report, a PNG of
 * the plots, refusals to overwrite a log or write into a missing folder, and the monthly report
 * made on a worker. BusyWindow writes the log, opens its folder in a ViewerWindow and waits until
 * the event pane is idle. Each test then sets an export path and calls an export. PDFs are
 * inspected with command-line tools through a shell, and a check is skipped when its tool is
 * absent.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cstdio>
#include <filesystem>

#include "ViewerTestUtil.h"
#include "log/LogFile.h"
#include "viewer/ui/EventPane.h"
#include "viewer/ui/PlotArea.h"
#include "viewer/ui/ViewerWindow.h"

namespace {

// An hour from 10:00 on input 1 whose phase sequence alarm toggles every
// 10 s: 180 alarm events.
void WriteBusyHour(const TempDir& dir) {
    // Writes one record per second from 36000 to 39599. Alarm bit 23 is on in every second where t
    // / 10 is odd, giving 10 seconds on and 10 off, or 180 on-stretches in the hour.
    std::vector<uint8_t> out = vt::HeaderAndDescriptors();
    for (uint32_t t = 36000; t < 39600; ++t) {
        StatusSnapshot s;
        for (int p = 0; p < 3; ++p) s.m_nUf1[p] = 230;
        s.m_nBattery = 1;
        s.m_nUbat = 135;
        s.m_nRelays = 1;
        if ((t / 10) % 2) s.m_nAlarms = 1u << 23;
        const auto rb = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
        out.insert(out.end(), rb.begin(), rb.end());
    }
    vt::WriteBytes(dir.File("2024-03-07.qmp"), out);
}

// Runs the command through popen and returns everything it wrote to stdout, or an empty string if
// the pipe cannot be started.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
}

// "command -v" prints something only when the tool is found, and its error output is discarded.
bool HaveTool(const char* name) {
    return Shell(std::string("command -v ") + name + " 2>/dev/null").size() > 0;
}

// Reads the integer after "Pages:" in pdfinfo output, or returns -1 when that label is missing.
int Pages(const std::string& info) {
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The window showing that hour.
struct BusyWindow {
    TempDir dir;
    ViewerWindow w;
    // The log must exist before OpenPath, and WaitUntilIdle allows the event pane up to 10 s to
    // settle so that event counts are final.
    BusyWindow() {
        vt::ClearLanguage();
        WriteBusyHour(dir);
        w.resize(1400, 900);
        w.OpenPath(QString::fromStdString(dir.Path()));
        EXPECT_TRUE(w.Events()->WaitUntilIdle(10000));
    }
};

}  // namespace

TEST(Report, PdfHasThePlotPageAndTheEventPages) {
    if (!HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    BusyWindow b;
    auto& w = b.w;
    auto& dir = b.dir;
    const size_t n = w.VisibleEvents().size();
    ASSERT_EQ(n, 180u);

    const std::string pdf = dir.File("report.pdf");
    w.SetExportPathForTesting(QString::fromStdString(pdf));
    ASSERT_TRUE(w.ExportPicture(true));
    EXPECT_FALSE(std::filesystem::exists(pdf + ".part"));
    const std::string info = Shell("pdfinfo '" + pdf + "' 2>&1");
    // pdfinfo prints the page size as width x height in points. A height of 595 on A4 means the
    // page is landscape.
    EXPECT_NE(info.find("x 595"), std::string::npos) << info;  // landscape
    EXPECT_NE(info.find("pts (A4)"), std::string::npos) << info;
    const int pages = Pages(info);
    // The report is one plot page plus event pages of 40 to 50 rows. For 180 events that is at
    // least 1 + 4 = 5 pages and at most 1 + 5 = 6.
    EXPECT_GE(pages, 1 + int((n + 49) / 50)) << info;
    EXPECT_LE(pages, 1 + int((n + 39) / 40)) << info;
    // Vector: the plots are drawn, not pasted in as a picture.
    if (HaveTool("pdfimages")) {
        const std::string images = Shell("pdfimages -list '" + pdf + "' 2>&1");
        // Equal first and last positions mean "image" appears only once, in the list's header.
        EXPECT_EQ(images.find("image"), images.rfind("image")) << images;  // the header line only
    }
    if (HaveTool("pdftotext")) {
        // Only the first two pages are extracted, which is where the span line and alarm text are
        // expected.
        const std::string text = Shell("pdftotext -f 1 -l 2 '" + pdf + "' - 2>&1");
        EXPECT_NE(text.find("Span: 2024-03-07 10:00:00 - 2024-03-07 11:00:00"), std::string::npos) << text;
        EXPECT_NE(text.find("Alarm"), std::string::npos);
    }

    // A short span: the plots and one page of events.
    w.Plot()->SetView(36000, 36030);
    ASSERT_LE(w.VisibleEvents().size(), 5u);
    ASSERT_TRUE(w.ExportPicture(true));
    EXPECT_EQ(Pages(Shell("pdfinfo '" + pdf + "' 2>&1")), 2);
}

TEST(Report, PngWithTitleAndRefusals) {
    BusyWindow b;
    auto& w = b.w;
    auto& dir = b.dir;
    const std::string png = dir.File("plots.png");
    w.SetExportPathForTesting(QString::fromStdString(png));
    ASSERT_TRUE(w.ExportPicture(false));
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), w.Plot()->width());
    // Under the title, as tall as every row needs (the window folds or scrolls some).
    EXPECT_EQ(img.height(), w.Plot()->ReportHeight(w.Plot()->width()) + 28);
    EXPECT_GE(img.height(), w.Plot()->height() + 28);

    // A log is never overwritten; an unwritable place fails and leaves nothing.
    w.SetExportPathForTesting(QString::fromStdString(dir.File("2024-03-07.qmp")));
    // Both the PNG and the PDF export must refuse the log file's own path.
    EXPECT_FALSE(w.ExportPicture(false));
    EXPECT_FALSE(w.ExportPicture(true));
    w.SetExportPathForTesting(QString::fromStdString(dir.File("no/such/folder/x.pdf")));
    EXPECT_FALSE(w.ExportPicture(true));
    EXPECT_FALSE(std::filesystem::exists(dir.File("no/such/folder/x.pdf.part")));
}

// The monthly report from the window: the folder over the events' span, on a
// worker, as CSV or PDF by the name chosen.
TEST(Report, MonthlyReportOfTheEventsSpan) {
    BusyWindow b;
    auto& w = b.w;
    w.Events()->SetSpan(QDate(2024, 3, 1), QDate(2024, 4, 30));
    ASSERT_TRUE(w.Events()->WaitUntilIdle(10000));
    const std::string csv = b.dir.File("months.csv");
    w.SetExportPathForTesting(QString::fromStdString(csv));
    // Returns true when a job starts and false while one is still running. The wait loop processes
    // events for up to 20 s so that the worker's completion can be delivered.
    ASSERT_TRUE(w.ExportMonthReport());
    EXPECT_FALSE(w.ExportMonthReport());  // one at a time
    QElapsedTimer t;
    t.start();
    while (w.IsMakingReport() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(w.IsMakingReport());
    const std::string text = vt::ReadAll(csv);
    // Expects one row per calendar month with its first and last dates, plus a total row over the
    // whole span.
    EXPECT_NE(text.find(",2024-03,2024-03-01,2024-03-31,"), std::string::npos) << text;
    EXPECT_NE(text.find(",2024-04,2024-04-01,2024-04-30,"), std::string::npos) << text;
    EXPECT_NE(text.find(",total,2024-03-01,2024-04-30,"), std::string::npos) << text;

    if (!HaveTool("pdfinfo")) return;
    const std::string pdf = b.dir.File("months.pdf");
    w.SetExportPathForTesting(QString::fromStdString(pdf));
    ASSERT_TRUE(w.ExportMonthReport());
    t.restart();
    while (w.IsMakingReport() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Pages(Shell("pdfinfo '" + pdf + "' 2>&1")), 2);
}
