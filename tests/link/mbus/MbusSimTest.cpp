// The master against the simulated controller on each framing: the panel's
// reads and writes, and the faults the simulator can put on the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MbusPeers.h"
#include "link/mbus/mbus.h"
#include "sim/SimController.h"

using atssim::LinkFault;
using atssim::SimController;

namespace {

enum class Link { Tcp, Rtu, Ascii, RtuOverTcp };

class AgainstSim : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        sim.SetSteady(true);
        if (GetParam() == Link::Tcp) {
            int port = sim.StartTcp("127.0.0.1", 0);
            ASSERT_GT(port, 0);
            handle = Mbus_TcpOpen("127.0.0.1", port, 2000);
        } else if (GetParam() == Link::RtuOverTcp) {
            int port = sim.StartTcp("127.0.0.1", 0, atssim::Framing::Rtu);
            ASSERT_GT(port, 0);
            handle = Mbus_RtuOverTcpOpen("127.0.0.1", port, 2000);
        } else {
            bool ascii = GetParam() == Link::Ascii;
            std::string path = sim.StartPty(ascii ? atssim::Framing::Ascii : atssim::Framing::Rtu);
            ASSERT_FALSE(path.empty());
            Mbus_SetProtocol(nullptr, ascii ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU);
            handle = Mbus_ComOpen(path.c_str());
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(Mbus_ComSetup(handle, MBUS_COM_SPEED_19200, ascii ? MBUS_COM_BITS_7 : MBUS_COM_BITS_8,
                                    MBUS_COM_PARITY_EVEN, MBUS_COM_STOP_1),
                      1);
        }
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        Mbus_ComClose(handle);
        sim.Stop();
    }
    bool Serial() const { return GetParam() != Link::Tcp; }

    SimController sim;
    MBUS_HANDLE handle = nullptr;
    uint16_t buf[64] = {};
};

TEST_P(AgainstSim, IdentifiesTheController) {
    sim.SetFirmwareVersion(0x0102);
    ASSERT_EQ(Mbus_Read03(handle, 1, 0, 2, buf, 64, 500, 3), 2);
    EXPECT_EQ(buf[0], 25);
    EXPECT_EQ(buf[1], 0x0102);
}

TEST_P(AgainstSim, AnswersEveryBlockOfThePollCycle) {
    struct Block {
        int start, count;
    } cycle[] = {{11, 15}, {125, 2}, {129, 2}, {100, 1}, {106, 9}, {26, 2}, {29, 2}, {41, 4}};
    for (const Block& b : cycle) {
        ASSERT_EQ(Mbus_Read03(handle, 1, b.start, b.count, buf, 64, 500, 2), b.count) << b.start;
        for (int i = 0; i < b.count; ++i) EXPECT_EQ(buf[i], sim.GetRegister(b.start + i)) << b.start + i;
    }
    EXPECT_EQ(sim.RequestCount(), 8u);
}

TEST_P(AgainstSim, WritesReachTheController) {
    EXPECT_GT(Mbus_Write06(handle, 1, 107, 200, 300, 3), 0);
    EXPECT_EQ(sim.GetRegister(107), 200);
    ASSERT_EQ(sim.Writes().size(), 1u);
    EXPECT_EQ(sim.Writes()[0].reg, 107);
}

TEST_P(AgainstSim, LinkFaultsGiveTheirCodes) {
    struct Row {
        LinkFault fault;
        int exception;
        int serialCode;
        int tcpCode;
    } rows[] = {
        {LinkFault::NoAnswer, 0, MBUS_ERR_TIMEOUT, MBUS_ERR_TIMEOUT},
        {LinkFault::BadChecksum, 0, MBUS_ERR_CRC, 2},  // no checksum on TCP
        {LinkFault::Exception, 4, -4, -4},
        {LinkFault::Exception, 6, -6, -6},
        {LinkFault::WrongUnit, 0, MBUS_ERR_UNIT, MBUS_ERR_UNIT},
    };
    for (const Row& r : rows) {
        sim.SetFault(r.fault, 0, r.exception);
        EXPECT_EQ(Mbus_Read03(handle, 1, 0, 2, buf, 64, 400, 1), Serial() ? r.serialCode : r.tcpCode)
            << static_cast<int>(r.fault);
    }
    sim.SetFault(LinkFault::None);
    EXPECT_EQ(Mbus_Read03(handle, 1, 0, 2, buf, 64, 200, 1), 2);
}

TEST_P(AgainstSim, LateAnswerIsNotTakenForTheNextRequest) {
    sim.SetFault(LinkFault::Delay, 300);
    EXPECT_EQ(Mbus_Read03(handle, 1, 0, 2, buf, 64, 100, 0), MBUS_ERR_TIMEOUT);
    sim.SetFault(LinkFault::None);
    // The late answer (registers 0-1) is waiting on the line when the next
    // request goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(Mbus_Read03(handle, 1, 107, 1, buf, 64, 1000, 0), 1);
    EXPECT_EQ(buf[0], 185);
}

TEST_P(AgainstSim, RetriesRepeatTheRequest) {
    sim.SetFault(LinkFault::Exception, 0, 6);  // busy: worth another try
    EXPECT_EQ(Mbus_Read03(handle, 1, 0, 2, buf, 64, 200, 2), -6);
    EXPECT_EQ(sim.RequestCount(), 3u);
    sim.SetFault(LinkFault::Exception, 0, 2);  // a definite answer: no retry
    EXPECT_EQ(Mbus_Read03(handle, 1, 0, 2, buf, 64, 200, 2), -2);
    EXPECT_EQ(sim.RequestCount(), 4u);
}

TEST_P(AgainstSim, TwoThreadsShareOneHandle) {
    // The poll thread and the window thread use one link at the same time.
    std::atomic<int> failures{0};
    auto poller = [&] {
        uint16_t local[64];
        for (int i = 0; i < 40; ++i)
            if (Mbus_Read03(handle, 1, 11, 15, local, 64, 1000, 2) != 15) failures++;
    };
    auto writer = [&] {
        for (int i = 0; i < 40; ++i)
            if (Mbus_Write06(handle, 1, 124, static_cast<uint16_t>(5 + i), 1000, 3) <= 0) failures++;
    };
    std::thread a(poller), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(sim.GetRegister(124), 44);
    EXPECT_EQ(sim.RequestCount(), 80u);
}

// A controller on a serial line that grows slow, as one behind a loaded
// gateway does: 1.6-1.9 s late at first, then 2.6-2.9 s, on the panel's 500 ms
// time-out with the polling's 2 retries; it ignores requests while busy. Each
// register holds its own address, so an answer to another request shows.
TEST(SimLateAnswers, ControllerGrowingSlowerNeverAnswersAnotherRequest) {
    SimController sim;
    sim.SetSteady(true);
    for (int r = 106; r <= 126; ++r) sim.SetRegister(r, static_cast<uint16_t>(r));
    const std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
    MBUS_HANDLE h = Mbus_ComOpen(path.c_str());
    ASSERT_NE(h, nullptr);
    sim.SetWhileBusy(atssim::WhileBusy::Drop);
    int foreign = 0, own = 0;
    auto read = [&](int reg) {
        uint16_t v[64] = {};
        int r = Mbus_Read03(h, 1, reg, 2, v, 64, 500, 2);
        if (r <= 0) return r;
        if (v[0] == reg && v[1] == reg + 1)
            ++own;
        else
            ++foreign;
        return r;
    };
    sim.SetLatency(1600, 1900);
    for (int reg : {106, 108, 110}) read(reg);
    EXPECT_GE(Mbus_LateAnswerMs(h), 1600);
    sim.SetLatency(2600, 2900);
    for (int reg : {112, 114, 116, 118}) read(reg);
    EXPECT_EQ(foreign, 0);
    EXPECT_GE(Mbus_LateAnswerMs(h), 2600);
    // No call could have its own answer in time; once the controller is quick
    // again the line is clean.
    EXPECT_EQ(own, 0);
    sim.SetLatency(0, 0);
    EXPECT_EQ(read(120), 2);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(foreign, 0);
    Mbus_ComClose(h);
    sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Links, AgainstSim,
                         ::testing::Values(Link::Tcp, Link::Rtu, Link::Ascii, Link::RtuOverTcp),
                         [](const auto& info) {
                             return info.param == Link::Tcp          ? "Tcp"
                                    : info.param == Link::Rtu        ? "Rtu"
                                    : info.param == Link::RtuOverTcp ? "RtuOverTcp"
                                                                     : "Ascii";
                         });

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// The silence before each request, as the device measures it, over the
// speeds and character sizes of a line: never shorter than 3.5 characters on
// RTU (1.75 ms above 19200 baud), never shorter than the turnaround time on
// either framing. Asserted as a lower bound only: two busy cores add to it.
TEST(LineDiscipline, TheDeviceSeesTheSilenceBeforeEveryRequest) {
    struct Row {
        const char* what;
        MBUS_PROTOCOL protocol;
        MBUS_COM_SPEED speed;
        MBUS_COM_PARITY parity;
        MBUS_COM_STOP stop;
        int turnaroundMs;
        double leastGapMs;
    };
    // clang-format off
    const Row rows[] = {
        {"rtu 2400 8N1",  MBUS_PROTOCOL_RTU, MBUS_COM_SPEED_2400,  MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1, 0, 3.5 * 10000.0 / 2400},
        {"rtu 4800 8E2",  MBUS_PROTOCOL_RTU, MBUS_COM_SPEED_4800,  MBUS_COM_PARITY_EVEN, MBUS_COM_STOP_2, 0, 3.5 * 12000.0 / 4800},
        {"rtu 9600 8N1",  MBUS_PROTOCOL_RTU, MBUS_COM_SPEED_9600,  MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1, 0, 3.5 * 10000.0 / 9600},
        {"rtu 14400 8O1", MBUS_PROTOCOL_RTU, MBUS_COM_SPEED_14400, MBUS_COM_PARITY_ODD,  MBUS_COM_STOP_1, 0, 3.5 * 11000.0 / 14400},
        {"rtu 19200 8N1", MBUS_PROTOCOL_RTU, MBUS_COM_SPEED_19200, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1, 0, 3.5 * 10000.0 / 19200},
        {"rtu 19200, turnaround 12 ms", MBUS_PROTOCOL_RTU, MBUS_COM_SPEED_19200, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1, 12, 12.0},
        {"ascii 9600, turnaround 8 ms", MBUS_PROTOCOL_ASCII, MBUS_COM_SPEED_9600, MBUS_COM_PARITY_EVEN, MBUS_COM_STOP_1, 8, 8.0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SimController sim;
        sim.SetSteady(true);
        sim.SetPaced(true);
        const bool ascii = row.protocol == MBUS_PROTOCOL_ASCII;
        const std::string path = sim.StartPty(ascii ? atssim::Framing::Ascii : atssim::Framing::Rtu);
        ASSERT_FALSE(path.empty());
        Mbus_SetProtocol(nullptr, row.protocol);
        MBUS_HANDLE h = Mbus_ComOpen(path.c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(
            Mbus_ComSetup(h, row.speed, ascii ? MBUS_COM_BITS_7 : MBUS_COM_BITS_8, row.parity, row.stop), 1);
        ASSERT_EQ(Mbus_SetTurnaround(h, row.turnaroundMs), 1);
        uint16_t regs[16];
        // Back to back, as the poller asks: each request right after an answer.
        for (int i = 0; i < 8; ++i) ASSERT_EQ(Mbus_Read03(h, 1, 11, 2, regs, 16, 2000, 0), 2) << row.what;
        const std::vector<double> gaps = sim.RequestGapsMs();
        ASSERT_EQ(gaps.size(), 8u) << row.what;
        // The first request follows nothing on the line.
        for (size_t i = 1; i < gaps.size(); ++i)
            EXPECT_GE(gaps[i], row.leastGapMs) << row.what << " request " << i;
        Mbus_ComClose(h);
    }
}

// The turnaround time holds on a socket too (a device server passes the
// requests to its line as they come), and takes values within its range only.
TEST(LineDiscipline, TurnaroundOnASocket) {
    SimController sim;
    sim.SetSteady(true);
    const int port = sim.StartTcp("127.0.0.1", 0, atssim::Framing::Rtu);
    ASSERT_GT(port, 0);
    MBUS_HANDLE h = Mbus_RtuOverTcpOpen("127.0.0.1", port, 2000);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Mbus_SetTurnaround(h, -1), MBUS_ERR_ARGUMENT);
    EXPECT_EQ(Mbus_SetTurnaround(h, 10001), MBUS_ERR_ARGUMENT);
    ASSERT_EQ(Mbus_SetTurnaround(h, 40), 1);
    uint16_t regs[4];
    ASSERT_EQ(Mbus_Read03(h, 1, 0, 2, regs, 4, 1000, 0), 2);
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Mbus_Read03(h, 1, 0, 2, regs, 4, 1000, 0), 2);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(3 * 40));
    Mbus_ComClose(h);
    EXPECT_EQ(Mbus_SetTurnaround(h, 5), MBUS_ERR_HANDLE);
}

// A serial line that never falls silent gets no request: the attempt gives
// up after its time-out, having sent nothing into the traffic.
TEST(LineDiscipline, NoRequestIntoALineThatNeverFallsSilent) {
    mbustest::PtyPair pty;
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
    MBUS_HANDLE h = Mbus_ComOpen(pty.slavePath.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Mbus_ComSetup(h, MBUS_COM_SPEED_2400, MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1),
              1);
    std::atomic<bool> talking{true};
    std::thread other([&] {
        const uint8_t byte = 0x55;
        // Another talker, a byte every 2 ms: well inside 3.5 characters at 2400.
        while (talking) {
            [[maybe_unused]] ssize_t w = write(pty.master, &byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Let the line carry something before the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint16_t regs[4];
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, regs, 4, 200, 0), MBUS_ERR_LINE_BUSY);
    talking = false;
    other.join();
    // Whatever the master wrote is on the master side of the pty: none of it a request.
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    uint8_t seen[256];
    ssize_t n;
    size_t requests = 0;
    while ((n = read(pty.master, seen, sizeof seen)) > 0) requests += static_cast<size_t>(n);
    EXPECT_EQ(requests, 0u);
    Mbus_ComClose(h);
}

}  // namespace

namespace {

// Sockets open by host name and by IPv6 address, each framing; a name that
// does not resolve fails the open with its own errno, within the time-out.
TEST(SocketAddresses, HostNamesAndIpv6) {
    struct Row {
        const char* what;
        const char* listenOn;  // null: nobody listens
        const char* openAs;
        bool rtu;
    };
    const Row rows[] = {
        {"localhost, Modbus TCP", "127.0.0.1", "localhost", false},
        {"localhost, RTU over TCP", "127.0.0.1", "localhost", true},
        {"IPv6 loopback, Modbus TCP", "::1", "::1", false},
        {"IPv6 loopback, RTU over TCP", "::1", "::1", true},
    };
    for (const Row& row : rows) {
        SimController sim;
        sim.SetSteady(true);
        sim.SetFirmwareVersion(0x0203);
        const int port = sim.StartTcp(row.listenOn, 0, row.rtu ? atssim::Framing::Rtu : atssim::Framing::Tcp);
        if (port < 0 && std::string(row.listenOn) == "::1") {
            std::printf("%s: no IPv6 loopback here, row skipped\n", row.what);
            continue;
        }
        ASSERT_GT(port, 0) << row.what;
        MBUS_HANDLE h =
            row.rtu ? Mbus_RtuOverTcpOpen(row.openAs, port, 3000) : Mbus_TcpOpen(row.openAs, port, 3000);
        ASSERT_NE(h, nullptr) << row.what << ": " << std::strerror(errno);
        uint16_t regs[4];
        EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, regs, 4, 1000, 1), 2) << row.what;
        EXPECT_EQ(regs[1], 0x0203) << row.what;
        Mbus_TcpClose(h);
    }
    // RFC 2606 keeps .invalid from ever resolving.
    const auto t0 = Clock::now();
    errno = 0;
    EXPECT_EQ(Mbus_TcpOpen("no-such-host.invalid", 1502, 3000), nullptr);
    EXPECT_TRUE(errno == ENXIO || errno == ETIMEDOUT) << std::strerror(errno);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000 + 2000));
    errno = 0;
    EXPECT_EQ(Mbus_RtuOverTcpOpen("", 1502, 1000), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // A cancel ends a lookup as it ends a handshake.
    MbusCancel cancel;
    cancel.Cancel();
    errno = 0;
    EXPECT_EQ(Mbus_TcpOpen("no-such-host.invalid", 1502, 3000, &cancel), nullptr);
    EXPECT_EQ(errno, ECANCELED);
}

}  // namespace
