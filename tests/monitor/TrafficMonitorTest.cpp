// The traffic monitor: every frame of an attempt as it passed, a ring that
// stays its size, each frame in words, and the window's list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTableView>
#include <atomic>
#include <thread>

#include "LanguageUtil.h"
#include "MbusPeers.h"
#include "TempDir.h"
#include "link/mbus/MbusFrame.h"
#include "link/mbus/mbus.h"
#include "monitor/core/TrafficLog.h"
#include "monitor/ui/TrafficMonitorWindow.h"

namespace {

using mbus::Framing;
using mbustest::Chunk;
using mbustest::FakeSlave;
using mbustest::Reply;

// The bytes the backend builds for req and tid, used as the expected request frame. out holds
// kMaxAdu bytes, the largest frame it can build.
std::vector<uint8_t> RequestBytes(Framing framing, const mbus::Request& req, uint16_t tid) {
    uint8_t out[mbus::kMaxAdu];
    const size_t n = mbus::BackendFor(framing).buildRequest(req, tid, out);
    return {out, out + n};
}

// Only the stored bytes. An entry may record a longer length than it keeps, so length is not used
// here.
std::vector<uint8_t> Bytes(const TrafficEntry& e) {
    return {e.bytes.begin(), e.bytes.begin() + static_cast<std::ptrdiff_t>(e.KeptLength())};
}

// What the peer does with the one request of the test.
enum class Peer { Prompt, Exception, Silent, BadChecksum, OtherUnit, EarlierTransaction };

// One peer behaviour per case, with the events and result that the single read should log.
struct TrafficCase {
    const char* name;
    Framing framing;
    Peer peer;
    // The events after the request, and the attempt's result.
    std::vector<MBUS_TRAFFIC> after;
    int result;
};

class TrafficOfAnAttempt : public ::testing::TestWithParam<TrafficCase> {
protected:
    // The shipped English texts are loaded for each case.
    void SetUp() override { test_language::LoadShipped("english.lng"); }
};

TEST_P(TrafficOfAnAttempt, EveryFrameAsItPassed) {
    const TrafficCase& c = GetParam();
    std::vector<uint8_t> sent;  // what the peer answered with
    // The peer answers the read according to c.peer. Silent leaves frame empty, so nothing is
    // sent.
    FakeSlave peer(c.framing, [&](const mbus::Request& req, uint16_t tid, int) {
        std::vector<uint8_t> frame;
        switch (c.peer) {
            case Peer::Prompt:
                frame = FakeSlave::Frame(c.framing, req.unit, tid, FakeSlave::ReadAnswer(req, 700));
                break;
            case Peer::Exception:
                // A Modbus exception reply: function 3 with its top bit set, then exception code
                // 2.
                frame = FakeSlave::Frame(c.framing, req.unit, tid, {0x83, 0x02});
                break;
            case Peer::Silent:
                break;
            case Peer::BadChecksum:
                frame = FakeSlave::Frame(c.framing, req.unit, tid, FakeSlave::ReadAnswer(req, 700));
                // Flips one bit of the checksum. In RTU the last byte is the CRC's high byte. In
                // ASCII the frame ends with the LRC's two hex characters and then "\r\n", so size
                // - 3 is the LRC's last character.
                frame[frame.size() - (c.framing == Framing::Ascii ? 3 : 1)] ^= 0x01;
                break;
            case Peer::OtherUnit:
                // A well-formed answer, but from the next unit address, which the read must not
                // accept.
                frame = FakeSlave::Frame(c.framing, static_cast<uint8_t>(req.unit + 1), tid,
                                         FakeSlave::ReadAnswer(req, 700));
                break;
            case Peer::EarlierTransaction:
                // A TCP answer carrying the previous transaction id, as a late reply to an earlier
                // request would.
                frame = FakeSlave::Frame(c.framing, req.unit, static_cast<uint16_t>(tid - 1),
                                         FakeSlave::ReadAnswer(req, 700));
                break;
        }
        // Kept for comparison with the logged answer bytes; it stays empty for Silent.
        sent = frame;
        return Reply{{Chunk{frame, 0}}};
    });
    MBUS_HANDLE link = nullptr;
    // TCP connects to the peer's port. RTU and ASCII open the peer's serial path at 19200 baud.
    if (c.framing == Framing::Tcp) {
        link = Mbus_TcpOpen("127.0.0.1", peer.Port(), 2000);
    } else {
        MbusSerialLine line;
        line.port = peer.Path();
        line.framing = c.framing == Framing::Ascii ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU;
        line.baud = 19200;
        link = Mbus_SerialOpen(line, nullptr);
    }
    ASSERT_NE(link, nullptr);

    TrafficLog log;
    // Watching covers only this one read, so the log holds exactly its events.
    log.Watch();
    uint16_t regs[4] = {};
    // Unit 1, address 10, two registers, matching the unit, address and value checked on each
    // entry below.
    const int result = Mbus_Read03(link, 1, 10, 2, regs, 4, 300, 0);
    log.Unwatch();
    Mbus_ComClose(link);
    EXPECT_EQ(result, c.result);

    std::vector<TrafficEntry> entries;
    // Reading from 0 returns the number of lost entries, which must be none here.
    EXPECT_EQ(log.TakeSince(0, entries), 0u);
    ASSERT_EQ(entries.size(), 1 + c.after.size());
    const TrafficEntry& request = entries[0];
    EXPECT_EQ(request.kind, MBUS_TRAFFIC_REQUEST);
    // The request is built with transaction id 1, since it is the first on a freshly opened link.
    EXPECT_EQ(Bytes(request), RequestBytes(c.framing, mbus::Request{1, 3, 10, 2}, 1));
    // The test relies on mbus::Framing and MBUS_FRAMING having the same values.
    EXPECT_EQ(request.framing, static_cast<MBUS_FRAMING>(c.framing));
    for (size_t i = 0; i < c.after.size(); ++i) {
        const TrafficEntry& e = entries[1 + i];
        EXPECT_EQ(e.kind, c.after[i]) << "event " << i + 1;
        // The request is sequence 1, so the event at after[i] is sequence i + 2.
        EXPECT_EQ(e.seq, i + 2);
        EXPECT_EQ(e.unit, 1);
        EXPECT_EQ(e.address, 10);
        EXPECT_EQ(e.value, 2);
        // The peer's frame, whole, where it came first; what follows holds nothing more.
        EXPECT_EQ(Bytes(e), i == 0 ? sent : std::vector<uint8_t>{}) << "event " << i + 1;
    }
    // The attempt's result is on its last entry. Zero or below counts as an error: the exception's
    // -2 does, a read of 2 registers does not.
    EXPECT_EQ(entries.back().result, c.result);
    EXPECT_EQ(entries.back().IsError(), c.result <= 0);
}

// Successful reads return 2, the register count asked for. The exception cases expect -2, next to
// the peer's exception code 2.
INSTANTIATE_TEST_SUITE_P(
    Peers, TrafficOfAnAttempt,
    ::testing::Values(
        TrafficCase{"RtuPrompt", Framing::Rtu, Peer::Prompt, {MBUS_TRAFFIC_ANSWER}, 2},
        TrafficCase{"AsciiPrompt", Framing::Ascii, Peer::Prompt, {MBUS_TRAFFIC_ANSWER}, 2},
        TrafficCase{"TcpPrompt", Framing::Tcp, Peer::Prompt, {MBUS_TRAFFIC_ANSWER}, 2},
        TrafficCase{"RtuException", Framing::Rtu, Peer::Exception, {MBUS_TRAFFIC_ANSWER}, -2},
        TrafficCase{"TcpException", Framing::Tcp, Peer::Exception, {MBUS_TRAFFIC_ANSWER}, -2},
        TrafficCase{"RtuSilent", Framing::Rtu, Peer::Silent, {MBUS_TRAFFIC_NO_ANSWER}, MBUS_ERR_TIMEOUT},
        TrafficCase{"TcpSilent", Framing::Tcp, Peer::Silent, {MBUS_TRAFFIC_NO_ANSWER}, MBUS_ERR_TIMEOUT},
        TrafficCase{"RtuBadCrc", Framing::Rtu, Peer::BadChecksum, {MBUS_TRAFFIC_NO_ANSWER}, MBUS_ERR_CRC},
        TrafficCase{"AsciiBadLrc", Framing::Ascii, Peer::BadChecksum, {MBUS_TRAFFIC_NO_ANSWER}, MBUS_ERR_CRC},
        TrafficCase{"RtuOtherUnit", Framing::Rtu, Peer::OtherUnit, {MBUS_TRAFFIC_NO_ANSWER}, MBUS_ERR_UNIT},
        TrafficCase{"TcpEarlierTransaction",
                    Framing::Tcp,
                    Peer::EarlierTransaction,
                    {MBUS_TRAFFIC_FOREIGN, MBUS_TRAFFIC_NO_ANSWER},
                    MBUS_ERR_TRANSACTION}),
    [](const ::testing::TestParamInfo<TrafficCase>& info) { return std::string(info.param.name); });

// Builds a poll event for unit 1, function 3, address 10 and count 2, which the descriptions below
// read back as "unit 1, read from 10, 2 registers".
MbusTrafficEvent Event(MBUS_TRAFFIC kind, const std::vector<uint8_t>& bytes, int result = 0,
                       MBUS_FRAMING framing = MBUS_FRAMING_RTU) {
    return MbusTrafficEvent{nullptr, kind, framing, MBUS_PURPOSE_POLL, result,      1,
                            3,       10,   2,       bytes.data(),      bytes.size()};
}

TEST(TrafficLog, TheRingKeepsTheNewestAndCountsWhatItLost) {
    // A ring of 4 entries. Ten adds give sequences 1 to 10, and only 7 to 10 are kept.
    TrafficLog log(4);
    const std::vector<uint8_t> frame{1, 2, 3};
    for (int i = 0; i < 10; ++i) log.Add(Event(MBUS_TRAFFIC_REQUEST, frame));
    std::vector<TrafficEntry> entries;
    // Six entries, sequences 1 to 6, fell out before being taken, and that loss is the returned
    // count.
    EXPECT_EQ(log.TakeSince(0, entries), 6u);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.front().seq, 7u);
    EXPECT_EQ(entries.back().seq, 10u);
    entries.clear();
    // Sequence 8 is still in the ring, so nothing is lost and only 9 and 10 come back.
    EXPECT_EQ(log.TakeSince(8, entries), 0u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().seq, 9u);
    entries.clear();
    // Nothing is newer than 10, so the result is empty with no loss.
    EXPECT_EQ(log.TakeSince(10, entries), 0u);
    EXPECT_TRUE(entries.empty());
    // A frame longer than an entry holds keeps its length and its first bytes.
    log.Add(Event(MBUS_TRAFFIC_DROPPED, std::vector<uint8_t>(700, 0x55)));
    // This entry takes sequence 11, the first after 10.
    log.TakeSince(10, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].length, 700u);
    // length records the frame's real 700 bytes, while KeptLength is capped at kMaxFrameBytes.
    EXPECT_EQ(entries[0].KeptLength(), TrafficEntry::kMaxFrameBytes);
}

// Watching and unwatching while a link is busy on another thread: no frame is
// added once Unwatch has returned, and the log can go at once.
TEST(TrafficLog, UnwatchWhileCallsRunLeavesNothingBehind) {
    // The peer answers every read at once, so the poller keeps producing traffic.
    FakeSlave peer(Framing::Tcp, [](const mbus::Request& req, uint16_t tid, int) {
        return Reply{{Chunk{FakeSlave::Frame(Framing::Tcp, req.unit, tid, FakeSlave::ReadAnswer(req)), 0}}};
    });
    MBUS_HANDLE link = Mbus_TcpOpen("127.0.0.1", peer.Port(), 2000);
    ASSERT_NE(link, nullptr);
    std::atomic<bool> stop{false};
    // Reads in a loop until stop, so events arrive throughout each Watch and Unwatch.
    std::thread poller([&] {
        uint16_t regs[4];
        while (!stop) Mbus_Read03(link, 1, 0, 2, regs, 4, 500, 0);
    });
    for (int round = 0; round < 20; ++round) {
        // A fresh log each round. It is destroyed at the end of the round while the poller is
        // still reading.
        auto log = std::make_unique<TrafficLog>(64);
        log->Watch();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        log->Unwatch();
        const uint64_t last = log->LastSeq();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // 2 ms after Unwatch the last sequence has not moved, so no event landed late.
        EXPECT_EQ(log->LastSeq(), last);
    }
    stop = true;
    poller.join();
    Mbus_TcpClose(link);
}

// Appends the CRC-16 low byte first. For {1, 3, 0, 10, 0, 2} that gives the "E4 09" expected
// below.
std::vector<uint8_t> Rtu(std::vector<uint8_t> frame) {
    const uint16_t crc = mbus::Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

std::vector<uint8_t> Chars(const std::string& text) {
    return {text.begin(), text.end()};
}

struct DescribeCase {
    MbusTrafficEvent event;
    const char16_t* direction;
    // A null here skips the check, for cases whose bytes are not compared.
    const char16_t* bytes;  // null: not checked
    const char16_t* summary;
    const char16_t* outcome;
};

TEST(TrafficLine, EachFrameInWords) {
    ASSERT_TRUE(test_language::LoadShipped("english.lng"));
    const auto request = Rtu({1, 3, 0, 10, 0, 2});
    // Two registers in big-endian order: 00 07 is 7 and 01 00 is 256, as the "values: 7, 256"
    // summary expects.
    const auto answer = Rtu({1, 3, 4, 0, 7, 0x01, 0x00});
    const auto asciiRequest = Chars(":01030000000AF2\r\n");
    // MBAP header (transaction 1, protocol 0, length 3, unit 1), followed by exception 0x83 with
    // code 2.
    const std::vector<uint8_t> tcpException{0, 1, 0, 0, 0, 3, 1, 0x83, 2};
    // Transaction 9 from unit 7 with function 3. The summary expected for it is read from these
    // bytes, not from the event's unit 1.
    const std::vector<uint8_t> tcpForeign{0, 9, 0, 0, 0, 5, 7, 3, 2, 0, 1};
    const std::vector<uint8_t> noise{0xFF, 0x00};
    const DescribeCase cases[] = {
        {Event(MBUS_TRAFFIC_REQUEST, request), u"\u2192", u"01 03 00 0A 00 02 E4 09",
         u"unit 1, read from 10, 2 registers", u""},
        {Event(MBUS_TRAFFIC_ANSWER, answer, 2), u"\u2190", nullptr, u"values: 7, 256", u"answered"},
        {Event(MBUS_TRAFFIC_REQUEST, asciiRequest, 0, MBUS_FRAMING_ASCII), u"\u2192",
         u":01030000000AF2\\r\\n", u"unit 1, read from 10, 2 registers", u""},
        {Event(MBUS_TRAFFIC_ANSWER, tcpException, -2, MBUS_FRAMING_TCP), u"\u2190",
         u"00 01 00 00 00 03 01 83 02", u"unit 1, read from 10, 2 registers", u"exception 2"},
        {Event(MBUS_TRAFFIC_NO_ANSWER, {}, MBUS_ERR_TIMEOUT), u"\u2190", u"",
         u"unit 1, read from 10, 2 registers", u"time-out"},
        {Event(MBUS_TRAFFIC_NO_ANSWER, {}, MBUS_ERR_LINE_BUSY), u"\u2190", u"",
         u"unit 1, read from 10, 2 registers", u"line busy"},
        {Event(MBUS_TRAFFIC_FOREIGN, tcpForeign, 0, MBUS_FRAMING_TCP), u"\u2190", nullptr,
         u"unit 7, function 3", u"foreign answer"},
        {Event(MBUS_TRAFFIC_DROPPED, noise), u"\u2190", u"FF 00", u"", u"dropped"},
    };
    for (const DescribeCase& c : cases) {
        // A fresh log per case, so entries[0] is this case's single event.
        TrafficLog log;
        log.Add(c.event);
        std::vector<TrafficEntry> entries;
        log.TakeSince(0, entries);
        ASSERT_EQ(entries.size(), 1u);
        const TrafficLine line = DescribeTraffic(entries[0]);
        const std::string where = TextUtil::ToUtf8(line.summary) + " / " + TextUtil::ToUtf8(line.outcome);
        EXPECT_EQ(line.direction, c.direction) << where;
        if (c.bytes) {
            EXPECT_EQ(line.bytes, c.bytes) << where;
        }
        EXPECT_EQ(line.summary, c.summary) << where;
        EXPECT_EQ(line.outcome, c.outcome) << where;
        EXPECT_EQ(line.time.size(), 12u) << where;  // hh:mm:ss.mmm
    }
    // In Russian.
    ASSERT_TRUE(test_language::LoadShipped("russian.lng"));
    TrafficLog log;
    log.Add(Event(MBUS_TRAFFIC_NO_ANSWER, {}, MBUS_ERR_TIMEOUT));
    std::vector<TrafficEntry> entries;
    log.TakeSince(0, entries);
    const TrafficLine line = DescribeTraffic(entries[0]);
    EXPECT_EQ(line.summary, u"адрес 1, чтение с 10, регистров: 2");
    EXPECT_EQ(line.outcome, u"нет ответа");
    // English goes back in place so that later tests do not see Russian texts.
    test_language::LoadShipped("english.lng");
}

std::vector<TrafficEntry> Entries(const std::vector<MbusTrafficEvent>& events) {
    // One slot more than the events, so none is lost before being taken.
    TrafficLog log(events.size() + 1);
    for (const MbusTrafficEvent& e : events) log.Add(e);
    std::vector<TrafficEntry> entries;
    log.TakeSince(0, entries);
    return entries;
}

TEST(TrafficModel, KeepsItsCapacityAndFiltersErrors) {
    ASSERT_TRUE(test_language::LoadShipped("english.lng"));
    const auto frame = Rtu({1, 3, 0, 10, 0, 2});
    // The model keeps at most 3 rows.
    TrafficModel model(3);
    // Four entries into 3 rows drop the first request, which leaves time-out, request and answer.
    // The time-out is row 0.
    model.Append(
        Entries({Event(MBUS_TRAFFIC_REQUEST, frame), Event(MBUS_TRAFFIC_NO_ANSWER, {}, MBUS_ERR_TIMEOUT),
                 Event(MBUS_TRAFFIC_REQUEST, frame), Event(MBUS_TRAFFIC_ANSWER, frame, 2)}));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0, TrafficModel::Outcome).data().toString(), QStringLiteral("time-out"));
    model.SetErrorsOnly(true);
    // Under the filter only the time-out is an error.
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, TrafficModel::Outcome).data().toString(), QStringLiteral("time-out"));
    // New errors show under the filter; the time-out leaves with the capacity.
    model.Append(
        Entries({Event(MBUS_TRAFFIC_REQUEST, frame), Event(MBUS_TRAFFIC_NO_ANSWER, {}, MBUS_ERR_CRC)}));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, TrafficModel::Outcome).data().toString(), QStringLiteral("CRC/LRC error"));
    model.SetErrorsOnly(false);
    EXPECT_EQ(model.rowCount(), 3);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    // Cleared, the shown text still has its header line, ended by one newline.
    EXPECT_EQ(model.ShownText().count(QLatin1Char('\n')), 1);  // the header only
}

TEST(TrafficMonitorWindow, WatchesOnlyWhileShownAndSavesWhatItShows) {
    ASSERT_TRUE(test_language::LoadShipped("english.lng"));
    auto window = std::make_unique<TrafficMonitorWindow>();
    // Not watching before the window is first shown.
    EXPECT_FALSE(window->Log().Watching());
    window->show();
    EXPECT_TRUE(window->Log().Watching());

    FakeSlave peer(Framing::Tcp, [](const mbus::Request& req, uint16_t tid, int index) {
        // The request at index 1 gets no reply, so the second read below times out while the first
        // is answered.
        if (index == 1) return Reply{};
        return Reply{{Chunk{FakeSlave::Frame(Framing::Tcp, req.unit, tid, FakeSlave::ReadAnswer(req)), 0}}};
    });
    MBUS_HANDLE link = Mbus_TcpOpen("127.0.0.1", peer.Port(), 2000);
    ASSERT_NE(link, nullptr);
    uint16_t regs[4];
    EXPECT_EQ(Mbus_Read03(link, 1, 0, 2, regs, 4, 300, 0), 2);
    EXPECT_EQ(Mbus_Read03(link, 1, 0, 2, regs, 4, 100, 0), MBUS_ERR_TIMEOUT);
    window->Pull();
    // Request, answer, request and no-answer: four rows, the time-out last.
    ASSERT_EQ(window->Model().rowCount(), 4);
    EXPECT_EQ(window->Model().index(3, TrafficModel::Outcome).data().toString(), QStringLiteral("time-out"));

    TempDir dir;
    const QString path = QString::fromStdString(dir.Path() + "/traffic.txt");
    QString error;
    ASSERT_TRUE(window->SaveTo(path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A header line and one line per row, 5 in all, with tab-separated columns.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Time\t")));
    EXPECT_TRUE(lines[4].contains(QStringLiteral("\ttime-out\tunit 1, read from 0, 2 registers\t")));
    // A missing folder makes the save fail, and an error text is filled in.
    EXPECT_FALSE(window->SaveTo(QString::fromStdString(dir.Path() + "/no/such/folder/t.txt"), &error));
    EXPECT_FALSE(error.isEmpty());

    // Hiding stops the watch, so the next read adds no row even after Pull.
    window->hide();
    EXPECT_FALSE(window->Log().Watching());
    EXPECT_EQ(Mbus_Read03(link, 1, 0, 2, regs, 4, 300, 0), 2);
    window->Pull();
    EXPECT_EQ(window->Model().rowCount(), 4);
    Mbus_TcpClose(link);
}

}  // namespace
