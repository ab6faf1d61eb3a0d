#pragma once
// The plots of one day over the time of day: one band per plot group (values
// reduced to min/max per pixel column), on/off lanes for the flag columns, a
// shared time axis and a cursor. The picture of the data is cached and redrawn
// only when the data, the view or the size change; moving the cursor only
// paints a line over the cached picture.
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "Classify.h"
#include "LogDay.h"
#include "Reduce.h"
#include "SpanStore.h"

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

    // Draws the data picture (no cursor) at size; the widget paints from it.
    void Render(QPainter& p, const QSize& size) const;
    // Colour of a column's series (the same in the column list).
    static QColor SeriesColour(const std::vector<qmp::PlotGroup>& groups, size_t column);
    // Plot rectangle's left and right pixel at the given width.
    static int PlotLeft() { return kLeft; }
    static int PlotRight(int width) { return width - kRight; }

    // Height of each relay or alarm row in a plot of the given height with
    // `lanes` rows, and the pixel size of the row's label.
    static int LaneRowHeight(int height, int lanes);
    static int LaneLabelPixels(int laneRow) { return std::clamp(laneRow - 3, 11, 13); }

    // Redraws of the data picture so far (cursor moves do not count).
    int RenderCount() const { return m_renderCount; }

    static constexpr double kMinSpan = 10.0;

signals:
    void cursorMoved(double t);
    void viewChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    static constexpr int kLeft = 170;
    static constexpr int kRight = 14;
    static constexpr int kAxis = 24;
    // Lowest relay or alarm row: room for a legible 11-pixel label.
    static constexpr int kMinLaneRow = 14;

    double TimeAtX(double x) const;
    double XAtTime(double t, int width) const;
    void Invalidate();
    void ApplyView(double t0, double t1, bool user);

    bool HasData() const;

    // Where the picture's parts go: value plots share the height the lanes leave.
    struct RenderLayout {
        const qmp::PlotGroup* lanes = nullptr;
        std::vector<const qmp::PlotGroup*> plots;
        int nLanes = 0, title = 0, laneRow = 0, plotsH = 0;
    };
    // A plot's value axis: its ends and the step of its grid lines.
    struct ValueScale {
        double lo, hi, step;
    };
    // Per shown column of a group: its pixel columns.
    using ReducedSeries = std::vector<std::pair<size_t, std::vector<qmp::PixelBin>>>;

    RenderLayout LayOut(const QFontMetrics& fm, int height) const;
    void RenderTimeAxis(QPainter& p, const QFontMetrics& fm, const QSize& size) const;
    void RenderShades(QPainter& p, const QSize& size) const;
    void RenderPlotBand(QPainter& p, const QFont& font, const qmp::PlotGroup& g, const QRect& band,
                        int width) const;
    void RenderLegend(QPainter& p, const QFont& font, const qmp::PlotGroup& g, const QRect& band,
                      int width) const;
    ReducedSeries ReduceGroup(const qmp::PlotGroup& g, int plotW) const;
    static ValueScale ScaleOf(const ReducedSeries& reduced, int bandHeight);
    void RenderDaySeries(QPainter& p, const ReducedSeries& reduced, const std::function<double(double)>& y,
                         int width) const;
    void RenderSpanSeries(QPainter& p, const ReducedSeries& reduced,
                          const std::function<double(double)>& y) const;
    void RenderLanes(QPainter& p, const QFont& font, const RenderLayout& layout, int top,
                     const QSize& size) const;
    void RenderLaneRuns(QPainter& p, size_t column, int y, int laneRow, int width) const;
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

    QPixmap m_cache;
    bool m_dirty = true;
    mutable int m_renderCount = 0;

    bool m_dragging = false;
    double m_dragX = 0, m_dragT0 = 0, m_dragT1 = 0;
};
