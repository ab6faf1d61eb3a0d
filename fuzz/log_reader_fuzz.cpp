// Any bytes as a log file: decoding, validation and the cut back never read
// out of bounds and round-trip exactly; and the writer, started on such a
// file (in memory), always leaves a valid file of whole records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/AppSettings.h"
#include "base/TextUtil.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"
#include "log/LogThread.h"

using namespace LogFormat;

namespace {

// Aborting on a failed check is how this harness reports an input that breaks one of the
// properties below.
void Check(bool ok) {
    if (!ok) std::abort();
}

// The header must re-encode to the same kHeaderSize bytes and the cut must stay inside the file,
// whether or not the header is valid. The boundary checks run only on a valid header. For example,
// with dataOffset 64, recordSize 16 and size 100, the cut can only be 96: it is 64, 80 or 96, and
// the 4 bytes left must be fewer than one record.
void DecodeAll(const uint8_t* data, size_t size) {
    LogHeader h;
    if (!DecodeHeader(data, size, h)) return;
    Check(std::memcmp(EncodeHeader(h).data(), data, kHeaderSize) == 0);
    const bool valid = IsValidHeader(h, size);
    const uint64_t cut = WholeRecordsLength(h, size);
    Check(cut <= size);
    if (!valid) return;
    Check(cut >= h.dataOffset && (cut - h.dataOffset) % h.recordSize == 0);
    Check(size - cut < h.recordSize);
    std::vector<ColumnDescriptor> columns;
    // Only descriptors lying wholly inside the input are read, at most kColumnCount. A short file
    // yields fewer columns, and record values are then read for those columns only.
    for (size_t k = 0; k < kColumnCount && kHeaderSize + (k + 1) * kDescriptorSize <= size; ++k) {
        const uint8_t* p = data + kHeaderSize + k * kDescriptorSize;
        const ColumnDescriptor d = DecodeDescriptor(p);
        Check(std::memcmp(EncodeDescriptor(d).data(), p, kDescriptorSize) == 0);
        Check(d.Name().size() <= kNameUnits && d.Unit().size() <= kUnitUnits);
        columns.push_back(d);
    }
    for (uint64_t i = 0; i < RecordCount(h, size); ++i) {
        const uint8_t* p = data + RecordOffset(h, i);
        const LogRecord r = DecodeRecord(p);
        Check(std::memcmp(EncodeRecord(r).data(), p, kRecordSize) == 0);
        // Each value is read with its column's declared type only to exercise the read; the result
        // is dropped.
        for (size_t k = 0; k < columns.size(); ++k) (void)r.Value(k, columns[k].type);
    }
}

// An ILogFile over a vector held by reference, so everything the writer does lands in
// MemoryFileSystem::bytes, where RunWriter checks it.
class MemoryFile : public ILogFile {
public:
    explicit MemoryFile(std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    int64_t Length() override { return int64_t(m_bytes.size()); }
    // Any offset is accepted, even past the end. Read then returns 0, and Write grows the vector,
    // whose resize zero-fills the gap.
    bool Seek(uint64_t o) override {
        m_pos = o;
        return true;
    }
    int64_t Read(void* b, size_t n) override {
        if (m_pos >= m_bytes.size()) return 0;
        n = std::min<size_t>(n, m_bytes.size() - m_pos);
        std::memcpy(b, m_bytes.data() + m_pos, n);
        m_pos += n;
        return int64_t(n);
    }
    int64_t Write(const void* b, size_t n) override {
        if (m_pos + n > m_bytes.size()) m_bytes.resize(m_pos + n);
        std::memcpy(m_bytes.data() + m_pos, b, n);
        m_pos += n;
        return int64_t(n);
    }
    // Truncates at the current position, or zero-extends when the position lies past the end.
    bool SetEnd() override {
        m_bytes.resize(m_pos);
        return true;
    }
    bool Flush() override { return true; }

private:
    std::vector<uint8_t>& m_bytes;
    uint64_t m_pos = 0;
};

// Every OpenOrCreate returns a file over the same bytes, whatever the name.
class MemoryFileSystem : public ILogFileSystem {
public:
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> aside;
    std::unique_ptr<ILogFile> OpenOrCreate(const std::string&) override {
        return std::make_unique<MemoryFile>(bytes);
    }
    // Only the first rename succeeds. It moves the content into aside and leaves bytes empty, so
    // the next open starts a fresh file; a second rename reports TargetExists.
    RenameResult RenameNoReplace(const std::string&, const std::string&) override {
        if (!aside.empty()) return RenameResult::TargetExists;
        aside.swap(bytes);
        bytes.clear();
        return RenameResult::Done;
    }
};

// Starts at 10:00:05.5; stops the writer after three seconds.
class ShortClock : public ILogClock {
public:
    explicit ShortClock(LinkState& s) : m_state(s) {}
    LocalTime Now() override {
        LocalTime t{2024, 3, 7, 10, 0, unsigned(5 + m_ms / 1000)};
        return t;
    }
    uint32_t TickMs() override { return m_ms; }
    // Time moves only here. Each sleep publishes the tick count as the live words, and once 3000
    // ms have been slept from the starting 500, m_bRunning is cleared so LogThread returns on its
    // own.
    void SleepMs(uint32_t ms) override {
        m_ms += ms;
        m_state.PublishLiveWords(m_ms);  // a poller whose cycles all succeed
        if (m_ms >= 3500) m_state.m_bRunning = 0;
    }

private:
    LinkState& m_state;
    uint32_t m_ms = 500;
};

// Whatever the input held, after LogThread returns 0 the file must decode to an appendable header
// followed by a whole number of records.
void RunWriter(const uint8_t* data, size_t size) {
    // Files of realistic size only: a whole-day file adds nothing here.
    if (size > 64 * 1024) return;
    MemoryFileSystem fs;
    fs.bytes.assign(data, data + size);
    LinkState state;
    state.m_bRunning = 1;
    ShortClock clock(state);
    LogEnvironment env;
    env.clock = &clock;
    env.files = &fs;
    const CAppSettings settings;  // the default log folder
    Check(LogThread(&state, nullptr, settings, env) == 0);
    LogHeader h;
    Check(DecodeHeader(fs.bytes.data(), fs.bytes.size(), h));
    Check(IsAppendableHeader(h, fs.bytes.size()));
    Check((fs.bytes.size() - h.dataOffset) % h.recordSize == 0);
    // A file set aside as damaged is kept byte for byte.
    if (!fs.aside.empty()) Check(fs.aside == std::vector<uint8_t>(data, data + size));
}

}  // namespace

// The same bytes go both through the decoders and through the writer as its starting file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeAll(data, size);
    RunWriter(data, size);
    return 0;
}
