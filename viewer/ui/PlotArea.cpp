#include "PlotArea.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "Events.h"
#include "QtText.h"
#include "Reduce.h"
#include "ViewerText.h"

namespace {

const QColor kSeries[] = {QColor(0xC8, 0x96, 0x00), QColor(0x2C, 0x9A, 0x2C), QColor(0xD6, 0x27, 0x28),
                          QColor(0x1F, 0x6F, 0xB4), QColor(0x94, 0x67, 0xBD), QColor(0x17, 0x9E, 0xAF),
                          QColor(0x8C, 0x56, 0x4B), QColor(0xE3, 0x77, 0xC2)};
const QColor kLaneOn(0x2F, 0x6F, 0xC0);
const QColor kLanePresent(0xE4, 0xE8, 0xEE);
const QColor kGrid(0xE2, 0xE2, 0xE2);
const QColor kFrame(0xA0, 0xA0, 0xA0);
const QColor kText(0x30, 0x30, 0x30);

double NiceStep(double span, int maxTicks) {
    if (span <= 0 || maxTicks < 1) return 1;
    const double raw = span / maxTicks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) return m * mag;
    return 10 * mag;
}

double TimeStep(double span, int width, bool days) {
    static const double steps[] = {1,   2,   5,   10,   15,   30,   60,    120,
                                   300, 600, 900, 1800, 3600, 7200, 10800, 21600};
    const int maxTicks = std::max(1, width / 90);
    for (double s : steps)
        if (span / s <= maxTicks) return s;
    if (!days || span / 43200 <= maxTicks) return 43200;
    for (double d : {1, 2, 7, 14})
        if (span / (d * qmp::kSecondsPerDay) <= maxTicks) return d * qmp::kSecondsPerDay;
    return 28.0 * qmp::kSecondsPerDay;
}

QString TimeLabel(double t, double step) {
    const auto s = static_cast<uint32_t>(std::max(0.0, t));
    const QString hm = QString::asprintf("%02u:%02u", (s / 3600) % 100, (s / 60) % 60);
    return step < 60 ? hm + QString::asprintf(":%02u", s % 60) : hm;
}

QString GroupTitle(const qmp::PlotGroup& g) {
    switch (g.kind) {
        case qmp::GroupKind::Voltage:
            return Q(qmp::Text(u"QMP_GROUP_VOLTAGE")) + ", " + Q(g.unit);
        case qmp::GroupKind::Frequency:
            return Q(qmp::Text(u"QMP_GROUP_FREQUENCY")) + ", " + Q(g.unit);
        case qmp::GroupKind::Lanes:
            return Q(qmp::Text(u"QMP_GROUP_LANES"));
        case qmp::GroupKind::Other:
            return Q(g.unit);
    }
    return {};
}

}  // namespace

PlotArea::PlotArea(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(400, 300);
}

QColor PlotArea::SeriesColour(const std::vector<qmp::PlotGroup>& groups, size_t column) {
    for (const auto& g : groups) {
        auto it = std::find(g.columns.begin(), g.columns.end(), column);
        if (it == g.columns.end()) continue;
        if (g.kind == qmp::GroupKind::Lanes) return kLaneOn;
        return kSeries[static_cast<size_t>(it - g.columns.begin()) % std::size(kSeries)];
    }
    return kText;
}

void PlotArea::SetDay(const qmp::LogDay* day) {
    m_day = day;
    m_cursor = -1;
    m_userView = false;
    DataChanged();
    emit cursorMoved(m_cursor);
}

void PlotArea::SetSpan(const qmp::SpanStore* span) {
    if (!span && !m_span) return;
    m_span = span;
    m_cursor = -1;
    m_userView = false;
    DataChanged();
    emit cursorMoved(m_cursor);
}

void PlotArea::SetDayInSpan(double start) {
    if (start == m_dayInSpan) return;
    m_dayInSpan = start;
    Invalidate();
}

const std::vector<qmp::ColumnInfo>& PlotArea::Columns() const {
    static const std::vector<qmp::ColumnInfo> none;
    if (m_span) return m_span->Columns();
    return m_day ? m_day->columns : none;
}

bool PlotArea::HasData() const {
    return m_span ? !m_span->Empty() : m_day && !m_day->Empty();
}

QString PlotArea::AxisLabel(double t, double step) const {
    if (!m_span || Length() <= qmp::kSecondsPerDay) return TimeLabel(t, step);
    // Midnights carry the date, so a long axis says which day is which.
    const double inDay = std::fmod(t, double(qmp::kSecondsPerDay));
    if (inDay < 0.5 || step >= qmp::kSecondsPerDay)
        return QString::fromStdString(
            qmp::DayText(m_span->FromDay() + static_cast<int64_t>(t / qmp::kSecondsPerDay + 0.5)));
    return TimeLabel(inDay, step);
}

void PlotArea::DataChanged() {
    m_groups = m_span ? m_span->Groups() : m_day ? qmp::GroupColumns(*m_day) : std::vector<qmp::PlotGroup>{};
    m_onRuns.clear();
    m_presentRuns.clear();
    m_blocks.clear();
    if (m_day) {
        m_onRuns.resize(m_day->columns.size());
        m_presentRuns.resize(m_day->columns.size());
        m_blocks.resize(m_day->columns.size());
        for (const auto& g : m_groups) {
            if (g.kind != qmp::GroupKind::Lanes) {
                for (size_t c : g.columns)
                    if (c < m_blocks.size())
                        m_blocks[c] = qmp::BuildBlocks(m_day->plot[c].data(), m_day->Count());
                continue;
            }
            for (size_t c : g.columns) {
                if (c >= m_onRuns.size()) continue;
                m_onRuns[c] =
                    qmp::FindRuns(m_day->times.data(), m_day->plot[c].data(), 0, m_day->Count(), true);
                m_presentRuns[c] =
                    qmp::FindRuns(m_day->times.data(), m_day->plot[c].data(), 0, m_day->Count(), false);
            }
        }
    }
    if (!m_userView)
        ResetView();
    else
        Invalidate();
}

void PlotArea::SetColumnHidden(size_t column, bool hidden) {
    if (IsColumnHidden(column) == hidden) return;
    if (hidden)
        m_hidden.insert(column);
    else
        m_hidden.erase(column);
    Invalidate();
}

void PlotArea::Invalidate() {
    m_dirty = true;
    update();
}

void PlotArea::ApplyView(double t0, double t1, bool user) {
    const double day = Length();
    double span = std::clamp(t1 - t0, kMinSpan, day);
    if (!std::isfinite(t0) || !std::isfinite(span)) return;
    t0 = std::clamp(t0, 0.0, day - span);
    t1 = t0 + span;
    m_userView = user;
    if (t0 == m_t0 && t1 == m_t1) return;
    m_t0 = t0;
    m_t1 = t1;
    Invalidate();
    emit viewChanged();
}

void PlotArea::SetView(double t0, double t1) {
    ApplyView(t0, t1, true);
}

void PlotArea::ResetView() {
    m_dirty = true;
    if (m_span) {
        ApplyView(0, m_span->Length(), false);  // the days chosen, data or not
    } else if (!m_day || m_day->Empty()) {
        ApplyView(0, qmp::kSecondsPerDay, false);
    } else {
        double a = m_day->times.front(), b = m_day->times.back() + 1.0;
        if (b - a < 60) {  // a few seconds of data still gets a readable axis
            a = std::max(0.0, b - 60);
            b = a + 60;
        }
        ApplyView(a, b, false);
    }
    update();
}

void PlotArea::ZoomAt(double factor, double centre) {
    if (!(factor > 0)) return;
    const double span = std::clamp((m_t1 - m_t0) * factor, kMinSpan, Length());
    const double rel = (m_t1 > m_t0) ? (centre - m_t0) / (m_t1 - m_t0) : 0.5;
    const double t0 = centre - rel * span;
    ApplyView(t0, t0 + span, true);
}

void PlotArea::Pan(double fraction) {
    const double d = (m_t1 - m_t0) * fraction;
    ApplyView(m_t0 + d, m_t1 + d, true);
}

std::pair<size_t, size_t> PlotArea::VisibleRecords() const {
    if (!m_day || (m_span && m_dayInSpan < 0)) return {0, 0};
    if (m_span) return {m_day->LowerBound(m_t0 - m_dayInSpan), m_day->LowerBound(m_t1 - m_dayInSpan)};
    return {m_day->LowerBound(m_t0), m_day->LowerBound(m_t1)};
}

void PlotArea::SetCursorTime(double t) {
    if (t >= 0) t = std::floor(std::clamp(t, 0.0, Length() - 1.0));
    if (t == m_cursor) return;
    m_cursor = t;
    update();
    emit cursorMoved(m_cursor);
}

double PlotArea::TimeAtX(double x) const {
    const double w = PlotRight(width()) - kLeft;
    if (w <= 0) return m_t0;
    return m_t0 + (x - kLeft) / w * (m_t1 - m_t0);
}

double PlotArea::XAtTime(double t, int width) const {
    const double w = PlotRight(width) - kLeft;
    return kLeft + (t - m_t0) / (m_t1 - m_t0) * w;
}

int PlotArea::LaneRowHeight(int height, int lanes) {
    if (lanes <= 0) return 0;
    return std::clamp(((height - kAxis - 4) / 2) / lanes, kMinLaneRow, 18);
}

void PlotArea::SetShades(std::vector<Shade> shades) {
    m_shades = std::move(shades);
    Invalidate();
}

void PlotArea::SetMark(double t0, double t1) {
    if (t0 == m_mark0 && t1 == m_mark1) return;
    m_mark0 = t0;
    m_mark1 = t1;
    Invalidate();
}

PlotArea::RenderLayout PlotArea::LayOut(const QFontMetrics& fm, int height) const {
    // Lanes get a row each, never so low that its 11-pixel label becomes
    // unreadable; value plots share the rest.
    RenderLayout l;
    for (const auto& g : m_groups) {
        if (g.kind == qmp::GroupKind::Lanes)
            l.lanes = &g;
        else
            l.plots.push_back(&g);
    }
    l.nLanes = l.lanes ? static_cast<int>(l.lanes->columns.size()) : 0;
    l.title = fm.height() + 4;
    int lanesH = 0;
    const int usable = height - kAxis - 4;
    if (l.nLanes) {
        l.laneRow = LaneRowHeight(height, l.nLanes);
        lanesH = l.title + l.laneRow * l.nLanes;
    }
    l.plotsH = l.plots.empty() ? 0 : std::max(60, (usable - lanesH) / static_cast<int>(l.plots.size()));
    return l;
}

void PlotArea::RenderTimeAxis(QPainter& p, const QFontMetrics& fm, const QSize& size) const {
    const int W = size.width(), H = size.height();
    const double step = TimeStep(m_t1 - m_t0, PlotRight(W) - kLeft, m_span != nullptr);
    std::vector<double> ticks;
    for (double t = std::ceil(m_t0 / step) * step; t <= m_t1; t += step) ticks.push_back(t);
    p.setPen(kGrid);
    for (double t : ticks) {
        const double x = XAtTime(t, W);
        p.drawLine(QPointF(x, 0), QPointF(x, H - kAxis));
    }
    p.setPen(kText);
    for (double t : ticks) {
        const double x = XAtTime(t, W);
        p.drawLine(QPointF(x, H - kAxis), QPointF(x, H - kAxis + 4));
        const QString label = AxisLabel(t, step);
        const int lw = fm.horizontalAdvance(label);
        p.drawText(QPointF(std::clamp(x - lw / 2.0, double(kLeft) - lw / 2.0, double(W - lw)),
                           H - kAxis + 6 + fm.ascent()),
                   label);
    }
    p.setPen(kFrame);
    p.drawLine(kLeft, H - kAxis, PlotRight(W), H - kAxis);
}

// Event spans behind the data; an event of no length still gets a line.
void PlotArea::RenderShades(QPainter& p, const QSize& size) const {
    const int W = size.width(), H = size.height();
    auto spanRect = [&](double a, double b) {
        const double x0 = std::max<double>(kLeft, XAtTime(a, W)),
                     x1 = std::min<double>(PlotRight(W), XAtTime(b, W));
        return QRectF(x0, 0, std::max(1.0, x1 - x0), H - kAxis);
    };
    for (const Shade& sh : m_shades)
        if (sh.t1 >= m_t0 && sh.t0 <= m_t1) p.fillRect(spanRect(sh.t0, sh.t1), sh.colour);
    if (m_mark1 >= m_mark0 && m_mark1 >= m_t0 && m_mark0 <= m_t1) {
        const QRectF r = spanRect(m_mark0, m_mark1);
        p.fillRect(r, QColor(255, 140, 0, 60));
        p.setPen(QPen(QColor(230, 110, 0), 2));
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.drawLine(r.topRight(), r.bottomRight());
    }
}

void PlotArea::Render(QPainter& p, const QSize& size) const {
    ++m_renderCount;
    const int W = size.width(), H = size.height();
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int plotW = PlotRight(W) - kLeft;
    if (plotW < 10 || H < kAxis + 20) return;
    const QRect all(kLeft, 0, plotW, H - kAxis);

    if (!HasData()) {
        p.setPen(kText);
        p.drawText(all, Qt::AlignCenter, Q(qmp::Text(u"QMP_NO_DATA")));
    }
    const RenderLayout layout = LayOut(fm, H);
    RenderTimeAxis(p, fm, size);
    RenderShades(p, size);
    if (!HasData()) return;

    int top = 2;
    for (const qmp::PlotGroup* g : layout.plots) {
        const QRect band(kLeft, top + layout.title, plotW, layout.plotsH - layout.title - 6);
        top += layout.plotsH;
        if (band.height() < 10) continue;
        RenderPlotBand(p, font, *g, band, W);
    }
    if (layout.lanes) RenderLanes(p, font, layout, top + 2, size);
}

void PlotArea::RenderLegend(QPainter& p, const QFont& font, const qmp::PlotGroup& g, const QRect& band,
                            int width) const {
    const QFontMetrics fm(font);
    const std::vector<qmp::ColumnInfo>& columns = Columns();
    int x = 4;
    p.setPen(kText);
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QPointF(x, band.top() - 4), GroupTitle(g));
    p.setFont(font);
    x = kLeft + 4;
    for (size_t k = 0; k < g.columns.size(); ++k) {
        const size_t c = g.columns[k];
        if (IsColumnHidden(c)) continue;
        const QString name = Q(columns[c].name);
        const int w = std::min(fm.horizontalAdvance(name), 220);
        if (x + 14 + w > PlotRight(width)) break;
        p.fillRect(QRect(x, band.top() - 4 - fm.ascent() + 2, 10, fm.ascent() - 2),
                   SeriesColour(m_groups, c));
        p.setPen(kText);
        p.drawText(QPointF(x + 13, band.top() - 4), fm.elidedText(name, Qt::ElideRight, w + 6));
        x += 13 + w + 12;
    }
}

// Every shown series of the group, reduced once to min/max per pixel column.
PlotArea::ReducedSeries PlotArea::ReduceGroup(const qmp::PlotGroup& g, int plotW) const {
    // Within the shown day and finer than a minute a pixel: that day's own seconds.
    const bool fromDay = m_span && m_day && m_dayInSpan >= 0 &&
                         (m_t1 - m_t0) / plotW < qmp::kSpanResolutions[0] && m_t0 >= m_dayInSpan &&
                         m_t1 <= m_dayInSpan + qmp::kSecondsPerDay;
    ReducedSeries reduced;
    std::vector<qmp::PixelBin> bins;
    for (size_t c : g.columns) {
        if (IsColumnHidden(c)) continue;
        if (m_span && !(fromDay && c < m_day->columns.size()))
            m_span->Reduce(c, m_t0, m_t1, plotW, bins);
        else if (m_span)
            qmp::ReduceMinMax(m_day->times.data(), m_day->plot[c].data(),
                              m_day->LowerBound(m_t0 - m_dayInSpan), m_day->LowerBound(m_t1 - m_dayInSpan),
                              m_t0 - m_dayInSpan, m_t1 - m_dayInSpan, plotW, bins, &m_blocks[c]);
        else
            qmp::ReduceMinMax(m_day->times.data(), m_day->plot[c].data(), m_day->LowerBound(m_t0),
                              m_day->LowerBound(m_t1), m_t0, m_t1, plotW, bins, &m_blocks[c]);
        reduced.emplace_back(c, bins);
    }
    return reduced;
}

void PlotArea::RenderPlotBand(QPainter& p, const QFont& font, const qmp::PlotGroup& g, const QRect& band,
                              int width) const {
    RenderLegend(p, font, g, band, width);
    const ReducedSeries reduced = ReduceGroup(g, band.width());
    const ValueScale scale = ScaleOf(reduced, band.height());
    auto Y = [&](double v) { return band.bottom() - (v - scale.lo) / (scale.hi - scale.lo) * band.height(); };

    const QFontMetrics fm(font);
    p.setPen(kGrid);
    for (double v = scale.lo; v <= scale.hi + scale.step / 2; v += scale.step)
        p.drawLine(QPointF(kLeft, Y(v)), QPointF(PlotRight(width), Y(v)));
    p.setPen(kText);
    for (double v = scale.lo; v <= scale.hi + scale.step / 2; v += scale.step) {
        const QString label = QString::number(v, 'g', 6);
        p.drawText(QRectF(0, Y(v) - fm.height() / 2.0, kLeft - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    p.setPen(kFrame);
    p.drawRect(band.adjusted(0, 0, -1, 0));

    p.save();
    p.setClipRect(band.adjusted(1, 0, -1, 1));
    if (m_span)
        RenderSpanSeries(p, reduced, Y);
    else
        RenderDaySeries(p, reduced, Y, width);
    p.restore();
}

PlotArea::ValueScale PlotArea::ScaleOf(const ReducedSeries& reduced, int bandHeight) {
    float lo = INFINITY, hi = -INFINITY;
    for (const auto& [c, bins] : reduced) {
        for (const auto& b : bins) {
            if (!b.count) continue;
            lo = std::min(lo, b.min);
            hi = std::max(hi, b.max);
        }
    }
    if (!(lo <= hi)) {
        lo = 0;
        hi = 1;
    }
    double ylo = lo, yhi = hi;
    if (yhi - ylo < 1e-6 * std::max(1.0, std::fabs(yhi))) {
        ylo -= 1;
        yhi += 1;
    }
    const double ystep = NiceStep(yhi - ylo, std::max(2, bandHeight / 20));
    return {std::floor(ylo / ystep) * ystep, std::ceil(yhi / ystep) * ystep, ystep};
}

// A day's records carry their indices: a pixel joins the sample before it, even
// one outside the view, when the data went on without a gap.
void PlotArea::RenderDaySeries(QPainter& p, const ReducedSeries& reduced,
                               const std::function<double(double)>& y, int width) const {
    const uint32_t* times = m_day->times.data();
    const size_t n = m_day->Count();
    const size_t i1 = m_day->LowerBound(m_t1);
    std::vector<QLineF> lines;
    for (const auto& [c, cb] : reduced) {
        const float* v = m_day->plot[c].data();
        lines.clear();
        bool havePrev = false;
        QPointF prev;
        for (size_t px = 0; px < cb.size(); ++px) {
            const qmp::PixelBin& b = cb[px];
            if (!b.count) continue;
            const double xc = kLeft + px + 0.5;
            if (b.joinPrev) {
                const size_t pi = b.firstIndex - 1;
                const QPointF from = havePrev ? prev : QPointF(XAtTime(times[pi] + 0.5, width), y(v[pi]));
                lines.emplace_back(from, QPointF(xc, y(b.first)));
            }
            lines.emplace_back(QPointF(xc, y(b.min)), QPointF(xc, y(b.max) - (b.min == b.max ? 0.01 : 0)));
            prev = QPointF(xc, y(b.last));
            havePrev = true;
            if (b.lastIndex + 1 < n && b.lastIndex + 1 >= i1 && qmp::Joins(times, v, b.lastIndex + 1))
                lines.emplace_back(
                    prev, QPointF(XAtTime(times[b.lastIndex + 1] + 0.5, width), y(v[b.lastIndex + 1])));
        }
        p.setPen(QPen(SeriesColour(m_groups, c), 1));  // 1 px keeps the raster fast path
        p.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
}

void PlotArea::RenderLanes(QPainter& p, const QFont& font, const RenderLayout& layout, int top,
                           const QSize& size) const {
    const int W = size.width(), laneRow = layout.laneRow;
    const QFontMetrics fm(font);
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(kText);
    p.drawText(QPointF(4, top + fm.ascent()), GroupTitle(*layout.lanes));
    p.setFont(font);
    top += layout.title;
    QFont small = font;
    small.setPixelSize(LaneLabelPixels(laneRow));
    const QFontMetrics sfm(small);
    const std::vector<qmp::ColumnInfo>& columns = Columns();
    int row = 0;
    for (size_t c : layout.lanes->columns) {
        const int y = top + row * laneRow;
        ++row;
        if (row % 2 == 0) p.fillRect(QRect(0, y, W, laneRow), QColor(0xF7, 0xF7, 0xF7));
        p.setFont(small);
        p.setPen(IsColumnHidden(c) ? kFrame : kText);
        p.drawText(QRect(4, y, kLeft - 10, laneRow), Qt::AlignLeft | Qt::AlignVCenter,
                   sfm.elidedText(Q(columns[c].name), Qt::ElideRight, kLeft - 10));
        if (!IsColumnHidden(c)) RenderLaneRuns(p, c, y, laneRow, W);
    }
    p.setFont(font);
    p.setPen(kFrame);
    p.drawRect(QRect(kLeft, top, PlotRight(W) - kLeft - 1, laneRow * layout.nLanes));
}

// Runs are found once per data change: drawing a lane costs its number of
// changes, not its number of samples.
void PlotArea::RenderLaneRuns(QPainter& p, size_t c, int y, int laneRow, int width) const {
    for (bool on : {false, true}) {
        const auto& cached = on ? m_onRuns : m_presentRuns;
        if (!m_span && c >= cached.size()) continue;
        const std::vector<qmp::Run>& runs = m_span ? m_span->Runs(c, on) : cached[c];
        const QColor colour = on ? kLaneOn : kLanePresent;
        const int inset = on ? 2 : 1;
        auto it = std::lower_bound(runs.begin(), runs.end(), m_t0 - 1,
                                   [](const qmp::Run& r, double t) { return r.endTime < t; });
        double lastEnd = -1e9;
        for (; it != runs.end() && it->startTime < m_t1; ++it) {
            double x0 = std::max(double(kLeft), XAtTime(it->startTime, width));
            double x1 = std::min(double(PlotRight(width)), XAtTime(it->endTime + 1.0, width));
            if (x1 - x0 < 1) x1 = x0 + 1;
            if (x1 <= lastEnd) continue;  // many runs in one pixel: drawn once
            x0 = std::max(x0, lastEnd);
            lastEnd = std::ceil(x1);
            p.fillRect(QRectF(x0, y + inset, x1 - x0, laneRow - 2 * inset), colour);
        }
    }
}

// Summaries carry no record indices: a pixel joins the last drawn one when its
// first sample continued the sample before.
void PlotArea::RenderSpanSeries(QPainter& p, const ReducedSeries& reduced,
                                const std::function<double(double)>& y) const {
    std::vector<QLineF> lines;
    for (const auto& [c, cb] : reduced) {
        lines.clear();
        bool havePrev = false;
        QPointF prev;
        for (size_t px = 0; px < cb.size(); ++px) {
            const qmp::PixelBin& b = cb[px];
            if (!b.count) continue;  // joinPrev says whether the data went on across empty pixels
            const double xc = kLeft + px + 0.5;
            if (b.joinPrev && havePrev) lines.emplace_back(prev, QPointF(xc, y(b.first)));
            lines.emplace_back(QPointF(xc, y(b.min)), QPointF(xc, y(b.max) - (b.min == b.max ? 0.01 : 0)));
            prev = QPointF(xc, y(b.last));
            havePrev = true;
        }
        p.setPen(QPen(SeriesColour(m_groups, c), 1));
        p.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
}

void PlotArea::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    if (m_dirty || m_cache.size() != size() * dpr) {
        m_cache = QPixmap(size() * dpr);
        m_cache.setDevicePixelRatio(dpr);
        QPainter cp(&m_cache);
        Render(cp, size());
        m_dirty = false;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
    if (m_cursor >= m_t0 && m_cursor < m_t1) {
        const double x = XAtTime(m_cursor + 0.5, width());
        p.setPen(QPen(QColor(0, 0, 0, 160), 1, Qt::DashLine));
        p.drawLine(QPointF(x, 0), QPointF(x, height() - kAxis));
        const auto whole = static_cast<uint32_t>(m_cursor);
        QString label = QString::fromStdString(qmp::TimeText(whole % qmp::kSecondsPerDay));
        if (m_span && Length() > qmp::kSecondsPerDay)
            label = QString::fromStdString(qmp::DayText(m_span->FromDay() + whole / qmp::kSecondsPerDay)) +
                    ' ' + label;
        QFont font = p.font();
        font.setPixelSize(11);
        p.setFont(font);
        const QFontMetrics fm(font);
        QRectF box(x - fm.horizontalAdvance(label) / 2.0 - 4, height() - kAxis + 2,
                   fm.horizontalAdvance(label) + 8, fm.height() + 2);
        if (box.right() > width()) box.moveRight(width() - 1);
        if (box.left() < 0) box.moveLeft(0);
        p.fillRect(box, QColor(0x30, 0x30, 0x30));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, label);
    }
}

void PlotArea::resizeEvent(QResizeEvent*) {
    m_dirty = true;
}

void PlotArea::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragX = e->position().x();
        m_dragT0 = m_t0;
        m_dragT1 = m_t1;
        setCursor(Qt::ClosedHandCursor);
    }
}

void PlotArea::mouseMoveEvent(QMouseEvent* e) {
    const double x = e->position().x();
    if (m_dragging) {
        const double w = PlotRight(width()) - kLeft;
        if (w > 0) {
            const double d = (m_dragX - x) / w * (m_dragT1 - m_dragT0);
            ApplyView(m_dragT0 + d, m_dragT1 + d, true);
        }
    }
    if (x >= kLeft && x <= PlotRight(width())) SetCursorTime(TimeAtX(x));
}

void PlotArea::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        m_dragging = false;
        unsetCursor();
    }
}

void PlotArea::mouseDoubleClickEvent(QMouseEvent*) {
    ResetView();
}

void PlotArea::wheelEvent(QWheelEvent* e) {
    const double steps = e->angleDelta().y() / 120.0;
    if (steps == 0) return;
    double centre = TimeAtX(e->position().x());
    if (e->position().x() < kLeft) centre = (m_t0 + m_t1) / 2;
    ZoomAt(std::pow(0.8, steps), centre);
    e->accept();
}

void PlotArea::keyPressEvent(QKeyEvent* e) {
    const double centre = (m_cursor >= m_t0 && m_cursor < m_t1) ? m_cursor : (m_t0 + m_t1) / 2;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
        case Qt::Key_Left:
            if (shift && m_cursor >= 0)
                SetCursorTime(m_cursor - 1);
            else
                Pan(-0.1);
            break;
        case Qt::Key_Right:
            if (shift && m_cursor >= 0)
                SetCursorTime(m_cursor + 1);
            else
                Pan(0.1);
            break;
        case Qt::Key_PageUp:
            Pan(-1.0);
            break;
        case Qt::Key_PageDown:
            Pan(1.0);
            break;
        case Qt::Key_Up:
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            ZoomAt(0.5, centre);
            break;
        case Qt::Key_Down:
        case Qt::Key_Minus:
            ZoomAt(2.0, centre);
            break;
        case Qt::Key_Home:
        case Qt::Key_0:
            ResetView();
            break;
        default:
            QWidget::keyPressEvent(e);
            return;
    }
    e->accept();
}
