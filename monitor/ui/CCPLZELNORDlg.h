#pragma once
// The main monitoring window. It holds the live status that the worker threads
// reach through it, so it must outlive them: the connection member joins them
// before anything else of the window goes.
#include <QDialog>
#include <map>
#include <memory>

#include "Connection.h"
#include "LinkState.h"
#include "ParamWriteRecord.h"
#include "MonitorCommands.h"
#include "StatusView.h"

class CLabel;
class CGroupStatic;
class CXProgressCtrl;
class CXLed;
class CBitStatus;
class CXVisTimerCtrl;
class QtLogMessages;

class CCPLZELNORDlg : public QDialog, public LinkState, private IConnectionView {
    Q_OBJECT
public:
    explicit CCPLZELNORDlg(QWidget* parent = nullptr);
    ~CCPLZELNORDlg() override;

    // The close handling shared by the close box, the Exit button and the
    // restart after a language change. Returns true when the window ended.
    bool OnClose();

    // Blanks every indication and zeroes the snapshot.
    void ResetDisplay() override;

    // Command handlers, by control id.
    void OnConnectButton();      // 1000
    void OnSettingsButton();     // 1001
    void OnDeviceParamsButton(); // 1002
    void OnLogViewerButton();    // 1031
    void OnExitButton();         // 1034
    void OnResetAlarmsButton();  // 1139

    // One refresh of timer 10005: link check, decoding, applying.
    void OnRefresh();
    // Sets every control from a decoded view; each control redraws only what changed.
    void ApplyView(const StatusView& view);

    // The control with this id (also reachable as the child named by the id).
    QWidget* Item(int id) const;
    bool BannerVisible() const;
    bool RefreshTimerRunning() const { return m_nRefreshTimer != 0; }

    // Seams for tests and tools; null restores the default.
    void SetPrompt(IUserPrompt* prompt);
    void SetViewerLauncher(IViewerLauncher* launcher);
    void SetLinkTickSource(CLinkCheck::TickSource tick) { m_linkCheck.SetTickSource(std::move(tick)); }
    CConnection& Connection() { return *m_connection; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Enter and Escape close no window.
    void accept() override {}
    void reject() override {}

private:
    // IConnectionView
    void SetTitle(const std::u16string& title) override;
    void SetItemText(int id, const std::u16string& text) override;
    void EnableItem(int id, bool enable) override;
    void ShowItem(int id, bool show) override;
    void StartTimer(int id, int periodMs) override;
    void StopTimer(int id) override;
    void SetWaitCursor(bool wait) override;
    void RunBlocking(const std::function<void()>& work) override;

    void BuildControls();
    void SetUpControls();
    void StopRefreshTimer();
    IUserPrompt& Prompt();

    std::map<int, QWidget*> m_items;
    CLabel* m_pBanner = nullptr;
    CLabel* m_pHeadings[3] = {};  // 1108, 1109, 1122
    CLabel* m_pVoltLabels[12] = {};
    CXProgressCtrl* m_pVoltBars[12] = {};
    CLabel* m_pFreq[2] = {};
    CLabel* m_pBatteryLabel = nullptr;
    CXProgressCtrl* m_pBatteryBar = nullptr;
    CXLed* m_pLeds[7] = {};
    CBitStatus* m_pInput1List = nullptr;
    CBitStatus* m_pInput2List = nullptr;
    CBitStatus* m_pDeviceList = nullptr;
    CXVisTimerCtrl* m_pTimer = nullptr;
    QWidget* m_pResetButton = nullptr;

    bool m_bCloseAfterConnect = false;  // the close box was pressed while connecting
    int m_nRefreshTimer = 0;  // Qt's id of timer 10005, 0 when stopped
    CLinkCheck m_linkCheck;
    std::unique_ptr<IUserPrompt> m_defaultPrompt;
    IUserPrompt* m_pPrompt = nullptr;
    std::unique_ptr<IViewerLauncher> m_defaultLauncher;
    IViewerLauncher* m_pLauncher = nullptr;
    std::unique_ptr<QtLogMessages> m_logMessages;
    // Alarm resets sent from this window; a failure to record them is shown
    // once per connection.
    CParamWriteRecord m_alarmRecord{nullptr};
    // Last: destroyed first, so the workers end while all the above still exists.
    std::unique_ptr<CConnection> m_connection;
};
