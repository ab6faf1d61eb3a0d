/*
 * The main viewer window lists a folder's daily log files on the left and plots one day, or a span
 * of days read on a worker thread, on the right, with an event pane below and a column list that
 * shows the values under the cursor. m_reader holds the shown day's file and m_span holds the span
 * store; the plot points at one or the other, and PlotBaseDay gives the day its time axis starts
 * on, which shades, visible events and picture stamps convert against. A file watcher and a
 * one-second timer both call PollNow to pick up appended records, and a folder change rescans the
 * list. m_filling is set around list changes made by code, so their signals do not re-enter
 * ShowFile or the column hiding. Exports (CSV, PNG, PDF and the month report) ask for a path in a
 * save dialog unless m_exportPathForTesting is set, which also keeps message boxes from appearing.
 */
#include "viewer/ui/ViewerWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "base/qt/HelpWindow.h"
#include "base/qt/QtText.h"
#include "controls/Icons.h"
#include "log/CompressedDay.h"
#include "viewer/core/CsvExport.h"
#include "viewer/core/Events.h"
#include "viewer/core/ViewerText.h"
#include "viewer/ui/EventPane.h"
#include "viewer/ui/MonthReportPdf.h"
#include "viewer/ui/PlotArea.h"
#include "viewer/ui/ReportExport.h"

namespace {

// Looks up a text by key with qmp::Text and converts it with Q; every label and message in the
// window goes through this.
QString T(const char16_t* key) {
    return Q(qmp::Text(key));
}

// A file with no records gets an empty span cell rather than two meaningless times; otherwise the
// first and last record times are joined by " - ".
QString SpanText(const qmp::FileSummary& s) {
    if (!s.records) return {};
    return QString::fromStdString(qmp::TimeText(s.firstTime) + " - " + qmp::TimeText(s.lastTime));
}

// A 12x12 square filled with the series colour, used as the icon in the column list so each name
// can be matched to its line.
QIcon Swatch(const QColor& c) {
    QPixmap pm(12, 12);
    pm.fill(c);
    return QIcon(pm);
}

}  // namespace

// The order matters: BuildPanes creates the widgets that the toolbar actions and ConnectPanes
// capture, and ConnectPanes creates m_eventsRefresh, which PollNow uses, before FollowFolder
// starts the timer that calls PollNow.
ViewerWindow::ViewerWindow(QWidget* parent) : QMainWindow(parent) {
    // F1 as in the panel: its help document, in the program's own help window.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { HelpWindow::ShowProgramHelp(this); });
    setWindowTitle(QStringLiteral("qmPlot"));
    HelpWindow::SetSection(this, "events");
    setWindowIcon(Icons::LoadIconSet(Icons::IDI_VIEWER));
    // On a screen whose available area is smaller, each side is clipped separately: for example,
    // an available area of 1366x728 gives a 1280x728 window.
    resize(QSize(1280, 860).boundedTo(screen()->availableGeometry().size()));
    BuildPanes();
    BuildToolBar();
    ConnectPanes();
    FollowFolder();
}

// Layout: files above columns on the left (stretch 1:2); on the right, the notes strip above the
// plot, then the event pane below both (stretch 3:1).
void ViewerWindow::BuildPanes() {
    m_files = new QTreeWidget;
    m_files->setObjectName(QStringLiteral("files"));
    m_files->setRootIsDecorated(false);
    // Each row's UserRole data in column 0 holds the full file path (set in RescanFolder), and
    // selections act on that path, not on the shown text.
    m_files->setHeaderLabels({T(u"QMP_COL_DAY"), T(u"QMP_COL_RECORDS"), T(u"QMP_COL_SPAN")});
    m_files->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    m_columns = new QTreeWidget;
    m_columns->setObjectName(QStringLiteral("columns"));
    m_columns->setRootIsDecorated(false);
    // Column 0 holds a check box per series for hiding it; column 1 is filled by
    // UpdateCursorValues; UserRole holds the column index into the plot's columns.
    m_columns->setHeaderLabels({T(u"QMP_COL_NAME"), T(u"QMP_COL_VALUE")});
    m_columns->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_columns->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The last-section stretch is turned off so that it does not override the per-section modes:
    // the name takes the spare width and the value fits its text.
    m_columns->header()->setStretchLastSection(false);

    m_notes = new QLabel;
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setWordWrap(true);
    m_notes->setStyleSheet(QStringLiteral(
        "QLabel { background: #FFF4C2; color: #402000; padding: 4px; border: 1px solid #E0C060; }"));
    // Stays hidden until UpdateNotes finds notes in the shown day.
    m_notes->hide();

    m_plot = new PlotArea;
    m_plot->setObjectName(QStringLiteral("plot"));

    auto* left = new QSplitter(Qt::Vertical);
    left->addWidget(m_files);
    left->addWidget(m_columns);
    left->setStretchFactor(0, 1);
    left->setStretchFactor(1, 2);

    auto* right = new QWidget;
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(2);
    rl->addWidget(m_notes);
    rl->addWidget(m_plot, 1);

    m_events = new EventPane;
    m_events->setObjectName(QStringLiteral("eventPane"));
    auto* rightSplit = new QSplitter(Qt::Vertical);
    rightSplit->addWidget(right);
    rightSplit->addWidget(m_events);
    rightSplit->setStretchFactor(0, 3);
    rightSplit->setStretchFactor(1, 1);

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(left);
    split->addWidget(rightSplit);
    // With stretch 0 on the left pane, resizing the window changes only the plot side; the initial
    // sizes 340 + 940 add up to the default width of 1280.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({340, 940});
    setCentralWidget(split);
}

void ViewerWindow::BuildToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("main"));
    bar->setMovable(false);
    // Export(false) writes the whole day and Export(true) writes only the visible records;
    // ExportPicture(false) writes a PNG and ExportPicture(true) a PDF.
    bar->addAction(T(u"QMP_OPEN"), this, [this] { ChooseFolder(); });
    bar->addAction(T(u"QMP_RESET"), this, [this] { m_plot->ResetView(); });
    bar->addAction(T(u"QMP_EXPORT_DAY"), this, [this] { Export(false); });
    bar->addAction(T(u"QMP_EXPORT_VIEW"), this, [this] { Export(true); });
    bar->addAction(T(u"QMP_EXPORT_PNG"), this, [this] { ExportPicture(false); });
    bar->addAction(T(u"QMP_EXPORT_PDF"), this, [this] { ExportPicture(true); });
    bar->addAction(T(u"QMP_MONTHS_EXPORT"), this, [this] { ExportMonthReport(); });

    m_status = new QLabel;
    statusBar()->addWidget(m_status, 1);
    m_spanProgress = new QProgressBar;
    m_spanProgress->setObjectName(QStringLiteral("spanProgress"));
    // QProgressBar replaces %v and %m in this format with the value and the maximum.
    m_spanProgress->setFormat(T(u"QMP_SPAN_READING"));
    // Room for the text with the largest numbers a span has.
    m_spanProgress->setMinimumWidth(m_spanProgress->fontMetrics().horizontalAdvance(
                                        T(u"QMP_SPAN_READING")
                                            .replace(QStringLiteral("%v"), QStringLiteral("366"))
                                            .replace(QStringLiteral("%m"), QStringLiteral("366"))) +
                                    24);
    m_spanProgress->hide();
    m_spanCancel = new QPushButton(T(u"QMP_SPAN_STOP"));
    m_spanCancel->setObjectName(QStringLiteral("spanStop"));
    m_spanCancel->hide();
    connect(m_spanCancel, &QPushButton::clicked, this, [this] {
        // The stop button only raises the shared flag. The worker sees it and ends, and the
        // finished handler in ReadSpan hides the bar and the button. The flag is null before the
        // first span read.
        if (m_spanCancelFlag) *m_spanCancelFlag = true;
    });
    // No taller than the status line: the plots keep their height on a small screen.
    for (QWidget* w : {static_cast<QWidget*>(m_spanProgress), static_cast<QWidget*>(m_spanCancel)}) {
        w->setMaximumHeight(m_status->sizeHint().height());
        statusBar()->addPermanentWidget(w);
    }
    // Permanent widgets sit at the right end of the status bar, so the hint follows the progress
    // bar and the stop button.
    statusBar()->addPermanentWidget(new QLabel(T(u"QMP_HINT")));
}

void ViewerWindow::ConnectPanes() {
    connect(m_files, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Selections made by code set m_filling and are ignored here, so a file already being
        // shown is not reloaded. item is null when the list is cleared.
        if (m_filling || !item) return;
        // A span that is shown, or still being read, is dropped: ShowSpan with invalid dates
        // either clears the span or cancels the running read.
        if (m_plot->Span() || IsReadingSpan())
            ShowSpan(QDate(), QDate());  // a day picked from the list is shown on its own
        ShowFile(item->data(0, Qt::UserRole).toString());
    });
    connect(m_columns, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int col) {
        // UpdateCursorValues writes column 1 with setText, which also raises itemChanged; only the
        // check box in column 0 may hide or show a series.
        if (m_filling || col != 0) return;
        m_plot->SetColumnHidden(item->data(0, Qt::UserRole).toULongLong(),
                                item->checkState(0) != Qt::Checked);
    });
    connect(m_plot, &PlotArea::cursorMoved, this, [this](double t) { UpdateCursorValues(t); });
    connect(m_plot, &PlotArea::viewChanged, this, [this] { FollowZoomedDay(); });
    connect(m_events, &EventPane::eventChosen, this,
            [this](qint64 start, qint64 end) { ShowEvent(start, end); });
    connect(m_events, &EventPane::eventsChanged, this, [this] { UpdateShades(); });
    // Dates chosen in the event pane select the span directly; see ShowSpan for how an invalid or
    // one-day choice clears it.
    connect(m_events, &EventPane::spanChanged, this, &ViewerWindow::ShowSpan);
    // Live records change the events of today; deriving them again once in a
    // while is enough and keeps a long span from costing every second.
    m_eventsRefresh = new QTimer(this);
    // Single shot, and PollNow starts it only when it is not already pending, so records arriving
    // every second cause one Refresh per 10000 ms interval, not one per record.
    m_eventsRefresh->setSingleShot(true);
    m_eventsRefresh->setInterval(10000);
    connect(m_eventsRefresh, &QTimer::timeout, m_events, &EventPane::Refresh);
}

void ViewerWindow::FollowFolder() {
    // The panel appends a record a second: the watcher answers at once, the
    // timer covers file systems where it stays silent.
    m_watcher = new QFileSystemWatcher(this);
    // A poll with nothing new ends once Poll reports Change::None, so the watcher and the timer
    // firing together cost little.
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { PollNow(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // At midnight the panel starts a new file: someone watching the newest
        // day live moves on with it; anyone looking closer stays where they are.
        const bool followNewest =
            !m_dayFiles.empty() && m_dayFiles.front().path == m_reader.Path() && !m_plot->IsZoomed();
        // An empty path makes RescanFolder select the first listed file; a non-empty path makes it
        // select the current file again, or that file under its compressed name.
        RescanFolder(followNewest ? QString() : QString::fromStdString(m_reader.Path()));
    });
    m_poll = new QTimer(this);
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, [this] { PollNow(); });
    m_poll->start();
}

void ViewerWindow::SetFolderInTitle(bool on) {
    // Remembered so that OpenPath can apply it again after the folder changes.
    m_folderInTitle = on;
    setWindowTitle(on && !m_folder.isEmpty()
                       ? QStringLiteral("qmPlot - %1").arg(QDir::toNativeSeparators(m_folder))
                       : QStringLiteral("qmPlot"));
}

// The normal size and position are fitted into the available area before maximising, so that
// leaving the maximised state later gives a window that fits on the screen.
void ViewerWindow::RaiseMaximised() {
    if (!isMaximized()) {
        const QRect avail = screen()->availableGeometry();
        resize(size().boundedTo(avail.size()));
        if (!avail.contains(frameGeometry())) move(avail.topLeft());
    }
    showMaximized();
    raise();
    activateWindow();
}

void ViewerWindow::ChooseFolder() {
    const QString dir = QFileDialog::getExistingDirectory(this, T(u"QMP_OPEN"), m_folder);
    // A cancelled dialog returns an empty string, and nothing changes.
    if (!dir.isEmpty()) OpenPath(dir);
}

// A folder, or a path that does not exist, is taken as a folder, and the first file in it is
// selected; a file opens its folder with that file selected.
void ViewerWindow::OpenPath(const QString& path) {
    QFileInfo info(path);
    if (info.isDir() || !info.exists()) {
        m_folder = info.absoluteFilePath();
        RescanFolder(QString());
    } else {
        m_folder = info.absolutePath();
        RescanFolder(info.absoluteFilePath());
        // RescanFolder shows the file only when it appears in the list; a file that the scan did
        // not list is still opened directly here.
        if (m_reader.Path() != info.absoluteFilePath().toStdString()) ShowFile(info.absoluteFilePath());
    }
    SetFolderInTitle(m_folderInTitle);
    // Only one folder is watched at a time: the old one is removed before the new one is added,
    // and a path that is not a directory is not added.
    if (!m_watcher->directories().isEmpty()) m_watcher->removePaths(m_watcher->directories());
    if (QFileInfo(m_folder).isDir()) m_watcher->addPath(m_folder);
    // The event pane opens on the single shown day, or on today when no day could be derived from
    // the shown file.
    const qint64 shown = ShownDay();
    const QDate last = shown >= 0
                           ? QDate::fromString(QString::fromStdString(qmp::DayText(shown)), Qt::ISODate)
                           : QDate::currentDate();
    m_events->Open(m_folder, last, last);
}

void ViewerWindow::SetEventsRefreshIntervalForTesting(int ms) {
    m_eventsRefresh->setInterval(ms);
}

// Hands the reader the path of the previous day's file in the same directory as the shown file
// (not necessarily m_folder). Day 0, or an unknown day (-1), has no earlier day and is skipped.
void ViewerWindow::AddDayBefore() {
    const qint64 day = ShownDay();
    if (day <= 0) return;
    const std::string dir = QFileInfo(QString::fromStdString(m_reader.Path())).absolutePath().toStdString();
    m_reader.AddFromDayBefore(qmp::DayFilePath(dir, qmp::DayText(day - 1)));
}

void ViewerWindow::ShowSpan(const QDate& from, const QDate& to) {
    // The dates are stored before anything else, so a read still running can pick up the latest
    // request when it finishes.
    m_spanFrom = from;
    m_spanTo = to;
    if (m_spanWorker) {
        m_spanAgain = true;  // decided again when this read is done, which stops at once
        // The running read is stopped, and its finished handler calls ShowSpan again with
        // m_spanFrom and m_spanTo.
        if (m_spanCancelFlag) *m_spanCancelFlag = true;
        return;
    }
    m_spanAgain = false;
    int64_t a = -1, b = -1;
    // A span needs two valid dates that both parse, with b strictly after a, and an open folder.
    // Equal dates, for example, fall through to showing the single day.
    const bool days =
        from.isValid() && to.isValid() && qmp::ParseDay(from.toString(Qt::ISODate).toStdString(), a) &&
        qmp::ParseDay(to.toString(Qt::ISODate).toStdString(), b) && b > a && !m_folder.isEmpty();
    if (!days) {
        // With no span shown there is nothing to undo.
        if (!m_plot->Span()) return;
        m_plot->SetSpan(nullptr);
        m_span.Close();
        // A mark whose end lies before its start clears the event mark; ShowFile uses the same
        // call.
        m_plot->SetMark(0, -1);
        UpdateShades();
        FillColumns();
        return;
    }
    // The cached-only pass comes first; its finished handler starts a full read when days are
    // still missing.
    ReadSpan(a, b, true);
}

// Reads days a to b on a worker: first only what the cache holds, which is
// drawn at once, then, when days were missing, all of them with the progress
// shown and the stop button.
void ViewerWindow::ReadSpan(int64_t a, int64_t b, bool cachedOnly) {
    // Shared by the worker lambda and the finished lambda. It is moved into m_span only on the
    // window's thread, after the worker has ended.
    auto result = std::make_shared<qmp::SpanStore>();
    const std::string folder = m_folder.toStdString();
    // A fresh flag for each read, set to false; ShowSpan never starts a read while another is
    // running, so each flag belongs to exactly one worker.
    m_spanCancelFlag = std::make_shared<std::atomic<bool>>(false);
    qmp::SpanReadOptions options;
    options.cacheRoot = qmp::DayCache::DefaultRoot();
    // Without a cache root the first pass reads every day, with the progress bar and the stop
    // button shown.
    options.cachedOnly = cachedOnly && !options.cacheRoot.empty();
    options.cancel = m_spanCancelFlag.get();
    // Told from the worker; the window takes it on its own thread.
    QPointer<ViewerWindow> self(this);
    // Runs on the worker thread. The queued invokeMethod moves the update onto the window's
    // thread, and the QPointer turns it into a no-op if the window is gone.
    options.progress = [self](int done, int total) {
        QMetaObject::invokeMethod(
            self,
            [self, done, total] {
                if (!self) return;
                self->m_spanProgress->setMaximum(total);
                self->m_spanProgress->setValue(done);
            },
            Qt::QueuedConnection);
    };
    if (!options.cachedOnly) {
        m_spanProgress->setValue(0);
        // Reading days 100 to 130, for example, gives 31 steps; the worker's callback then sets
        // its own total.
        m_spanProgress->setMaximum(int(b - a + 1));
        m_spanProgress->show();
        m_spanCancel->show();
    }
    // The worker holds the stop flag it reads for as long as it runs.
    m_spanWorker = QThread::create([result, folder, a, b, options, flag = m_spanCancelFlag] {
        (void)flag;
        result->Open(folder, a, b, options);
    });
    connect(m_spanWorker, &QThread::finished, this, [this, result, a, b, cachedOnly = options.cachedOnly] {
        // deleteLater, because this handler runs inside a signal emitted by that thread object.
        m_spanWorker->deleteLater();
        m_spanWorker = nullptr;
        m_spanProgress->hide();
        m_spanCancel->hide();
        if (m_spanAgain) {
            // A newer request arrived during the read, so this result is dropped and the latest
            // dates are decided again; that may start another read or clear the span.
            ShowSpan(m_spanFrom, m_spanTo);
            return;
        }
        // Stopped by the user: what was shown before stays.
        if (result->Cancelled()) {
            m_status->setText(T(u"QMP_SPAN_STOPPED"));
            return;
        }
        // Example: in a 31-day span with 5 days not cached, the cached days are drawn now, and a
        // full read with progress follows.
        const bool more = cachedOnly && result->DaysNotCached() > 0;
        // Nothing cached yet: the plots stay as they were until the days are read.
        if (!more || !result->Empty()) {
            // The worker has finished, so nothing else touches the store while it is moved out.
            m_span = std::move(*result);
            m_plot->SetSpan(&m_span);
            // Called after SetSpan so that its range check uses the new span.
            PlaceShownDay();
            m_plot->SetMark(0, -1);
            UpdateShades();
            FillColumns();
        }
        if (more) ReadSpan(a, b, false);
    });
    m_spanWorker->start();
}

// Processes events so that the queued finished handler can run. A cached pass may start a full
// read, and the loop keeps waiting for that one while time remains. Returns true when no read is
// left.
bool ViewerWindow::WaitForSpan(int ms) {
    QElapsedTimer t;
    t.start();
    while (IsReadingSpan() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !IsReadingSpan();
}

// The finished signals are disconnected first so their handlers cannot run on a window being
// destroyed. The report worker has no stop flag, so the wait lasts until the report is built; the
// span worker is told to stop first.
ViewerWindow::~ViewerWindow() {
    if (m_reportWorker) {
        m_reportWorker->disconnect(this);
        m_reportWorker->wait();
        delete m_reportWorker;
    }
    if (m_spanWorker) {
        if (m_spanCancelFlag) *m_spanCancelFlag = true;
        m_spanWorker->disconnect(this);
        m_spanWorker->wait();
        delete m_spanWorker;
    }
}

// Tells the plot where the shown day's file starts within the span, in seconds. For a span
// starting on day 100 with day 103 shown, this is 3 * kSecondsPerDay; it is -1 when there is no
// span or the day lies outside it.
void ViewerWindow::PlaceShownDay() {
    const qint64 day = ShownDay();
    const bool in = m_plot->Span() && day >= m_span.FromDay() && day < m_span.FromDay() + m_span.Days();
    m_plot->SetDayInSpan(in ? double(day - m_span.FromDay()) * qmp::kSecondsPerDay : -1);
}

qint64 ViewerWindow::PlotBaseDay() const {
    // The day the plot's time zero stands for: the first day of a span, or the shown day, or -1
    // when neither is known.
    return m_plot->Span() ? m_span.FromDay() : ShownDay();
}

qint64 ViewerWindow::ShownDay() const {
    int64_t day = -1;
    const std::string date = qmp::DayDate(m_reader.Day(), m_reader.Path());
    // -1 when no date can be derived from the day or its path, or when the date does not parse.
    if (date.empty() || !qmp::ParseDay(date, day)) return -1;
    return day;
}

// Events are converted to seconds from the base day's midnight; for example, an event starting one
// hour into that day gets a = 3600. With no base day the shades are cleared.
void ViewerWindow::UpdateShades() {
    std::vector<PlotArea::Shade> shades;
    const qint64 day = PlotBaseDay();
    if (day >= 0) {
        const double base = static_cast<double>(day) * qmp::kSecondsPerDay;
        for (const qmp::Event& e : m_events->Span().events) {
            QColor c;
            switch (e.kind) {
                case qmp::EventKind::NoMains:
                    c = QColor(220, 40, 40, 40);
                    break;
                case qmp::EventKind::GeneratorRun:
                    c = QColor(40, 90, 220, 30);
                    break;
                case qmp::EventKind::Gap:
                    c = QColor(120, 120, 120, 50);
                    break;
                case qmp::EventKind::Alarm:
                    c = QColor(230, 200, 0, 35);
                    break;
                case qmp::EventKind::ParameterWrite:
                    c = QColor(140, 0, 160, 120);
                    break;
                case qmp::EventKind::TransferFailed:
                    c = QColor(200, 0, 0, 70);
                    break;
                default:
                    // Kinds without a colour are skipped: this continue leaves the switch and goes
                    // on to the next event.
                    continue;
            }
            const double a = static_cast<double>(e.start) - base, b = static_cast<double>(e.end) - base;
            // Only events with no overlap with 0..Length are dropped; events that overlap partly
            // keep their ends outside the plot.
            if (b < 0 || a > m_plot->Length()) continue;
            shades.push_back({a, b, c});
        }
    }
    m_plot->SetShades(std::move(shades));
}

// Zoomed into one day of a span finer than its summaries go: that day's own
// file is read (it alone), so its seconds are drawn.
void ViewerWindow::FollowZoomedDay() {
    // The width check also keeps the seconds-per-pixel division below from dividing by zero.
    if (!m_plot->Span() || m_plot->width() <= 0) return;
    const double t0 = m_plot->ViewStart(), t1 = m_plot->ViewEnd();
    // Acts only when one pixel covers fewer seconds than kSpanResolutions[0], and the view does
    // not start before the span.
    if ((t1 - t0) / m_plot->width() >= qmp::kSpanResolutions[0] || t0 < 0) return;
    const int64_t index = static_cast<int64_t>(t0 / qmp::kSecondsPerDay);
    // t1 - 1 makes a view that ends exactly at midnight count as inside the day before it; for
    // example, a view from index 2 up to 3 * kSecondsPerDay has both ends in day 2.
    if (static_cast<int64_t>((t1 - 1) / qmp::kSecondsPerDay) != index) return;
    const qint64 day = m_span.FromDay() + index;
    if (day == ShownDay()) return;
    const QString want = QString::fromStdString(qmp::DayText(day));
    for (int r = 0; r < m_files->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = m_files->topLevelItem(r);
        if (item->text(0) != want) continue;
        // m_filling keeps the selection handler from dropping the span, which it would otherwise
        // do by calling ShowSpan with invalid dates.
        m_filling = true;
        m_files->setCurrentItem(item);
        m_filling = false;
        ShowFile(item->data(0, Qt::UserRole).toString());
        // The view is set again after the file is shown, so the range the user zoomed into stays.
        // A day with no row in the file list is left as the span draws it.
        m_plot->SetView(t0, t1);
        return;
    }
}

bool ViewerWindow::ShowEvent(qint64 start, qint64 end) {
    // A negative start or an end before the start is refused.
    if (start < 0 || end < start) return false;
    if (m_plot->Span()) {
        const double base = static_cast<double>(m_span.FromDay()) * qmp::kSecondsPerDay;
        const double a = static_cast<double>(start) - base, b = static_cast<double>(end) - base;
        // The event overlaps the span's plotted length.
        if (b >= 0 && a < m_plot->Length()) {
            // The span stays; the column list follows the event's day.
            const QString want = QString::fromStdString(qmp::DayText(start / qmp::kSecondsPerDay));
            for (int r = 0; r < m_files->topLevelItemCount(); ++r) {
                QTreeWidgetItem* item = m_files->topLevelItem(r);
                // The current row is skipped, so the shown file is not reloaded; m_filling keeps
                // the span in place while the row changes.
                if (item->text(0) != want || item == m_files->currentItem()) continue;
                m_filling = true;
                m_files->setCurrentItem(item);
                m_filling = false;
                ShowFile(item->data(0, Qt::UserRole).toString());
            }
            // Leaves at least a minute on each side, or a quarter of the event's length: a 600 s
            // event gets max(60, 150) = 150 s on each side.
            const double margin = std::max(60.0, (b - a) * 0.25);
            m_plot->SetView(a - margin, b + margin);
            m_plot->SetMark(a, b);
            return true;
        }
    }
    // The day it starts on, else (a gap from midnight) the day it ends on.
    const auto dayItem = [this](qint64 d) -> QTreeWidgetItem* {
        const QString want = QString::fromStdString(qmp::DayText(d));
        for (int r = 0; r < m_files->topLevelItemCount(); ++r)
            if (m_files->topLevelItem(r)->text(0) == want) return m_files->topLevelItem(r);
        return nullptr;
    };
    // Outside a span, the event's start day is used, and its file is selected when it is not the
    // one shown.
    qint64 day = start / qmp::kSecondsPerDay;
    if (day != ShownDay()) {
        QTreeWidgetItem* found = dayItem(day);
        // end - 1 puts an event that ends exactly at midnight on the earlier day; max with start
        // covers zero-length events.
        if (!found) found = dayItem(day = std::max(start, end - 1) / qmp::kSecondsPerDay);
        if (!found) return false;
        // Changing the current row runs the selection handler, which calls ShowFile because
        // m_filling is false.
        if (day != ShownDay()) m_files->setCurrentItem(found);  // shows the file
        // The file may still give a different day than the list row's text, in which case the
        // event cannot be placed and false is returned.
        if (day != ShownDay()) return false;
    }
    const double base = static_cast<double>(day) * qmp::kSecondsPerDay;
    const double a = static_cast<double>(start) - base, b = static_cast<double>(end) - base;
    const double margin = std::max(60.0, (b - a) * 0.25);
    m_plot->SetView(a - margin, b + margin);
    m_plot->SetMark(a, b);
    return true;
}

// An empty selectPath selects the first row. A path that is not listed selects nothing, and the
// file shown stays as it is.
void ViewerWindow::RescanFolder(const QString& selectPath) {
    m_dayFiles = qmp::ScanFolder(m_folder.toStdString());
    m_filling = true;
    m_files->clear();
    QTreeWidgetItem* select = nullptr;
    for (const qmp::DayFile& f : m_dayFiles) {
        auto* item = new QTreeWidgetItem(m_files);
        // A file whose date could not be read is listed by its name.
        item->setText(0, QString::fromStdString(f.date.empty() ? f.name : f.date));
        item->setToolTip(0, QString::fromStdString(f.path));
        // "-" marks a file whose summary could not be read.
        item->setText(1, f.summary.readable ? QString::number(f.summary.records) : QStringLiteral("-"));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, SpanText(f.summary));
        item->setData(0, Qt::UserRole, QString::fromStdString(f.path));
        // A day compressed meanwhile stays selected, as its compressed file.
        const QString path = QString::fromStdString(f.path);
        // An exact match always wins; the compressed name (the path plus kSuffix) counts only
        // while nothing has been selected yet.
        if (path == selectPath ||
            (!select && path == selectPath + QString::fromLatin1(CompressedDay::kSuffix.data(),
                                                                 qsizetype(CompressedDay::kSuffix.size()))))
            select = item;
    }
    if (!select && m_files->topLevelItemCount() > 0 && selectPath.isEmpty())
        select = m_files->topLevelItem(0);
    m_filling = false;
    if (m_dayFiles.empty()) {
        m_status->setText(Q(qmp::TextArgs(u"QMP_NO_FILES", {U16(m_folder)})));
        // The shown file is closed only when no particular file was asked for.
        if (selectPath.isEmpty()) ShowFile(QString());
        return;
    }
    if (select) {
        m_filling = true;
        m_files->setCurrentItem(select);
        m_filling = false;
        const QString p = select->data(0, Qt::UserRole).toString();
        // Selecting the current file again after a rescan does not reload it.
        if (p.toStdString() != m_reader.Path()) ShowFile(p);
    }
}

// Sets the reader up before the plot: the file, then the day before it, then SetDay; PlaceShownDay
// and the shades follow, because both depend on ShownDay.
void ViewerWindow::ShowFile(const QString& path) {
    // Only one file is watched: the old one is removed first.
    if (!m_watcher->files().isEmpty()) m_watcher->removePaths(m_watcher->files());
    if (path.isEmpty())
        m_reader.Close();
    else
        m_reader.Open(path.toStdString());
    AddDayBefore();
    // Only an existing regular file is watched.
    if (!path.isEmpty() && QFileInfo(path).isFile()) m_watcher->addPath(path);
    m_plot->SetDay(&m_reader.Day());
    PlaceShownDay();
    m_plot->SetMark(0, -1);
    UpdateShades();
    FillColumns();
    UpdateNotes();
    UpdateFileItem();
    m_status->setText(QDir::toNativeSeparators(path));
}

void ViewerWindow::PollNow() {
    // Only today, or the span's last day (a panel still writing it), can grow;
    // the other days are read once. A day not in the span is not read.
    if (m_plot->Span()) {
        int64_t today = -1;
        qmp::ParseDay(QDate::currentDate().toString(Qt::ISODate).toStdString(), today);
        const int64_t last = m_span.FromDay() + m_span.Days() - 1;
        // The span's last day is refreshed on a separate line so that both days are refreshed and
        // neither call is skipped by short-circuit evaluation; when today is the last day it is
        // refreshed once.
        const bool grew = m_span.RefreshDay(last);
        if ((today != last && m_span.RefreshDay(today)) || grew) m_plot->DataChanged();
    }
    if (m_reader.Path().empty()) return;
    const auto change = m_reader.Poll();
    if (change == qmp::LogReader::Change::None) return;
    // Reloaded means the whole day was read again, so the plot and the column list are rebuilt.
    if (change == qmp::LogReader::Change::Reloaded) {
        AddDayBefore();
        m_plot->SetDay(&m_reader.Day());
        FillColumns();
        // Some editors and copies replace a file: watch the new one.
        const QString p = QString::fromStdString(m_reader.Path());
        if (!m_watcher->files().contains(p)) m_watcher->addPath(p);
    } else {
        // Over a span the plot draws from m_span, whose redraw was handled above; only a single
        // day needs a redraw here for appended records.
        if (!m_plot->Span()) m_plot->DataChanged();
        UpdateCursorValues(m_plot->CursorTime());
    }
    UpdateNotes();
    UpdateFileItem();
    const qint64 day = ShownDay();
    const QDate shown =
        day >= 0 ? QDate::fromString(QString::fromStdString(qmp::DayText(day)), Qt::ISODate) : QDate();
    // Events are derived again only when the shown day lies inside the event pane's range, and a
    // pending refresh is not restarted.
    if (shown.isValid() && shown >= m_events->From() && shown <= m_events->To() &&
        !m_eventsRefresh->isActive())
        m_eventsRefresh->start();
}

// Rows follow the plot's group order. Check states come from the plot's hidden flags; m_filling
// stops setCheckState from calling SetColumnHidden again.
void ViewerWindow::FillColumns() {
    m_filling = true;
    m_columns->clear();
    const std::vector<qmp::ColumnInfo>& columns = m_plot->Columns();
    for (const auto& g : m_plot->Groups()) {
        for (size_t c : g.columns) {
            auto* item = new QTreeWidgetItem(m_columns);
            QString name = Q(columns[c].name);
            item->setText(0, name);
            item->setToolTip(0,
                             name + (columns[c].unit.empty() ? QString() : " [" + Q(columns[c].unit) + "]"));
            item->setIcon(0, Swatch(PlotArea::SeriesColour(m_plot->Groups(), c)));
            item->setData(0, Qt::UserRole, static_cast<qulonglong>(c));
            item->setCheckState(0, m_plot->IsColumnHidden(c) ? Qt::Unchecked : Qt::Checked);
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    m_filling = false;
    // Values are filled in for the current cursor position, so the new rows are not left blank.
    UpdateCursorValues(m_plot->CursorTime());
}

// t is in plot seconds from the base day's midnight. For the third day of a span, dayStart is 2 *
// kSecondsPerDay, so t = 2 * kSecondsPerDay + 60 gives inDay = 60.
void ViewerWindow::UpdateCursorValues(double t) {
    const qmp::LogDay& day = m_reader.Day();
    // Over a span the values are those of the shown day's file, when the cursor is on it.
    const double dayStart =
        m_plot->Span() && ShownDay() >= 0 ? double(ShownDay() - m_span.FromDay()) * qmp::kSecondsPerDay : 0;
    const double inDay = t - dayStart;
    const long i =
        t >= 0 && inDay >= 0 && inDay < qmp::kSecondsPerDay ? day.IndexAt(static_cast<uint32_t>(inDay)) : -1;
    for (int r = 0; r < m_columns->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = m_columns->topLevelItem(r);
        const size_t c = item->data(0, Qt::UserRole).toULongLong();
        QString text;
        // The value is a dash when the cursor is on the plot but has no record of the shown day;
        // with no cursor (t < 0) the cell is left empty.
        if (i >= 0 && c < day.columns.size()) {
            const auto& col = day.columns[c];
            // Raw values are stored as uint32: float32 columns are converted by ToPlot, and other
            // types are shown as integers.
            const uint32_t w = day.raw[c][static_cast<size_t>(i)];
            text = col.typeCode == qmp::kTypeFloat32
                       ? QString::fromStdString(qmp::FloatText(qmp::LogDay::ToPlot(col.typeCode, w)))
                       : QString::number(w);
            if (!col.unit.empty()) text += " " + Q(col.unit);
        } else if (t >= 0) {
            text = QStringLiteral("\u2014");
        }
        item->setText(1, text);
    }
    // Over a span the status line starts with the date under the cursor, then the time of day,
    // then a dash when there is no record at the cursor.
    if (t >= 0)
        m_status->setText(
            (m_plot->Span() ? QString::fromStdString(qmp::DayText(
                                  m_span.FromDay() + static_cast<int64_t>(t) / qmp::kSecondsPerDay)) +
                                  ' '
                            : QString()) +
            QString::fromStdString(qmp::TimeText(static_cast<uint32_t>(t) % qmp::kSecondsPerDay)) +
            (i < 0 ? QStringLiteral("  \u2014") : QString()));
}

void ViewerWindow::UpdateNotes() {
    QStringList lines;
    for (const qmp::Note& n : m_reader.Day().notes) lines << Q(qmp::NoteText(n));
    m_notes->setText(lines.join('\n'));
    // The strip is shown only when the day has notes.
    m_notes->setVisible(!lines.isEmpty());
}

// Counts the records and the time span again from the loaded day, not from the folder scan, so the
// row of a growing file stays current.
void ViewerWindow::UpdateFileItem() {
    const QString path = QString::fromStdString(m_reader.Path());
    for (int r = 0; r < m_files->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = m_files->topLevelItem(r);
        if (item->data(0, Qt::UserRole).toString() != path) continue;
        const qmp::LogDay& day = m_reader.Day();
        qmp::FileSummary s;
        s.records = day.Count();
        if (!day.Empty()) {
            s.firstTime = day.times.front();
            s.lastTime = day.times.back();
        }
        item->setText(1, QString::number(day.Count()));
        item->setText(2, SpanText(s));
    }
}

bool ViewerWindow::Export(bool visibleOnly) {
    const qmp::LogDay& day = m_reader.Day();
    size_t first = 0, last = day.Count();
    // For visible records, the range comes from the plot; first >= last means there is nothing to
    // write.
    if (visibleOnly) std::tie(first, last) = m_plot->VisibleRecords();
    if (first >= last) {
        if (m_exportPathForTesting.isEmpty())
            QMessageBox::information(this, QStringLiteral("qmPlot"), T(u"QMP_EXPORT_EMPTY"));
        return false;
    }
    const std::string date = qmp::DayDate(day, m_reader.Path());
    QString path = m_exportPathForTesting;
    if (path.isEmpty()) {
        // The suggested name is the day's date, or "qmplot" when there is none; for the visible
        // range, the first and last visible record times are appended with their colons removed.
        QString suggested = QString::fromStdString(date.empty() ? std::string("qmplot") : date);
        if (visibleOnly)
            suggested += QStringLiteral("_%1-%2")
                             .arg(QString::fromStdString(qmp::TimeText(day.times[first])),
                                  QString::fromStdString(qmp::TimeText(day.times[last - 1])))
                             .remove(':');
        path = QFileDialog::getSaveFileName(this, visibleOnly ? T(u"QMP_EXPORT_VIEW") : T(u"QMP_EXPORT_DAY"),
                                            QDir(QDir::homePath()).filePath(suggested + ".csv"),
                                            T(u"QMP_CSV_FILTER"));
        if (path.isEmpty()) return false;
    }
    std::string error;
    const auto result =
        qmp::ExportCsvFile(day, first, last, date, path.toStdString(), m_reader.Path(), error);
    // ShowExportResult reports a failure to the user unless a testing path made the export quiet.
    if (!report::ShowExportResult(this, result, path, error, !m_exportPathForTesting.isEmpty())) return false;
    // The count is last - first; for example, first 10 and last 70 give 60 records.
    m_status->setText(Q(qmp::TextArgs(u"QMP_EXPORT_DONE", {qmp::Num(last - first), U16(path)})));
    return true;
}

// Events that overlap the view, compared in absolute seconds with both ends inclusive; the list is
// empty when the base day is unknown.
std::vector<qmp::Event> ViewerWindow::VisibleEvents() const {
    std::vector<qmp::Event> out;
    const qint64 day = PlotBaseDay();
    if (day < 0) return out;
    const double base = static_cast<double>(day) * qmp::kSecondsPerDay;
    const double a = base + m_plot->ViewStart(), b = base + m_plot->ViewEnd();
    for (const qmp::Event& e : m_events->Span().events)
        if (static_cast<double>(e.end) >= a && static_cast<double>(e.start) <= b) out.push_back(e);
    return out;
}

bool ViewerWindow::ExportMonthReport() {
    // Only one report is built at a time, and a folder must be open.
    if (m_reportWorker || m_folder.isEmpty()) return false;
    int64_t a = -1, b = -1;
    if (!qmp::ParseDay(m_events->From().toString(Qt::ISODate).toStdString(), a) ||
        !qmp::ParseDay(m_events->To().toString(Qt::ISODate).toStdString(), b) || b < a ||
        b - a >= qmp::kLongestReportDays) {
        QMessageBox::warning(
            this, T(u"QMP_ERROR"),
            Q(qmp::TextArgs(u"QMP_CLI_BAD_REPORT_SPAN", {qmp::Num(qmp::kLongestReportDays)})));
        return false;
    }
    QString path = m_exportPathForTesting;
    const bool quiet = !path.isEmpty();
    if (path.isEmpty()) {
        const QString suggested =
            QStringLiteral("report_%1_%2.pdf")
                .arg(m_events->From().toString(Qt::ISODate), m_events->To().toString(Qt::ISODate));
        path =
            QFileDialog::getSaveFileName(this, T(u"QMP_MONTHS_EXPORT"),
                                         QDir(QDir::homePath()).filePath(suggested), T(u"QMP_MONTHS_FILTER"));
        if (path.isEmpty()) return false;
    }
    auto report = std::make_shared<std::vector<qmp::FolderReport>>();
    const std::string folder = m_folder.toStdString();
    // The cache root is looked up on the window's thread and captured by value, with the folder as
    // a one-element list.
    m_reportWorker = QThread::create([report, folder, a, b, cache = qmp::DayCache::DefaultRoot()] {
        *report = qmp::BuildReport({folder}, a, b, cache);
    });
    m_status->setText(T(u"QMP_MONTHS_MAKING"));
    // Runs on the window's thread once the report is built. A path ending in ".csv" (in any case)
    // gets a CSV; any other path gets the PDF.
    connect(m_reportWorker, &QThread::finished, this, [this, report, path, quiet] {
        m_reportWorker->deleteLater();
        m_reportWorker = nullptr;
        QString error;
        bool ok;
        if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
            std::string e;
            ok = report::ShowExportResult(this, qmp::ExportReportCsvFile(*report, path.toStdString(), e),
                                          path, e, quiet);
        } else {
            // error is set only by SaveMonthReportPdf; the CSV branch reports through
            // ShowExportResult.
            ok = SaveMonthReportPdf(*report, path, error);
            if (!ok && !quiet) QMessageBox::critical(this, T(u"QMP_ERROR"), error);
        }
        if (ok)
            m_status->setText(Q(qmp::TextArgs(u"QMP_REPORT_DONE", {U16(QDir::toNativeSeparators(path))})));
    });
    m_reportWorker->start();
    return true;
}

bool ViewerWindow::ExportPicture(bool pdf) {
    const qint64 day = PlotBaseDay();
    // Converts plot seconds into a date and time when the base day is known; otherwise into a time
    // of day, with negative times clamped to zero.
    const auto stamp = [&](double t) {
        return day >= 0 ? QString::fromStdString(
                              qmp::DateTimeText(day * qmp::kSecondsPerDay + static_cast<int64_t>(t)))
                              .replace('T', ' ')
                        : QString::fromStdString(qmp::TimeText(static_cast<uint32_t>(std::max(0.0, t))));
    };
    const QString span = stamp(m_plot->ViewStart()) + QStringLiteral(" - ") + stamp(m_plot->ViewEnd());
    const QString title =
        report::TitleLine(QDir::toNativeSeparators(m_folder), span, QDateTime::currentDateTime());
    QString path = m_exportPathForTesting;
    const bool quiet = !path.isEmpty();
    if (path.isEmpty()) {
        // The suggested name is built from the start stamp with its colons removed and spaces
        // replaced by underscores.
        const QString suggested = QStringLiteral("qmplot_%1.%2")
                                      .arg(stamp(m_plot->ViewStart()).remove(':').replace(' ', '_'),
                                           pdf ? QStringLiteral("pdf") : QStringLiteral("png"));
        path = QFileDialog::getSaveFileName(this, pdf ? T(u"QMP_EXPORT_PDF") : T(u"QMP_EXPORT_PNG"),
                                            QDir(QDir::homePath()).filePath(suggested),
                                            pdf ? T(u"QMP_PDF_FILTER") : T(u"QMP_PNG_FILTER"));
        if (path.isEmpty()) return false;
    }
    QString error;
    // The PDF gets the events that overlap the view and the event pane's column names; the PNG
    // holds only the plot with its title.
    const bool ok =
        pdf ? report::SavePdf(*m_plot, title, VisibleEvents(), m_events->Span().info.columnNames, path, error)
            : report::SavePng(*m_plot, title, path, error);
    if (ok)
        m_status->setText(Q(qmp::TextArgs(u"QMP_REPORT_DONE", {U16(QDir::toNativeSeparators(path))})));
    else if (!quiet)
        QMessageBox::critical(this, T(u"QMP_ERROR"), error);
    return ok;
}
