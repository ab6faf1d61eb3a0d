/*
 * Builds monthly report figures for log folders and writes them as a CSV, a table or plain text.
 * BuildFolder cuts the day span into calendar months, reads each day's samples through ReadSpan,
 * turns their local seconds into real moments with a LocalZone and feeds them in time order to one
 * EventDeriver for the whole span. Each derived event is counted in the month its start falls in,
 * and its time without mains or generator run is split across month bounds. BuildReport shares one
 * LocalZone across all folders, and the whole-span row is summed from the months by AddTo.
 */
#include "viewer/core/MonthReport.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <ctime>
#include <sstream>

#include "base/TextUtil.h"
#include "viewer/core/AlarmMeanings.h"
#include "viewer/core/SpanEvents.h"
#include "viewer/core/ViewerText.h"

namespace qmp {
namespace {

// The offset in seconds east of UTC at a moment, from localtime_r's tm_gmtoff; local seconds =
// epoch + offset.
int64_t OffsetAt(int64_t epoch) {
    const time_t t = static_cast<time_t>(epoch);
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

// The log's local seconds turned into moments by the system's time zone, a
// day at a time: at most one clock change a day, found once.
class LocalZone {
public:
    // The moment of local time t; in the hour a clock set back repeats,
    // secondPass takes the later of the two.
    int64_t Epoch(int64_t t, bool secondPass) {
        // With one offset all day, the answer is a plain shift. On a day the clock goes forward
        // (offEnd > offStart), times before change + offStart take the old offset and later ones
        // the new. On a day it goes back, only the repeated hour [change + offEnd, change +
        // offStart) is ambiguous. Example: offStart 7200, offEnd 3600: local change + 5400 is
        // change - 1800 on the first pass and change + 1800 on the second.
        const Day& d = Of(FloorDiv(t, kSecondsPerDay));
        if (d.offStart == d.offEnd) return t - d.offStart;
        if (d.offEnd > d.offStart) return t < d.change + d.offStart ? t - d.offStart : t - d.offEnd;
        if (t < d.change + d.offEnd) return t - d.offStart;
        if (t >= d.change + d.offStart) return t - d.offEnd;
        return secondPass ? t - d.offEnd : t - d.offStart;
    }
    // True only for the local seconds of the repeated hour on a day the clock goes back.
    bool Repeated(int64_t t) {
        const Day& d = Of(FloorDiv(t, kSecondsPerDay));
        return d.offEnd < d.offStart && t >= d.change + d.offEnd && t < d.change + d.offStart;
    }
    // day * kSecondsPerDay is the local second of that day's midnight; it is never in a repeated
    // hour, so the first pass is taken.
    int64_t Midnight(int64_t day) { return Epoch(day * kSecondsPerDay, false); }
    // The local day a moment falls on.
    int64_t DayOf(int64_t epoch) { return FloorDiv(epoch + OffsetAt(epoch), kSecondsPerDay); }

private:
    // The offsets at the day's first and last local second; change is left 0 when they are equal.
    struct Day {
        int64_t offStart = 0, offEnd = 0;
        int64_t change = 0;  // the first moment of the new offset
    };
    // Rounds toward minus infinity, so local seconds before the epoch fall on the right day:
    // FloorDiv(-1, 86400) is -1, where -1 / 86400 gives 0.
    static int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0); }
    // Takes t as a moment to find an offset, then uses the offset at the shifted moment. This is
    // exact away from a clock change.
    static int64_t Guess(int64_t t) { return t - OffsetAt(t - OffsetAt(t)); }

    // A one-day cache: samples come a day at a time, so each day's offsets and any binary search
    // are worked out once.
    const Day& Of(int64_t day) {
        if (m_have && day == m_day) return m_cached;
        Day d;
        const int64_t start = Guess(day * kSecondsPerDay),
                      end = Guess(day * kSecondsPerDay + kSecondsPerDay - 1);
        d.offStart = OffsetAt(start);
        d.offEnd = OffsetAt(end);
        // Binary search for the first moment with the new offset, keeping lo on the old offset and
        // hi off it. It assumes at most one change between start and end.
        if (d.offStart != d.offEnd) {
            int64_t lo = start, hi = end;  // offset at lo is the old one, at hi the new one
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                (OffsetAt(mid) == d.offStart ? lo : hi) = mid;
            }
            d.change = hi;
        }
        m_day = day;
        m_cached = d;
        m_have = true;
        return m_cached;
    }

    bool m_have = false;
    int64_t m_day = 0;
    Day m_cached;
};

// Reads year and month from DayText, whose text starts "YYYY-MM".
void CivilOf(int64_t day, int& y, unsigned& m) {
    const std::string text = DayText(day);
    y = std::stoi(text.substr(0, 4));
    m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
}

// December rolls over to January 1 of the next year.
int64_t NextMonthStart(int64_t day) {
    int y;
    unsigned m;
    CivilOf(day, y, m);
    return m == 12 ? DayNumber(y + 1, 1, 1) : DayNumber(y, m + 1, 1);
}

// Counts and durations add up. The longest time without mains is a maximum, and alarms are merged
// by alarm index.
void AddTo(ReportFigures& into, const ReportFigures& m) {
    for (int i = 0; i < 2; ++i) into.inputLost[i] += m.inputLost[i];
    into.noMains += m.noMains;
    into.withoutMains += m.withoutMains;
    into.longestWithoutMains = std::max(into.longestWithoutMains, m.longestWithoutMains);
    into.transfers += m.transfers;
    into.failedTransfers += m.failedTransfers;
    into.generatorStarts += m.generatorStarts;
    into.generatorRun += m.generatorRun;
    for (int i = 0; i < 4; ++i) into.onSource[i] += m.onSource[i];
    into.logged += m.logged;
    into.span += m.span;
    for (const auto& [alarm, n] : m.alarms) into.alarms[alarm] += n;
    into.parameterWrites += m.parameterWrites;
}

// Example: days Jan 20 to Mar 5 give months Jan 20–31, Feb 1–end and Mar 1–5. Each span is the
// difference of two real midnights, so a 23 or 25 hour day counts as such. bounds then holds one
// more entry than months.
FolderReport BuildFolder(const std::string& folder, int64_t fromDay, int64_t toDay, LocalZone& zone,
                         const std::string& cacheRoot) {
    FolderReport r;
    r.folder = folder;
    std::vector<int64_t> bounds;  // the moment each month starts, and the span's end
    for (int64_t d = fromDay; d <= toDay;) {
        ReportFigures m;
        m.fromDay = d;
        m.toDay = std::min(toDay, NextMonthStart(d) - 1);
        m.span = zone.Midnight(m.toDay + 1) - zone.Midnight(m.fromDay);
        bounds.push_back(zone.Midnight(d));
        r.months.push_back(m);
        d = m.toDay + 1;
    }
    bounds.push_back(zone.Midnight(toDay + 1));
    // The first month whose last day is not before day. Days before the span fall to the first
    // month and days after it to the last.
    const auto monthOfDay = [&](int64_t day) {
        size_t i = 0;
        while (i + 1 < r.months.size() && r.months[i].toDay < day) ++i;
        return i;
    };
    // Seconds of [a, b) in each month.
    const auto split = [&](int64_t a, int64_t b, int64_t ReportFigures::*field) {
        // Adds each month's overlap with [a, b). Example: an event from 23:00 on Jan 31 to 01:00
        // on Feb 1 gives 3600 s to each month.
        for (size_t i = 0; i < r.months.size(); ++i) {
            const int64_t lo = std::max(a, bounds[i]), hi = std::min(b, bounds[i + 1]);
            if (hi > lo) r.months[i].*field += hi - lo;
        }
    };

    EventDeriver deriver;
    SpanReadInfo info;
    std::vector<Sample> moments;
    ReadSpan(
        folder, fromDay, toDay,
        [&](const std::vector<Sample>& day) {
            moments.clear();
            // INT64_MIN keeps the first sample from counting as a repeat. Repeats are found
            // against the previous sample only, which relies on ReadSpan sorting each day.
            int64_t previous = INT64_MIN;
            for (const Sample& s : day) {
                const bool again = s.t == previous;
                previous = s.t;
                // The same second twice is a repeat, except in the hour a clock set back lives twice.
                const bool repeated = again && zone.Repeated(s.t);
                if (again && !repeated) continue;
                // s.t is local seconds here, so the month is found by local day. Each kept sample
                // counts as one logged second and one second on its source.
                ReportFigures& m = r.months[monthOfDay(s.t / kSecondsPerDay)];
                ++m.logged;
                ++m.onSource[static_cast<int>(SourceOf(s.flags))];
                Sample at = s;
                // A repeated second takes the later moment, so in the hour lived twice the first
                // copy goes to the first pass and the second copy to the second.
                at.t = zone.Epoch(s.t, repeated);
                moments.push_back(at);
            }
            // Needed after the conversion: in the repeated hour local 02:30, 02:30, 02:31 become
            // E, E + 3600 and E + 60, so second-pass samples must move after the first-pass ones.
            std::stable_sort(moments.begin(), moments.end(),
                             [](const Sample& a, const Sample& b) { return a.t < b.t; });
            // One deriver across all days, so an event running past midnight stays one event.
            for (const Sample& s : moments) deriver.Feed(s);
        },
        info, cacheRoot);
    deriver.Finish();
    for (const Event& e : deriver.Take()) {
        // Events carry real moments, so DayOf maps them back to a local day to find their month.
        ReportFigures& m = r.months[monthOfDay(zone.DayOf(e.start))];
        switch (e.kind) {
            case EventKind::InputLost:
                // Only inputs 1 and 2 have a column; other input numbers are not counted.
                if (e.input == 1 || e.input == 2) ++m.inputLost[e.input - 1];
                break;
            case EventKind::NoMains:
                ++m.noMains;
                // The whole duration goes to the month it began in, even when split below puts
                // part of its time in the next month.
                m.longestWithoutMains = std::max(m.longestWithoutMains, e.Duration());
                split(e.start, e.end, &ReportFigures::withoutMains);
                break;
            case EventKind::Transfer:
                ++m.transfers;
                break;
            case EventKind::TransferFailed:
                ++m.failedTransfers;
                break;
            case EventKind::GeneratorRun:
                ++m.generatorStarts;
                split(e.start, e.end, &ReportFigures::generatorRun);
                break;
            case EventKind::Alarm:
                // Negative alarm indices are not counted, which keeps AlarmName's index into
                // kAlarmMeanings non-negative.
                if (e.alarm >= 0) ++m.alarms[e.alarm];
                break;
            default:
                break;
        }
    }
    // The write record keeps local times.
    for (const Event& e : ReadParameterWrites(folder, fromDay * kSecondsPerDay, (toDay + 1) * kSecondsPerDay))
        ++r.months[monthOfDay(e.start / kSecondsPerDay)].parameterWrites;
    // The total's span is the sum of the months' spans, so its logged share covers the whole span.
    r.total.fromDay = fromDay;
    r.total.toDay = toDay;
    for (const ReportFigures& m : r.months) AddTo(r.total, m);
    r.problems = std::move(info.problems);
    return r;
}

// "Input 1: Undervoltage": the alarm's input and item, as the event list names it.
std::u16string AlarmName(int alarm) {
    // A made-up Alarm event so the name reads exactly as in the event list.
    Event e;
    e.kind = EventKind::Alarm;
    e.alarm = alarm;
    e.input = kAlarmMeanings[static_cast<size_t>(alarm)].input;
    return EventDetail(e);
}

// to_chars ignores the locale. 24 bytes hold any int64, which needs at most 20 characters with its
// sign.
std::string Int(int64_t n) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    return std::string(buf, end);
}

}  // namespace

int ReportFigures::AlarmsRaised() const {
    int n = 0;
    for (const auto& [alarm, count] : alarms) n += count;
    return n;
}

int ReportFigures::LoggedPerMille() const {
    if (span <= 0) return 0;
    // Rounded half up by adding span / 2: logged 43200 over span 86400 gives 500. Capped at 1000,
    // so more samples than seconds still reads 100.0%.
    return static_cast<int>(std::min<int64_t>(1000, (logged * 1000 + span / 2) / span));
}

std::vector<FolderReport> BuildReport(const std::vector<std::string>& folders, int64_t fromDay, int64_t toDay,
                                      const std::string& cacheRoot) {
    std::vector<FolderReport> out;
    LocalZone zone;
    // One LocalZone for all folders: they cover the same days, so its cached day is reused.
    for (const std::string& f : folders) out.push_back(BuildFolder(f, fromDay, toDay, zone, cacheRoot));
    return out;
}

std::string MonthText(int64_t day) {
    return DayText(day).substr(0, 7);
}

std::string HoursMinutesText(int64_t seconds) {
    // Negative seconds read 0:00. 3725 s is 62 minutes, which gives "1:02".
    const int64_t minutes = std::max<int64_t>(0, seconds) / 60;
    const std::string mm = Int(minutes % 60);
    return Int(minutes / 60) + ":" + (mm.size() < 2 ? "0" + mm : mm);
}

const char* const kReportCsvColumns[] = {
    "folder",
    "month",
    "first_day",
    "last_day",
    "input1_lost",
    "input2_lost",
    "without_mains",
    "without_mains_s",
    "longest_without_mains_s",
    "transfers",
    "failed_transfers",
    "generator_starts",
    "generator_run_s",
    "on_input1_s",
    "on_input2_s",
    "on_generator_s",
    "on_none_s",
    "logged_s",
    "span_s",
    "logged_percent",
    "alarms",
    "alarms_by_kind",
    "parameter_writes",
};

void WriteReportCsv(const std::vector<FolderReport>& report, std::ostream& out) {
    // A UTF-8 byte order mark, then CRLF line ends.
    out << "\xEF\xBB\xBF";
    bool first = true;
    for (const char* c : kReportCsvColumns) {
        out << (first ? "" : ",") << c;
        first = false;
    }
    out << "\r\n";
    const auto row = [&](const FolderReport& f, const ReportFigures& m, const std::string& month) {
        std::string kinds;
        for (const auto& [alarm, n] : m.alarms) {
            if (!kinds.empty()) kinds += "; ";
            kinds += TextUtil::ToUtf8(AlarmName(alarm)) + "=" + Int(n);
        }
        const int perMille = m.LoggedPerMille();
        // One decimal from per mille: 987 becomes "98.7".
        const std::string percent = Int(perMille / 10) + "." + Int(perMille % 10);
        const std::vector<std::string> cells = {f.folder,
                                                month,
                                                DayText(m.fromDay),
                                                DayText(m.toDay),
                                                Int(m.inputLost[0]),
                                                Int(m.inputLost[1]),
                                                Int(m.noMains),
                                                Int(m.withoutMains),
                                                Int(m.longestWithoutMains),
                                                Int(m.transfers),
                                                Int(m.failedTransfers),
                                                Int(m.generatorStarts),
                                                Int(m.generatorRun),
                                                Int(m.onSource[static_cast<int>(Source::Input1)]),
                                                Int(m.onSource[static_cast<int>(Source::Input2)]),
                                                Int(m.onSource[static_cast<int>(Source::Generator)]),
                                                Int(m.onSource[static_cast<int>(Source::None)]),
                                                Int(m.logged),
                                                Int(m.span),
                                                percent,
                                                Int(m.AlarmsRaised()),
                                                kinds,
                                                Int(m.parameterWrites)};
        for (size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << CsvField(cells[i]);
        out << "\r\n";
    };
    // Every folder's month rows come first, then one total row per folder.
    for (const FolderReport& f : report)
        for (const ReportFigures& m : f.months) row(f, m, MonthText(m.fromDay));
    for (const FolderReport& f : report) row(f, f.total, "total");
}

ReportTable MonthTable(const FolderReport& f) {
    ReportTable t;
    // The sixteen headings must stay in the order of the sixteen cells row pushes. Time on no
    // source is in the CSV but not in this table.
    for (const char16_t* key :
         {u"QMP_MONTHS_MONTH", u"QMP_MONTHS_INPUT1_LOST", u"QMP_MONTHS_INPUT2_LOST", u"QMP_MONTHS_NO_MAINS",
          u"QMP_MONTHS_NO_MAINS_TIME", u"QMP_MONTHS_LONGEST", u"QMP_MONTHS_TRANSFERS", u"QMP_MONTHS_FAILED",
          u"QMP_MONTHS_GEN_STARTS", u"QMP_MONTHS_GEN_RUN", u"QMP_MONTHS_ON_INPUT1", u"QMP_MONTHS_ON_INPUT2",
          u"QMP_MONTHS_ON_GENERATOR", u"QMP_MONTHS_LOGGED", u"QMP_MONTHS_ALARMS", u"QMP_MONTHS_WRITES"})
        t.headings.push_back(Text(key));
    const auto wide = [](const std::string& s) { return TextUtil::FromUtf8(s); };
    const auto row = [&](const ReportFigures& m, const std::u16string& name) {
        const int perMille = m.LoggedPerMille();
        t.rows.push_back({name, wide(Int(m.inputLost[0])), wide(Int(m.inputLost[1])), wide(Int(m.noMains)),
                          wide(HoursMinutesText(m.withoutMains)),
                          wide(HoursMinutesText(m.longestWithoutMains)), wide(Int(m.transfers)),
                          wide(Int(m.failedTransfers)), wide(Int(m.generatorStarts)),
                          wide(HoursMinutesText(m.generatorRun)),
                          wide(HoursMinutesText(m.onSource[static_cast<int>(Source::Input1)])),
                          wide(HoursMinutesText(m.onSource[static_cast<int>(Source::Input2)])),
                          wide(HoursMinutesText(m.onSource[static_cast<int>(Source::Generator)])),
                          wide(Int(perMille / 10) + "." + Int(perMille % 10)), wide(Int(m.AlarmsRaised())),
                          wide(Int(m.parameterWrites))});
    };
    for (const ReportFigures& m : f.months) row(m, wide(MonthText(m.fromDay)));
    row(f.total, Text(u"QMP_MONTHS_TOTAL"));
    return t;
}

std::vector<std::pair<std::u16string, int>> AlarmsByKind(const ReportFigures& figures) {
    std::vector<std::pair<std::u16string, int>> out;
    for (const auto& [alarm, n] : figures.alarms) out.emplace_back(AlarmName(alarm), n);
    // Stable, so kinds raised equally often keep the map's order by alarm index.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

void WriteReportText(const std::vector<FolderReport>& report, std::ostream& out) {
    for (const FolderReport& f : report) {
        out << f.folder << "\n";
        const ReportTable t = MonthTable(f);
        std::vector<size_t> width(t.headings.size(), 0);
        // Widths count UTF-16 code units, not the columns a character takes on screen.
        const auto length = [](const std::u16string& s) { return s.size(); };
        for (size_t c = 0; c < t.headings.size(); ++c) {
            width[c] = length(t.headings[c]);
            for (const auto& r : t.rows) width[c] = std::max(width[c], length(r[c]));
        }
        const auto line = [&](const std::vector<std::u16string>& cells) {
            for (size_t c = 0; c < cells.size(); ++c) {
                const std::string pad(width[c] - length(cells[c]), ' ');
                // The month left, the figures right.
                out << (c ? "  " : "") << (c ? pad : "") << TextUtil::ToUtf8(cells[c]) << (c ? "" : pad);
            }
            out << "\n";
        };
        line(t.headings);
        for (const auto& r : t.rows) line(r);
        // The alarm list under each table is of the whole span only.
        for (const auto& [name, n] : AlarmsByKind(f.total))
            out << "  " << TextUtil::ToUtf8(name) << ": " << n << "\n";
        out << "\n";
    }
}

ExportResult ExportReportCsvFile(const std::vector<FolderReport>& report, const std::string& path,
                                 std::string& error) {
    // The whole CSV is built in memory, then handed to WriteTextFile in one piece.
    std::ostringstream text;
    WriteReportCsv(report, text);
    return WriteTextFile(path, text.str(), error);
}

}  // namespace qmp
