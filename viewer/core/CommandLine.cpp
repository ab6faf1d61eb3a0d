#include "CommandLine.h"

#include <sys/stat.h>

#include "SpanEvents.h"
#include "TextUtil.h"
#include "ViewerText.h"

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

int Usage(std::ostream& to, int code) {
    to << Utf8(Text(u"QMP_CLI_USAGE")) << "\n"
       << "  qmPlot [FOLDER | FILE]\n"
       << "  qmPlot --events FOLDER --from YYYY-MM-DD --to YYYY-MM-DD --csv OUT\n"
       << "  qmPlot --help\n"
       << "  qmPlot --version\n\n"
       << Utf8(Text(u"QMP_CLI_USAGE_EVENTS")) << "\n";
    return code;
}

int BadArgs(std::ostream& err, const std::string& what) {
    err << Utf8(TextArgs(u"QMP_CLI_BAD_ARGS", {Wide(what)})) << "\n";
    return Usage(err, 2);
}

}  // namespace

int RunWithoutWindow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") return Usage(out, 0);
    if (args.empty() || args[0] != "--events") {
        for (const std::string& a : args)
            if (a == "--from" || a == "--to" || a == "--csv") return BadArgs(err, a);
        return -1;
    }
    std::string folder, from, to, csv;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return BadArgs(err, args[i]);
        std::string* slot = args[i] == "--events" ? &folder
                            : args[i] == "--from" ? &from
                            : args[i] == "--to"   ? &to
                            : args[i] == "--csv"  ? &csv
                                                  : nullptr;
        if (!slot || !slot->empty() || args[i + 1].empty()) return BadArgs(err, args[i]);
        *slot = args[i + 1];
    }
    if (from.empty() || to.empty() || csv.empty())
        return BadArgs(err, from.empty() ? "--from" : to.empty() ? "--to" : "--csv");
    int64_t fromDay, toDay;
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
    const SpanEvents span = DeriveSpanEvents(folder, fromDay, toDay);
    for (const auto& [name, note] : span.info.problems)
        err << Utf8(TextArgs(u"QMP_CLI_SKIPPED", {Wide(name), NoteText(note)})) << "\n";
    std::string error;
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
