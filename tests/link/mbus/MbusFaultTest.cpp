// Faults on the line, played by a scripted fake slave: each must end in its
// own code within the call's time bound, and leave the link usable.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "MbusPeers.h"
#include "StalledListener.h"
#include "WireBytes.h"
#include "link/mbus/internal/MbusTransport.h"
#include "link/mbus/mbus.h"

using mbus::Framing;
using mbus::Request;
using mbustest::Chunk;
using mbustest::FakeSlave;
using mbustest::Hex;
using mbustest::Reply;

namespace {

// A TCP handle goes to the fake's loopback port with a 2000 ms connect time-out. For a serial
// handle, Mbus_ComOpen takes its framing from the process-wide choice (the null handle in
// Mbus_SetProtocol), so that choice has to be made before the open.
MBUS_HANDLE Open(const FakeSlave& fake, Framing f) {
    if (f == Framing::Tcp) return Mbus_TcpOpen("127.0.0.1", fake.Port(), 2000);
    Mbus_SetProtocol(nullptr, f == Framing::Ascii ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU);
    return Mbus_ComOpen(fake.Path().c_str());
}

// Wraps the bytes as the reply's only chunk, sent delayMs after the request. The false flag is the
// one the peer-gone case sets to true to close after sending.
Reply Send(std::vector<uint8_t> bytes, int delayMs = 0) {
    return Reply{{Chunk{std::move(bytes), delayMs}}, false};
}

// A reply PDU for the request, turned into a frame of the framing.
std::vector<uint8_t> Answer(Framing f, const Request& req, uint16_t tid, std::vector<uint8_t> pdu,
                            int unit = -1) {
    // A negative unit answers as the unit the request named. Any other value answers as that unit,
    // as the wrong-unit row does with r.unit + 1. The tid only matters for the TCP framing.
    return FakeSlave::Frame(f, static_cast<uint8_t>(unit < 0 ? req.unit : unit), tid, std::move(pdu));
}

// One line fault: the framing, the scripted slave behaviour, whether to write or read, and the
// return code the call has to end in.
struct FaultRow {
    const char* what;
    Framing framing;
    FakeSlave::Script script;
    bool write;  // FC06 instead of FC03 (count 2 from register 0)
    // 2 for a good read of two registers, 1 for an echoed write, -code for an exception reply, or
    // otherwise one of the MBUS_ERR_ constants.
    int expected;
};

// Rows for all three framings come first. Checksum and garbage rows follow for the two serial
// framings, since TCP carries no checksum. Rows only one framing can show come last.
std::vector<FaultRow> Rows() {
    // Returns a script bound to one framing that answers with registers counted up from 7. The
    // success check in EachFaultEndsInItsCode expects 7 and 8.
    auto readOk = [](Framing f) {
        return [f](const Request& r, uint16_t tid, int) {
            return Send(Answer(f, r, tid, FakeSlave::ReadAnswer(r, 7)));
        };
    };
    std::vector<FaultRow> rows;
    for (Framing f : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        rows.push_back({"sound answer", f, readOk(f), false, 2});
        // An exception reply is the function code with its high bit set (0x80 | 3 = 0x83) plus the
        // code. The call returns the negated code, so code 2 must end in -2.
        for (int code : {1, 2, 3, 4, 6}) {
            rows.push_back({"exception", f,
                            [f, code](const Request& r, uint16_t tid, int) {
                                return Send(Answer(f, r, tid, {0x83, static_cast<uint8_t>(code)}));
                            },
                            false, -code});
        }
        // The reply comes from the next unit up, so the address check rejects it even though the
        // rest of the frame is sound.
        rows.push_back({"wrong unit", f,
                        [f](const Request& r, uint16_t tid, int) {
                            return Send(Answer(f, r, tid, FakeSlave::ReadAnswer(r), r.unit + 1));
                        },
                        false, MBUS_ERR_UNIT});
        // Function 3 with a byte count of 3: registers are two bytes each, so an odd count cannot
        // describe whole registers.
        rows.push_back({"odd byte count", f,
                        [f](const Request& r, uint16_t tid, int) {
                            return Send(Answer(f, r, tid, {3, 3, 0, 1, 2}));
                        },
                        false, MBUS_ERR_BYTE_COUNT});
        // A consistent frame holding 6 bytes, that is three registers, where two were asked for.
        // The count is rejected, not truncated.
        rows.push_back({"byte count too large", f,
                        [f](const Request& r, uint16_t tid, int) {
                            return Send(Answer(f, r, tid, {3, 6, 0, 1, 0, 2, 0, 3}));
                        },
                        false, MBUS_ERR_BYTE_COUNT});
        // A function 4 reply to a function 3 request.
        rows.push_back({"another function", f,
                        [f](const Request& r, uint16_t tid, int) {
                            return Send(Answer(f, r, tid, {4, 4, 0, 1, 0, 2}));
                        },
                        false, MBUS_ERR_FUNCTION});
        // The write sets register 0x00C7 (199) to 1. An echo naming the right register but value 9
        // must fail, while the exact echo in the next row returns 1.
        rows.push_back({"write echo differs", f,
                        [f](const Request& r, uint16_t tid, int) {
                            return Send(Answer(f, r, tid, {6, 0, 0xC7, 0, 9}));
                        },
                        true, MBUS_ERR_ECHO});
        rows.push_back({"write echoed", f,
                        [f](const Request& r, uint16_t tid, int) {
                            return Send(Answer(f, r, tid, {6, 0, 0xC7, 0, 1}));
                        },
                        true, 1});
        // An empty reply sends nothing at all, so the only way out is the time-out.
        rows.push_back(
            {"silence", f, [](const Request&, uint16_t, int) { return Reply{}; }, false, MBUS_ERR_TIMEOUT});
        // A frame cut short by three bytes and never completed ends in a time-out, not in a frame
        // or checksum error. The receiver keeps waiting for the rest.
        rows.push_back({"truncated then silence", f,
                        [f](const Request& r, uint16_t tid, int) {
                            auto frame = Answer(f, r, tid, FakeSlave::ReadAnswer(r));
                            frame.resize(frame.size() - 3);
                            return Send(frame);
                        },
                        false, MBUS_ERR_TIMEOUT});
        // The frame is split after its fourth byte and the tail follows 30 ms later. The receiver
        // has to join the pieces and still return both registers.
        rows.push_back({"answer in pieces", f,
                        [f](const Request& r, uint16_t tid, int) {
                            auto frame = Answer(f, r, tid, FakeSlave::ReadAnswer(r, 7));
                            std::vector<uint8_t> head(frame.begin(), frame.begin() + 4);
                            std::vector<uint8_t> tail(frame.begin() + 4, frame.end());
                            return Reply{{Chunk{head, 0}, Chunk{tail, 30}}, false};
                        },
                        false, 2});
    }
    // Only serial framings carry a checksum and need to find a frame among stray bytes on the
    // line.
    for (Framing f : {Framing::Rtu, Framing::Ascii}) {
        rows.push_back({"bad checksum", f,
                        [f](const Request& r, uint16_t tid, int) {
                            auto frame = Answer(f, r, tid, FakeSlave::ReadAnswer(r));
                            // In RTU the last byte belongs to the CRC. In ASCII the two LRC digits
                            // sit before the closing CR LF, so size - 3 is the first of them.
                            // Either change leaves the checksum unmatched.
                            size_t at = f == Framing::Rtu ? frame.size() - 1 : frame.size() - 3;
                            frame[at] = static_cast<uint8_t>(frame[at] == '0' ? '1' : frame[at] ^ 1);
                            return Send(frame);
                        },
                        false, MBUS_ERR_CRC});
        // Noise before the frame and a partial-looking tail after it must both be ignored, so the
        // read still yields 7 and 8.
        rows.push_back({"garbage before and after", f,
                        [f](const Request& r, uint16_t tid, int) {
                            auto frame = Answer(f, r, tid, FakeSlave::ReadAnswer(r, 7));
                            std::vector<uint8_t> bytes = Hex("FF 00 13 0D 0A");
                            bytes.insert(bytes.end(), frame.begin(), frame.end());
                            bytes.insert(bytes.end(), {0x01, 0x03, 0x55});
                            return Send(bytes);
                        },
                        false, 2});
    }
    // RTU only: a byte count of 0x20 (32) while just four data bytes follow.
    rows.push_back({"byte count larger than the frame", Framing::Rtu,
                    [](const Request& r, uint16_t tid, int) {
                        return Send(Answer(Framing::Rtu, r, tid, {3, 0x20, 0, 1, 0, 2}));
                    },
                    false, MBUS_ERR_BYTE_COUNT});
    // A well-formed ASCII line with non-hex characters in its data has to be reported as a frame
    // error, not as a checksum error.
    rows.push_back(
        {"ascii not hex", Framing::Ascii,
         [](const Request&, uint16_t, int) { return Send(mbustest::Text(":01030400ZZ0017C8\r\n")); }, false,
         MBUS_ERR_FRAME});
    // Every answer carries a transaction id 100 above the request's, so none can be matched and
    // the call ends in MBUS_ERR_TRANSACTION.
    rows.push_back(
        {"only other transaction ids", Framing::Tcp,
         [](const Request& r, uint16_t tid, int) {
             return Send(Answer(Framing::Tcp, r, static_cast<uint16_t>(tid + 100), FakeSlave::ReadAnswer(r)));
         },
         false, MBUS_ERR_TRANSACTION});
    // A stale reply with the previous id and values from 99 arrives in the same burst as ours. It
    // must be skipped and ours taken, giving 7 and 8.
    rows.push_back({"stale answer then ours", Framing::Tcp,
                    [](const Request& r, uint16_t tid, int) {
                        auto bytes = Answer(Framing::Tcp, r, static_cast<uint16_t>(tid - 1),
                                            FakeSlave::ReadAnswer(r, 99));
                        auto ours = Answer(Framing::Tcp, r, tid, FakeSlave::ReadAnswer(r, 7));
                        bytes.insert(bytes.end(), ours.begin(), ours.end());
                        return Send(bytes);
                    },
                    false, 2});
    // MBAP bytes 2 and 3 hold the protocol identifier. Setting its low byte to 1 makes the header
    // invalid.
    rows.push_back({"protocol id not 0", Framing::Tcp,
                    [](const Request& r, uint16_t tid, int) {
                        auto frame = Answer(Framing::Tcp, r, tid, FakeSlave::ReadAnswer(r));
                        frame[3] = 1;
                        return Send(frame);
                    },
                    false, MBUS_ERR_MBAP});
    // MBAP bytes 4 and 5 hold the length of what follows. Adding 2 to its low byte makes it
    // disagree with the frame actually sent.
    rows.push_back({"length field off", Framing::Tcp,
                    [](const Request& r, uint16_t tid, int) {
                        auto frame = Answer(Framing::Tcp, r, tid, FakeSlave::ReadAnswer(r));
                        frame[5] = static_cast<uint8_t>(frame[5] + 2);
                        return Send(frame);
                    },
                    false, MBUS_ERR_MBAP});
    return rows;
}

// Short framing name used in the failure messages.
const char* Name(Framing f) {
    return f == Framing::Rtu ? "rtu" : f == Framing::Ascii ? "ascii" : "tcp";
}

// Each row gets its own fake and handle, so one row's leftovers cannot reach the next. The read
// asks unit 1 for two registers from 0 (500 ms, no retries); the write sets register 199 to 1. The
// registers are only checked when the call reports success.
TEST(MbusFaults, EachFaultEndsInItsCode) {
    for (const FaultRow& row : Rows()) {
        FakeSlave fake(row.framing, row.script);
        MBUS_HANDLE h = Open(fake, row.framing);
        ASSERT_NE(h, nullptr) << row.what;
        uint16_t regs[64] = {};
        int result =
            row.write ? Mbus_Write06(h, 1, 199, 1, 500, 0) : Mbus_Read03(h, 1, 0, 2, regs, 64, 500, 0);
        EXPECT_EQ(result, row.expected) << Name(row.framing) << ": " << row.what;
        if (result == 2) {
            EXPECT_EQ(regs[0], 7) << row.what;
            EXPECT_EQ(regs[1], 8) << row.what;
        }
        Mbus_ComClose(h);
    }
}

// With retries set to 2 the call sends three requests of 60 ms each. The wait below lets the
// fake's count catch up for up to 2 s before exactly 3 is required.
TEST(MbusFaults, RetriesCountAttemptsAfterTheFirst) {
    for (Framing f : {Framing::Rtu, Framing::Tcp}) {
        FakeSlave fake(f, [](const Request&, uint16_t, int) { return Reply{}; });
        MBUS_HANDLE h = Open(fake, f);
        uint16_t regs[4];
        EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, regs, 4, 60, 2), MBUS_ERR_TIMEOUT);
        // The fake may read the last request a little after the call gave up.
        for (int i = 0; i < 200 && fake.Requests() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(fake.Requests(), 3) << Name(f);
        Mbus_ComClose(h);
    }
}

TEST(MbusFaults, AnswerToAnEarlierRequestIsNeverTaken) {
    // The first request is answered too late. On a serial line the late answer
    // lands before the next request and is flushed; on TCP it may land while
    // the next request waits, and its transaction id gives it away.
    for (Framing f : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        // Each reply's first register is the request's start address, so the values show which
        // request an answer belongs to. Only the first reply is delayed, by 150 ms against a 100
        // ms time-out.
        FakeSlave fake(f, [f](const Request& r, uint16_t tid, int index) {
            return Send(Answer(f, r, tid, FakeSlave::ReadAnswer(r, static_cast<uint16_t>(r.address))),
                        index == 0 ? 150 : 0);
        });
        MBUS_HANDLE h = Open(fake, f);
        uint16_t regs[4] = {};
        EXPECT_EQ(Mbus_Read03(h, 1, 500, 2, regs, 4, 100, 0), MBUS_ERR_TIMEOUT) << Name(f);
        // Serial framings get 500 ms so the late answer is already on the line before the second
        // request. TCP gets 10 ms so the late answer can arrive while the second call waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(f == Framing::Tcp ? 10 : 500));
        ASSERT_EQ(Mbus_Read03(h, 1, 40, 2, regs, 4, 1000, 0), 2) << Name(f);
        // 40 rather than 500 proves the answer to the timed-out request at 500 was not taken.
        EXPECT_EQ(regs[0], 40) << Name(f);
        EXPECT_EQ(regs[1], 41) << Name(f);
        Mbus_ComClose(h);
    }
}

TEST(MbusFaults, StragglerJustAfterTheTimeOutIsDropped) {
    // On a serial line nothing tells a late answer from the next one when
    // both carry as many registers: the next call lets the line go quiet
    // before it asks.
    for (Framing f : {Framing::Rtu, Framing::Ascii}) {
        // The first answer arrives at 610 ms, just after the call's 600 ms time-out. The second
        // call is made at once, with no pause.
        FakeSlave fake(f, [f](const Request& r, uint16_t tid, int index) {
            return Send(Answer(f, r, tid, FakeSlave::ReadAnswer(r, static_cast<uint16_t>(r.address))),
                        index == 0 ? 610 : 0);
        });
        MBUS_HANDLE h = Open(fake, f);
        uint16_t regs[4] = {};
        // Late by 10 ms; the next call waits for the line to fall silent.
        EXPECT_EQ(Mbus_Read03(h, 1, 125, 2, regs, 4, 600, 0), MBUS_ERR_TIMEOUT) << Name(f);
        ASSERT_EQ(Mbus_Read03(h, 1, 129, 2, regs, 4, 1000, 0), 2) << Name(f);
        // 129 rather than 125 shows the straggler to the first request was dropped before the
        // second answer was read.
        EXPECT_EQ(regs[0], 129) << Name(f);
        Mbus_ComClose(h);
    }
}

TEST(MbusFaults, RetryTakesALateAnswerToTheSameRequest) {
    // A device slower than the time-out still gets through on a retry.
    FakeSlave fake(Framing::Rtu, [](const Request& r, uint16_t tid, int index) {
        // The first reply comes 150 ms after a 100 ms time-out. With two retries allowed the call
        // must still return both registers.
        return Send(Answer(Framing::Rtu, r, tid, FakeSlave::ReadAnswer(r, 7)), index == 0 ? 150 : 0);
    });
    MBUS_HANDLE h = Open(fake, Framing::Rtu);
    uint16_t regs[4] = {};
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, regs, 4, 100, 2), 2);
    EXPECT_EQ(regs[0], 7);
    Mbus_ComClose(h);
}

TEST(MbusFaults, PeerGoneMidCallFailsAtOnce) {
    for (Framing f : {Framing::Rtu, Framing::Tcp}) {
        // The fake sends four bytes of a frame and then closes its end, the true flag in the
        // reply.
        FakeSlave fake(f, [f](const Request& r, uint16_t tid, int) {
            auto frame = Answer(f, r, tid, FakeSlave::ReadAnswer(r));
            frame.resize(4);
            return Reply{{Chunk{frame, 0}}, true};
        });
        MBUS_HANDLE h = Open(fake, f);
        uint16_t regs[4];
        // A long time-out: the call must not wait it out.
        EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, regs, 4, 30000, 3), MBUS_ERR_CLOSED) << Name(f);
        // The handle is still open until the program closes it.
        EXPECT_EQ(f == Framing::Tcp ? Mbus_TcpIsOpen(h) : Mbus_ComIsOpen(h), 1);
        // After the peer has gone, a further call may fail in any way but must not report data.
        EXPECT_LE(Mbus_Read03(h, 1, 0, 2, regs, 4, 30000, 0), 0);
        Mbus_ComClose(h);
    }
}

// Waiting until the fake has seen a request makes sure the close lands while the other thread's
// call is waiting for an answer. Mbus_TcpClose is used on serial handles too. Afterwards the
// handle counts as closed for both kinds, and a second close changes nothing.
TEST(MbusFaults, CloseFromAnotherThreadEndsTheCall) {
    for (Framing f : {Framing::Rtu, Framing::Tcp}) {
        FakeSlave fake(f, [](const Request&, uint16_t, int) { return Reply{}; });
        MBUS_HANDLE h = Open(fake, f);
        ASSERT_NE(h, nullptr);
        std::atomic<int> result{1};
        std::thread caller([&] {
            uint16_t regs[4];
            result = Mbus_Read03(h, 1, 0, 2, regs, 4, 30000, 5);
        });
        for (int i = 0; i < 1000 && fake.Requests() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Mbus_TcpClose(h);
        caller.join();
        EXPECT_EQ(result, MBUS_ERR_CLOSED) << Name(f);
        uint16_t regs[4];
        EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, regs, 4, 100, 0), MBUS_ERR_HANDLE);
        EXPECT_EQ(Mbus_ComIsOpen(h), 0);
        EXPECT_EQ(Mbus_TcpIsOpen(h), 0);
        Mbus_TcpClose(h);  // twice is harmless
    }
}

// Three threads make 30 calls each, two reading from different start registers and one writing.
// Each reply is delayed 1 ms so the calls overlap. Exactly 90 requests shows no call needed its
// retry.
TEST(MbusFaults, SerialisesCallsFromTwoThreads) {
    // The fake answers each request with its own start register; interleaved
    // frames on the line would hand one thread the other's answer.
    FakeSlave fake(Framing::Rtu, [](const Request& r, uint16_t tid, int) {
        if (r.function == 6) return Send(Answer(Framing::Rtu, r, tid, {6, 0, 0xC7, 0, 1}), 1);
        return Send(Answer(Framing::Rtu, r, tid, FakeSlave::ReadAnswer(r, r.address)), 1);
    });
    MBUS_HANDLE h = Open(fake, Framing::Rtu);
    std::atomic<int> bad{0};
    auto reader = [&](int start) {
        uint16_t regs[64];
        for (int i = 0; i < 30; ++i) {
            // A call counts as bad if it fails or gets an answer that does not start with its own
            // register.
            if (Mbus_Read03(h, 1, start, 3, regs, 64, 1000, 1) != 3 || regs[0] != start) bad++;
        }
    };
    std::thread a(reader, 11), b(reader, 41), c([&] {
        for (int i = 0; i < 30; ++i)
            if (Mbus_Write06(h, 1, 199, 1, 1000, 1) != 1) bad++;
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(fake.Requests(), 90);
    Mbus_ComClose(h);
}

// Each row breaks one limit: count 0, count 126, start -1, a start of 65535 whose second register
// passes the end, 65 registers into room for 64, and a zero time-out. A null buffer, unit 300 and
// register 70000 follow. Requests() staying 0 proves none reached the line, and the final
// 125-register read shows 125 itself is accepted.
TEST(MbusArguments, RefusedBeforeAnythingIsSent) {
    FakeSlave fake(Framing::Tcp, [](const Request& r, uint16_t tid, int) {
        return Send(Answer(Framing::Tcp, r, tid, FakeSlave::ReadAnswer(r)));
    });
    MBUS_HANDLE h = Open(fake, Framing::Tcp);
    uint16_t regs[128];
    struct Row {
        int start, count, capacity, timeout, expected;
    } rows[] = {
        {0, 0, 64, 100, MBUS_ERR_ARGUMENT},  {0, 126, 128, 100, MBUS_ERR_ARGUMENT},
        {-1, 2, 64, 100, MBUS_ERR_ARGUMENT}, {65535, 2, 64, 100, MBUS_ERR_ARGUMENT},
        {0, 65, 64, 100, MBUS_ERR_CAPACITY}, {0, 2, 64, 0, MBUS_ERR_ARGUMENT},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Mbus_Read03(h, 1, r.start, r.count, regs, r.capacity, r.timeout, 0), r.expected) << r.count;
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, nullptr, 64, 100, 0), MBUS_ERR_ARGUMENT);
    EXPECT_EQ(Mbus_Read03(h, 300, 0, 2, regs, 64, 100, 0), MBUS_ERR_ARGUMENT);
    EXPECT_EQ(Mbus_Write06(h, 1, 70000, 1, 100, 0), MBUS_ERR_ARGUMENT);
    EXPECT_EQ(fake.Requests(), 0);
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 125, regs, 128, 1000, 0), 125);
    Mbus_TcpClose(h);
}

// A null handle is refused with MBUS_ERR_HANDLE or 0, and closing it does nothing. A TCP handle is
// not a serial one, so serial queries and line set-up on it are refused the same way.
TEST(MbusHandles, NullAndWrongKindAreHarmless) {
    uint16_t regs[4];
    EXPECT_EQ(Mbus_Read03(nullptr, 1, 0, 2, regs, 4, 100, 0), MBUS_ERR_HANDLE);
    EXPECT_EQ(Mbus_Write06(nullptr, 1, 0, 2, 100, 0), MBUS_ERR_HANDLE);
    EXPECT_EQ(Mbus_ComIsOpen(nullptr), 0);
    EXPECT_EQ(Mbus_TcpIsOpen(nullptr), 0);
    Mbus_ComClose(nullptr);
    Mbus_TcpClose(nullptr);
    EXPECT_EQ(
        Mbus_ComSetup(nullptr, MBUS_COM_SPEED_9600, MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1),
        MBUS_ERR_HANDLE);

    FakeSlave fake(Framing::Tcp, [](const Request&, uint16_t, int) { return Reply{}; });
    MBUS_HANDLE h = Open(fake, Framing::Tcp);
    EXPECT_EQ(Mbus_TcpIsOpen(h), 1);
    EXPECT_EQ(Mbus_ComIsOpen(h), 0);
    EXPECT_EQ(Mbus_ComSetup(h, MBUS_COM_SPEED_9600, MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1),
              MBUS_ERR_HANDLE);
    Mbus_TcpClose(h);
    EXPECT_EQ(Mbus_TcpIsOpen(h), 0);
}

// The port is taken from a listener that is then closed, so the connect is refused. Host names are
// not resolved, only dotted decimal is accepted. Port 0, a non-terminal file, a missing path and
// empty or null names all give null.
TEST(MbusOpen, FailuresGiveNull) {
    int port = 0;
    int fd = mbustest::ListenLoopback(port);
    close(fd);  // nobody listens there now
    EXPECT_EQ(Mbus_TcpOpen("127.0.0.1", port, 1000), nullptr);
    EXPECT_EQ(Mbus_TcpOpen("localhost", 502, 1000), nullptr);  // dotted decimal only
    EXPECT_EQ(Mbus_TcpOpen("127.0.0.1; rm", 502, 1000), nullptr);
    EXPECT_EQ(Mbus_TcpOpen(nullptr, 502, 1000), nullptr);
    EXPECT_EQ(Mbus_TcpOpen("127.0.0.1", 0, 1000), nullptr);
    EXPECT_EQ(Mbus_ComOpen("/dev/null"), nullptr);  // not a terminal
    EXPECT_EQ(Mbus_ComOpen("/nonexistent/tty"), nullptr);
    EXPECT_EQ(Mbus_ComOpen(""), nullptr);
    EXPECT_EQ(Mbus_ComOpen(nullptr), nullptr);
}

TEST(MbusOpen, CancelEndsAConnectWaitingForTheHandshake) {
    // The handshake never completes; the open's own time-out is far beyond
    // the test's bounded wait, so only the cancel can end it in time.
    StalledListener listener;
    ASSERT_NE(listener.Port(), 0);
    MbusCancel cancel;
    std::atomic<bool> done{false};
    MBUS_HANDLE handle = nullptr;
    int openErrno = 0;
    std::thread opener([&] {
        handle = Mbus_TcpOpen("127.0.0.1", listener.Port(), 60000, &cancel);
        openErrno = errno;
        done = true;
    });
    // The opener is known to be stuck in the connect before the cancel is sent, and not yet
    // finished, so the cancel is what ends it.
    ASSERT_TRUE(WaitFor([&] { return listener.HandshakesWaiting() >= 2; }, 10000));
    EXPECT_FALSE(done.load());
    cancel.Cancel();
    const bool ended = WaitFor([&] { return done.load(); }, 5000);
    EXPECT_TRUE(ended) << "the open did not end on the cancel";
    opener.join();
    EXPECT_EQ(handle, nullptr);
    // A cancelled open returns null and leaves ECANCELED in errno, read in the opener thread
    // straight after the call.
    EXPECT_EQ(openErrno, ECANCELED);
    Mbus_TcpClose(handle);

    // Still set: a new open on it returns at once; reset, it connects again.
    MBUS_HANDLE again = Mbus_TcpOpen("127.0.0.1", listener.Port(), 60000, &cancel);
    const int againErrno = errno;
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(againErrno, ECANCELED);
    // The cancel stays set, and every open with it fails at once, until Reset clears it. After
    // that the same object lets a connect to the fake succeed.
    cancel.Reset();
    EXPECT_FALSE(cancel.IsCancelled());
    FakeSlave fake(Framing::Tcp, [](const Request& r, uint16_t tid, int) {
        return Reply{{Chunk{FakeSlave::Frame(Framing::Tcp, r.unit, tid, FakeSlave::ReadAnswer(r, 7)), 0}}};
    });
    MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", fake.Port(), 2000, &cancel);
    ASSERT_NE(h, nullptr);
    uint16_t regs[4];
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 1, regs, 4, 1000, 0), 1);
    EXPECT_EQ(regs[0], 7);
    Mbus_TcpClose(h);
}

// A listener that never completes the handshake gives ETIMEDOUT after 200 ms. A port nobody
// listens on gives ECONNREFUSED. errno is read right after each call, before anything else can
// change it.
TEST(MbusOpen, ConnectTimeOutSaysSo) {
    StalledListener listener;
    ASSERT_NE(listener.Port(), 0);
    MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", listener.Port(), 200);
    int err = errno;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(err, ETIMEDOUT);
    int port = 0;
    int fd = mbustest::ListenLoopback(port);
    close(fd);
    h = Mbus_TcpOpen("127.0.0.1", port, 1000);
    err = errno;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(err, ECONNREFUSED);
}

TEST(MbusSerialSetup, EverySpeedAndFrameFormat) {
    mbustest::PtyPair pty;
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
    MBUS_HANDLE h = Mbus_ComOpen(pty.slavePath.c_str());
    ASSERT_NE(h, nullptr);
    // Every table speed with 7 or 8 data bits, three parities and one or two stop bits: twelve
    // combinations per speed, each checked through the master side of the pseudo-terminal.
    for (const MbusLineSpeed& speed : kMbusLineSpeeds)
        for (auto bits : {MBUS_COM_BITS_7, MBUS_COM_BITS_8})
            for (auto parity : {MBUS_COM_PARITY_NONE, MBUS_COM_PARITY_ODD, MBUS_COM_PARITY_EVEN})
                for (auto stop : {MBUS_COM_STOP_1, MBUS_COM_STOP_2}) {
                    EXPECT_EQ(Mbus_ComSetup(h, speed.code, bits, parity, stop), 1)
                        << speed.baud << bits << parity << stop;
                    EXPECT_EQ(Mbus_TerminalBaud(pty.master),
                              speed.baud);  // the slave's, as the simulator reads it
                }
    // 7 is not a speed code the set-up accepts.
    EXPECT_EQ(Mbus_ComSetup(h, static_cast<MBUS_COM_SPEED>(7), MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE,
                            MBUS_COM_STOP_1),
              MBUS_ERR_ARGUMENT);
    termios tio{};
    int fd = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    // The second open is allowed to fail, so the read-back of the stop bits and speed only runs
    // when it succeeds.
    if (fd >= 0) {  // a second open of the port is refused while we hold it (not for root)
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        close(fd);
    }
    ASSERT_EQ(Mbus_ComSetup(h, MBUS_COM_SPEED_19200, MBUS_COM_BITS_7, MBUS_COM_PARITY_EVEN, MBUS_COM_STOP_2),
              1);
    fd = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_TRUE(tio.c_cflag & CSTOPB);
        EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
        // A pseudo-terminal may keep CS8 without parity; a UART takes all.
        close(fd);
    }
    Mbus_ComClose(h);
}

// The open from plain values: the line as given, each framing on its own
// handle with no process-wide choice in between, and a refused setting
// reported while the port stays open for the caller to decide.
TEST(MbusSerialSetup, OpenFromPlainValues) {
    // The process-wide framing is set to the opposite of each line's protocol just before its
    // open. If either handle followed the process-wide choice, the framing check below would show
    // it.
    mbustest::PtyPair rtuPty, asciiPty;
    // The process-wide choice for Mbus_ComOpen must not leak into these opens.
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_ASCII);
    MbusLineSetup setup;
    MBUS_HANDLE rtu = Mbus_SerialOpen(
        {rtuPty.slavePath, MBUS_PROTOCOL_RTU, 14400, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_2}, &setup);
    ASSERT_NE(rtu, nullptr);
    EXPECT_EQ(setup.result, 1);
    EXPECT_EQ(setup.refused, MBUS_LINE_OK);
    EXPECT_EQ(Mbus_TerminalBaud(rtuPty.master), 14400);
    termios tio{};
    ASSERT_EQ(tcgetattr(rtuPty.master, &tio), 0);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
    MBUS_HANDLE ascii = Mbus_SerialOpen(
        {asciiPty.slavePath, MBUS_PROTOCOL_ASCII, 2400, MBUS_COM_PARITY_EVEN, MBUS_COM_STOP_1}, &setup);
    ASSERT_NE(ascii, nullptr);
    EXPECT_EQ(setup.result, 1);
    EXPECT_EQ(Mbus_TerminalBaud(asciiPty.master), 2400);
    // Each handle frames as it was opened: an ASCII request starts with ':'.
    std::thread reader([&] {
        uint16_t buf[2];
        Mbus_Read03(ascii, 1, 0, 1, buf, 2, 200, 0);
    });
    std::string sent;
    for (int i = 0; i < 50 && sent.find('\n') == std::string::npos; ++i) {
        char c[64];
        const ssize_t n = read(asciiPty.master, c, sizeof c);
        if (n > 0) sent.append(c, size_t(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), ':');
    Mbus_ComClose(ascii);
    Mbus_ComClose(rtu);

    // A speed outside the table: the port opens, the set-up says why it failed.
    mbustest::PtyPair odd;
    // 12345 is not in the speed table: the open still returns a handle, and setup.result carries
    // MBUS_ERR_ARGUMENT. The caller must still close it.
    MBUS_HANDLE h = Mbus_SerialOpen({odd.slavePath, MBUS_PROTOCOL_RTU, 12345}, &setup);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(setup.result, MBUS_ERR_ARGUMENT);
    Mbus_ComClose(h);
    // No such port: null, with errno telling why.
    errno = 0;
    // errno is cleared first so that only this open can leave ENOENT.
    EXPECT_EQ(Mbus_SerialOpen({"/nonexistent/tty"}, &setup), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A driver that keeps one setting as it was, whatever it is told.
int g_keptSetting = MBUS_LINE_OK;
// Used as the terminal-attribute hook. It applies the requested attributes except for the one
// setting named by g_keptSetting, which it copies back from the port's current state. A read-back
// after the open then shows that setting unchanged.
int SetAttributesKeepingOne(int fd, const termios* asked) {
    termios held{};
    tcgetattr(fd, &held);
    termios tio = *asked;
    if (g_keptSetting == MBUS_LINE_SPEED) cfsetspeed(&tio, cfgetospeed(&held));
    // Clears CSTOPB in the requested flags and puts back whatever the port held, so the stop-bit
    // count is left as it was.
    if (g_keptSetting == MBUS_LINE_STOP_BITS) tio.c_cflag = (tio.c_cflag & ~CSTOPB) | (held.c_cflag & CSTOPB);
    return tcsetattr(fd, TCSANOW, &tio);
}

// Every setting is read back: a port that keeps the speed or the stop bits as
// they were is named with the setting it refused, and so is one without the
// kernel's RS-485 mode (a pseudo-terminal has none).
TEST(MbusSerialSetup, ARefusedSettingIsNamed) {
    // The setting the hook keeps, the line to open, and the setting the open has to report as
    // refused.
    struct Row {
        const char* what;
        int kept;
        MbusSerialLine line;
        MBUS_LINE_SETTING refused;
    };
    MbusRs485 rs485;
    rs485.enabled = true;
    // clang-format off
    const Row rows[] = {
        {"speed kept", MBUS_LINE_SPEED, {"", MBUS_PROTOCOL_RTU, 19200}, MBUS_LINE_SPEED},
        {"stop bits kept", MBUS_LINE_STOP_BITS, {"", MBUS_PROTOCOL_RTU, 9600, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_2}, MBUS_LINE_STOP_BITS},
        {"no RS-485 mode", MBUS_LINE_OK, {"", MBUS_PROTOCOL_RTU, 19200, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1, rs485}, MBUS_LINE_RS485},
        {"all taken", MBUS_LINE_OK, {"", MBUS_PROTOCOL_ASCII, 4800, MBUS_COM_PARITY_ODD, MBUS_COM_STOP_2}, MBUS_LINE_OK},
    };
    // clang-format on
    const mbus::SetTerminalAttributes driver = mbus::g_setTerminalAttributes;
    // The hook is restored right after the open and before any assertion. A failed ASSERT leaves
    // the test early, and would otherwise leave the hook installed for later tests.
    for (const Row& row : rows) {
        mbustest::PtyPair pty;
        g_keptSetting = row.kept;
        mbus::g_setTerminalAttributes = SetAttributesKeepingOne;
        MbusSerialLine line = row.line;
        line.port = pty.slavePath;
        MbusLineSetup setup;
        MBUS_HANDLE h = Mbus_SerialOpen(line, &setup);
        mbus::g_setTerminalAttributes = driver;
        ASSERT_NE(h, nullptr) << row.what;
        EXPECT_EQ(setup.refused, row.refused) << row.what;
        // The set-up result is 1 only when nothing was refused.
        EXPECT_EQ(setup.result == 1, row.refused == MBUS_LINE_OK) << row.what;
        // The handle itself reports a refused speed or stop-bit setting. A missing RS-485 mode
        // shows only in setup.refused, so the handle reports MBUS_LINE_OK for that row.
        EXPECT_EQ(Mbus_ComRefusedSetting(h), row.refused == MBUS_LINE_RS485 ? MBUS_LINE_OK : row.refused)
            << row.what;
        Mbus_ComClose(h);
    }
    EXPECT_STREQ(Mbus_LineSettingName(MBUS_LINE_SPEED), "speed");
    EXPECT_STREQ(Mbus_LineSettingName(MBUS_LINE_RS485), "RS-485 mode");
    // Delays out of range are refused before the port is asked.
    mbustest::PtyPair pty;
    // An open with no set-up record. A delay of 1001 ms after sending is outside what
    // Mbus_SetRs485 accepts, so it is refused with MBUS_ERR_ARGUMENT.
    MBUS_HANDLE h = Mbus_SerialOpen({pty.slavePath}, nullptr);
    rs485.delayAfterMs = 1001;
    EXPECT_EQ(Mbus_SetRs485(h, rs485), MBUS_ERR_ARGUMENT);
    Mbus_ComClose(h);
}

// COMn for n from 1 to 256 maps to /dev/ttyS(n-1), so COM1 gives ttyS0 and COM256 gives ttyS255.
// Any other name, including COM0, COM257, lower case, a suffix or a sign, passes through
// unchanged, and null gives an empty path.
TEST(MbusPorts, StoredComNamesMapToUarts) {
    struct Row {
        const char* name;
        const char* path;
        // clang-format off
    } rows[] = {
        {"COM1", "/dev/ttyS0"},   {"COM10", "/dev/ttyS9"},     {"COM256", "/dev/ttyS255"},
        {"COM0", "COM0"},         {"COM257", "COM257"},        {"COM1x", "COM1x"},
        {"COM", "COM"},           {"com1", "com1"},            {"COM-1", "COM-1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"", ""},
    };
    // clang-format on
    for (const Row& r : rows) EXPECT_EQ(Mbus_PortPath(r.name), r.path) << r.name;
    EXPECT_EQ(Mbus_PortPath(nullptr), "");
}

// A listed family name is one of the known prefixes followed by digits only. A bare prefix,
// trailing letters, a leading character, ttyS and tty0 are not listed.
TEST(MbusPorts, PortFamiliesListedByName) {
    struct Row {
        const char* name;
        bool listed;
    } rows[] = {
        {"ttyUSB0", true}, {"ttyUSB12", true}, {"ttyACM3", true}, {"ttyAMA0", true},   {"ttymxc1", true},
        {"ttyXR0", true},  {"rfcomm0", true},  {"ttyUSB", false}, {"ttyAMA", false},   {"ttyS0", false},
        {"tty0", false},   {"ttyXRx", false},  {"rfcomm", false}, {"xttyUSB0", false}, {"ttyUSB0x", false},
        {"ttymxc", false}, {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(mbus::IsListedPortFamily(r.name), r.listed) << r.name;
}

TEST(MbusPorts, ListsOnlyDevicePaths) {
    // The list starts with a stale entry to show the call replaces the contents rather than
    // appending. A limit of 0 returns 0 and leaves the list empty.
    std::vector<std::string> list{"stale"};
    int n = Mbus_ComAvailableList(list, 255);
    EXPECT_EQ(n, static_cast<int>(list.size()));
    for (const std::string& p : list) EXPECT_EQ(p.rfind("/dev/", 0), 0u) << p;
    EXPECT_EQ(Mbus_ComAvailableList(list, 0), 0);
    EXPECT_TRUE(list.empty());
}

}  // namespace
