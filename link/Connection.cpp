/*
 * Opens the controller link the settings describe, serial, Modbus TCP or RTU over TCP, and
 * identifies the device. On success it starts the poll thread and, when the database setting is
 * on, the log thread; later it stops the workers and closes the link. Connect runs OpenAndIdentify
 * through the view's RunBlocking, so Cancel can arrive while the attempt runs; the two meet
 * through m_bCancel, m_openCancel and m_hOpening. The workers read the link handle, so it is
 * closed only after JoinWorkers. The free functions map setting indices to line values and build
 * the error texts and window titles.
 */
#include "link/Connection.h"

#include <cerrno>
#include <chrono>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "link/AtsRegisters.h"

namespace {

constexpr int kIdentifyRetries = 3;
// Limit for the TCP connect handshake; Cancel can end it sooner through m_openCancel.
constexpr int kTcpConnectTimeoutMs = 15000;

std::u16string Text(const char16_t* key) {
    return CLanguage::GetText(key);
}

// Most significant byte first: 0xC0A80001 gives 192.168.0.1.
std::u16string Octets(uint32_t a) {
    return TextUtil::Format("%d.%d.%d.%d", static_cast<int>((a >> 24) & 0xFF),
                            static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF),
                            static_cast<int>(a & 0xFF));
}

}  // namespace

// An index outside kMbusLineSpeeds falls back to 9600 baud instead of reading past the table.
int MapComBaud(int index) {
    return index >= 0 && index < kMbusLineSpeedCount ? kMbusLineSpeeds[index].baud : 9600;
}

// Protocol 0 is RTU; every other value selects ASCII. Likewise, parity 1 is odd, 2 even and
// anything else none, and stop-bit index 0 is one bit, anything else two.
MBUS_PROTOCOL MapProtocol(int protocol) {
    return protocol == 0 ? MBUS_PROTOCOL_RTU : MBUS_PROTOCOL_ASCII;
}

MBUS_COM_PARITY MapComParity(int index) {
    switch (index) {
        case 1:
            return MBUS_COM_PARITY_ODD;
        case 2:
            return MBUS_COM_PARITY_EVEN;
        default:
            return MBUS_COM_PARITY_NONE;
    }
}

MBUS_COM_STOP MapComStop(int index) {
    return index == 0 ? MBUS_COM_STOP_1 : MBUS_COM_STOP_2;
}

std::string IpAddressText(uint32_t address) {
    return TextUtil::ToUtf8(Octets(address));
}

std::string LinkText(const CAppSettings& settings) {
    if (settings.UsesSocket())
        return (settings.IsRtuOverTcp() ? "RTU " : "") + IpAddressText(settings.m_dwIpAddress) + ":" +
               std::to_string(settings.m_nTcpPort);
    return TextUtil::ToUtf8(std::u16string_view(
        settings.m_szPort, TextUtil::Length(settings.m_szPort, std::size(settings.m_szPort))));
}

// Up to kIdentifyReads reads of registers 0 and 1, with the cancel flag checked and progress shown
// before each. The first read returning a positive count decides the result: the firmware word
// when register 0 holds model 25, else 0. So 0 covers cancel, no answer and a wrong model alike;
// Connect tells a cancel apart by its own flag.
uint32_t IdentifyDevice(IRegisterReader& reader, const std::atomic<bool>* cancel,
                        const IdentifyProgress& onRead) {
    namespace Reg = AtsRegisters;
    constexpr Reg::Block block = Reg::kIdentificationBlock;
    uint16_t buffer[64] = {};
    for (int attempt = 0; attempt < kIdentifyReads; ++attempt) {
        if (cancel && cancel->load()) return 0;
        if (onRead) onRead(attempt + 1, kIdentifyReads);
        if (reader.Read03(block.start, block.count, buffer, 64) > 0)
            return buffer[Reg::kDeviceCodeRegister - block.start] == Reg::kDeviceCode
                       ? buffer[Reg::kFirmwareRegister - block.start]
                       : 0;
    }
    return 0;
}

std::u16string SerialOpenErrorText(const std::u16string& port, int openErrno) {
    std::u16string text = Text(u"MSG_CON_COM_ERR") + u" " + port + u".";
    // Not being in the port's group is the usual first-day failure: say so.
    if (openErrno == EACCES || openErrno == EPERM) text += u"\n" + Text(u"MSG_CON_COM_ACCESS");
    return text;
}

// Modbus TCP devices pack major and minor into the high and low bytes, so 0x0203 shows as 2.3.
// Serial firmware counts in tenths, so 23 also shows as 2.3.
std::u16string FirmwareText(uint32_t version, bool modbusTcp) {
    if (modbusTcp)
        return TextUtil::Format("%d.%d", static_cast<int>((version >> 8) & 0xFF),
                                static_cast<int>(version & 0xFF));
    return TextUtil::Format("%d.%d", static_cast<int>(version / 10), static_cast<int>(version % 10));
}

std::u16string SerialTitle(const std::u16string& base, const std::u16string& port, uint32_t version) {
    return base + u" [" + port + u" fw:" + FirmwareText(version, false) + u"]";
}

// Uses the serial tenths numbering, unlike TcpTitle, which passes true.
std::u16string RtuOverTcpTitle(const std::u16string& base, uint32_t address, int port, uint32_t version) {
    return base + u" [RTU " + Octets(address) + TextUtil::Format(":%d", port) + u" fw:" +
           FirmwareText(version, false) + u"]";
}

// Names the one setting the port refused, with the value that was asked for. Data bits follow the
// protocol: 8 for RTU (0), 7 otherwise. Any refusal not listed falls to the RS-485 text.
std::u16string RefusedSettingText(const CAppSettings& settings, MBUS_LINE_SETTING refused) {
    std::u16string setting;
    switch (refused) {
        case MBUS_LINE_SPEED:
            setting = Text(u"TEXT_LINE_SPEED") + u" " + TextUtil::Format("%d", MapComBaud(settings.m_nSpeed));
            break;
        case MBUS_LINE_DATA_BITS:
            setting = Text(u"TEXT_LINE_DATA_BITS") + (settings.m_nProtocol == 0 ? u" 8" : u" 7");
            break;
        case MBUS_LINE_PARITY:
            setting = Text(u"TEXT_LINE_PARITY") + u" " +
                      Text(settings.m_nParity == 1   ? u"TEXT_PARITY_ODD"
                           : settings.m_nParity == 2 ? u"TEXT_PARITY_EVEN"
                                                     : u"TEXT_PARITY_NONE");
            break;
        case MBUS_LINE_STOP_BITS:
            setting = Text(u"TEXT_LINE_STOP_BITS") + (settings.m_nStopBits == 0 ? u" 1" : u" 2");
            break;
        default:
            setting = Text(u"TEXT_LINE_RS485");
            break;
    }
    const std::u16string port(settings.m_szPort, TextUtil::Length(settings.m_szPort, 64));
    return Text(u"MSG_CON_COM_SETUP_ERR") + u"\n" + port + u": " + setting + u".";
}

std::u16string TcpTitle(const std::u16string& base, uint32_t address, int port, uint32_t version) {
    return base + u" [" + Octets(address) + TextUtil::Format(":%d fw:", port) + FirmwareText(version, true) +
           u"]";
}

// The poll entry captures this, so the object must outlive the poll thread; the destructor joins
// it.
CConnection::CConnection(LinkState& state, IConnectionView& view, const CAppSettings& settings,
                         MBUS_HANDLE& link)
    : m_state(state),
      m_view(view),
      m_settings(settings),
      m_link(link),
      m_pollEntry([this](LinkState* s) { return PollThread(s, m_link, m_settings); }),
      m_linkOptionsPath(PanelLinkOptionsPath()) {}

CConnection::~CConnection() {
    // The workers use the link and the state: both must outlive them.
    m_state.m_bRunning.store(0);
    JoinWorkers();
    CloseLink();
}

bool CConnection::IsLinkOpen() const {
    return m_settings.UsesSocket() ? Mbus_TcpIsOpen(m_link) > 0 : Mbus_ComIsOpen(m_link) > 0;
}

// One button serves three roles. While an attempt runs inside RunBlocking it cancels; otherwise it
// disconnects or connects.
void CConnection::OnConnectButton() {
    if (m_bConnecting) {
        Cancel();
        return;
    }
    m_view.ShowBusy(true);
    // Our own connected state counts too: a link whose peer has gone may no
    // longer report itself open, and must still be taken down, not reopened.
    if (IsLinkOpen() || m_bConnected)
        Disconnect();
    else
        Connect();
    m_view.ShowBusy(false);
}

// Only signals and closes. Connect notices m_bCancel after RunBlocking returns and unwinds itself.
void CConnection::Cancel() {
    if (!m_bConnecting) return;
    m_bCancel.store(true);
    // The handshake ends at once, and so does a read in progress on the
    // handle when it is closed; the attempt then sees the flag before its next
    // read.
    m_openCancel.Cancel();
    Mbus_ComClose(m_hOpening.load());
}

// Socket opens return the handle as given, recording neither errno nor a refusal. A serial open
// records errno on failure and closes a port whose setup refused a setting, returning null with
// attempt.refused set.
MBUS_HANDLE CConnection::OpenLink(bool socket, const PanelLinkOptions& options, Attempt& attempt) {
    if (socket) {
        const std::string addressText = IpAddressText(m_settings.m_dwIpAddress);
        return m_settings.IsRtuOverTcp() ? Mbus_RtuOverTcpOpen(addressText.c_str(), m_settings.m_nTcpPort,
                                                               kTcpConnectTimeoutMs, &m_openCancel)
                                         : Mbus_TcpOpen(addressText.c_str(), m_settings.m_nTcpPort,
                                                        kTcpConnectTimeoutMs, &m_openCancel);
    }
    MbusSerialLine line{TextUtil::ToUtf8(m_settings.m_szPort), MapProtocol(m_settings.m_nProtocol),
                        MapComBaud(m_settings.m_nSpeed), MapComParity(m_settings.m_nParity),
                        MapComStop(m_settings.m_nStopBits)};
    line.rs485 = options.rs485;
    MbusLineSetup setup;
    MBUS_HANDLE handle = Mbus_SerialOpen(line, &setup);
    // Read straight after the failed open, before another call can change errno.
    attempt.openErrno = handle ? 0 : errno;
    // A port that does not take its settings would garble every frame, and
    // identification would only say "no answer": say what it refused instead.
    if (handle && setup.refused != MBUS_LINE_OK) {
        attempt.refused = setup.refused;
        Mbus_ComClose(handle);
        return nullptr;
    }
    return handle;
}

// Bad link options end the attempt before any port opens, leaving attempt.handle null so Connect
// shows the option errors. The turnaround is set before identification, so the identify reads use
// it.
void CConnection::OpenAndIdentify(bool socket, Attempt& attempt) {
    const PanelLinkOptionsResult options = LoadPanelLinkOptions(m_linkOptionsPath);
    if (!options.Ok()) {
        attempt.optionErrors = options.errors;
        return;
    }
    MBUS_HANDLE handle = OpenLink(socket, options.options, attempt);
    if (handle) Mbus_SetTurnaround(handle, options.options.turnaroundMs);
    attempt.handle = handle;
    if (!handle) return;
    // Published before the flag is read: a cancel either sees the handle and
    // closes it, or is seen here.
    m_hOpening.store(handle);
    if (m_bCancel.load()) return;
    const MbusPurposeScope purpose(MBUS_PURPOSE_IDENTIFY);
    MbusRegisterReader reader(kIdentifyRetries, handle, m_settings);
    attempt.version = IdentifyDevice(reader, &m_bCancel,
                                     [this](int read, int total) { m_view.ShowIdentifying(read, total); });
    attempt.lateAnswerMs = reader.LateAnswerMs();
}

// Any earlier handle is closed first. m_bTcpLink records the kind of link, so CloseLink later
// picks the matching close even if the settings change meanwhile.
void CConnection::Connect() {
    const bool tcp = m_settings.UsesSocket();
    CloseLink();
    m_bTcpLink = tcp;
    m_state.m_nLateAnswerMs.store(0);
    m_view.ShowConnecting();

    Attempt attempt;
    // Reset before m_bConnecting is raised, so a Cancel during this attempt finds fresh state.
    m_bCancel.store(false);
    m_openCancel.Reset();
    m_hOpening.store(nullptr);
    m_bConnecting = true;
    m_view.RunBlocking([this, tcp, &attempt] { OpenAndIdentify(tcp, attempt); });
    m_bConnecting = false;
    m_hOpening.store(nullptr);
    // Taken in every outcome, so the failure paths close it through ReturnToIdle and CloseLink.
    m_link = attempt.handle;
    // Also after a failed identification: the device may answer, only too late.
    m_state.m_nLateAnswerMs.store(attempt.lateAnswerMs);

    // The exchange reads and clears the flag in one step. A cancel wins over any result and shows
    // no error.
    if (m_bCancel.exchange(false)) {
        m_state.m_nFwVersion.store(0);
        m_state.m_bRunning.store(0);
        ReturnToIdle();
        return;
    }
    // Failure texts are chosen in order: option errors, then a refused setting, then the TCP or
    // serial open failure.
    if (!m_link) {
        m_state.m_bRunning.store(0);
        if (!attempt.optionErrors.empty()) {
            std::u16string text =
                Text(u"MSG_CON_OPTIONS_ERR") + u"\n" + TextUtil::FromUtf8(m_linkOptionsPath);
            for (const std::string& e : attempt.optionErrors) text += u"\n" + TextUtil::FromUtf8(e);
            m_view.ShowError(text);
        } else if (attempt.refused != MBUS_LINE_OK)
            m_view.ShowError(RefusedSettingText(m_settings, attempt.refused));
        else if (tcp)
            m_view.ShowError(Text(u"MSG_CON_TCP_ERR") + u" " + Octets(m_settings.m_dwIpAddress) +
                             TextUtil::Format(":%d.", static_cast<int>(m_settings.m_nTcpPort)));
        else
            m_view.ShowError(SerialOpenErrorText(m_settings.m_szPort, attempt.openErrno));
        ReturnToIdle();
        return;
    }

    m_state.m_nFwVersion.store(attempt.version);
    if (attempt.version == 0) {
        m_state.m_bRunning.store(0);
        m_view.ShowError(Text(u"MSG_CON_IDENT_ERR"));
        ReturnToIdle();
        return;
    }

    const std::u16string base = Text(u"IDD_CPLZELNOR_DIALOG");
    // RTU over TCP is tested first because it is also a socket link, so tcp is true for it as
    // well.
    if (m_settings.IsRtuOverTcp())
        EnterConnected(
            RtuOverTcpTitle(base, m_settings.m_dwIpAddress, m_settings.m_nTcpPort, attempt.version));
    else
        EnterConnected(tcp ? TcpTitle(base, m_settings.m_dwIpAddress, m_settings.m_nTcpPort, attempt.version)
                           : SerialTitle(base, m_settings.m_szPort, attempt.version));
}

// The log thread starts only when the database setting is nonzero and a log entry has been set.
void CConnection::EnterConnected(const std::u16string& title) {
    // Set before the start, so the workers find it on their first check.
    m_state.m_bRunning.store(1);
    m_bConnected = true;
    m_poll = std::thread(m_pollEntry, &m_state);
    if (m_settings.m_bDatabase != 0 && m_logEntry) m_log = std::thread(m_logEntry, &m_state);
    m_view.ShowConnected(title);
}

// The pause gives the workers m_nStopPauseMs to notice the cleared flag before the link is closed
// under them. ShowStopped appears only when the workers were running.
void CConnection::Disconnect() {
    if (m_state.m_bRunning.load() != 0) {
        m_state.m_bRunning.store(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nStopPauseMs));
        // A read of the poller may go on for long: the quiet wait after a late
        // device lasts up to 20 s. Closing the link ends it at once.
        WakeLink();
        JoinWorkers();
        m_view.ShowStopped();
    }
    // Also after the close handling stopped them: never close under a worker.
    JoinWorkers();
    CloseLink();
    m_bConnected = false;
    ReturnToIdle();
}

// Closing here is a no-op when the link is already null.
void CConnection::ReturnToIdle() {
    m_view.ShowIdle();
    CloseLink();
}

// Unlike Disconnect, this leaves the link open, so a worker inside a long read delays the join
// until that read ends.
void CConnection::StopWorkers() {
    m_state.m_bRunning.store(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(m_nStopPauseMs));
    // The pause alone does not prove a worker has left a read in progress.
    JoinWorkers();
}

void CConnection::JoinWorkers() {
    if (m_poll.joinable()) m_poll.join();
    if (m_log.joinable()) m_log.join();
}

void CConnection::WakeLink() {
    // Either close ends a handle of either kind; the handle itself changes
    // only once the workers have gone.
    Mbus_ComClose(m_link);
}

// Nulled after closing, so the calls from Disconnect, ReturnToIdle and the destructor close it
// only once.
void CConnection::CloseLink() {
    if (!m_link) return;
    if (m_bTcpLink)
        Mbus_TcpClose(m_link);
    else
        Mbus_ComClose(m_link);
    m_link = nullptr;
}
