/*
 * Tests that build day log files in a temporary folder and check what is read from them:
 * ReadSpan's samples and notes for a span of days, DeriveSpanEvents' gaps and parameter-write
 * events, the windowless --events command and its errors, and LogReader's handling of records
 * written after midnight. Each test writes files named by DayText through DayFile, which encodes
 * one record per given second of the day with the writer's own encoder. Expected times are
 * absolute: the day number times 86400 plus the second of the day. SpanTimes flattens every batch
 * ReadSpan hands its callback into one list of times, in the order they are delivered.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "ViewerTestUtil.h"
#include "log/LogFile.h"
#include "viewer/core/CommandLine.h"
#include "viewer/core/Events.h"
#include "viewer/core/LogReader.h"
#include "viewer/core/SpanEvents.h"

namespace {

// A day number; multiplied by 86400 it gives the second the day starts at, as d0 and d1 do below.
const int64_t kDay = qmp::DayNumber(2024, 3, 7);

// A day file of the given times of day, in file order; relays on input 1.
std::vector<uint8_t> DayFile(const std::vector<uint32_t>& times, uint32_t relays = 1, uint32_t volts1 = 230) {
    // Every file gets the same 2024-03-07 header, yet the tests expect each file's times on the
    // day its name gives.
    std::vector<uint8_t> out = vt::HeaderAndDescriptors();
    for (uint32_t t : times) {
        StatusSnapshot s;
        s.m_nRelays = relays;
        // All three phases of input 1 get volts1, so passing 0, as the events test does, gives
        // every record an input without voltage.
        for (int p = 0; p < 3; ++p) s.m_nUf1[p] = volts1;
        s.m_nBattery = 1;
        s.m_nUbat = 135;
        const auto rb = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
        out.insert(out.end(), rb.begin(), rb.end());
    }
    return out;
}

std::string DayPath(const TempDir& dir, int64_t day) {
    return dir.File(qmp::DayText(day) + ".qmp");
}

// info is filled by ReadSpan; the tests read filesRead, problems and columnNames from it
// afterwards.
std::vector<int64_t> SpanTimes(const TempDir& dir, int64_t from, int64_t to, qmp::SpanReadInfo& info) {
    std::vector<int64_t> times;
    qmp::ReadSpan(
        dir.Path(), from, to,
        [&](const std::vector<qmp::Sample>& s) {
            for (const auto& x : s) times.push_back(x.t);
        },
        info);
    return times;
}

std::vector<int64_t> Range(int64_t from, int64_t count) {
    std::vector<int64_t> v;
    for (int64_t i = 0; i < count; ++i) v.push_back(from + i);
    return v;
}

std::vector<int64_t> Cat(std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Day 0's file holds 10 records before midnight and 5 that wrapped to 0..4. Those five belong to
// day 1, so day 1 shows 0..4 from day 0's file and 5, 6, 7 from its own: 8 seconds in a row from
// d1, then d1 + 100.
TEST(SpanReader, RecordsAfterMidnightGoToTheNextDay) {
    TempDir dir;
    // Day 0 ran over midnight: its last records start again from 0.
    std::vector<uint32_t> day0 = {86390, 86391, 86392, 86393, 86394, 86395, 86396, 86397, 86398, 86399};
    for (uint32_t t = 0; t < 5; ++t) day0.push_back(t);
    vt::WriteBytes(DayPath(dir, kDay), DayFile(day0));
    vt::WriteBytes(DayPath(dir, kDay + 1), DayFile({5, 6, 7, 100}));
    qmp::SpanReadInfo info;
    const int64_t d0 = kDay * 86400, d1 = (kDay + 1) * 86400;
    EXPECT_EQ(SpanTimes(dir, kDay, kDay + 1, info),
              Cat(Cat(Range(d0 + 86390, 10), Range(d1, 8)), {d1 + 100}));
    // Both files count as read, and the wrapped records raise no problem.
    EXPECT_EQ(info.filesRead, 2);
    EXPECT_TRUE(info.problems.empty());
    // A span that starts on the next day still finds them in the day before's file.
    qmp::SpanReadInfo next;
    // A span starting at day 1 still takes day 0's file for its wrapped tail, yet returns nothing
    // of day 0 itself.
    EXPECT_EQ(SpanTimes(dir, kDay + 1, kDay + 1, next), Cat(Range(d1, 8), {d1 + 100}));
    // And a span of the first day alone leaves them out.
    qmp::SpanReadInfo first;
    // A span ending at day 0 leaves out the five wrapped records, so only the 10 before midnight
    // remain.
    EXPECT_EQ(SpanTimes(dir, kDay, kDay, first), Range(d0 + 86390, 10));
}

TEST(SpanReader, ClockSetBackStaysOnItsDay) {
    TempDir dir;
    // The clock went back an hour in mid-file: 3600 and 3601 follow 7201.
    vt::WriteBytes(DayPath(dir, kDay), DayFile({7200, 7201, 3600, 3601}));
    qmp::SpanReadInfo info;
    const int64_t d0 = kDay * 86400;
    // They come back in time order on the same day, not moved to the next one as the wrapped
    // records of the test above are.
    EXPECT_EQ(SpanTimes(dir, kDay, kDay, info),
              (std::vector<int64_t>{d0 + 3600, d0 + 3601, d0 + 7200, d0 + 7201}));
}

TEST(SpanReader, MissingAndDamagedDays) {
    TempDir dir;
    vt::WriteBytes(DayPath(dir, kDay), DayFile({100, 101}));
    // Day 1 is missing; day 2 is not a log; day 3 ends in half a record and
    // has a record with an impossible time; day 4 is a folder.
    std::vector<uint8_t> junk(5000, 'x');
    // 5000 bytes of text are noted as not a log, unlike day 5's 10 bytes, which are noted as too
    // short.
    vt::WriteBytes(DayPath(dir, kDay + 2), junk);
    // 90000 is beyond the 86400 seconds of a day, so that one record is dropped and counted as a
    // BadTimes note of 1.
    std::vector<uint8_t> day3 = DayFile({10, 90000, 11});
    // 100 zero bytes after the last whole record are noted as a PartialRecord of 100 bytes, while
    // 10 and 11 are still read.
    day3.resize(day3.size() + 100, 0);
    vt::WriteBytes(DayPath(dir, kDay + 3), day3);
    ::mkdir(DayPath(dir, kDay + 4).c_str(), 0755);
    vt::WriteBytes(DayPath(dir, kDay + 5), std::vector<uint8_t>(10, 0));
    qmp::SpanReadInfo info;
    const int64_t d0 = kDay * 86400, d3 = (kDay + 3) * 86400;
    EXPECT_EQ(SpanTimes(dir, kDay, kDay + 5, info),
              (std::vector<int64_t>{d0 + 100, d0 + 101, d3 + 10, d3 + 11}));
    // Only days 0 and 3 yield records. The missing day 1 gives no note at all, and each damaged
    // day gives its notes in day order.
    EXPECT_EQ(info.filesRead, 2);
    using qmp::NoteKind;
    const std::vector<std::pair<std::string, qmp::Note>> problems = {
        {qmp::DayText(kDay + 2) + ".qmp", {NoteKind::NotALog}},
        {qmp::DayText(kDay + 3) + ".qmp", {NoteKind::BadTimes, 1}},
        {qmp::DayText(kDay + 3) + ".qmp", {NoteKind::PartialRecord, 100}},
        {qmp::DayText(kDay + 4) + ".qmp", {NoteKind::CannotOpen, EINVAL}},
        {qmp::DayText(kDay + 5) + ".qmp", {NoteKind::TooShort, 10}},
    };
    EXPECT_EQ(info.problems, problems);
    ASSERT_EQ(info.columnNames.size(), 41u);

    // The missing and damaged days show as one gap between what was logged.
    const qmp::SpanEvents span = qmp::DeriveSpanEvents(dir.Path(), kDay, kDay + 5);
    // Days 1 to 5 hold nothing usable, so the one gap runs from one second after day 0's last
    // record (d0 + 101 + 1) to day 3's first record at d3 + 10.
    ASSERT_EQ(span.events.size(), 1u);
    EXPECT_EQ(span.events[0].kind, qmp::EventKind::Gap);
    EXPECT_EQ(span.events[0].start, d0 + 102);
    EXPECT_EQ(span.events[0].end, d3 + 10);
    // Four records are logged, out of a span of 6 days: kDay through kDay + 5 inclusive.
    EXPECT_EQ(span.summary.logged, 4);
    EXPECT_EQ(span.summary.span, 6 * 86400);
}

TEST(SpanReader, ParameterWritesJoinTheEvents) {
    TempDir dir;
    vt::WriteBytes(DayPath(dir, kDay), DayFile({100, 101, 102}));
    // Tab-separated lines, each an ISO time, a kind and detail fields, in a file beside the day
    // files.
    std::ofstream(dir.File("parameter-writes.log"))
        << qmp::DayText(kDay - 1) << "T23:59:59\twrite\tbefore the span\n"
        << qmp::DayText(kDay) << "T00:01:41\tverify\t101\tok\r\n"
        << "garbage line\n"
        << qmp::DayText(kDay) << "T00:00:10\trestart\n"
        << qmp::DayText(kDay + 1) << "T00:00:00\twrite\tafter the span\n";
    // Lines before and after the span's one day are dropped, and so is the garbage line, leaving
    // two events.
    const qmp::SpanEvents span = qmp::DeriveSpanEvents(dir.Path(), kDay, kDay);
    ASSERT_EQ(span.events.size(), 2u);
    // Events come in time order, not file order: the restart at 00:00:10 comes before the verify
    // at 00:01:41 written above it.
    EXPECT_EQ(span.events[0].detail, "restart");
    EXPECT_EQ(span.events[0].start, kDay * 86400 + 10);
    // The fields after the time are joined with "; ", and the line's \r is not kept.
    EXPECT_EQ(span.events[1].detail, "verify; 101; ok");
}

TEST(EventsCommand, WritesTheCsvWithoutAWindow) {
    vt::ClearLanguage();
    TempDir dir;
    std::vector<uint32_t> times;
    for (uint32_t t = 100; t < 110; ++t) times.push_back(t);
    // Records at seconds 100 to 109, with input 1 at 230 V.
    vt::WriteBytes(DayPath(dir, kDay), DayFile(times, 1));
    std::vector<uint32_t> later;
    for (uint32_t t = 200; t < 210; ++t) later.push_back(t);
    auto bytes = DayFile(later, 2, 0);
    // Records at 200 to 209, encoded with relays 2 and input 1 at 0 V, are appended to the same
    // day's file.
    vt::AppendBytes(DayPath(dir, kDay), std::vector<uint8_t>(bytes.begin() + 4738, bytes.end()));
    const std::string out = dir.File("events.csv");
    std::ostringstream so, se;
    EXPECT_EQ(qmp::RunWithoutWindow({"--events", dir.Path(), "--from", qmp::DayText(kDay), "--to",
                                     qmp::DayText(kDay + 1), "--csv", out},
                                    so, se),
              0)
        << se.str();
    EXPECT_EQ(so.str(), "2 events written to " + out + "\n");
    // The gap runs from 110 s, one past the last record at 109, to 200 s: 00:01:50 to 00:03:20,
    // which is 90 s. The input-lost event starts at 200, has no end, and lasts the 10 records from
    // 200 to 209.
    EXPECT_EQ(vt::ReadAll(out),
              "\xEF\xBB\xBF"
              "Kind,Start,End,Duration [s],Columns,Detail\r\n"
              "Gap in the log,2024-03-07T00:01:50,2024-03-07T00:03:20,90,,\r\n"
              "Input lost,2024-03-07T00:03:20,,10,DB_PARAM_00; DB_PARAM_01; DB_PARAM_02,Input 1\r\n");
}

TEST(EventsCommand, RefusesWhatItCannotDo) {
    vt::ClearLanguage();
    TempDir dir;
    const std::string folder = dir.Path();
    // One refused command line: its arguments, the exit code expected, and the start of the
    // message on the error stream.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;  // start of the error text
    };
    // clang-format off
    const Case cases[] = {
        {{"--events", folder, "--from", "2024-03-07", "--to", "2024-03-07"}, 2, "Wrong command line: --csv"},
        {{"--events", folder, "--from", "2024-03-07", "--to", "2024-03-06", "--csv", dir.File("a.csv")}, 2, "The span"},
        {{"--events", folder, "--from", "2024-02-30", "--to", "2024-03-06", "--csv", dir.File("a.csv")}, 2, "The span"},
        {{"--events", folder, "--from", "2024-03-07", "--to", "2024-03-07", "--csv"}, 2, "Wrong command line: --csv"},
        {{"--events", folder, "--from", "2024-03-07", "--to", "2024-03-07", "--csv", "x", "--csv", "y"}, 2, "Wrong"},
        {{"--events", folder, "--frm", "2024-03-07", "--to", "2024-03-07", "--csv", "x"}, 2, "Wrong command line: --frm"},
        {{"--events", folder + "/none", "--from", "2024-03-07", "--to", "2024-03-07", "--csv", "x"}, 1, "Not a folder"},
        {{"--events", folder, "--from", "2024-03-07", "--to", "2024-03-07", "--csv", dir.File("2024-03-07.qmp")}, 1,
         "A log file is never overwritten"},
        {{"--events", folder, "--from", "2024-03-07", "--to", "2024-03-07", "--csv", folder + "/no/such/dir.csv"}, 1,
         "Could not write"},
        {{"--from", "2024-03-07"}, 2, "Wrong"},
        {{"--bogus"}, 2, "Wrong command line: --bogus"},
        {{folder, "--bogus"}, 2, "Wrong command line: --bogus"},
        {{"-x", folder}, 2, "Wrong command line: -x"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::ostringstream so, se;
        // Code 2 is for a bad command line or span, 1 for a folder or output file that cannot be
        // used.
        EXPECT_EQ(qmp::RunWithoutWindow(c.args, so, se), c.code) << c.err;
        // rfind at position 0 matches only when the error text starts with err.
        EXPECT_EQ(se.str().rfind(c.err, 0), 0u) << se.str();
    }
    std::ostringstream so, se;
    // --help succeeds and prints the events usage on the standard stream.
    EXPECT_EQ(qmp::RunWithoutWindow({"--help"}, so, se), 0);
    EXPECT_NE(so.str().find("--events FOLDER --from YYYY-MM-DD --to YYYY-MM-DD --csv OUT"),
              std::string::npos);
    // A folder alone returns -1, none of the codes the cases above expect.
    EXPECT_EQ(qmp::RunWithoutWindow({folder}, so, se), -1);
}

TEST(DayReader, RecordsAfterMidnightAreShownOnTheirOwnDay) {
    TempDir dir;
    std::vector<uint32_t> day0 = {86390, 86391, 86392, 86399};
    for (uint32_t t = 0; t < 5; ++t) day0.push_back(t);
    vt::WriteBytes(DayPath(dir, kDay), DayFile(day0));
    vt::WriteBytes(DayPath(dir, kDay + 1), DayFile({5, 6, 7}));
    using qmp::NoteKind;

    // Not on the morning of the file's own day.
    qmp::LogReader first;
    ASSERT_TRUE(first.Open(DayPath(dir, kDay)));
    // Opening day 0 alone keeps only the four records before midnight and notes the five it left
    // out as NextDay.
    EXPECT_EQ(first.Day().times, (std::vector<uint32_t>{86390, 86391, 86392, 86399}));
    EXPECT_EQ(first.Day().notes, (std::vector<qmp::Note>{{NoteKind::NextDay, 5}}));
    // More of them arriving live are left out the same way.
    vt::AppendBytes(DayPath(dir, kDay), vt::RecordBytes(5, 0));
    // A record at second 5, appended live, is left out too: Poll reports no change, the count
    // stays 4 and the note grows to 6.
    EXPECT_EQ(first.Poll(), qmp::LogReader::Change::None);
    EXPECT_EQ(first.Day().Count(), 4u);
    EXPECT_EQ(first.Day().notes, (std::vector<qmp::Note>{{NoteKind::NextDay, 6}}));

    // The next day shows them beside its own records.
    qmp::LogReader next;
    ASSERT_TRUE(next.Open(DayPath(dir, kDay + 1)));
    // Day 1 takes six records from day 0's file, 0 to 4 and the appended 5, and merges them by
    // time with its own 5, 6 and 7.
    EXPECT_EQ(next.AddFromDayBefore(DayPath(dir, kDay)), 6u);
    EXPECT_EQ(next.Day().times, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 5, 6, 7}));
    EXPECT_EQ(next.Day().notes, (std::vector<qmp::Note>{{NoteKind::FromDayBefore, 6}}));
    // Every raw column grows with the added records, to 6 + 3 = 9 values.
    for (const auto& column : next.Day().raw) EXPECT_EQ(column.size(), 9u);
    // Nothing to add from a file that did not run over midnight, or is missing.
    qmp::LogReader again;
    ASSERT_TRUE(again.Open(DayPath(dir, kDay + 1)));
    // Day 1's own file did not run past midnight, so it adds nothing; a missing day before adds
    // nothing either.
    EXPECT_EQ(again.AddFromDayBefore(DayPath(dir, kDay + 1)), 0u);
    EXPECT_EQ(again.AddFromDayBefore(DayPath(dir, kDay - 1)), 0u);
}
