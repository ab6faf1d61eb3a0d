#include "ViewerText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "AppPaths.h"
#include "AppSettings.h"
#include "CLanguage.h"
#include "TextUtil.h"

namespace qmp {
namespace {

// clang-format off
const KeyText kEnglish[] = {
    {u"QMP_COL_DAY", u"Day"},
    {u"QMP_COL_RECORDS", u"Records"},
    {u"QMP_COL_SPAN", u"Time span"},
    {u"QMP_COL_NAME", u"Column"},
    {u"QMP_COL_VALUE", u"Value"},
    {u"QMP_OPEN", u"Open folder..."},
    {u"QMP_RESET", u"Reset view"},
    {u"QMP_EXPORT_DAY", u"Export day..."},
    {u"QMP_EXPORT_VIEW", u"Export visible..."},
    {u"QMP_CSV_FILTER", u"CSV files (*.csv)"},
    {u"QMP_CSV_TIME", u"Time"},
    {u"QMP_EXPORT_DONE", u"%1 records written to %2"},
    {u"QMP_EXPORT_FAILED", u"Could not write %1: %2"},
    {u"QMP_EXPORT_REFUSED", u"A log file is never overwritten: %1"},
    {u"QMP_EXPORT_EMPTY", u"There are no records to export."},
    {u"QMP_NO_FILES", u"No log files (*.qmp) in %1"},
    {u"QMP_NO_DATA", u"No records"},
    {u"QMP_GROUP_VOLTAGE", u"Voltage"},
    {u"QMP_GROUP_FREQUENCY", u"Frequency"},
    {u"QMP_GROUP_LANES", u"Relays and alarms"},
    {u"QMP_HINT", u"Wheel or +/-: zoom   Drag or Left/Right: pan   Home or double-click: reset"},
    {u"QMP_ERROR", u"Error"},
    {u"QMP_NOTE_CANNOT_OPEN", u"The file cannot be opened: %1."},
    {u"QMP_NOTE_TOO_SHORT", u"The file is too short to be a log file (%1 bytes)."},
    {u"QMP_NOTE_NOT_A_LOG", u"This is not a log file: its header is wrong."},
    {u"QMP_NOTE_BAD_LAYOUT", u"The file's header describes a layout that cannot be read."},
    {u"QMP_NOTE_DEVICE", u"The file comes from device code %1 (25 expected); it is shown as it is."},
    {u"QMP_NOTE_DESCRIPTORS", u"The column table is incomplete: the file ends before its records."},
    {u"QMP_NOTE_PARTIAL", u"The last record is incomplete (%1 bytes) and is not shown."},
    {u"QMP_NOTE_BAD_TIMES", u"%1 records with an impossible time of day are left out."},
    {u"QMP_NOTE_UNKNOWN_TYPE", u"Column %1 has the unknown type code %2 and is not shown."},
    {u"QMP_NOTE_TOO_MANY", u"Only the first %1 records are shown."},
    {u"QMP_NOTE_OUT_OF_ORDER", u"%1 records go back in time (clock set back); they are shown at their time of day."},
    {u"QMP_NOTE_REPLACED", u"The file was replaced or shortened and has been read again."},
    // events over a span of days
    {u"QMP_EV_INPUT_LOST", u"Input lost"},
    {u"QMP_EV_TRANSFER", u"Transfer"},
    {u"QMP_EV_GENERATOR", u"Generator run"},
    {u"QMP_EV_ALARM", u"Alarm"},
    {u"QMP_EV_BATTERY_LOW", u"Battery low"},
    {u"QMP_EV_BATTERY_ABSENT", u"Battery absent"},
    {u"QMP_EV_NO_MAINS", u"Without mains"},
    {u"QMP_EV_GAP", u"Gap in the log"},
    {u"QMP_EV_PARAM_WRITE", u"Parameter write"},
    {u"QMP_EV_FROM_TO", u"%1 -> %2"},
    {u"QMP_SRC_NONE", u"No source"},
    {u"QMP_SRC_INPUT1", u"Input 1"},
    {u"QMP_SRC_INPUT2", u"Input 2"},
    {u"QMP_SRC_GENERATOR", u"Generator"},
    {u"QMP_EVCSV_KIND", u"Kind"},
    {u"QMP_EVCSV_START", u"Start"},
    {u"QMP_EVCSV_END", u"End"},
    {u"QMP_EVCSV_SECONDS", u"Duration [s]"},
    {u"QMP_EVCSV_COLUMNS", u"Columns"},
    {u"QMP_EVCSV_DETAIL", u"Detail"},
    {u"QMP_CLI_USAGE", u"Usage:"},
    {u"QMP_CLI_USAGE_EVENTS", u"--events writes the events of the days FROM to TO (both included) of the log folder as CSV to OUT, without a window: kind, start, end (empty while going on), duration in seconds, columns involved, detail."},
    {u"QMP_CLI_BAD_ARGS", u"Wrong command line: %1"},
    {u"QMP_CLI_NO_FOLDER", u"Not a folder: %1"},
    {u"QMP_CLI_BAD_SPAN", u"The span must run from an earlier or the same day to a later one, real dates YYYY-MM-DD."},
    {u"QMP_CLI_SKIPPED", u"%1 skipped: %2"},
    {u"QMP_CLI_EVENTS_DONE", u"%1 events written to %2"},
    {u"QMP_EV_ALL_KINDS", u"All events"},
    {u"QMP_EV_FROM", u"From"},
    {u"QMP_EV_TO", u"to"},
    {u"QMP_EV_DAYS_1", u"1 day"},
    {u"QMP_EV_DAYS_7", u"7 days"},
    {u"QMP_EV_DAYS_30", u"30 days"},
    {u"QMP_EV_EXPORT", u"Export events..."},
    {u"QMP_EV_DURATION", u"Duration"},
    {u"QMP_EV_GOING_ON", u"going on"},
    {u"QMP_EV_SUMMARY1", u"Outages: %1   Transfers: %2   Without mains: %3 (longest %4)   Generator run: %5"},
    {u"QMP_EV_SUMMARY2", u"On input 1: %1   On input 2: %2   On generator: %3   No source: %4   Logged: %5 % of the span"},
    {u"QMP_EXPORT_PNG", u"Export picture..."},
    {u"QMP_EXPORT_PDF", u"Export report..."},
    {u"QMP_PNG_FILTER", u"PNG pictures (*.png)"},
    {u"QMP_PDF_FILTER", u"PDF documents (*.pdf)"},
    {u"QMP_REPORT_TITLE", u"Log folder: %1   Span: %2   Exported: %3"},
    {u"QMP_REPORT_EVENTS", u"Events"},
    {u"QMP_REPORT_NO_EVENTS", u"No events in this span."},
    {u"QMP_NOTE_NEXT_DAY", u"%1 records were written after midnight; they belong to the next day and are shown there."},
    {u"QMP_NOTE_FROM_DAY_BEFORE", u"%1 records of this day come from the day before's file (the panel ran over midnight)."},
    {u"QMP_REPORT_DONE", u"Written to %1"},
    {u"QMP_LANES_FOLDED", u"%1 rows without activity: click to show them"},
    {u"QMP_LANES_UNFOLDED", u"%1 rows without activity: click to fold them"},
};
// clang-format on

}  // namespace

const KeyText* EnglishTable(size_t& count) {
    count = std::size(kEnglish);
    return kEnglish;
}

std::u16string Text(const char16_t* key) {
    const char16_t* text = CLanguage::GetText(key);
    if (text && std::u16string_view(text) != std::u16string_view(key)) return text;
    for (const KeyText& k : kEnglish)
        if (std::u16string_view(k.key) == key) return k.english;
    return key;
}

std::u16string TextArgs(const char16_t* key, std::initializer_list<std::u16string> args) {
    const std::u16string pattern = Text(key);
    std::u16string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] >= u'1' &&
            pattern[i + 1] <= u'9') {
            const size_t n = static_cast<size_t>(pattern[i + 1] - u'1');
            if (n < args.size()) {
                out += *(args.begin() + static_cast<long>(n));
                ++i;
                continue;
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

std::u16string Num(uint64_t n) {
    return TextUtil::FromUtf8(std::to_string(n));
}

std::u16string NoteText(const Note& note) {
    switch (note.kind) {
        case NoteKind::CannotOpen:
            return TextArgs(u"QMP_NOTE_CANNOT_OPEN",
                            {TextUtil::FromUtf8(std::strerror(static_cast<int>(note.a)))});
        case NoteKind::TooShort:
            return TextArgs(u"QMP_NOTE_TOO_SHORT", {Num(note.a)});
        case NoteKind::NotALog:
            return Text(u"QMP_NOTE_NOT_A_LOG");
        case NoteKind::BadLayout:
            return Text(u"QMP_NOTE_BAD_LAYOUT");
        case NoteKind::DeviceCode:
            return TextArgs(u"QMP_NOTE_DEVICE", {Num(note.a)});
        case NoteKind::DescriptorsCut:
            return Text(u"QMP_NOTE_DESCRIPTORS");
        case NoteKind::PartialRecord:
            return TextArgs(u"QMP_NOTE_PARTIAL", {Num(note.a)});
        case NoteKind::BadTimes:
            return TextArgs(u"QMP_NOTE_BAD_TIMES", {Num(note.a)});
        case NoteKind::UnknownType:
            return TextArgs(u"QMP_NOTE_UNKNOWN_TYPE", {Num(note.a), Num(note.b)});
        case NoteKind::TooManyRecords:
            return TextArgs(u"QMP_NOTE_TOO_MANY", {Num(note.a)});
        case NoteKind::OutOfOrder:
            return TextArgs(u"QMP_NOTE_OUT_OF_ORDER", {Num(note.a)});
        case NoteKind::Replaced:
            return Text(u"QMP_NOTE_REPLACED");
        case NoteKind::NextDay:
            return TextArgs(u"QMP_NOTE_NEXT_DAY", {Num(note.a)});
        case NoteKind::FromDayBefore:
            return TextArgs(u"QMP_NOTE_FROM_DAY_BEFORE", {Num(note.a)});
    }
    return {};
}

bool LoadPanelLanguage(const std::string& panelDir, std::u16string* dbFolder) {
    AppPaths::SetExecutableDirForTesting(panelDir);
    // CAppSettings::Load writes the file when it is missing or damaged; the
    // viewer must leave the panel's files alone, so it only loads a good one.
    const std::string settingsPath = CAppSettings::FilePath();
    bool good = false;
    const int fd = ::open(settingsPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        char header[CAppSettings::kHeaderSize];
        good = ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
               std::memcmp(header, CAppSettings::kHeader, sizeof header) == 0;
        ::close(fd);
    }
    CAppSettings settings;  // defaults: the panel's own choice of language
    if (good) settings.Load();
    if (good && dbFolder)
        *dbFolder = std::u16string(settings.m_szDbFolder,
                                   TextUtil::Length(settings.m_szDbFolder, std::size(settings.m_szDbFolder)));
    const std::string name = TextUtil::ToUtf8(std::u16string(
        settings.m_szLanguage, TextUtil::Length(settings.m_szLanguage, std::size(settings.m_szLanguage))));
    const std::u16string path =
        TextUtil::FromUtf8(AppPaths::Join(AppPaths::Join(panelDir, "Language"), name));
    return !name.empty() && CLanguage::LoadFile(path.c_str()) == 1;
}

}  // namespace qmp
