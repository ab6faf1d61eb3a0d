#pragma once
// The monthly report of one or several log folders (one per controller): per
// month, and for the whole span, how often each input was lost, how long the
// load was without mains, transfers, generator runs, time on each source,
// the share of time logged, alarms by kind and parameter writes.
//
// Durations are real seconds: the local times of the log are turned into
// moments by the system's time zone, so a day of 23 or 25 hours at a clock
// change counts as long as it was, the hour skipped in spring is no gap, and
// the hour repeated in autumn is counted twice, as it was lived.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "viewer/core/CsvExport.h"
#include "viewer/core/Events.h"
#include "viewer/core/LogDay.h"

namespace qmp {

// Longest span a report takes: a leap year and a day.
constexpr int64_t kLongestReportDays = 367;

struct ReportFigures {
    int64_t fromDay = 0, toDay = 0;  // the days counted, both included
    int inputLost[2] = {};           // outages of input 1 and input 2
    int noMains = 0;                 // periods without mains (on the generator or on none)
    int64_t withoutMains = 0, longestWithoutMains = 0;
    int transfers = 0, failedTransfers = 0;
    int generatorStarts = 0;
    int64_t generatorRun = 0;
    int64_t onSource[4] = {};  // by Source: none, input 1, input 2, generator
    int64_t logged = 0, span = 0;
    std::map<int, int> alarms;  // alarm (index into kAlarmMeanings) -> times raised
    int parameterWrites = 0;
    int AlarmsRaised() const;
    // Logged share of the span in per mille, rounded.
    int LoggedPerMille() const;
};

struct FolderReport {
    std::string folder;
    std::vector<ReportFigures> months;  // each month of the span, cut to it
    ReportFigures total;
    std::vector<std::pair<std::string, Note>> problems;  // files that could not be read
};

// Counts go to the month an event began in; times without mains and of the
// generator are split at the month's end; the longest time without mains is
// that of the longest period begun in the month. cacheRoot: the cache of
// what events are made of (DayCache), "" for none.
std::vector<FolderReport> BuildReport(const std::vector<std::string>& folders, int64_t fromDay, int64_t toDay,
                                      const std::string& cacheRoot = {});

// The month table of one folder as shown and printed, in the viewer's
// language: a row per month, then one for the whole span; each heading
// carries its unit (count, h:mm, %).
struct ReportTable {
    std::vector<std::u16string> headings;
    std::vector<std::vector<std::u16string>> rows;
};
ReportTable MonthTable(const FolderReport& folder);
// The alarms raised in the whole span, by kind: name, times raised; most first.
std::vector<std::pair<std::u16string, int>> AlarmsByKind(const ReportFigures& figures);
// The month tables of every folder as plain text in aligned columns.
void WriteReportText(const std::vector<FolderReport>& report, std::ostream& out);

// "2026-03" of the month a day is in.
std::string MonthText(int64_t day);
// "h:mm" of seconds, hours counted on (rounded down to the minute).
std::string HoursMinutesText(int64_t seconds);

// One row per folder and month, then one per folder for the whole span
// ("total" in the month column); numbers without any locale's marks. The
// columns are kReportCsvColumns.
extern const char* const kReportCsvColumns[];
void WriteReportCsv(const std::vector<FolderReport>& report, std::ostream& out);
ExportResult ExportReportCsvFile(const std::vector<FolderReport>& report, const std::string& path,
                                 std::string& error);

}  // namespace qmp
