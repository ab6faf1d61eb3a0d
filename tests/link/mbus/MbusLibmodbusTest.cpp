// The master against an independent slave: libmodbus's server, over TCP on
// loopback and over RTU on a pseudo-terminal.
#include <gtest/gtest.h>

#include <memory>

#include "MbusPeers.h"
#include "link/mbus/mbus.h"

using mbustest::LibmodbusSlave;

namespace {

class AgainstLibmodbus : public ::testing::TestWithParam<LibmodbusSlave::Kind> {
protected:
    void SetUp() override {
        slave = std::make_unique<LibmodbusSlave>(GetParam());
        if (GetParam() == LibmodbusSlave::Kind::Tcp) {
            handle = Mbus_TcpOpen("127.0.0.1", slave->Port(), 2000);
        } else {
            Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
            handle = Mbus_ComOpen(slave->Path().c_str());
            // These settings, 19200 8N1, match those the RTU slave was created with.
            if (handle)
                Mbus_ComSetup(handle, MBUS_COM_SPEED_19200, MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE,
                              MBUS_COM_STOP_1);
        }
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        // The master's handle is closed before the slave is destroyed, and the slave's destructor
        // joins its thread.
        Mbus_TcpClose(handle);
        slave.reset();
    }

    std::unique_ptr<LibmodbusSlave> slave;
    MBUS_HANDLE handle = nullptr;
};

TEST_P(AgainstLibmodbus, ReadsBlocksOfTheStatusPoll) {
    struct Block {
        int start, count;
    } blocks[] = {{0, 2},   {11, 15}, {125, 2}, {129, 2}, {100, 1},
                  {106, 9}, {26, 2},  {29, 2},  {41, 4},  {0, 125}};
    // Every block fits in 128 registers; the last, 125 registers, is the most one FC03 request may
    // carry, and 0+125 stays inside the slave's 200.
    uint16_t buf[128];
    for (const Block& b : blocks) {
        // The slave's registers hold 1000 plus their address and are never zero, so a word the
        // read failed to fill cannot match.
        std::fill(std::begin(buf), std::end(buf), 0);
        ASSERT_EQ(Mbus_Read03(handle, 1, b.start, b.count, buf, 128, 1000, 2), b.count) << b.start;
        for (int i = 0; i < b.count; ++i) EXPECT_EQ(buf[i], 1000 + b.start + i) << b.start << "+" << i;
    }
}

TEST_P(AgainstLibmodbus, WritesOneRegister) {
    EXPECT_GT(Mbus_Write06(handle, 1, 199, 2, 300, 3), 0);
    EXPECT_GT(Mbus_Write06(handle, 1, 107, 0xFFFF, 300, 3), 0);
    // The slave's thread holds this mutex while it replies, so taking it here keeps these reads
    // from racing a reply that is still updating the map.
    std::lock_guard lock(slave->Mutex());
    EXPECT_EQ(slave->Registers()[199], 2);
    EXPECT_EQ(slave->Registers()[107], 0xFFFF);
}

TEST_P(AgainstLibmodbus, ReadOutsideTheMapIsExceptionTwo) {
    uint16_t buf[64];
    // 190 + 20 = 210 runs past the slave's 200 registers, so libmodbus answers exception 2, which
    // comes back as -2; register 500 fails the same way.
    EXPECT_EQ(Mbus_Read03(handle, 1, 190, 20, buf, 64, 1000, 2), -2);
    EXPECT_EQ(Mbus_Write06(handle, 1, 500, 1, 300, 3), -2);
    // The link stays usable after an exception.
    EXPECT_EQ(Mbus_Read03(handle, 1, 0, 2, buf, 64, 1000, 2), 2);
}

INSTANTIATE_TEST_SUITE_P(Links, AgainstLibmodbus,
                         ::testing::Values(LibmodbusSlave::Kind::Tcp, LibmodbusSlave::Kind::Rtu),
                         [](const auto& info) {
                             return info.param == LibmodbusSlave::Kind::Tcp ? "Tcp" : "Rtu";
                         });

}  // namespace
