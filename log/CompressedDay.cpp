/*
 * Reads and writes day files compressed with zstd. CompressFile turns a locked plain day file into
 * a .part copy made of separate frames, renames it into place, reads it back, and only after a
 * match removes the plain file. ReadWhole and ReadWholeInto decompress a whole file under a byte
 * limit. ReadEnds gets the first and last bytes of the content, decoding only the frames it needs
 * when every frame header declares its content size. Every read loads the compressed bytes whole
 * through ReadFile, and the one-frame-per-slice layout that CompressBytes writes is what lets
 * ReadEnds skip frames.
 */
#include "log/CompressedDay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "log/FileLock.h"

namespace CompressedDay {
namespace {

// Owns a descriptor and closes it when it goes out of scope, so every early return in this file
// releases what it opened; a negative value is held but never closed.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string ErrnoText(int e) {
    return std::strerror(e);
}

// Reads the whole regular file fd (at most limit bytes). False with errno set.
bool ReadFd(int fd, uint64_t limit, std::vector<uint8_t>& out, struct stat& st) {
    // fstat on the open descriptor, not the path, so the type and size checked are those of the
    // file actually being read.
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        errno = EFBIG;
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t r = ::read(fd, out.data() + done, out.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        // A file that shrank after fstat ends the loop at end of file, and out is trimmed to what
        // was read; one that grew is read only up to the size fstat gave.
        if (r == 0) break;  // shrank meanwhile
        done += static_cast<size_t>(r);
    }
    out.resize(done);
    return true;
}

// Loops over partial writes and EINTR; a write of zero bytes counts as failure, so the loop cannot
// spin.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// fsyncs the directory holding path so that a create, rename or unlink in it survives a crash; "a"
// gives ".", "/a" gives "/", and "d/a" gives "d".
bool SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

struct DCtxFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Decompresses src into out (appending), at most limit bytes in all. The
// output goes straight into out, sized once from what the frames declare:
// growing it step by step costs more than decompressing.
ReadError Decompress(const uint8_t* src, size_t size, uint64_t limit, std::vector<uint8_t>& out) {
    // An empty input has no frame and counts as damaged; CompressBytes always writes at least one
    // frame, even for an empty day.
    if (size == 0) return ReadError::Damaged;
    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
    if (!ctx) return ReadError::Damaged;
    // A frame may not make the reader hold a window beyond 128 MiB.
    ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, 27);
    // Sums the content sizes the frame headers declare, stopping at the first frame without one or
    // once the sum passes the limit; the sum only sizes the buffer, and the decoding below decides
    // the result.
    uint64_t declared = 0;
    for (size_t at = 0; at < size && declared <= limit;) {
        const size_t n = ZSTD_findFrameCompressedSize(src + at, size - at);
        const unsigned long long content = ZSTD_getFrameContentSize(src + at, size - at);
        if (ZSTD_isError(n) || content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN)
            break;
        declared += content;
        at += n;
    }
    // One byte beyond the limit tells a file that holds more.
    const uint64_t cap = limit + 1;
    size_t used = out.size();
    // An out that already holds cap bytes leaves no room to tell content within the limit from
    // content beyond it.
    if (used >= cap) return ReadError::TooLarge;
    out.reserve(static_cast<size_t>(std::min<uint64_t>(cap, used + declared)));
    constexpr size_t kStep = 1u << 17;
    ZSTD_inBuffer in{src, size, 0};
    // Trims the output to at most limit bytes, and turns any result into TooLarge once more than
    // limit bytes came out.
    auto finish = [&](ReadError e) {
        out.resize(std::min<uint64_t>(used, limit));
        return used > limit ? ReadError::TooLarge : e;
    };
    for (;;) {
        // Grows by kStep, or to the reserved capacity when that is larger, never past cap.
        // Example: limit 100 with 80 declared gives cap 101 and one resize to 101; 80 decoded
        // bytes end as None with out at 80, while 150 bytes of content stop at 101 and return
        // TooLarge with out cut to 100.
        if (used == out.size()) {
            if (out.size() >= cap) return finish(ReadError::TooLarge);
            out.resize(
                static_cast<size_t>(std::min<uint64_t>(cap, std::max(out.size() + kStep, out.capacity()))));
        }
        ZSTD_outBuffer o{out.data() + used, out.size() - used, 0};
        const size_t inBefore = in.pos;
        const size_t pending = ZSTD_decompressStream(ctx.get(), &o, &in);
        if (ZSTD_isError(pending)) return finish(ReadError::Damaged);
        used += o.pos;
        if (used > limit) return finish(ReadError::TooLarge);
        // Every frame ended, all input taken.
        if (pending == 0 && in.pos == in.size) return finish(ReadError::None);
        // No step forward with all input taken: the last frame is cut short.
        if (in.pos == inBefore && o.pos == 0 && in.pos == in.size) return finish(ReadError::Damaged);
    }
}

// Streams src through the decoder keeping only the first headBytes and the
// last tailBytes of what comes out; stops once the head is whole when
// headOnly. total gets the bytes that came out.
ReadError StreamEnds(const uint8_t* src, size_t size, size_t headBytes, size_t tailBytes, bool headOnly,
                     std::vector<uint8_t>& head, std::vector<uint8_t>& tail, uint64_t& total) {
    total = 0;
    if (size == 0) return ReadError::Damaged;
    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
    if (!ctx) return ReadError::Damaged;
    ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, 27);
    ZSTD_inBuffer in{src, size, 0};
    // chunk has the decoder's recommended output size and is reused on each pass; head and tail
    // are appended to, and what head already holds counts toward headBytes.
    std::vector<uint8_t> chunk(ZSTD_DStreamOutSize());
    for (;;) {
        ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
        const size_t inBefore = in.pos;
        const size_t pending = ZSTD_decompressStream(ctx.get(), &o, &in);
        if (ZSTD_isError(pending)) return ReadError::Damaged;
        total += o.pos;
        // The total is checked against kMaxDayBytes rather than a caller's limit, so decoding
        // stops as TooLarge once it passes that.
        if (total > kMaxDayBytes) return ReadError::TooLarge;
        // Takes only what the head still lacks: with headBytes 100, 60 already held and a chunk of
        // 500, 40 bytes go to the head.
        const size_t toHead = std::min(o.pos, headBytes - std::min(headBytes, head.size()));
        head.insert(head.end(), chunk.data(), chunk.data() + toHead);
        if (headOnly && head.size() >= headBytes) return ReadError::None;
        tail.insert(tail.end(), chunk.data(), chunk.data() + o.pos);
        // tail receives every chunk and is cut back to its last tailBytes, so with tailBytes 0 it
        // is emptied on each pass.
        if (tail.size() > tailBytes)
            tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(tailBytes));
        if (pending == 0 && in.pos == in.size) return ReadError::None;
        if (in.pos == inBefore && o.pos == 0 && in.pos == in.size) return ReadError::Damaged;
    }
}

ReadError ReadFile(const std::string& path, std::vector<uint8_t>& compressed, int& errnum, struct stat& st) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device, and ReadFd then refuses
    // anything that is not a regular file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A day compresses at least tenfold less than its limit: more is not a day.
    if (fd.get() < 0 || !ReadFd(fd.get(), kMaxDayBytes, compressed, st)) {
        errnum = errno;
        // EFBIG from ReadFd means the compressed file exceeds kMaxDayBytes; any other failure of
        // open or read is CannotOpen, with its errno kept in errnum.
        return errno == EFBIG ? ReadError::TooLarge : ReadError::CannotOpen;
    }
    return ReadError::None;
}

}  // namespace

// Matches names that end in .qmp.zst, compared case-insensitively, with at least one character
// before that ending; ".qmp.zst" alone does not match.
bool IsCompressedName(std::string_view name) {
    constexpr std::string_view tail = ".qmp.zst";
    if (name.size() < tail.size() + 1) return false;
    const std::string_view end = name.substr(name.size() - tail.size());
    return std::equal(end.begin(), end.end(), tail.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

ReadResult ReadWhole(const std::string& path, uint64_t limit) {
    ReadResult r;
    std::vector<uint8_t> compressed;
    struct stat st {};
    r.error = ReadFile(path, compressed, r.errnum, st);
    if (r.error != ReadError::None) return r;
    // device, inode and size describe the compressed file as it was opened, not its content.
    r.device = st.st_dev;
    r.inode = st.st_ino;
    r.size = static_cast<uint64_t>(st.st_size);
    r.error = Decompress(compressed.data(), compressed.size(), limit, r.bytes);
    return r;
}

ReadError ReadWholeInto(const std::string& path, std::vector<uint8_t>& out, int& errnum, uint64_t limit) {
    std::vector<uint8_t> compressed;
    struct stat st {};
    // Cleared first, so after a failure out holds nothing from an earlier use, at most what
    // Decompress kept up to the limit.
    out.clear();
    const ReadError e = ReadFile(path, compressed, errnum, st);
    return e != ReadError::None ? e : Decompress(compressed.data(), compressed.size(), limit, out);
}

Ends ReadEnds(const std::string& path, size_t headBytes, size_t tailBytes) {
    Ends e;
    std::vector<uint8_t> compressed;
    struct stat st {};
    e.error = ReadFile(path, compressed, e.errnum, st);
    if (e.error != ReadError::None) return e;
    // Walk the frames by their headers alone; their sizes are in them.
    struct Frame {
        size_t at, size;
        uint64_t content;
    };
    std::vector<Frame> frames;
    // Walks the frame headers without decoding them; length becomes the sum of the declared
    // content sizes, and a frame whose size is missing or unfindable marks the walk Damaged.
    for (size_t at = 0; at < compressed.size();) {
        const size_t size = ZSTD_findFrameCompressedSize(compressed.data() + at, compressed.size() - at);
        const unsigned long long content =
            ZSTD_getFrameContentSize(compressed.data() + at, compressed.size() - at);
        if (ZSTD_isError(size) || content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) {
            e.error = ReadError::Damaged;
            break;
        }
        frames.push_back({at, size, content});
        e.length += content;
        at += size;
    }
    if (frames.empty()) e.error = ReadError::Damaged;
    uint64_t total = 0;
    std::vector<uint8_t> unused;
    // When the walk failed or the declared total passes kMaxDayBytes, head and tail come from one
    // pass over the whole file, and length is what that pass decoded, capped at kMaxDayBytes.
    if (e.error != ReadError::None || e.length > kMaxDayBytes) {
        // Frames without their sizes, or damaged: all of it streams through.
        e.error = StreamEnds(compressed.data(), compressed.size(), headBytes, tailBytes, false, e.head,
                             e.tail, total);
        e.length = std::min<uint64_t>(total, kMaxDayBytes);
        return e;
    }
    // The head from the start of the first frame, the tail from the frames it reaches back over.
    e.error = StreamEnds(compressed.data() + frames.front().at, frames.front().size, headBytes, 0, true,
                         e.head, unused, total);
    size_t from = frames.size();
    uint64_t covered = 0;
    while (from > 0 && covered < tailBytes) covered += frames[--from].content;
    const size_t at = frames[from].at;
    const size_t length = frames.back().at + frames.back().size - at;
    // The tail is skipped when the head failed, so the head's error is the one reported.
    if (e.error == ReadError::None)
        e.error = StreamEnds(compressed.data() + at, length, 0, tailBytes, false, unused, e.tail, total);
    return e;
}

// Compresses each kFrameBytes slice as its own frame with a checksum, and ZSTD_compress2 records
// each frame's content size, which ReadEnds needs to skip frames; the do-while turns an empty
// input into one empty frame.
bool CompressBytes(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out,
                   std::string& error) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
    if (!ctx) {
        error = "out of memory";
        return false;
    }
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_checksumFlag, 1);
    out.clear();
    size_t at = 0;
    do {
        const size_t n = std::min(kFrameBytes, size - at);
        const size_t old = out.size();
        // Each slice is given its worst-case bound, then out is cut back to what was actually
        // written.
        out.resize(old + ZSTD_compressBound(n));
        const size_t got = ZSTD_compress2(ctx.get(), out.data() + old, out.size() - old, data + at, n);
        if (ZSTD_isError(got)) {
            error = ZSTD_getErrorName(got);
            return false;
        }
        out.resize(old + got);
        at += n;
    } while (at < size);
    return true;
}

CompressResult CompressFile(const std::string& plainPath, int level, const std::atomic<bool>* stop) {
    CompressResult r;
    auto stopped = [&] { return stop && stop->load(); };
    auto fail = [&](const std::string& what) {
        r.outcome = Outcome::Failed;
        r.error = what;
        return r;
    };
    const std::string zstPath = plainPath + std::string(kSuffix);
    const std::string partPath = zstPath + ".part";

    // Held open (and locked) until the end: no writer appends meanwhile.
    Fd plain(::open(plainPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (plain.get() < 0) return fail("cannot open " + plainPath + ": " + ErrnoText(errno));
    FileLock::Holder holder;
    // A lock held by another process ends the run as Locked with nothing changed, naming the
    // holder when its pid is known.
    const FileLock::Result lock = FileLock::TryLock(plain.get(), &holder);
    if (lock == FileLock::Result::Held) {
        r.outcome = Outcome::Locked;
        r.error = plainPath + " is being written" +
                  (holder.pid ? " (" + FileLock::Describe(holder) + ")" : std::string());
        return r;
    }
    std::vector<uint8_t> bytes;
    struct stat st {};
    // The day file is read whole under the same kMaxDayBytes limit that applies to compressed
    // files.
    if (!ReadFd(plain.get(), kMaxDayBytes, bytes, st))
        return fail("cannot read " + plainPath + ": " + ErrnoText(errno));
    r.plainBytes = bytes.size();

    // A copy from a run that stopped short of removing the day file.
    struct stat zst {};
    // An existing .zst that decodes to exactly these bytes means only the removal is left; one
    // that decodes to other content is kept beside the day file as BothKept, and neither file is
    // touched.
    if (::stat(zstPath.c_str(), &zst) == 0) {
        const ReadResult earlier = ReadWhole(zstPath);
        if (earlier.Ok() && earlier.bytes == bytes) {
            if (::unlink(plainPath.c_str()) != 0)
                return fail("cannot remove " + plainPath + ": " + ErrnoText(errno));
            SyncFolderOf(plainPath);
            r.outcome = Outcome::Verified;
            // Here compressedBytes is the size of the existing file on disk.
            r.compressedBytes = earlier.size;
            return r;
        }
        if (earlier.Ok()) {
            r.outcome = Outcome::BothKept;
            r.error = zstPath + " holds other records than " + plainPath + "; both are kept";
            return r;
        }
        // Damaged or unreadable: made again below from the whole day file.
    }
    // A stop is honoured before anything new is written, and again before the rename, so a stopped
    // run leaves no .part and keeps the day file.
    if (stopped()) {
        r.outcome = Outcome::Stopped;
        return r;
    }

    std::vector<uint8_t> packed;
    std::string error;
    if (!CompressBytes(bytes.data(), bytes.size(), level, packed, error))
        return fail("cannot compress " + plainPath + ": " + error);
    ::unlink(partPath.c_str());
    {
        // A leftover .part is removed just before, so O_EXCL can create it anew; O_NOFOLLOW
        // refuses a symbolic link in its place.
        Fd part(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (part.get() < 0) return fail("cannot create " + partPath + ": " + ErrnoText(errno));
        // The copy gets the day file's mode and group, so it stays as readable.
        (void)::fchmod(part.get(), st.st_mode & 07777);
        (void)::fchown(part.get(), static_cast<uid_t>(-1), st.st_gid);
        // The fsync puts the content on disk before it can appear under the final name.
        if (!WriteAll(part.get(), packed.data(), packed.size()) || ::fsync(part.get()) != 0) {
            const int e = errno;
            ::unlink(partPath.c_str());
            return fail("cannot write " + partPath + ": " + ErrnoText(e));
        }
    }
    if (stopped()) {
        ::unlink(partPath.c_str());
        r.outcome = Outcome::Stopped;
        return r;
    }
    // rename replaces in one step a damaged .zst found above.
    if (::rename(partPath.c_str(), zstPath.c_str()) != 0) {
        const int e = errno;
        ::unlink(partPath.c_str());
        return fail("cannot rename " + partPath + ": " + ErrnoText(e));
    }
    // Syncing the folder makes the rename durable before the day file is removed.
    if (!SyncFolderOf(zstPath)) return fail("cannot sync the folder of " + zstPath + ": " + ErrnoText(errno));
    // Read back from the file, not from memory: only what the disk gives counts.
    const ReadResult back = ReadWhole(zstPath);
    // On a mismatch the new .zst is removed and the day file is kept.
    if (!back.Ok() || back.bytes != bytes) {
        ::unlink(zstPath.c_str());
        return fail(zstPath + " did not read back equal to " + plainPath + "; it was removed");
    }
    // The day file is removed only after the read-back matched; the result of the final folder
    // sync is not checked.
    if (::unlink(plainPath.c_str()) != 0) return fail("cannot remove " + plainPath + ": " + ErrnoText(errno));
    SyncFolderOf(plainPath);
    r.outcome = Outcome::Compressed;
    r.compressedBytes = packed.size();
    return r;
}

}  // namespace CompressedDay
