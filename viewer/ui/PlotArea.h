#pragma once
// The plots of one day over the time of day: one band per plot group (values
// reduced to min/max per pixel column), on/off rows for the relay and alarm
// columns, a shared time axis and a cursor. The picture of the data is cached
// and redrawn only when the data, the view or the size change; moving the
// cursor only paints a line over the cached picture.
//
// The time axis always keeps the bottom of the widget. Rows whose flag never
// comes on in the shown data fold into one line that opens with a click; rows
// that still do not fit scroll. Exports draw every row, unscrolled.
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "viewer/core/Classify.h"
#include "viewer/core/LogDay.h"
#include "viewer/core/Reduce.h"
#include "viewer/core/SpanStore.h"

class QScrollBar;

class PlotArea : public QWidget {
    Q_OBJECT
public:
    explicit PlotArea(QWidget* parent = nullptr);

    // day must outlive the widget's use of it (the window owns it).
    void SetDay(const qmp::LogDay* day);
    // Several days on one axis (seconds since the first day's midnight) from
    // their summaries; nullptr goes back to the day. span must outlive its use.
    void SetSpan(const qmp::SpanStore* span);
    const qmp::SpanStore* Span() const { return m_span; }
    // Where the day (SetDay) starts on the span's axis, or -1: a view inside it
    // finer than the span's summaries is drawn from its records, second by second.
    void SetDayInSpan(double start);
    double DayInSpan() const { return m_dayInSpan; }
    // The shown time axis: one day, or the span's days.
    double Length() const { return m_span ? m_span->Length() : double(qmp::kSecondsPerDay); }
    // Columns of what is shown (the day's, or the span's).
    const std::vector<qmp::ColumnInfo>& Columns() const;
    // Records were added or the day re-read: groups are worked out again and
    // an unzoomed view follows the data.
    void DataChanged();
    void SetColumnHidden(size_t column, bool hidden);
    bool IsColumnHidden(size_t column) const { return m_hidden.count(column) != 0; }
    const std::vector<qmp::PlotGroup>& Groups() const { return m_groups; }

    // --- the visible time range, seconds since the (first) day's midnight ---
    double ViewStart() const { return m_t0; }
    double ViewEnd() const { return m_t1; }
    bool IsZoomed() const { return m_userView; }
    void SetView(double t0, double t1);         // clamped to Length(), at least kMinSpan wide
    void ResetView();                           // the span of the data
    void ZoomAt(double factor, double centre);  // factor < 1 zooms in
    void Pan(double fraction);                  // of the visible width; > 0 moves later
    // Records [first, last) of the day inside the view (over a span: of the day placed by SetDayInSpan).
    std::pair<size_t, size_t> VisibleRecords() const;

    // --- the cursor, a whole second, or -1 when not set ---
    void SetCursorTime(double t);
    double CursorTime() const { return m_cursor; }

    // Spans shaded behind the data (events of the shown day), seconds since midnight.
    struct Shade {
        double t0, t1;
        QColor colour;
    };
    void SetShades(std::vector<Shade> shades);
    const std::vector<Shade>& Shades() const { return m_shades; }
    // The chosen event, outlined; t1 < t0 clears it.
    void SetMark(double t0, double t1);
    std::pair<double, double> Mark() const { return {m_mark0, m_mark1}; }

    // --- rows without activity ---
    // The rows folded into one line are shown below it (a click on it does the same).
    void SetFoldOpen(bool open);
    bool IsFoldOpen() const { return m_foldOpen; }

    // Draws the data picture (no cursor) as the widget shows it at size; the
    // widget paints from it.
    void Render(QPainter& p, const QSize& size) const;
    // Draws the picture for a report at size: every row, unscrolled, and a
    // legend of the row labels that had to be shortened.
    void RenderReport(QPainter& p, const QSize& size) const;
    // The height a report picture of the given width needs for every row.
    int ReportHeight(int width) const;
    // Colour of a column's series (the same in the column list).
    static QColor SeriesColour(const std::vector<qmp::PlotGroup>& groups, size_t column);
    // Plot rectangle's left and right pixel in a picture of the given size.
    int PlotLeft(const QSize& size) const;
    int PlotRight(const QSize& size) const;

    // Height of each relay or alarm row in a plot of the given height with
    // `lanes` rows, and the pixel size of the row's label.
    static int LaneRowHeight(int height, int lanes);
    static int LaneLabelPixels(int laneRow) { return std::clamp(laneRow - 3, 11, 13); }

    // Where a picture of the given size puts its parts (widget coordinates):
    // the relay and alarm rows with their labels as drawn and whole (the line
    // of folded rows has column kFoldLine), the rows' viewport, the time axis
    // strip and its labels.
    static constexpr size_t kFoldLine = size_t(-1);
    struct LaneRowInfo {
        size_t column;
        QRect rect;
        QString text, full;
    };
    struct Geometry {
        QRect lanes;
        std::vector<LaneRowInfo> rows;
        std::vector<size_t> folded;  // rows folded into one line
        QRect axis;
        std::vector<QRect> axisLabels;
    };
    Geometry GeometryFor(const QSize& size) const;
    // The rows' scroll bar (shown only when the rows do not fit).
    QScrollBar* LaneScrollBar() const { return m_laneScroll; }
    // The tool tip at a point of the widget (empty: none).
    QString ToolTipAt(const QPoint& pos) const;
    // The row labels the last picture drew, and its legend of whole texts.
    const std::vector<LaneRowInfo>& LastRenderLabels() const { return m_lastLabels; }
    const QStringList& LastRenderLegend() const { return m_lastLegend; }

    // Redraws of the data picture so far (cursor moves do not count).
    int RenderCount() const { return m_renderCount; }

    static constexpr double kMinSpan = 10.0;

signals:
    void cursorMoved(double t);
    void viewChanged();

protected:
    bool event(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    static constexpr int kRight = 14;
    static constexpr int kAxis = 24;
    // Lowest relay or alarm row: room for a legible 11-pixel label.
    static constexpr int kMinLaneRow = 14;

    // Where the picture's parts go, for one size.
    struct Row {
        size_t column;  // kFoldLine: the line of folded rows
        int y;          // top, from the top of all rows
        QString text, full;
    };
    struct RenderLayout {
        QSize size;
        bool report = false;
        int left = 0, right = 0, title = 0, axisTop = 0;
        std::vector<std::pair<const qmp::PlotGroup*, QRect>> bands;
        const qmp::PlotGroup* lanes = nullptr;
        int lanesTitleTop = 0;
        QRect viewport;  // the rows' part of the picture
        int laneRow = 0, labelPixels = 11, content = 0, scroll = 0;
        std::vector<Row> rows;
        std::vector<size_t> folded;
        QStringList legend;  // report: "shortened = whole" per shortened label
        int legendTop = 0;
    };
    // A plot's value axis: its ends and the step of its grid lines.
    struct ValueScale {
        double lo, hi, step;
    };
    // Per shown column of a group: its pixel columns.
    using ReducedSeries = std::vector<std::pair<size_t, std::vector<qmp::PixelBin>>>;

    RenderLayout LayOut(const QSize& size, bool report) const;
    const RenderLayout& WidgetLayout() const;
    void RenderWith(QPainter& p, const RenderLayout& layout) const;
    void UpdateLaneScroll();
    double TimeAtX(double x) const;
    static double XAtTime(double t, double t0, double t1, const RenderLayout& l);
    double XAt(double t, const RenderLayout& l) const { return XAtTime(t, m_t0, m_t1, l); }
    void Invalidate();
    void ApplyView(double t0, double t1, bool user);
    bool HasData() const;
    bool LaneActive(size_t column) const;
    // The row of the widget's picture at y, or null.
    const Row* RowAt(int y) const;

    void RenderTimeAxis(QPainter& p, const QFontMetrics& fm, const RenderLayout& l) const;
    void RenderShades(QPainter& p, const RenderLayout& l) const;
    void RenderPlotBand(QPainter& p, const QFont& font, const qmp::PlotGroup& g, const QRect& band,
                        const RenderLayout& l) const;
    // A value plot's title and the names in its legend.
    std::pair<QString, QStringList> TitleAndNames(const qmp::PlotGroup& g) const;
    void RenderLegend(QPainter& p, const QFont& font, const qmp::PlotGroup& g, const QRect& band,
                      const RenderLayout& l) const;
    ReducedSeries ReduceGroup(const qmp::PlotGroup& g, int plotW) const;
    static ValueScale ScaleOf(const ReducedSeries& reduced, int bandHeight);
    void RenderDaySeries(QPainter& p, const ReducedSeries& reduced, const std::function<double(double)>& y,
                         const RenderLayout& l) const;
    void RenderSpanSeries(QPainter& p, const ReducedSeries& reduced, const std::function<double(double)>& y,
                          const RenderLayout& l) const;
    void RenderLanes(QPainter& p, const QFont& font, const RenderLayout& l) const;
    void RenderLaneRuns(QPainter& p, size_t column, int y, int laneRow, const RenderLayout& l) const;
    void RenderReportLegend(QPainter& p, const QFont& font, const RenderLayout& l) const;
    QString AxisLabel(double t, double step) const;

    const qmp::LogDay* m_day = nullptr;
    const qmp::SpanStore* m_span = nullptr;
    double m_dayInSpan = -1;
    std::vector<qmp::PlotGroup> m_groups;
    std::set<size_t> m_hidden;
    std::vector<std::vector<qmp::Run>> m_onRuns, m_presentRuns;  // per lane column
    std::vector<std::vector<qmp::Block>> m_blocks;               // per plotted column
    double m_t0 = 0, m_t1 = qmp::kSecondsPerDay;
    bool m_userView = false;
    double m_cursor = -1;
    std::vector<Shade> m_shades;
    double m_mark0 = 0, m_mark1 = -1;
    bool m_foldOpen = false;
    QScrollBar* m_laneScroll;

    mutable std::vector<LaneRowInfo> m_lastLabels;
    mutable QStringList m_lastLegend;
    // The widget's own layout, kept until something it depends on changes.
    mutable RenderLayout m_layout;
    mutable bool m_layoutValid = false;
    QPixmap m_cache;
    bool m_dirty = true;
    mutable int m_renderCount = 0;

    bool m_dragging = false;
    double m_dragX = 0, m_dragT0 = 0, m_dragT1 = 0;
};
