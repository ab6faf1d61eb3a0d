/*
 * Loads one day's log file into a LogDay and keeps it current. Open resets the reader, records the
 * file's identity and calls ReadAll, which checks the header, builds columns from the descriptors
 * and hands the records to ReadRecords. ReadRecords decodes records in chunks from m_consumed,
 * drops bad times and records written after midnight, caps the count at kMaxRecords and re-sorts
 * when times went back. Poll re-examines the file: growth of the same file is read on from
 * m_consumed, while a new identity, a shrink or a changed compressed size reloads everything.
 * Summarise reads only the header and the end records, caching the result for compressed files.
 */
#include "viewer/core/LogReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <vector>

#include "base/CLanguage.h"
#include "log/CompressedDay.h"
#include "log/LogFormat.h"
#include "viewer/core/FileRead.h"

namespace qmp {
namespace {

// A column of the panel's own format is named in the viewer's language, by its
// place in the file: the file holds the names of the language it was made in.
// Anything else keeps the file's own names.
void NameKnownColumn(const LogFormat::LogHeader& h, size_t index, ColumnInfo& col) {
    // Only the panel's own device and column places inside its known table are renamed.
    if (h.device != LogFormat::kDeviceCode || index >= LogFormat::kColumnCount) return;
    const LogFormat::ColumnDef& def = LogFormat::kColumns[index];
    // A type that differs from the known column's means the layout is not the known one, so the
    // file's names stay.
    if (def.type != col.typeCode) return;
    if (const char16_t* name = CLanguage::GetTextOr(def.nameKey, nullptr)) col.name = name;
    // The unit is replaced only when the known column has a unit key and the file itself gave a
    // non-empty unit.
    if (!def.unitKey || col.unit.empty()) return;
    if (const char16_t* unit = CLanguage::GetTextOr(def.unitKey, nullptr)) col.unit = unit;
}

}  // namespace

namespace {

// out is set to &h only once the header proves readable, so callers use h only when out is
// non-null. On any failure the summary stays unreadable.
FileSummary SummariseHead(const uint8_t* head, size_t headSize, uint64_t length,
                          const LogFormat::LogHeader*& out, LogFormat::LogHeader& h) {
    FileSummary s;
    out = nullptr;
    if (!LogFormat::DecodeHeader(head, headSize, h)) return s;
    if (!SameMagic(h) || !ReadableLayout(h)) return s;
    s.readable = true;
    s.day = h.day;
    s.month = h.month;
    s.year = h.year;
    // Counts whole records only: with 2.5 records' worth of bytes after dataOffset, records is 2.
    // The guard keeps the subtraction from wrapping.
    if (length >= h.dataOffset) s.records = (length - h.dataOffset) / h.recordSize;
    out = &h;
    return s;
}

// A compressed day never changes in place, so its summary is worked out once
// per file (its identity) for the life of the program.
FileSummary SummariseCompressed(const std::string& path) {
    // A cached summary is used only while device, inode, size and modification time all still
    // match.
    struct Known {
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        FileSummary summary;
    };
    // The map is shared by every call, so lookups and stores take the lock. The lock is released
    // during decompression, so two callers may both compute one path, and the last store wins.
    static std::mutex mutex;
    static std::map<std::string, Known> known;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = known.find(path);
        if (it != known.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            it->second.size == st.st_size && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
            it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
            return it->second.summary;
    }
    const CompressedDay::Ends ends = CompressedDay::ReadEnds(
        path, LogFormat::kDataOffset + LogFormat::kRecordSize, 2 * LogFormat::kRecordSize);
    LogFormat::LogHeader h;
    const LogFormat::LogHeader* header = nullptr;
    FileSummary s = SummariseHead(ends.head.data(), ends.head.size(), ends.length, header, h);
    if (header && s.records > 0) {
        // ReadableLayout lets dataOffset exceed the standard offset; the first record may then lie
        // past the head bytes, and firstTime stays unset.
        if (h.dataOffset + LogFormat::kRecordSize <= ends.head.size())
            s.firstTime = LogFormat::DecodeRecord(ends.head.data() + h.dataOffset).timeOfDay;
        // Byte position of the last whole record in the decompressed day.
        const uint64_t lastAt = h.dataOffset + (s.records - 1) * h.recordSize;
        const uint64_t tailFrom = ends.length - ends.tail.size();
        // The tail covers the last tail.size() bytes, so the last record is decoded only when it
        // starts at or after tailFrom and ends within the day.
        if (lastAt >= tailFrom && lastAt + LogFormat::kRecordSize <= ends.length)
            s.lastTime = LogFormat::DecodeRecord(ends.tail.data() + (lastAt - tailFrom)).timeOfDay;
    }
    std::lock_guard<std::mutex> lock(mutex);
    known[path] = Known{st.st_dev, st.st_ino, st.st_size, st.st_mtim, s};
    return s;
}

}  // namespace

FileSummary Summarise(const std::string& path) {
    if (CompressedDay::IsCompressedName(path)) return SummariseCompressed(path);
    DayBytes file(path);
    if (file.Errno()) return {};
    uint8_t head[LogFormat::kHeaderSize];
    LogFormat::LogHeader h;
    const LogFormat::LogHeader* header = nullptr;
    // The byte count ReadAt returned is passed as the head size, so a file shorter than a header
    // fails to decode.
    FileSummary s = SummariseHead(head, file.ReadAt(head, sizeof head, 0), file.Length(), header, h);
    if (!header || s.records == 0) return s;
    LogFormat::RecordBytes bytes;
    if (file.ReadAt(bytes.data(), bytes.size(), h.dataOffset) == bytes.size())
        s.firstTime = LogFormat::DecodeRecord(bytes.data()).timeOfDay;
    // Reads the last whole record directly at its offset, so no record between first and last is
    // touched.
    if (file.ReadAt(bytes.data(), bytes.size(), h.dataOffset + (s.records - 1) * h.recordSize) ==
        bytes.size())
        s.lastTime = LogFormat::DecodeRecord(bytes.data()).timeOfDay;
    return s;
}

void LogReader::AddNote(NoteKind kind, uint64_t a, uint64_t b) {
    m_day.notes.push_back(Note{kind, a, b});
}

// Replaces any earlier PartialRecord note so repeated polls do not stack them; 0 bytes just
// removes it.
void LogReader::SetPartialNote(uint64_t bytes) {
    auto& n = m_day.notes;
    n.erase(
        std::remove_if(n.begin(), n.end(), [](const Note& x) { return x.kind == NoteKind::PartialRecord; }),
        n.end());
    if (bytes) AddNote(NoteKind::PartialRecord, bytes);
}

// Resets the midnight tracker and counters too, since ReadRecords accumulates into them from the
// start of the file.
void LogReader::Close() {
    m_path.clear();
    m_day.Clear();
    m_dev = 0;
    m_ino = 0;
    m_fileSize = 0;
    m_compressed = false;
    m_length = m_consumed = m_dataOffset = 0;
    m_recordsReadable = false;
    m_badTimes = m_outOfOrder = m_nextDay = 0;
    m_midnight = MidnightTracker();
}

// Returns false when the file cannot be opened or its header is unusable. It returns true even
// when the descriptors are cut and no records are read.
bool LogReader::Open(const std::string& path) {
    Close();
    m_path = path;
    const DayBytes file(path);
    if (file.Errno()) {
        AddNote(NoteKind::CannotOpen, static_cast<uint64_t>(file.Errno()));
        return false;
    }
    Remember(file);
    return ReadAll(file);
}

// Poll compares this identity and size with later stats to tell a replaced file from a grown one.
void LogReader::Remember(const DayBytes& file) {
    m_dev = file.Stat().st_dev;
    m_ino = file.Stat().st_ino;
    m_fileSize = static_cast<uint64_t>(file.Stat().st_size);
    m_compressed = file.Compressed();
}

bool LogReader::ReadAll(const DayBytes& file) {
    const uint64_t length = file.Length();
    m_length = length;
    // Length is what decompressed, and the CompressedDamaged note already explains a short day, so
    // TooShort is left out below for a damaged file.
    if (file.Damaged()) AddNote(NoteKind::CompressedDamaged, length);
    uint8_t head[LogFormat::kHeaderSize];
    LogFormat::LogHeader h;
    if (!LogFormat::DecodeHeader(head, file.ReadAt(head, sizeof head, 0), h)) {
        if (!file.Damaged()) AddNote(NoteKind::TooShort, length);
        return false;
    }
    if (!SameMagic(h)) {
        AddNote(NoteKind::NotALog);
        return false;
    }
    if (!ReadableLayout(h)) {
        AddNote(NoteKind::BadLayout);
        return false;
    }
    m_day.deviceCode = h.device;
    m_day.day = h.day;
    m_day.month = h.month;
    m_day.year = h.year;
    if (h.device != LogFormat::kDeviceCode) AddNote(NoteKind::DeviceCode, h.device);

    // The descriptor table follows the header; only whole descriptors become columns, so there may
    // be fewer than kColumnCount.
    std::vector<uint8_t> table(LogFormat::kColumnCount * LogFormat::kDescriptorSize);
    const size_t got = file.ReadAt(table.data(), table.size(), LogFormat::kHeaderSize);
    const size_t whole = got / LogFormat::kDescriptorSize;
    for (size_t c = 0; c < whole; ++c) {
        const LogFormat::ColumnDescriptor d =
            LogFormat::DecodeDescriptor(table.data() + c * LogFormat::kDescriptorSize);
        ColumnInfo col;
        col.typeCode = d.type;
        col.name = d.Name();
        col.unit = d.Unit();
        NameKnownColumn(h, c, col);
        if (!col.Known()) AddNote(NoteKind::UnknownType, c + 1, d.type);
        m_day.columns.push_back(std::move(col));
    }
    // raw and plot get one vector per column so that Append can index them by column.
    m_day.raw.resize(m_day.columns.size());
    m_day.plot.resize(m_day.columns.size());
    // Records are not read here, and m_recordsReadable stays false. Because of that, Poll reloads
    // whenever the length changes, which picks the file up once the rest has been written.
    if (whole < LogFormat::kColumnCount || length < h.dataOffset) {
        AddNote(NoteKind::DescriptorsCut, LogFormat::kColumnCount, got);
        m_consumed = LogFormat::kHeaderSize + got;
        return true;
    }
    // Records start at the file's own dataOffset, which may lie past the standard one.
    m_dataOffset = h.dataOffset;
    m_consumed = m_dataOffset;
    m_recordsReadable = true;
    ReadRecords(file, length);
    return true;
}

// Resumes at m_consumed and returns how many records this call added, which Poll uses to report an
// append.
size_t LogReader::ReadRecords(const DayBytes& file, uint64_t length) {
    const size_t before = m_day.Count();
    std::vector<uint8_t> buf(kChunkRecords * LogFormat::kRecordSize);
    bool capped = false;
    const uint64_t backBefore = m_outOfOrder;
    // Reserves only on the first read, sized from the bytes present and never beyond kMaxRecords.
    if (before == 0 && length > m_consumed)
        ReserveAll(std::min<uint64_t>((length - m_consumed) / LogFormat::kRecordSize, kMaxRecords));
    while (m_consumed + LogFormat::kRecordSize <= length) {
        if (m_day.Count() >= kMaxRecords) {
            capped = true;
            break;
        }
        const uint64_t avail = (length - m_consumed) / LogFormat::kRecordSize;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(avail, kChunkRecords));
        const size_t got =
            file.ReadAt(buf.data(), n * LogFormat::kRecordSize, m_consumed) / LogFormat::kRecordSize;
        if (got == 0) {
            // Lowering length also makes the partial-record note below 0.
            length = m_consumed;  // the file shrank under us; read the rest next time
            break;
        }
        for (size_t r = 0; r < got; ++r) {
            m_consumed += LogFormat::kRecordSize;
            const LogFormat::LogRecord rec = LogFormat::DecodeRecord(buf.data() + r * LogFormat::kRecordSize);
            // A bad time is still consumed and counted, so it is not read again on the next poll.
            if (rec.timeOfDay >= kSecondsPerDay) {
                ++m_badTimes;
                continue;
            }
            // Written after midnight: the next day's, never this morning's.
            if (m_midnight.Place(rec.timeOfDay) > 0) {
                ++m_nextDay;
                continue;
            }
            if (m_day.Count() >= kMaxRecords) {
                capped = true;
                break;
            }
            // The count is taken before appending, comparing against the last time kept.
            if (!m_day.times.empty() && rec.timeOfDay < m_day.times.back()) ++m_outOfOrder;
            Append(rec);
        }
        if (capped) break;
    }
    // These notes are removed and re-added from the running totals, so each kind appears once,
    // holding the total since Open.
    auto& n = m_day.notes;
    n.erase(std::remove_if(n.begin(), n.end(),
                           [](const Note& x) {
                               return x.kind == NoteKind::BadTimes || x.kind == NoteKind::OutOfOrder ||
                                      x.kind == NoteKind::TooManyRecords || x.kind == NoteKind::NextDay;
                           }),
            n.end());
    if (m_badTimes) AddNote(NoteKind::BadTimes, m_badTimes);
    if (m_outOfOrder) AddNote(NoteKind::OutOfOrder, m_outOfOrder);
    if (m_nextDay) AddNote(NoteKind::NextDay, m_nextDay);
    if (capped) AddNote(NoteKind::TooManyRecords, m_day.Count());
    // The loop leaves fewer than one record's bytes, and their number is reported. For example, 5
    // trailing bytes give a note of 5. When capped, nothing is reported.
    SetPartialNote(capped || length < m_consumed ? 0 : (length - m_consumed) % LogFormat::kRecordSize);
    // A clock set back puts records out of time order; they are shown where
    // their time says (stable, so equal times keep the file's order).
    if (m_outOfOrder != backBefore) SortByTime();
    return m_day.Count() - before;
}

// Takes from the previous day's file the records written after exactly one midnight crossing. Its
// own tracker starts at that file's beginning, so records after a second crossing are not taken.
// Returns how many were added; m_consumed is not touched.
size_t LogReader::AddFromDayBefore(const std::string& previousPath) {
    if (!m_recordsReadable) return 0;
    const DayBytes file(previousPath);
    if (file.Errno()) return 0;
    const uint64_t length = file.Length();
    uint8_t head[LogFormat::kHeaderSize];
    LogFormat::LogHeader h;
    if (!LogFormat::DecodeHeader(head, file.ReadAt(head, sizeof head, 0), h) || !SameMagic(h) ||
        !ReadableLayout(h))
        return 0;
    MidnightTracker midnight;
    size_t added = 0;
    uint64_t at = h.dataOffset;
    ForEachRecord(file, at, length, [&](const uint8_t* bytes) {
        // Returning false stops the walk once the cap is reached.
        if (m_day.Count() >= kMaxRecords) return false;
        const LogFormat::LogRecord rec = LogFormat::DecodeRecord(bytes);
        // Times of 24:00 or more are skipped here as well.
        if (rec.timeOfDay < kSecondsPerDay && midnight.Place(rec.timeOfDay) == 1) {
            Append(rec);
            ++added;
        }
        return true;
    });
    if (added) {
        // The added records sit after today's own, and sorting puts them in time order.
        SortByTime();
        AddNote(NoteKind::FromDayBefore, added);
    }
    return added;
}

void LogReader::Append(const LogFormat::LogRecord& rec) {
    m_day.times.push_back(rec.timeOfDay);
    for (size_t c = 0; c < m_day.columns.size(); ++c) {
        const uint16_t type = m_day.columns[c].typeCode;
        // A flag column keeps only the first byte of its value; other types take the 32-bit word.
        const uint32_t word = type == kTypeFlag ? rec.values[c][0] : rec.GetUInt(c);
        m_day.raw[c].push_back(word);
        m_day.plot[c].push_back(LogDay::ToPlot(type, word));
    }
}

void LogReader::ReserveAll(size_t n) {
    m_day.times.reserve(n);
    for (auto& v : m_day.raw) v.reserve(n);
    for (auto& v : m_day.plot) v.reserve(n);
}

// Stable-sorts an index permutation by time, then applies it to times and every column so rows
// stay aligned. For example, times 10, 5, 10 give the order 1, 0, 2.
void LogReader::SortByTime() {
    const size_t n = m_day.times.size();
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return m_day.times[a] < m_day.times[b]; });
    auto apply = [&](auto& v) {
        std::remove_reference_t<decltype(v)> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = v[order[i]];
        v.swap(out);
    };
    apply(m_day.times);
    for (auto& v : m_day.raw) apply(v);
    for (auto& v : m_day.plot) apply(v);
}

LogReader::Change LogReader::Poll() {
    if (m_path.empty()) return Change::None;
    // The quick stat check avoids decompressing the day again when its identity and size are
    // unchanged.
    if (m_compressed) {
        // A compressed day is never appended to: only another file is read.
        struct stat st {};
        // A failed stat, such as a file removed for now, keeps the data already shown.
        if (::stat(m_path.c_str(), &st) != 0 ||
            (st.st_dev == m_dev && st.st_ino == m_ino && static_cast<uint64_t>(st.st_size) == m_fileSize))
            return Change::None;
    }
    const DayBytes file(m_path);
    if (file.Errno()) return Change::None;
    const struct stat& st = file.Stat();
    const uint64_t length = file.Length();
    // Fewer bytes than already consumed means the file was shortened, which is handled like a
    // replacement.
    const bool replaced = st.st_dev != m_dev || st.st_ino != m_ino || length < m_consumed ||
                          (m_compressed && static_cast<uint64_t>(st.st_size) != m_fileSize);
    // A file whose records could not be read is reloaded whenever its length changes.
    if (replaced || (!m_recordsReadable && length != m_length)) {
        const std::string path = m_path;
        const bool wasReadable = m_recordsReadable;
        Close();
        m_path = path;
        Remember(file);
        ReadAll(file);
        // Replaced is noted only when records had been readable before, so the first successful
        // read of a cut file adds no note.
        if (replaced && wasReadable) AddNote(NoteKind::Replaced);
        return Change::Reloaded;
    }
    // The length is kept even for unreadable files, so the reload test above fires only on a real
    // change.
    m_length = length;
    if (!m_recordsReadable) return Change::None;
    return ReadRecords(file, length) > 0 ? Change::Appended : Change::None;
}

float LogDay::ToPlot(uint16_t typeCode, uint32_t word) {
    switch (typeCode) {
        case kTypeFlag:
            // Any nonzero flag is drawn as 1.
            return word != 0 ? 1.0f : 0.0f;
        case kTypeFloat32: {
            float f;
            // Reinterprets the stored bits as a float rather than converting the integer value.
            std::memcpy(&f, &word, 4);
            return f;
        }
        default:
            // Words above 2^24 may lose precision as floats.
            return static_cast<float>(word);
    }
}

// Compares the double t with the integer times directly. For example, with times 10, 20, 20, 30
// and t = 20, LowerBound is 1 and UpperBound is 3.
size_t LogDay::LowerBound(double t) const {
    return static_cast<size_t>(
        std::lower_bound(times.begin(), times.end(), t, [](uint32_t a, double b) { return a < b; }) -
        times.begin());
}

size_t LogDay::UpperBound(double t) const {
    return static_cast<size_t>(
        std::upper_bound(times.begin(), times.end(), t, [](double a, uint32_t b) { return a < b; }) -
        times.begin());
}

long LogDay::IndexAt(uint32_t second) const {
    // With the example times, IndexAt(20) is 2, and IndexAt(15) is -1 because times[0] is 10.
    const size_t hi = UpperBound(second);
    if (hi == 0 || times[hi - 1] != second) return -1;
    return static_cast<long>(hi - 1);
}

std::string TimeText(uint32_t s) {
    char buf[16];
    // Hours are taken mod 100 so each field is at most two digits. For example, 3725 gives
    // "01:02:05".
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", (s / 3600) % 100, (s / 60) % 60, s % 60);
    return buf;
}

}  // namespace qmp
