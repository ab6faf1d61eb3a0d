#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "StalledListener.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"
#include "link/AtsRegisters.h"
#include "link/Connection.h"
#include "sim/SimController.h"

namespace {

using namespace std::chrono_literals;

// --- pure parts ---

TEST(ConnectionMapping, SettingsIndicesToLibraryValues) {
    struct Row {
        int index;
        int baud;
        MBUS_COM_PARITY parity;
        MBUS_COM_STOP stop;
    };
    const Row rows[] = {
        {0, 2400, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1},  {1, 4800, MBUS_COM_PARITY_ODD, MBUS_COM_STOP_2},
        {2, 9600, MBUS_COM_PARITY_EVEN, MBUS_COM_STOP_2},  {3, 14400, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_2},
        {4, 19200, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_2}, {7, 9600, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_2},
        {-1, 9600, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(MapComBaud(r.index), r.baud);
        EXPECT_EQ(MapComParity(r.index), r.parity);
        EXPECT_EQ(MapComStop(r.index), r.stop);
    }
    EXPECT_EQ(MapProtocol(0), MBUS_PROTOCOL_RTU);
    EXPECT_EQ(MapProtocol(1), MBUS_PROTOCOL_ASCII);
    EXPECT_EQ(MapProtocol(5), MBUS_PROTOCOL_ASCII);
}

TEST(ConnectionTitle, VersionShownPerLinkKind) {
    // Serial: tens and units of the decimal word; TCP: its two bytes.
    EXPECT_EQ(SerialTitle(u"T", u"/dev/ttyUSB0", 23), u"T [/dev/ttyUSB0 fw:2.3]");
    EXPECT_EQ(TcpTitle(u"T", 0xC0A80A05, 502, 23), u"T [192.168.10.5:502 fw:0.23]");
    EXPECT_EQ(TcpTitle(u"T", 0x7F000001, 1502, 0x0102), u"T [127.0.0.1:1502 fw:1.2]");
    EXPECT_EQ(SerialTitle(u"T", u"COM1", 0x0102), u"T [COM1 fw:25.8]");
    EXPECT_EQ(IpAddressText(0x0A000001), "10.0.0.1");
    // A device behind a device server is a serial one.
    EXPECT_EQ(RtuOverTcpTitle(u"T", 0xC0A80A05, 4001, 23), u"T [RTU 192.168.10.5:4001 fw:2.3]");
}

// Answers identification reads from a script: each entry is a result (<= 0
// failure) and the two registers.
class ScriptReader : public IRegisterReader {
public:
    struct Answer {
        int result;
        uint16_t code = 0, version = 0;
    };
    explicit ScriptReader(std::deque<Answer> script) : m_script(std::move(script)) {}
    int Read03(int start, int count, uint16_t* buffer, int capacity) override {
        ++reads;
        EXPECT_EQ(start, 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(capacity, 64);
        if (m_script.empty()) return -100;
        Answer a = m_script.front();
        m_script.pop_front();
        if (a.result > 0) {
            buffer[0] = a.code;
            buffer[1] = a.version;
        }
        return a.result;
    }
    int reads = 0;

private:
    std::deque<Answer> m_script;
};

TEST(Identification, FirstGoodReadDecides) {
    struct Row {
        const char* name;
        std::deque<ScriptReader::Answer> script;
        uint32_t version;
        int reads;
    };
    // clang-format off
    const Row rows[] = {
        {"answers_at_once", {{2, 25, 0x0102}}, 0x0102, 1},
        {"other_device_code", {{2, 26, 0x0102}}, 0, 1},
        {"version_zero", {{2, 25, 0}}, 0, 1},
        {"silent", {}, 0, 10},
        {"answers_on_tenth", {{-100}, {-100}, {-100}, {-100}, {-100}, {-100}, {-100}, {-100}, {-101}, {2, 25, 41}}, 41, 10},
        {"fails_then_wrong_code", {{-100}, {-3}, {2, 24, 5}, {2, 25, 5}}, 0, 3},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptReader reader(r.script);
        EXPECT_EQ(IdentifyDevice(reader), r.version);
        EXPECT_EQ(reader.reads, r.reads);
        // The same with a listener: told of every read before it starts.
        ScriptReader heard(r.script);
        std::vector<std::pair<int, int>> told;
        EXPECT_EQ(IdentifyDevice(heard, nullptr,
                                 [&](int read, int total) {
                                     EXPECT_EQ(heard.reads, read - 1) << "told before the read";
                                     told.emplace_back(read, total);
                                 }),
                  r.version);
        std::vector<std::pair<int, int>> expected;
        for (int i = 1; i <= r.reads; ++i) expected.emplace_back(i, kIdentifyReads);
        EXPECT_EQ(told, expected);
    }
}

TEST(Identification, CancelStopsTheReportsWithTheReads) {
    ScriptReader reader({});
    std::atomic<bool> cancel{false};
    std::vector<int> told;
    EXPECT_EQ(IdentifyDevice(reader, &cancel,
                             [&](int read, int) {
                                 told.push_back(read);
                                 if (read == 3) cancel = true;
                             }),
              0u);
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(reader.reads, 3);
}

// --- the handler against the simulated controller ---

// What the window was asked to show, in order; state is the last of
// connecting, connected and idle.
class RecordingView : public IConnectionView {
public:
    enum class State { None, Connecting, Connected, Idle };
    void ShowConnecting() override { Note(State::Connecting, "connecting"); }
    void ShowConnected(const std::u16string& t) override {
        title = t;
        Note(State::Connected, "connected");
    }
    void ShowIdle() override {
        title.clear();
        Note(State::Idle, "idle");
    }
    void ShowStopped() override {
        ++stops;
        calls.push_back("stopped");
    }
    void ShowError(const std::u16string& text) override {
        errors.push_back(text);
        calls.push_back("error");
    }
    void ShowBusy(bool b) override {
        if (b)
            ++busyOn;
        else
            ++busyOff;
        busy = b;
        calls.push_back(b ? "busy" : "not busy");
    }
    // Kept apart from calls: their number depends on the controller.
    void ShowIdentifying(int read, int total) override { identifying.emplace_back(read, total); }

    State state = State::None;
    std::u16string title;  // of the connected state
    std::vector<std::string> calls;
    std::vector<std::u16string> errors;
    std::vector<std::pair<int, int>> identifying;  // read, of how many
    int busyOn = 0, busyOff = 0, stops = 0;
    bool busy = false;

private:
    void Note(State s, const char* call) {
        state = s;
        calls.push_back(call);
    }
};

// A loopback port with nobody listening.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings.SetDefaults();
        AppSettings.m_bDatabase = 0;
        AppSettings.m_nTimeout = 200;
        sim.SetSteady(true);
        sim.SetFirmwareVersion(0x0102);
        conn->SetLinkOptionsPath(options.File("ats-panel.conf"));
    }
    void TearDown() override {
        conn.reset();
        sim.Stop();
        ASSERT_EQ(g_hModbus, nullptr);
    }
    void UseTcp(int port) {
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, CAppSettings::kTcpPortName);
        AppSettings.m_dwIpAddress = 0x7F000001;
        AppSettings.m_nTcpPort = port;
    }
    void UseSerial(const std::string& path, int protocol) {
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, TextUtil::FromUtf8(path));
        AppSettings.m_nProtocol = protocol;
        AppSettings.m_nSpeed = 2;
        AppSettings.m_nParity = 0;
        AppSettings.m_nStopBits = 0;
    }
    // The window's captions, buttons and timer for each of these states are
    // checked in its own tests.
    void ExpectIdle() {
        EXPECT_EQ(view.state, RecordingView::State::Idle);
        EXPECT_EQ(g_hModbus, nullptr);
        EXPECT_EQ(state.m_bRunning.load(), 0u);
        EXPECT_FALSE(conn->HasWorkers());
        EXPECT_FALSE(view.busy);
        EXPECT_EQ(view.busyOn, view.busyOff);
    }
    void ExpectConnected(const std::u16string& title) {
        EXPECT_EQ(view.state, RecordingView::State::Connected);
        EXPECT_EQ(view.title, title);
        EXPECT_EQ(state.m_bRunning.load(), 1u);
        EXPECT_TRUE(view.errors.empty());
        EXPECT_FALSE(view.busy);
        EXPECT_EQ(view.busyOn, view.busyOff);
    }
    // Waits (bounded) until the poller has counted n good reads.
    bool WaitForPolls(uint32_t n) {
        for (int i = 0; i < 1000 && state.m_nOkCount.load() < n; ++i) std::this_thread::sleep_for(10ms);
        return state.m_nOkCount.load() >= n;
    }

    void UseRtuOverTcp(int port) {
        UseTcp(port);
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, CAppSettings::kRtuOverTcpPortName);
    }
    void WriteOptions(const std::string& text) { std::ofstream(options.File("ats-panel.conf")) << text; }

    TempDir options;
    atssim::SimController sim;
    LinkState state;
    RecordingView view;
    std::unique_ptr<CConnection> conn = std::make_unique<CConnection>(state, view, AppSettings, g_hModbus);
};

TEST_F(ConnectionTest, TcpConnectIdentifiesPollsAndDisconnects) {
    const int port = sim.StartTcp();
    ASSERT_GT(port, 0);
    sim.SetRegister(11, 231);
    UseTcp(port);
    conn->OnConnectButton();
    ExpectConnected(u"IDD_CPLZELNOR_DIALOG [127.0.0.1:" + TextUtil::Format("%d", port) + u" fw:1.2]");
    EXPECT_EQ(view.identifying, (std::vector<std::pair<int, int>>{{1, 10}}));
    EXPECT_EQ(state.m_nFwVersion.load(), 0x0102u);
    ASSERT_TRUE(WaitForPolls(8));
    EXPECT_EQ(state.m_snapshot.m_nUf1[0].load(), 231u);

    conn->OnConnectButton();
    ExpectIdle();
    EXPECT_EQ(view.stops, 1);
    EXPECT_EQ(view.busyOn, 2);
    EXPECT_EQ(view.busyOff, 2);
    // The whole exchange, as the window sees it.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"busy", "connecting", "connected", "not busy", "busy",
                                                    "stopped", "idle", "not busy"}));
}

TEST_F(ConnectionTest, OtherDeviceCodeReadsOnceAndRefuses) {
    const int port = sim.StartTcp();
    sim.SetRegister(AtsRegisters::kDeviceCodeRegister, AtsRegisters::kDeviceCode + 1);
    UseTcp(port);
    const uint64_t before = sim.RequestCount();
    conn->OnConnectButton();
    EXPECT_EQ(sim.RequestCount() - before, 1u);
    ASSERT_EQ(view.errors, std::vector<std::u16string>{u"MSG_CON_IDENT_ERR"});
    EXPECT_EQ(state.m_nFwVersion.load(), 0u);
    ExpectIdle();
    // The error comes before the return to idle; no stop, nothing ran.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"busy", "connecting", "error", "idle", "not busy"}));
}

TEST_F(ConnectionTest, SilentDeviceIsNotIdentified) {
    const int port = sim.StartTcp();
    sim.SetFault(atssim::LinkFault::NoAnswer);
    UseTcp(port);
    AppSettings.m_nTimeout = 20;
    conn->OnConnectButton();
    ASSERT_EQ(view.errors, std::vector<std::u16string>{u"MSG_CON_IDENT_ERR"});
    ExpectIdle();
    // Each of the ten reads was announced, in order.
    ASSERT_EQ(view.identifying.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(view.identifying[i], std::make_pair(i + 1, 10));
}

TEST_F(ConnectionTest, RefusedPortShowsAddress) {
    const int port = ClosedPort();
    UseTcp(port);
    conn->OnConnectButton();
    ASSERT_EQ(view.errors, std::vector<std::u16string>{u"MSG_CON_TCP_ERR 127.0.0.1:" +
                                                       TextUtil::Format("%d", port) + u"."});
    ExpectIdle();
}

TEST_F(ConnectionTest, MissingSerialPortShowsItsName) {
    UseSerial("/nonexistent/ttyATS", 0);
    conn->OnConnectButton();
    ASSERT_EQ(view.errors, std::vector<std::u16string>{u"MSG_CON_COM_ERR /nonexistent/ttyATS."});
    ExpectIdle();
}

TEST_F(ConnectionTest, DisconnectAfterControllerVanishedJoinsWorkers) {
    const int port = sim.StartTcp();
    UseTcp(port);
    AppSettings.m_nTimeout = 300;
    conn->OnConnectButton();
    ASSERT_EQ(state.m_bRunning.load(), 1u);
    ASSERT_TRUE(WaitForPolls(4));
    sim.Stop();
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    conn->OnConnectButton();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ExpectIdle();
    // Informational: bounded by the pause plus one read's time-out x attempts.
    RecordProperty("disconnect_ms", static_cast<int>(ms.count()));
}

TEST_F(ConnectionTest, DisconnectEndsAReadInProgressAtOnce) {
    // The poller is inside a read that would last far longer than this test
    // waits (after a late device a quiet wait alone lasts up to 20 s): the
    // disconnect ends it by closing the link instead of waiting for it.
    const int port = sim.StartTcp();
    UseTcp(port);
    std::atomic<bool> go{false};
    std::atomic<int> lastRead{1};
    conn->SetPollWorker([&](LinkState* s) {
        uint16_t regs[64];
        while (s->m_bRunning.load() != 0) {
            if (go.load())
                lastRead = Mbus_Read03(g_hModbus, 1, 0, 2, regs, 64, 60000, 0);
            else
                std::this_thread::sleep_for(1ms);
        }
        return 0;
    });
    conn->SetStopPauseMs(0);
    conn->OnConnectButton();
    ASSERT_EQ(state.m_bRunning.load(), 1u);
    sim.SetFault(atssim::LinkFault::NoAnswer);
    const uint64_t before = sim.ReceivedCount();
    go = true;
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedCount() > before; }, 10000));
    std::atomic<bool> done{false};
    std::thread press([&] {
        conn->OnConnectButton();
        done = true;
    });
    const bool ended = WaitFor([&] { return done.load(); }, 5000);
    press.join();
    EXPECT_TRUE(ended) << "the disconnect waited for the read";
    EXPECT_EQ(lastRead.load(), MBUS_ERR_CLOSED);
    ExpectIdle();
}

TEST_F(ConnectionTest, LogWorkerStartsOnlyWhenLoggingIsOn) {
    const int port = sim.StartTcp();
    UseTcp(port);
    std::atomic<int> logStarts{0};
    conn->SetLogWorker([&](LinkState* s) {
        logStarts.fetch_add(1);
        while (s->m_bRunning.load() != 0) std::this_thread::sleep_for(5ms);
        return 0;
    });
    for (int database : {0, 1}) {
        SCOPED_TRACE(database);
        AppSettings.m_bDatabase = database;
        conn->OnConnectButton();
        ExpectConnected(view.title);
        conn->OnConnectButton();
        ExpectIdle();
    }
    EXPECT_EQ(logStarts.load(), 1);
}

TEST_F(ConnectionTest, StopWorkersWaitsForThemAndKeepsLinkOpen) {
    const int port = sim.StartTcp();
    UseTcp(port);
    std::atomic<bool> pollerDone{false};
    conn->SetPollWorker([&](LinkState* s) {
        int r = PollThread(s, g_hModbus, AppSettings);
        pollerDone = true;
        return r;
    });
    conn->SetStopPauseMs(0);
    conn->OnConnectButton();
    ASSERT_TRUE(WaitForPolls(4));
    conn->StopWorkers();
    EXPECT_TRUE(pollerDone.load());
    EXPECT_FALSE(conn->HasWorkers());
    EXPECT_NE(g_hModbus, nullptr);  // the close handling leaves the link to the end
    conn->OnConnectButton();        // a press now takes the link down
    ExpectIdle();
}

// A view that runs the slow part on a worker, as the window does, and meanwhile
// acts as the user would on the user-interface thread.
class WaitingView : public RecordingView {
public:
    std::function<void()> whileWaiting;
    State stateWhileWaiting = State::None;
    void RunBlocking(const std::function<void()>& work) override {
        stateWhileWaiting = state;
        std::thread worker(work);
        if (whileWaiting) whileWaiting();
        worker.join();
    }
};

class CancelTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        conn = std::make_unique<CConnection>(state, waiting, AppSettings, g_hModbus);
    }
    void ExpectIdleAfterCancel() {
        EXPECT_EQ(waiting.state, RecordingView::State::Idle);
        EXPECT_EQ(g_hModbus, nullptr);
        EXPECT_EQ(state.m_bRunning.load(), 0u);
        EXPECT_EQ(state.m_nFwVersion.load(), 0u);
        EXPECT_FALSE(conn->HasWorkers());
        EXPECT_FALSE(conn->IsConnecting());
        EXPECT_FALSE(waiting.busy);
        EXPECT_EQ(waiting.busyOn, waiting.busyOff);
        // Cancelled by the user: no identification message.
        EXPECT_TRUE(waiting.errors.empty());
    }
    WaitingView waiting;
};

TEST_F(CancelTest, SecondPressEndsWaitOnSilentControllerAtOnce) {
    const int port = sim.StartTcp();
    sim.SetFault(atssim::LinkFault::NoAnswer);
    UseTcp(port);
    // Uncancelled, 10 reads x 4 attempts x 2 s would take 80 s.
    AppSettings.m_nTimeout = 2000;
    waiting.whileWaiting = [&] {
        std::this_thread::sleep_for(300ms);
        conn->OnConnectButton();
    };
    const auto start = std::chrono::steady_clock::now();
    conn->OnConnectButton();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 10s);
    EXPECT_EQ(waiting.stateWhileWaiting, RecordingView::State::Connecting);
    ExpectIdleAfterCancel();
    // The first read was under way; none followed the cancel.
    EXPECT_EQ(waiting.identifying, (std::vector<std::pair<int, int>>{{1, 10}}));

    // The link is clean: the next connect to an answering controller works.
    sim.SetFault(atssim::LinkFault::None);
    AppSettings.m_nTimeout = 200;
    waiting.whileWaiting = nullptr;
    conn->OnConnectButton();
    EXPECT_EQ(waiting.state, RecordingView::State::Connected);
    EXPECT_EQ(state.m_bRunning.load(), 1u);
    ASSERT_TRUE(WaitForPolls(4));
    conn->OnConnectButton();
    EXPECT_EQ(state.m_bRunning.load(), 0u);
    EXPECT_EQ(g_hModbus, nullptr);
}

TEST_F(CancelTest, SecondPressDuringTheTcpHandshakeEndsTheConnectAtOnce) {
    // The address takes no handshake: the connect would wait out its 15 s
    // time-out, far beyond this test's bounded wait.
    StalledListener listener;
    ASSERT_NE(listener.Port(), 0);
    UseTcp(listener.Port());
    bool sawHandshake = false;
    waiting.whileWaiting = [&] {
        sawHandshake = WaitFor([&] { return listener.HandshakesWaiting() >= 2; }, 10000);
        conn->OnConnectButton();
    };
    std::atomic<bool> done{false};
    std::thread press([&] {
        conn->OnConnectButton();
        done = true;
    });
    const bool ended = WaitFor([&] { return done.load(); }, 5000);
    press.join();
    EXPECT_TRUE(sawHandshake);
    EXPECT_TRUE(ended) << "the connect went on after the cancel";
    EXPECT_EQ(waiting.stateWhileWaiting, RecordingView::State::Connecting);
    ExpectIdleAfterCancel();
}

TEST_F(CancelTest, CancelBeforeTheFirstReadSendsNothing) {
    const int port = sim.StartTcp();
    UseTcp(port);
    // The cancel lands while the link is being opened: no read follows.
    waiting.whileWaiting = [&] { conn->Cancel(); };
    const uint64_t before = sim.RequestCount();
    conn->OnConnectButton();
    ExpectIdleAfterCancel();
    EXPECT_LE(sim.RequestCount() - before, 1u);
}

TEST_F(CancelTest, CancelOverSerialLinkEndsWaitAndFreesPort) {
    const std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    sim.SetFault(atssim::LinkFault::NoAnswer);
    UseSerial(path, 0);
    AppSettings.m_nTimeout = 2000;
    waiting.whileWaiting = [&] {
        std::this_thread::sleep_for(300ms);
        conn->Cancel();
    };
    const auto start = std::chrono::steady_clock::now();
    conn->OnConnectButton();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ExpectIdleAfterCancel();
    // The port was closed: it opens again, and the controller answers.
    sim.SetFault(atssim::LinkFault::None);
    AppSettings.m_nTimeout = 300;
    waiting.whileWaiting = nullptr;
    conn->OnConnectButton();
    EXPECT_EQ(state.m_bRunning.load(), 1u);
    conn->OnConnectButton();
}

TEST_F(CancelTest, CancelWhenIdleChangesNothing) {
    conn->Cancel();
    EXPECT_FALSE(conn->IsConnecting());
    EXPECT_TRUE(waiting.calls.empty());
}

// --- serial port names and permissions ---

TEST(SerialOpenError, PermissionErrorSaysWhyBesideThePortName) {
    struct Row {
        int err;
        std::u16string text;
    } rows[] = {
        {ENOENT, u"MSG_CON_COM_ERR /dev/ttyUSB7."},
        {EBUSY, u"MSG_CON_COM_ERR /dev/ttyUSB7."},
        {0, u"MSG_CON_COM_ERR /dev/ttyUSB7."},
        {EACCES, u"MSG_CON_COM_ERR /dev/ttyUSB7.\nMSG_CON_COM_ACCESS"},
        {EPERM, u"MSG_CON_COM_ERR /dev/ttyUSB7.\nMSG_CON_COM_ACCESS"},
    };
    for (const Row& r : rows) EXPECT_EQ(SerialOpenErrorText(u"/dev/ttyUSB7", r.err), r.text) << r.err;
}

// A user who may not open the device (not in its group) gets EACCES from the
// library, as the connection needs it to explain the failure.
TEST(SerialOpenError, DeviceWithoutPermissionGivesEacces) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    ASSERT_EQ(chmod(slave.c_str(), 0), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root opens anything: drop to an unprivileged user first.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        errno = 0;
        MBUS_HANDLE h = Mbus_ComOpen(slave.c_str());
        _exit(h == nullptr && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A by-id name longer than the 63-character field is stored as a name that
// fits and opens the same device.
class LongPortNameTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("ats-ports-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "by-id");
        std::filesystem::create_directories(dir / "by-path");
    }
    void TearDown() override {
        ConnectionTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(LongPortNameTest, StoredNameFitsAndOpensTheSameDevice) {
    const std::string pty = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(pty.empty());
    const std::string target = std::filesystem::canonical(pty).string();
    const std::string longName =
        (dir / "by-id" / "usb-FTDI_FT232R_USB_UART_A10KXYZW-if00-port0-with-a-rather-long-vendor-suffix")
            .string();
    std::filesystem::create_symlink(target, longName);
    ASSERT_GT(longName.size(), 63u);

    struct Row {
        const char* name;
        std::string port;
        std::string expected;
    } rows[] = {
        {"short name kept as it is", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"exactly 63 kept", std::string(63, 'x'), std::string(63, 'x')},
        {"long name resolved to the device", longName, target},
        {"long name to nothing", longName + "-gone", ""},
        {"empty", "", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Mbus_ComStoredName(r.port, 63, (dir / "by-path").string()), r.expected) << r.name;

    // A fitting by-path link to the same device is preferred: it survives a
    // re-plug into the same socket.
    const std::string byPath = (dir / "by-path" / "pci-0:14.0-usb-0:2:1.0-port0").string();
    ASSERT_LE(byPath.size(), 63u);
    std::filesystem::create_symlink(target, byPath);
    std::filesystem::create_symlink("/dev/null", dir / "by-path" / "a-other");
    EXPECT_EQ(Mbus_ComStoredName(longName, 63, (dir / "by-path").string()), byPath);

    // The stored name connects to the controller behind the long name.
    const std::string stored = Mbus_ComStoredName(longName, 63, (dir / "by-path").string());
    ASSERT_FALSE(stored.empty());
    ASSERT_LE(stored.size(), 63u);
    UseSerial(stored, 0);
    EXPECT_EQ(TextUtil::ToUtf8(AppSettings.m_szPort), stored);
    conn->OnConnectButton();
    EXPECT_EQ(state.m_bRunning.load(), 1u);
    EXPECT_TRUE(view.errors.empty());
    conn->OnConnectButton();
    ExpectIdle();
}

// Serial framings over a pseudo-terminal.
class SerialConnectionTest : public ConnectionTest, public ::testing::WithParamInterface<atssim::Framing> {};

TEST_P(SerialConnectionTest, ConnectsOverPty) {
    const std::string path = sim.StartPty(GetParam());
    ASSERT_FALSE(path.empty());
    sim.SetFirmwareVersion(23);
    sim.SetRegister(12, 229);
    UseSerial(path, GetParam() == atssim::Framing::Rtu ? 0 : 1);
    conn->OnConnectButton();
    ExpectConnected(u"IDD_CPLZELNOR_DIALOG [" + TextUtil::FromUtf8(path) + u" fw:2.3]");
    ASSERT_TRUE(WaitForPolls(8));
    EXPECT_EQ(state.m_snapshot.m_nUf2[0].load(), 229u);
    conn->OnConnectButton();
    ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(Framings, SerialConnectionTest,
                         ::testing::Values(atssim::Framing::Rtu, atssim::Framing::Ascii),
                         [](const auto& info) {
                             return info.param == atssim::Framing::Rtu ? "Rtu" : "Ascii";
                         });

// What the controller sees of the panel's link constants: the unit id and
// line settings of the settings file, 10 identification reads of 4 attempts
// (3 retries), and poll reads of 3 attempts (2 retries).
TEST_F(ConnectionTest, IdentificationReadsTenTimesWithThreeRetriesEach) {
    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "rtu");
        sim.Stop();
        sim.SetFault(atssim::LinkFault::NoAnswer);
        if (tcp) {
            UseTcp(sim.StartTcp());
        } else {
            std::string path = sim.StartPty(atssim::Framing::Rtu);
            ASSERT_FALSE(path.empty());
            UseSerial(path, 0);
        }
        AppSettings.m_nTimeout = 20;
        const uint64_t before = sim.ReceivedCount();
        view.errors.clear();
        conn->OnConnectButton();
        ASSERT_EQ(view.errors, std::vector<std::u16string>{u"MSG_CON_IDENT_ERR"});
        // The last request may still be on its way to the controller.
        for (int i = 0; i < 100 && sim.ReceivedCount() - before < 40; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(sim.ReceivedCount() - before, 40u);
        ExpectIdle();
        sim.SetFault(atssim::LinkFault::None);
    }
}

TEST_F(ConnectionTest, UnitIdAndLineSettingsComeFromTheSettings) {
    const std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    sim.SetUnitId(17);
    UseSerial(path, 0);
    AppSettings.m_nUnitId = 17;
    AppSettings.m_nSpeed = 4;     // 19200
    AppSettings.m_nStopBits = 1;  // two
    conn->OnConnectButton();
    ASSERT_TRUE(view.errors.empty());
    ASSERT_TRUE(WaitForPolls(8));
    EXPECT_EQ(sim.LastRequestUnit(), 17);
    const atssim::LineSettings line = sim.CurrentLine();
    EXPECT_EQ(line.baud, 19200);
    EXPECT_EQ(line.stopBits, 2);
    conn->OnConnectButton();
    ExpectIdle();

    // Another unit id in the settings: the controller is not addressed.
    AppSettings.m_nUnitId = 18;
    AppSettings.m_nTimeout = 20;
    AppSettings.m_nSpeed = 0;  // 2400
    AppSettings.m_nStopBits = 0;
    conn->OnConnectButton();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(sim.LastRequestUnit(), 18);
    EXPECT_EQ(sim.CurrentLine().baud, 2400);
    EXPECT_EQ(sim.CurrentLine().stopBits, 1);
    ExpectIdle();
}

TEST_F(ConnectionTest, PollReadsMakeThreeAttempts) {
    // Every third request answered: with 2 retries every poll read gets
    // through on its last attempt, so the controller sees 3 requests a read.
    const int port = sim.StartTcp();
    UseTcp(port);
    conn->OnConnectButton();
    ASSERT_EQ(state.m_bRunning.load(), 1u);
    conn->StopWorkers();
    const uint64_t before = sim.ReceivedCount();
    sim.SetAnswerEvery(3);
    AppSettings.m_nTimeout = 20;
    state.m_bRunning.store(1);
    std::thread poller([&] { PollThread(&state, g_hModbus, AppSettings); });
    for (int i = 0; i < 500 && state.m_nOkCount.load() < 12; ++i) std::this_thread::sleep_for(10ms);
    state.m_bRunning.store(0);
    poller.join();
    const uint64_t requests = sim.ReceivedCount() - before;
    const uint32_t failed = state.m_nErrCount.load();
    EXPECT_GE(state.m_nOkCount.load(), 12u);
    EXPECT_EQ(requests % 3, 0u) << requests;
    // Reads that failed are only the steps skipped at the stop.
    EXPECT_LT(failed, 8u);
    sim.SetAnswerEvery(1);
    conn->OnConnectButton();
    ExpectIdle();
}

// The controller answers late, by a random time up to 2.5 time-outs, and
// every status register holds a value of its own: the snapshot never shows a
// value from another block.
TEST_F(ConnectionTest, LateAnsweringControllerNeverShiftsTheSnapshot) {
    const std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    for (int r = 11; r <= 25; ++r) sim.SetRegister(r, static_cast<uint16_t>(1000 + r));
    for (int r : {26, 27, 29, 30}) sim.SetRegister(r, static_cast<uint16_t>(2000 + r));
    sim.SetRegister(125, 1250);
    sim.SetRegister(126, 1260);
    UseSerial(path, 0);
    AppSettings.m_nTimeout = 80;
    sim.SetLatency(0, 200);
    sim.SetPaced(true);
    conn->OnConnectButton();
    ASSERT_EQ(state.m_bRunning.load(), 1u) << "identification failed";
    const StatusSnapshot& s = state.m_snapshot;
    int seen = 0;
    for (int i = 0; i < 300 && state.m_nOkCount.load() < 40; ++i) {
        auto ownOrNone = [](uint32_t v, uint32_t own) { return v == 0 || v == own; };
        EXPECT_PRED2(ownOrNone, s.m_nUf1[0].load(), 1011u);
        EXPECT_PRED2(ownOrNone, s.m_nUf2[0].load(), 1012u);
        EXPECT_PRED2(ownOrNone, s.m_nF1.load(), 1023u);
        EXPECT_PRED2(ownOrNone, s.m_nT1.load(), 2026u);
        EXPECT_PRED2(ownOrNone, s.m_nDon.load(), 2029u);
        EXPECT_PRED2(ownOrNone, s.m_nT1Set.load(), 1250u);
        if (s.m_nUf1[0].load() != 0) ++seen;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(seen, 0);
    EXPECT_GT(state.m_nOkCount.load(), 0u);
    // Answers later than the time-out came in the poller's quiet waits.
    EXPECT_GT(state.m_nLateAnswerMs.load(), 80u);
    conn->OnConnectButton();
    ExpectIdle();
}

TEST_F(ConnectionTest, DeviceAnsweringTooLateToBeIdentifiedIsSeenLate) {
    // Every answer comes after its read has given up: the identification
    // fails, and the state says why for the window.
    const std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    UseSerial(path, 0);
    // The answer to a read's request lands in the quiet wait after it: after
    // its four attempts (320 ms) and before the quiet time has passed (the last
    // attempt's sending + 240 ms), with 80 ms to spare either side for a slow
    // machine that spreads the attempts out.
    AppSettings.m_nTimeout = 80;
    sim.SetLatency(400, 400);
    sim.SetWhileBusy(atssim::WhileBusy::Drop);
    state.m_nLateAnswerMs.store(12345);  // from an earlier connect
    conn->OnConnectButton();
    ASSERT_EQ(view.errors, std::vector<std::u16string>{u"MSG_CON_IDENT_ERR"});
    ExpectIdle();
    EXPECT_GE(state.m_nLateAnswerMs.load(), 400u);
    EXPECT_LT(state.m_nLateAnswerMs.load(), 12345u);

    // A connect to a prompt device starts afresh.
    sim.SetLatency(0, 0);
    conn->OnConnectButton();
    EXPECT_EQ(state.m_bRunning.load(), 1u);
    EXPECT_EQ(state.m_nLateAnswerMs.load(), 0u);
    conn->OnConnectButton();
    ExpectIdle();
}

TEST_F(ConnectionTest, DisconnectFromASilentSerialControllerEndsWithinTheBound) {
    // The poller is inside a read (or the quiet wait before one) when the
    // button is pressed: the disconnect waits for that call, never longer.
    const std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    UseSerial(path, 0);
    AppSettings.m_nTimeout = 100;
    conn->OnConnectButton();
    ASSERT_EQ(state.m_bRunning.load(), 1u);
    sim.SetFault(atssim::LinkFault::NoAnswer);
    std::this_thread::sleep_for(450ms);
    const auto start = std::chrono::steady_clock::now();
    conn->OnConnectButton();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ExpectIdle();
    // Pause 500 ms + 3 attempts x 100 ms + quiet wait of at most 6 x 100 ms;
    // the limit only catches a hang.
    EXPECT_LT(ms.count(), 500 + 300 + 600 + 3000);
    RecordProperty("disconnect_ms", static_cast<int>(ms.count()));
}

}  // namespace

namespace {

// The panel through a serial device server: identified, polled with the
// served values, and its firmware shown in the serial form; the device
// server going away ends the polls as a dead link does.
TEST_F(ConnectionTest, RtuOverTcpConnectsPollsAndSeesTheServerGo) {
    const int port = sim.StartTcp("127.0.0.1", 0, atssim::Framing::Rtu);
    ASSERT_GT(port, 0);
    sim.SetFirmwareVersion(23);
    sim.SetRegister(11, 229);
    UseRtuOverTcp(port);
    EXPECT_EQ(LinkText(AppSettings), "RTU 127.0.0.1:" + std::to_string(port));
    conn->OnConnectButton();
    ExpectConnected(u"IDD_CPLZELNOR_DIALOG [RTU 127.0.0.1:" + TextUtil::Format("%d", port) + u" fw:2.3]");
    EXPECT_TRUE(conn->IsLinkOpen());
    ASSERT_TRUE(WaitForPolls(8));
    EXPECT_EQ(state.m_snapshot.m_nUf1[0].load(), 229u);
    // The device server drops the connection: reads fail from then on.
    sim.Stop();
    const uint32_t failed = state.m_nErrCount.load();
    EXPECT_TRUE(WaitFor([&] { return state.m_nErrCount.load() > failed; }, 10s));
    conn->OnConnectButton();
    ExpectIdle();
    // Nobody at the address: the usual message, with the address.
    conn->OnConnectButton();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], u"MSG_CON_TCP_ERR 127.0.0.1:" + TextUtil::Format("%d", port) + u".");
    ExpectIdle();
}

// A port that does not take a setting fails the connect with the port and
// the setting named, and nothing is sent: a pseudo-terminal has no RS-485
// mode. A link options file with an error fails it before anything opens.
TEST_F(ConnectionTest, RefusedSettingOrBadOptionsFailTheConnectByName) {
    const std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    UseSerial(path, 0);
    WriteOptions("# ours\nrs485 = true\n");
    conn->OnConnectButton();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], u"MSG_CON_COM_SETUP_ERR\n" + TextUtil::FromUtf8(path) + u": TEXT_LINE_RS485.");
    EXPECT_EQ(sim.ReceivedCount(), 0u);
    ExpectIdle();

    WriteOptions("turnaround_ms=20000\nspeed=9600\n");
    conn->OnConnectButton();
    ASSERT_EQ(view.errors.size(), 2u);
    EXPECT_EQ(view.errors[1],
              u"MSG_CON_OPTIONS_ERR\n" + TextUtil::FromUtf8(options.File("ats-panel.conf")) +
                  u"\nline 1: turnaround_ms must be a number from 0 to 10000\nline 2: unknown key speed");
    ExpectIdle();

    // Sound options: connected, with the turnaround kept between requests.
    WriteOptions("turnaround_ms=30\nrs485=false\n");
    view.errors.clear();
    conn->OnConnectButton();
    ExpectConnected(u"IDD_CPLZELNOR_DIALOG [" + TextUtil::FromUtf8(path) + u" fw:25.8]");
    conn->OnConnectButton();
    ExpectIdle();
}

// Each refused setting is told with the value asked for.
TEST(RefusedSetting, NamesTheSettingAndTheValue) {
    CAppSettings s;
    TextUtil::CopyToArray(s.m_szPort, 64, u"/dev/ttyUSB0");
    s.m_nSpeed = 4;  // 19200
    s.m_nParity = 2;
    s.m_nStopBits = 1;
    s.m_nProtocol = 1;
    const std::u16string head = u"MSG_CON_COM_SETUP_ERR\n/dev/ttyUSB0: ";
    EXPECT_EQ(RefusedSettingText(s, MBUS_LINE_SPEED), head + u"TEXT_LINE_SPEED 19200.");
    EXPECT_EQ(RefusedSettingText(s, MBUS_LINE_DATA_BITS), head + u"TEXT_LINE_DATA_BITS 7.");
    EXPECT_EQ(RefusedSettingText(s, MBUS_LINE_PARITY), head + u"TEXT_LINE_PARITY TEXT_PARITY_EVEN.");
    EXPECT_EQ(RefusedSettingText(s, MBUS_LINE_STOP_BITS), head + u"TEXT_LINE_STOP_BITS 2.");
    EXPECT_EQ(RefusedSettingText(s, MBUS_LINE_RS485), head + u"TEXT_LINE_RS485.");
}

}  // namespace
