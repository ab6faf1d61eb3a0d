// The simulator's line timing and its less polite devices, seen from the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/mbus/MbusFrame.h"
#include "link/mbus/mbus.h"
#include "sim/SimController.h"

using atssim::SimController;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time since t0 in fractional milliseconds, taken from the monotonic clock so wall-clock
// changes cannot skew the timings.
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Wire time of one read of count registers over RTU: request and answer at
// the character time, and the 3.5-character gap that ends the request.
double RtuReadFloorMs(int baud, int count) {
    // An 8N1 character is 10 bits, so its time in ms is 10 * 1000 / baud: about 4.17 ms at 2400
    // baud.
    double charMs = 10000.0 / baud;  // 8N1
    // Under Modbus RTU a read request is 8 bytes and its answer 5 plus 2 per register. For 15
    // registers that is 46.5 characters: about 194 ms at 2400 baud and 24 ms at 19200.
    return (8 + 5 + 2 * count + 3.5) * charMs;
}

TEST(SimPacing, SerialReadTakesItsWireTimeAtTheMastersSpeed) {
    SimController sim;
    sim.SetSteady(true);
    sim.SetPaced(true);
    // An empty path means the pseudo-terminal could not be made.
    std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
    MBUS_HANDLE h = Mbus_ComOpen(path.c_str());
    ASSERT_NE(h, nullptr);
    uint16_t buf[64];
    struct Row {
        MBUS_COM_SPEED speed;
        int baud;
    } rows[] = {{MBUS_COM_SPEED_2400, 2400}, {MBUS_COM_SPEED_19200, 19200}};
    for (const Row& row : rows) {
        // Setup returns 1 on success. The simulator must then see the new speed on its side of the
        // pty before the timed read.
        ASSERT_EQ(Mbus_ComSetup(h, row.speed, MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1), 1);
        EXPECT_EQ(sim.CurrentLine().baud, row.baud);
        auto t0 = Clock::now();
        // The call returns the number of registers read, so 15 is a whole answer.
        ASSERT_EQ(Mbus_Read03(h, 1, 11, 15, buf, 64, 2000, 0), 15) << row.baud;
        // Never faster than the line allows (the rounding of the sleeps aside).
        EXPECT_GE(MsSince(t0), 0.97 * RtuReadFloorMs(row.baud, 15)) << row.baud;
    }
    Mbus_ComClose(h);
}

TEST(SimPacing, ReadsTheLineSettingsTheMasterApplied) {
    SimController sim;
    std::string path = sim.StartPty(atssim::Framing::Rtu);
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
    MBUS_HANDLE h = Mbus_ComOpen(path.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Mbus_ComSetup(h, MBUS_COM_SPEED_4800, MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_2),
              1);
    atssim::LineSettings line = sim.CurrentLine();
    EXPECT_EQ(line.baud, 4800);
    EXPECT_EQ(line.stopBits, 2);
    // Start bit, eight data bits, no parity and two stop bits make 11 bits, so one character at
    // 4800 baud takes 11000 / 4800 ≈ 2.29 ms.
    EXPECT_EQ(line.BitsPerChar(), 11);
    EXPECT_NEAR(line.CharMs(), 11000.0 / 4800, 1e-9);
    Mbus_ComClose(h);
}

// A raw client on the pty: two requests back to back, then the answers that
// come within a while.
int AnswersToTwoRequests(atssim::WhileBusy policy) {
    SimController sim;
    sim.SetLatency(100, 100);
    sim.SetWhileBusy(policy);
    std::string path = sim.StartPty(atssim::Framing::Rtu);
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK lets read
    // return at once, so the loop below waits only in poll.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios tio{};
    tcgetattr(fd, &tio);
    // Raw mode, so the pty's line discipline passes the binary frames unchanged: no echo, no line
    // editing, no byte translation.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    uint8_t req[mbus::kMaxAdu];
    size_t n = mbus::kRtuBackend.buildRequest({1, 3, 0, 2}, 0, req);
    [[maybe_unused]] ssize_t w = write(fd, req, n);
    // With 100 ms latency the first request is still being answered 30 ms in. The second therefore
    // arrives while the device is busy, and the policy decides what happens to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the device is busy now
    n = mbus::kRtuBackend.buildRequest({1, 3, 11, 2}, 0, req);
    w = write(fd, req, n);
    std::vector<uint8_t> got;
    auto until = Clock::now() + std::chrono::milliseconds(600);
    // The loop runs the full 600 ms rather than stopping after two answers, so a surplus answer
    // would be counted too. 600 ms leaves room for two 100 ms answers in turn.
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            uint8_t tmp[256];
            ssize_t r = read(fd, tmp, sizeof tmp);
            if (r > 0) got.insert(got.end(), tmp, tmp + r);
        }
    }
    close(fd);
    // Integer division drops a trailing partial answer; -1 above means the pty could not be
    // opened.
    return static_cast<int>(got.size() / 9);  // an answer of two registers is 9 bytes
}

TEST(SimDevices, QueuesOrDropsWhatArrivesWhileBusy) {
    // Queue answers the request that came while busy after the first one; Drop discards it,
    // leaving a single answer.
    EXPECT_EQ(AnswersToTwoRequests(atssim::WhileBusy::Queue), 2);
    EXPECT_EQ(AnswersToTwoRequests(atssim::WhileBusy::Drop), 1);
}

TEST(SimDevices, LatencyRangeAnswerEveryAndBusy) {
    SimController sim;
    sim.SetSteady(true);
    int port = sim.StartTcp();
    MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", port, 2000);
    ASSERT_NE(h, nullptr);
    uint16_t buf[64];
    // Each answer is delayed by 60 to 120 ms, so no read may finish in under 59 ms (one ms of
    // slack).
    sim.SetLatency(60, 120);
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        ASSERT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 2000, 0), 2);
        EXPECT_GE(MsSince(t0), 59.0);
    }
    // A 30 ms timeout is below the smallest latency, so this read must time out.
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 30, 0), MBUS_ERR_TIMEOUT);
    sim.SetLatency(0, 0);
    // With every third request answered, only the third and sixth of six (indices 2 and 5)
    // succeed. The rest may end in a timeout or a transaction error, and the device still counts
    // all six as received.
    sim.SetAnswerEvery(3);
    const uint64_t before = sim.ReceivedCount();
    std::vector<int> results;
    for (int i = 0; i < 6; ++i) results.push_back(Mbus_Read03(h, 1, 0, 2, buf, 64, 150, 0));
    int ok = 0;
    for (int r : results) {
        ok += r == 2;
        EXPECT_TRUE(r == 2 || r == MBUS_ERR_TIMEOUT || r == MBUS_ERR_TRANSACTION) << r;
    }
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(results[2], 2);
    EXPECT_EQ(results[5], 2);
    EXPECT_EQ(sim.ReceivedCount() - before, 6u);
    sim.SetAnswerEvery(1);
    // A busy time far beyond the 500 ms timeout: the read must end with -6 rather than a timeout,
    // and clearing the busy time lets the next read succeed.
    sim.SetBusyFor(60000);
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 500, 0), -6);
    sim.SetBusyFor(0);
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 500, 0), 2);
    Mbus_TcpClose(h);
}

}  // namespace
