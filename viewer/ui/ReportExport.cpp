/*
 * Writes the plot view to a PNG, or to a PDF with the plots on page 1 and an event table on the
 * pages after it. Both exports first refuse a path that names a day file. Each is written to the
 * path plus ".part", and FinishFile then moves it into place or deletes it. All drawing on a PDF
 * page uses a fixed logical width that is scaled to the page. ShowExportResult turns an export
 * result into a message box, unless quiet.
 */
#include "viewer/ui/ReportExport.h"

#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <iterator>

#include "base/qt/QtText.h"
#include "viewer/core/Events.h"
#include "viewer/core/FileRead.h"
#include "viewer/core/ViewerText.h"
#include "viewer/ui/PlotArea.h"

namespace report {
namespace {

// Looks up a text key and converts the result to a QString.
QString T(const char16_t* key) {
    return Q(qmp::Text(key));
}

// The plots are drawn at this logical width whatever the target, so the PDF
// shows what a typical screen shows.
constexpr int kLogicalWidth = 1600;

// Sets error and returns true when the path has a day file's name. Both Save functions check this
// before they write anything.
bool Refused(const QString& path, QString& error) {
    if (qmp::IsDayFileName(path.toStdString())) {
        error = Q(qmp::TextArgs(u"QMP_EXPORT_REFUSED", {U16(path)}));
        return true;
    }
    return false;
}

// A long folder or a narrow picture makes the title smaller, down to a
// legible size, before its middle gives way.
void DrawTitle(QPainter& p, const QRectF& r, const QString& title) {
    QFont f = p.font();
    f.setBold(true);
    const int width = static_cast<int>(r.width());
    // Starts at 60% of the rect height (28 gives 16 px) and steps down until the title fits. If it
    // still does not fit at 10 px, the font stays at 10 and the middle of the title is elided.
    for (int px = static_cast<int>(r.height() * 0.6); px >= 10; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(title) <= width) break;
    }
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(title, Qt::ElideMiddle, width));
}

constexpr int kTitleHeight = 28;
// Left edges of the event table's columns, as fractions of the width.
constexpr double kEventColumns[] = {0, 0.16, 0.32, 0.48, 0.58};
// Ties the table's left edges to the columns the event table shows, so the two lists cannot drift
// apart.
static_assert(std::size(kEventColumns) == std::size(qmp::kShownEventColumns), "a left edge for every column");

// Page 1: the plots, scaled from a fixed logical width to the page.
void DrawPlotPage(QPainter& p, const PlotArea& plot, const QString& title, double scale, int logicalH) {
    // save/restore keeps this page's scale and translate from carrying over to the event pages,
    // which use the same painter.
    p.save();
    p.scale(scale, scale);
    DrawTitle(p, QRectF(0, 0, kLogicalWidth, kTitleHeight), title);
    p.translate(0, kTitleHeight);
    plot.RenderReport(p, QSize(kLogicalWidth, logicalH - kTitleHeight));
    p.restore();
}

// One event in a row of the table, each cell cut to its column.
void DrawEventRow(QPainter& p, const qmp::Event& e, const std::vector<std::u16string>& columnNames, double y,
                  double rowH) {
    constexpr int kLast = qmp::kShownEventColumnCount - 1;
    for (int c = 0; c <= kLast; ++c) {
        const QString cell =
            Q(qmp::EventCell(e, qmp::kShownEventColumns[c], qmp::EventForm::Shown, columnNames));
        // A cell runs to the next column's edge, or to the right edge for the last column, less a
        // 6 px gap. For example, column 0 is 0.16 × 1600 − 6 = 250 px wide.
        const double w =
            (c == kLast ? 1.0 - kEventColumns[c] : kEventColumns[c + 1] - kEventColumns[c]) * kLogicalWidth -
            6;
        p.drawText(QRectF(kEventColumns[c] * kLogicalWidth, y, w, rowH), Qt::AlignVCenter,
                   p.fontMetrics().elidedText(cell, Qt::ElideRight, static_cast<int>(w)));
    }
}

// Next pages: the events, a header row on each page. False when a page could
// not be started.
bool DrawEventPages(QPainter& p, QPdfWriter& pdf, const std::vector<qmp::Event>& events,
                    const std::vector<std::u16string>& columnNames, double scale, int logicalH) {
    bool ok = true;
    p.save();
    p.scale(scale, scale);
    QFont f = p.font();
    f.setPixelSize(14);
    const double rowH = 22;
    // Room for rows below two title heights, less one row for the header. For example, logicalH
    // 1100 gives (1100 − 56) / 22 = 47, minus 1 = 46 events per page.
    const int rowsPerPage = static_cast<int>((logicalH - 2 * kTitleHeight) / rowH) - 1;
    size_t i = 0;
    int pageNo = 1;
    // do-while gives at least one events page, so an empty list still gets a page with its "no
    // events" line.
    do {
        if (!pdf.newPage()) {
            ok = false;
            break;
        }
        // The plot page is page 1, so the first events page is labelled 2.
        ++pageNo;
        DrawTitle(p, QRectF(0, 0, kLogicalWidth, kTitleHeight),
                  T(u"QMP_REPORT_EVENTS") + QStringLiteral("  (%1)").arg(pageNo));
        double y = kTitleHeight + 8;
        f.setBold(true);
        p.setFont(f);
        for (int c = 0; c < qmp::kShownEventColumnCount; ++c)
            p.drawText(QRectF(kEventColumns[c] * kLogicalWidth, y, kLogicalWidth * 0.4, rowH),
                       Qt::AlignVCenter,
                       Q(qmp::EventHead(qmp::kShownEventColumns[c], qmp::EventForm::Shown)));
        p.drawLine(QPointF(0, y + rowH), QPointF(kLogicalWidth, y + rowH));
        y += rowH;
        f.setBold(false);
        p.setFont(f);
        if (events.empty())
            p.drawText(QRectF(0, y, kLogicalWidth, rowH), Qt::AlignVCenter, T(u"QMP_REPORT_NO_EVENTS"));
        for (int r = 0; r < rowsPerPage && i < events.size(); ++r, ++i) {
            DrawEventRow(p, events[i], columnNames, y, rowH);
            y += rowH;
        }
    } while (i < events.size());
    p.restore();
    return ok;
}

}  // namespace

QString TitleLine(const QString& folder, const QString& span, const QDateTime& exported) {
    return Q(qmp::TextArgs(
        u"QMP_REPORT_TITLE",
        {U16(folder), U16(span), U16(exported.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))}));
}

bool SavePng(const PlotArea& plot, const QString& title, const QString& path, QString& error) {
    if (Refused(path, error)) return false;
    // The widget's width, and the height every row needs when the window
    // folds or scrolls some of them.
    const int width = plot.size().isEmpty() ? kLogicalWidth : plot.width();
    const QSize size(width, plot.ReportHeight(width));
    // The image is taller than the report picture by the title strip drawn above it.
    QImage img(size.width(), size.height() + kTitleHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        DrawTitle(p, QRectF(8, 0, size.width() - 16, kTitleHeight), title);
        p.translate(0, kTitleHeight);
        plot.RenderReport(p, size);
    }
    // Writing to the .part file leaves any existing file at path untouched until the new one has
    // been saved in full.
    const QString tmp = path + QStringLiteral(".part");
    return FinishFile(tmp, path, img.save(tmp, "PNG"), error);
}

bool SavePdf(const PlotArea& plot, const QString& title, const std::vector<qmp::Event>& events,
             const std::vector<std::u16string>& columnNames, const QString& path, QString& error) {
    if (Refused(path, error)) return false;
    const QString tmp = path + QStringLiteral(".part");
    bool ok = true;
    {
        QPdfWriter pdf(tmp);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                      QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
        pdf.setResolution(300);
        pdf.setTitle(title);
        pdf.setCreator(QStringLiteral("qmPlot"));
        QPainter p;
        if (!p.begin(&pdf)) {
            ok = false;
        } else {
            const QRect page = p.viewport();
            // Maps the 1600 logical units to the page's pixel width. logicalH is the page height
            // in those same units.
            const double scale = double(page.width()) / kLogicalWidth;
            const int logicalH = static_cast<int>(page.height() / scale);
            DrawPlotPage(p, plot, title, scale, logicalH);
            ok = DrawEventPages(p, pdf, events, columnNames, scale, logicalH);
            // p.end() is called even when an event page failed, and either failure makes ok false.
            ok = p.end() && ok;
        }
    }
    return FinishFile(tmp, path, ok, error);
}

bool FinishFile(const QString& tmp, const QString& path, bool ok, QString& error) {
    if (ok) {
        // QFile::rename does not overwrite an existing file, so the old file at path is removed
        // first.
        QFile::remove(path);
        ok = QFile::rename(tmp, path);
    }
    if (!ok) {
        QFile::remove(tmp);
        // An error already set by the caller is kept. Otherwise a generic failure message with an
        // empty detail is used.
        if (error.isEmpty()) error = Q(qmp::TextArgs(u"QMP_EXPORT_FAILED", {U16(path), u""}));
    }
    return ok;
}

bool ShowExportResult(QWidget* parent, qmp::ExportResult result, const QString& path,
                      const std::string& error, bool quiet) {
    // Only Written counts as success. quiet suppresses the message boxes for Refused and Failed
    // but keeps their false result.
    switch (result) {
        case qmp::ExportResult::Written:
            return true;
        case qmp::ExportResult::Refused:
            if (!quiet)
                QMessageBox::warning(parent, T(u"QMP_ERROR"),
                                     Q(qmp::TextArgs(u"QMP_EXPORT_REFUSED", {U16(path)})));
            return false;
        case qmp::ExportResult::Failed:
            if (!quiet)
                QMessageBox::critical(
                    parent, T(u"QMP_ERROR"),
                    Q(qmp::TextArgs(u"QMP_EXPORT_FAILED", {U16(path), U16(QString::fromStdString(error))})));
            return false;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

}  // namespace report
