/*
 * Shows the statistics of the current link and polls them only while the window is shown:
 * showEvent refreshes at once and starts a timer, and hideEvent stops it. Each Refresh takes a
 * LinkDiagnostics snapshot into m_shown, and ShowSnapshot spreads it over the status label, the
 * per-purpose table, the times line, the ResponseHistogram and the list of failed attempts. Table
 * cells are made once and later only get new text. The error list is rebuilt only when its records
 * differ from those it last showed. Reset clears the link's counters and refreshes, and Copy puts
 * the snapshot's text form on the clipboard.
 */
#include "monitor/ui/LinkDiagnosticsWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "base/qt/QtText.h"
#include "monitor/core/LinkWords.h"

namespace {

// Three times a second: live enough to watch, cheap enough to forget.
constexpr int kRefreshMs = 333;

// The bounds the axis names, where they fall between buckets: 1 ms, 10 ms, ...
constexpr int kAxisBuckets[] = {1, 4, 7, 10, 13, 16, 19};

// Field-by-field equality of two record lists; with four iterators std::equal also returns false
// when the lengths differ, so a new or dropped record counts as a change.
bool SameRecords(const std::vector<MbusErrorRecord>& a, const std::vector<MbusErrorRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.timeUs == y.timeUs && x.purpose == y.purpose && x.unit == y.unit &&
               x.function == y.function && x.address == y.address && x.value == y.value && x.code == y.code;
    });
}

// A display-only grid: no editing, no selection, no focus and no row numbers, so the timer can
// rewrite cells without fighting the user.
QTableWidget* MakeTable(int rows, int columns, QWidget* parent) {
    auto* table = new QTableWidget(rows, columns, parent);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->verticalHeader()->hide();
    table->setWordWrap(false);
    return table;
}

// The alignment is set only when the item is first made, so a later call with another alignment
// changes only the text.
void SetCell(QTableWidget* table, int row, int column, const QString& text, Qt::Alignment align) {
    QTableWidgetItem* item = table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setTextAlignment(align | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    item->setText(text);  // an unchanged text repaints nothing
}

}  // namespace

ResponseHistogram::ResponseHistogram(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LinkDiagnosticsHistogram"));
    // paintEvent fills its whole rect with the Base colour first, so Qt need not erase the
    // background before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ResponseHistogram::SetCounts(const std::array<uint64_t, kMbusResponseBuckets>& counts) {
    // The timer passes the same counts most of the time; returning early then skips the repaint.
    if (counts == m_counts) return;
    m_counts = counts;
    update();
}

QSize ResponseHistogram::sizeHint() const {
    // About 24 px per bucket and six text lines of height; the minimum hint allows 8 px per bucket
    // and five lines.
    return {kMbusResponseBuckets * 24, fontMetrics().height() * 6};
}

QSize ResponseHistogram::minimumSizeHint() const {
    return {kMbusResponseBuckets * 8, fontMetrics().height() * 5};
}

void ResponseHistogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    const QFontMetrics fm = fontMetrics();
    // One text line above the plot for the largest count, and a line plus 4 px below it for the
    // ticks and axis names.
    const QRect plot = rect().adjusted(4, fm.height() + 2, -4, -(fm.height() + 4));
    // Every bucket needs at least one pixel of width; a smaller widget keeps only the background
    // already filled.
    if (plot.width() < kMbusResponseBuckets || plot.height() < 4) return;

    // The tallest bucket sets the scale and is printed at the top left; when all counts are zero,
    // "0" shows and no bars are drawn.
    const uint64_t top = *std::max_element(m_counts.begin(), m_counts.end());
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRect(plot.left(), 0, plot.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(top));

    // The slot is fractional and left() truncates, so the rounding spreads over the buckets: a
    // 12.5 px slot puts bucket 3 at 37 px and bucket 4 at 50 px, and the last bucket still ends at
    // the right edge.
    const double slot = static_cast<double>(plot.width()) / kMbusResponseBuckets;
    const auto left = [&](int bucket) { return plot.left() + static_cast<int>(bucket * slot); };
    if (top > 0) {
        const QColor bar = pal.color(QPalette::Highlight);
        for (int b = 0; b < kMbusResponseBuckets; ++b) {
            if (m_counts[b] == 0) continue;
            // Any answer shows as at least a line.
            const int h = std::max(1, static_cast<int>(static_cast<double>(m_counts[b]) * plot.height() /
                                                       static_cast<double>(top)));
            // One pixel of gap on each side of a bar, with a width floored at 1; the bar rises h
            // pixels from the plot's bottom row.
            const int x = left(b) + 1;
            p.fillRect(QRect(x, plot.bottom() - h + 1, std::max(1, left(b + 1) - x - 1), h), bar);
        }
    }
    // The baseline is drawn after the bars so that it stays on top of them.
    p.setPen(pal.color(QPalette::Mid));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());

    // A name at a bucket's upper bound, where there is room for it.
    int freeFrom = plot.left();
    // Each name is centred on the left edge of the next bucket, clamped to the plot's left side,
    // and is skipped if it would overlap the previous name or pass the widget's right edge. For
    // example, two 40 px names at x = 100 and x = 130 start at 80 and 110; the first sets freeFrom
    // to 120 plus a character, so the second is skipped.
    for (int b : kAxisBuckets) {
        const QString name = Q(LinkDiagnostics::Duration(kMbusResponseBucketUs[b]));
        const int x = left(b + 1);
        const int w = fm.horizontalAdvance(name);
        const int from = std::max(x - w / 2, plot.left());
        if (from < freeFrom || from + w > width()) continue;
        p.setPen(pal.color(QPalette::Mid));
        p.drawLine(x, plot.bottom(), x, plot.bottom() + 3);
        p.setPen(pal.color(QPalette::Text));
        p.drawText(QRect(from, plot.bottom() + 4, w, fm.height()), Qt::AlignCenter, name);
        freeFrom = from + w + fm.averageCharWidth();
    }
}

bool ResponseHistogram::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The pointer's x is scaled over the whole widget width with integer division and clamped
        // to a valid bucket; max(1, width()) keeps a zero width from dividing by zero.
        const int b = std::clamp(help->pos().x() * kMbusResponseBuckets / std::max(1, width()), 0,
                                 kMbusResponseBuckets - 1);
        QToolTip::showText(
            help->globalPos(),
            Q(LinkDiagnostics::BucketName(b)) + QStringLiteral(": ") + QString::number(m_counts[b]), this);
        // The tooltip is handled here, so the base class does not see the event.
        return true;
    }
    return QWidget::event(event);
}

LinkDiagnosticsWindow::LinkDiagnosticsWindow(std::function<MBUS_HANDLE()> currentLink, QWidget* parent)
    : QWidget(parent, Qt::Window), m_currentLink(std::move(currentLink)) {
    setObjectName(QStringLiteral("LinkDiagnosticsWindow"));
    setWindowTitle(Tr(u"IDD_LINK_DIAG_DIALOG"));

    // Created stopped; only showEvent starts it, so a hidden window reads nothing.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("LinkDiagnosticsRefresh"));
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &LinkDiagnosticsWindow::Refresh);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("LinkDiagnosticsStatus"));

    // The row and column counts come from LinkDiagnostics, and ShowSnapshot fills exactly that
    // many cells.
    m_table = MakeTable(LinkDiagnostics::kRowCount, LinkDiagnostics::ColumnCount, this);
    m_table->setObjectName(QStringLiteral("LinkDiagnosticsTable"));
    QStringList titles;
    for (int c = 0; c < LinkDiagnostics::ColumnCount; ++c) titles << Q(LinkDiagnostics::ColumnTitle(c));
    m_table->setHorizontalHeaderLabels(titles);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The purposes take what is left, so that the table fills the window.
    m_table->horizontalHeader()->setSectionResizeMode(LinkDiagnostics::ColPurpose, QHeaderView::Stretch);
    // Rows keep a fixed height and the scroll bar stays off, because the height set below fits
    // every row.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_times = new QLabel(this);
    m_times->setObjectName(QStringLiteral("LinkDiagnosticsTimes"));

    auto* histogramTitle = new QLabel(Tr(u"TEXT_DIAG_HISTOGRAM"), this);
    m_histogram = new ResponseHistogram(this);

    auto* errorsTitle = new QLabel(Tr(u"TEXT_DIAG_ERRORS"), this);
    // Starts with no rows; ShowErrors sets the row count from the records.
    m_errors = MakeTable(0, 4, this);
    m_errors->setObjectName(QStringLiteral("LinkDiagnosticsErrors"));
    m_errors->setHorizontalHeaderLabels({Tr(u"TEXT_DIAG_COL_TIME"), Tr(u"TEXT_DIAG_COL_PURPOSE"),
                                         Tr(u"TEXT_DIAG_COL_REQUEST"), Tr(u"TEXT_DIAG_COL_OUTCOME")});
    m_errors->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Time, purpose and request fit their contents; the outcome column takes the rest of the
    // width.
    for (int c = 0; c < 3; ++c)
        m_errors->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    m_errors->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_errors->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_errors->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    m_reset = new QPushButton(Tr(u"IDC_DIAG_RESET"), this);
    m_reset->setObjectName(QStringLiteral("LinkDiagnosticsReset"));
    auto* copy = new QPushButton(Tr(u"IDC_DIAG_COPY"), this);
    copy->setObjectName(QStringLiteral("LinkDiagnosticsCopy"));
    auto* close = new QPushButton(Tr(u"IDC_DIAG_CLOSE"), this);
    close->setObjectName(QStringLiteral("LinkDiagnosticsClose"));
    connect(m_reset, &QPushButton::clicked, this, &LinkDiagnosticsWindow::Reset);
    connect(copy, &QPushButton::clicked, this, &LinkDiagnosticsWindow::Copy);
    // close() hides the window, and hideEvent then stops the timer.
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_reset);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(close);

    // All full width: the table's columns, the histogram's buckets and the
    // error texts all need it; the list takes most of what height is left.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_table);
    layout->addWidget(m_times);
    layout->addWidget(histogramTitle);
    layout->addWidget(m_histogram, 2);
    layout->addWidget(errorsTitle);
    layout->addWidget(m_errors, 3);
    layout->addLayout(buttons);

    // Filled once before sizing, so the content-sized columns and the Reset button's state are set
    // before the first show.
    ShowSnapshot();
    // Six rows and the header, no more, no less.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Header, all rows at the default height, and the frame on both sides.
    m_table->setFixedHeight(m_table->horizontalHeader()->sizeHint().height() +
                            m_table->verticalHeader()->defaultSectionSize() * LinkDiagnostics::kRowCount +
                            2 * m_table->frameWidth());

    // The preferred size, shrunk in each dimension to the available area of the parent's screen,
    // or of the primary screen without a parent.
    QSize size(880, 540);
    if (const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
}

void LinkDiagnosticsWindow::Refresh() {
    // With no callback, or while it returns null, Take gets a null handle.
    LinkDiagnostics::Snapshot now = LinkDiagnostics::Take(m_currentLink ? m_currentLink() : nullptr);
    // Without a link the last figures stay: they tell what went wrong.
    if (now.open)
        m_shown = std::move(now);
    else
        m_shown.open = false;
    ShowSnapshot();
}

QString LinkDiagnosticsWindow::CopyText() const {
    return Q(LinkDiagnostics::Text(m_shown));
}

void LinkDiagnosticsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshed before the timer starts, so the window does not show old figures until the first
    // tick.
    Refresh();
    m_timer->start();
}

void LinkDiagnosticsWindow::hideEvent(QHideEvent* event) {
    m_timer->stop();
    QWidget::hideEvent(event);
}

void LinkDiagnosticsWindow::Reset() {
    // Counters are reset only when there is a link; the Refresh that follows shows the result at
    // once rather than on the next tick.
    if (MBUS_HANDLE link = m_currentLink ? m_currentLink() : nullptr) Mbus_ResetStats(link);
    Refresh();
}

void LinkDiagnosticsWindow::Copy() {
    QApplication::clipboard()->setText(CopyText());
}

void LinkDiagnosticsWindow::ShowSnapshot() {
    m_status->setText(Q(LinkDiagnostics::StatusText(m_shown.open)));
    // Reset works only on an open link.
    m_reset->setEnabled(m_shown.open);

    const auto rows = LinkDiagnostics::Rows(m_shown.stats);
    for (int r = 0; r < LinkDiagnostics::kRowCount; ++r)
        for (int c = 0; c < LinkDiagnostics::ColumnCount; ++c)
            SetCell(m_table, r, c, Q(LinkDiagnostics::Cell(rows[static_cast<size_t>(r)], c)),
                    c == LinkDiagnostics::ColPurpose ? Qt::AlignLeft : Qt::AlignRight);

    // The combined counts feed both the times line and the histogram.
    const MbusCounts total = m_shown.stats.Total();
    m_times->setText(Q(LinkDiagnostics::TimesText(LinkDiagnostics::Times(total))));
    // Copied into a std::array so that SetCounts can compare it with the array it holds.
    std::array<uint64_t, kMbusResponseBuckets> counts{};
    std::copy(std::begin(total.histogram), std::end(total.histogram), counts.begin());
    m_histogram->SetCounts(counts);
    ShowErrors();
}

void LinkDiagnosticsWindow::ShowErrors() {
    const std::vector<MbusErrorRecord>& errors = m_shown.errors;
    // m_everShown forces the first fill even when there is no record yet; after that, an unchanged
    // list leaves the table untouched.
    if (m_everShown && SameRecords(errors, m_listed)) return;
    m_everShown = true;
    m_listed = errors;
    const int n = static_cast<int>(errors.size());
    m_errors->setRowCount(n);
    for (int row = 0; row < n; ++row) {
        // Row 0 gets the last record: with three records, rows 0, 1 and 2 show records 2, 1 and 0.
        const MbusErrorRecord& e = errors[static_cast<size_t>(n - 1 - row)];  // newest first
        SetCell(m_errors, row, 0, Q(LinkWords::TimeOfDay(e.timeUs)), Qt::AlignLeft);
        SetCell(m_errors, row, 1, Q(LinkWords::Purpose(e.purpose)), Qt::AlignLeft);
        SetCell(m_errors, row, 2, Q(LinkWords::Request(e.unit, e.function, e.address, e.value)),
                Qt::AlignLeft);
        SetCell(m_errors, row, 3, Q(LinkWords::Outcome(e.code)), Qt::AlignLeft);
    }
}
