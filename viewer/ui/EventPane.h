#pragma once
// The events of a span of days beside the plots: the span (from/to and quick
// choices), a sortable table with a filter by kind, and the span's summary.
#include <QDate>
#include <QWidget>
#include <memory>

#include "viewer/core/SpanEvents.h"

class QComboBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QTableWidget;

class EventPane : public QWidget {
    Q_OBJECT
public:
    explicit EventPane(QWidget* parent = nullptr);
    ~EventPane() override;

    // Derives the events of the span again from the folder's files.
    void SetFolder(const QString& folder);
    // Another folder and span at once.
    void Open(const QString& folder, const QDate& from, const QDate& to);
    void SetSpan(const QDate& from, const QDate& to);
    // The n days that end with last.
    void ShowDays(int n, const QDate& last);
    // Reading a long span takes a while: it runs on a worker thread and the
    // table follows when it is done (eventsChanged).
    void Refresh();
    bool IsBusy() const { return m_worker != nullptr; }
    // Waits for the worker, handling events, at most ms (tests).
    bool WaitUntilIdle(int ms);

    QDate From() const;
    QDate To() const;
    const qmp::SpanEvents& Span() const { return m_span; }
    QTableWidget* Table() const { return m_table; }
    QComboBox* Filter() const { return m_filter; }
    QLabel* Summary() const { return m_summary; }
    // Index into Span().events of the table's current row, or -1.
    int CurrentEvent() const;

    // The next export writes here instead of asking (tests).
    void SetExportPathForTesting(const QString& path) { m_exportPathForTesting = path; }
    bool ExportCsv();

signals:
    // An event was chosen: its span in local seconds (see Events.h).
    void eventChosen(qint64 start, qint64 end);
    void eventsChanged();
    // The span's days were chosen (from == to: one day).
    void spanChanged(const QDate& from, const QDate& to);

private:
    QHBoxLayout* BuildChoiceRow();
    void BuildTable();
    void Apply(qmp::SpanEvents span);
    void FillTable();
    void ApplyFilter();

    QString m_folder;
    qmp::SpanEvents m_span;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QComboBox* m_filter;
    QTableWidget* m_table;
    QLabel* m_summary;
    QString m_exportPathForTesting;
    bool m_setting = false;
    class QThread* m_worker = nullptr;
    bool m_again = false;  // the span changed while the worker ran
};
