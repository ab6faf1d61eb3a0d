// The controller search's order and waits, and the search run against a fake
// line: what it finds, where it stops, and that a cancel ends it between
// probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "link/AtsRegisters.h"
#include "link/ControllerSearch.h"

namespace {

const SearchSetting kRtu9600N{MBUS_PROTOCOL_RTU, 9600, MBUS_COM_PARITY_NONE};
const SearchSetting kAscii19200O{MBUS_PROTOCOL_ASCII, 19200, MBUS_COM_PARITY_ODD};

size_t IndexOf(const std::vector<SearchProbe>& order, const SearchProbe& probe) {
    return static_cast<size_t>(std::find(order.begin(), order.end(), probe) - order.begin());
}

TEST(ControllerSearch, EveryStorableSettingAndUnitOnceLikelyOnesFirst) {
    SearchOptions o;
    o.current = {MBUS_PROTOCOL_ASCII, 4800, MBUS_COM_PARITY_EVEN};
    o.currentUnit = 42;
    const std::vector<SearchProbe> order = SearchOrder(o);
    // Two framings, five speeds, three parities, 247 units, each once.
    ASSERT_EQ(SearchSettings().size(), 30u);
    ASSERT_EQ(order.size(), 30u * 247u);
    std::set<std::tuple<int, int, int, int>> seen;
    for (const SearchProbe& p : order)
        seen.insert({p.setting.framing, p.setting.baud, p.setting.parity, p.unit});
    EXPECT_EQ(seen.size(), order.size());
    // The current setting and unit, then its units 1-10.
    EXPECT_EQ(order[0], (SearchProbe{o.current, 42}));
    for (int u = 1; u <= 10; ++u) EXPECT_EQ(order[static_cast<size_t>(u)], (SearchProbe{o.current, u}));
    // The likely settings with units 1-10 come before anything else.
    const size_t likelyEnd = 11 + 4 * 11;
    for (const SearchSetting& s :
         {kRtu9600N, SearchSetting{MBUS_PROTOCOL_RTU, 19200, MBUS_COM_PARITY_EVEN}}) {
        EXPECT_LT(IndexOf(order, {s, 1}), likelyEnd);
        EXPECT_LT(IndexOf(order, {s, 10}), likelyEnd);
        EXPECT_LT(IndexOf(order, {s, 42}), likelyEnd);
        EXPECT_GE(IndexOf(order, {s, 11}), likelyEnd);
    }
    EXPECT_GE(IndexOf(order, {kAscii19200O, 1}), likelyEnd);
    // Units 1-10 at every setting before any other unit anywhere.
    EXPECT_LT(IndexOf(order, {kAscii19200O, 10}), IndexOf(order, {kRtu9600N, 11}));
    for (size_t i = 0; i < 30u * 11u; ++i) {  // 30 settings x units 1-10 and the current 42
        EXPECT_TRUE(order[i].unit <= 10 || order[i].unit == 42) << i;
    }
    EXPECT_LT(IndexOf(order, {kAscii19200O, 200}), order.size());
}

TEST(ControllerSearch, UnitRangeAndSocket) {
    SearchOptions o;
    o.firstUnit = 1;
    o.lastUnit = 10;
    o.currentUnit = 1;
    EXPECT_EQ(SearchOrder(o).size(), 30u * 10u);
    SearchOptions tcp;
    tcp.socket = true;
    tcp.currentUnit = 200;
    const std::vector<SearchProbe> units = SearchOrder(tcp);
    ASSERT_EQ(units.size(), 247u);
    EXPECT_EQ(units[0].unit, 200);
    EXPECT_EQ(units[1].unit, 1);
    EXPECT_EQ(units[11].unit, 11);
    EXPECT_EQ(units.back().unit, 247);
    EXPECT_EQ(SearchWorstCaseMs(tcp), 247 * kSearchDefaultLatencyMs);
}

TEST(ControllerSearch, ProbeWaitIsTheRequestsWireTimeAndTheLatency) {
    // A probe waits for the answer to begin: the request, the silence before
    // it and the answer's first character on the wire, and the latency.
    const struct {
        SearchSetting setting;
        int stopBits;
        bool socket;
        int waitMs;
    } cases[] = {
        // 8 + 1 characters and 3.5 of silence, 10 bits each, at 9600 baud: 13.02 ms.
        {kRtu9600N, 1, false, 14 + 100},
        // With parity and two stop bits at 19200: 12 bits a character, 7.8 ms.
        {{MBUS_PROTOCOL_RTU, 19200, MBUS_COM_PARITY_EVEN}, 2, false, 8 + 100},
        // ASCII 7E1: 17 + 1 characters of 10 bits at 2400 baud, 75 ms.
        {{MBUS_PROTOCOL_ASCII, 2400, MBUS_COM_PARITY_EVEN}, 1, false, 75 + 100},
        {kRtu9600N, 1, true, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeWaitMs(c.setting, c.stopBits, 100, c.socket), c.waitMs) << c.setting.baud;
}

// A line with devices on it: each answers at its own setting and unit.
class FakeLine : public ISearchLink {
public:
    struct Device {
        SearchSetting setting;
        int unit;
        int result;  // > 0: answers with code and firmware; < 0 an exception
        uint16_t code;
        uint16_t firmware;
    };
    explicit FakeLine(std::vector<Device> on = {}) : devices(std::move(on)) {}

    std::vector<Device> devices;
    std::vector<SearchProbe> probes;
    SearchSetting line;
    bool refuse = false;
    std::function<void()> onProbe;

    bool Use(const SearchSetting& setting) override {
        line = setting;
        return !refuse;
    }
    int ReadIdentification(int unit, int waitMs, uint16_t* registers, int capacity) override {
        EXPECT_GT(waitMs, 0);
        EXPECT_GE(capacity, 2);
        probes.push_back({line, unit});
        if (onProbe) onProbe();
        for (const Device& d : devices) {
            if (!(d.setting == line) || d.unit != unit) continue;
            if (d.result < 0) return d.result;
            registers[0] = d.code;
            registers[1] = d.firmware;
            return 2;
        }
        return MBUS_ERR_TIMEOUT;
    }
};

TEST(ControllerSearch, StopsAtTheFirstControllerFarDownTheList) {
    FakeLine line({{kAscii19200O, 200, 2, AtsRegisters::kDeviceCode, 23}});
    std::atomic<bool> cancel{false};
    SearchProgress last;
    const SearchResult r =
        RunSearch(line, SearchOptions{}, false, cancel, [&](const SearchProgress& p) { last = p; });
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_TRUE(r.found[0].controller);
    EXPECT_EQ(r.found[0].firmware, 23);
    EXPECT_EQ(r.found[0].probe, (SearchProbe{kAscii19200O, 200}));
    EXPECT_EQ(line.probes.back(), r.found[0].probe);  // nothing after it
    EXPECT_EQ(last.done, line.probes.size());
    EXPECT_GT(last.msLeft, 0);
    EXPECT_FALSE(r.cancelled);
}

TEST(ControllerSearch, FindAllListsEveryDeviceAndWhatItIs) {
    FakeLine line({{kRtu9600N, 3, 2, AtsRegisters::kDeviceCode, 21},
                   {kRtu9600N, 5, 2, 7, 1},
                   {kAscii19200O, 9, MBUS_ERR_EXCEPTION_BASE - 2, 0, 0},
                   // A gateway saying that nothing answers at that unit.
                   {kRtu9600N, 6, MBUS_ERR_EXCEPTION_BASE - 11, 0, 0}});
    std::atomic<bool> cancel{false};
    SearchOptions o;
    o.lastUnit = 10;
    std::vector<FoundDevice> reported;
    SearchProgress last;
    const SearchResult r = RunSearch(
        line, o, true, cancel, [&](const SearchProgress& p) { last = p; },
        [&](const FoundDevice& d) { reported.push_back(d); });
    ASSERT_EQ(r.found.size(), 3u);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_TRUE(r.found[0].controller);
    EXPECT_EQ(r.found[0].probe.unit, 3);
    EXPECT_FALSE(r.found[1].controller);  // another Modbus device
    EXPECT_EQ(r.found[1].deviceCode, 7);
    EXPECT_FALSE(r.found[2].controller);  // answers, with an exception
    EXPECT_EQ(r.found[2].deviceCode, 0);
    EXPECT_EQ(line.probes.size(), 300u);
    EXPECT_EQ(last.done, 300u);
    EXPECT_EQ(last.msLeft, 0);
}

TEST(ControllerSearch, ACancelEndsItBeforeTheNextProbeAndARefusedLineEndsIt) {
    FakeLine line;
    std::atomic<bool> cancel{false};
    line.onProbe = [&] {
        if (line.probes.size() == 50) cancel = true;
    };
    const SearchResult r = RunSearch(line, SearchOptions{}, true, cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(line.probes.size(), 50u);

    FakeLine refusing;
    refusing.refuse = true;
    std::atomic<bool> never{false};
    const SearchResult refused = RunSearch(refusing, SearchOptions{}, true, never);
    EXPECT_TRUE(refused.lineFailed);
    EXPECT_TRUE(refusing.probes.empty());
}

}  // namespace

// Against the simulated controller on a pseudo-terminal, through the master.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "SimOnLine.h"
#include "link/MbusSearchLink.h"
#include "sim/SimController.h"

namespace {

TEST(ControllerSearchOnALine, FindsTheSimulatorAtItsUnitAskingEachUnitOnce) {
    atssim::SimController sim;
    sim.SetUnitId(7);
    const std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    MbusSearchLink link = MbusSearchLink::Serial(path);
    SearchOptions o;
    o.lastUnit = 10;
    std::atomic<bool> cancel{false};
    const SearchResult r = RunSearch(link, o, false, cancel);
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_TRUE(r.found[0].controller);
    EXPECT_EQ(r.found[0].probe, (SearchProbe{kRtu9600N, 7}));
    // Units 1 to 7, each once: no probe repeated, none sent after the find.
    EXPECT_EQ(sim.ReceivedCount(), 7u);
    EXPECT_EQ(sim.LastRequestUnit(), 7);
    sim.Stop();
}

TEST(ControllerSearchOnALine, AnInterruptEndsAProbeInProgressAndNoneFollows) {
    atssim::SimController sim;
    const std::string path = ServeSilentLine(sim);
    ASSERT_FALSE(path.empty());
    MbusSearchLink link = MbusSearchLink::Serial(path);
    SearchOptions o;
    o.deviceLatencyMs = 5000;  // each probe would wait five seconds
    std::atomic<bool> cancel{false};
    std::thread user([&] {
        while (sim.ReceivedCount() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
        link.Interrupt();
    });
    const SearchResult r = RunSearch(link, o, true, cancel);
    user.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.found.empty());
    EXPECT_EQ(sim.ReceivedCount(), 1u);
    sim.Stop();
}

}  // namespace

namespace {

// A device at a setting far down the list: every request at another speed or
// parity reaches it garbled, so it is found only where it truly listens.
TEST(ControllerSearchOnALine, FindsTheSimulatorAtItsOwnSpeedAndParity) {
    atssim::SimController sim;
    const std::string path = ServeOwnLine(sim, 3, 19200, 1);
    ASSERT_FALSE(path.empty());
    MbusSearchLink link = MbusSearchLink::Serial(path);
    SearchOptions o;
    o.lastUnit = 5;
    o.deviceLatencyMs = 20;
    std::atomic<bool> cancel{false};
    const SearchResult r = RunSearch(link, o, false, cancel);
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_TRUE(r.found[0].controller);
    EXPECT_EQ(r.found[0].probe, (SearchProbe{{MBUS_PROTOCOL_RTU, 19200, MBUS_COM_PARITY_ODD}, 3}));
    // Heard: units 1 to 3 at its own setting, nothing at any other, nothing after.
    EXPECT_EQ(sim.ReceivedCount(), 3u);
    EXPECT_EQ(sim.LastRequestUnit(), 3);
    sim.Stop();
}

}  // namespace

namespace {

// One line with several devices on it: what the master sends reaches every
// device, at the speed and parity the master set, and what any device sends
// reaches the master.
class SharedLine {
public:
    explicit SharedLine(size_t devices) {
        m_bus = OpenRaw(m_busPath);
        for (size_t i = 0; i < devices; ++i) {
            std::string path;
            m_devices.push_back(OpenRaw(path));
            m_devicePaths.push_back(path);
        }
        m_thread = std::thread([this] { Relay(); });
    }
    ~SharedLine() {
        m_stop = true;
        m_thread.join();
        close(m_bus);
        for (int fd : m_devices) close(fd);
    }
    // Where the master opens the line, and where device i is served.
    const std::string& Path() const { return m_busPath; }
    const std::string& DevicePath(size_t i) const { return m_devicePaths[i]; }

private:
    static int OpenRaw(std::string& slavePath) {
        int master = -1, slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return -1;
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        close(slave);
        slavePath = name;
        return master;
    }
    void Relay() {
        std::vector<pollfd> fds{{m_bus, POLLIN, 0}};
        for (int fd : m_devices) fds.push_back({fd, POLLIN, 0});
        uint8_t buffer[512];
        while (!m_stop) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                // A side that nobody holds open reports a hang-up: nothing to read.
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) continue;
                if (i == 0) {
                    termios sent{};
                    tcgetattr(m_bus, &sent);
                    const int baud = Mbus_TerminalBaud(m_bus);
                    for (int fd : m_devices) {
                        tcsetattr(fd, TCSANOW, &sent);
                        Mbus_SetTerminalBaud(fd, baud);
                        (void)!write(fd, buffer, static_cast<size_t>(n));
                    }
                } else {
                    (void)!write(m_bus, buffer, static_cast<size_t>(n));
                }
            }
        }
    }

    int m_bus = -1;
    std::string m_busPath;
    std::vector<int> m_devices;
    std::vector<std::string> m_devicePaths;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(ControllerSearchOnALine, FindAllFindsBothSimulatorsSharingALine) {
    SharedLine line(2);
    // Odd parity: a pseudo-terminal tells it from the others.
    const SearchSetting theirs{MBUS_PROTOCOL_RTU, 9600, MBUS_COM_PARITY_ODD};
    atssim::LineSettings own;
    own.baud = theirs.baud;
    own.parity = 1;
    atssim::SimController first, second;
    first.SetUnitId(3);
    second.SetUnitId(8);
    for (atssim::SimController* sim : {&first, &second}) sim->SetOwnLine(own);
    ASSERT_TRUE(first.StartSerial(line.DevicePath(0), atssim::Framing::Rtu));
    ASSERT_TRUE(second.StartSerial(line.DevicePath(1), atssim::Framing::Rtu));
    MbusSearchLink link = MbusSearchLink::Serial(line.Path());
    SearchOptions o;
    o.lastUnit = 10;
    o.deviceLatencyMs = 20;
    std::atomic<bool> cancel{false};
    const SearchResult r = RunSearch(link, o, true, cancel);
    ASSERT_EQ(r.found.size(), 2u);
    EXPECT_EQ(r.found[0].probe, (SearchProbe{theirs, 3}));
    EXPECT_EQ(r.found[1].probe, (SearchProbe{theirs, 8}));
    EXPECT_TRUE(r.found[0].controller && r.found[1].controller);
    first.Stop();
    second.Stop();
}

TEST(ControllerSearchOnALine, ASilentLineEndsWithNoneFoundWithinItsStatedTime) {
    atssim::SimController sim;
    const std::string path = ServeSilentLine(sim);
    ASSERT_FALSE(path.empty());
    MbusSearchLink link = MbusSearchLink::Serial(path);
    SearchOptions o;
    o.lastUnit = 2;
    o.deviceLatencyMs = 10;
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    SearchProgress last;
    const SearchResult r = RunSearch(link, o, true, cancel, [&](const SearchProgress& p) { last = p; });
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_TRUE(r.found.empty());
    EXPECT_FALSE(r.cancelled || r.lineFailed);
    EXPECT_EQ(last.done, 60u);
    // The stated time, with room for opening the port at each setting and a
    // slow machine; a quiet wait after each silent probe would take seconds.
    EXPECT_LT(tookMs, 2 * SearchWorstCaseMs(o) + 3000);
    sim.Stop();
}

}  // namespace
