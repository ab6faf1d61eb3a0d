#pragma once
// Closed day files kept compressed. "YYYY-MM-DD.qmp.zst" holds the whole
// "YYYY-MM-DD.qmp" as plain zstd frames, so `zstd -d` gives the original back
// byte for byte. The frames hold kFrameBytes of the day each: a reader can
// find the last record (for the day list) without decompressing the day.
//
// A compressed copy only replaces the day file once it has been written,
// synced and read back whole; until then both exist and readers take the
// ".qmp". A crash at any moment therefore leaves one whole copy of the day.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CompressedDay {

// ".zst", appended to the day file's name.
inline constexpr std::string_view kSuffix = ".zst";
// zstd level: about 7:1 on a noisy day for well under a second of one core
// (bench_log --compress prints both for levels 3 to 9).
inline constexpr int kLevel = 5;
// Bytes of the day in each frame.
inline constexpr size_t kFrameBytes = 2u << 20;
// No day file is larger (kMaxRecords of the viewer and then some); a frame
// claiming more is damaged.
inline constexpr uint64_t kMaxDayBytes = 128u << 20;

// Whether name ends in ".qmp.zst" (any case).
bool IsCompressedName(std::string_view name);

enum class ReadError {
    None,
    CannotOpen,  // errnum says why
    Damaged,     // not zstd, cut short or corrupt: bytes hold what came out before the fault
    TooLarge,    // more than the limit: bytes hold the first limit bytes
};

struct ReadResult {
    ReadError error = ReadError::None;
    int errnum = 0;
    std::vector<uint8_t> bytes;
    // Identity of the compressed file read (for telling a changed file).
    uint64_t device = 0, inode = 0, size = 0;
    bool Ok() const { return error == ReadError::None; }
};

// Decompresses the file at path whole into memory, at most limit bytes.
ReadResult ReadWhole(const std::string& path, uint64_t limit = kMaxDayBytes);
// The same into out, whose memory is used again: a reader of many days
// touches fresh pages once, not once a day.
ReadError ReadWholeInto(const std::string& path, std::vector<uint8_t>& out, int& errnum,
                        uint64_t limit = kMaxDayBytes);

// The first headBytes of the day and its last tailBytes, decompressing only
// the first and the last frames. Damaged when the frames do not walk whole.
struct Ends {
    ReadError error = ReadError::None;
    int errnum = 0;
    uint64_t length = 0;  // of the whole day
    std::vector<uint8_t> head, tail;
};
Ends ReadEnds(const std::string& path, size_t headBytes, size_t tailBytes);

// Compresses plain bytes into frames of kFrameBytes.
bool CompressBytes(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out,
                   std::string& error);

enum class Outcome {
    Compressed,  // written, synced, read back equal; the ".qmp" removed
    Verified,    // an earlier ".qmp.zst" read back equal; the ".qmp" removed
    BothKept,    // a ".qmp.zst" that differs from the ".qmp" was there: both left
    Locked,      // a writer has the ".qmp" open: left for later
    Stopped,     // stop was set: nothing changed
    Failed,      // error says what; the ".qmp" is untouched
};

struct CompressResult {
    Outcome outcome = Outcome::Failed;
    std::string error;
    uint64_t plainBytes = 0, compressedBytes = 0;
};

// Replaces the day file at plainPath by plainPath + ".zst". The day file is
// locked against writers for the whole of it. stop is looked at between
// steps.
CompressResult CompressFile(const std::string& plainPath, int level = kLevel,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace CompressedDay
