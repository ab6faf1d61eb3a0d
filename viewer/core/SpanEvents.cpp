#include "viewer/core/SpanEvents.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "log/LogFormat.h"
#include "viewer/core/FileRead.h"
#include "viewer/core/ViewerText.h"

namespace qmp {
namespace {

constexpr size_t kLongestParameterLine = 4096;

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

uint32_t U32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the records of day's file into buckets by the day they belong to.
void ReadDayFile(const std::string& folder, int64_t day, int64_t fromDay, int64_t toDay,
                 std::map<int64_t, std::vector<Sample>>& buckets, SpanReadInfo& info) {
    const std::string path = DayFilePath(folder, DayText(day));
    const std::string name = path.substr(path.rfind('/') + 1);
    const DayBytes file(path);
    if (file.Errno()) {
        if (file.Errno() != ENOENT)
            info.problems.push_back({name, Note{NoteKind::CannotOpen, static_cast<uint64_t>(file.Errno())}});
        return;
    }
    const uint64_t length = file.Length();
    if (file.Damaged()) info.problems.push_back({name, Note{NoteKind::CompressedDamaged, length}});
    uint8_t head[LogFormat::kHeaderSize];
    LogFormat::LogHeader h;
    if (!LogFormat::DecodeHeader(head, file.ReadAt(head, sizeof head, 0), h)) {
        if (!file.Damaged()) info.problems.push_back({name, Note{NoteKind::TooShort, length}});
        return;
    }
    if (!SameMagic(h)) {
        info.problems.push_back({name, Note{NoteKind::NotALog}});
        return;
    }
    if (!ReadableLayout(h) || length < h.dataOffset) {
        info.problems.push_back({name, Note{NoteKind::BadLayout}});
        return;
    }
    ++info.filesRead;
    if (info.columnNames.empty()) {
        std::vector<uint8_t> table(LogFormat::kColumnCount * LogFormat::kDescriptorSize);
        if (file.ReadAt(table.data(), table.size(), LogFormat::kHeaderSize) == table.size())
            for (size_t c = 0; c < LogFormat::kColumnCount; ++c)
                info.columnNames.push_back(
                    LogFormat::DecodeDescriptor(table.data() + c * LogFormat::kDescriptorSize).Name());
    }
    uint64_t at = h.dataOffset;
    MidnightTracker midnight;
    uint64_t badTimes = 0;
    std::vector<Sample>* bucket = nullptr;
    int64_t bucketDay = -1;
    ForEachRecord(file, at, length, [&](const uint8_t* rec) {
        const uint32_t tod = U32At(rec);
        if (tod >= kSecondsPerDay) {
            ++badTimes;
            return true;
        }
        const int64_t d = day + midnight.Place(tod);
        if (d < fromDay || d > toDay) return true;
        if (d != bucketDay) {
            bucket = &buckets[d];
            bucketDay = d;
        }
        bucket->push_back(SampleFromRecord(rec, d * kSecondsPerDay + tod));
        return true;
    });
    if (badTimes) info.problems.push_back({name, Note{NoteKind::BadTimes, badTimes}});
    if (at < length) info.problems.push_back({name, Note{NoteKind::PartialRecord, length - at}});
}

}  // namespace

void ReadSpan(const std::string& folder, int64_t fromDay, int64_t toDay,
              const std::function<void(const std::vector<Sample>&)>& feed, SpanReadInfo& info) {
    std::map<int64_t, std::vector<Sample>> buckets;
    // The day before the span may have run past midnight into it.
    for (int64_t day = fromDay - 1; day <= toDay; ++day) {
        ReadDayFile(folder, day, fromDay, toDay, buckets, info);
        if (day < fromDay) continue;
        // No later file adds to this day: it is complete.
        auto it = buckets.find(day);
        if (it == buckets.end()) continue;
        const auto earlier = [](const Sample& a, const Sample& b) { return a.t < b.t; };
        if (!std::is_sorted(it->second.begin(), it->second.end(), earlier))
            std::stable_sort(it->second.begin(), it->second.end(), earlier);
        feed(it->second);
        buckets.erase(it);
    }
}

bool ParseParameterWrite(const std::string& raw, Event& out) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    int64_t t;
    if (line.size() < 21 || line[19] != '\t' || !ParseDateTime(line.substr(0, 19), t)) return false;
    const std::string rest = line.substr(20);
    const size_t tab = rest.find('\t');
    const std::string action = rest.substr(0, tab);
    if (action.empty()) return false;
    for (char c : action)
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    out = Event{};
    out.kind = EventKind::ParameterWrite;
    out.start = out.end = t;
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
    std::ifstream in(JoinPath(folder, "parameter-writes.log"), std::ios::binary);
    std::string line;
    Event e;
    while (std::getline(in, line)) {
        if (line.size() > kLongestParameterLine) continue;
        if (ParseParameterWrite(line, e) && e.start >= from && e.start < to) out.push_back(e);
    }
    return out;
}

SpanEvents DeriveSpanEvents(const std::string& folder, int64_t fromDay, int64_t toDay) {
    SpanEvents out;
    EventDeriver deriver;
    ReadSpan(
        folder, fromDay, toDay,
        [&](const std::vector<Sample>& samples) {
            for (const Sample& s : samples) deriver.Feed(s);
        },
        out.info);
    deriver.Finish();
    out.events = deriver.Take();
    const int64_t from = fromDay * kSecondsPerDay, to = (toDay + 1) * kSecondsPerDay;
    out.summary = Summarise(out.events, deriver, to - from);
    std::vector<Event> writes = ReadParameterWrites(folder, from, to);
    if (!writes.empty()) {
        out.events.insert(out.events.end(), writes.begin(), writes.end());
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
            if (c != kCsvEventColumns[0]) line += ',';
            line += CsvField(TextUtil::ToUtf8(cell(c)));
        }
        out << line << "\r\n";
    };
    out << "\xEF\xBB\xBF";
    row([](EventColumn c) { return EventHead(c, EventForm::Csv); });
    for (const Event& e : events)
        row([&](EventColumn c) { return EventCell(e, c, EventForm::Csv, columnNames); });
}

ExportResult ExportEventsCsvFile(const std::vector<Event>& events,
                                 const std::vector<std::u16string>& columnNames, const std::string& path,
                                 std::string& error) {
    std::ostringstream text;
    WriteEventsCsv(events, columnNames, text);
    return WriteTextFile(path, text.str(), error);
}

}  // namespace qmp
