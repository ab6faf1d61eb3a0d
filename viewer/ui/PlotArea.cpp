/*
 * Draws records against time as a widget, and renders the same picture onto any painter for
 * reports. The records are either one day (`LogDay`) or a multi-day span (`SpanStore`, which takes
 * precedence when set). `SetDay`/`SetSpan` lead to `DataChanged`, which rebuilds the groups and
 * the per-column run and block caches, resets the view unless the user moved it, and invalidates.
 * `LayOut` turns a size into bands for value groups, lane rows, axis and legend. `WidgetLayout`
 * caches that result for the widget's own size until `Invalidate` or a resize, while `m_dirty`
 * forces `paintEvent` to redraw the cached pixmap. The time cursor is painted over that pixmap on
 * every paint, so moving it never re-renders the plots.
 */
#include "viewer/ui/PlotArea.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "base/qt/QtText.h"
#include "viewer/core/Events.h"
#include "viewer/core/Reduce.h"
#include "viewer/core/ViewerText.h"

namespace {

// Series palette, picked by a column's position within its group and wrapping after eight, so the
// ninth series of a group gets the first colour again.
const QColor kSeries[] = {QColor(0xC8, 0x96, 0x00), QColor(0x2C, 0x9A, 0x2C), QColor(0xD6, 0x27, 0x28),
                          QColor(0x1F, 0x6F, 0xB4), QColor(0x94, 0x67, 0xBD), QColor(0x17, 0x9E, 0xAF),
                          QColor(0x8C, 0x56, 0x4B), QColor(0xE3, 0x77, 0xC2)};
const QColor kLaneOn(0x2F, 0x6F, 0xC0);
const QColor kLanePresent(0xE4, 0xE8, 0xEE);
const QColor kGrid(0xE2, 0xE2, 0xE2);
const QColor kFrame(0xA0, 0xA0, 0xA0);
const QColor kText(0x30, 0x30, 0x30);

// Smallest of 1, 2, 5 or 10 times a power of ten that is at least span/maxTicks. Example: span 37
// with 5 ticks gives raw 7.4, mag 1, and 1, 2 and 5 fall short, so the step is 10. A non-positive
// span or tick count gives 1.
double NiceStep(double span, int maxTicks) {
    if (span <= 0 || maxTicks < 1) return 1;
    const double raw = span / maxTicks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) return m * mag;
    // Reached only if floating rounding leaves even 10·mag below raw.
    return 10 * mag;
}

// Tick step in seconds, aiming at no more than one tick per 90 pixels. Example: span 3600 on 900
// pixels allows 10 ticks; 300 s would give 12, so 600 s is chosen.
double TimeStep(double span, int width, bool days) {
    static const double steps[] = {1,   2,   5,   10,   15,   30,   60,    120,
                                   300, 600, 900, 1800, 3600, 7200, 10800, 21600};
    const int maxTicks = std::max(1, width / 90);
    for (double s : steps)
        if (span / s <= maxTicks) return s;
    // Past six-hour steps a single day's axis stops at half days; a multi-day axis falls through
    // to whole-day multiples, up to 364 days.
    if (!days || span / 43200 <= maxTicks) return 43200;
    // Weeks, then months and quarters of weeks, for spans up to a year and more.
    for (double d : {1, 2, 7, 14, 28, 56, 91, 182})
        if (span / (d * qmp::kSecondsPerDay) <= maxTicks) return d * qmp::kSecondsPerDay;
    return 364.0 * qmp::kSecondsPerDay;
}

// Hours are printed modulo 100, not 24, so 90000 s reads "25:00". Seconds are added only when
// ticks are finer than a minute, and negative times print as zero.
QString TimeLabel(double t, double step) {
    const auto s = static_cast<uint32_t>(std::max(0.0, t));
    const QString hm = QString::asprintf("%02u:%02u", (s / 3600) % 100, (s / 60) % 60);
    return step < 60 ? hm + QString::asprintf(":%02u", s % 60) : hm;
}

// Voltage and frequency groups get a translated name plus their unit, lanes only the name, and
// other groups just their unit.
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
    // Unreachable for the listed kinds; it keeps every path returning a value.
    return {};
}

// Label column: 4 pixels before a row label, 10 after it.
constexpr int kLabelPad = 14;

// "Input 1: U L1" -> {"Input 1", "U L1"}; a name without ": " has no prefix.
std::pair<QString, QString> SplitPrefix(const QString& name) {
    // An index of 0 (name starting with ": ") is treated as no prefix, like a missing separator.
    const qsizetype i = name.indexOf(QStringLiteral(": "));
    if (i <= 0) return {QString(), name};
    return {name.left(i), name.mid(i + 2)};
}

}  // namespace

// The scroll bar is a child that stays hidden until the rows overflow. It takes no focus so the
// arrow keys keep panning the plot. The widget is opaque because every paint covers it with the
// cached pixmap.
PlotArea::PlotArea(QWidget* parent) : QWidget(parent), m_laneScroll(new QScrollBar(Qt::Vertical, this)) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(400, 240);
    m_laneScroll->setObjectName(QStringLiteral("laneScroll"));
    m_laneScroll->setFocusPolicy(Qt::NoFocus);
    m_laneScroll->hide();
    // `LayOut` reads the scroll value directly, so any scroll change must drop the cached layout
    // and the pixmap.
    connect(m_laneScroll, &QScrollBar::valueChanged, this, [this] {
        m_layoutValid = false;
        m_dirty = true;
        update();
    });
}

// Finds the first group containing the column. Lane columns all share the on colour; value columns
// take the palette entry of their position in the group. A column in no group gets the text
// colour.
QColor PlotArea::SeriesColour(const std::vector<qmp::PlotGroup>& groups, size_t column) {
    for (const auto& g : groups) {
        auto it = std::find(g.columns.begin(), g.columns.end(), column);
        if (it == g.columns.end()) continue;
        if (g.kind == qmp::GroupKind::Lanes) return kLaneOn;
        return kSeries[static_cast<size_t>(it - g.columns.begin()) % std::size(kSeries)];
    }
    return kText;
}

// Clears the cursor (-1 means none) and the user-view flag, so `DataChanged` resets the view to
// the new day. `cursorMoved` is emitted even if the cursor was already cleared.
void PlotArea::SetDay(const qmp::LogDay* day) {
    m_day = day;
    m_cursor = -1;
    m_userView = false;
    DataChanged();
    emit cursorMoved(m_cursor);
}

void PlotArea::SetSpan(const qmp::SpanStore* span) {
    // Only clearing an already empty span is skipped; setting the same span again still resets
    // view and cursor.
    if (!span && !m_span) return;
    m_span = span;
    m_cursor = -1;
    m_userView = false;
    DataChanged();
    emit cursorMoved(m_cursor);
}

// `start` is the shown day's offset in seconds within the span; a negative value means no day is
// placed, which `VisibleRecords` and `ReduceGroup` test for.
void PlotArea::SetDayInSpan(double start) {
    if (start == m_dayInSpan) return;
    m_dayInSpan = start;
    Invalidate();
}

// The static empty vector lets the reference stay valid when neither day nor span is set.
const std::vector<qmp::ColumnInfo>& PlotArea::Columns() const {
    static const std::vector<qmp::ColumnInfo> none;
    if (m_span) return m_span->Columns();
    return m_day ? m_day->columns : none;
}

bool PlotArea::HasData() const {
    return m_span ? !m_span->Empty() : m_day && !m_day->Empty();
}

// A lane counts as active if its flag comes on at least once. Day mode reads the runs cached by
// `DataChanged`; span mode asks the span.
bool PlotArea::LaneActive(size_t column) const {
    if (m_span) return !m_span->Runs(column, true).empty();
    return column < m_onRuns.size() && !m_onRuns[column].empty();
}

// Single-day axes show plain times. On longer span axes a tick within half a second of midnight,
// or any tick when steps are a day or more, shows the date. The day index rounds t/86400, so t =
// 172800 names `FromDay() + 2`.
QString PlotArea::AxisLabel(double t, double step) const {
    if (!m_span || Length() <= qmp::kSecondsPerDay) return TimeLabel(t, step);
    // Midnights carry the date, so a long axis says which day is which.
    const double inDay = std::fmod(t, double(qmp::kSecondsPerDay));
    if (inDay < 0.5 || step >= qmp::kSecondsPerDay)
        return QString::fromStdString(
            qmp::DayText(m_span->FromDay() + static_cast<int64_t>(t / qmp::kSecondsPerDay + 0.5)));
    return TimeLabel(inDay, step);
}

// The groups come from the span when one is set, else from the day. The day's caches are filled
// whenever a day is present: min/max blocks for value columns and on/present runs for lane
// columns, each sized to the day's column count.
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
    // A row that came on leaves the fold: the rows are laid out again.
    if (!m_userView) ResetView();
    Invalidate();
}

// Hiding changes the legends and label widths, so the whole layout is invalidated; a call that
// changes nothing returns first.
void PlotArea::SetColumnHidden(size_t column, bool hidden) {
    if (IsColumnHidden(column) == hidden) return;
    if (hidden)
        m_hidden.insert(column);
    else
        m_hidden.erase(column);
    Invalidate();
}

void PlotArea::SetFoldOpen(bool open) {
    if (open == m_foldOpen) return;
    m_foldOpen = open;
    Invalidate();
}

// Both flags are set before `UpdateLaneScroll`, so its `WidgetLayout` call recomputes the layout
// rather than reusing a stale one.
void PlotArea::Invalidate() {
    m_dirty = true;
    m_layoutValid = false;
    UpdateLaneScroll();
    update();
}

// The span is clamped to [kMinSpan, Length()] and the start to [0, Length() − span], so panning
// past an edge slides the window back. Example: Length 86400 and a request 80000..90000 keep span
// 10000 and become 76400..86400.
void PlotArea::ApplyView(double t0, double t1, bool user) {
    const double day = Length();
    double span = std::clamp(t1 - t0, kMinSpan, day);
    if (!std::isfinite(t0) || !std::isfinite(span)) return;
    // Checked after the clamp because a NaN bound survives `std::clamp` and would poison
    // `m_t0`/`m_t1`.
    t0 = std::clamp(t0, 0.0, day - span);
    t1 = t0 + span;
    // The user flag is recorded even when the window does not change; `viewChanged` is emitted
    // only when it does.
    m_userView = user;
    if (t0 == m_t0 && t1 == m_t1) return;
    m_t0 = t0;
    m_t1 = t1;
    m_dirty = true;  // the layout does not depend on the view
    update();
    emit viewChanged();
}

void PlotArea::SetView(double t0, double t1) {
    ApplyView(t0, t1, true);
}

// A span shows all its days, an empty or missing day shows 24 hours, and a day shows first record
// to one second past the last.
void PlotArea::ResetView() {
    m_dirty = true;
    if (m_span) {
        ApplyView(0, m_span->Length(), false);  // the days chosen, data or not
    } else if (!m_day || m_day->Empty()) {
        ApplyView(0, qmp::kSecondsPerDay, false);
    } else {
        double a = m_day->times.front(), b = m_day->times.back() + 1.0;
        // Example: records at 1000..1010 give b = 1011, widened to 951..1011; records at 30..40
        // clamp a to 0 and give 0..60.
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

// Shifts by a fraction of the current width; `ApplyView` stops it at the ends.
void PlotArea::Pan(double fraction) {
    const double d = (m_t1 - m_t0) * fraction;
    ApplyView(m_t0 + d, m_t1 + d, true);
}

// Half-open range of the day's record indices inside the view. In span mode the view is shifted by
// the day's offset, and a span without a placed day yields the empty range.
std::pair<size_t, size_t> PlotArea::VisibleRecords() const {
    if (!m_day || (m_span && m_dayInSpan < 0)) return {0, 0};
    if (m_span) return {m_day->LowerBound(m_t0 - m_dayInSpan), m_day->LowerBound(m_t1 - m_dayInSpan)};
    return {m_day->LowerBound(m_t0), m_day->LowerBound(m_t1)};
}

void PlotArea::SetCursorTime(double t) {
    // Negative times pass through unchanged to clear the cursor. Others are floored to a whole
    // second within [0, Length() − 1], so 12.7 becomes 12.
    if (t >= 0) t = std::floor(std::clamp(t, 0.0, Length() - 1.0));
    if (t == m_cursor) return;
    m_cursor = t;
    update();
    emit cursorMoved(m_cursor);
}

double PlotArea::TimeAtX(double x) const {
    const RenderLayout& l = WidgetLayout();
    const double w = l.right - l.left;
    // A collapsed plot width maps every x to the window start instead of dividing by zero.
    if (w <= 0) return m_t0;
    return m_t0 + (x - l.left) / w * (m_t1 - m_t0);
}

double PlotArea::XAtTime(double t, double t0, double t1, const RenderLayout& l) {
    return l.left + (t - t0) / (t1 - t0) * (l.right - l.left);
}

// Rows share half the height above the axis, each between `kMinLaneRow` and 18 pixels; no rows
// means height 0.
int PlotArea::LaneRowHeight(int height, int lanes) {
    if (lanes <= 0) return 0;
    return std::clamp(((height - kAxis - 4) / 2) / lanes, kMinLaneRow, 18);
}

// Sizes other than the widget's own are laid out afresh each call and not cached.
int PlotArea::PlotLeft(const QSize& size) const {
    return size == this->size() ? WidgetLayout().left : LayOut(size, false).left;
}

int PlotArea::PlotRight(const QSize& size) const {
    return size == this->size() ? WidgetLayout().right : LayOut(size, false).right;
}

// Shades change no layout, so only the pixmap is marked for redraw.
void PlotArea::SetShades(std::vector<Shade> shades) {
    m_shades = std::move(shades);
    m_dirty = true;
    update();
}

// A mark with t1 < t0 is kept but not drawn by `RenderShades`, which is how a mark is cleared.
void PlotArea::SetMark(double t0, double t1) {
    if (t0 == m_mark0 && t1 == m_mark1) return;
    m_mark0 = t0;
    m_mark1 = t1;
    m_dirty = true;
    update();
}

// Value plots keep a readable band each; the rows take what the plots leave
// and scroll when that is not enough. A row whose flag never comes on in the
// shown data is folded, with the others like it, into one line (when at least
// two are). The label column is as wide as the longest row label, up to a
// third of the width; a label that still does not fit is shortened in its
// middle (both ends tell rows apart) and given whole in the tool tip, or in
// the legend of a report.
PlotArea::RenderLayout PlotArea::LayOut(const QSize& size, bool report) const {
    RenderLayout l;
    l.size = size;
    l.report = report;
    const int W = size.width(), H = size.height();
    QFont font = this->font();
    font.setPixelSize(11);
    const QFontMetrics fm(font);
    l.title = fm.height() + 4;
    std::vector<const qmp::PlotGroup*> plots;
    for (const auto& g : m_groups) {
        if (g.kind == qmp::GroupKind::Lanes)
            l.lanes = &g;
        else
            plots.push_back(&g);
    }
    const int nPlots = static_cast<int>(plots.size());
    // Least height of a value band: its title, 40 pixels of plot and a 6-pixel gap.
    const int plotMin = l.title + 40 + 6;

    std::vector<size_t> shown;
    // Rows whose flag never comes on go to `l.folded`. A report, or fewer than two such rows,
    // shows every row in group order instead.
    if (l.lanes && HasData()) {
        for (size_t c : l.lanes->columns) (LaneActive(c) ? shown : l.folded).push_back(c);
        if (report || l.folded.size() < 2) {
            shown = l.lanes->columns;
            l.folded.clear();
        }
    }
    const bool fold = !l.folded.empty();
    std::vector<size_t> order = shown;
    // `kFoldLine` marks the fold line, which sits after the active rows; the folded rows follow it
    // only while the fold is open.
    if (fold) {
        order.push_back(kFoldLine);
        if (m_foldOpen) order.insert(order.end(), l.folded.begin(), l.folded.end());
    }
    const int nRows = static_cast<int>(order.size());
    l.laneRow = LaneRowHeight(H, nRows);
    if (report && nRows) {
        // A report shows every row: they give up height down to the legible least.
        const int room = H - kAxis - 4 - nPlots * plotMin - l.title;
        if (nRows * l.laneRow > room) l.laneRow = std::max(kMinLaneRow, room / nRows);
    }
    l.labelPixels = LaneLabelPixels(l.laneRow);

    // The label column: every row label whole when it can be.
    QFont small = font;
    small.setPixelSize(l.labelPixels);
    const QFontMetrics sfm(small);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics bfm(bold);
    const std::vector<qmp::ColumnInfo>& columns = Columns();
    int want = 0;
    if (l.lanes)
        for (size_t c : l.lanes->columns) want = std::max(want, sfm.horizontalAdvance(Q(columns[c].name)));
    for (const qmp::PlotGroup* g : plots)
        want = std::max(want, bfm.horizontalAdvance(TitleAndNames(*g).first) - 6);
    // Example: W = 1000 on screen caps the column at 340. A widest label of 200 gives left = 214
    // and 200 pixels of text room.
    const int cap = std::max(120, static_cast<int>(W * (report ? 0.45 : 0.34)));
    l.left = std::clamp(want + kLabelPad, 120, cap);
    const int avail = l.left - kLabelPad;

    QSet<QString> used;
    for (int i = 0; i < nRows; ++i) {
        // `y` is in content coordinates from the first row; the scroll offset is subtracted only
        // when drawing.
        Row r{order[static_cast<size_t>(i)], i * l.laneRow, {}, {}};
        if (r.column == kFoldLine) {
            r.full = r.text = QString(m_foldOpen ? QChar(0x25BE) : QChar(0x25B8)) + ' ' +
                              Q(qmp::TextArgs(m_foldOpen ? u"QMP_LANES_UNFOLDED" : u"QMP_LANES_FOLDED",
                                              {qmp::Num(l.folded.size())}));
        } else {
            r.full = Q(columns[r.column].name);
            r.text = sfm.horizontalAdvance(r.full) <= avail ? r.full
                                                            : sfm.elidedText(r.full, Qt::ElideMiddle, avail);
            // Two labels shortened alike are told apart by their row number.
            if (used.contains(r.text)) {
                // Example: at index 4 a second "Input…L1" becomes "5. " plus a label re-elided to
                // the room left after that prefix.
                const QString n = QString::number(i + 1) + QStringLiteral(". ");
                r.text = n + sfm.elidedText(r.full, Qt::ElideMiddle, avail - sfm.horizontalAdvance(n));
            }
            used.insert(r.text);
            // In a report the shortened label is spelled out in full under the axis.
            if (report && r.text != r.full) l.legend << r.text + QStringLiteral(" = ") + r.full;
        }
        l.rows.push_back(std::move(r));
    }

    const int legendH = l.legend.isEmpty() ? 0 : 6 + static_cast<int>(l.legend.size()) * fm.height();
    // The legend sits below the axis, so the axis moves up by the legend's height.
    l.axisTop = H - kAxis - legendH;
    l.legendTop = l.axisTop + kAxis;
    const int usable = l.axisTop - 4;
    l.content = nRows * l.laneRow;
    int lanesH = nRows ? l.title + l.content : 0;
    // On screen, rows give up height so each plot keeps `plotMin`, but they keep at least their
    // title plus three rows (fewer if there are fewer). Rows that still do not fit scroll.
    if (!report && nRows) {
        const int least = l.title + std::min(nRows, 3) * l.laneRow;
        lanesH = std::min(lanesH, std::max(least, usable - nPlots * plotMin));
    }
    lanesH = std::min(lanesH, std::max(0, usable));
    // Plots split what the rows leave evenly.
    const int plotsH = nPlots ? (usable - lanesH) / nPlots : 0;

    int top = 2;
    for (const qmp::PlotGroup* g : plots) {
        // Band widths wait until the right edge is known, since it depends on whether a scroll bar
        // is needed.
        l.bands.emplace_back(g, QRect(l.left, top + l.title, 0, plotsH - l.title - 6));
        top += plotsH;
    }
    l.lanesTitleTop = top + 2;
    // Whole rows only: a row is shown entire or scrolled out of sight.
    int viewH = std::max(0, lanesH - l.title);
    // Example: 100 pixels of view with 18-pixel rows become 90, five whole rows. The view is
    // trimmed only when the content overflows it.
    if (l.laneRow > 0 && viewH < l.content) viewH -= viewH % l.laneRow;
    l.viewport = QRect(0, l.lanesTitleTop + l.title, W, viewH);
    const int most = std::max(0, l.content - l.viewport.height());
    const int row = std::max(1, l.laneRow);
    // The scroll snaps to the nearest row: value 25 with 18-pixel rows gives (25+9)/18·18 = 18.
    // Reports never scroll.
    l.scroll = report ? 0 : std::clamp((m_laneScroll->value() + row / 2) / row * row, 0, most);
    const bool scrolls = !report && most > 0;
    l.right = W - (scrolls ? std::max(kRight, m_laneScroll->sizeHint().width() + 2) : kRight);
    for (auto& [g, band] : l.bands) band.setWidth(l.right - l.left);
    return l;
}

// The cached layout is mutable so const queries can refresh it; a size change alone is enough to
// rebuild it.
const PlotArea::RenderLayout& PlotArea::WidgetLayout() const {
    if (!m_layoutValid || m_layout.size != size()) {
        m_layout = LayOut(size(), false);
        m_layoutValid = true;
    }
    return m_layout;
}

void PlotArea::UpdateLaneScroll() {
    const RenderLayout& l = WidgetLayout();
    const int most = std::max(0, l.content - l.viewport.height());
    // Blocked so setting range and value does not fire the lambda, which would invalidate again
    // and loop.
    const QSignalBlocker block(m_laneScroll);
    m_laneScroll->setRange(0, most);
    m_laneScroll->setPageStep(std::max(1, l.viewport.height()));
    m_laneScroll->setSingleStep(std::max(1, l.laneRow));
    // Writes back the snapped scroll, so the bar shows what is drawn.
    m_laneScroll->setValue(l.scroll);
    const bool show = most > 0;
    if (show) {
        const int w = m_laneScroll->sizeHint().width();
        m_laneScroll->setGeometry(width() - w, l.viewport.top(), w, l.viewport.height());
    }
    m_laneScroll->setVisible(show);
}

const PlotArea::Row* PlotArea::RowAt(int y) const {
    const RenderLayout& l = WidgetLayout();
    if (l.laneRow <= 0 || y < l.viewport.top() || y > l.viewport.bottom()) return nullptr;
    // Widget y plus the scroll offset, divided by row height, gives the row index; points outside
    // the row view have no row.
    const int i = (y - l.viewport.top() + l.scroll) / l.laneRow;
    return i >= 0 && i < static_cast<int>(l.rows.size()) ? &l.rows[static_cast<size_t>(i)] : nullptr;
}

QString PlotArea::ToolTipAt(const QPoint& pos) const {
    const Row* r = RowAt(pos.y());
    if (!r) return {};
    // A row's tip is its full name; the fold line's tip lists the folded rows' names, one per
    // line.
    if (r->column != kFoldLine) return r->full;
    QStringList names;
    for (size_t c : WidgetLayout().folded) names << Q(Columns()[c].name);
    return names.join('\n');
}

PlotArea::Geometry PlotArea::GeometryFor(const QSize& size) const {
    // `own` stays an empty layout for the widget's own size, where the reference binds to the
    // cached layout instead.
    const RenderLayout own = size == this->size() ? RenderLayout() : LayOut(size, false);
    const RenderLayout& l = size == this->size() ? WidgetLayout() : own;
    Geometry g;
    QFont font = this->font();
    font.setPixelSize(11);
    const QFontMetrics fm(font);
    g.axis = QRect(0, l.axisTop, size.width(), kAxis);
    const double step = TimeStep(m_t1 - m_t0, l.right - l.left, m_span != nullptr);
    for (double t = std::ceil(m_t0 / step) * step; t <= m_t1; t += step) {
        const int lw = fm.horizontalAdvance(AxisLabel(t, step));
        // Same clamp as `RenderTimeAxis`, so these rectangles match the drawn labels.
        const double x =
            std::clamp(XAt(t, l) - lw / 2.0, double(l.left) - lw / 2.0, double(size.width() - lw));
        g.axisLabels.push_back(QRect(static_cast<int>(x), l.axisTop + 6, lw, fm.height()));
    }
    // Without a lane group, only the axis geometry is returned.
    if (!l.lanes) return g;
    g.lanes = l.viewport;
    g.folded = l.folded;
    for (const Row& r : l.rows)
        g.rows.push_back(
            {r.column, QRect(0, l.viewport.top() + r.y - l.scroll, size.width(), l.laneRow), r.text, r.full});
    return g;
}

int PlotArea::ReportHeight(int width) const {
    QFont font = this->font();
    font.setPixelSize(11);
    const int title = QFontMetrics(font).height() + 4;
    int plots = 0, rows = 0;
    for (const auto& g : m_groups) {
        if (g.kind == qmp::GroupKind::Lanes)
            rows += static_cast<int>(g.columns.size());
        else
            ++plots;
    }
    // Estimated height: 90-pixel plots with their titles and 18-pixel rows, before any legend.
    const int h = 4 + kAxis + plots * (title + 90 + 6) + (rows ? title + rows * 18 : 0);
    // A probe at that height shows how far the legend pushes the axis up; that much is added.
    const RenderLayout probe = LayOut(QSize(width, h), true);
    const int legendH = h - kAxis - probe.axisTop;
    // Never shorter than the widget itself.
    return std::max(height(), h + legendH);
}

void PlotArea::RenderTimeAxis(QPainter& p, const QFontMetrics& fm, const RenderLayout& l) const {
    const int W = l.size.width();
    const double step = TimeStep(m_t1 - m_t0, l.right - l.left, m_span != nullptr);
    std::vector<double> ticks;
    // Ticks start at the first multiple of the step inside the view, so they land on round times.
    for (double t = std::ceil(m_t0 / step) * step; t <= m_t1; t += step) ticks.push_back(t);
    p.setPen(kGrid);
    // All grid lines are drawn before any label, so no later line crosses a label.
    for (double t : ticks) {
        const double x = XAt(t, l);
        p.drawLine(QPointF(x, 0), QPointF(x, l.axisTop));
    }
    p.setPen(kText);
    for (double t : ticks) {
        const double x = XAt(t, l);
        p.drawLine(QPointF(x, l.axisTop), QPointF(x, l.axisTop + 4));
        const QString label = AxisLabel(t, step);
        const int lw = fm.horizontalAdvance(label);
        // A label may start up to half its width left of the plot and never runs past the right
        // edge.
        p.drawText(QPointF(std::clamp(x - lw / 2.0, double(l.left) - lw / 2.0, double(W - lw)),
                           l.axisTop + 6 + fm.ascent()),
                   label);
    }
    p.setPen(kFrame);
    p.drawLine(l.left, l.axisTop, l.right, l.axisTop);
}

// Event spans behind the data; an event of no length still gets a line.
void PlotArea::RenderShades(QPainter& p, const RenderLayout& l) const {
    // Clipped to the plot's columns and at least one pixel wide, so an event of zero length is
    // still visible.
    auto spanRect = [&](double a, double b) {
        const double x0 = std::max<double>(l.left, XAt(a, l)), x1 = std::min<double>(l.right, XAt(b, l));
        return QRectF(x0, 0, std::max(1.0, x1 - x0), l.axisTop);
    };
    for (const Shade& sh : m_shades)
        if (sh.t1 >= m_t0 && sh.t0 <= m_t1) p.fillRect(spanRect(sh.t0, sh.t1), sh.colour);
    // The mark is drawn only if it is well-formed and overlaps the view.
    if (m_mark1 >= m_mark0 && m_mark1 >= m_t0 && m_mark0 <= m_t1) {
        const QRectF r = spanRect(m_mark0, m_mark1);
        p.fillRect(r, QColor(255, 140, 0, 60));
        p.setPen(QPen(QColor(230, 110, 0), 2));
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.drawLine(r.topRight(), r.bottomRight());
    }
}

void PlotArea::Render(QPainter& p, const QSize& size) const {
    if (size == this->size())
        RenderWith(p, WidgetLayout());
    else
        RenderWith(p, LayOut(size, false));
}

void PlotArea::RenderReport(QPainter& p, const QSize& size) const {
    RenderWith(p, LayOut(size, true));
}

void PlotArea::RenderWith(QPainter& p, const RenderLayout& l) const {
    // Count, labels and legend of the last render are kept in mutable members for inspection
    // outside painting.
    ++m_renderCount;
    m_lastLabels.clear();
    m_lastLegend = l.legend;
    const int H = l.size.height();
    p.fillRect(QRect(QPoint(0, 0), l.size), Qt::white);
    QFont font = this->font();
    font.setPixelSize(11);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int plotW = l.right - l.left;
    // Too small to draw: only the white background is left.
    if (plotW < 10 || H < kAxis + 20) return;

    // Without data, the axis and shades are still drawn behind the "no data" text.
    if (!HasData()) {
        p.setPen(kText);
        p.drawText(QRect(l.left, 0, plotW, l.axisTop), Qt::AlignCenter, Q(qmp::Text(u"QMP_NO_DATA")));
    }
    RenderTimeAxis(p, fm, l);
    RenderShades(p, l);
    if (!HasData()) return;
    for (const auto& [g, band] : l.bands)
        if (band.height() >= 10) RenderPlotBand(p, font, *g, band, l);
    if (l.lanes && !l.rows.empty()) RenderLanes(p, font, l);
    if (!l.legend.isEmpty()) RenderReportLegend(p, font, l);
}

// A group whose series all start alike ("Input 1: U L1", "Input 1: U L2"...)
// names that start once in its title, so the legend keeps to what differs.
std::pair<QString, QStringList> PlotArea::TitleAndNames(const qmp::PlotGroup& g) const {
    const std::vector<qmp::ColumnInfo>& columns = Columns();
    std::vector<size_t> shown;
    for (size_t c : g.columns)
        if (!IsColumnHidden(c)) shown.push_back(c);
    QString prefix;
    // A shared prefix needs at least two shown series that all have the same prefix. Any mismatch,
    // or a name without one, leaves the prefix empty and full names in the legend.
    if (shown.size() >= 2) {
        prefix = SplitPrefix(Q(columns[shown.front()].name)).first;
        for (size_t c : shown)
            if (SplitPrefix(Q(columns[c].name)).first != prefix) prefix.clear();
    }
    QStringList names;
    for (size_t c : shown)
        names << (prefix.isEmpty() ? Q(columns[c].name) : SplitPrefix(Q(columns[c].name)).second);
    if (prefix.isEmpty()) return {GroupTitle(g), names};
    // Example: "Input 1: U L1" and "Input 1: U L2" in volts give title "Input 1, V" and names "U
    // L1", "U L2".
    return {g.unit.empty() ? prefix : prefix + QStringLiteral(", ") + Q(g.unit), names};
}

void PlotArea::RenderLegend(QPainter& p, const QFont& font, const qmp::PlotGroup& g, const QRect& band,
                            const RenderLayout& l) const {
    const QFontMetrics fm(font);
    const auto [title, names] = TitleAndNames(g);
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(kText);
    // The title sits in the label column just above the band, cut to fit the column.
    p.drawText(QPointF(4, band.top() - 4), QFontMetrics(bold).elidedText(title, Qt::ElideRight, l.left - 8));
    p.setFont(font);
    // Built in the same order as `names`, so entry k's swatch colour matches its name.
    std::vector<size_t> shown;
    for (size_t c : g.columns)
        if (!IsColumnHidden(c)) shown.push_back(c);
    int total = 0;
    // Each entry takes a 10-pixel swatch plus 3 of gap, its text and 12 of spacing.
    for (const QString& n : names) total += 13 + fm.horizontalAdvance(n) + 12;
    // Too many for one line: every entry gives up the same share.
    const int room = l.right - l.left - 8;
    const bool crowded = !names.empty() && total > room;
    // Example: 400 pixels of room and 5 names give each name 55 pixels (at least 20).
    const int each = crowded ? std::max(20, room / static_cast<int>(names.size()) - 25) : 0;
    int x = l.left + 4;
    for (qsizetype k = 0; k < names.size(); ++k) {
        const QString name = crowded ? fm.elidedText(names[k], Qt::ElideMiddle, each) : names[k];
        const int w = fm.horizontalAdvance(name);
        p.fillRect(QRect(x, band.top() - 4 - fm.ascent() + 2, 10, fm.ascent() - 2),
                   SeriesColour(m_groups, shown[static_cast<size_t>(k)]));
        p.setPen(kText);
        p.drawText(QPointF(x + 13, band.top() - 4), name);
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
        // Span columns the day does not have also fall back to the span summaries.
        if (m_span && !(fromDay && c < m_day->columns.size()))
            m_span->Reduce(c, m_t0, m_t1, plotW, bins);
        else if (m_span)
            qmp::ReduceMinMax(m_day->times.data(), m_day->plot[c].data(),
                              m_day->LowerBound(m_t0 - m_dayInSpan), m_day->LowerBound(m_t1 - m_dayInSpan),
                              m_t0 - m_dayInSpan, m_t1 - m_dayInSpan, plotW, bins, &m_blocks[c]);
        else
            qmp::ReduceMinMax(m_day->times.data(), m_day->plot[c].data(), m_day->LowerBound(m_t0),
                              m_day->LowerBound(m_t1), m_t0, m_t1, plotW, bins, &m_blocks[c]);
        // `bins` is refilled for every column; each column keeps its own copy.
        reduced.emplace_back(c, bins);
    }
    return reduced;
}

void PlotArea::RenderPlotBand(QPainter& p, const QFont& font, const qmp::PlotGroup& g, const QRect& band,
                              const RenderLayout& l) const {
    RenderLegend(p, font, g, band, l);
    const ReducedSeries reduced = ReduceGroup(g, band.width());
    const ValueScale scale = ScaleOf(reduced, band.height());
    // Maps scale.lo to the band's bottom and scale.hi to its top.
    auto Y = [&](double v) { return band.bottom() - (v - scale.lo) / (scale.hi - scale.lo) * band.height(); };

    const QFontMetrics fm(font);
    p.setPen(kGrid);
    // Running to hi + step/2 keeps the top line despite floating error in the repeated additions.
    for (double v = scale.lo; v <= scale.hi + scale.step / 2; v += scale.step)
        p.drawLine(QPointF(l.left, Y(v)), QPointF(l.right, Y(v)));
    p.setPen(kText);
    for (double v = scale.lo; v <= scale.hi + scale.step / 2; v += scale.step) {
        const QString label = QString::number(v, 'g', 6);
        p.drawText(QRectF(0, Y(v) - fm.height() / 2.0, l.left - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    p.setPen(kFrame);
    p.drawRect(band.adjusted(0, 0, -1, 0));

    p.save();
    // Series are clipped to the band so lines reaching outside the view, or past the scale, stay
    // inside the frame.
    p.setClipRect(band.adjusted(1, 0, -1, 1));
    if (m_span)
        RenderSpanSeries(p, reduced, Y, l);
    else
        RenderDaySeries(p, reduced, Y, l);
    p.restore();
}

// Range of all non-empty bins, rounded out to whole steps with one step per 20 pixels (at least
// 2). Example: 3.2..7.9 in 100 pixels gives 5 ticks, raw 0.94, step 1, scale 3..8.
PlotArea::ValueScale PlotArea::ScaleOf(const ReducedSeries& reduced, int bandHeight) {
    float lo = INFINITY, hi = -INFINITY;
    for (const auto& [c, bins] : reduced) {
        for (const auto& b : bins) {
            if (!b.count) continue;
            lo = std::min(lo, b.min);
            hi = std::max(hi, b.max);
        }
    }
    // No non-empty bins leaves lo above hi; 0..1 gives an empty band a scale.
    if (!(lo <= hi)) {
        lo = 0;
        hi = 1;
    }
    double ylo = lo, yhi = hi;
    // A flat or almost flat series is widened by one unit each way so the step is not zero.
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
                               const std::function<double(double)>& y, const RenderLayout& l) const {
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
            const double xc = l.left + px + 0.5;
            // The line comes from the previous drawn pixel, or from the record before this bin
            // when that record lies left of the view.
            if (b.joinPrev) {
                const size_t pi = b.firstIndex - 1;
                const QPointF from = havePrev ? prev : QPointF(XAt(times[pi] + 0.5, l), y(v[pi]));
                lines.emplace_back(from, QPointF(xc, y(b.first)));
            }
            // The 0.01 offset gives a flat pixel a line of non-zero length, so it is still drawn.
            lines.emplace_back(QPointF(xc, y(b.min)), QPointF(xc, y(b.max) - (b.min == b.max ? 0.01 : 0)));
            prev = QPointF(xc, y(b.last));
            havePrev = true;
            // Only the record just past the view's last index is joined, so the line leaves toward
            // the right edge and the clip cuts it.
            if (b.lastIndex + 1 < n && b.lastIndex + 1 >= i1 && qmp::Joins(times, v, b.lastIndex + 1))
                lines.emplace_back(prev,
                                   QPointF(XAt(times[b.lastIndex + 1] + 0.5, l), y(v[b.lastIndex + 1])));
        }
        p.setPen(QPen(SeriesColour(m_groups, c), 1));  // 1 px keeps the raster fast path
        p.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
}

void PlotArea::RenderLanes(QPainter& p, const QFont& font, const RenderLayout& l) const {
    const int W = l.size.width(), laneRow = l.laneRow;
    const QFontMetrics fm(font);
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(kText);
    // The title is drawn outside the clip, above the scrolled row view.
    p.drawText(QPointF(4, l.lanesTitleTop + fm.ascent()), GroupTitle(*l.lanes));
    QFont small = font;
    small.setPixelSize(l.labelPixels);
    QFont foldFont = small;
    foldFont.setItalic(true);
    p.save();
    p.setClipRect(l.viewport);
    for (size_t i = 0; i < l.rows.size(); ++i) {
        const Row& r = l.rows[i];
        const int y = l.viewport.top() + r.y - l.scroll;
        // Rows wholly scrolled out of the view are skipped.
        if (y + laneRow <= l.viewport.top() || y > l.viewport.bottom()) continue;
        const QRect row(0, y, W, laneRow);
        if (r.column == kFoldLine) {
            p.fillRect(row, QColor(0xEC, 0xF0, 0xF6));
            p.setFont(foldFont);
            p.setPen(QColor(0x40, 0x50, 0x70));
            p.drawText(QRect(4, y, W - 8, laneRow), Qt::AlignLeft | Qt::AlignVCenter, r.text);
        } else {
            // Odd rows get a light background to keep long row lists readable.
            if (i % 2 == 1) p.fillRect(row, QColor(0xF7, 0xF7, 0xF7));
            p.setFont(small);
            // A hidden row keeps its greyed label but shows no runs.
            p.setPen(IsColumnHidden(r.column) ? kFrame : kText);
            p.drawText(QRect(4, y, l.left - 10, laneRow), Qt::AlignLeft | Qt::AlignVCenter, r.text);
            if (!IsColumnHidden(r.column)) RenderLaneRuns(p, r.column, y, laneRow, l);
        }
        m_lastLabels.push_back({r.column, row, r.text, r.full});
    }
    p.restore();
    p.setFont(font);
    p.setPen(kFrame);
    // The frame ends at the last row when the rows do not fill the view.
    const int shownH = std::min(l.content - l.scroll, l.viewport.height());
    p.drawRect(QRect(l.left, l.viewport.top(), l.right - l.left - 1, shownH));
}

void PlotArea::RenderReportLegend(QPainter& p, const QFont& font, const RenderLayout& l) const {
    const QFontMetrics fm(font);
    p.setFont(font);
    p.setPen(kText);
    int y = l.legendTop + 4 + fm.ascent();
    for (const QString& line : l.legend) {
        // Legend lines too long for the page width are cut at the end.
        p.drawText(QPointF(4, y), fm.elidedText(line, Qt::ElideRight, l.size.width() - 8));
        y += fm.height();
    }
}

// Runs are found once per data change: drawing a lane costs its number of
// changes, not its number of samples.
void PlotArea::RenderLaneRuns(QPainter& p, size_t c, int y, int laneRow, const RenderLayout& l) const {
    // Present runs go first in a pale colour; on runs go over them with a deeper inset.
    for (bool on : {false, true}) {
        const auto& cached = on ? m_onRuns : m_presentRuns;
        // In day mode a column beyond the cached runs has none to draw.
        if (!m_span && c >= cached.size()) continue;
        const std::vector<qmp::Run>& runs = m_span ? m_span->Runs(c, on) : cached[c];
        const QColor colour = on ? kLaneOn : kLanePresent;
        const int inset = on ? 2 : 1;
        // The first run ending at or after one second before the view; runs end at endTime + 1
        // second, so that one can still reach in.
        auto it = std::lower_bound(runs.begin(), runs.end(), m_t0 - 1,
                                   [](const qmp::Run& r, double t) { return r.endTime < t; });
        double lastEnd = -1e9;
        for (; it != runs.end() && it->startTime < m_t1; ++it) {
            double x0 = std::max(double(l.left), XAt(it->startTime, l));
            double x1 = std::min(double(l.right), XAt(it->endTime + 1.0, l));
            if (x1 - x0 < 1) x1 = x0 + 1;
            if (x1 <= lastEnd) continue;  // many runs in one pixel: drawn once
            // Starting at the previous run's covered pixel keeps adjacent runs from painting the
            // same column twice.
            x0 = std::max(x0, lastEnd);
            lastEnd = std::ceil(x1);
            p.fillRect(QRectF(x0, y + inset, x1 - x0, laneRow - 2 * inset), colour);
        }
    }
}

// Summaries carry no record indices: a pixel joins the last drawn one when its
// first sample continued the sample before.
void PlotArea::RenderSpanSeries(QPainter& p, const ReducedSeries& reduced,
                                const std::function<double(double)>& y, const RenderLayout& l) const {
    std::vector<QLineF> lines;
    for (const auto& [c, cb] : reduced) {
        lines.clear();
        bool havePrev = false;
        QPointF prev;
        for (size_t px = 0; px < cb.size(); ++px) {
            const qmp::PixelBin& b = cb[px];
            if (!b.count) continue;  // joinPrev says whether the data went on across empty pixels
            const double xc = l.left + px + 0.5;
            // Without indices there is no sample beyond the view to reach, so lines join only
            // pixels drawn here.
            if (b.joinPrev && havePrev) lines.emplace_back(prev, QPointF(xc, y(b.first)));
            lines.emplace_back(QPointF(xc, y(b.min)), QPointF(xc, y(b.max) - (b.min == b.max ? 0.01 : 0)));
            prev = QPointF(xc, y(b.last));
            havePrev = true;
        }
        p.setPen(QPen(SeriesColour(m_groups, c), 1));
        p.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
}

bool PlotArea::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = ToolTipAt(help->pos());
        // An empty tip hides any shown tip; the event is still reported handled.
        if (tip.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(e);
}

void PlotArea::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // The pixmap is redrawn when marked dirty or when size or device pixel ratio change.
    if (m_dirty || m_cache.size() != size() * dpr) {
        m_cache = QPixmap(size() * dpr);
        m_cache.setDevicePixelRatio(dpr);
        QPainter cp(&m_cache);
        Render(cp, size());
        m_dirty = false;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
    // The cursor is drawn fresh over the cached pixmap, at the middle of its second.
    if (m_cursor >= m_t0 && m_cursor < m_t1) {
        const RenderLayout& l = WidgetLayout();
        const double x = XAt(m_cursor + 0.5, l);
        p.setPen(QPen(QColor(0, 0, 0, 160), 1, Qt::DashLine));
        p.drawLine(QPointF(x, 0), QPointF(x, l.axisTop));
        const auto whole = static_cast<uint32_t>(m_cursor);
        QString label = QString::fromStdString(qmp::TimeText(whole % qmp::kSecondsPerDay));
        // On a span longer than a day, the label is prefixed with the cursor's date.
        if (m_span && Length() > qmp::kSecondsPerDay)
            label = QString::fromStdString(qmp::DayText(m_span->FromDay() + whole / qmp::kSecondsPerDay)) +
                    ' ' + label;
        QFont font = this->font();
        font.setPixelSize(11);
        p.setFont(font);
        const QFontMetrics fm(font);
        QRectF box(x - fm.horizontalAdvance(label) / 2.0 - 4, l.axisTop + 2, fm.horizontalAdvance(label) + 8,
                   fm.height() + 2);
        // The box is shifted to stay inside the widget at either edge.
        if (box.right() > width()) box.moveRight(width() - 1);
        if (box.left() < 0) box.moveLeft(0);
        p.fillRect(box, QColor(0x30, 0x30, 0x30));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, label);
    }
}

void PlotArea::resizeEvent(QResizeEvent*) {
    Invalidate();
}

void PlotArea::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const Row* r = RowAt(static_cast<int>(e->position().y()));
    // A click on the fold line toggles it and starts no drag.
    if (r && r->column == kFoldLine) {
        SetFoldOpen(!m_foldOpen);
        return;
    }
    // The drag keeps the window it started from, so the motion is measured from the press, not
    // from the last move.
    m_dragging = true;
    m_dragX = e->position().x();
    m_dragT0 = m_t0;
    m_dragT1 = m_t1;
    setCursor(Qt::ClosedHandCursor);
}

void PlotArea::mouseMoveEvent(QMouseEvent* e) {
    const double x = e->position().x();
    const RenderLayout& l = WidgetLayout();
    if (m_dragging) {
        const double w = l.right - l.left;
        if (w > 0) {
            // Example: a 500-pixel plot showing 1000 s, dragged 50 pixels right, gives d = −100,
            // moving the view 100 s earlier.
            const double d = (m_dragX - x) / w * (m_dragT1 - m_dragT0);
            ApplyView(m_dragT0 + d, m_dragT1 + d, true);
        }
    } else {
        const Row* r = RowAt(static_cast<int>(e->position().y()));
        if (r && r->column == kFoldLine)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
    }
    // The cursor follows the mouse over the plot columns, during a drag too.
    if (x >= l.left && x <= l.right) SetCursorTime(TimeAtX(x));
}

void PlotArea::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        m_dragging = false;
        unsetCursor();
    }
}

void PlotArea::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second click of a quick pair on the folded rows' line is no reset.
    const Row* r = RowAt(static_cast<int>(e->position().y()));
    // The second click of a quick pair on the fold line is taken as another toggle.
    if (r && r->column == kFoldLine) return;
    ResetView();
}

void PlotArea::wheelEvent(QWheelEvent* e) {
    // One wheel notch is 120 units, so steps counts notches.
    const double steps = e->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const RenderLayout& l = WidgetLayout();
    // Over rows that scroll, the wheel scrolls them; Ctrl+wheel still zooms.
    if (m_laneScroll->maximum() > 0 && l.viewport.contains(e->position().toPoint()) &&
        !(e->modifiers() & Qt::ControlModifier)) {
        // Each notch scrolls three rows; the scroll bar clamps the value.
        m_laneScroll->setValue(m_laneScroll->value() - static_cast<int>(steps * 3 * l.laneRow));
        e->accept();
        return;
    }
    double centre = TimeAtX(e->position().x());
    // Over the label column, zooming keeps the window's middle fixed.
    if (e->position().x() < l.left) centre = (m_t0 + m_t1) / 2;
    // Each notch forward shrinks the span to 0.8 of its width; backward widens it by 1/0.8.
    ZoomAt(std::pow(0.8, steps), centre);
    e->accept();
}

void PlotArea::keyPressEvent(QKeyEvent* e) {
    // Zoom keys keep the cursor in place when it is in view, else the window's middle.
    const double centre = (m_cursor >= m_t0 && m_cursor < m_t1) ? m_cursor : (m_t0 + m_t1) / 2;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
        case Qt::Key_Left:
            // Shift with arrows moves the cursor one second once it is set; otherwise arrows pan a
            // tenth of the window.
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
            // Other keys go to the base class and are not accepted here.
            QWidget::keyPressEvent(e);
            return;
    }
    e->accept();
}
