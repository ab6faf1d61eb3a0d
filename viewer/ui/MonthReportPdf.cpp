/*
 * Writes the monthly report of one or more log folders as a landscape A4 PDF. The first page holds
 * the folder legend and two bar charts comparing the folders by month; then comes one page per
 * folder with its month table and its alarm counts by kind. SaveMonthReportPdf scales the painter
 * so that every page is kWidth units wide, and passes the page height in the same units to every
 * drawing helper. Each folder's legend swatch and bars share its color by index. The PDF goes to a
 * ".part" file first, and report::FinishFile settles the result.
 */
#include "viewer/ui/MonthReportPdf.h"

#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "base/qt/QtText.h"
#include "viewer/core/FileRead.h"
#include "viewer/core/ViewerText.h"
#include "viewer/ui/ReportExport.h"

namespace {

// Drawn at this logical width whatever the page, as the plot report is.
constexpr double kWidth = 1600;
// The height of one text line in the scaled units; layout steps and the footer band are measured
// in it.
constexpr double kLine = 24;
// Colors are chosen by folder index modulo the six entries, so a seventh folder reuses the first
// color.
const QColor kSeries[] = {QColor(0x2b, 0x6c, 0xb0), QColor(0xc0, 0x50, 0x30), QColor(0x3a, 0x8f, 0x4c),
                          QColor(0x8a, 0x5a, 0xa8), QColor(0xb0, 0x8a, 0x20), QColor(0x40, 0x90, 0xa0)};

QString T(const char16_t* key) {
    return Q(qmp::Text(key));
}

void SetFont(QPainter& p, int px, bool bold) {
    QFont f = p.font();
    f.setPixelSize(px);
    f.setBold(bold);
    p.setFont(f);
}

// Draws in the last kLine band of the page, right-aligned, then restores the black pen the other
// drawing expects.
void Footer(QPainter& p, double height, int page, int pages) {
    SetFont(p, 14, false);
    p.setPen(Qt::darkGray);
    p.drawText(
        QRectF(0, height - kLine, kWidth, kLine), Qt::AlignRight | Qt::AlignVCenter,
        Q(qmp::TextArgs(u"QMP_MONTHS_PAGE", {U16(QString::number(page)), U16(QString::number(pages))})));
    p.setPen(Qt::black);
}

// Bars per month, one per folder, of value (in the unit the title names).
template <class Value>
void BarChart(QPainter& p, const QRectF& r, const QString& title,
              const std::vector<qmp::FolderReport>& report, Value value) {
    SetFont(p, 18, true);
    p.drawText(QRectF(r.left(), r.top(), r.width(), kLine), Qt::AlignLeft | Qt::AlignVCenter, title);
    const QRectF area(r.left() + 60, r.top() + kLine + 10, r.width() - 70, r.height() - 2 * kLine - 20);
    // The top spans every folder and month, so all the bars share one scale. With all values zero,
    // step and ceiling stay 1, which avoids dividing by zero.
    double top = 0;
    for (const auto& f : report)
        for (const auto& m : f.months) top = std::max(top, value(m));
    // A round top: 1, 2 or 5 times a power of ten.
    double step = 1;
    while (top / step > 10) step *= top / step > 50 ? 10 : top / step > 20 ? 5 : 2;
    const double ceiling = std::max(step, std::ceil(top / step) * step);
    SetFont(p, 13, false);
    p.setPen(QColor(0xdd, 0xdd, 0xdd));
    // Adding half a step keeps a rounding error from dropping the top grid line. The pen switches
    // to black for each label and back to grey for the next line.
    for (double v = 0; v <= ceiling + step / 2; v += step) {
        const double y = area.bottom() - v / ceiling * area.height();
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(r.left(), y - 10, 54, 20), Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
        p.setPen(QColor(0xdd, 0xdd, 0xdd));
    }
    p.setPen(Qt::black);
    // Every folder's months are read by the same index k, using the first folder's count, so the
    // folders' month lists are expected to line up.
    const size_t months = report.empty() ? 0 : report.front().months.size();
    if (months == 0) return;
    const double slot = area.width() / double(months);
    // Each group takes 80% of its slot, split among the folders, with each bar at most 40 units
    // wide. For example, an area 1530 wide with 12 months and 3 folders gives a slot of 127.5 and
    // bars of 34. x0 centres the group in its slot; bar - 2 leaves a gap between bars.
    const double bar = std::min(40.0, slot * 0.8 / double(report.size()));
    for (size_t k = 0; k < months; ++k) {
        const double x0 = area.left() + k * slot + (slot - bar * double(report.size())) / 2;
        for (size_t f = 0; f < report.size(); ++f) {
            const double h = value(report[f].months[k]) / ceiling * area.height();
            p.fillRect(QRectF(x0 + f * bar, area.bottom() - h, bar - 2, h), kSeries[f % std::size(kSeries)]);
        }
        p.drawText(QRectF(area.left() + k * slot, area.bottom() + 2, slot, kLine), Qt::AlignCenter,
                   QString::fromStdString(qmp::MonthText(report.front().months[k].fromDay)));
    }
    p.drawLine(area.bottomLeft(), area.bottomRight());
}

void SummaryPage(QPainter& p, double height, const std::vector<qmp::FolderReport>& report) {
    SetFont(p, 28, true);
    p.drawText(QRectF(0, 0, kWidth, 40), Qt::AlignLeft | Qt::AlignVCenter, T(u"QMP_MONTHS_TITLE"));
    SetFont(p, 18, false);
    // The span in the subtitle is taken from the first folder's total.
    const qmp::ReportFigures& span = report.front().total;
    p.drawText(QRectF(0, 44, kWidth, kLine), Qt::AlignLeft | Qt::AlignVCenter,
               Q(qmp::TextArgs(u"QMP_MONTHS_SPAN", {U16(QString::fromStdString(qmp::DayText(span.fromDay))),
                                                    U16(QString::fromStdString(qmp::DayText(span.toDay)))})));
    double y = 44 + kLine + 6;
    SetFont(p, 15, false);
    for (size_t f = 0; f < report.size(); ++f, y += kLine - 2) {
        p.fillRect(QRectF(0, y + 6, 14, 12), kSeries[f % std::size(kSeries)]);
        p.drawText(QRectF(22, y, kWidth - 22, kLine - 2), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(QString::fromStdString(report[f].folder), Qt::ElideMiddle,
                                              int(kWidth - 22)));
    }
    y += 10;
    // The height left below the legend, less the footer line, is split equally between the two
    // charts. The first chart shows hours without mains (seconds / 3600); the second shows counts
    // of noMains.
    const double chartH = (height - kLine - y) / 2;
    BarChart(p, QRectF(0, y, kWidth, chartH), T(u"QMP_MONTHS_CHART"), report,
             [](const qmp::ReportFigures& m) { return double(m.withoutMains) / 3600.0; });
    BarChart(p, QRectF(0, y + chartH, kWidth, chartH), T(u"QMP_MONTHS_CHART_OUTAGES"), report,
             [](const qmp::ReportFigures& m) { return double(m.noMains); });
}

void FolderPage(QPainter& p, double height, const qmp::FolderReport& f) {
    SetFont(p, 22, true);
    p.drawText(QRectF(0, 0, kWidth, 34), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(QString::fromStdString(f.folder), Qt::ElideMiddle, int(kWidth)));
    const qmp::ReportTable t = qmp::MonthTable(f);
    // The month column, then equal columns for the figures; headings wrap.
    const double first = 130, w = (kWidth - first) / double(t.headings.size() - 1);
    const auto left = [&](size_t c) { return c == 0 ? 0.0 : first + double(c - 1) * w; };
    const auto width = [&](size_t c) { return c == 0 ? first : w; };
    double y = 44;
    SetFont(p, 13, true);
    // Headings are bottom-aligned within 62 units, so a wrapped heading and a one-line heading end
    // on the same line.
    const double headH = 62;
    for (size_t c = 0; c < t.headings.size(); ++c)
        p.drawText(QRectF(left(c) + 2, y, width(c) - 6, headH),
                   (c ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom | Qt::TextWordWrap,
                   Q(t.headings[c]));
    y += headH + 4;
    p.drawLine(QPointF(0, y), QPointF(kWidth, y));
    for (size_t r = 0; r < t.rows.size(); ++r) {
        // The table's last row is taken as the total: it is bold, with a second rule above it.
        const bool total = r + 1 == t.rows.size();
        SetFont(p, 14, total);
        if (total) p.drawLine(QPointF(0, y + 1), QPointF(kWidth, y + 1));
        for (size_t c = 0; c < t.rows[r].size(); ++c)
            p.drawText(QRectF(left(c) + 2, y, width(c) - 6, kLine),
                       (c ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, Q(t.rows[r][c]));
        y += kLine;
    }
    y += kLine;
    SetFont(p, 16, true);
    p.drawText(QRectF(0, y, kWidth, kLine), Qt::AlignLeft | Qt::AlignVCenter,
               T(u"QMP_MONTHS_ALARMS_BY_KIND"));
    y += kLine + 4;
    SetFont(p, 14, false);
    const auto kinds = qmp::AlarmsByKind(f.total);
    if (kinds.empty()) p.drawText(QRectF(0, y, kWidth, kLine), Qt::AlignVCenter, T(u"QMP_MONTHS_NO_ALARMS"));
    // Two columns of kinds, as many rows as the page holds.
    const int rows = std::max(1, int((height - kLine - y) / kLine));
    for (size_t i = 0; i < kinds.size() && i < size_t(2 * rows); ++i) {
        const double x = i < size_t(rows) ? 0 : kWidth / 2;
        const double ry = y + double(i % size_t(rows)) * kLine;
        p.drawText(QRectF(x, ry, kWidth / 2 - 80, kLine), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(Q(kinds[i].first), Qt::ElideRight, int(kWidth / 2 - 90)));
        p.drawText(QRectF(x + kWidth / 2 - 80, ry, 60, kLine), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(kinds[i].second));
    }
}

}  // namespace

// An empty report, or a path that IsDayFileName accepts, is refused before anything is written.
// The inner block destroys the QPdfWriter, which ends the file, before FinishFile handles the
// ".part" file.
bool SaveMonthReportPdf(const std::vector<qmp::FolderReport>& report, const QString& path, QString& error) {
    if (report.empty() || qmp::IsDayFileName(path.toStdString())) {
        error = Q(qmp::TextArgs(u"QMP_EXPORT_REFUSED", {U16(path)}));
        return false;
    }
    const QString tmp = path + QStringLiteral(".part");
    bool ok = true;
    {
        QPdfWriter pdf(tmp);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                      QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
        pdf.setResolution(300);
        pdf.setTitle(T(u"QMP_MONTHS_TITLE"));
        pdf.setCreator(QStringLiteral("qmPlot"));
        QPainter p;
        if (!p.begin(&pdf)) {
            ok = false;
        } else {
            // The painter is scaled so that kWidth units fill the printable width at 300 dpi;
            // height is the page's printable height in the same units. For example, 273 mm across
            // is about 3224 pixels, a scale of about 2.015, and 186 mm high comes to about 1090
            // units.
            const double scale = double(p.viewport().width()) / kWidth;
            const double height = p.viewport().height() / scale;
            p.scale(scale, scale);
            // One summary page plus one page per folder.
            const int pages = 1 + int(report.size());
            SummaryPage(p, height, report);
            Footer(p, height, 1, pages);
            for (size_t f = 0; f < report.size() && ok; ++f) {
                ok = pdf.newPage();
                FolderPage(p, height, report[f]);
                Footer(p, height, int(f) + 2, pages);
            }
            // end() is called even after a failed page, and its result is combined with the
            // earlier ok.
            ok = p.end() && ok;
        }
    }
    return report::FinishFile(tmp, path, ok, error);
}
