#pragma once
#include <atomic>
#include <memory>
// The viewer's window: the day files of a folder, the columns of the shown day
// with their values at the cursor, the plots, and the export commands.
#include <QDate>
#include <QMainWindow>
#include <QString>
#include <vector>

#include "viewer/core/DayList.h"
#include "viewer/core/Events.h"
#include "viewer/core/LogReader.h"
#include "viewer/core/SpanStore.h"

class EventPane;
class PlotArea;
class QAction;
class QFileSystemWatcher;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ViewerWindow(QWidget* parent = nullptr);
    ~ViewerWindow() override;

    // A folder shows its newest day; a file shows that file (and its folder's list).
    void OpenPath(const QString& path);
    // Shows the window maximised and in front (the panel's request). Where
    // nothing maximises it (no window manager) its own size fits the screen.
    void RaiseMaximised();
    // The title names the shown folder (a window beside another one).
    void SetFolderInTitle(bool on);

    // The next export writes here instead of asking (tests).
    void SetExportPathForTesting(const QString& path) { m_exportPathForTesting = path; }
    bool ExportDay() { return Export(false); }
    bool ExportVisible() { return Export(true); }
    // The visible plots as a PNG picture or a PDF report (events on the next pages).
    bool ExportPicture(bool pdf);
    // The monthly report of the folder over the events' span, as PDF or CSV
    // by the name chosen; made on a worker. False when it was not started.
    bool ExportMonthReport();
    bool IsMakingReport() const { return m_reportWorker != nullptr; }
    // Events of the pane that overlap the visible plots.
    std::vector<qmp::Event> VisibleEvents() const;
    // Reads what the shown file gained (the 1 s timer and the file watcher call it).
    void PollNow();

    PlotArea* Plot() const { return m_plot; }
    EventPane* Events() const { return m_events; }
    // How soon the events follow records added to the shown day (10 s).
    void SetEventsRefreshIntervalForTesting(int ms);
    // Shows the day of a local time (see Events.h) and zooms to [start, end)
    // with a margin, marked. False when no file holds that day.
    bool ShowEvent(qint64 start, qint64 end);
    QTreeWidget* Files() const { return m_files; }
    QTreeWidget* Columns() const { return m_columns; }
    QLabel* NotesLabel() const { return m_notes; }
    const qmp::LogReader& Reader() const { return m_reader; }
    QString Folder() const { return m_folder; }
    // The plots show days from to to on one axis; one day shows the shown file
    // as before. A span is read on a worker thread (a month of files takes a
    // while); the plots change when it is done, the last choice winning.
    void ShowSpan(const QDate& from, const QDate& to);
    bool IsReadingSpan() const { return m_spanWorker != nullptr; }
    // Waits for the span's worker, handling events, at most ms (tests).
    bool WaitForSpan(int ms);

private:
    void BuildPanes();
    void BuildToolBar();
    void ConnectPanes();
    // The watcher and the poll timer that follow the folder as the panel writes.
    void FollowFolder();
    void RescanFolder(const QString& selectPath);
    void ShowFile(const QString& path);
    void FillColumns();
    void UpdateNotes();
    void UpdateFileItem();
    void UpdateCursorValues(double t);
    bool Export(bool visibleOnly);
    void ReadSpan(int64_t fromDay, int64_t toDay, bool cachedOnly);
    void ChooseFolder();
    void UpdateShades();
    // Records of the shown day that a panel running over midnight wrote into
    // the day before's file.
    void AddDayBefore();
    // Day number of the shown file, or -1.
    qint64 ShownDay() const;
    // Day whose midnight is time 0 of the plots, or -1.
    qint64 PlotBaseDay() const;
    // Tells the span's plots where the shown day's records lie on their axis.
    void PlaceShownDay();
    void FollowZoomedDay();

    qmp::LogReader m_reader;
    qmp::SpanStore m_span;
    class QThread* m_spanWorker = nullptr;
    class QThread* m_reportWorker = nullptr;
    bool m_spanAgain = false;  // the span changed while the worker ran
    QDate m_spanFrom, m_spanTo;
    std::vector<qmp::DayFile> m_dayFiles;
    QString m_folder;
    QString m_exportPathForTesting;

    PlotArea* m_plot;
    EventPane* m_events;
    QTimer* m_eventsRefresh;
    QTreeWidget* m_files;
    QTreeWidget* m_columns;
    QLabel* m_notes;
    QLabel* m_status;
    // While a span is read: how far, and a button to stop it.
    QProgressBar* m_spanProgress;
    QPushButton* m_spanCancel;
    std::shared_ptr<std::atomic<bool>> m_spanCancelFlag;
    QTimer* m_poll;
    QFileSystemWatcher* m_watcher;
    bool m_filling = false;
    bool m_folderInTitle = false;
};
