/*
 * Shows the frames on the link live while the window is shown: showEvent starts watching the
 * TrafficLog and a timer, and each tick, unless paused, Pull takes the entries after the last
 * sequence seen and appends them to the TrafficModel. The model holds at most its capacity of
 * described rows in a deque, each with a running number, plus a second deque of the running
 * numbers the filter lets through; the view reads only the latter. The status line counts shown
 * lines, frames lost before they were taken, and the paused state. Clear empties the model and
 * keeps the numbering, and Save writes the shown lines through QSaveFile.
 */
#include "monitor/ui/TrafficMonitorWindow.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "base/TextArgs.h"
#include "base/TextUtil.h"
#include "base/qt/QtText.h"
#include "params/ui/QtParamFileDialog.h"

namespace {

// A language text with a number in its place %1.
QString TextWithNumber(const char16_t* key, long long n) {
    // The number is written in decimal and passed as the only substitution argument.
    return Q(TextUtil::Substitute(CLanguage::GetText(key), {TextUtil::FromUtf8(std::to_string(n))}));
}

}  // namespace

// --- the model ---

TrafficModel::TrafficModel(size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), m_capacity(std::max<size_t>(capacity, 1)) {}

int TrafficModel::rowCount(const QModelIndex& parent) const {
    // Only the rows that pass the filter count; the table is flat, so no index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
    // Rows past the end get an empty value, so a stale index from the view reads nothing.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = ShownRow(index.row());
    // The tooltip repeats the cell's text, so a truncated cell can still be read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
            case Time:
                return Q(row.line.time);
            case Direction:
                return Q(row.line.direction);
            case Bytes:
                return Q(row.line.bytes);
            case Summary:
                return Q(row.line.summary);
            case Outcome:
                return Q(row.line.outcome);
            default:
                return {};
        }
    }
    // Failed frames colour every column of their row, not just the outcome.
    if (role == Qt::ForegroundRole && row.error) return QColor(Qt::red).darker(130);
    // Only the byte column gets the fixed-pitch font, so the bytes line up from row to row.
    if (role == Qt::FontRole && index.column() == Bytes)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return {};
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Ordered like the Column enum, so a section number indexes the key directly.
    static const char16_t* const kKeys[ColumnCount] = {u"IDC_TRAFFIC_COL_TIME", u"IDC_TRAFFIC_COL_DIRECTION",
                                                       u"IDC_TRAFFIC_COL_OUTCOME", u"IDC_TRAFFIC_COL_SUMMARY",
                                                       u"IDC_TRAFFIC_COL_BYTES"};
    return section >= 0 && section < ColumnCount ? Tr(kKeys[section]) : QVariant();
}

void TrafficModel::Append(const std::vector<TrafficEntry>& entries) {
    if (entries.empty()) return;
    // Drop from the front what the capacity leaves no room for.
    const size_t keepOld =
        entries.size() >= m_capacity ? 0 : std::min(m_rows.size(), m_capacity - entries.size());
    const size_t dropOld = m_rows.size() - keepOld;
    if (dropOld > 0) {
        const uint64_t newFirst = m_firstIndex + dropOld;
        size_t hidden = 0;
        while (hidden < m_shown.size() && m_shown[hidden] < newFirst) ++hidden;
        if (hidden > 0) {
            // The removal is announced to the view before the deque changes, as the model protocol
            // requires.
            beginRemoveRows({}, 0, static_cast<int>(hidden) - 1);
            m_shown.erase(m_shown.begin(), m_shown.begin() + static_cast<std::ptrdiff_t>(hidden));
            endRemoveRows();
        }
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(dropOld));
        m_firstIndex = newFirst;
    }
    const size_t skip = entries.size() > m_capacity ? entries.size() - m_capacity : 0;
    std::vector<uint64_t> added;
    for (size_t i = skip; i < entries.size(); ++i) {
        const bool error = entries[i].IsError();
        m_rows.push_back(Row{DescribeTraffic(entries[i]), error});
        // A new row's running number is the front's number plus its position.
        if (!m_errorsOnly || error) added.push_back(m_firstIndex + m_rows.size() - 1);
    }
    // Rows that fail the filter are still kept, so turning the filter off later shows them.
    if (added.empty()) return;
    const int first = static_cast<int>(m_shown.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    m_shown.insert(m_shown.end(), added.begin(), added.end());
    endInsertRows();
}

void TrafficModel::Clear() {
    beginResetModel();
    // The first index moves past the cleared rows, so running numbers are never reused.
    m_firstIndex += m_rows.size();
    m_rows.clear();
    m_shown.clear();
    endResetModel();
}

void TrafficModel::SetErrorsOnly(bool errorsOnly) {
    if (errorsOnly == m_errorsOnly) return;
    // The shown set can change anywhere, so the view is reset rather than told about single rows.
    beginResetModel();
    m_errorsOnly = errorsOnly;
    RebuildShown();
    endResetModel();
}

void TrafficModel::RebuildShown() {
    m_shown.clear();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (!m_errorsOnly || m_rows[i].error) m_shown.push_back(m_firstIndex + i);
}

// Follows the filter: the header line is joined by tabs, then one line per shown row, ending with
// a newline.
QString TrafficModel::ShownText() const {
    QStringList lines;
    QStringList header;
    for (int c = 0; c < ColumnCount; ++c) header << headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    lines << header.join(QLatin1Char('\t'));
    for (int r = 0; r < rowCount(); ++r) lines << Q(TrafficLineText(ShownRow(r).line));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// --- the window ---

TrafficMonitorWindow::TrafficMonitorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("TrafficMonitorWindow"));
    setWindowTitle(Tr(u"IDD_TRAFFIC_DIALOG"));
    // The model keeps as many lines as the log can hold.
    m_model = new TrafficModel(m_log.Capacity(), this);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("TrafficList"));
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    m_view->horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics fm = m_view->fontMetrics();
    // The time and direction widths come from sample text; outcome and summary are sized in
    // average characters, and the byte column stretches to the right edge.
    m_view->setColumnWidth(TrafficModel::Time, fm.horizontalAdvance(QStringLiteral("00:00:00.000")) + 16);
    m_view->setColumnWidth(TrafficModel::Direction, fm.horizontalAdvance(QStringLiteral("\u2190")) + 24);
    m_view->setColumnWidth(TrafficModel::Outcome, fm.averageCharWidth() * 18);
    m_view->setColumnWidth(TrafficModel::Summary, fm.averageCharWidth() * 46);

    m_pause = new QCheckBox(Tr(u"IDC_TRAFFIC_PAUSE"), this);
    m_pause->setObjectName(QStringLiteral("TrafficPause"));
    m_errorsOnly = new QCheckBox(Tr(u"IDC_TRAFFIC_ERRORS_ONLY"), this);
    m_errorsOnly->setObjectName(QStringLiteral("TrafficErrorsOnly"));
    auto* clear = new QPushButton(Tr(u"IDC_TRAFFIC_CLEAR"), this);
    clear->setObjectName(QStringLiteral("TrafficClear"));
    auto* save = new QPushButton(Tr(u"IDC_TRAFFIC_SAVE"), this);
    save->setObjectName(QStringLiteral("TrafficSave"));
    auto* close = new QPushButton(Tr(u"IDC_TRAFFIC_CLOSE"), this);
    close->setObjectName(QStringLiteral("TrafficClose"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("TrafficStatus"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pause);
    buttons->addWidget(m_errorsOnly);
    buttons->addStretch(1);
    buttons->addWidget(clear);
    buttons->addWidget(save);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    connect(m_pause, &QCheckBox::toggled, this, [this](bool paused) {
        // Resuming takes what came during the pause at once instead of waiting for the next tick.
        if (!paused) Pull();
        UpdateStatus();
    });
    connect(m_errorsOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_model->SetErrorsOnly(on);
        // After a filter change, the view jumps to the newest line.
        m_view->scrollToBottom();
        UpdateStatus();
    });
    connect(clear, &QPushButton::clicked, this, &TrafficMonitorWindow::OnClear);
    connect(save, &QPushButton::clicked, this, &TrafficMonitorWindow::OnSave);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // About 150 characters by 28 lines, shrunk to the available screen area.
    QSize size(fm.averageCharWidth() * 150, fm.height() * 28);
    if (const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
    UpdateStatus();
}

TrafficMonitorWindow::~TrafficMonitorWindow() {
    // Stops watching when the window goes away; hideEvent does the same on every hide.
    m_log.Unwatch();
}

bool TrafficMonitorWindow::Paused() const {
    return m_pause->isChecked();
}

void TrafficMonitorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_log.Watch();
    // A zero id means no timer is running, so a second show does not start another.
    if (m_timer == 0) m_timer = startTimer(kRefreshMs);
}

void TrafficMonitorWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_log.Unwatch();
    // The id is zeroed so that the next show starts a new timer.
    if (m_timer != 0) killTimer(m_timer);
    m_timer = 0;
}

void TrafficMonitorWindow::timerEvent(QTimerEvent* event) {
    // Only this window's timer pulls, and a pause leaves the entries in the log until Pull runs
    // again.
    if (event->timerId() == m_timer && !Paused()) Pull();
}

void TrafficMonitorWindow::Pull() {
    std::vector<TrafficEntry> entries;
    // TakeSince returns how many frames were lost, and the total keeps growing until the window
    // goes away.
    m_lost += m_log.TakeSince(m_seen, entries);
    if (entries.empty()) return;
    // The next pull asks only for what came after this entry.
    m_seen = entries.back().seq;
    // Follow the newest unless the user scrolled up to read.
    QScrollBar* bar = m_view->verticalScrollBar();
    // Read before Append, because new rows raise the maximum and would make the bar seem scrolled
    // up.
    const bool atEnd = bar->value() >= bar->maximum();
    m_model->Append(entries);
    if (atEnd) m_view->scrollToBottom();
    UpdateStatus();
}

void TrafficMonitorWindow::OnClear() {
    m_model->Clear();
    UpdateStatus();
}

void TrafficMonitorWindow::UpdateStatus() {
    // Counts the lines shown after the filter; the lost and paused parts are added only when they
    // apply.
    QString text = TextWithNumber(u"TEXT_TRAFFIC_SHOWN", m_model->rowCount());
    if (m_lost > 0)
        text += QStringLiteral("; ") + TextWithNumber(u"TEXT_TRAFFIC_LOST", static_cast<long long>(m_lost));
    if (Paused()) text += QStringLiteral("; ") + Tr(u"TEXT_TRAFFIC_PAUSED");
    m_status->setText(text);
}

bool TrafficMonitorWindow::SaveTo(const QString& path, QString* error) const {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves any old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(m_model->ShownText().toUtf8()) < 0 ||
        !file.commit()) {
        // The caller may pass null when it needs no error text.
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

void TrafficMonitorWindow::OnSave() {
    const QString path = QFileDialog::getSaveFileName(
        this, Tr(u"IDC_TRAFFIC_SAVE"), QStringLiteral("traffic.txt"),
        QtParamFileDialog::ToQtFilter(CLanguage::GetText(u"TEXT_TRAFFIC_FILES")));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    QString error;
    if (!SaveTo(path, &error))
        QMessageBox::critical(
            this, Tr(u"MSG_TITLE_ERROR"),
            Tr(u"MSG_TRAFFIC_SAVE_ERR") + QLatin1Char('\n') + path + QLatin1Char('\n') + error);
}
