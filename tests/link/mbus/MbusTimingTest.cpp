// Slow, busy and misbehaving devices: a call either returns the answer to its
// own request or fails, and every call ends within its bound whatever the
// peer sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MbusPeers.h"
#include "link/mbus/internal/MbusQuiet.h"
#include "link/mbus/mbus.h"

using mbus::Framing;
using mbus::Request;
using mbustest::Chunk;
using mbustest::FakeSlave;
using mbustest::Reply;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTimeoutMs = 100;

MBUS_HANDLE Open(const FakeSlave& fake, Framing f, bool overTcp = false) {
    if (f == Framing::Tcp) return Mbus_TcpOpen("127.0.0.1", fake.Port(), 2000);
    if (overTcp) return Mbus_RtuOverTcpOpen("127.0.0.1", fake.Port(), 2000);
    Mbus_SetProtocol(nullptr, f == Framing::Ascii ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU);
    return Mbus_ComOpen(fake.Path().c_str());
}

const char* Name(Framing f) {
    return f == Framing::Rtu ? "rtu" : f == Framing::Ascii ? "ascii" : "tcp";
}

long MsSince(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The answer names its request: a read gives each register its own address,
// a write echoes what was asked.
Reply Answer(Framing f, const Request& r, uint16_t tid, int delay) {
    if (delay < 0) return Reply{};
    std::vector<uint8_t> pdu;
    if (r.function == 6) {
        pdu = {6, static_cast<uint8_t>(r.address >> 8), static_cast<uint8_t>(r.address),
               static_cast<uint8_t>(r.value >> 8), static_cast<uint8_t>(r.value)};
    } else {
        pdu = FakeSlave::ReadAnswer(r, r.address);
    }
    return Reply{{Chunk{FakeSlave::Frame(f, r.unit, tid, pdu), delay}}, false};
}

// What a row's 18 calls come to on one kind of link: at least minOk succeed,
// every failure ends with one of the codes listed, and the device reads
// between minRequests and maxRequests requests (one per attempt it sees).
struct Outcome {
    int minOk;
    std::vector<int> errors;
    int minRequests, maxRequests;
};

constexpr int kCalls = 18;  // two rounds of five reads and four writes
const std::vector<int> kNone{};
const std::vector<int> kTimeOut{MBUS_ERR_TIMEOUT};
const std::vector<int> kTimeOutOrBusy{MBUS_ERR_TIMEOUT, MBUS_ERR_LINE_BUSY};
const std::vector<int> kTimeOutOrOthers{MBUS_ERR_TIMEOUT, MBUS_ERR_TRANSACTION};

// How a device answers: its delay for the n-th request it reads (< 0: no
// answer at all), whether it queues what arrives while busy or drops it, and
// what that comes to on a serial line (RTU and ASCII alike) and on TCP. A
// serial master waits for the line to fall silent before it sends again, so a
// device that answers every request late still gets most calls through; on TCP
// a late answer is one with an old transaction id, and it is set aside.
struct Device {
    const char* what;
    int (*delayMs)(int index);
    bool dropsWhileBusy;
    Outcome serial, tcp;
};

const Device kDevices[] = {
    {"prompt",
     [](int) { return 0; },
     false,
     {kCalls, kNone, kCalls, kCalls},
     {kCalls, kNone, kCalls, kCalls}},
    {"late 1.4 x time-out, queues",
     [](int) { return 140; },
     false,
     {11, kTimeOutOrBusy, 18, 54},
     {0, kTimeOutOrOthers, 18, 54}},
    {"late 1.4 x time-out, drops while busy",
     [](int) { return 140; },
     true,
     {11, kTimeOutOrBusy, 18, 54},
     {0, kTimeOutOrOthers, 18, 54}},
    {"late 2.7 x time-out",
     [](int) { return 270; },
     false,
     {5, kTimeOutOrBusy, 18, 54},
     {0, kTimeOutOrOthers, 18, 54}},
    {"just past the time-out",
     [](int) { return 110; },
     true,
     {11, kTimeOutOrBusy, 18, 54},
     {0, kTimeOutOrOthers, 18, 54}},
    {"varying 0 .. 2.8 x time-out",
     [](int i) { return (i * 67) % 281; },
     false,
     {9, kTimeOutOrBusy, 18, 54},
     {0, kTimeOutOrOthers, 18, 54}},
    {"varying, drops while busy",
     [](int i) { return (i * 67) % 281; },
     true,
     {9, kTimeOutOrBusy, 18, 54},
     {0, kTimeOutOrOthers, 18, 54}},
    {"answers every other request, late",
     [](int i) { return i % 2 ? -1 : 180; },
     false,
     {11, kTimeOutOrBusy, 18, 54},
     {0, kTimeOutOrOthers, 18, 54}},
    // The third attempt of each call is the one answered, in time.
    {"answers every third request",
     [](int i) { return i % 3 ? -1 : 20; },
     false,
     {kCalls, kNone, 36, 54},
     {kCalls, kNone, 36, 54}},
    // Every attempt is sent and times out.
    {"never answers",
     [](int) { return -1; },
     false,
     {0, kTimeOut, 3 * kCalls, 3 * kCalls},
     {0, kTimeOut, 3 * kCalls, 3 * kCalls}},
    {"slow and falling behind",
     [](int i) { return 40 + 10 * i; },
     false,
     {8, kTimeOutOrBusy, 18, 54},
     {1, kTimeOutOrOthers, 18, 54}},
    // Late beyond three time-outs of the request, then later still: 3.3-3.8,
    // then 5.2-5.8 time-outs. No call can have its own answer in time.
    {"growing later, drops while busy",
     [](int i) { return i < 3 ? 330 + (i * 17) % 50 : 520 + (i * 37) % 60; },
     true,
     {0, kTimeOutOrBusy, 9, 54},
     {0, kTimeOutOrOthers, 1, 54}},
    {"growing later, queues",
     [](int i) { return i < 3 ? 330 + (i * 17) % 50 : 520 + (i * 37) % 60; },
     false,
     {0, kTimeOutOrBusy, 9, 54},
     {0, kTimeOutOrOthers, 1, 54}},
};

// The framing, whether it goes over a socket (RTU to a serial device server),
// and the row.
using TimingCase = std::tuple<Framing, bool, int>;
class DeviceTiming : public ::testing::TestWithParam<TimingCase> {};

// A call either returns its own answer or fails with an expected code; the
// row's outcome holds; and once the device is prompt again, reads get their
// own answers, whatever late answers are still on their way.
TEST_P(DeviceTiming, NoCallReturnsAForeignAnswer) {
    const auto [f, overTcp, index] = GetParam();
    const Device& device = kDevices[index];
    // RTU frames hold no transaction id: behind a device server the serial rules apply.
    const Outcome& expected = f == Framing::Tcp ? device.tcp : device.serial;
    const std::string row = std::string(Name(f)) + (overTcp ? " over tcp " : " ") + device.what;
    std::atomic<bool> prompt{false};
    FakeSlave fake(
        f,
        [f, &device, &prompt](const Request& r, uint16_t tid, int index) {
            return Answer(f, r, tid, prompt ? 0 : device.delayMs(index));
        },
        overTcp);
    fake.SetDropWhileBusy(device.dropsWhileBusy);
    MBUS_HANDLE h = Open(fake, f, overTcp);
    ASSERT_NE(h, nullptr);
    int ok = 0;
    auto failed = [&](int code, const std::string& call) {
        EXPECT_NE(std::find(expected.errors.begin(), expected.errors.end(), code), expected.errors.end())
            << row << ", " << call << ": " << Mbus_ErrorText(code);
    };
    for (int round = 0; round < 2; ++round) {
        for (int reg = 10; reg <= 50; reg += 10) {
            uint16_t regs[8] = {};
            const int start = reg + round;
            const int r = Mbus_Read03(h, 1, start, 2, regs, 8, kTimeoutMs, 2);
            if (r > 0) {
                ++ok;
                EXPECT_EQ(r, 2);
                EXPECT_EQ(regs[0], start) << row << ": read of " << start;
                EXPECT_EQ(regs[1], start + 1) << row;
            } else {
                failed(r, "read of " + std::to_string(start));
            }
        }
        for (int reg = 60; reg <= 90; reg += 10) {
            // A foreign echo is caught by its register and value.
            const int w = Mbus_Write06(h, 1, reg, static_cast<uint16_t>(reg * 3 + round), kTimeoutMs, 2);
            if (w > 0)
                ++ok;
            else
                failed(w, "write of " + std::to_string(reg));
        }
    }
    EXPECT_GE(ok, expected.minOk) << row;
    EXPECT_GE(fake.Requests(), expected.minRequests) << row;
    EXPECT_LE(fake.Requests(), expected.maxRequests) << row;

    // What the device still works through may take a call or two.
    prompt = true;
    int r = 0;
    uint16_t regs[8] = {};
    for (int call = 0; call < 3 && r <= 0; ++call) r = Mbus_Read03(h, 1, 100, 2, regs, 8, kTimeoutMs, 2);
    EXPECT_EQ(r, 2) << row << ", device prompt again: " << Mbus_ErrorText(r);
    EXPECT_EQ(regs[0], 100) << row;
    Mbus_ComClose(h);
}

std::string RowName(const ::testing::TestParamInfo<TimingCase>& info) {
    std::string name = std::string(Name(std::get<0>(info.param))) +
                       (std::get<1>(info.param) ? "_over_tcp_" : "_") +
                       kDevices[std::get<2>(info.param)].what;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Serial, DeviceTiming,
                         ::testing::Combine(::testing::Values(Framing::Rtu, Framing::Ascii),
                                            ::testing::Values(false),
                                            ::testing::Range(0, static_cast<int>(std::size(kDevices)))),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Tcp, DeviceTiming,
                         ::testing::Combine(::testing::Values(Framing::Tcp), ::testing::Values(false),
                                            ::testing::Range(0, static_cast<int>(std::size(kDevices)))),
                         RowName);
INSTANTIATE_TEST_SUITE_P(RtuOverTcp, DeviceTiming,
                         ::testing::Combine(::testing::Values(Framing::Rtu), ::testing::Values(true),
                                            ::testing::Range(0, static_cast<int>(std::size(kDevices)))),
                         RowName);

TEST(MbusLateAnswers, CleanLineCostsNoWait) {
    // After a call that got its answer on the first attempt the next one is
    // sent at once: many prompt calls take far less than one quiet time each.
    for (Framing f : {Framing::Rtu, Framing::Ascii}) {
        FakeSlave fake(f, [f](const Request& r, uint16_t tid, int) { return Answer(f, r, tid, 0); });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr);
        auto t0 = Clock::now();
        for (int i = 0; i < 20; ++i) {
            uint16_t regs[4];
            ASSERT_EQ(Mbus_Read03(h, 1, i, 1, regs, 4, 1000, 2), 1);
            ASSERT_EQ(regs[0], i);
        }
        EXPECT_LT(MsSince(t0), 3000) << Name(f);  // 20 quiet times would be 60 s
        Mbus_ComClose(h);
    }
}

// A search asks one unit after another and waits only for an answer to
// begin: an answer that has begun is read whole even when it ends past the
// time-out, and a unit that answers late is not taken for the next one asked.
TEST(MbusProbing, WaitsForTheAnswerToBeginThenReadsItWhole) {
    for (Framing f : {Framing::Rtu, Framing::Ascii}) {
        // The first byte 100 ms after the request, the rest 150 ms later: 50 ms
        // past the time-out, 50 ms within the time-out after the first byte.
        FakeSlave fake(f, [f](const Request& r, uint16_t tid, int) {
            const std::vector<uint8_t> frame =
                FakeSlave::Frame(f, r.unit, tid, FakeSlave::ReadAnswer(r, r.address));
            return Reply{{Chunk{{frame.front()}, 100}, Chunk{{frame.begin() + 1, frame.end()}, 150}}, false};
        });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(Mbus_ComSetup(h, MBUS_COM_SPEED_9600, f == Framing::Rtu ? MBUS_COM_BITS_8 : MBUS_COM_BITS_7,
                                MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1),
                  1);
        uint16_t regs[4] = {};
        ASSERT_EQ(Mbus_SetProbing(h, true), 1);
        EXPECT_EQ(Mbus_Read03(h, 1, 7, 1, regs, 4, 200, 0), 1) << Name(f);
        EXPECT_EQ(regs[0], 7) << Name(f);
        // Any other call has the whole answer within its time-out.
        ASSERT_EQ(Mbus_SetProbing(h, false), 1);
        EXPECT_EQ(Mbus_Read03(h, 1, 5, 1, regs, 4, 200, 0), MBUS_ERR_TIMEOUT) << Name(f);
        Mbus_ComClose(h);
    }
}

TEST(MbusProbing, ALateUnitIsNotTakenForTheNextOneAsked) {
    for (Framing f : {Framing::Rtu, Framing::Ascii}) {
        // Unit 1 answers 300 ms late, unit 2 at once; the answers name their
        // unit and, through the register, their request.
        FakeSlave fake(
            f, [f](const Request& r, uint16_t tid, int) { return Answer(f, r, tid, r.unit == 1 ? 300 : 0); });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(Mbus_SetProbing(h, true), 1);
        uint16_t regs[4] = {};
        EXPECT_EQ(Mbus_Read03(h, 1, 11, 1, regs, 4, 100, 0), MBUS_ERR_TIMEOUT) << Name(f);
        EXPECT_EQ(Mbus_Read03(h, 2, 22, 1, regs, 4, 1000, 0), 1) << Name(f);
        EXPECT_EQ(regs[0], 22) << Name(f);
        Mbus_ComClose(h);
    }
}

TEST(MbusQuietTime, GrowsWithTheLatenessSeenUpToTenSeconds) {
    struct Row {
        int timeoutMs, lateMs;
        long quietMs;
    } rows[] = {
        {100, 0, 300},
        {100, 150, 300},
        {100, 400, 600},
        {500, 2900, 4350},
        {500, 6000, 9000},
        {500, 8000, 10000},
        {500, 3600000, 10000},
        // Three time-outs stay the least, even past the cap.
        {5000, 0, 15000},
        {5000, 20000, 15000},
        {3600000, 3600000, 10800000},
    };
    for (const Row& r : rows)
        EXPECT_EQ(mbus::QuietTime(r.timeoutMs, r.lateMs).count(), r.quietMs)
            << r.timeoutMs << " " << r.lateMs;
}

TEST(MbusLateAnswers, AnswerSeenInTheQuietWaitIsKeptWithTheHandle) {
    // The first request is answered 250 ms late on a 100 ms time-out; the
    // answer lands in the next call's quiet wait.
    for (Framing f : {Framing::Rtu, Framing::Ascii}) {
        FakeSlave fake(f, [f](const Request& r, uint16_t tid, int index) {
            return Answer(f, r, tid, index == 0 ? 250 : 0);
        });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr);
        uint16_t regs[4];
        EXPECT_EQ(Mbus_Read03(h, 1, 10, 1, regs, 4, kTimeoutMs, 0), MBUS_ERR_TIMEOUT);
        EXPECT_EQ(Mbus_LateAnswerMs(h), 0) << Name(f);
        ASSERT_EQ(Mbus_Read03(h, 1, 20, 1, regs, 4, kTimeoutMs, 0), 1) << Name(f);
        EXPECT_EQ(regs[0], 20);
        EXPECT_GE(Mbus_LateAnswerMs(h), 250) << Name(f);
        const int seen = Mbus_LateAnswerMs(h);
        // Prompt answers change nothing; a closed handle has nothing to say.
        ASSERT_EQ(Mbus_Read03(h, 1, 30, 1, regs, 4, kTimeoutMs, 0), 1);
        EXPECT_EQ(Mbus_LateAnswerMs(h), seen);
        Mbus_ComClose(h);
        EXPECT_EQ(Mbus_LateAnswerMs(h), 0);
    }
    EXPECT_EQ(Mbus_LateAnswerMs(nullptr), 0);
}

TEST(MbusLateAnswers, NoiseInTheQuietWaitIsNoLateAnswer) {
    // Bytes that make no whole frame say nothing about the device's timing.
    for (Framing f : {Framing::Rtu, Framing::Ascii}) {
        FakeSlave fake(f, [f](const Request& r, uint16_t tid, int index) {
            if (index > 0) return Answer(f, r, tid, 0);
            Reply noise;
            for (int i = 0; i < 15; ++i) noise.chunks.push_back(Chunk{{0xFF, 0x3A, 0x55, 0x0D}, 10});
            auto half = FakeSlave::Frame(f, r.unit, tid, FakeSlave::ReadAnswer(r, r.address));
            half.resize(half.size() / 2);
            noise.chunks.push_back(Chunk{half, 10});
            return noise;
        });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr);
        uint16_t regs[4];
        EXPECT_LE(Mbus_Read03(h, 1, 10, 1, regs, 4, kTimeoutMs, 0), 0);
        EXPECT_EQ(Mbus_Read03(h, 1, 20, 1, regs, 4, kTimeoutMs, 0), 1) << Name(f);
        EXPECT_EQ(Mbus_LateAnswerMs(h), 0) << Name(f);
        Mbus_ComClose(h);
    }
}

TEST(MbusLateAnswers, NoisyLineFailsWithoutSending) {
    // After an unanswered request a line that never falls silent fails the
    // next call before it sends anything.
    FakeSlave fake(Framing::Rtu, [](const Request&, uint16_t, int index) {
        if (index > 0) return Reply{};
        Reply noise;
        for (int i = 0; i < 400; ++i) noise.chunks.push_back(Chunk{{0xFF, 0x00, 0x55}, 5});
        return noise;
    });
    MBUS_HANDLE h = Open(fake, Framing::Rtu);
    ASSERT_NE(h, nullptr);
    uint16_t regs[4];
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 1, regs, 4, kTimeoutMs, 0), MBUS_ERR_TIMEOUT);
    auto t0 = Clock::now();
    EXPECT_EQ(Mbus_Read03(h, 1, 5, 1, regs, 4, kTimeoutMs, 0), MBUS_ERR_LINE_BUSY);
    EXPECT_LT(MsSince(t0), 6 * kTimeoutMs + 1000);
    EXPECT_EQ(fake.Requests(), 1);
    Mbus_ComClose(h);
}

// Peers that keep sending: each call must end within its bound. The limit is
// generous; only a call that runs on with the peer breaks it.
struct EndlessPeer {
    const char* what;
    Framing framing;
    Reply (*reply)(Framing f, const Request& r, uint16_t tid);
};

Reply StaleFlood(Framing f, const Request& r, uint16_t tid) {
    // Well-formed answers with earlier transaction ids, as fast as they go.
    Reply flood;
    flood.repeat = true;
    std::vector<uint8_t> block;
    for (int i = 0; i < 100; ++i) {
        auto frame =
            FakeSlave::Frame(f, r.unit, static_cast<uint16_t>(tid - 1 - i), FakeSlave::ReadAnswer(r, 99));
        block.insert(block.end(), frame.begin(), frame.end());
    }
    flood.chunks.push_back(Chunk{block, 0});
    return flood;
}
Reply Noise(Framing, const Request&, uint16_t) {
    Reply noise;
    noise.repeat = true;
    std::vector<uint8_t> block;
    for (int i = 0; i < 64; ++i)
        block.insert(block.end(), {static_cast<uint8_t>(i * 7), 0x3A, static_cast<uint8_t>(i), 0x0D});
    noise.chunks.push_back(Chunk{block, 1});
    return noise;
}
Reply Trickle(Framing f, const Request& r, uint16_t tid) {
    // One byte every 3 ms, a frame's head over and over but never its end.
    auto frame = FakeSlave::Frame(f, r.unit, tid, FakeSlave::ReadAnswer(r, 5));
    Reply trickle;
    trickle.repeat = true;
    for (size_t i = 0; i < 5; ++i) trickle.chunks.push_back(Chunk{{frame[i]}, 3});
    return trickle;
}
Reply HalfThenSilence(Framing f, const Request& r, uint16_t tid) {
    auto frame = FakeSlave::Frame(f, r.unit, tid, FakeSlave::ReadAnswer(r, 5));
    frame.resize(frame.size() / 2);
    return Reply{{Chunk{frame, 0}}, false};
}

// clang-format off
const EndlessPeer kEndlessPeers[] = {
    {"stale answers flood", Framing::Tcp, StaleFlood}, {"noise", Framing::Tcp, Noise},
    {"trickle", Framing::Tcp, Trickle},                {"half frame", Framing::Tcp, HalfThenSilence},
    {"noise", Framing::Rtu, Noise},                    {"trickle", Framing::Rtu, Trickle},
    {"noise", Framing::Ascii, Noise},                  {"trickle", Framing::Ascii, Trickle},
    {"half frame", Framing::Rtu, HalfThenSilence},     {"half frame", Framing::Ascii, HalfThenSilence},
};
// clang-format on

TEST(MbusBounds, EveryCallEndsWithinItsBound) {
    constexpr int kTimeout = 200, kRetries = 1;
    // attempts x time-out, plus the quiet wait of a serial line (6 x time-out).
    constexpr long kBound = (1 + kRetries) * kTimeout + 6 * kTimeout;
    for (const EndlessPeer& peer : kEndlessPeers) {
        Framing f = peer.framing;
        auto reply = peer.reply;
        FakeSlave fake(f, [f, reply](const Request& r, uint16_t tid, int) { return reply(f, r, tid); });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr) << peer.what;
        for (int call = 0; call < 3; ++call) {
            uint16_t regs[4] = {};
            auto t0 = Clock::now();
            int r = Mbus_Read03(h, 1, 20, 2, regs, 4, kTimeout, kRetries);
            long took = MsSince(t0);
            EXPECT_LE(r, 0) << Name(f) << " " << peer.what << ": " << regs[0];
            EXPECT_LT(took, kBound + 2000) << Name(f) << " " << peer.what << " call " << call;
        }
        Mbus_ComClose(h);
    }
}

TEST(MbusBounds, CloseEndsACallOnAFloodingPeerAtOnce) {
    for (const EndlessPeer& peer : kEndlessPeers) {
        Framing f = peer.framing;
        auto reply = peer.reply;
        FakeSlave fake(f, [f, reply](const Request& r, uint16_t tid, int) { return reply(f, r, tid); });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr);
        std::atomic<int> result{1};
        std::atomic<bool> done{false};
        std::thread caller([&] {
            uint16_t regs[4];
            result = Mbus_Read03(h, 1, 0, 2, regs, 4, 30000, 5);
            done = true;
        });
        for (int i = 0; i < 1000 && fake.Requests() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // TCP noise breaks the header at once, and that call may be over.
        bool over = done;
        auto t0 = Clock::now();
        Mbus_ComClose(h);
        caller.join();
        EXPECT_LT(MsSince(t0), 2000) << Name(f) << " " << peer.what;
        if (over)
            EXPECT_LE(result, 0) << Name(f) << " " << peer.what;
        else
            EXPECT_EQ(result, MBUS_ERR_CLOSED) << Name(f) << " " << peer.what;
    }
}

}  // namespace
