#pragma once
// The link diagnostics window: what the link's calls did, per purpose, with
// the response times and the last failed attempts. It reads the counters only
// while it is shown, a few times a second, so a closed window costs nothing.
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "link/mbus/mbus.h"
#include "monitor/core/LinkDiagnostics.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

// Bars of answers per response-time bucket; the buckets are log-spaced, so
// their order is already a log time axis.
class ResponseHistogram : public QWidget {
    Q_OBJECT
public:
    explicit ResponseHistogram(QWidget* parent = nullptr);
    void SetCounts(const std::array<uint64_t, kMbusResponseBuckets>& counts);
    const std::array<uint64_t, kMbusResponseBuckets>& Counts() const { return m_counts; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<uint64_t, kMbusResponseBuckets> m_counts{};
};

class LinkDiagnosticsWindow : public QWidget {
    Q_OBJECT
public:
    // currentLink gives the link as it is now: null (or a closed handle)
    // while there is none.
    LinkDiagnosticsWindow(std::function<MBUS_HANDLE()> currentLink, QWidget* parent);

    // Takes the figures now (the timer does this while the window is shown).
    void Refresh();
    // The figures shown, as plain text (what Copy puts on the clipboard).
    QString CopyText() const;
    const LinkDiagnostics::Snapshot& Shown() const { return m_shown; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Reset();
    void Copy();
    void ShowSnapshot();
    void ShowErrors();

    std::function<MBUS_HANDLE()> m_currentLink;
    LinkDiagnostics::Snapshot m_shown;
    std::vector<MbusErrorRecord> m_listed;  // what the error list shows
    bool m_everShown = false;               // the error list has been filled once

    QTimer* m_timer;
    QLabel* m_status;
    QTableWidget* m_table;
    QLabel* m_times;
    ResponseHistogram* m_histogram;
    QTableWidget* m_errors;
    QPushButton* m_reset;
};
