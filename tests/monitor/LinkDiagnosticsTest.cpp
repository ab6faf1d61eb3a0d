// The link diagnostics against a real link: a loopback Modbus TCP peer that
// answers, stays silent or answers with an exception, as each request's
// address asks. The figures are checked first on their own, then in the
// window over the same link.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../link/mbus/MbusPeers.h"
#include "LanguageUtil.h"
#include "base/TextUtil.h"
#include "base/qt/QtText.h"
#include "link/mbus/mbus.h"
#include "monitor/core/LinkDiagnostics.h"
#include "monitor/core/LinkWords.h"
#include "monitor/ui/LinkDiagnosticsWindow.h"

namespace {

using mbus::Framing;
using mbustest::Chunk;
using mbustest::FakeSlave;
using mbustest::Reply;

// Short so that the reads the peer leaves unanswered end quickly.
constexpr int kTimeoutMs = 150;
constexpr int kUnit = 1;
// Mbus_Read03 returns this count when a read is answered, as the POLL entries in kCalls expect.
constexpr int kCount = 2;  // registers each read asks for
// What the peer does with a read, by its first register.
constexpr uint16_t kSilentAt = 100;
constexpr uint16_t kExceptionAt = 200;

// Serves each read by its address. An empty Reply sends nothing, so the read times out. At
// kExceptionAt the reply is function 0x83, which is 0x03 with the Modbus exception bit, and
// exception code 2, which Mbus_Read03 turns into -2. Any other address gets a normal read answer.
Reply Answer(const mbus::Request& r, uint16_t tid, int) {
    if (r.address == kSilentAt) return Reply{};
    if (r.address == kExceptionAt)
        return Reply{{Chunk{FakeSlave::Frame(Framing::Tcp, r.unit, tid, {0x83, 0x02}), 0}}};
    return Reply{{Chunk{FakeSlave::Frame(Framing::Tcp, r.unit, tid, FakeSlave::ReadAnswer(r)), 0}}};
}

// One read to make. purpose tags it for the per-purpose counters, address chooses what the peer
// does, and result is what Mbus_Read03 must return.
struct Call {
    MBUS_PURPOSE purpose;
    uint16_t address;
    int result;
};
// clang-format off
const Call kCalls[] = {
    {MBUS_PURPOSE_POLL,     0,            kCount},
    {MBUS_PURPOSE_POLL,     0,            kCount},
    {MBUS_PURPOSE_TRANSFER, kSilentAt,    MBUS_ERR_TIMEOUT},
    {MBUS_PURPOSE_POLL,     0,            kCount},
    {MBUS_PURPOSE_TRANSFER, 10,           kCount},
    {MBUS_PURPOSE_COMMAND,  kExceptionAt, -2},
    {MBUS_PURPOSE_OTHER,    kSilentAt,    MBUS_ERR_TIMEOUT},
};
// clang-format on

// Bytes on the wire: a read request is 12 with its header, an answer of two
// registers 13, an exception answer 9.
constexpr uint64_t kRequestBytes = 12, kAnswerBytes = 13, kExceptionBytes = 9;

// A peer and a link to it.
struct Link {
    // The peer listens on loopback. The link to it is opened in the constructor and may be null,
    // which each test asserts against before use.
    FakeSlave peer{Framing::Tcp, Answer};
    MBUS_HANDLE handle = nullptr;

    Link() { handle = Mbus_TcpOpen("127.0.0.1", peer.Port(), 2000); }
    // Destroying a Link closes the handle. WindowKeepsTheLastFiguresWhenTheLinkGoes relies on this
    // when it resets its unique_ptr.
    ~Link() { Mbus_TcpClose(handle); }

    void Run(const Call& call) const {
        // The scope tags the read made inside it with call.purpose, which is how the rows in the
        // snapshot are split by purpose.
        MbusPurposeScope scope(call.purpose);
        uint16_t buffer[kCount];
        EXPECT_EQ(Mbus_Read03(handle, kUnit, call.address, kCount, buffer, kCount, kTimeoutMs, 0),
                  call.result)
            << "read at " << call.address;
    }
    // kCalls gives 7 requests in all. Poll has 3 answered, transfer has 1 answered and 1 timeout,
    // command has 1 exception answer, and other has 1 timeout. That makes 5 answered, 2 timeouts
    // and 1 exception in total.
    void RunAll() const {
        for (const Call& call : kCalls) Run(call);
    }
};

class LinkDiagnosticsTest : public ::testing::Test {
protected:
    // English texts let the tests compare words such as "Total". TearDown clears the table so that
    // no language carries over into the next test.
    void SetUp() override { ASSERT_TRUE(test_language::LoadShipped("english.lng")); }
    void TearDown() override { test_language::Clear(); }
};

std::string U8(const std::u16string& s) {
    return TextUtil::ToUtf8(s);
}

// Splits on any whitespace, so "71.4 %" becomes the two words "71.4" and "%".
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The line of text that starts with start (after blanks), or "".
std::string LineStarting(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    // Blank and all-space lines are skipped, which also keeps substr from being called with npos.
    // The first match wins.
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(' ') != std::string::npos &&
            line.substr(line.find_first_not_of(' ')).starts_with(start))
            return line;
    return {};
}

// Success is answered over requests. Total is 5 / 7 = 71.4 %, transfer is 1 / 2 = 50.0 %, and
// command is 100.0 % because an exception answer counts as answered. Identification had no
// requests and shows a dash. Rows come in purpose order with the total last.
TEST_F(LinkDiagnosticsTest, SnapshotOfARealLinkCountsEachPurpose) {
    Link link;
    ASSERT_NE(link.handle, nullptr);
    link.RunAll();
    const LinkDiagnostics::Snapshot s = LinkDiagnostics::Take(link.handle);
    ASSERT_TRUE(s.open);

    struct Expected {
        int purpose;
        uint64_t requests, answered, timeouts, exceptions, received;
        const char* success;
    };
    // clang-format off
    const Expected expected[] = {
        {MBUS_PURPOSE_POLL,      3, 3, 0, 0, 3 * kAnswerBytes,                   "100.0 %"},
        {MBUS_PURPOSE_TRANSFER,  2, 1, 1, 0, kAnswerBytes,                       "50.0 %"},
        {MBUS_PURPOSE_IDENTIFY,  0, 0, 0, 0, 0,                                  "\u2014"},
        {MBUS_PURPOSE_COMMAND,   1, 1, 0, 1, kExceptionBytes,                    "100.0 %"},
        {MBUS_PURPOSE_OTHER,     1, 0, 1, 0, 0,                                  "0.0 %"},
        {LinkDiagnostics::kTotalRow, 7, 5, 2, 1, 4 * kAnswerBytes + kExceptionBytes, "71.4 %"},
    };
    // clang-format on
    const auto rows = LinkDiagnostics::Rows(s.stats);
    for (size_t i = 0; i < rows.size(); ++i) {
        const LinkDiagnostics::Row& r = rows[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(r.purpose, e.purpose);
        EXPECT_EQ(r.requests, e.requests);
        EXPECT_EQ(r.answered, e.answered);
        EXPECT_EQ(r.timeouts, e.timeouts);
        EXPECT_EQ(r.exceptions, e.exceptions);
        // No other kind of fault happens on this link, so all five counters stay at zero.
        EXPECT_EQ(r.checksum + r.malformed + r.foreign + r.busy + r.failed, 0u);
        // Every request is counted as sent, even when no answer came back. For the total that is 7
        // × 12 = 84 bytes.
        EXPECT_EQ(r.bytesSent, e.requests * kRequestBytes);
        // Only answers count as received. Poll gets 3 × 13 = 39 bytes, and the total is 4 × 13 + 9
        // = 61.
        EXPECT_EQ(r.bytesReceived, e.received);
        EXPECT_EQ(U8(LinkDiagnostics::SuccessText(r)), e.success);
        EXPECT_EQ(U8(LinkDiagnostics::Cell(r, LinkDiagnostics::ColRequests)), std::to_string(e.requests));
    }

    // The failed attempts, oldest first, each with its request.
    ASSERT_EQ(s.errors.size(), 3u);
    const struct {
        MBUS_PURPOSE purpose;
        uint16_t address;
        int code;
    } failures[] = {{MBUS_PURPOSE_TRANSFER, kSilentAt, MBUS_ERR_TIMEOUT},
                    {MBUS_PURPOSE_COMMAND, kExceptionAt, -2},
                    {MBUS_PURPOSE_OTHER, kSilentAt, MBUS_ERR_TIMEOUT}};
    // Each record keeps the request as it was made: unit 1, function 3, the address, and the
    // register count as value. Its time is not after takenUs and not before the record ahead of
    // it.
    for (size_t i = 0; i < s.errors.size(); ++i) {
        const MbusErrorRecord& e = s.errors[i];
        SCOPED_TRACE("error " + std::to_string(i));
        EXPECT_EQ(e.purpose, failures[i].purpose);
        EXPECT_EQ(e.code, failures[i].code);
        EXPECT_EQ(e.unit, kUnit);
        EXPECT_EQ(e.function, 3);
        EXPECT_EQ(e.address, failures[i].address);
        EXPECT_EQ(e.value, kCount);
        EXPECT_LE(e.timeUs, s.takenUs);
        if (i > 0) {
            EXPECT_GE(e.timeUs, s.errors[i - 1].timeUs);
        }
    }

    // Only the five answered requests have a response time.
    const LinkDiagnostics::ResponseTimes t = LinkDiagnostics::Times(s.stats.Total());
    EXPECT_EQ(t.answered, 5u);
    EXPECT_GT(t.maxUs, 0u);
    EXPECT_LE(t.medianUs, t.p95Us);
    EXPECT_LE(t.p95Us, t.p99Us);
    EXPECT_LE(t.p99Us, t.maxUs);
}

// Text is the plain form of the snapshot. The Total line reads Total, requests, answered, success
// as two words, timeouts, five zero fault counters, exceptions, bytes sent and bytes received.
TEST_F(LinkDiagnosticsTest, CopyTextHoldsTheTableAndTheErrorsNewestFirst) {
    Link link;
    ASSERT_NE(link.handle, nullptr);
    link.RunAll();
    const LinkDiagnostics::Snapshot s = LinkDiagnostics::Take(link.handle);
    const std::string text = U8(LinkDiagnostics::Text(s));

    EXPECT_TRUE(text.starts_with("Link diagnostics, ")) << text;
    EXPECT_NE(text.find(U8(LinkDiagnostics::StatusText(true))), std::string::npos);
    // Titles broken over two lines in the window stay on one here.
    const std::string titles = LineStarting(text, "Purpose");
    for (const char* title : {"No answer", "Malformed", "Exceptions", "Bytes sent", "Bytes received"})
        EXPECT_NE(titles.find(title), std::string::npos) << title << "\n" << text;
    const std::vector<std::string> total = Words(LineStarting(text, "Total"));
    const std::vector<std::string> want = {"Total",
                                           "7",
                                           "5",
                                           "71.4",
                                           "%",
                                           "2",
                                           "0",
                                           "0",
                                           "0",
                                           "0",
                                           "0",
                                           "1",
                                           std::to_string(7 * kRequestBytes),
                                           std::to_string(4 * kAnswerBytes + kExceptionBytes)};
    EXPECT_EQ(total, want) << text;
    // The Identification line reads its name, 0, 0, then the dash in the success column.
    EXPECT_EQ(Words(LineStarting(text, "Identification")).at(3), "\u2014");
    EXPECT_NE(text.find("Exception answers by code: 2: 1"), std::string::npos) << text;

    // Every bucket with its count; the five answers are all in it.
    uint64_t inBuckets = 0;
    // The space after the bucket name keeps a name from matching a longer name that merely begins
    // with it. Each line ends in its count, and the counts must add up to the five answers.
    for (int b = 0; b < kMbusResponseBuckets; ++b) {
        const std::string line = LineStarting(text, U8(LinkDiagnostics::BucketName(b)) + " ");
        ASSERT_FALSE(line.empty()) << b;
        inBuckets += std::stoull(Words(line).back());
    }
    EXPECT_EQ(inBuckets, 5u);

    // The errors, newest first, with purpose, request and outcome.
    const size_t list = text.find("Recent errors, newest first");
    ASSERT_NE(list, std::string::npos);
    size_t at = list;
    for (auto it = s.errors.rbegin(); it != s.errors.rend(); ++it) {
        const std::string line = U8(LinkWords::TimeOfDay(it->timeUs));
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << text;
        const std::string rest = text.substr(found, text.find('\n', found) - found);
        EXPECT_NE(rest.find(U8(LinkWords::Purpose(it->purpose))), std::string::npos) << rest;
        EXPECT_NE(rest.find(U8(LinkWords::Request(it->unit, it->function, it->address, it->value))),
                  std::string::npos)
            << rest;
        EXPECT_NE(rest.find(U8(LinkWords::Outcome(it->code))), std::string::npos) << rest;
        at = found + 1;
    }
    // Outcome -2 reads as "exception 2".
    EXPECT_NE(text.find("exception 2"), std::string::npos);
}

// Take accepts a null handle. It reports the link as not open, gives zero counts, shows a dash for
// success, and prints "none" under the errors heading.
TEST_F(LinkDiagnosticsTest, NoLinkGivesZerosAndDashes) {
    const LinkDiagnostics::Snapshot s = LinkDiagnostics::Take(nullptr);
    EXPECT_FALSE(s.open);
    EXPECT_TRUE(s.errors.empty());
    const auto rows = LinkDiagnostics::Rows(s.stats);
    EXPECT_EQ(rows.back().requests, 0u);
    EXPECT_EQ(U8(LinkDiagnostics::SuccessText(rows.back())), "\u2014");
    const std::string text = U8(LinkDiagnostics::Text(s));
    EXPECT_NE(text.find(U8(LinkDiagnostics::StatusText(false))), std::string::npos);
    EXPECT_NE(text.find("Response time: no answers yet"), std::string::npos);
    EXPECT_NE(text.find("Recent errors, newest first\n  none"), std::string::npos) << text;
}

// Under 500 µs durations are shown in µs. In milliseconds there is one decimal below 10 (1540
// gives "1.5 ms") and whole numbers above (12345 gives "12 ms"), and a trailing ".0" is dropped.
// Seconds follow the same rule, and hours begin only at 3600 s, so 2000 s stays in seconds.
TEST_F(LinkDiagnosticsTest, DurationsAndBucketNames) {
    const struct {
        uint64_t us;
        const char* text;
    } durations[] = {{0, "0 \u00b5s"}, {1, "1 \u00b5s"},   {99, "99 \u00b5s"},     {500, "0.5 ms"},
                     {1000, "1 ms"},   {1540, "1.5 ms"},   {12345, "12 ms"},       {999000, "999 ms"},
                     {1000000, "1 s"}, {2500000, "2.5 s"}, {2000000000, "2000 s"}, {3600000000ULL, "1 h"}};
    for (const auto& d : durations) EXPECT_EQ(U8(LinkDiagnostics::Duration(d.us)), d.text) << d.us;
    EXPECT_EQ(U8(LinkDiagnostics::BucketName(0)), "up to 0.5 ms");
    EXPECT_EQ(U8(LinkDiagnostics::BucketName(10)), "up to 1 s");
    EXPECT_EQ(U8(LinkDiagnostics::BucketName(kMbusResponseBuckets - 1)), "over 1 h");
}

// Each percentile is the upper bound of the bucket its rank falls in, capped at responseMaxUs. In
// the slow tail, 100 answers put rank 50 in bucket 1 (1000 µs) and rank 95 in bucket 4 (10000 µs),
// while rank 99 is capped at the 80000 µs longest. The last bucket has no bound, so the longest
// answer is used instead.
TEST_F(LinkDiagnosticsTest, PercentilesFromTheHistogramNeverAboveTheLongest) {
    const struct {
        const char* what;
        std::vector<std::pair<int, uint64_t>> buckets;  // bucket, answers
        uint32_t maxUs;
        uint32_t median, p95, p99;
    } cases[] = {
        {"all in one bucket, below its bound", {{2, 10}}, 1500, 1500, 1500, 1500},
        {"a slow tail", {{1, 90}, {4, 8}, {7, 2}}, 80000, 1000, 10000, 80000},
        {"beyond the last bound",
         {{1, 1}, {kMbusResponseBuckets - 1, 1}},
         4000000000u,
         1000,
         4000000000u,
         4000000000u},
    };
    for (const auto& c : cases) {
        MbusCounts counts;
        for (auto [bucket, n] : c.buckets) counts.histogram[bucket] = n;
        counts.responseMaxUs = c.maxUs;
        const LinkDiagnostics::ResponseTimes t = LinkDiagnostics::Times(counts);
        EXPECT_EQ(t.medianUs, c.median) << c.what;
        EXPECT_EQ(t.p95Us, c.p95) << c.what;
        EXPECT_EQ(t.p99Us, c.p99) << c.what;
        EXPECT_EQ(t.maxUs, c.maxUs) << c.what;
    }
    // Empty counts have nothing to rank, so a sentence replaces the figures.
    EXPECT_EQ(U8(LinkDiagnostics::TimesText(LinkDiagnostics::Times(MbusCounts{}))),
              "Response time: no answers yet");
}

// --- The window ---

QTableWidget* Table(QWidget& w, const char* name) {
    // A missing table is reported, but the null pointer is still returned to the caller.
    auto* t = w.findChild<QTableWidget*>(QString::fromLatin1(name));
    EXPECT_NE(t, nullptr) << name;
    return t;
}

// Texts as std::string, for readable failures.
std::string TotalCell(QWidget& w, int column) {
    QTableWidget* t = Table(w, "LinkDiagnosticsTable");
    // The total row is the table's last row. A cell with no item reads as "".
    QTableWidgetItem* item = t->item(LinkDiagnostics::kRowCount - 1, column);
    return item ? item->text().toStdString() : std::string();
}

std::string Status(QWidget& w) {
    return w.findChild<QLabel*>(QStringLiteral("LinkDiagnosticsStatus"))->text().toStdString();
}

std::string TrS(const char16_t* key) {
    return Tr(key).toStdString();
}

QTimer* RefreshTimer(QWidget& w) {
    return w.findChild<QTimer*>(QStringLiteral("LinkDiagnosticsRefresh"));
}

TEST_F(LinkDiagnosticsTest, WindowRefreshesOnlyWhileShown) {
    Link link;
    ASSERT_NE(link.handle, nullptr);
    MBUS_HANDLE current = link.handle;
    // The lambda reads current by reference, so the test can later make the window see null
    // instead.
    LinkDiagnosticsWindow w([&] { return current; }, nullptr);
    EXPECT_EQ(w.objectName(), QStringLiteral("LinkDiagnosticsWindow"));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::Window));
    EXPECT_FALSE(w.isModal());
    QTimer* timer = RefreshTimer(w);
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    // The timer runs only while the window is shown. Showing it must fill the table at once,
    // before the first tick.
    EXPECT_GE(timer->interval(), 250);
    EXPECT_LE(timer->interval(), 500);

    w.show();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColRequests), "0");
    EXPECT_EQ(Status(w), TrS(u"TEXT_DIAG_CONNECTED"));

    // Calls made while the window is open show up without a hand.
    link.RunAll();
    // Calls made after show appear only on a timer tick, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return TotalCell(w, LinkDiagnostics::ColRequests) == "7"; }, 10000));
    EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColSuccess), "71.4 %");
    EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColTimeouts), "2");
    EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColExceptions), "1");
    // Errors newest first, in the user's words.
    QTableWidget* errors = Table(w, "LinkDiagnosticsErrors");
    // The columns are time, purpose, request and outcome. Row 0 is the newest error, the OTHER
    // timeout, and row 2 is the oldest, the TRANSFER timeout.
    ASSERT_EQ(errors->rowCount(), 3);
    EXPECT_EQ(errors->item(0, 1)->text(), Q(LinkWords::Purpose(MBUS_PURPOSE_OTHER)));
    EXPECT_EQ(errors->item(0, 3)->text(), Q(LinkWords::Outcome(MBUS_ERR_TIMEOUT)));
    EXPECT_EQ(errors->item(1, 2)->text(), Q(LinkWords::Request(kUnit, 3, kExceptionAt, kCount)));
    EXPECT_EQ(errors->item(1, 3)->text(), QStringLiteral("exception 2"));
    EXPECT_EQ(errors->item(2, 1)->text(), Q(LinkWords::Purpose(MBUS_PURPOSE_TRANSFER)));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))
                    .match(errors->item(0, 0)->text())
                    .hasMatch());
    const auto* histogram = w.findChild<ResponseHistogram*>();
    ASSERT_NE(histogram, nullptr);
    uint64_t answers = 0;
    for (uint64_t n : histogram->Counts()) answers += n;
    EXPECT_EQ(answers, 5u);

    // Hidden, it reads nothing: the counters move on, the table does not.
    w.hide();
    EXPECT_FALSE(timer->isActive());
    // This read raises the link's count to 8 while the table keeps showing 7 through three
    // intervals, because nothing is read while the window is hidden.
    link.Run(kCalls[0]);
    QTest::qWait(3 * timer->interval());
    EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColRequests), "7");
    // Shown again, it catches up at once.
    w.show();
    EXPECT_TRUE(timer->isActive());
    // No wait here: showing the window again reads the link before returning.
    EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColRequests), "8");
}

// Both ways a link can go are tried: the handle function returning null, or returning the handle
// that was just closed. Either way the window must say not connected, keep the last figures and
// errors, and disable Reset.
TEST_F(LinkDiagnosticsTest, WindowKeepsTheLastFiguresWhenTheLinkGoes) {
    // The link's function may give null, or the handle it gave before, now closed.
    for (bool keepHandle : {false, true}) {
        SCOPED_TRACE(keepHandle ? "closed handle" : "null handle");
        auto link = std::make_unique<Link>();
        ASSERT_NE(link->handle, nullptr);
        MBUS_HANDLE current = link->handle;
        LinkDiagnosticsWindow w([&] { return current; }, nullptr);
        link->RunAll();
        w.show();
        EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColRequests), "7");
        auto* reset = w.findChild<QPushButton*>(QStringLiteral("LinkDiagnosticsReset"));
        EXPECT_TRUE(reset->isEnabled());

        // Destroys the peer and closes the handle.
        link.reset();
        if (!keepHandle) current = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return Status(w) == TrS(u"TEXT_DIAG_NOT_CONNECTED"); }, 10000));
        EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColRequests), "7");
        EXPECT_EQ(TotalCell(w, LinkDiagnostics::ColTimeouts), "2");
        EXPECT_EQ(Table(w, "LinkDiagnosticsErrors")->rowCount(), 3);
        EXPECT_FALSE(reset->isEnabled());
        EXPECT_FALSE(w.Shown().open);
        EXPECT_NE(w.CopyText().indexOf(Tr(u"TEXT_DIAG_NOT_CONNECTED")), -1);
    }
}

// Reset clears the link's own counters and its list of recent errors, not just the window. After
// it, every total cell reads "0" except success, which shows a dash because there are no requests.
// The status stays connected.
TEST_F(LinkDiagnosticsTest, ResetZeroesTheLinkAndTheWindow) {
    Link link;
    ASSERT_NE(link.handle, nullptr);
    LinkDiagnosticsWindow w([&] { return link.handle; }, nullptr);
    link.RunAll();
    w.show();
    ASSERT_EQ(TotalCell(w, LinkDiagnostics::ColRequests), "7");

    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("LinkDiagnosticsReset")), Qt::LeftButton);
    MbusLinkStats stats;
    // Mbus_GetStats returns 1 when it fills stats.
    ASSERT_EQ(Mbus_GetStats(link.handle, &stats), 1);
    EXPECT_EQ(stats.Total().requests, 0u);
    MbusErrorRecord records[kMbusRecentErrors];
    EXPECT_EQ(Mbus_GetRecentErrors(link.handle, records, kMbusRecentErrors), 0);
    for (int c = LinkDiagnostics::ColRequests; c < LinkDiagnostics::ColumnCount; ++c)
        EXPECT_EQ(TotalCell(w, c), c == LinkDiagnostics::ColSuccess ? "\u2014" : "0") << c;
    EXPECT_EQ(Table(w, "LinkDiagnosticsErrors")->rowCount(), 0);
    for (uint64_t n : w.findChild<ResponseHistogram*>()->Counts()) EXPECT_EQ(n, 0u);
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("LinkDiagnosticsTimes"))->text(),
              Tr(u"TEXT_DIAG_RESPONSE_NONE"));
    EXPECT_EQ(Status(w), TrS(u"TEXT_DIAG_CONNECTED"));
}

TEST_F(LinkDiagnosticsTest, CopyPutsTheFiguresOnTheClipboard) {
    Link link;
    ASSERT_NE(link.handle, nullptr);
    LinkDiagnosticsWindow w([&] { return link.handle; }, nullptr);
    link.RunAll();
    w.show();
    // Clearing the clipboard first keeps the check from passing on text that was already there.
    QApplication::clipboard()->clear();

    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("LinkDiagnosticsCopy")), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, w.CopyText());
    const std::vector<std::string> total = Words(LineStarting(copied.toStdString(), "Total"));
    ASSERT_GE(total.size(), 4u) << copied.toStdString();
    EXPECT_EQ(total[1], "7");
    EXPECT_EQ(total[3], "71.4");
    EXPECT_NE(copied.indexOf(QStringLiteral("exception 2")), -1);
}

// Both languages: the window fits a 1024x600 screen, every column of the
// table is seen whole, and no header is cut.
TEST_F(LinkDiagnosticsTest, WindowFitsASmallScreenInEachLanguage) {
    // The figures must fit in both shipped languages. A horizontal scroll maximum of 0 means the
    // table needs no scrolling. Each line of a multi-line header must fit its column. Labels
    // without word wrap must fit their width, and each button must leave 8 pixels of room around
    // its text. TearDown clears the language loaded last.
    for (const char* language : {"english.lng", "russian.lng"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(test_language::LoadShipped(language));
        Link link;
        ASSERT_NE(link.handle, nullptr);
        link.RunAll();
        LinkDiagnosticsWindow w([&] { return link.handle; }, nullptr);
        w.show();
        EXPECT_LE(w.width(), 900);
        EXPECT_LE(w.height(), 560);
        EXPECT_GE(w.minimumSizeHint().width(), 0);
        QTableWidget* table = Table(w, "LinkDiagnosticsTable");
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "the table needs to scroll";
        const QFontMetrics fm(table->horizontalHeader()->font());
        for (int c = 0; c < LinkDiagnostics::ColumnCount; ++c) {
            const QString title = table->horizontalHeaderItem(c)->text();
            for (const QString& line : title.split('\n'))
                EXPECT_LE(fm.horizontalAdvance(line), table->columnWidth(c)) << title.toStdString();
        }
        for (auto* label : w.findChildren<QLabel*>()) {
            if (label->wordWrap()) continue;
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                << label->text().toStdString();
        }
        for (auto* button : w.findChildren<QPushButton*>())
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width())
                << button->text().toStdString();
    }
}

}  // namespace
