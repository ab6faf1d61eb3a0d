// The link statistics against what the peer really did: one call each, a
// table of peer behaviours on each framing, the counters compared with the
// requests the peer read and the bytes both sides sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "MbusPeers.h"
#include "link/mbus/MbusFrame.h"
#include "link/mbus/mbus.h"

using mbus::Framing;
using mbustest::Chunk;
using mbustest::FakeSlave;
using mbustest::Reply;

namespace {

constexpr int kTimeoutMs = 150;

MBUS_HANDLE Open(const FakeSlave& fake, Framing f) {
    if (f == Framing::Tcp) return Mbus_TcpOpen("127.0.0.1", fake.Port(), 2000);
    Mbus_SetProtocol(nullptr, f == Framing::Ascii ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU);
    return Mbus_ComOpen(fake.Path().c_str());
}

std::vector<uint8_t> Answer(Framing f, const mbus::Request& r, uint16_t tid) {
    return FakeSlave::Frame(f, r.unit, tid, FakeSlave::ReadAnswer(r, r.address));
}

struct Behaviour {
    const char* what;
    // The peer's reply to the first request; later ones are answered promptly.
    Reply (*reply)(Framing f, const mbus::Request& r, uint16_t tid);
    int retries;
    int result;  // of the call
    // Expected counts: attempts sent, and each outcome.
    uint64_t requests, answered, timeouts, checksum, malformed, foreign;
    int exceptionCode;  // counted under its code, 0: none
};

Reply Prompt(Framing f, const mbus::Request& r, uint16_t tid) {
    return Reply{{Chunk{Answer(f, r, tid), 0}}};
}
Reply Late(Framing f, const mbus::Request& r, uint16_t tid) {
    return Reply{{Chunk{Answer(f, r, tid), 60}}};
}
Reply Silent(Framing, const mbus::Request&, uint16_t) {
    return Reply{};
}
Reply BadChecksum(Framing f, const mbus::Request& r, uint16_t tid) {
    std::vector<uint8_t> frame = Answer(f, r, tid);
    if (f == Framing::Rtu) frame.back() ^= 0x5A;
    if (f == Framing::Ascii) frame[frame.size() - 3] = frame[frame.size() - 3] == '0' ? '1' : '0';
    return Reply{{Chunk{frame, 0}}};
}
Reply Exception(Framing f, const mbus::Request& r, uint16_t tid) {
    return Reply{{Chunk{FakeSlave::Frame(f, r.unit, tid, {0x83, 0x02}), 0}}};
}
Reply Foreign(Framing f, const mbus::Request& r, uint16_t tid) {
    // Serial: another unit answers; TCP: an answer to an earlier transaction.
    mbus::Request other = r;
    if (f != Framing::Tcp) other.unit = static_cast<uint8_t>(r.unit + 1);
    return Reply{{Chunk{Answer(f, other, f == Framing::Tcp ? static_cast<uint16_t>(tid - 1) : tid), 0}}};
}

// clang-format off
const Behaviour kBehaviours[] = {
    //  what             reply        retries result           req ans to  crc mal for exc
    {"prompt",           Prompt,      0, 2,                    1,  1,  0,  0,  0,  0,  0},
    {"late",             Late,        0, 2,                    1,  1,  0,  0,  0,  0,  0},
    {"silent, retried",  Silent,      1, 2,                    2,  1,  1,  0,  0,  0,  0},
    {"bad checksum",     BadChecksum, 0, MBUS_ERR_CRC,         1,  0,  0,  1,  0,  0,  0},
    {"exception 2",      Exception,   0, -2,                   1,  1,  0,  0,  0,  0,  2},
};
// clang-format on

TEST(MbusStats, CountersMatchWhatThePeerDid) {
    for (Framing f : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        for (const Behaviour& b : kBehaviours) {
            if (f == Framing::Tcp && b.reply == BadChecksum) continue;  // TCP frames carry none
            SCOPED_TRACE(std::string(f == Framing::Tcp   ? "tcp "
                                     : f == Framing::Rtu ? "rtu "
                                                         : "ascii ") +
                         b.what);
            auto reply = b.reply;
            FakeSlave fake(f, [f, reply](const mbus::Request& r, uint16_t tid, int index) {
                return index == 0 ? reply(f, r, tid) : Prompt(f, r, tid);
            });
            MBUS_HANDLE h = Open(fake, f);
            ASSERT_NE(h, nullptr);
            uint16_t regs[4];
            {
                MbusPurposeScope purpose(MBUS_PURPOSE_TRANSFER);
                EXPECT_EQ(Mbus_Read03(h, 7, 20, 2, regs, 4, kTimeoutMs, b.retries), b.result);
            }
            MbusLinkStats stats;
            ASSERT_EQ(Mbus_GetStats(h, &stats), 1);
            const MbusCounts& c = stats.byPurpose[MBUS_PURPOSE_TRANSFER];
            EXPECT_EQ(c.requests, static_cast<uint64_t>(fake.Requests()));
            EXPECT_EQ(c.requests, b.requests);
            EXPECT_EQ(c.answered, b.answered);
            EXPECT_EQ(c.timeouts, b.timeouts);
            EXPECT_EQ(c.checksum, b.checksum);
            EXPECT_EQ(c.malformed, b.malformed);
            EXPECT_EQ(c.foreign, b.foreign);
            EXPECT_EQ(c.ExceptionAnswers(), b.exceptionCode != 0 ? 1u : 0u);
            if (b.exceptionCode != 0) {
                EXPECT_EQ(c.exceptions[b.exceptionCode], 1u);
            }
            // Bytes: each request's frame went out whole.
            uint8_t frame[mbus::kMaxAdu];
            const size_t requestBytes =
                mbus::BackendFor(f).buildRequest(mbus::Request{7, 3, 20, 2}, 1, frame);
            EXPECT_EQ(c.bytesSent, b.requests * requestBytes);
            EXPECT_EQ(c.bytesReceived > 0, b.answered + b.checksum > 0);
            // One response time per answer; a late one is in the histogram's upper part.
            uint64_t timed = 0;
            for (uint64_t n : c.histogram) timed += n;
            EXPECT_EQ(timed, b.answered);
            // Counted from the request's end on the wire (at 9600 baud), which a
            // pseudo-terminal does not wait for: less than the peer's 60 ms.
            if (b.reply == Late) {
                EXPECT_GE(c.responseMinUs, 30000u);
            }
            if (b.answered > 0) {
                EXPECT_LE(c.responseMinUs, c.responseMaxUs);
            }
            // Nothing went to the other purposes, and the total is theirs.
            EXPECT_EQ(stats.byPurpose[MBUS_PURPOSE_OTHER].requests, 0u);
            EXPECT_EQ(stats.Total().requests, c.requests);
            Mbus_ComClose(h);
        }
    }
}

// A foreign answer is dropped and counted; the call goes on to its own.
TEST(MbusStats, ForeignAnswersAreCountedAsDropped) {
    for (Framing f : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        SCOPED_TRACE(f == Framing::Tcp ? "tcp" : f == Framing::Rtu ? "rtu" : "ascii");
        FakeSlave fake(f, [f](const mbus::Request& r, uint16_t tid, int) {
            Reply both = Foreign(f, r, tid);
            // TCP: the earlier transaction's answer, then ours on the same stream.
            if (f == Framing::Tcp) both.chunks.push_back(Chunk{Answer(f, r, tid), 5});
            return both;
        });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr);
        uint16_t regs[4];
        const int r = Mbus_Read03(h, 7, 20, 2, regs, 4, kTimeoutMs, 1);
        MbusLinkStats stats;
        ASSERT_EQ(Mbus_GetStats(h, &stats), 1);
        const MbusCounts& c = stats.byPurpose[MBUS_PURPOSE_OTHER];
        EXPECT_EQ(c.requests, static_cast<uint64_t>(fake.Requests()));
        EXPECT_GE(c.foreign, 1u);
        if (f == Framing::Tcp) {
            EXPECT_EQ(r, 2);
            EXPECT_EQ(c.answered, 1u);
        } else {
            // Serial: each attempt got only another unit's answer.
            EXPECT_EQ(r, MBUS_ERR_UNIT);
            EXPECT_EQ(c.foreign, c.requests);
        }
        Mbus_ComClose(h);
    }
}

// Calls of two threads, each under its purpose, are counted apart; readers on
// a third thread see the counters grow while the calls run; a reset starts
// them again from zero; percentiles come from the histogram.
TEST(MbusStats, PurposesSplitAndReadersRunBesideTheCalls) {
    FakeSlave fake(Framing::Tcp,
                   [](const mbus::Request& r, uint16_t tid, int) { return Prompt(Framing::Tcp, r, tid); });
    MBUS_HANDLE h = Open(fake, Framing::Tcp);
    ASSERT_NE(h, nullptr);
    constexpr int kCalls = 200;
    auto caller = [h](MBUS_PURPOSE p) {
        MbusPurposeScope purpose(p);
        uint16_t regs[4];
        for (int i = 0; i < kCalls; ++i) Mbus_Read03(h, 1, 0, 2, regs, 4, 1000, 0);
    };
    std::atomic<bool> done{false};
    uint64_t seenGrowing = 0;
    std::thread reader([&] {
        uint64_t last = 0;
        while (!done) {
            MbusLinkStats s;
            Mbus_GetStats(h, &s);
            const uint64_t now = s.Total().requests;
            EXPECT_GE(now, last);
            if (now > last) ++seenGrowing;
            last = now;
        }
    });
    std::thread poller(caller, MBUS_PURPOSE_POLL), commander(caller, MBUS_PURPOSE_COMMAND);
    poller.join();
    commander.join();
    done = true;
    reader.join();
    EXPECT_GT(seenGrowing, 0u);
    MbusLinkStats s;
    ASSERT_EQ(Mbus_GetStats(h, &s), 1);
    EXPECT_EQ(s.byPurpose[MBUS_PURPOSE_POLL].answered, static_cast<uint64_t>(kCalls));
    EXPECT_EQ(s.byPurpose[MBUS_PURPOSE_COMMAND].answered, static_cast<uint64_t>(kCalls));
    EXPECT_EQ(s.byPurpose[MBUS_PURPOSE_OTHER].requests, 0u);
    const MbusCounts total = s.Total();
    EXPECT_EQ(total.requests, static_cast<uint64_t>(2 * kCalls));
    const uint32_t median = Mbus_ResponsePercentileUs(total, 0.5);
    const uint32_t p99 = Mbus_ResponsePercentileUs(total, 0.99);
    EXPECT_GT(median, 0u);
    EXPECT_LE(median, p99);
    EXPECT_LE(p99, total.responseMaxUs);
    EXPECT_GE(median, total.responseMinUs);
    ASSERT_EQ(Mbus_ResetStats(h), 1);
    ASSERT_EQ(Mbus_GetStats(h, &s), 1);
    EXPECT_EQ(s.Total().requests, 0u);
    EXPECT_EQ(s.Total().responseMaxUs, 0u);
    EXPECT_EQ(Mbus_ResponsePercentileUs(s.Total(), 0.5), 0u);
    Mbus_TcpClose(h);
    // A closed handle has none.
    EXPECT_EQ(Mbus_GetStats(h, &s), MBUS_ERR_HANDLE);
    EXPECT_EQ(Mbus_ResetStats(h), MBUS_ERR_HANDLE);
}

}  // namespace
