#pragma once
// The connect / disconnect button of the main window: opens the link that
// the settings name, identifies the controller, runs the worker threads, and
// takes it all down again. Talks to the window only through IConnectionView,
// in terms of what is happening; how the window shows it is the window's affair.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/AppSettings.h"
#include "base/PanelLinkOptions.h"
#include "link/LinkState.h"
#include "link/PollThread.h"

class IConnectionView {
public:
    virtual ~IConnectionView() = default;
    // A connect has begun and waits for the controller: the commands that
    // need an idle link are off, and pressing the button again cancels.
    virtual void ShowConnecting() = 0;
    // Identified and polling; title names the link and the firmware version.
    // The display refreshes from the snapshot from now on.
    virtual void ShowConnected(const std::u16string& title) = 0;
    // No link (never opened, failed, cancelled or closed): every command back,
    // no refresh.
    virtual void ShowIdle() = 0;
    // The workers have been stopped: blank every indication, zero the
    // snapshot, and take down the no-connection banner.
    virtual void ShowStopped() = 0;
    // A connect failed; text says why.
    virtual void ShowError(const std::u16string& text) = 0;
    // The button's handler is running (a connect may block for a while).
    virtual void ShowBusy(bool busy) = 0;
    // The link is open and identification read `attempt` (from 1) of `total`
    // begins. Called on the thread that runs RunBlocking's work.
    virtual void ShowIdentifying(int attempt, int total) {
        (void)attempt;
        (void)total;
    }
    // Runs the slow part of a connect (open and identification) and returns
    // when it has ended. A window runs it on a worker and keeps handling its
    // events meanwhile, so it stays painted and the user can cancel.
    virtual void RunBlocking(const std::function<void()>& work) { work(); }
};

// Library values for the settings indices; out-of-range indices fall back.
int MapComBaud(int index);                // a position in kMbusLineSpeeds, else 9600
MBUS_PROTOCOL MapProtocol(int protocol);  // 0 -> RTU, else ASCII
MBUS_COM_PARITY MapComParity(int index);  // 0..2, else none
MBUS_COM_STOP MapComStop(int index);      // 0 -> one, else two

// Dotted address of the settings' IPv4 word, most significant octet first.
std::string IpAddressText(uint32_t address);

// Up to kIdentifyReads reads of the identification registers. The first good
// read decides: the device code must be this controller's, and the firmware
// version word is returned. 0 when the device is not identified (also for a
// version word of 0), or when cancel is set before a read. onRead, when
// given, hears of each read before it starts (attempt from 1, total).
constexpr int kIdentifyReads = 10;
using IdentifyProgress = std::function<void(int attempt, int total)>;
uint32_t IdentifyDevice(IRegisterReader& reader, const std::atomic<bool>* cancel = nullptr,
                        const IdentifyProgress& onRead = {});

// The message when the serial port does not open; a permission error adds
// why (the user is not in the port's group).
std::u16string SerialOpenErrorText(const std::u16string& port, int openErrno);

// The link the settings name, as the write record shows it: the serial port's
// name, or the TCP address:port.
std::string LinkText(const CAppSettings& settings);

// The firmware version word as people read it: a serial device's (RTU over
// TCP too) is tens and units, "2.3"; a Modbus TCP device's is its high and
// low byte, "1.2".
std::u16string FirmwareText(uint32_t version, bool modbusTcp);

// Window titles of the connected state. RTU over TCP reaches a serial device:
// "RTU" before the address, and the firmware version in the serial form.
std::u16string SerialTitle(const std::u16string& base, const std::u16string& port, uint32_t version);
std::u16string TcpTitle(const std::u16string& base, uint32_t address, int port, uint32_t version);
std::u16string RtuOverTcpTitle(const std::u16string& base, uint32_t address, int port, uint32_t version);

// The message when a serial port refused a line setting: the port, the
// setting and the value asked for.
std::u16string RefusedSettingText(const CAppSettings& settings, MBUS_LINE_SETTING refused);

class CConnection {
public:
    using WorkerEntry = std::function<int(LinkState*)>;

    // Opens the link the settings name into link, the program's one handle,
    // which the poller, the parameter window and the commands read. settings
    // and link must outlive the connection.
    CConnection(LinkState& state, IConnectionView& view, const CAppSettings& settings, MBUS_HANDLE& link);
    // Stops and joins the workers, then closes a link left open.
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // The second worker, started when logging is on (the log writer).
    void SetLogWorker(WorkerEntry entry) { m_logEntry = std::move(entry); }
    // Replaces the poller (tests and benchmarks); the default is PollThread.
    void SetPollWorker(WorkerEntry entry) { m_pollEntry = std::move(entry); }
    // The pause after clearing the run flag (500 ms).
    void SetStopPauseMs(int ms) { m_nStopPauseMs = ms; }
    // Where the link options are read at each connect (PanelLinkOptionsPath()).
    void SetLinkOptionsPath(std::string path) { m_linkOptionsPath = std::move(path); }

    // Handler of the connect button: connects when no link of the configured
    // kind is open, else disconnects. Pressed again while a connect waits for
    // the controller, it cancels that connect.
    void OnConnectButton();

    // Ends a connect in progress as an identification failure, without the
    // message: wakes a TCP connect that waits for the handshake and closes the
    // link being opened so that a waiting read returns. Safe from the
    // handlers that run while the connect waits.
    void Cancel();
    bool IsConnecting() const { return m_bConnecting; }

    // Clears the run flag, pauses, and returns once both workers have ended.
    void StopWorkers();

    bool IsLinkOpen() const;
    bool HasWorkers() const { return m_poll.joinable() || m_log.joinable(); }

private:
    struct Attempt {
        MBUS_HANDLE handle = nullptr;
        uint32_t version = 0;
        int openErrno = 0;          // why a serial port did not open
        uint32_t lateAnswerMs = 0;  // how late the device answered the identification
        // A serial port that refused a line setting: which, and the handle is closed.
        MBUS_LINE_SETTING refused = MBUS_LINE_OK;
        std::vector<std::string> optionErrors;  // of the link options file: nothing was opened
    };
    // The slow part of a connect; runs on whatever thread the view chooses.
    void OpenAndIdentify(bool tcp, Attempt& attempt);
    MBUS_HANDLE OpenLink(bool socket, const PanelLinkOptions& options, Attempt& attempt);
    void Connect();
    void Disconnect();
    void EnterConnected(const std::u16string& title);
    void ReturnToIdle();
    void CloseLink();
    // Ends a read in progress on the link at once (the handle stays in m_link).
    void WakeLink();
    void JoinWorkers();

    LinkState& m_state;
    IConnectionView& m_view;
    const CAppSettings& m_settings;
    MBUS_HANDLE& m_link;
    WorkerEntry m_pollEntry;
    WorkerEntry m_logEntry;
    std::thread m_poll;
    std::thread m_log;
    int m_nStopPauseMs = 500;
    std::string m_linkOptionsPath;
    bool m_bConnected = false;
    bool m_bTcpLink = false;  // kind of the handle in m_link
    bool m_bConnecting = false;
    std::atomic<bool> m_bCancel{false};
    // The handle being opened and identified, before it becomes m_link.
    std::atomic<MBUS_HANDLE> m_hOpening{nullptr};
    // Ends the TCP handshake of the connect in progress.
    MbusCancel m_openCancel;
};
