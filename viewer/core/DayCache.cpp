/*
 * Keeps per-day results derived from log files in a disk cache so that later scans can skip
 * reading the day again. Each log folder gets its own subfolder of the cache root, named by the
 * hash of its resolved path. An entry holds a magic tag, the format version, the folder path, the
 * day, the stat stamps of the source files and the payload. An FNV-1a checksum of all of it
 * follows, and the whole is compressed. Load and LoadRuns return false on any mismatch or damage
 * so the caller derives the day afresh; Store and StoreRuns must write fields in exactly the order
 * the loaders read them.
 */
#include "viewer/core/DayCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "log/CompressedDay.h"
#include "viewer/core/Events.h"
#include "viewer/core/LogReader.h"

namespace qmp {
namespace {

// Summary and runs entries carry different tags, so one kind of entry is never read as the other.
constexpr char kMagic[8] = {'A', 'T', 'S', 'D', 'A', 'Y', '1', '\n'};
constexpr char kRunsMagic[8] = {'A', 'T', 'S', 'R', 'U', 'N', '1', '\n'};
// A stored version other than kVersion is treated as no entry, so changing either layout needs a
// new value here.
constexpr uint32_t kVersion = 1;
// An entry is a few hundred kilobytes; anything far beyond is not one.
constexpr uint64_t kMaxEntryBytes = 64u << 20;

// 64-bit FNV-1a with its standard offset basis and prime; the default argument starts a fresh
// hash.
uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Appends values in their in-memory byte layout, so entries are only readable on a machine with
// the same layout. Strings are a 32-bit length followed by their bytes or 16-bit units.
class Writer {
public:
    template <class T>
    void Put(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
    void Put(const std::string& s) {
        Put(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void Put(const std::u16string& s) {
        Put(static_cast<uint32_t>(s.size()));
        for (char16_t c : s) Put(static_cast<uint16_t>(c));
    }
    void Put(const FileStamp& s) {
        Put(s.device);
        Put(s.inode);
        Put(s.size);
        Put(s.mtimeNs);
    }
    std::vector<uint8_t> bytes;
};

// Every read is checked against the bytes left, and a failed read consumes nothing. m_at never
// passes m_n, so m_n - m_at cannot wrap.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    template <class T>
    bool Get(T& v) {
        if (m_n - m_at < sizeof v) return false;
        std::memcpy(&v, m_p + m_at, sizeof v);
        m_at += sizeof v;
        return true;
    }
    bool Get(std::string& s) {
        uint32_t n;
        if (!Get(n) || m_n - m_at < n) return false;
        s.assign(reinterpret_cast<const char*>(m_p + m_at), n);
        m_at += n;
        return true;
    }
    // The length is checked against the bytes left before resizing, so a damaged length cannot
    // cause a huge allocation; the per-unit reads that follow are then within bounds.
    bool Get(std::u16string& s) {
        uint32_t n;
        if (!Get(n) || (m_n - m_at) / 2 < n) return false;
        s.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t c = 0;
            Get(c);
            s[i] = static_cast<char16_t>(c);
        }
        return true;
    }
    bool Get(FileStamp& s) { return Get(s.device) && Get(s.inode) && Get(s.size) && Get(s.mtimeNs); }
    // Only each run's start and end times are stored. first and last are zeroed because record
    // positions have no meaning outside the loaded file. The size check allows eight bytes per run
    // before resizing.
    bool Runs(std::vector<Run>& runs) {
        uint32_t n;
        if (!Get(n) || (m_n - m_at) / 8 < n) return false;
        runs.resize(n);
        for (Run& r : runs) {
            Get(r.startTime);
            Get(r.endTime);
            r.first = r.last = 0;
        }
        return true;
    }
    size_t At() const { return m_at; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_at = 0;
};

// Sixteen lowercase hex digits, most significant first, zero-padded.
std::string Hex(uint64_t v) {
    char buf[17];
    for (int i = 15; i >= 0; --i, v >>= 4) buf[i] = "0123456789abcdef"[v & 15];
    buf[16] = 0;
    return buf;
}

// Writes bytes (with their checksum added) compressed to path through a
// temporary name; quietly nothing when that fails.
void WriteEntry(const std::string& folder, const std::string& path, Writer& w) {
    // The checksum covers the magic and body before compression, and ReadEntry verifies it after
    // decompression.
    w.Put(Fnv1a(w.bytes.data(), w.bytes.size()));
    std::vector<uint8_t> packed;
    std::string error;
    if (!CompressedDay::CompressBytes(w.bytes.data(), w.bytes.size(), 1, packed, error)) return;
    std::error_code ec;
    // Errors are ignored here; a missing folder simply makes the open below fail.
    std::filesystem::create_directories(folder, ec);
    // Unique to this writer: two windows, or two viewers, may store a day at once.
    static std::atomic<unsigned> serial{0};
    const std::string tmp = path + ".part" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    // Mode 0600 keeps cache files readable by their owner only, and O_NOFOLLOW refuses a link at
    // the temporary name.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < packed.size()) {
        const ssize_t n = ::write(fd, packed.data() + done, packed.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // A short write or a failed rename removes the temporary file, so a reader sees either a
    // complete entry or the previous one.
    if (done != packed.size() || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

// The checked body of the entry at path after its magic, or false.
bool ReadEntry(const std::string& path, const char (&magic)[8], std::vector<uint8_t>& bytes, size_t& body) {
    // The magic plus an 8-byte checksum is the smallest acceptable entry. body becomes the offset
    // of the checksum, that is, the end of the payload.
    const CompressedDay::ReadResult r = CompressedDay::ReadWhole(path, kMaxEntryBytes);
    if (!r.Ok() || r.bytes.size() < sizeof magic + 8) return false;
    body = r.bytes.size() - 8;
    uint64_t sum;
    std::memcpy(&sum, r.bytes.data() + body, 8);
    if (sum != Fnv1a(r.bytes.data(), body) || std::memcmp(r.bytes.data(), magic, sizeof magic) != 0)
        return false;
    bytes = std::move(r.bytes);
    return true;
}

// Writes a sample's fields in the order GetSample reads them: time, flags, every value of every
// phase input, then battery.
void PutSample(Writer& w, const Sample& s) {
    w.Put(s.t);
    w.Put(s.flags);
    for (const auto& input : s.phase)
        for (float v : input) w.Put(v);
    w.Put(s.battery);
}

bool GetSample(Reader& in, Sample& s) {
    if (!in.Get(s.t) || !in.Get(s.flags)) return false;
    for (auto& input : s.phase)
        for (float& v : input)
            if (!in.Get(v)) return false;
    return in.Get(s.battery);
}

}  // namespace

// Run-length coding by seconds: a sample extends the last run only when it falls exactly on the
// next second and its StateKey matches. Example: a run starting at t=100 with seconds=3 covers
// 100..102. A matching sample at 103 makes it 4; one at 105 starts a new run.
void AddSample(std::vector<SampleRun>& runs, const Sample& s) {
    if (!runs.empty()) {
        SampleRun& last = runs.back();
        if (s.t == last.first.t + last.seconds && StateKey(s) == StateKey(last.first)) {
            ++last.seconds;
            return;
        }
    }
    runs.push_back({s, 1});
}

// Empty when the cache has no folder. Runs lie beside summaries under the same day name with a
// different extension.
std::string DayCache::RunsPath(int64_t day) const {
    return m_folder.empty() ? std::string() : m_folder + "/" + DayText(day) + ".runs";
}

// Caps of 4096 column names, 64 notes and kMaxRecords runs reject damaged counts before any
// resize. A note kind past CompressedDamaged, or a run of zero or more than kMaxRecords seconds,
// rejects the entry. out is replaced only after everything has been read.
bool DayCache::LoadRuns(int64_t day, const FileStamp& file, FileRuns& out) const {
    if (!Enabled()) return false;
    std::vector<uint8_t> bytes;
    size_t body = 0;
    if (!ReadEntry(RunsPath(day), kRunsMagic, bytes, body)) return false;
    // The reader starts after the magic and stops before the checksum.
    Reader in(bytes.data() + sizeof kRunsMagic, body - sizeof kRunsMagic);
    uint32_t version, count;
    std::string folder;
    int64_t storedDay;
    FileStamp stored;
    uint8_t readable;
    // The folder path is compared in full, which guards against two folders whose hashes collide.
    // The stamp must equal the file's current one, so any change to the log invalidates the entry.
    if (!in.Get(version) || version != kVersion || !in.Get(folder) || folder != m_logFolder ||
        !in.Get(storedDay) || storedDay != day || !in.Get(stored) || !(stored == file) || !in.Get(readable) ||
        !in.Get(count) || count > 4096)
        return false;
    FileRuns r;
    r.readable = readable != 0;
    r.columnNames.resize(count);
    for (auto& name : r.columnNames)
        if (!in.Get(name)) return false;
    if (!in.Get(count) || count > 64) return false;
    r.notes.resize(count);
    for (Note& n : r.notes) {
        uint32_t kind;
        if (!in.Get(kind) || kind > static_cast<uint32_t>(NoteKind::CompressedDamaged) || !in.Get(n.a) ||
            !in.Get(n.b))
            return false;
        n.kind = static_cast<NoteKind>(kind);
    }
    if (!in.Get(count) || count > kMaxRecords) return false;
    r.runs.resize(count);
    for (SampleRun& run : r.runs)
        if (!GetSample(in, run.first) || !in.Get(run.seconds) || run.seconds == 0 ||
            run.seconds > kMaxRecords)
            return false;
    out = std::move(r);
    return true;
}

// Field order mirrors LoadRuns exactly, count before each list.
void DayCache::StoreRuns(int64_t day, const FileStamp& file, const FileRuns& runs) const {
    if (!Enabled()) return;
    Writer w;
    w.bytes.assign(kRunsMagic, kRunsMagic + sizeof kRunsMagic);
    w.Put(kVersion);
    w.Put(m_logFolder);
    w.Put(day);
    w.Put(file);
    w.Put(static_cast<uint8_t>(runs.readable));
    w.Put(static_cast<uint32_t>(runs.columnNames.size()));
    for (const auto& name : runs.columnNames) w.Put(name);
    w.Put(static_cast<uint32_t>(runs.notes.size()));
    for (const Note& n : runs.notes) {
        w.Put(static_cast<uint32_t>(n.kind));
        w.Put(n.a);
        w.Put(n.b);
    }
    w.Put(static_cast<uint32_t>(runs.runs.size()));
    for (const SampleRun& run : runs.runs) {
        PutSample(w, run.first);
        w.Put(run.seconds);
    }
    WriteEntry(m_folder, RunsPath(day), w);
}

// A missing path or anything that is not a regular file gives a default stamp. Device, inode, size
// and modification time to the nanosecond are all taken, so rewriting or replacing the file
// changes the stamp.
FileStamp StampOf(const std::string& path) {
    struct stat st {};
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// Only absolute paths are used; an empty result disables caching.
std::string DayCache::DefaultRoot() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/ats-panel";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/ats-panel";
    return {};
}

// An empty root, or a log folder that realpath cannot resolve, leaves m_folder empty and the cache
// off; an empty folder name means the current folder. Resolving first makes different spellings of
// one folder share entries.
DayCache::DayCache(const std::string& logFolder, const std::string& root) {
    if (root.empty()) return;
    char real[PATH_MAX];
    if (!::realpath(logFolder.empty() ? "." : logFolder.c_str(), real)) return;
    m_logFolder = real;
    m_folder = root + "/days/" + Hex(Fnv1a(reinterpret_cast<const uint8_t*>(real), std::strlen(real)));
}

std::string DayCache::EntryPath(int64_t day) const {
    return m_folder.empty() ? std::string() : m_folder + "/" + DayText(day) + ".sum";
}

// The same checks as ReadEntry, done inline. Both the day's file and before must match their
// stored stamps, so a change in either invalidates the summary.
bool DayCache::Load(int64_t day, const FileStamp& file, const FileStamp& before, DaySummary& out) const {
    if (!Enabled()) return false;
    const CompressedDay::ReadResult r = CompressedDay::ReadWhole(EntryPath(day), kMaxEntryBytes);
    if (!r.Ok() || r.bytes.size() < sizeof kMagic + 8) return false;
    const size_t body = r.bytes.size() - 8;
    uint64_t sum;
    std::memcpy(&sum, r.bytes.data() + body, 8);
    if (sum != Fnv1a(r.bytes.data(), body) || std::memcmp(r.bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    Reader in(r.bytes.data() + sizeof kMagic, body - sizeof kMagic);
    uint32_t version;
    std::string folder;
    int64_t storedDay;
    FileStamp storedFile, storedBefore;
    if (!in.Get(version) || version != kVersion || !in.Get(folder) || folder != m_logFolder ||
        !in.Get(storedDay) || storedDay != day || !in.Get(storedFile) || !(storedFile == file) ||
        !in.Get(storedBefore) || !(storedBefore == before))
        return false;
    DaySummary s;
    uint8_t leftOver;
    uint32_t columns;
    // Up to 4096 columns are accepted. Each column's minute buckets and runs are present only when
    // its flag byte is set, and then there are exactly kMinutesPerDay buckets.
    if (!in.Get(s.records) || !in.Get(leftOver) || !in.Get(columns) || columns > 4096) return false;
    s.leftOver = leftOver != 0;
    s.columns.resize(columns);
    for (ColumnInfo& c : s.columns)
        if (!in.Get(c.typeCode) || !in.Get(c.name) || !in.Get(c.unit)) return false;
    s.minutes.resize(columns);
    s.onRuns.resize(columns);
    s.presentRuns.resize(columns);
    for (uint32_t c = 0; c < columns; ++c) {
        uint8_t has;
        if (!in.Get(has)) return false;
        if (!has) continue;
        s.minutes[c].resize(kMinutesPerDay);
        for (SpanBucket& b : s.minutes[c]) {
            uint8_t join;
            if (!in.Get(b.min) || !in.Get(b.max) || !in.Get(b.first) || !in.Get(b.last) || !in.Get(b.count) ||
                !in.Get(join))
                return false;
            b.joinPrev = join != 0;
        }
        if (!in.Runs(s.onRuns[c]) || !in.Runs(s.presentRuns[c])) return false;
    }
    out = std::move(s);
    return true;
}

// A column gets buckets only when it has exactly kMinutesPerDay of them. Otherwise a zero flag is
// written, and Load leaves that column's minutes and runs empty.
void DayCache::Store(int64_t day, const FileStamp& file, const FileStamp& before, const DaySummary& s) const {
    if (!Enabled()) return;
    Writer w;
    w.bytes.assign(kMagic, kMagic + sizeof kMagic);
    w.Put(kVersion);
    w.Put(m_logFolder);
    w.Put(day);
    w.Put(file);
    w.Put(before);
    w.Put(s.records);
    w.Put(static_cast<uint8_t>(s.leftOver));
    w.Put(static_cast<uint32_t>(s.columns.size()));
    for (const ColumnInfo& c : s.columns) {
        w.Put(c.typeCode);
        w.Put(c.name);
        w.Put(c.unit);
    }
    for (size_t c = 0; c < s.columns.size(); ++c) {
        const bool has = c < s.minutes.size() && s.minutes[c].size() == kMinutesPerDay;
        w.Put(static_cast<uint8_t>(has));
        if (!has) continue;
        for (const SpanBucket& b : s.minutes[c]) {
            w.Put(b.min);
            w.Put(b.max);
            w.Put(b.first);
            w.Put(b.last);
            w.Put(b.count);
            w.Put(static_cast<uint8_t>(b.joinPrev));
        }
        for (const auto* runs : {&s.onRuns[c], &s.presentRuns[c]}) {
            w.Put(static_cast<uint32_t>(runs->size()));
            for (const Run& r : *runs) {
                w.Put(r.startTime);
                w.Put(r.endTime);
            }
        }
    }
    WriteEntry(m_folder, EntryPath(day), w);
}

}  // namespace qmp
