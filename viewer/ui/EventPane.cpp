/*
 * Shows the events of a span of days from one log folder as a sortable, kind-filtered table with a
 * two-line summary. The date edits and the day buttons go through SetSpan to Refresh. Refresh
 * derives the events on one worker thread; when it finishes, Apply stores m_span, fills the table
 * and the summary, and emits eventsChanged. m_setting stops the pane's own date changes from
 * starting a read again, and m_again merges span changes made during a read, so only the latest
 * span reaches the table. The first cell of each row stores its index into m_span.events;
 * CurrentEvent and eventChosen use that index after any sorting or filtering.
 */
#include "viewer/ui/EventPane.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include "base/qt/QtText.h"
#include "viewer/core/DayCache.h"
#include "viewer/core/ViewerText.h"
#include "viewer/ui/ReportExport.h"

namespace {

QString T(const char16_t* key) {
    return Q(qmp::Text(key));
}

// The span's ends become day numbers, because DeriveSpanEvents takes its span in day numbers, not
// as QDate.
int64_t DayOf(const QDate& d) {
    return qmp::DayNumber(d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

QString Duration(int64_t s) {
    return QString::fromStdString(qmp::DurationText(s));
}

// Gives a percentage with one decimal. For example, 43200 of 86400 gives "50.0". A whole of zero
// gives "0.0" instead of dividing by zero.
QString Share(int64_t part, int64_t whole) {
    return whole > 0 ? QString::number(100.0 * static_cast<double>(part) / static_cast<double>(whole), 'f', 1)
                     : QStringLiteral("0.0");
}

// A cell that sorts by a number while it shows a text.
class NumberItem : public QTableWidgetItem {
public:
    // The sort key lives in UserRole+1; the first cell's index and kind use UserRole and
    // UserRole+2, so the roles never clash. The comparison reads only the key, so it orders
    // correctly only against another NumberItem in the same column.
    NumberItem(const QString& text, qlonglong key) : QTableWidgetItem(text) {
        setData(Qt::UserRole + 1, key);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        return data(Qt::UserRole + 1).toLongLong() < other.data(Qt::UserRole + 1).toLongLong();
    }
};

}  // namespace

EventPane::EventPane(QWidget* parent) : QWidget(parent) {
    QHBoxLayout* top = BuildChoiceRow();
    BuildTable();
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("eventsSummary"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_summary);

    // setDate in SetSpan fires dateChanged for each edit; m_setting keeps those two signals from
    // calling SetSpan again.
    for (QDateEdit* e : {m_from, m_to})
        connect(e, &QDateEdit::dateChanged, this, [this] {
            if (!m_setting) SetSpan(m_from->date(), m_to->date());
        });
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    // This also fires on moves between cells of the same row, so the same event can be sent more
    // than once. A row without a stored index gives -1 and sends nothing.
    connect(m_table, &QTableWidget::currentCellChanged, this, [this] {
        const int i = CurrentEvent();
        if (i >= 0)
            emit eventChosen(m_span.events[static_cast<size_t>(i)].start,
                             m_span.events[static_cast<size_t>(i)].end);
    });
}

// The dates, the quick spans, the kind filter and the export, in one row.
QHBoxLayout* EventPane::BuildChoiceRow() {
    m_from = new QDateEdit;
    m_from->setObjectName(QStringLiteral("eventsFrom"));
    m_to = new QDateEdit;
    m_to->setObjectName(QStringLiteral("eventsTo"));
    for (QDateEdit* e : {m_from, m_to}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
        // Both edits start at today, so the first span is a single day.
        e->setDate(QDate::currentDate());
    }
    m_filter = new QComboBox;
    m_filter->setObjectName(QStringLiteral("eventsFilter"));
    // -1 stands for every kind; ApplyFilter hides rows only for a kind of 0 or more.
    m_filter->addItem(T(u"QMP_EV_ALL_KINDS"), -1);
    for (int k = 0; k < qmp::kEventKindCount; ++k)
        m_filter->addItem(Q(qmp::KindText(static_cast<qmp::EventKind>(k))), k);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(new QLabel(T(u"QMP_EV_FROM")));
    top->addWidget(m_from);
    top->addWidget(new QLabel(T(u"QMP_EV_TO")));
    top->addWidget(m_to);
    // The quick spans as bare numbers after one label: five buttons of words
    // would not fit a small screen.
    top->addWidget(new QLabel(T(u"QMP_EV_LAST_DAYS")));
    // Each button keeps the current end date: 1 gives from == to, and 7 sets from six days before
    // to.
    for (int n : {1, 7, 30, 90, 365}) {
        auto* b = new QPushButton(QString::number(n));
        b->setObjectName(QStringLiteral("eventsDays%1").arg(n));
        b->setToolTip(Q(qmp::TextArgs(u"QMP_EV_DAYS_TIP", {U16(QString::number(n))})));
        // The width of four digits plus padding holds the widest label, "365".
        b->setMaximumWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
        connect(b, &QPushButton::clicked, this, [this, n] { ShowDays(n, m_to->date()); });
        top->addWidget(b);
    }
    top->addSpacing(12);
    top->addWidget(m_filter);
    auto* exportButton = new QPushButton(T(u"QMP_EV_EXPORT"));
    connect(exportButton, &QPushButton::clicked, this, [this] { ExportCsv(); });
    top->addWidget(exportButton);
    top->addStretch(1);
    return top;
}

void EventPane::BuildTable() {
    m_table = new QTableWidget(0, 5);
    m_table->setObjectName(QStringLiteral("events"));
    QStringList heads;
    for (qmp::EventColumn c : qmp::kShownEventColumns) heads << Q(qmp::EventHead(c, qmp::EventForm::Shown));
    m_table->setHorizontalHeaderLabels(heads);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    // Columns are sized once per fill from a sample of rows: sizing to contents on
    // every change scans every row each time, which a month of flapping alarms
    // turns into minutes of a frozen window.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setResizeContentsPrecision(500);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSortingEnabled(true);
    // In time order until the user picks a column.
    m_table->sortItems(qmp::ShownEventColumn(qmp::EventColumn::Start), Qt::AscendingOrder);
}

QDate EventPane::From() const {
    return m_from->date();
}
QDate EventPane::To() const {
    return m_to->date();
}

void EventPane::SetFolder(const QString& folder) {
    m_folder = folder;
    Refresh();
}

// An end before the start is clamped to the start, so the span is never empty. spanChanged carries
// the clamped dates and is emitted once the read has been started, not when it has finished.
void EventPane::SetSpan(const QDate& from, const QDate& to) {
    m_setting = true;
    m_from->setDate(from);
    m_to->setDate(to < from ? from : to);
    m_setting = false;
    Refresh();
    emit spanChanged(m_from->date(), m_to->date());
}

// Sets the folder without calling Refresh, so only the one read started by SetSpan runs.
void EventPane::Open(const QString& folder, const QDate& from, const QDate& to) {
    m_folder = folder;
    SetSpan(from, to);
}

void EventPane::ShowDays(int n, const QDate& last) {
    SetSpan(last.addDays(1 - n), last);
}

// The worker is disconnected first so its finished slot cannot run on a pane being destroyed. It
// is then joined, because the thread still writes into its result, and deleted directly since no
// later deleteLater will come.
EventPane::~EventPane() {
    if (m_worker) {
        m_worker->disconnect(this);
        m_worker->wait();
        delete m_worker;
    }
}

// m_worker is cleared only in the finished slot. That slot is queued from the worker thread, so
// events have to be processed for IsBusy to turn false.
bool EventPane::WaitUntilIdle(int ms) {
    QElapsedTimer t;
    t.start();
    while (IsBusy() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !IsBusy();
}

// The worker gets copies of the folder, the day numbers and the cache root, so it never reads the
// widgets. Its result lives in a shared_ptr held by both lambdas, and stays valid until the
// finished slot has used it.
void EventPane::Refresh() {
    if (m_worker) {
        m_again = true;  // read once more when this one is done
        return;
    }
    m_again = false;
    // No folder clears the table at once, with no thread started.
    if (m_folder.isEmpty()) {
        Apply(qmp::SpanEvents{});
        return;
    }
    auto result = std::make_shared<qmp::SpanEvents>();
    const std::string folder = m_folder.toStdString();
    const int64_t from = DayOf(m_from->date()), to = DayOf(m_to->date());
    m_worker = QThread::create([result, folder, from, to, cache = qmp::DayCache::DefaultRoot()] {
        *result = qmp::DeriveSpanEvents(folder, from, to, cache);
    });
    // If the span changed during the read, this result is dropped and the current span is read
    // again.
    connect(m_worker, &QThread::finished, this, [this, result] {
        m_worker->deleteLater();
        m_worker = nullptr;
        if (m_again)
            Refresh();
        else
            Apply(std::move(*result));
    });
    m_worker->start();
}

// The summary joins two translated templates, filled with counts, durations and the share of the
// span that was logged.
void EventPane::Apply(qmp::SpanEvents span) {
    m_span = std::move(span);
    FillTable();
    const qmp::SpanSummary& s = m_span.summary;
    using qmp::Source;
    m_summary->setText(
        Q(qmp::TextArgs(u"QMP_EV_SUMMARY1",
                        {qmp::Num(static_cast<uint64_t>(s.outages)),
                         qmp::Num(static_cast<uint64_t>(s.transfers)), U16(Duration(s.withoutMains)),
                         U16(Duration(s.longestWithoutMains)), U16(Duration(s.generatorRun))})) +
        "\n" +
        Q(qmp::TextArgs(
            u"QMP_EV_SUMMARY2",
            {U16(Duration(s.onSource[int(Source::Input1)])), U16(Duration(s.onSource[int(Source::Input2)])),
             U16(Duration(s.onSource[int(Source::Generator)])), U16(Duration(s.onSource[int(Source::None)])),
             U16(Share(s.logged, s.span))})));
    emit eventsChanged();
}

// Sorting is off during the fill; otherwise rows would move while their cells are still being set.
// Updates are off so the table is not repainted once per item.
void EventPane::FillTable() {
    m_table->setUpdatesEnabled(false);
    m_table->setSortingEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_span.events.size()));
    for (size_t i = 0; i < m_span.events.size(); ++i) {
        const qmp::Event& e = m_span.events[i];
        const int r = static_cast<int>(i);
        for (int col = 0; col < qmp::kShownEventColumnCount; ++col) {
            const qmp::EventColumn c = qmp::kShownEventColumns[col];
            const QString text = Q(qmp::EventCell(e, c, qmp::EventForm::Shown, m_span.info.columnNames));
            QTableWidgetItem* item = nullptr;
            if (c == qmp::EventColumn::Duration) {
                // For example, 3600 s sorts after 540 s whatever the two texts look like.
                item = new NumberItem(text, e.Duration());  // sorts by seconds
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            } else {
                item = new QTableWidgetItem(text);
            }
            if (col == 0) {
                // The first cell of a row carries the event's index and kind.
                item->setData(Qt::UserRole, static_cast<int>(i));
                item->setData(Qt::UserRole + 2, static_cast<int>(e.kind));
            }
            m_table->setItem(r, col, item);
        }
    }
    // Turning sorting back on re-sorts by the header's current column. The column sizes are then
    // measured on the sampled rows.
    m_table->setSortingEnabled(true);
    m_table->resizeColumnsToContents();
    m_table->setUpdatesEnabled(true);
    // New rows start out visible, so the chosen kind has to be hidden again.
    ApplyFilter();
}

void EventPane::ApplyFilter() {
    const int kind = m_filter->currentData().toInt();
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const QTableWidgetItem* item = m_table->item(r, 0);
        m_table->setRowHidden(r, kind >= 0 && item && item->data(Qt::UserRole + 2).toInt() != kind);
    }
}

// After sorting, the row number no longer matches the event's position; the stored index does. The
// bounds check covers a table that is older than m_span.
int EventPane::CurrentEvent() const {
    const int r = m_table->currentRow();
    const QTableWidgetItem* item = r >= 0 ? m_table->item(r, 0) : nullptr;
    if (!item) return -1;
    const int i = item->data(Qt::UserRole).toInt();
    return i >= 0 && static_cast<size_t>(i) < m_span.events.size() ? i : -1;
}

// A path set for tests skips the dialog and, through quiet, the result message. The file gets
// every event of m_span, including rows hidden by the filter. It suggests events_<from>_<to>.csv,
// with ISO dates, in the home folder, and returns false when the dialog is cancelled.
bool EventPane::ExportCsv() {
    QString path = m_exportPathForTesting;
    const bool quiet = !path.isEmpty();
    if (path.isEmpty()) {
        const QString suggested =
            QStringLiteral("events_%1_%2.csv")
                .arg(m_from->date().toString(Qt::ISODate), m_to->date().toString(Qt::ISODate));
        path = QFileDialog::getSaveFileName(this, T(u"QMP_EV_EXPORT"),
                                            QDir(QDir::homePath()).filePath(suggested), T(u"QMP_CSV_FILTER"));
        if (path.isEmpty()) return false;
    }
    std::string error;
    const auto result =
        qmp::ExportEventsCsvFile(m_span.events, m_span.info.columnNames, path.toStdString(), error);
    return report::ShowExportResult(this, result, path, error, quiet);
}
