#pragma once
// The main monitoring window. It holds the live status (its LinkState) that
// the worker threads use, so it must outlive them: the connection member joins
// them before anything else of the window goes.
#include <QDialog>
#include <QPointer>
#include <map>
#include <memory>

#include "link/Connection.h"
#include "link/LinkState.h"
#include "log/ParamWriteRecord.h"
#include "monitor/core/MonitorCommands.h"
#include "monitor/core/StatusView.h"

class CLabel;
class CGroupStatic;
class CXProgressCtrl;
class CXLed;
class CBitStatus;
class CXVisTimerCtrl;
class QtLogMessages;
class QAction;
class LinkDiagnosticsWindow;
class TrafficMonitorWindow;

class CCPLZELNORDlg : public QDialog, public IConnectionView {
    Q_OBJECT
public:
    // settings: the program settings the window shows, the settings dialog
    // changes and the link is opened with; link: the program's one link
    // handle. Both must outlive the window.
    CCPLZELNORDlg(CAppSettings& settings, MBUS_HANDLE& link, QWidget* parent = nullptr);
    ~CCPLZELNORDlg() override;

    // The close handling shared by the close box, the Exit button and the
    // restart after a language change. Returns true when the window ended.
    bool OnClose();

    // Blanks every indication and zeroes the snapshot.
    void ResetDisplay();

    // What the connection shows (IConnectionView).
    void ShowConnecting() override;
    void ShowConnected(const std::u16string& title) override;
    void ShowIdle() override;
    void ShowStopped() override;
    void ShowError(const std::u16string& text) override;
    void ShowBusy(bool busy) override;
    // From the connect's worker: handed to the window's thread.
    void ShowIdentifying(int attempt, int total) override;
    void RunBlocking(const std::function<void()>& work) override;

    // The connect button's tooltip is made of parts that different code owns:
    // each sets or clears (empty text) its own, and the tooltip shows the
    // parts that have text, one a line, in this order. A new kind of news
    // about the link gets a part of its own here.
    enum class ConnectTip {
        Action,    // what the button does or is doing
        Progress,  // the step of a connect under way
        Cancel,    // how to cancel it
        Late,      // the device answers after the time-out
    };
    void SetConnectTip(ConnectTip part, const QString& text);
    QString ConnectToolTip() const;

    // Command handlers of the buttons (MonitorIds).
    void OnConnectButton();
    void OnSettingsButton();
    void OnDeviceParamsButton();
    void OnLogViewerButton();
    void OnExitButton();
    void OnResetAlarmsButton();
    // Commands of the context menu: each window opens once and comes forward
    // when asked again.
    void OnLinkDiagnostics();
    void OnTrafficMonitor();
    // The open windows, null when closed.
    LinkDiagnosticsWindow* LinkDiagnostics() const;
    TrafficMonitorWindow* TrafficMonitor() const;
    // The context menu's commands, in its order (with their shortcuts).
    QList<QAction*> MenuActions() const;

    // One refresh of timer 10005: link check, decoding, applying.
    void OnRefresh();
    // Sets every control from a decoded view; each control redraws only what changed.
    void ApplyView(const StatusView& view);
    // Puts the hint on the connect button and the banner (empty: none).
    void ApplyLinkHint(const std::u16string& hint);

    // The control with this id (also reachable as the child named by the id).
    QWidget* Item(int id) const;
    bool BannerVisible() const;
    bool RefreshTimerRunning() const { return m_nRefreshTimer != 0; }
    // Period of the running refresh timer, 0 when it is stopped.
    int RefreshPeriodMs() const { return m_nRefreshTimer != 0 ? m_nRefreshPeriodMs : 0; }

    // The snapshot and the link flags that the workers share with the window.
    LinkState& State() { return m_linkState; }

    // Seams for tests and tools; null restores the default.
    void SetPrompt(IUserPrompt* prompt);
    void SetViewerLauncher(IViewerLauncher* launcher);
    void SetLinkTickSource(CLinkCheck::TickSource tick) { m_linkCheck.SetTickSource(std::move(tick)); }
    CConnection& Connection() { return *m_connection; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Enter and Escape close no window.
    void accept() override {}
    void reject() override {}

private:
    void BuildControls();
    void ApplyWindowColours();
    // Points the typed members at the controls the layout created.
    void FindMembers();
    void ConnectButtons();
    void BuildMenuActions();
    template <typename T>
    T* Member(int id) const {
        return dynamic_cast<T*>(Item(id));
    }
    void SetUpControls();
    void SetItemText(int id, const std::u16string& text);
    // The buttons that need an idle link: settings, device parameters, exit.
    void EnableIdleCommands(bool enable);
    void StartRefreshTimer();
    void StopRefreshTimer();
    // The tooltip's parts for a connect that is not under way: what a press does.
    void ShowLinkTip(bool connected);
    IUserPrompt& Prompt();

    CAppSettings& m_settings;
    MBUS_HANDLE& m_link;
    // Before the rest: every worker reaches it until the connection below has joined them.
    LinkState m_linkState;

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
    int m_nRefreshTimer = 0;            // Qt's id of the refresh timer, 0 when stopped
    int m_nRefreshPeriodMs = 0;
    CLinkCheck m_linkCheck;
    std::map<ConnectTip, QString> m_connectTip;
    std::unique_ptr<IUserPrompt> m_defaultPrompt;
    IUserPrompt* m_pPrompt = nullptr;
    std::unique_ptr<IViewerLauncher> m_defaultLauncher;
    IViewerLauncher* m_pLauncher = nullptr;
    std::unique_ptr<QtLogMessages> m_logMessages;
    QAction* m_diagnosticsAction = nullptr;
    QAction* m_trafficAction = nullptr;
    QAction* m_helpAction = nullptr;
    QPointer<LinkDiagnosticsWindow> m_diagnostics;
    QPointer<TrafficMonitorWindow> m_traffic;
    // Alarm resets sent from this window; a failure to record them is shown
    // once per connection.
    CParamWriteRecord m_alarmRecord{nullptr};
    // Last: destroyed first, so the workers end while all the above still exists.
    std::unique_ptr<CConnection> m_connection;
};
