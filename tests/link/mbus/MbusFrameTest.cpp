// Frames against the bytes on the wire: checksums, requests, the response
// scanner and the request reader of each framing, one table row per frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WireBytes.h"
#include "link/mbus/MbusFrame.h"
#include "link/mbus/mbus.h"

using namespace mbus;
using mbustest::Hex;

// Checks the framing layer of the bus protocol against fixed byte strings, one table row per
// frame, for each of the three framings: RTU, ASCII and TCP. Each test gets its framing's handler
// from BackendFor and calls one operation on it, such as building a request, scanning a response
// or reading a request, then compares the bytes, status, code or registers it returns with the
// row. Hex and Text turn a row's string into a buffer. The two round-trip tests feed one side's
// builder output into the other side's reader, so builders and readers must stay in step. The
// first test checks Crc16 on its own: the empty body gives 0xFFFF, the value before any byte is
// folded in.
TEST(MbusChecksum, Crc16MatchesPublishedFrames) {
    struct Row {
        const char* body;
        uint16_t crc;
        // clang-format off
    } rows[] = {
        {"1103006B0003", 0x8776},          // read request of the application protocol examples
        {"110306AE4156524340", 0xAD49},  // and its answer
        {"010300000001", 0x0A84},
        {"01030000000A", 0xCDC5},
        {"110600010003", 0x9B9A},
        {"", 0xFFFF},
    };
    // clang-format on
    for (const Row& r : rows) {
        std::vector<uint8_t> b = Hex(r.body);
        // Crc16 returns the value as a number; the RTU frames further down put its low byte first
        // on the wire, so 0x8776 appears as 76 87.
        EXPECT_EQ(Crc16(b.data(), b.size()), r.crc) << r.body;
    }
}

// Lrc is the two's complement of the byte sum, modulo 256: 11+03+00+6B+00+03 = 0x82, and 0x100 -
// 0x82 = 0x7E.
TEST(MbusChecksum, LrcIsTwosComplementOfSum) {
    struct Row {
        const char* body;
        uint8_t lrc;
        // clang-format off
    } rows[] = {
        {"1103006B0003", 0x7E},  // the serial line document's example
        {"010300000002", 0xFA},
        {"FF", 0x01},
        {"", 0x00},
        {"8080", 0x00},
    };
    // clang-format on
    for (const Row& r : rows) {
        std::vector<uint8_t> b = Hex(r.body);
        // The rows cover the wrap-around: 80+80 sums to 0x100, which is 0 in a byte, so the LRC is
        // 0x00, the same as for the empty body.
        EXPECT_EQ(Lrc(b.data(), b.size()), r.lrc) << r.body;
    }
}

// Builds one request per row and compares the whole frame. RTU appends the CRC low byte first.
// ASCII writes ':' then the hex text, the LRC and CR LF. TCP writes the transaction id, protocol
// 0, a length of 6 (unit plus the five PDU bytes), the unit and then the PDU.
TEST(MbusFrame, RequestsAsOnTheWire) {
    struct Row {
        Framing framing;
        Request req;
        // Only the TCP rows use the transaction id; the RTU and ASCII rows pass 0.
        uint16_t tid;
        std::vector<uint8_t> wire;
    } rows[] = {
        {Framing::Rtu, {0x11, 3, 0x006B, 3}, 0, Hex("1103006B00037687")},
        {Framing::Rtu, {1, 3, 0, 10}, 0, Hex("01030000000AC5CD")},
        {Framing::Rtu, {0x11, 6, 1, 3}, 0, Hex("1106000100039A9B")},
        {Framing::Ascii, {0x11, 3, 0x006B, 3}, 0, mbustest::Text(":1103006B00037E\r\n")},
        {Framing::Ascii, {1, 6, 199, 1}, 0, mbustest::Text(":010600C7000131\r\n")},
        {Framing::Tcp, {1, 3, 11, 15}, 0x0102, Hex("010200000006010300 0B000F")},
        {Framing::Tcp, {0xFF, 6, 199, 2}, 0xFFFF, Hex("FFFF00000006FF0600C70002")},
    };
    for (const Row& r : rows) {
        // kMaxAdu is the buffer size given to every builder in this file.
        uint8_t out[kMaxAdu];
        size_t n = BackendFor(r.framing).buildRequest(r.req, r.tid, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), r.wire) << "row with address " << r.req.address;
    }
}

namespace {

// One case for scanResponse. code holds the register count on success (1 for a write echo), a
// negative exception code, or an MBUS_ERR_* value. regs lists the registers expected at the front
// of the output.
struct ScanRow {
    const char* what;
    Framing framing;
    Request req;
    uint16_t tid;
    std::vector<uint8_t> wire;
    ScanStatus status;
    int code;
    std::vector<uint16_t> regs;
};

}  // namespace

// In these rows, Suspect marks bytes that look damaged (bad checksum, bad hex, a byte count
// running past the frame). Done ends the exchange with a result or an error. Discard is used for a
// TCP answer carrying another transaction id. NeedMore is returned while the frame is incomplete.
TEST(MbusFrame, ResponsesFoundAndChecked) {
    const Request read3{0x11, 3, 0x006B, 3};
    const Request read2{1, 3, 0, 2};
    // The echo row expects code 1 only when the echo repeats address 199 and value 1 exactly; a
    // value of 2 gives MBUS_ERR_ECHO.
    const Request write{1, 6, 199, 1};
    // clang-format off
    const ScanRow rows[] = {
        {"rtu answer", Framing::Rtu, read3, 0, Hex("110306AE415652434049AD"), ScanStatus::Done, 3,
         {0xAE41, 0x5652, 0x4340}},
        {"rtu answer after noise", Framing::Rtu, read2, 0, Hex("FF00" + mbustest::RtuHex("01030400190017")),
         ScanStatus::Done, 2, {25, 23}},
        {"rtu cut short", Framing::Rtu, read3, 0, Hex("110306AE4156"), ScanStatus::NeedMore, 0, {}},
        {"rtu bad crc", Framing::Rtu, read3, 0, Hex("110306AE415652434049AE"), ScanStatus::Suspect, MBUS_ERR_CRC, {}},
        {"rtu other unit", Framing::Rtu, read2, 0, Hex(mbustest::RtuHex("02030400190017")), ScanStatus::Done,
         MBUS_ERR_UNIT, {}},
        {"rtu exception 2", Framing::Rtu, read2, 0, Hex(mbustest::RtuHex("018302")), ScanStatus::Done, -2, {}},
        {"rtu odd byte count", Framing::Rtu, read2, 0, Hex(mbustest::RtuHex("010303001900")), ScanStatus::Done,
         MBUS_ERR_BYTE_COUNT, {}},
        {"rtu byte count too large", Framing::Rtu, read2, 0, Hex(mbustest::RtuHex("010306001900170000")),
         ScanStatus::Done, MBUS_ERR_BYTE_COUNT, {}},
        {"rtu byte count beyond the frame", Framing::Rtu, read2, 0, Hex(mbustest::RtuHex("01032000190017")),
         ScanStatus::Suspect, MBUS_ERR_BYTE_COUNT, {}},
        {"rtu other function", Framing::Rtu, read2, 0, Hex(mbustest::RtuHex("01040400190017")), ScanStatus::Done,
         MBUS_ERR_FUNCTION, {}},
        {"rtu write echo", Framing::Rtu, write, 0, Hex(mbustest::RtuHex("010600C70001")), ScanStatus::Done, 1, {}},
        {"rtu write echo differs", Framing::Rtu, write, 0, Hex(mbustest::RtuHex("010600C70002")), ScanStatus::Done,
         MBUS_ERR_ECHO, {}},
        {"ascii answer", Framing::Ascii, read2, 0, mbustest::Text(":01030400190017C8\r\n"), ScanStatus::Done, 2,
         {25, 23}},
        {"ascii lower case, noise around", Framing::Ascii, read2, 0, mbustest::Text("xx\r\n:01030400190017c8\r\nzz"),
         ScanStatus::Done, 2, {25, 23}},
        {"ascii no line end yet", Framing::Ascii, read2, 0, mbustest::Text(":01030400190017C8\r"),
         ScanStatus::NeedMore, 0, {}},
        {"ascii bad lrc", Framing::Ascii, read2, 0, mbustest::Text(":01030400190017C9\r\n"), ScanStatus::Suspect,
         MBUS_ERR_CRC, {}},
        {"ascii not hex", Framing::Ascii, read2, 0, mbustest::Text(":0103040019G017CA\r\n"), ScanStatus::Suspect,
         MBUS_ERR_FRAME, {}},
        {"ascii odd length", Framing::Ascii, read2, 0, mbustest::Text(":0103040019017CA\r\n"), ScanStatus::Suspect,
         MBUS_ERR_FRAME, {}},
        {"ascii cut by a new frame", Framing::Ascii, read2, 0, mbustest::Text(":0103:01030400190017C8\r\n"),
         ScanStatus::Done, 2, {25, 23}},
        {"ascii exception 3", Framing::Ascii, read2, 0, mbustest::Text(":01830379\r\n"), ScanStatus::Done, -3, {}},
        {"tcp answer", Framing::Tcp, read2, 7, Hex("000700000007010304 00190017"), ScanStatus::Done, 2, {25, 23}},
        {"tcp header only", Framing::Tcp, read2, 7, Hex("00070000000701"), ScanStatus::NeedMore, 0, {}},
        {"tcp other transaction", Framing::Tcp, read2, 7, Hex("000600000007010304 00190017"), ScanStatus::Discard,
         0, {}},
        {"tcp protocol id", Framing::Tcp, read2, 7, Hex("000700010007010304 00190017"), ScanStatus::Done,
         MBUS_ERR_MBAP, {}},
        {"tcp length zero", Framing::Tcp, read2, 7, Hex("000700000000010304 00190017"), ScanStatus::Done,
         MBUS_ERR_MBAP, {}},
        {"tcp length short of the byte count", Framing::Tcp, read2, 7, Hex("000700000006010304 00190017"),
         ScanStatus::Done, MBUS_ERR_MBAP, {}},
        {"tcp other unit", Framing::Tcp, read2, 7, Hex("000700000007020304 00190017"), ScanStatus::Done,
         MBUS_ERR_UNIT, {}},
        {"tcp exception 1", Framing::Tcp, read2, 7, Hex("000700000003018301"), ScanStatus::Done, -1, {}},
        {"tcp exception above 99", Framing::Tcp, read2, 7, Hex("000700000003018380"), ScanStatus::Done,
         MBUS_ERR_EXCEPTION_UNKNOWN, {}},
        {"tcp exception without code", Framing::Tcp, read2, 7, Hex("000700000003018300"), ScanStatus::Done,
         MBUS_ERR_FRAME, {}},
    };
    // clang-format on
    for (const ScanRow& r : rows) {
        // Eight registers of capacity is more than any row's answer needs, so MBUS_ERR_CAPACITY
        // cannot occur here.
        uint16_t regs[8] = {};
        ScanResult s =
            BackendFor(r.framing).scanResponse(r.req, r.tid, r.wire.data(), r.wire.size(), regs, 8);
        EXPECT_EQ(s.status, r.status) << r.what;
        // Only Done and Suspect results carry a code, so NeedMore and Discard rows are not checked
        // against the row's code.
        if (s.status == ScanStatus::Done || s.status == ScanStatus::Suspect) {
            EXPECT_EQ(s.code, r.code) << r.what;
        }
        // Discarded bytes must also stay within the buffer, so the scanner can drop them and keep
        // reading.
        if (s.status == ScanStatus::Done || s.status == ScanStatus::Discard) {
            EXPECT_LE(s.consumed, r.wire.size());
        }
        // Rows with an empty regs list check no registers, so error rows do not care what was
        // written.
        for (size_t i = 0; i < r.regs.size(); ++i)
            EXPECT_EQ(regs[i], r.regs[i]) << r.what << " register " << i;
    }
}

// Reads requests the way a slave would. With silent false, an RTU reader waits for more bytes.
// With silent true, the line is quiet, so an incomplete or unsized RTU frame either ends or is
// thrown away as OutOfStep.
TEST(MbusFrame, RequestsReadAsASlaveReadsThem) {
    struct Row {
        const char* what;
        Framing framing;
        std::vector<uint8_t> wire;
        // For the RTU row with an unknown function 0x41, quiet is the only sign that the frame has
        // ended: it then yields 5 bytes and a PDU of 41 00.
        bool silent;  // the line has been quiet since the last byte
        RequestStatus status;
        // On Skip or OutOfStep this is how much the caller must drop. An ASCII bad LRC drops 17
        // bytes, through CR LF, and keeps the next ':'. A bad RTU CRC drops all 10 bytes given.
        size_t consumed;
        uint8_t unit;
        uint16_t tid;
        std::vector<uint8_t> pdu;
    };
    using S = RequestStatus;
    // clang-format off
    const Row rows[] = {
        {"rtu read", Framing::Rtu, Hex("1103006B00037687"), false, S::Frame, 8, 0x11, 0, Hex("03006B0003")},
        {"rtu write, the next frame behind it", Framing::Rtu, Hex("1106000100039A9B 01"), false, S::Frame, 8, 0x11,
         0, Hex("0600010003")},
        {"rtu cut short", Framing::Rtu, Hex("1103006B00"), false, S::NeedMore, 0, 0, 0, {}},
        {"rtu cut short, line quiet", Framing::Rtu, Hex("1103006B00"), true, S::OutOfStep, 5, 0, 0, {}},
        {"rtu one byte, line quiet", Framing::Rtu, Hex("11"), true, S::OutOfStep, 1, 0, 0, {}},
        {"rtu bad crc", Framing::Rtu, Hex("1103006B00037688 0103"), false, S::OutOfStep, 10, 0, 0, {}},
        {"rtu unknown function waits for quiet", Framing::Rtu, Hex(mbustest::RtuHex("014100")), false, S::NeedMore,
         0, 0, 0, {}},
        {"rtu unknown function, line quiet", Framing::Rtu, Hex(mbustest::RtuHex("014100")), true, S::Frame, 5, 1, 0,
         Hex("4100")},
        {"ascii read", Framing::Ascii, mbustest::Text(":1103006B00037E\r\n"), false, S::Frame, 17, 0x11, 0,
         Hex("03006B0003")},
        {"ascii noise before the colon", Framing::Ascii, mbustest::Text("zz:1103006B00037E\r\n"), false, S::Skip, 2,
         0, 0, {}},
        {"ascii no colon", Framing::Ascii, mbustest::Text("zzz"), false, S::Skip, 3, 0, 0, {}},
        {"ascii no line end yet", Framing::Ascii, mbustest::Text(":1103006B00037E\r"), false, S::NeedMore, 0, 0, 0,
         {}},
        {"ascii bad lrc", Framing::Ascii, mbustest::Text(":1103006B00037F\r\n:"), false, S::Skip, 17, 0, 0, {}},
        {"ascii not hex", Framing::Ascii, mbustest::Text(":1103006G00037E\r\n"), false, S::Skip, 17, 0, 0, {}},
        {"tcp read", Framing::Tcp, Hex("010200000006010300 0B000F"), false, S::Frame, 12, 1, 0x0102,
         Hex("03000B000F")},
        {"tcp header only", Framing::Tcp, Hex("01020000000601"), false, S::NeedMore, 0, 0, 0, {}},
        {"tcp short of its length", Framing::Tcp, Hex("010200000006010300 0B00"), false, S::NeedMore, 0, 0, 0, {}},
        {"tcp protocol id", Framing::Tcp, Hex("010200010006010300 0B000F"), false, S::OutOfStep, 12, 0, 0, {}},
        {"tcp length one", Framing::Tcp, Hex("010200000001010300 0B000F"), false, S::OutOfStep, 12, 0, 0, {}},
    };
    // clang-format on
    for (const Row& r : rows) {
        // The PDU excludes the unit and the checksum or header, so "1103006B0003…" yields 03 00 6B
        // 00 03.
        uint8_t pdu[kMaxPdu] = {};
        const RequestScan scan =
            BackendFor(r.framing).scanRequest(r.wire.data(), r.wire.size(), r.silent, pdu);
        EXPECT_EQ(scan.status, r.status) << r.what;
        EXPECT_EQ(scan.consumed, r.consumed) << r.what;
        // Unit, transaction id and PDU only mean something for a Frame, so other statuses stop
        // after the status and consumed checks.
        if (r.status != RequestStatus::Frame) continue;
        EXPECT_EQ(scan.unit, r.unit) << r.what;
        EXPECT_EQ(scan.transactionId, r.tid) << r.what;
        EXPECT_EQ(std::vector<uint8_t>(pdu, pdu + scan.pduLength), r.pdu) << r.what;
    }
}

// The second request writes 0xBEEF to unit 247, so the round trip covers every bit of a 16-bit
// value.
TEST(MbusFrame, RequestBuildersRoundTripThroughTheReader) {
    // The master's requests are what the simulator and the test slaves read.
    for (Framing f : {Framing::Rtu, Framing::Ascii, Framing::Tcp})
        for (const Request& req : {Request{7, 3, 106, 21}, Request{247, 6, 199, 0xBEEF}}) {
            uint8_t frame[kMaxAdu], pdu[kMaxPdu];
            const size_t n = BackendFor(f).buildRequest(req, 513, frame);
            const RequestScan scan = BackendFor(f).scanRequest(frame, n, false, pdu);
            ASSERT_EQ(scan.status, RequestStatus::Frame);
            EXPECT_EQ(scan.consumed, n);
            EXPECT_EQ(scan.unit, req.unit);
            // Only TCP carries the transaction id 513 through; RTU and ASCII report 0.
            EXPECT_EQ(scan.transactionId, f == Framing::Tcp ? 513 : 0);
            uint8_t expected[kMaxPdu];
            // BuildRequestPdu writes the bare PDU and returns its length, which becomes the
            // expected bytes.
            EXPECT_EQ(std::vector<uint8_t>(pdu, pdu + scan.pduLength),
                      std::vector<uint8_t>(expected, expected + BuildRequestPdu(req, expected)));
        }
}

TEST(MbusFrame, ResponseBuildersRoundTripThroughTheScanner) {
    // The simulator answers with buildResponse; the master must accept it.
    const uint8_t pdu[] = {3, 4, 0, 25, 0, 23};
    const Request req{5, 3, 0, 2};
    for (Framing f : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        uint8_t frame[kMaxAdu];
        size_t n = BackendFor(f).buildResponse(5, 42, pdu, sizeof pdu, frame);
        uint16_t regs[2] = {};
        ScanResult s = BackendFor(f).scanResponse(req, 42, frame, n, regs, 2);
        EXPECT_EQ(s.status, ScanStatus::Done);
        // Code 2 is the number of registers decoded, matching the request's count of 2.
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.consumed, n);
        EXPECT_EQ(regs[0], 25);
        EXPECT_EQ(regs[1], 23);
    }
}

// The answer carries three registers but only two fit, so the scan must fail with
// MBUS_ERR_CAPACITY before it writes past regs[1].
TEST(MbusFrame, RegistersBeyondCapacityAreNeverWritten) {
    const Request req{1, 3, 0, 3};
    std::vector<uint8_t> wire = Hex(mbustest::RtuHex("010306000100020003"));
    uint16_t regs[3] = {0xDEAD, 0xDEAD, 0xDEAD};
    ScanResult s = kRtuBackend.scanResponse(req, 0, wire.data(), wire.size(), regs, 2);
    EXPECT_EQ(s.code, MBUS_ERR_CAPACITY);
    // regs[2] still holding 0xDEAD shows that nothing beyond the stated capacity was touched.
    EXPECT_EQ(regs[2], 0xDEAD);
}

TEST(MbusErrorText, EveryCodeHasItsOwnText) {
    const int codes[] = {-1,
                         -2,
                         -3,
                         -4,
                         -6,
                         MBUS_ERR_EXCEPTION_UNKNOWN,
                         MBUS_ERR_TIMEOUT,
                         MBUS_ERR_CRC,
                         MBUS_ERR_UNIT,
                         MBUS_ERR_FUNCTION,
                         MBUS_ERR_BYTE_COUNT,
                         MBUS_ERR_CAPACITY,
                         MBUS_ERR_ECHO,
                         MBUS_ERR_MBAP,
                         MBUS_ERR_FRAME,
                         MBUS_ERR_HANDLE,
                         MBUS_ERR_IO,
                         MBUS_ERR_CLOSED,
                         MBUS_ERR_ARGUMENT,
                         MBUS_ERR_TRANSACTION};
    // Each text is compared with every earlier one, so two codes sharing a message fail with the
    // later code in the report.
    std::vector<std::string> seen;
    for (int c : codes) {
        std::string t = Mbus_ErrorText(c);
        EXPECT_FALSE(t.empty());
        for (const std::string& s : seen) EXPECT_NE(s, t) << c;
        seen.push_back(t);
    }
}
