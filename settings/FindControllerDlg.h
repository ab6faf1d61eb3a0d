#pragma once
// "Find controller": searches the settings' serial port (every storable
// speed, parity and framing) or address (every unit) for the controller, and
// puts the settings it answered at into the settings dialog. The search runs
// on a thread of its own; the window stays responsive and a cancel ends it
// within a probe.
#include <QDialog>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/AppSettings.h"
#include "link/ControllerSearch.h"
#include "link/MbusSearchLink.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

class FindControllerDlg : public QDialog {
    Q_OBJECT
public:
    FindControllerDlg(const CAppSettings& settings, QWidget* parent = nullptr);
    ~FindControllerDlg() override;

    void Start();
    void Cancel();
    bool Running() const { return m_worker.joinable() && !m_finished; }
    const std::vector<FoundDevice>& Found() const { return m_found; }
    // The controller chosen with "Use these settings", if any.
    const std::optional<FoundDevice>& Chosen() const { return m_chosen; }
    // The options the next search runs with (the latency from its field).
    SearchOptions Options() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void OnProgress(const SearchProgress& progress);
    void OnFound(const FoundDevice& found);
    void OnFinished(const SearchResult& result);
    void UpdateEstimate();
    void StopWorker();

    const CAppSettings& m_settings;
    QLabel* m_where = nullptr;
    QLabel* m_estimate = nullptr;
    QRadioButton* m_first = nullptr;
    QRadioButton* m_all = nullptr;
    QSpinBox* m_latency = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QTableWidget* m_results = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_use = nullptr;
    QPushButton* m_close = nullptr;

    std::unique_ptr<MbusSearchLink> m_link;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    bool m_finished = true;
    std::vector<FoundDevice> m_found;
    std::optional<FoundDevice> m_chosen;
};

// The settings a controller was found at, put into settings (framing, speed,
// parity and unit; a socket's only the unit).
void ApplyFoundSettings(const FoundDevice& found, CAppSettings& settings);
