/*
 * Reads the day files of one folder over a span of days and hands each day's samples, sorted, to a
 * callback. It also reads the parameter-write log, derives events over a span and writes events as
 * CSV. A day file may hold records after its midnight, so ReadSpan starts one day early and
 * buckets records by the day they belong to. A day is fed only after its own file is read, because
 * no later file adds to it. When the DayCache is enabled, each file is read as runs of samples,
 * from the cache or from the file, in place of every record.
 */
#include "viewer/core/SpanEvents.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "log/LogFormat.h"
#include "viewer/core/DayCache.h"
#include "viewer/core/FileRead.h"
#include "viewer/core/ViewerText.h"

namespace qmp {
namespace {

// Longer lines in the parameter-write log are skipped unparsed.
constexpr size_t kLongestParameterLine = 4096;

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty folder gives the bare name.
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Little-endian, byte by byte, whatever the host order.
uint32_t U32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Checks what the records of a day file can be read from. False when they
// cannot; what is wrong goes to notes either way; names gets the file's own
// column names when asked for.
bool CheckDayFile(const DayBytes& file, std::vector<Note>& notes, LogFormat::LogHeader& h,
                  std::vector<std::u16string>* names) {
    const uint64_t length = file.Length();
    // A damaged compressed file may still yield a header. TooShort is noted only when damage has
    // not already explained the short read.
    if (file.Damaged()) notes.push_back({NoteKind::CompressedDamaged, length});
    uint8_t head[LogFormat::kHeaderSize];
    if (!LogFormat::DecodeHeader(head, file.ReadAt(head, sizeof head, 0), h)) {
        if (!file.Damaged()) notes.push_back({NoteKind::TooShort, length});
        return false;
    }
    if (!SameMagic(h)) {
        notes.push_back({NoteKind::NotALog});
        return false;
    }
    // A dataOffset past the file's end is treated as a bad layout.
    if (!ReadableLayout(h) || length < h.dataOffset) {
        notes.push_back({NoteKind::BadLayout});
        return false;
    }
    if (names) {
        std::vector<uint8_t> table(LogFormat::kColumnCount * LogFormat::kDescriptorSize);
        // Names are taken only when the whole descriptor table reads; otherwise names stays
        // untouched.
        if (file.ReadAt(table.data(), table.size(), LogFormat::kHeaderSize) == table.size())
            for (size_t c = 0; c < LogFormat::kColumnCount; ++c)
                names->push_back(
                    LogFormat::DecodeDescriptor(table.data() + c * LogFormat::kDescriptorSize).Name());
    }
    return true;
}

// Visits each record of a checked day file with the day it belongs to and its
// time of day; notes what had to be left out.
template <class Visit>
void ForEachDayRecord(const DayBytes& file, const LogFormat::LogHeader& h, int64_t day,
                      std::vector<Note>& notes, Visit&& visit) {
    uint64_t at = h.dataOffset;
    MidnightTracker midnight;
    uint64_t badTimes = 0;
    ForEachRecord(file, at, file.Length(), [&](const uint8_t* rec) {
        // Each record starts with its time of day.
        const uint32_t tod = U32At(rec);
        // Seconds past the day are counted, not visited. Others get the day from MidnightTracker,
        // so records written after the file's midnight land on the next day.
        if (tod >= kSecondsPerDay)
            ++badTimes;
        else
            visit(rec, day + midnight.Place(tod), tod);
        return true;
    });
    if (badTimes) notes.push_back({NoteKind::BadTimes, badTimes});
    // Bytes left after the last whole record are noted as a partial record.
    if (at < file.Length()) notes.push_back({NoteKind::PartialRecord, file.Length() - at});
}

// Reads the records of day's file into buckets by the day they belong to.
void ReadDayFile(const std::string& folder, int64_t day, int64_t fromDay, int64_t toDay,
                 std::map<int64_t, std::vector<Sample>>& buckets, SpanReadInfo& info) {
    const std::string path = DayFilePath(folder, DayText(day));
    const std::string name = path.substr(path.rfind('/') + 1);
    const DayBytes file(path);
    // A missing file is silent; any other error is a CannotOpen problem with its errno.
    if (file.Errno()) {
        if (file.Errno() != ENOENT)
            info.problems.push_back({name, Note{NoteKind::CannotOpen, static_cast<uint64_t>(file.Errno())}});
        return;
    }
    std::vector<Note> notes;
    LogFormat::LogHeader h;
    // Column names come from the first readable file only.
    if (CheckDayFile(file, notes, h, info.columnNames.empty() ? &info.columnNames : nullptr)) {
        ++info.filesRead;
        std::vector<Sample>* bucket = nullptr;
        // The map is looked up only when the day changes. std::map keeps pointers to its values
        // valid across inserts.
        int64_t bucketDay = -1;
        ForEachDayRecord(file, h, day, notes, [&](const uint8_t* rec, int64_t d, uint32_t tod) {
            // Records of days outside the span, such as the day before's own, are dropped.
            if (d < fromDay || d > toDay) return;
            if (d != bucketDay) {
                bucket = &buckets[d];
                bucketDay = d;
            }
            bucket->push_back(SampleFromRecord(rec, d * kSecondsPerDay + tod));
        });
    }
    for (const Note& n : notes) info.problems.push_back({name, n});
}

// The runs of day's file, from the cache when it holds them for the file as
// it is, else from the file (and then into the cache once nobody writes it).
// False when there is no such file.
bool FileRunsOf(const std::string& path, int64_t day, const DayCache& cache, FileRuns& out) {
    const FileStamp stamp = StampOf(path);
    // A cache hit needs the file's stamp to match the stored one, so a changed file is read again.
    if (cache.LoadRuns(day, stamp, out)) return true;
    const DayBytes file(path);
    out = FileRuns{};
    if (file.Errno()) {
        if (file.Errno() == ENOENT) return false;
        out.notes.push_back({NoteKind::CannotOpen, static_cast<uint64_t>(file.Errno())});
        // True with a note, so the caller reports the error as for a read file.
        return true;
    }
    LogFormat::LogHeader h;
    out.readable = CheckDayFile(file, out.notes, h, &out.columnNames);
    if (out.readable)
        ForEachDayRecord(file, h, day, out.notes, [&](const uint8_t* rec, int64_t d, uint32_t tod) {
            AddSample(out.runs, SampleFromRecord(rec, d * kSecondsPerDay + tod));
        });
    // 600 s in nanoseconds. A file is cached only when it is non-empty and unchanged for ten
    // minutes, so a file still being written is read afresh each time.
    constexpr int64_t kQuietNs = int64_t(600) * 1000000000;
    if (stamp.size > 0 && stamp.mtimeNs + kQuietNs < int64_t(std::time(nullptr)) * 1000000000)
        cache.StoreRuns(day, stamp, out);
    return true;
}

// The same as ReadDayFile from the day's runs: samples equal in what events
// depend on, not in the measured values.
void ReadDayRuns(const std::string& folder, int64_t day, int64_t fromDay, int64_t toDay,
                 const DayCache& cache, std::map<int64_t, std::vector<Sample>>& buckets, SpanReadInfo& info) {
    const std::string path = DayFilePath(folder, DayText(day));
    FileRuns runs;
    if (!FileRunsOf(path, day, cache, runs)) return;
    const std::string name = path.substr(path.rfind('/') + 1);
    if (runs.readable) {
        ++info.filesRead;
        if (info.columnNames.empty()) info.columnNames = runs.columnNames;
        for (const SampleRun& run : runs.runs) {
            Sample s = run.first;
            // Each run becomes one sample per second with the values of its first; t advances, so
            // each second lands on its own day.
            for (uint32_t i = 0; i < run.seconds; ++i, ++s.t) {
                const int64_t d = s.t / kSecondsPerDay;
                if (d >= fromDay && d <= toDay) buckets[d].push_back(s);
            }
        }
    }
    for (const Note& n : runs.notes) info.problems.push_back({name, n});
}

}  // namespace

void ReadSpan(const std::string& folder, int64_t fromDay, int64_t toDay,
              const std::function<void(const std::vector<Sample>&)>& feed, SpanReadInfo& info,
              const std::string& eventCacheRoot) {
    std::map<int64_t, std::vector<Sample>> buckets;
    const DayCache cache(folder, eventCacheRoot);
    // The day before the span may have run past midnight into it.
    for (int64_t day = fromDay - 1; day <= toDay; ++day) {
        if (cache.Enabled())
            ReadDayRuns(folder, day, fromDay, toDay, cache, buckets, info);
        else
            ReadDayFile(folder, day, fromDay, toDay, buckets, info);
        if (day < fromDay) continue;
        // No later file adds to this day: it is complete.
        auto it = buckets.find(day);
        if (it == buckets.end()) continue;
        const auto earlier = [](const Sample& a, const Sample& b) { return a.t < b.t; };
        // Sorted only when needed; stable, so equal seconds keep file order.
        if (!std::is_sorted(it->second.begin(), it->second.end(), earlier))
            std::stable_sort(it->second.begin(), it->second.end(), earlier);
        feed(it->second);
        // Erased once fed, so only days still open stay in memory.
        buckets.erase(it);
    }
}

bool ParseParameterWrite(const std::string& raw, Event& out) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    int64_t t;
    // The form is a 19-character date-time, a tab, then the action: 21 characters at least.
    if (line.size() < 21 || line[19] != '\t' || !ParseDateTime(line.substr(0, 19), t)) return false;
    const std::string rest = line.substr(20);
    const size_t tab = rest.find('\t');
    const std::string action = rest.substr(0, tab);
    if (action.empty()) return false;
    // The action is lower-case letters and hyphens only.
    for (char c : action)
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    out = Event{};
    out.kind = EventKind::ParameterWrite;
    out.start = out.end = t;
    // Tabs become "; " and control bytes are dropped. Bytes of 0x80 and above, negative as signed
    // char, are kept, so UTF-8 text survives. The detail starts with the action.
    for (char c : rest) {
        if (c == '\t')
            out.detail += "; ";
        else if (static_cast<unsigned char>(c) >= 0x20 || c < 0)
            out.detail += c;
    }
    return true;
}

std::vector<Event> ReadParameterWrites(const std::string& folder, int64_t from, int64_t to) {
    std::vector<Event> out;
    // A missing log yields no events. from and to bound a half-open range of local seconds.
    std::ifstream in(JoinPath(folder, "parameter-writes.log"), std::ios::binary);
    std::string line;
    Event e;
    while (std::getline(in, line)) {
        if (line.size() > kLongestParameterLine) continue;
        if (ParseParameterWrite(line, e) && e.start >= from && e.start < to) out.push_back(e);
    }
    return out;
}

SpanEvents DeriveSpanEvents(const std::string& folder, int64_t fromDay, int64_t toDay,
                            const std::string& cacheRoot) {
    SpanEvents out;
    EventDeriver deriver;
    ReadSpan(
        folder, fromDay, toDay,
        [&](const std::vector<Sample>& samples) {
            for (const Sample& s : samples) deriver.Feed(s);
        },
        out.info, cacheRoot);
    deriver.Finish();
    out.events = deriver.Take();
    // Local-second bounds of the span. The summary is made before the writes are added, so they do
    // not count in it.
    const int64_t from = fromDay * kSecondsPerDay, to = (toDay + 1) * kSecondsPerDay;
    out.summary = Summarise(out.events, deriver, to - from);
    std::vector<Event> writes = ReadParameterWrites(folder, from, to);
    if (!writes.empty()) {
        out.events.insert(out.events.end(), writes.begin(), writes.end());
        // Stable, so at equal start a derived event stays before a write.
        std::stable_sort(out.events.begin(), out.events.end(),
                         [](const Event& a, const Event& b) { return a.start < b.start; });
    }
    return out;
}

void WriteEventsCsv(const std::vector<Event>& events, const std::vector<std::u16string>& columnNames,
                    std::ostream& out) {
    auto row = [&](auto&& cell) {
        std::string line;
        for (EventColumn c : kCsvEventColumns) {
            // A comma before every column except one equal to the first.
            if (c != kCsvEventColumns[0]) line += ',';
            line += CsvField(TextUtil::ToUtf8(cell(c)));
        }
        out << line << "\r\n";
    };
    // A UTF-8 byte order mark and CRLF line ends, as in the month report's CSV.
    out << "\xEF\xBB\xBF";
    row([](EventColumn c) { return EventHead(c, EventForm::Csv); });
    for (const Event& e : events)
        row([&](EventColumn c) { return EventCell(e, c, EventForm::Csv, columnNames); });
}

ExportResult ExportEventsCsvFile(const std::vector<Event>& events,
                                 const std::vector<std::u16string>& columnNames, const std::string& path,
                                 std::string& error) {
    // The whole CSV is built in memory, then written by WriteTextFile.
    std::ostringstream text;
    WriteEventsCsv(events, columnNames, text);
    return WriteTextFile(path, text.str(), error);
}

}  // namespace qmp
