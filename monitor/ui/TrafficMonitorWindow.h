#pragma once
// The traffic monitor: the frames on the link, live, in a list. It watches
// the master only while it is shown, so a closed monitor costs nothing.
#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <memory>

#include "monitor/core/TrafficLog.h"

class QCheckBox;
class QLabel;
class QTableView;

// The lines the monitor keeps (as many as its log), with the filter.
class TrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // What went wrong comes before the long columns, so that it shows in a narrow window.
    enum Column { Time, Direction, Outcome, Summary, Bytes, ColumnCount };

    explicit TrafficModel(size_t capacity, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Append(const std::vector<TrafficEntry>& entries);
    void Clear();
    void SetErrorsOnly(bool errorsOnly);
    // The shown lines as text, a header line first.
    QString ShownText() const;

private:
    struct Row {
        TrafficLine line;
        bool error;
    };
    void RebuildShown();
    const Row& ShownRow(int row) const { return m_rows[m_shown[static_cast<size_t>(row)] - m_firstIndex]; }

    size_t m_capacity;
    std::deque<Row> m_rows;
    uint64_t m_firstIndex = 0;  // the running number of m_rows.front()
    // Running numbers of the rows shown, in order.
    std::deque<uint64_t> m_shown;
    bool m_errorsOnly = false;
};

class TrafficMonitorWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 250;

    explicit TrafficMonitorWindow(QWidget* parent = nullptr);
    ~TrafficMonitorWindow() override;

    // Takes the frames that came since the last time (the timer calls it).
    void Pull();
    bool SaveTo(const QString& path, QString* error) const;

    // For tests.
    TrafficModel& Model() { return *m_model; }
    TrafficLog& Log() { return m_log; }
    bool Paused() const;
    uint64_t LostFrames() const { return m_lost; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void OnSave();
    void OnClear();
    void UpdateStatus();

    TrafficLog m_log;
    TrafficModel* m_model = nullptr;
    QTableView* m_view = nullptr;
    QCheckBox* m_pause = nullptr;
    QCheckBox* m_errorsOnly = nullptr;
    QLabel* m_status = nullptr;
    int m_timer = 0;
    uint64_t m_seen = 0;  // the last frame taken from the log
    uint64_t m_lost = 0;  // frames the ring dropped before they were taken
};
