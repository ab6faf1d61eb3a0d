// The monthly report against figures worked out by hand: a few days with
// known outages, transfers, a failed transfer, a gap, an outage over a
// month's end and one over the spring clock change, in a zone that has one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "ViewerTestUtil.h"
#include "log/CompressedDay.h"
#include "viewer/core/CommandLine.h"
#include "viewer/core/Events.h"
#include "viewer/core/MonthReport.h"

namespace {

enum class State { OnInput1, OnGenerator, OnNothing };

struct Segment {
    uint32_t from, to;  // local seconds of the day, [from, to)
    State state;
};

// One record a second over the segments, with the relays and voltages of each state.
std::vector<uint8_t> DayOf(const std::vector<Segment>& segments) {
    std::vector<uint8_t> out = vt::HeaderAndDescriptors();
    for (const Segment& g : segments) {
        for (uint32_t t = g.from; t < g.to; ++t) {
            StatusSnapshot s;
            s.m_nRelays = g.state == State::OnInput1 ? 1u : g.state == State::OnGenerator ? 2u | 4u : 0u;
            for (int p = 0; p < 3; ++p) {
                s.m_nUf1[p] = g.state == State::OnInput1 ? 230 : 0;
                s.m_nUf2[p] = g.state == State::OnGenerator ? 231 : 0;
            }
            s.m_nBattery = 1;
            s.m_nUbat = 135;
            const auto rb = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
            out.insert(out.end(), rb.begin(), rb.end());
        }
    }
    return out;
}

constexpr uint32_t H = 3600, M = 60;

// The system's zone for a test, put back afterwards.
class ZoneFor {
public:
    explicit ZoneFor(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneFor() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// 30 and 31 March 2024 and 1 April in Berlin (the clocks go from 02:00 to
// 03:00 on the 31st, a day of 23 hours):
//  30th: on the generator 10:00-10:10;
//  31st: on the generator 01:50-03:10 by the clock, 20 minutes in truth, and
//        again from 23:55 over midnight;
//  1st:  back on input 1 at 00:05; from 06:00 on nothing for 90 s (a failed
//        transfer), then the generator until 06:05; the log ends at 12:00.
void WriteSite(const TempDir& dir, bool compressed) {
    const int64_t d30 = qmp::DayNumber(2024, 3, 30);
    const auto write = [&](int64_t day, const std::vector<Segment>& s) {
        const std::string path = dir.File(qmp::DayText(day) + ".qmp");
        vt::WriteBytes(path, DayOf(s));
        if (compressed) {
            ASSERT_EQ(CompressedDay::CompressFile(path).outcome, CompressedDay::Outcome::Compressed);
        }
    };
    write(d30, {{0, 10 * H, State::OnInput1},
                {10 * H, 10 * H + 10 * M, State::OnGenerator},
                {10 * H + 10 * M, 24 * H, State::OnInput1}});
    write(d30 + 1, {{0, H + 50 * M, State::OnInput1},
                    {H + 50 * M, 2 * H, State::OnGenerator},
                    {3 * H, 3 * H + 10 * M, State::OnGenerator},
                    {3 * H + 10 * M, 23 * H + 55 * M, State::OnInput1},
                    {23 * H + 55 * M, 24 * H, State::OnGenerator}});
    write(d30 + 2, {{0, 5 * M, State::OnGenerator},
                    {5 * M, 6 * H, State::OnInput1},
                    {6 * H, 6 * H + 90, State::OnNothing},
                    {6 * H + 90, 6 * H + 5 * M, State::OnGenerator},
                    {6 * H + 5 * M, 12 * H, State::OnInput1}});
    std::ofstream(dir.File("parameter-writes.log")) << "2024-04-01T08:00:00\twrite\tP12\t5\tok\n"
                                                    << "2024-04-02T08:00:00\twrite\tP12\t6\tok\n";
}

struct Expected {
    int lost1, noMains;
    int64_t withoutMains, longest;
    int transfers, failed, starts;
    int64_t run, onInput1, onGenerator, onNothing, logged, span;
    int writes;
};

void ExpectFigures(const qmp::ReportFigures& m, const Expected& e) {
    EXPECT_EQ(m.inputLost[0], e.lost1);
    EXPECT_EQ(m.inputLost[1], 0);
    EXPECT_EQ(m.noMains, e.noMains);
    EXPECT_EQ(m.withoutMains, e.withoutMains);
    EXPECT_EQ(m.longestWithoutMains, e.longest);
    EXPECT_EQ(m.transfers, e.transfers);
    EXPECT_EQ(m.failedTransfers, e.failed);
    EXPECT_EQ(m.generatorStarts, e.starts);
    EXPECT_EQ(m.generatorRun, e.run);
    EXPECT_EQ(m.onSource[int(qmp::Source::Input1)], e.onInput1);
    EXPECT_EQ(m.onSource[int(qmp::Source::Generator)], e.onGenerator);
    EXPECT_EQ(m.onSource[int(qmp::Source::None)], e.onNothing);
    EXPECT_EQ(m.logged, e.logged);
    EXPECT_EQ(m.span, e.span);
    EXPECT_EQ(m.AlarmsRaised(), 0);
    EXPECT_EQ(m.parameterWrites, e.writes);
}

}  // namespace

TEST(MonthReport, FiguresOfAMonthsEndAndASpringClockChangeAsWorkedOutByHand) {
    ZoneFor berlin("Europe/Berlin");
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed days" : "day files");
        TempDir dir;
        WriteSite(dir, compressed);
        const auto report =
            qmp::BuildReport({dir.Path()}, qmp::DayNumber(2024, 3, 30), qmp::DayNumber(2024, 4, 2));
        ASSERT_EQ(report.size(), 1u);
        const qmp::FolderReport& f = report[0];
        EXPECT_TRUE(f.problems.empty());
        ASSERT_EQ(f.months.size(), 2u);
        EXPECT_EQ(qmp::MonthText(f.months[0].fromDay), "2024-03");
        EXPECT_EQ(f.months[1].toDay, qmp::DayNumber(2024, 4, 2));
        // March: three outages (10 min, 20 min over the clock change, and 10
        // min begun at 23:55, 5 of them in March); five transfers.
        const int64_t march = 24 * H + 23 * H;
        ExpectFigures(f.months[0],
                      {3, 3, 600 + 1200 + 300, 1200, 5, 0, 3, 2100, march - 2100, 2100, 0, march, march, 0});
        // April: the outage's last 5 min; from 06:00 90 s on nothing and 3.5 min
        // on the generator; half of the 1st logged, none of the 2nd.
        ExpectFigures(f.months[1],
                      {1, 1, 300 + 300, 300, 3, 1, 1, 300 + 210, 12 * H - 600, 510, 90, 12 * H, 48 * H, 2});
        ExpectFigures(f.total, {4, 4, 2700, 1200, 8, 1, 4, 2610, march - 2100 + 12 * H - 600, 2610, 90,
                                march + 12 * H, march + 48 * H, 2});
        EXPECT_EQ(f.total.LoggedPerMille(), 621);  // 59 of 95 hours
    }
}

TEST(MonthReport, TheAutumnHourLivedTwiceIsCountedTwice) {
    ZoneFor berlin("Europe/Berlin");
    TempDir dir;
    // 27 October 2024: 02:00-03:00 comes twice, a day of 25 hours. The panel
    // wrote the hour twice, in the order it lived it; the second time on the
    // generator for 10 minutes.
    std::vector<uint8_t> day = DayOf({{0, 3 * H, State::OnInput1}});
    const std::vector<uint8_t> again =
        DayOf({{2 * H, 2 * H + 10 * M, State::OnGenerator}, {2 * H + 10 * M, 24 * H, State::OnInput1}});
    day.insert(day.end(), again.begin() + LogFormat::kDataOffset, again.end());
    vt::WriteBytes(dir.File("2024-10-27.qmp"), day);
    const int64_t d = qmp::DayNumber(2024, 10, 27);
    const qmp::FolderReport f = qmp::BuildReport({dir.Path()}, d, d).at(0);
    EXPECT_EQ(f.total.span, 25 * H);
    EXPECT_EQ(f.total.logged, 25 * H);
    EXPECT_EQ(f.total.LoggedPerMille(), 1000);
    EXPECT_EQ(f.total.noMains, 1);
    EXPECT_EQ(f.total.withoutMains, 600);
    EXPECT_EQ(f.total.onSource[int(qmp::Source::Generator)], 600);
    EXPECT_EQ(f.total.transfers, 2);
}

TEST(MonthReport, CsvAndTableFromTheCommandLine) {
    ZoneFor berlin("Europe/Berlin");
    vt::ClearLanguage();
    TempDir a, b;
    WriteSite(a, false);
    const std::string csv = a.File("report.csv");
    std::ostringstream so, se;
    ASSERT_EQ(qmp::RunWithoutWindow({"--report", a.Path(), b.Path(), "--from", "2024-03-30", "--to",
                                     "2024-04-02", "--csv", csv},
                                    so, se),
              0)
        << se.str();
    const std::string text = vt::ReadAll(csv);
    std::istringstream lines(text);
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);) rows.push_back(l);
    ASSERT_EQ(rows.size(), 7u) << text;
    EXPECT_EQ(
        rows[0],
        "\xEF\xBB\xBF"
        "folder,month,first_day,last_day,input1_lost,input2_lost,without_mains,without_mains_s,"
        "longest_without_mains_s,transfers,failed_transfers,generator_starts,generator_run_s,on_input1_s,"
        "on_input2_s,on_generator_s,on_none_s,logged_s,span_s,logged_percent,alarms,alarms_by_kind,"
        "parameter_writes\r");
    EXPECT_EQ(rows[1], a.Path() +
                           ",2024-03,2024-03-30,2024-03-31,3,0,3,2100,1200,5,0,3,2100,167100,0,2100,0,169200,"
                           "169200,100.0,0,,0\r");
    EXPECT_EQ(
        rows[2],
        a.Path() +
            ",2024-04,2024-04-01,2024-04-02,1,0,1,600,300,3,1,1,510,42600,0,510,90,43200,172800,25.0,0,,2\r");
    EXPECT_EQ(rows[3],
              b.Path() + ",2024-03,2024-03-30,2024-03-31,0,0,0,0,0,0,0,0,0,0,0,0,0,0,169200,0.0,0,,0\r");
    EXPECT_EQ(rows[5].substr(0, a.Path().size() + 7), a.Path() + ",total,");

    // Without a file: the month table, its headings with their units.
    std::ostringstream table, err;
    ASSERT_EQ(qmp::RunWithoutWindow({"--report", a.Path(), "--from", "2024-03-30", "--to", "2024-04-02"},
                                    table, err),
              0);
    EXPECT_NE(table.str().find("2024-04"), std::string::npos) << table.str();

    // Spans and folders it cannot take.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--report", a.Path(), "--from", "2024-03-30", "--to", "2025-04-02"},
             {"--report", a.Path(), "--from", "2024-04-02", "--to", "2024-03-30"},
             {"--report", "--from", "2024-03-30", "--to", "2024-04-02"},
             {"--report", a.Path(), "--from", "2024-03-30"}}) {
        std::ostringstream o, e;
        EXPECT_EQ(qmp::RunWithoutWindow(bad, o, e), 2) << bad[1];
    }
    std::ostringstream o, e;
    EXPECT_EQ(qmp::RunWithoutWindow(
                  {"--report", a.File("none"), "--from", "2024-03-30", "--to", "2024-04-02"}, o, e),
              1);
    EXPECT_EQ(qmp::RunWithoutWindow({"--report", a.Path(), "--from", "2024-03-30", "--to", "2024-04-02",
                                     "--pdf", a.File("r.pdf")},
                                    o, e),
              1);  // no PDF without its writer
}
