// The master against the simulated controller on each framing: the panel's
// reads and writes, and the faults the simulator can put on the line.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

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
