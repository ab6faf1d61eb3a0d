/*
 * Tests qmp::EventDeriver and the helpers around its events. Each Seg run is turned into
 * per-second records by the writer's own LogFormat, decoded with SampleFromRecord and fed to a
 * deriver. The events Take returns are shrunk to Ev values relative to kT0 and compared, in order,
 * with the kRows table. Further tests cover the listener calls, Summarise over a span, date
 * parsing and formatting, parameter-write log lines, the CSV writer and the per-column cell texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "ViewerTestUtil.h"
#include "log/LogFile.h"
#include "viewer/core/AlarmMeanings.h"
#include "viewer/core/Events.h"
#include "viewer/core/SpanEvents.h"

namespace {

using qmp::Event;
using qmp::EventKind;
using qmp::Source;

// Bits of the record's relay word. Rows pair kGen with kIn2 for running on the generator: in the
// summary test such seconds count towards onSource[Generator].
constexpr uint32_t kIn1 = 1, kIn2 = 2, kGen = 4;

// A run of seconds in one state, as the panel would have polled it.
struct Seg {
    // Seconds after kT0 of the run's first record; it may pass 86400 to reach the next day.
    int64_t start;
    int count;
    uint32_t relays;
    uint32_t alarms = 0;
    // Volts put on all three phases of input 1 and input 2; 0 makes that input dead.
    uint32_t v1 = 230, v2 = 230;
    uint32_t ubat = 135;  // 0: no battery
};

// The record the writer makes of that state, at time of day tod.
std::vector<uint8_t> Record(const Seg& s, uint32_t tod) {
    StatusSnapshot snap;
    snap.m_nRelays = s.relays;
    snap.m_nAlarms = s.alarms;
    for (int p = 0; p < 3; ++p) {
        snap.m_nUf1[p] = s.v1;
        snap.m_nUf2[p] = s.v2;
    }
    // The battery flag follows ubat, so ubat 0 writes a record with no battery at all.
    snap.m_nBattery = s.ubat ? 1 : 0;
    snap.m_nUbat = s.ubat;
    // Only the time of day goes into the record; the absolute second is given to the sample
    // separately.
    const auto rb = LogFormat::EncodeRecord(LogFormat::BuildRecord(snap, tod));
    return std::vector<uint8_t>(rb.begin(), rb.end());
}

// Days since 1970-01-01, as DatesAndTimes checks with DayNumber(1970, 1, 1) == 0; kT0 is that
// day's midnight in seconds.
const int64_t kDay = qmp::DayNumber(2024, 3, 7);
const int64_t kT0 = kDay * 86400;

// Feeds one sample per second of each run in the given order, so a jump from one run's end to the
// next run's start leaves missing seconds. Finish then closes whatever is still going on, and
// those events come back marked open.
std::vector<Event> Derive(const std::vector<Seg>& segs) {
    qmp::EventDeriver d;
    for (const Seg& s : segs)
        for (int i = 0; i < s.count; ++i) {
            const int64_t t = kT0 + s.start + i;
            // The record holds t % 86400 while the sample gets t itself, so a run past midnight
            // goes on counting into the next day.
            d.Feed(qmp::SampleFromRecord(Record(s, static_cast<uint32_t>(t % 86400)).data(), t));
        }
    d.Finish();
    return d.Take();
}

// What a test compares: kind, start and end from kT0, open, and who.
struct Ev {
    EventKind kind;
    int64_t start, end;
    bool open = false;
    int input = 0;
    Source from = Source::None, to = Source::None;
    int column = -1;  // an alarm's column
    // Seconds the load went without supply in a transfer, e.g. 10 in the first row: lost at 100,
    // carried by the generator at 110.
    int64_t withoutSupply = 0;
    bool operator==(const Ev&) const = default;
};

std::vector<Ev> Short(const std::vector<Event>& events) {
    std::vector<Ev> out;
    // input is kept only for Alarm, InputLost and TransferFailed and is zeroed for the rest, so
    // rows need not spell it elsewhere; an alarm index becomes its column through kAlarmMeanings,
    // and other events get -1.
    for (const Event& e : events)
        out.push_back({e.kind, e.start - kT0, e.end - kT0, e.open,
                       e.kind == EventKind::Alarm || e.kind == EventKind::InputLost ||
                               e.kind == EventKind::TransferFailed
                           ? e.input
                           : 0,
                       e.from, e.to, e.alarm >= 0 ? qmp::kAlarmMeanings[e.alarm].column : -1,
                       e.withoutSupply});
    return out;
}

std::string Show(const std::vector<Ev>& v) {
    std::ostringstream o;
    for (const Ev& e : v)
        o << "\n  kind " << int(e.kind) << " [" << e.start << ", " << e.end << ")" << (e.open ? " open" : "")
          << " in " << e.input << " " << int(e.from) << "->" << int(e.to) << " col " << e.column
          << " without " << e.withoutSupply;
    return o.str();
}

// One case: a name, the runs fed, and the events expected in exactly the order Take returns them,
// since whole vectors are compared.
struct Row {
    const char* name;
    std::vector<Seg> segs;
    std::vector<Ev> events;
};

// clang-format off
const Row kRows[] = {
    {"input 1 lost, generator takes over, mains comes back",
     {{0, 100, kIn1, 0, 230, 0},
      {100, 5, 0, 0, 0, 0},
      {105, 5, kGen, 0, 0, 0},
      {110, 90, kGen | kIn2, 0, 0, 230},
      {200, 100, kGen | kIn1, 0, 230, 230},
      {300, 100, kIn1, 0, 230, 0}},
     {{EventKind::InputLost, 100, 200, false, 1},
      {EventKind::Transfer, 100, 110, false, 0, Source::Input1, Source::Generator, -1, 10},
      {EventKind::NoMains, 100, 200},
      {EventKind::InputLost, 105, 110, false, 2},
      {EventKind::GeneratorRun, 105, 300},
      {EventKind::Transfer, 200, 200, false, 0, Source::Generator, Source::Input1}}},
    {"transfer between two mains inputs without a break",
     {{0, 10, kIn1}, {10, 10, kIn2}, {20, 10, kIn1}},
     {{EventKind::Transfer, 10, 10, false, 0, Source::Input1, Source::Input2},
      {EventKind::Transfer, 20, 20, false, 0, Source::Input2, Source::Input1}}},
    {"a break that comes back to the same input is no transfer",
     {{0, 10, kIn1}, {10, 5, 0}, {15, 5, kIn1}, {20, 5, kIn1 | kIn2}, {25, 5, kIn1}},
     {{EventKind::NoMains, 10, 15}, {EventKind::NoMains, 20, 25}}},
    {"supply alarm of input 1 is a lost input; a phase sequence alarm is not",
     {{0, 10, kIn1}, {10, 10, kIn1, 1u << 0}, {20, 10, kIn1}, {30, 10, kIn1, 1u << 23}, {40, 5, kIn1}},
     {{EventKind::InputLost, 10, 20, false, 1}, {EventKind::Alarm, 10, 20, false, 1, Source::None, Source::None, 8},
      {EventKind::Alarm, 30, 40, false, 1, Source::None, Source::None, 11}}},
    {"a lost input ends when its phases are back, not when its latched alarm is reset",
     {{0, 10, kIn1},
      {10, 5, 0, 1u << 0, 0, 230},
      {15, 20, kIn2, 1u << 0, 0, 230},
      {35, 10, kIn2, 1u << 0, 230, 230},
      {45, 30, kIn1, 1u << 0, 230, 230},
      {75, 10, kIn1}},
     {{EventKind::InputLost, 10, 35, false, 1},
      {EventKind::Transfer, 10, 15, false, 0, Source::Input1, Source::Input2, -1, 5},
      {EventKind::Alarm, 10, 75, false, 1, Source::None, Source::None, 8},
      {EventKind::NoMains, 10, 15},
      {EventKind::Transfer, 45, 45, false, 0, Source::Input2, Source::Input1}}},
    {"an alarm alone loses the input until the other input takes over its load; on standby, while it is on",
     {{0, 10, kIn1}, {10, 10, kIn1, 1u << 0}, {20, 10, kIn2, 1u << 0}, {30, 10, kIn2}, {40, 10, kIn2, 1u << 0}},
     {{EventKind::InputLost, 10, 20, false, 1},
      {EventKind::Alarm, 10, 30, false, 1, Source::None, Source::None, 8},
      {EventKind::Transfer, 20, 20, false, 0, Source::Input1, Source::Input2},
      {EventKind::InputLost, 40, 50, true, 1},
      {EventKind::Alarm, 40, 50, true, 1, Source::None, Source::None, 8}}},
    {"input 2 alarms, generator failed to start",
     {{0, 5, kIn1}, {5, 5, kIn1, 1u << 13 | 1u << 3}, {10, 5, kIn1}},
     {{EventKind::InputLost, 5, 10, false, 2}, {EventKind::Alarm, 5, 10, false, 2, Source::None, Source::None, 27},
      {EventKind::Alarm, 5, 10, false, 2, Source::None, Source::None, 36}}},
    {"stopped generator without voltage is no lost input",
     {{0, 30, kIn1, 0, 230, 0}},
     {}},
    {"battery absent, then low, then good",
     {{0, 10, kIn1, 0, 230, 230, 0}, {10, 10, kIn1, 0, 230, 230, 105}, {20, 10, kIn1, 0, 230, 230, 115}},
     {{EventKind::BatteryAbsent, 0, 10}, {EventKind::BatteryLow, 10, 20}}},
    {"a gap ends what goes on and it begins again after; the log ends inside it",
     {{0, 10, kIn1, 1u << 1}, {100, 10, kIn1, 1u << 1}},
     {{EventKind::InputLost, 0, 10, false, 2}, {EventKind::Alarm, 0, 10, false, 2, Source::None, Source::None, 26},
      {EventKind::Gap, 10, 100},
      {EventKind::InputLost, 100, 110, true, 2}, {EventKind::Alarm, 100, 110, true, 2, Source::None, Source::None, 26}}},
    {"missing seconds up to the gap limit are no gap",
     {{0, 10, kIn1}, {39, 10, kIn1}},
     {}},
    {"one more missing second is a gap",
     {{0, 10, kIn1}, {40, 10, kIn1}},
     {{EventKind::Gap, 10, 40}}},
    {"a generator run across midnight",
     {{86390, 5, kIn1}, {86395, 10, kIn1 | kGen}, {86405, 5, kIn1}},
     {{EventKind::GeneratorRun, 86395, 86405}}},
    {"an outage across midnight that the log ends inside",
     {{86000, 300, kIn1}, {86300, 200, kIn2 | kGen, 0, 0, 230}},
     {{EventKind::InputLost, 86300, 86500, true, 1},
      {EventKind::Transfer, 86300, 86300, false, 0, Source::Input1, Source::Generator},
      {EventKind::GeneratorRun, 86300, 86500, true},
      {EventKind::NoMains, 86300, 86500, true}}},
    {"the load left on a dead input is without supply from the loss to the transfer",
     {{0, 10, kIn1}, {10, 20, kIn1, 0, 0, 230}, {30, 10, kIn2, 0, 0, 230}},
     {{EventKind::InputLost, 10, 40, true, 1},
      {EventKind::Transfer, 30, 30, false, 0, Source::Input1, Source::Input2, -1, 20}}},
    {"no source for a minute after a loss: the transfer failed, from the loss until a source carries the load",
     {{0, 10, kIn1}, {10, 70, 0, 0, 0, 0}, {80, 10, kGen | kIn2, 0, 0, 230}},
     {{EventKind::InputLost, 10, 90, true, 1},
      {EventKind::Transfer, 10, 80, false, 0, Source::Input1, Source::Generator, -1, 70},
      {EventKind::NoMains, 10, 90, true},
      {EventKind::TransferFailed, 10, 80, false, 1, Source::Input1},
      {EventKind::GeneratorRun, 80, 90, true}}},
    {"a source back at the minute is in time",
     {{0, 10, kIn1}, {10, 60, 0, 0, 0, 0}, {70, 10, kIn1}},
     {{EventKind::InputLost, 10, 70, false, 1}, {EventKind::NoMains, 10, 70}}},
    {"a failed transfer still going on where the log ends; the dead input kept the load",
     {{0, 10, kIn1}, {10, 100, kIn1, 0, 0, 0}},
     {{EventKind::InputLost, 10, 110, true, 1},
      {EventKind::TransferFailed, 10, 110, true, 1, Source::Input1}}},
};
// clang-format on

}  // namespace

TEST(Events, FlagSequencesGiveTheirEvents) {
    vt::ClearLanguage();
    for (const Row& row : kRows) {
        // Worked limits from the table: runs ending at second 9 and resuming at 39 leave 29
        // missing seconds and no event, while resuming at 40 gives a Gap from 10 to 40. After a
        // loss at 10, a source back at 70 is in time, while no source until 80 gives
        // TransferFailed from 10 to 80.
        const auto got = Short(Derive(row.segs));
        EXPECT_EQ(got, row.events) << row.name << "\ngot:" << Show(got) << "\nwanted:" << Show(row.events);
    }
}

// The live watch is told every event Take gives, each begun before it ends,
// and a failed transfer once it is due, not before.
TEST(Events, AListenerIsToldEachEventAsItBeginsAndEnds) {
    // Stamps each Begun with the second being fed when it was called, so the check below can tell
    // when a failed transfer was reported.
    struct Told final : qmp::IEventListener {
        int64_t now = 0;
        std::vector<std::pair<Event, int64_t>> begun;  // with the second fed when told
        std::vector<Event> ended;
        void Begun(const Event& e) override { begun.emplace_back(e, now); }
        void Ended(const Event& e) override { ended.push_back(e); }
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Told told;
        qmp::EventDeriver d;
        d.SetListener(&told);
        for (const Seg& s : row.segs)
            for (int i = 0; i < s.count; ++i) {
                // Set before Feed, so calls made inside it carry this second.
                told.now = kT0 + s.start + i;
                d.Feed(qmp::SampleFromRecord(Record(s, static_cast<uint32_t>(told.now % 86400)).data(),
                                             told.now));
            }
        d.Finish();
        std::vector<Event> taken = d.Take();
        // There are as many Ended calls as taken events, and each taken event equals one of them
        // in full.
        EXPECT_EQ(told.ended.size(), taken.size());
        for (const Event& e : taken)
            EXPECT_NE(std::find(told.ended.begin(), told.ended.end(), e), told.ended.end())
                << Show(Short({e}));
        EXPECT_EQ(told.begun.size(), taken.size());
        for (const auto& [b, at] : told.begun) {
            // Begun events are matched only on kind, start, input and alarm, since their end and
            // open flag are not settled when they begin.
            const auto same = [&b](const Event& e) {
                return e.kind == b.kind && e.start == b.start && e.input == b.input && e.alarm == b.alarm;
            };
            EXPECT_NE(std::find_if(taken.begin(), taken.end(), same), taken.end()) << Show(Short({b}));
            if (b.kind == EventKind::TransferFailed) {
                // A failed transfer starts at the loss but is reported only once
                // kTransferFailSeconds have passed after it.
                EXPECT_EQ(at, b.start + qmp::kTransferFailSeconds);
            }
        }
    }
}

TEST(Events, SummaryOfASpan) {
    qmp::EventDeriver d;
    // Input 1 for 100 s, then the generator for 50 s with input 1 dead, input 1 again, 10 s with
    // no relay closed, then input 2.
    const std::vector<Seg> segs = {{0, 100, kIn1, 0, 230, 0},
                                   {100, 50, kIn2 | kGen, 0, 0, 230},
                                   {150, 50, kIn1},
                                   {200, 10, 0},
                                   {210, 40, kIn2}};
    for (const Seg& s : segs)
        for (int i = 0; i < s.count; ++i)
            d.Feed(qmp::SampleFromRecord(Record(s, static_cast<uint32_t>(s.start + i)).data(),
                                         kT0 + s.start + i));
    d.Finish();
    const auto events = d.Take();
    // The third argument is the span in seconds and comes back as span; logged is the 250 seconds
    // fed, which the onSource shares add up to: 150 + 50 + 40 + 10.
    const qmp::SpanSummary s = qmp::Summarise(events, d, 1000);
    EXPECT_EQ(s.outages, 2);
    EXPECT_EQ(s.transfers, 3);  // 1 -> gen, gen -> 1, 1 -> 2 over the break
    // The 50 s on the generator (100 to 150) plus the 10 s with no relay closed (200 to 210); the
    // longer of the two is the longest.
    EXPECT_EQ(s.withoutMains, 60);
    EXPECT_EQ(s.longestWithoutMains, 50);
    EXPECT_EQ(s.generatorRun, 50);
    EXPECT_EQ(s.onSource[int(Source::Input1)], 150);
    EXPECT_EQ(s.onSource[int(Source::Generator)], 50);
    EXPECT_EQ(s.onSource[int(Source::Input2)], 40);
    EXPECT_EQ(s.onSource[int(Source::None)], 10);
    EXPECT_EQ(s.logged, 250);
    EXPECT_EQ(s.span, 1000);
}

TEST(Events, DatesAndTimes) {
    int64_t day = 0;
    // 2024 is a leap year, so February 29 parses and the next day is March 1; the same date in
    // 2023 is rejected below.
    EXPECT_TRUE(qmp::ParseDay("2024-02-29", day));
    EXPECT_EQ(qmp::DayText(day), "2024-02-29");
    EXPECT_EQ(qmp::DayText(day + 1), "2024-03-01");
    EXPECT_EQ(qmp::DayNumber(1970, 1, 1), 0);
    EXPECT_EQ(qmp::DateTimeText(day * 86400 + 13 * 3600 + 45 * 60 + 10), "2024-02-29T13:45:10");
    EXPECT_EQ(qmp::DateTimeText((day + 1) * 86400 - 1), "2024-02-29T23:59:59");
    // Rejected: a date that does not exist, month 13 or 00, day 32, a one-digit month, a two-digit
    // year, another separator and the empty string.
    for (const char* bad :
         {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-32", "24-01-01", "2024/01/01", "2024-00-10", ""})
        EXPECT_FALSE(qmp::ParseDay(bad, day)) << bad;
    int64_t t = 0;
    EXPECT_TRUE(qmp::ParseDateTime("2024-03-07T23:59:59", t));
    EXPECT_EQ(qmp::DateTimeText(t), "2024-03-07T23:59:59");
    // Only the full form with T and seconds parses; hour 24 and minute 60 are out of range.
    for (const char* bad :
         {"2024-03-07T24:00:00", "2024-03-07 10:00:00", "2024-03-07T10:60:00", "2024-03-07T10:00"})
        EXPECT_FALSE(qmp::ParseDateTime(bad, t)) << bad;
}

TEST(Events, ParameterWriteLines) {
    struct Case {
        const char* line;
        bool ok;
        const char* detail;
    };
    // Fields are tab-separated: a date-time with T, an action ("write", "alarm-reset" and
    // "defaults" pass, "Write" does not), then any further fields. The detail joins the action and
    // those fields with "; ". A trailing carriage return is dropped and non-ASCII bytes pass
    // through unchanged.
    const Case cases[] = {
        {"2024-03-07T10:00:05\twrite\ttcp 127.0.0.1:502\tfw 2.3\t101\tPAR_T1\t5\t6\tok", true,
         "write; tcp 127.0.0.1:502; fw 2.3; 101; PAR_T1; 5; 6; ok"},
        {"2024-03-07T10:00:05\talarm-reset\r", true, "alarm-reset"},
        {"2024-03-07T10:00:05\tdefaults\t\xD0\x92", true, "defaults; \xD0\x92"},
        {"2024-03-07 10:00:05\twrite\tx", false, ""},
        {"2024-03-07T25:00:05\twrite\tx", false, ""},
        {"2024-03-07T10:00:05\t\tx", false, ""},
        {"2024-03-07T10:00:05\tWrite\tx", false, ""},
        {"2024-03-07T10:00:05", false, ""},
        {"", false, ""},
        {"# a comment", false, ""},
    };
    for (const Case& c : cases) {
        Event e;
        ASSERT_EQ(qmp::ParseParameterWrite(c.line, e), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(e.kind, EventKind::ParameterWrite);
        // Each accepted line is at 10:00:05 on 2024-03-07, so start is kT0 + 36005, and a write is
        // an instant with zero duration.
        EXPECT_EQ(e.start, kT0 + 10 * 3600 + 5);
        EXPECT_EQ(e.Duration(), 0);
        EXPECT_EQ(e.detail, c.detail);
    }
}

TEST(Events, CsvToTheByte) {
    vt::ClearLanguage();
    Event lost;
    lost.kind = EventKind::InputLost;
    lost.input = 1;
    lost.start = kT0 + 86390;
    lost.end = kT0 + 86400 + 20;
    // Each set bit names a column by index: bits 0 and 8 give names[0] and names[8], joined with
    // "; ".
    lost.columns = 1u << 0 | 1u << 8;
    Event open;
    open.kind = EventKind::Transfer;
    open.from = Source::Input1;
    open.to = Source::Generator;
    open.start = open.end = kT0 + 100;
    // Bit 39 needs a 64-bit shift; unnamed columns are written as DB_PARAM_ and their index, as
    // for 25 and 39 here.
    open.columns = 1u << 7 | 1u << 25 | uint64_t{1} << 39;
    Event write;
    write.kind = EventKind::ParameterWrite;
    write.start = write.end = kT0 + 5;
    write.detail = "write; 101, \"x\"";
    Event gen;
    gen.kind = EventKind::GeneratorRun;
    gen.start = kT0 + 200;
    gen.end = kT0 + 260;
    gen.open = true;
    gen.columns = uint64_t{1} << 39;
    // 41 names for columns 0 to 40, mostly empty so the fallback names show.
    std::vector<std::u16string> names(41);
    names[0] = u"U L1";
    names[7] = u"Relay 1";
    names[8] = u"Too high, L";
    std::ostringstream out;
    // Events are written in the order given, not sorted by start.
    qmp::WriteEventsCsv({lost, open, write, gen}, names, out);
    // The expected bytes: a UTF-8 byte order mark, CRLF row ends, and any field with a comma or
    // quote wrapped in quotes with inner quotes doubled. The loss across midnight lasts 30 s
    // between two dates. The open run has an empty End but a Duration of 60, its end minus its
    // start.
    EXPECT_EQ(
        out.str(),
        "\xEF\xBB\xBF"
        "Kind,Start,End,Duration [s],Columns,Detail\r\n"
        "Input lost,2024-03-07T23:59:50,2024-03-08T00:00:20,30,\"U L1; Too high, L\",Input 1\r\n"
        "Transfer completed,2024-03-07T00:01:40,2024-03-07T00:01:40,0,Relay 1; DB_PARAM_25; DB_PARAM_39,"
        "\"Input 1 -> Generator, 0:00:00 without supply\"\r\n"
        "Parameter write,2024-03-07T00:00:05,2024-03-07T00:00:05,0,,\"write; 101, \"\"x\"\"\"\r\n"
        "Generator run,2024-03-07T00:03:20,,60,DB_PARAM_39,\r\n");
}

// The table and the report show the same columns as the CSV, in a form for
// people: a duration as H:MM:SS, an open event's end "going on".
TEST(Events, ShownAndCsvCellsOfEachColumn) {
    vt::ClearLanguage();
    Event gen;
    gen.kind = EventKind::GeneratorRun;
    gen.start = kT0 + 200;
    // 3661 s is one hour, one minute and one second: 1:01:01 in the table and 3661 in the CSV.
    gen.end = kT0 + 200 + 3661;
    gen.open = true;
    gen.columns = uint64_t{1} << 7;
    // All names are empty, so bit 7 shows as DB_PARAM_07 in both forms.
    const std::vector<std::u16string> names(41, u"");
    using qmp::EventColumn;
    using qmp::EventForm;
    struct Row {
        EventColumn column;
        const char16_t *shownHead, *csvHead, *shown, *csv;
        // clang-format off
    } rows[] = {
        {EventColumn::Kind,     u"Kind",     u"Kind",         u"Generator run",       u"Generator run"},
        {EventColumn::Start,    u"Start",    u"Start",        u"2024-03-07T00:03:20", u"2024-03-07T00:03:20"},
        {EventColumn::End,      u"End",      u"End",          u"going on",            u""},
        {EventColumn::Duration, u"Duration", u"Duration [s]", u"1:01:01",             u"3661"},
        {EventColumn::Columns,  u"Columns",  u"Columns",      u"DB_PARAM_07",         u"DB_PARAM_07"},
        {EventColumn::Detail,   u"Detail",   u"Detail",       u"",                    u""},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.column));
        // Heads differ only for Duration, whose CSV head carries the unit.
        EXPECT_EQ(qmp::EventHead(r.column, EventForm::Shown), r.shownHead);
        EXPECT_EQ(qmp::EventHead(r.column, EventForm::Csv), r.csvHead);
        EXPECT_EQ(qmp::EventCell(gen, r.column, EventForm::Shown, names), r.shown);
        EXPECT_EQ(qmp::EventCell(gen, r.column, EventForm::Csv, names), r.csv);
    }
    // Every shown column is also in the CSV, and the table sorts by start.
    for (EventColumn c : qmp::kShownEventColumns)
        EXPECT_NE(std::find(std::begin(qmp::kCsvEventColumns), std::end(qmp::kCsvEventColumns), c),
                  std::end(qmp::kCsvEventColumns));
    // Start sits at table column 1; Columns appears only in the CSV, so it has no table column and
    // gives -1.
    EXPECT_EQ(qmp::ShownEventColumn(EventColumn::Start), 1);
    EXPECT_EQ(qmp::ShownEventColumn(EventColumn::Columns), -1);
}

TEST(Events, AlarmNamedByItemTextElseByItsColumn) {
    Event e;
    e.kind = EventKind::Alarm;
    e.input = 2;
    e.alarm = 13;  // column 29, input 2 phase sequence
    ASSERT_EQ(qmp::kAlarmMeanings[13].column, 29);
    std::vector<std::u16string> names(41);
    names[29] = u"Input 2: phase sequence";
    vt::ClearLanguage();
    // After ClearLanguage the alarm is named by the column name given, and without names by its
    // untranslated key after the input.
    EXPECT_EQ(qmp::EventDetail(e, &names), u"Input 2: phase sequence");
    EXPECT_EQ(qmp::EventDetail(e), u"Input 2: TEXT_ERROR_3");
    TempDir dir;
    std::ofstream(dir.File("l.lng")) << "TEXT_ERROR_3=Wrong phase sequence\nQMP_SRC_INPUT2=Input 2\n";
    const std::string path = dir.File("l.lng");
    CLanguage::LoadFile(std::u16string(path.begin(), path.end()).c_str());
    // Once the loaded file translates the alarm's key, that text is used even though a column name
    // is given.
    EXPECT_EQ(qmp::EventDetail(e, &names), u"Input 2: Wrong phase sequence");
    // Cleared again so the loaded texts do not carry into later tests.
    vt::ClearLanguage();
}
