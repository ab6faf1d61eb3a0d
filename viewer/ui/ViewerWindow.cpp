#include "ViewerWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CsvExport.h"
#include "HelpWindow.h"
#include "PlotArea.h"
#include "QtText.h"
#include "ViewerText.h"

namespace {

QString T(const char16_t* key) { return Q(qmp::Text(key)); }

QString SpanText(const qmp::FileSummary& s) {
    if (!s.records) return {};
    return QString::fromStdString(qmp::TimeText(s.firstTime) + " - " + qmp::TimeText(s.lastTime));
}

QIcon Swatch(const QColor& c) {
    QPixmap pm(12, 12);
    pm.fill(c);
    return QIcon(pm);
}

}  // namespace

ViewerWindow::ViewerWindow(QWidget* parent) : QMainWindow(parent) {
    // F1 as in the panel: its help document, in the program's own help window.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { HelpWindow::ShowProgramHelp(this); });
    setWindowTitle(QStringLiteral("qmPlot"));
    resize(1280, 860);

    m_files = new QTreeWidget;
    m_files->setObjectName(QStringLiteral("files"));
    m_files->setRootIsDecorated(false);
    m_files->setHeaderLabels({T(u"QMP_COL_DAY"), T(u"QMP_COL_RECORDS"), T(u"QMP_COL_SPAN")});
    m_files->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    m_columns = new QTreeWidget;
    m_columns->setObjectName(QStringLiteral("columns"));
    m_columns->setRootIsDecorated(false);
    m_columns->setHeaderLabels({T(u"QMP_COL_NAME"), T(u"QMP_COL_VALUE")});
    m_columns->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_columns->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_columns->header()->setStretchLastSection(false);

    m_notes = new QLabel;
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setWordWrap(true);
    m_notes->setStyleSheet(QStringLiteral("QLabel { background: #FFF4C2; color: #402000; padding: 4px; border: 1px solid #E0C060; }"));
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

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({340, 940});
    setCentralWidget(split);

    QToolBar* bar = addToolBar(QStringLiteral("main"));
    bar->setMovable(false);
    bar->addAction(T(u"QMP_OPEN"), this, [this] { ChooseFolder(); });
    bar->addAction(T(u"QMP_RESET"), this, [this] { m_plot->ResetView(); });
    bar->addAction(T(u"QMP_EXPORT_DAY"), this, [this] { Export(false); });
    bar->addAction(T(u"QMP_EXPORT_VIEW"), this, [this] { Export(true); });

    m_status = new QLabel;
    statusBar()->addWidget(m_status, 1);
    statusBar()->addPermanentWidget(new QLabel(T(u"QMP_HINT")));

    connect(m_files, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (m_filling || !item) return;
        ShowFile(item->data(0, Qt::UserRole).toString());
    });
    connect(m_columns, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int col) {
        if (m_filling || col != 0) return;
        m_plot->SetColumnHidden(item->data(0, Qt::UserRole).toULongLong(), item->checkState(0) != Qt::Checked);
    });
    connect(m_plot, &PlotArea::cursorMoved, this, [this](double t) { UpdateCursorValues(t); });

    // The panel appends a record a second: the watcher answers at once, the
    // timer covers file systems where it stays silent.
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { PollNow(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // At midnight the panel starts a new file: someone watching the newest
        // day live moves on with it; anyone looking closer stays where they are.
        const bool followNewest = !m_dayFiles.empty() && m_dayFiles.front().path == m_reader.Path() && !m_plot->IsZoomed();
        RescanFolder(followNewest ? QString() : QString::fromStdString(m_reader.Path()));
    });
    m_poll = new QTimer(this);
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, [this] { PollNow(); });
    m_poll->start();
}

void ViewerWindow::RaiseMaximised() {
    showMaximized();
    raise();
    activateWindow();
}

void ViewerWindow::ChooseFolder() {
    const QString dir = QFileDialog::getExistingDirectory(this, T(u"QMP_OPEN"), m_folder);
    if (!dir.isEmpty()) OpenPath(dir);
}

void ViewerWindow::OpenPath(const QString& path) {
    QFileInfo info(path);
    if (info.isDir() || !info.exists()) {
        m_folder = info.absoluteFilePath();
        RescanFolder(QString());
    } else {
        m_folder = info.absolutePath();
        RescanFolder(info.absoluteFilePath());
        if (m_reader.Path() != info.absoluteFilePath().toStdString()) ShowFile(info.absoluteFilePath());
    }
    if (!m_watcher->directories().isEmpty()) m_watcher->removePaths(m_watcher->directories());
    if (QFileInfo(m_folder).isDir()) m_watcher->addPath(m_folder);
}

void ViewerWindow::RescanFolder(const QString& selectPath) {
    m_dayFiles = qmp::ScanFolder(m_folder.toStdString());
    m_filling = true;
    m_files->clear();
    QTreeWidgetItem* select = nullptr;
    for (const qmp::DayFile& f : m_dayFiles) {
        auto* item = new QTreeWidgetItem(m_files);
        item->setText(0, QString::fromStdString(f.date.empty() ? f.name : f.date));
        item->setToolTip(0, QString::fromStdString(f.path));
        item->setText(1, f.summary.readable ? QString::number(f.summary.records) : QStringLiteral("-"));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, SpanText(f.summary));
        item->setData(0, Qt::UserRole, QString::fromStdString(f.path));
        if (QString::fromStdString(f.path) == selectPath) select = item;
    }
    if (!select && m_files->topLevelItemCount() > 0 && selectPath.isEmpty()) select = m_files->topLevelItem(0);
    m_filling = false;
    if (m_dayFiles.empty()) {
        m_status->setText(Q(qmp::TextArgs(u"QMP_NO_FILES", {U16(m_folder)})));
        if (selectPath.isEmpty()) ShowFile(QString());
        return;
    }
    if (select) {
        m_filling = true;
        m_files->setCurrentItem(select);
        m_filling = false;
        const QString p = select->data(0, Qt::UserRole).toString();
        if (p.toStdString() != m_reader.Path()) ShowFile(p);
    }
}

void ViewerWindow::ShowFile(const QString& path) {
    if (!m_watcher->files().isEmpty()) m_watcher->removePaths(m_watcher->files());
    if (path.isEmpty())
        m_reader.Close();
    else
        m_reader.Open(path.toStdString());
    if (!path.isEmpty() && QFileInfo(path).isFile()) m_watcher->addPath(path);
    m_plot->SetDay(&m_reader.Day());
    FillColumns();
    UpdateNotes();
    UpdateFileItem();
    m_status->setText(QDir::toNativeSeparators(path));
}

void ViewerWindow::PollNow() {
    if (m_reader.Path().empty()) return;
    const auto change = m_reader.Poll();
    if (change == qmp::LogReader::Change::None) return;
    if (change == qmp::LogReader::Change::Reloaded) {
        m_plot->SetDay(&m_reader.Day());
        FillColumns();
        // Some editors and copies replace a file: watch the new one.
        const QString p = QString::fromStdString(m_reader.Path());
        if (!m_watcher->files().contains(p)) m_watcher->addPath(p);
    } else {
        m_plot->DataChanged();
        UpdateCursorValues(m_plot->CursorTime());
    }
    UpdateNotes();
    UpdateFileItem();
}

void ViewerWindow::FillColumns() {
    m_filling = true;
    m_columns->clear();
    const qmp::LogDay& day = m_reader.Day();
    for (const auto& g : m_plot->Groups()) {
        for (size_t c : g.columns) {
            auto* item = new QTreeWidgetItem(m_columns);
            QString name = Q(day.columns[c].name);
            item->setText(0, name);
            item->setToolTip(0, name + (day.columns[c].unit.empty() ? QString() : " [" + Q(day.columns[c].unit) + "]"));
            item->setIcon(0, Swatch(PlotArea::SeriesColour(m_plot->Groups(), c)));
            item->setData(0, Qt::UserRole, static_cast<qulonglong>(c));
            item->setCheckState(0, m_plot->IsColumnHidden(c) ? Qt::Unchecked : Qt::Checked);
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    m_filling = false;
    UpdateCursorValues(m_plot->CursorTime());
}

void ViewerWindow::UpdateCursorValues(double t) {
    const qmp::LogDay& day = m_reader.Day();
    const long i = t >= 0 ? day.IndexAt(static_cast<uint32_t>(t)) : -1;
    for (int r = 0; r < m_columns->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = m_columns->topLevelItem(r);
        const size_t c = item->data(0, Qt::UserRole).toULongLong();
        QString text;
        if (i >= 0 && c < day.columns.size()) {
            const auto& col = day.columns[c];
            const uint32_t w = day.raw[c][static_cast<size_t>(i)];
            text = col.typeCode == qmp::kTypeFloat32 ? QString::fromStdString(qmp::FloatText(qmp::LogDay::ToPlot(col.typeCode, w)))
                                                     : QString::number(w);
            if (!col.unit.empty()) text += " " + Q(col.unit);
        } else if (t >= 0) {
            text = QStringLiteral("\u2014");
        }
        item->setText(1, text);
    }
    if (t >= 0)
        m_status->setText(QString::fromStdString(qmp::TimeText(static_cast<uint32_t>(t))) +
                          (i < 0 ? QStringLiteral("  \u2014") : QString()));
}

void ViewerWindow::UpdateNotes() {
    QStringList lines;
    for (const qmp::Note& n : m_reader.Day().notes) lines << Q(qmp::NoteText(n));
    m_notes->setText(lines.join('\n'));
    m_notes->setVisible(!lines.isEmpty());
}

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
    if (visibleOnly) std::tie(first, last) = m_plot->VisibleRecords();
    if (first >= last) {
        if (m_exportPathForTesting.isEmpty())
            QMessageBox::information(this, QStringLiteral("qmPlot"), T(u"QMP_EXPORT_EMPTY"));
        return false;
    }
    const std::string date = qmp::DayDate(day, m_reader.Path());
    QString path = m_exportPathForTesting;
    if (path.isEmpty()) {
        QString suggested = QString::fromStdString(date.empty() ? std::string("qmplot") : date);
        if (visibleOnly)
            suggested += QStringLiteral("_%1-%2")
                             .arg(QString::fromStdString(qmp::TimeText(day.times[first])),
                                  QString::fromStdString(qmp::TimeText(day.times[last - 1])))
                             .remove(':');
        path = QFileDialog::getSaveFileName(this, visibleOnly ? T(u"QMP_EXPORT_VIEW") : T(u"QMP_EXPORT_DAY"),
                                            QDir(QDir::homePath()).filePath(suggested + ".csv"), T(u"QMP_CSV_FILTER"));
        if (path.isEmpty()) return false;
    }
    std::string error;
    const auto result = qmp::ExportCsvFile(day, first, last, date, path.toStdString(), m_reader.Path(), error);
    const bool quiet = !m_exportPathForTesting.isEmpty();
    switch (result) {
        case qmp::ExportResult::Written:
            m_status->setText(Q(qmp::TextArgs(u"QMP_EXPORT_DONE", {qmp::Num(last - first), U16(path)})));
            return true;
        case qmp::ExportResult::Refused:
            if (!quiet) QMessageBox::warning(this, T(u"QMP_ERROR"), Q(qmp::TextArgs(u"QMP_EXPORT_REFUSED", {U16(path)})));
            return false;
        case qmp::ExportResult::Failed:
            if (!quiet)
                QMessageBox::critical(this, T(u"QMP_ERROR"),
                                      Q(qmp::TextArgs(u"QMP_EXPORT_FAILED", {U16(path), U16(QString::fromStdString(error))})));
            return false;
    }
    return false;
}
