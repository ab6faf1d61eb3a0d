// The simulator's serial slave at the byte level: what it answers, and what it
// ignores as a real controller would (damaged frames, other units).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/mbus/MbusFrame.h"
#include "sim/SimController.h"

namespace {

// The CRC goes on low byte first, the order the answers in the rows below are compared in.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> body) {
    uint16_t crc = mbus::Crc16(body.data(), body.size());
    body.push_back(static_cast<uint8_t>(crc));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

class RawLine {
public:
    // Non-blocking, so read never waits after poll reports data; raw mode keeps the pty from
    // altering bytes or line endings. On a failed open m_fd stays -1 and Ok reports it.
    explicit RawLine(const std::string& path) {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        tcgetattr(m_fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~RawLine() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    void Send(const std::vector<uint8_t>& bytes) {
        [[maybe_unused]] ssize_t w = write(m_fd, bytes.data(), bytes.size());
    }
    // Everything that arrives until the line has been quiet for quietMs.
    std::vector<uint8_t> Receive(int quietMs) {
        std::vector<uint8_t> out;
        pollfd p{m_fd, POLLIN, 0};
        // Stops after quietMs with no data, on end of file or on a read error; with no answer it
        // returns empty after quietMs.
        while (poll(&p, 1, quietMs) > 0) {
            uint8_t buf[256];
            ssize_t r = read(m_fd, buf, sizeof buf);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

private:
    int m_fd = -1;
};

TEST(SimSerialSlave, RtuAnswersSoundRequestsOnly) {
    atssim::SimController sim;
    // With no link path, StartPty hands back the slave path itself.
    std::string path = sim.StartPty(atssim::Framing::Rtu);
    RawLine line(path);
    ASSERT_TRUE(line.Ok());
    struct Row {
        const char* what;
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    } rows[] = {
        {"read identification", WithCrc({1, 3, 0, 0, 0, 2}), WithCrc({1, 3, 4, 0, 25, 0, 23})},
        {"damaged checksum", {1, 3, 0, 0, 0, 2, 0x00, 0x00}, {}},
        {"another unit", WithCrc({2, 3, 0, 0, 0, 2}), {}},
        {"hole in the map", WithCrc({1, 3, 0, 105, 0, 1}), WithCrc({1, 0x83, 2})},
        {"unknown function", WithCrc({1, 0x2B, 0x0E, 1, 0}), WithCrc({1, 0xAB, 1})},
        {"write echoed", WithCrc({1, 6, 0, 107, 0, 200}), WithCrc({1, 6, 0, 107, 0, 200})},
        {"broadcast write applied silently", WithCrc({0, 6, 0, 108, 0, 201}), {}},
    };
    // Rows share one line in order; each Receive waits out 300 ms of quiet so no answer spills
    // into the next row.
    for (const Row& r : rows) {
        line.Send(r.request);
        EXPECT_EQ(line.Receive(300), r.answer) << r.what;
    }
    // The broadcast to unit 0 gets no answer, so its effect is checked on register 108.
    EXPECT_EQ(sim.GetRegister(108), 201);
}

TEST(SimSerialSlave, AsciiAnswersSoundRequestsOnly) {
    atssim::SimController sim;
    std::string path = sim.StartPty(atssim::Framing::Ascii);
    RawLine line(path);
    ASSERT_TRUE(line.Ok());
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    struct Row {
        const char* what;
        std::string request;
        std::string answer;
    } rows[] = {
        {"read identification", ":010300000002FA\r\n", ":01030400190017C8\r\n"},
        {"damaged lrc", ":010300000002FB\r\n", ""},
        {"noise before a frame", "~~\r\n:010300000002FA\r\n", ":01030400190017C8\r\n"},
        {"not hex", ":0103000000ZZFA\r\n", ""},
    };
    // The noise row shows that bytes before a frame are dropped and the frame after them is still
    // answered.
    for (const Row& r : rows) {
        line.Send(text(r.request));
        EXPECT_EQ(line.Receive(300), text(r.answer)) << r.what;
    }
}

}  // namespace
