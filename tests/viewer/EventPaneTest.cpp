#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <cstdio>

#include "ViewerTestUtil.h"
#include "log/LogFile.h"
#include "viewer/core/Events.h"
#include "viewer/ui/EventPane.h"
#include "viewer/ui/PlotArea.h"
#include "viewer/ui/ViewerWindow.h"

namespace {

// Two days: on the first, input 1 is lost from 10:00 for ten minutes and the
// generator carries the load; the second day runs on input 1 with one alarm.
void WriteTwoDays(const TempDir& dir) {
    auto day = [](uint32_t from, uint32_t to, auto state) {
        std::vector<uint8_t> out = vt::HeaderAndDescriptors();
        for (uint32_t t = from; t < to; ++t) {
            StatusSnapshot s;
            for (int p = 0; p < 3; ++p) s.m_nUf1[p] = 230, s.m_nUf2[p] = 230;
            s.m_nBattery = 1;
            s.m_nUbat = 135;
            s.m_nRelays = 1;
            state(s, t);
            const auto rb = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
            out.insert(out.end(), rb.begin(), rb.end());
        }
        return out;
    };
    vt::WriteBytes(dir.File("2024-03-07.qmp"), day(35000, 40000, [](StatusSnapshot& s, uint32_t t) {
                       if (t >= 36000 && t < 36600) {
                           for (int p = 0; p < 3; ++p) s.m_nUf1[p] = 0;
                           s.m_nRelays = 2 | 4;
                       }
                   }));
    vt::WriteBytes(dir.File("2024-03-08.qmp"), day(1000, 2000, [](StatusSnapshot& s, uint32_t t) {
                       if (t >= 1500 && t < 1510) s.m_nAlarms = 1u << 23;
                   }));
}

int VisibleRows(QTableWidget* t) {
    int n = 0;
    for (int r = 0; r < t->rowCount(); ++r) n += t->isRowHidden(r) ? 0 : 1;
    return n;
}

}  // namespace

TEST(EventPane, SpanTableFilterAndZoom) {
    vt::ClearLanguage();
    TempDir dir;
    WriteTwoDays(dir);
    ViewerWindow w;
    w.resize(1200, 900);
    w.OpenPath(QString::fromStdString(dir.Path()));
    EventPane* pane = w.Events();
    ASSERT_TRUE(pane->WaitUntilIdle(10000));
    // The newest day alone first.
    EXPECT_EQ(pane->From(), QDate(2024, 3, 8));
    EXPECT_EQ(pane->To(), QDate(2024, 3, 8));
    ASSERT_EQ(pane->Table()->rowCount(), 1);
    EXPECT_EQ(pane->Table()->item(0, 0)->text(), "Alarm");

    // Seven days ending with the shown one: both days, and the gap between.
    // Changed again while the first read runs: the last choice wins.
    pane->ShowDays(30, pane->To());
    EXPECT_TRUE(pane->IsBusy());
    pane->ShowDays(7, pane->To());
    ASSERT_TRUE(pane->WaitUntilIdle(10000));
    ASSERT_TRUE(w.WaitForSpan(vt::kSpanWaitMs));
    EXPECT_EQ(pane->From(), QDate(2024, 3, 2));
    std::vector<qmp::EventKind> kinds;
    for (const auto& e : pane->Span().events) kinds.push_back(e.kind);
    using K = qmp::EventKind;
    EXPECT_EQ(kinds, (std::vector<K>{K::InputLost, K::Transfer, K::GeneratorRun, K::NoMains, K::Transfer,
                                     K::Gap, K::Alarm}));
    EXPECT_EQ(pane->Span().summary.outages, 1);
    EXPECT_EQ(pane->Span().summary.transfers, 2);
    EXPECT_EQ(pane->Span().summary.longestWithoutMains, 600);
    EXPECT_NE(pane->Summary()->text().indexOf("Without mains: 0:10:00 (longest 0:10:00)"), -1)
        << pane->Summary()->text().toStdString();

    // In time order at first.
    for (int r = 1; r < pane->Table()->rowCount(); ++r)
        EXPECT_LE(pane->Table()->item(r - 1, 1)->text(), pane->Table()->item(r, 1)->text());

    // Filter by kind.
    pane->Filter()->setCurrentIndex(pane->Filter()->findData(static_cast<int>(K::Transfer)));
    EXPECT_EQ(VisibleRows(pane->Table()), 2);
    pane->Filter()->setCurrentIndex(0);
    EXPECT_EQ(VisibleRows(pane->Table()), 7);

    // Sorting by duration keeps each row's event.
    pane->Table()->sortItems(3, Qt::DescendingOrder);
    const int top = pane->Table()->item(0, 0)->data(Qt::UserRole).toInt();
    EXPECT_EQ(pane->Span().events[static_cast<size_t>(top)].kind, K::Gap);

    // Choosing the generator run zooms the seven days' plots to it with a
    // margin and marks it; the column list shows its day.
    int row = -1;
    for (int r = 0; r < pane->Table()->rowCount(); ++r)
        if (pane->Table()->item(r, 0)->text() == "Generator run") row = r;
    ASSERT_GE(row, 0);
    pane->Table()->setCurrentCell(row, 1);
    EXPECT_EQ(w.Files()->currentItem()->text(0), "2024-03-07");
    ASSERT_NE(w.Plot()->Span(), nullptr);
    const double day = 5.0 * qmp::kSecondsPerDay;  // 2024-03-07 in a span from 2024-03-02
    EXPECT_LT(w.Plot()->ViewStart(), day + 36000);
    EXPECT_GT(w.Plot()->ViewStart(), day + 35000);
    EXPECT_GT(w.Plot()->ViewEnd(), day + 36600);
    EXPECT_LT(w.Plot()->ViewEnd(), day + 37600);
    EXPECT_EQ(w.Plot()->Mark(), (std::pair<double, double>{day + 36000, day + 36600}));
    // The day's events are shaded on the plots.
    EXPECT_FALSE(w.Plot()->Shades().empty());

    // Export of the table.
    w.Events()->SetExportPathForTesting(QString::fromStdString(dir.File("events.csv")));
    EXPECT_TRUE(w.Events()->ExportCsv());
    EXPECT_NE(
        vt::ReadAll(dir.File("events.csv")).find("Generator run,2024-03-07T10:00:00,2024-03-07T10:10:00,600"),
        std::string::npos);
}

TEST(EventPane, FollowsTheLiveDay) {
    vt::ClearLanguage();
    TempDir dir;
    WriteTwoDays(dir);
    ViewerWindow w;
    w.SetEventsRefreshIntervalForTesting(50);
    w.OpenPath(QString::fromStdString(dir.Path()));
    ASSERT_TRUE(w.Events()->WaitUntilIdle(10000));
    ASSERT_EQ(w.Events()->Span().events.size(), 1u);
    // The panel goes on writing: a battery that is not there any more.
    StatusSnapshot s;
    s.m_nRelays = 1;
    for (int p = 0; p < 3; ++p) s.m_nUf1[p] = 230;
    std::vector<uint8_t> more;
    for (uint32_t t = 2000; t < 2030; ++t) {
        const auto rb = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
        more.insert(more.end(), rb.begin(), rb.end());
    }
    vt::AppendBytes(dir.File("2024-03-08.qmp"), more);
    w.PollNow();
    QElapsedTimer t;
    t.start();
    bool seen = false;
    while (!seen && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (const auto& e : w.Events()->Span().events)
            seen = seen || e.kind == qmp::EventKind::BatteryAbsent;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(w.Reader().Day().Count(), 1030u);
}

// A month of a flapping alarm gives tens of thousands of events: the shown
// window fills its table without stalling (the bound only catches a hang).
TEST(EventPane, ManyEventsFillTheShownTable) {
    vt::ClearLanguage();
    TempDir dir;
    WriteTwoDays(dir);
    {
        std::string lines;
        for (int i = 0; i < 40000; ++i) {
            const int t = 1000 + i % 80000;
            char line[160];
            std::snprintf(
                line, sizeof line,
                "2024-03-08T%02d:%02d:%02d\twrite\t127.0.0.1:1502\t23\t%d\tPAR_G1_AR_CNT\t2\t3\techo 3\n",
                t / 3600, t / 60 % 60, t % 60, 100 + i % 46);
            lines += line;
        }
        vt::WriteBytes(dir.File("parameter-writes.log"), std::vector<uint8_t>(lines.begin(), lines.end()));
    }
    ViewerWindow w;
    w.resize(1200, 900);
    w.show();
    w.OpenPath(QString::fromStdString(dir.Path()));
    EventPane* pane = w.Events();
    ASSERT_TRUE(pane->WaitUntilIdle(120000));
    QCoreApplication::processEvents();
    EXPECT_GE(pane->Table()->rowCount(), 40000);
}

// Zoomed into another day of a span finer than a minute a pixel: that day's
// file alone is read and its seconds are drawn.
TEST(EventPane, ZoomingIntoADayOfASpanReadsThatDay) {
    vt::ClearLanguage();
    TempDir dir;
    WriteTwoDays(dir);
    ViewerWindow w;
    w.resize(1200, 900);
    w.OpenPath(QString::fromStdString(dir.Path()));
    EventPane* pane = w.Events();
    ASSERT_TRUE(pane->WaitUntilIdle(10000));
    pane->ShowDays(7, pane->To());
    ASSERT_TRUE(pane->WaitUntilIdle(10000));
    ASSERT_TRUE(w.WaitForSpan(vt::kSpanWaitMs));
    ASSERT_NE(w.Plot()->Span(), nullptr);
    EXPECT_EQ(w.Files()->currentItem()->text(0), "2024-03-08");
    // The whole span: nothing else is read.
    w.Plot()->SetView(0, 7.0 * qmp::kSecondsPerDay);
    EXPECT_EQ(w.Files()->currentItem()->text(0), "2024-03-08");
    // Half an hour of 2024-03-07, the fifth day of the span.
    const double day = 5.0 * qmp::kSecondsPerDay;
    w.Plot()->SetView(day + 35500, day + 37300);
    EXPECT_EQ(w.Files()->currentItem()->text(0), "2024-03-07");
    EXPECT_EQ(w.Plot()->DayInSpan(), day);
    EXPECT_DOUBLE_EQ(w.Plot()->ViewStart(), day + 35500);
    EXPECT_DOUBLE_EQ(w.Plot()->ViewEnd(), day + 37300);
    const auto records = w.Plot()->VisibleRecords();
    EXPECT_EQ(records.second - records.first, 1800u);
}
