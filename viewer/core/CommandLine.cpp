/*
 * Turns the viewer's arguments into a CommandLine and carries out every mode that needs no window.
 * ParseCommandLine only classifies the arguments and fills fields. RunWithoutWindow dispatches on
 * the mode: it checks days and folders itself for the events export and hands the report to
 * RunReport. Both paths follow the same order: validate the span, confirm each folder is a
 * directory, derive data through a cache under DayCache::DefaultRoot, print each skipped file on
 * err, then write the output. Exit codes are 0 done, 1 failed and 2 bad command line, and -1 tells
 * the caller to open the window.
 */
#include "viewer/core/CommandLine.h"

#include <sys/stat.h>

#include "base/TextUtil.h"
#include "base/version/AtsVersion.h"
#include "viewer/core/DayCache.h"
#include "viewer/core/FileRead.h"
#include "viewer/core/SpanEvents.h"
#include "viewer/core/ViewerText.h"

namespace qmp {
namespace {

// Longest span accepted: a hundred years of days, so a typing slip in a year
// cannot start a scan of millennia.
constexpr int64_t kLongestSpanDays = 36600;

std::string Utf8(const std::u16string& s) {
    return TextUtil::ToUtf8(s);
}
std::u16string Wide(const std::string& s) {
    return TextUtil::FromUtf8(s);
}

// Prints the localized usage heading, the fixed command synopses and the localized mode notes,
// then passes code through so callers can return the result directly: 0 for --help on out, 2 after
// an error on err.
int Usage(std::ostream& to, int code) {
    to << Utf8(Text(u"QMP_CLI_USAGE")) << "\n"
       << "  qmPlot [FOLDER | FILE]\n"
       << "  qmPlot --events FOLDER --from YYYY-MM-DD --to YYYY-MM-DD --csv OUT\n"
       << "  qmPlot --report FOLDER... --from YYYY-MM-DD --to YYYY-MM-DD [--pdf OUT] [--csv OUT]\n"
       << "  qmPlot --help\n"
       << "  qmPlot --version\n\n"
       << Utf8(Text(u"QMP_CLI_USAGE_EVENTS")) << "\n"
       << Utf8(Text(u"QMP_CLI_USAGE_REPORT")) << "\n";
    return code;
}

// Names the argument that was not understood, then shows the usage; the result is always exit code
// 2.
int BadArgs(std::ostream& err, const std::string& what) {
    err << Utf8(TextArgs(u"QMP_CLI_BAD_ARGS", {Wide(what)})) << "\n";
    return Usage(err, 2);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    // Every failure path marks the line Wrong, keeps the offending argument for the message and
    // returns the partly filled result at once.
    const auto wrong = [&cl](const std::string& what) {
        cl.mode = CommandLine::Mode::Wrong;
        cl.wrong = what;
        return cl;
    };
    // Help is searched for first and wins over anything else, but only among arguments before a
    // lone "--", so a file literally named "-h" can still be opened after it.
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            cl.mode = CommandLine::Mode::Help;
            return cl;
        }
    }
    // Version is honoured only as the sole argument; "--version x" falls through to the window
    // parsing and is rejected there as an unknown option.
    if (args.size() == 1 && args[0] == "--version") {
        cl.mode = CommandLine::Mode::Version;
        return cl;
    }
    // Events arguments are read as pairs starting at index 0, so "--events" itself is the first
    // key and its value becomes the folder. A key without a value, an unknown key, a key given
    // twice (its slot is already filled) or an empty value makes the line Wrong. Example:
    // "--events F --from A --to B" lacks --csv and reports "--csv".
    if (!args.empty() && args[0] == "--events") {
        cl.mode = CommandLine::Mode::Events;
        for (size_t i = 0; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) return wrong(args[i]);
            std::string* slot = args[i] == "--events" ? &cl.folder
                                : args[i] == "--from" ? &cl.from
                                : args[i] == "--to"   ? &cl.to
                                : args[i] == "--csv"  ? &cl.csv
                                                      : nullptr;
            if (!slot || !slot->empty() || args[i + 1].empty()) return wrong(args[i]);
            *slot = args[i + 1];
        }
        if (cl.from.empty() || cl.to.empty() || cl.csv.empty())
            return wrong(cl.from.empty() ? "--from" : cl.to.empty() ? "--to" : "--csv");
        return cl;
    }
    // Report takes each following argument as a folder until one longer than two characters starts
    // with "--"; empty words are skipped, and at least one folder is required. The rest are option
    // pairs with the same rules as for events, except that --csv and --pdf are both optional.
    if (!args.empty() && args[0] == "--report") {
        cl.mode = CommandLine::Mode::Report;
        size_t i = 1;
        for (; i < args.size() && !(args[i].size() > 2 && args[i].rfind("--", 0) == 0); ++i)
            if (!args[i].empty()) cl.folders.push_back(args[i]);
        if (cl.folders.empty()) return wrong("--report");
        for (; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) return wrong(args[i]);
            std::string* slot = args[i] == "--from"  ? &cl.from
                                : args[i] == "--to"  ? &cl.to
                                : args[i] == "--csv" ? &cl.csv
                                : args[i] == "--pdf" ? &cl.pdf
                                                     : nullptr;
            if (!slot || !slot->empty() || args[i + 1].empty()) return wrong(args[i]);
            *slot = args[i + 1];
        }
        if (cl.from.empty() || cl.to.empty()) return wrong(cl.from.empty() ? "--from" : "--to");
        return cl;
    }
    // Window mode: before a lone "--", a word of two or more characters starting with "-" is an
    // unknown option; a single "-" and everything after "--" are plain words.
    std::vector<std::string> words;
    bool optionsEnd = false;
    for (const std::string& a : args) {
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            return wrong(a);
        } else {
            words.push_back(a);
        }
    }
    // No words keeps Window mode with an empty target.
    if (words.empty()) return cl;
    // Rejoining handles a path with spaces split by a launcher: for the words "My" and "Logs",
    // target becomes "My Logs" when stat finds it, else "My". A single word is taken as is without
    // a stat.
    std::string joined = words[0];
    for (size_t i = 1; i < words.size(); ++i) joined += " " + words[i];
    struct stat st {};
    cl.target = words.size() == 1 || ::stat(joined.c_str(), &st) == 0 ? joined : words[0];
    return cl;
}

namespace {

// Maps an export result to an exit code, printing the refusal or the failure reason on err;
// Written is silent so the caller prints its own confirmation.
int Exported(ExportResult result, const std::string& path, const std::string& error, std::ostream& err) {
    switch (result) {
        case ExportResult::Written:
            return 0;
        case ExportResult::Refused:
            err << Utf8(TextArgs(u"QMP_EXPORT_REFUSED", {Wide(path)})) << "\n";
            return 1;
        case ExportResult::Failed:
            break;
    }
    err << Utf8(TextArgs(u"QMP_EXPORT_FAILED", {Wide(path), Wide(error)})) << "\n";
    return 1;
}

// Checks come before any folder is read. An unparsable day, a reversed span, or a span of
// kLongestReportDays days or more ends with code 2; a missing folder or a refused PDF path ends
// with 1.
int RunReport(const CommandLine& cl, std::ostream& out, std::ostream& err, const ReportPdfWriter& writePdf) {
    int64_t fromDay, toDay;
    if (!ParseDay(cl.from, fromDay) || !ParseDay(cl.to, toDay) || toDay < fromDay ||
        toDay - fromDay >= kLongestReportDays) {
        err << Utf8(TextArgs(u"QMP_CLI_BAD_REPORT_SPAN", {Num(kLongestReportDays)})) << "\n";
        return 2;
    }
    for (const std::string& folder : cl.folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            err << Utf8(TextArgs(u"QMP_CLI_NO_FOLDER", {Wide(folder)})) << "\n";
            return 1;
        }
    }
    // A PDF is refused up front when its path looks like a log file or no writer was supplied, so
    // no report is built for an output that cannot be made.
    if (!cl.pdf.empty() && (IsDayFileName(cl.pdf) || !writePdf)) {
        err << Utf8(TextArgs(u"QMP_EXPORT_REFUSED", {Wide(cl.pdf)})) << "\n";
        return 1;
    }
    const std::vector<FolderReport> report = BuildReport(cl.folders, fromDay, toDay, DayCache::DefaultRoot());
    for (const FolderReport& f : report)
        for (const auto& [name, note] : f.problems)
            err << Utf8(TextArgs(u"QMP_CLI_SKIPPED", {Wide(f.folder + "/" + name), NoteText(note)})) << "\n";
    // With neither output file the report goes to out as text. Otherwise the CSV is written first,
    // and a CSV failure returns before the PDF is tried.
    if (cl.csv.empty() && cl.pdf.empty()) {
        WriteReportText(report, out);
        return 0;
    }
    std::string error;
    if (!cl.csv.empty()) {
        if (const int code = Exported(ExportReportCsvFile(report, cl.csv, error), cl.csv, error, err))
            return code;
        out << Utf8(TextArgs(u"QMP_CLI_REPORT_DONE", {Wide(cl.csv)})) << "\n";
    }
    if (!cl.pdf.empty()) {
        if (!writePdf(report, cl.pdf, error)) return Exported(ExportResult::Failed, cl.pdf, error, err);
        out << Utf8(TextArgs(u"QMP_CLI_REPORT_DONE", {Wide(cl.pdf)})) << "\n";
    }
    return 0;
}

}  // namespace

int RunWithoutWindow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const ReportPdfWriter& writePdf) {
    const CommandLine cl = ParseCommandLine(args);
    // Only the events mode falls through this switch; every other mode returns from it.
    switch (cl.mode) {
        case CommandLine::Mode::Window:
            return -1;
        case CommandLine::Mode::Help:
            return Usage(out, 0);
        case CommandLine::Mode::Version:
            out << "qmPlot " << ATS_VERSION << "\n";
            return 0;
        case CommandLine::Mode::Wrong:
            return BadArgs(err, cl.wrong);
        case CommandLine::Mode::Report:
            return RunReport(cl, out, err, writePdf);
        case CommandLine::Mode::Events:
            break;
    }
    const std::string &folder = cl.folder, &from = cl.from, &to = cl.to, &csv = cl.csv;
    int64_t fromDay, toDay;
    // The span is inclusive: equal from and to is one day (difference 0), and a difference of
    // kLongestSpanDays or more is refused.
    if (!ParseDay(from, fromDay) || !ParseDay(to, toDay) || toDay < fromDay ||
        toDay - fromDay >= kLongestSpanDays) {
        err << Utf8(Text(u"QMP_CLI_BAD_SPAN")) << "\n";
        return 2;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err << Utf8(TextArgs(u"QMP_CLI_NO_FOLDER", {Wide(folder)})) << "\n";
        return 1;
    }
    // Files the derivation could not use are listed on err by name with their note, but they do
    // not stop the export.
    const SpanEvents span = DeriveSpanEvents(folder, fromDay, toDay, DayCache::DefaultRoot());
    for (const auto& [name, note] : span.info.problems)
        err << Utf8(TextArgs(u"QMP_CLI_SKIPPED", {Wide(name), NoteText(note)})) << "\n";
    std::string error;
    // Same mapping as Exported, except that success also reports how many events were written.
    switch (ExportEventsCsvFile(span.events, span.info.columnNames, csv, error)) {
        case ExportResult::Written:
            out << Utf8(TextArgs(u"QMP_CLI_EVENTS_DONE", {Num(span.events.size()), Wide(csv)})) << "\n";
            return 0;
        case ExportResult::Refused:
            err << Utf8(TextArgs(u"QMP_EXPORT_REFUSED", {Wide(csv)})) << "\n";
            return 1;
        case ExportResult::Failed:
            break;
    }
    err << Utf8(TextArgs(u"QMP_EXPORT_FAILED", {Wide(csv), Wide(error)})) << "\n";
    return 1;
}

}  // namespace qmp
