// Closed days kept compressed: the file `zstd -d` gives back is the day file
// byte for byte, every state a crash can leave ends in one whole copy, and a
// damaged or hostile compressed file is read as far as it goes, never further.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>

#include "LogTestUtil.h"
#include "log/CompressedDay.h"

namespace {

using CompressedDay::Outcome;
using CompressedDay::ReadError;

// A day file of records whose values wander like measured ones.
std::vector<uint8_t> NoisyDay(uint32_t records, unsigned seed = 7) {
    // Builds a whole day file in memory: the encoded header for one fixed date, then every
    // descriptor, then one record for each time-of-day value t from 0, so its length is the data
    // offset plus records times the record size.
    std::vector<uint8_t> out;
    const auto h = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(2026, 3, 7));
    out.insert(out.end(), h.begin(), h.end());
    for (const auto& d : LogFormat::BuildDescriptors()) {
        const auto b = LogFormat::EncodeDescriptor(d);
        out.insert(out.end(), b.begin(), b.end());
    }
    // The fixed seed gives the same bytes on every run. A different seed gives other values in the
    // same layout, which the crash cases use as a sound copy of other records.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1.5);
    StatusSnapshot s;
    for (uint32_t t = 0; t < records; ++t) {
        for (int p = 0; p < 3; ++p) {
            s.m_nUf1[p] = uint32_t(230 + noise(rng));
            s.m_nUl1[p] = uint32_t(398 + noise(rng));
        }
        s.m_nF1 = uint32_t(5000 + noise(rng) * 3);
        s.m_nUbat = uint32_t(136 + noise(rng) * 0.3);
        s.m_nBattery = 1;
        // The relay word changes for the first 300 of every 7200 records, so the flag columns are
        // not constant through the day.
        s.m_nRelays = t % 7200 < 300 ? 2u : 1u;
        const auto b = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A failed compression is recorded through EXPECT_TRUE, not an abort, and the caller still gets
// whatever the output holds.
std::vector<uint8_t> Compressed(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(CompressedDay::CompressBytes(plain.data(), plain.size(), CompressedDay::kLevel, out, error))
        << error;
    return out;
}

// lstat, not stat, so a link left under the name counts as present even when it points nowhere.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// What the zstd program itself makes of a file.
std::vector<uint8_t> ZstdCommandOutput(const std::string& path, int& status) {
    std::vector<uint8_t> out;
    // Only standard output is collected; the program's messages go to /dev/null.
    FILE* p = ::popen(("zstd -d -q -c '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
    // pclose gives the shell's wait status, so 0 means zstd ended with status 0.
    status = ::pclose(p);
    return out;
}

}  // namespace

TEST(CompressedDay, ADayRoundTripsBitIdenticallyThroughTheFileAndTheZstdProgram) {
    TempDir dir;
    const std::string plain = dir.File("2026-03-07.qmp");
    // Several frames, and a last frame of a few bytes.
    std::vector<uint8_t> day = NoisyDay(20000);
    // resize cuts the noisy day (or pads it with zeros) to two whole frames plus five bytes, so
    // the last frame holds exactly 5 bytes.
    day.resize(2 * CompressedDay::kFrameBytes + 5);
    logtest::WriteAll(plain, day);
    ::chmod(plain.c_str(), 0640);

    const CompressedDay::CompressResult r = CompressedDay::CompressFile(plain);
    ASSERT_EQ(r.outcome, Outcome::Compressed) << r.error;
    EXPECT_EQ(r.plainBytes, day.size());
    EXPECT_LT(r.compressedBytes * 3, r.plainBytes);
    // After success neither the plain day nor the temporary .part file remains.
    EXPECT_FALSE(Exists(plain));
    EXPECT_FALSE(Exists(plain + ".zst.part"));
    struct stat st {};
    ASSERT_EQ(::stat((plain + ".zst").c_str(), &st), 0);
    // The compressed copy takes over the 0640 permissions set on the plain file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const CompressedDay::ReadResult back = CompressedDay::ReadWhole(plain + ".zst");
    ASSERT_TRUE(back.Ok());
    EXPECT_TRUE(back.bytes == day);
    int status = 0;
    const std::vector<uint8_t> byProgram = ZstdCommandOutput(plain + ".zst", status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(byProgram == day) << byProgram.size() << " bytes from zstd -d";

    // The ends without the middle: what the day list needs.
    const CompressedDay::Ends ends = CompressedDay::ReadEnds(plain + ".zst", 5000, 700);
    EXPECT_EQ(ends.error, ReadError::None);
    EXPECT_EQ(ends.length, day.size());
    EXPECT_TRUE(ends.head == std::vector<uint8_t>(day.begin(), day.begin() + 5000));
    EXPECT_TRUE(ends.tail == std::vector<uint8_t>(day.end() - 700, day.end()));

    // A file made by the zstd program in one frame is read the same.
    logtest::WriteAll(dir.File("x.qmp"), day);
    // Here the zstd program writes the whole input as one frame, so ReadWhole and ReadEnds are
    // checked on a single large frame as well as on the several frames above.
    ASSERT_EQ(std::system(("zstd -q -f '" + dir.File("x.qmp") + "'").c_str()), 0);
    EXPECT_TRUE(CompressedDay::ReadWhole(dir.File("x.qmp.zst")).bytes == day);
    const CompressedDay::Ends one = CompressedDay::ReadEnds(dir.File("x.qmp.zst"), 100, 100);
    EXPECT_EQ(one.error, ReadError::None);
    EXPECT_TRUE(one.tail == std::vector<uint8_t>(day.end() - 100, day.end()));
}

// Each state a crash (or another program) can leave beside the day file.
TEST(CompressedDay, EveryStateLeftBeforehandEndsInOneWholeCopy) {
    const std::vector<uint8_t> day = NoisyDay(3000);
    const std::vector<uint8_t> other = NoisyDay(3000, 8);
    const std::vector<uint8_t> packed = Compressed(day);
    struct Case {
        const char* what;
        std::vector<uint8_t> zst;  // empty: none
        std::vector<uint8_t> part;
        Outcome outcome;
        bool plainLeft;
    };
    // Half the packed bytes, used both as a leftover .part file and as a truncated .zst.
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
    std::vector<uint8_t> flipped = packed;
    // One bit flipped in the middle byte, with the length unchanged.
    flipped[flipped.size() / 2] ^= 0x10;
    // A .zst that unpacks to exactly the day is Verified. A leftover .part or a damaged .zst is
    // replaced by a fresh copy (Compressed). A sound copy of different records gives BothKept, and
    // the plain day and that .zst are left as they were.
    const Case cases[] = {
        {"nothing beside it", {}, {}, Outcome::Compressed, false},
        {"a copy cut short before its rename", {}, cut, Outcome::Compressed, false},
        {"a whole copy from before the crash", packed, {}, Outcome::Verified, false},
        {"a copy cut short", cut, {}, Outcome::Compressed, false},
        {"a copy with a flipped bit", flipped, {}, Outcome::Compressed, false},
        {"a sound copy of other records", Compressed(other), {}, Outcome::BothKept, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so no file from one case is seen by the next.
        TempDir dir;
        const std::string plain = dir.File("2026-03-07.qmp");
        logtest::WriteAll(plain, day);
        if (!c.zst.empty()) logtest::WriteAll(plain + ".zst", c.zst);
        if (!c.part.empty()) logtest::WriteAll(plain + ".zst.part", c.part);
        const CompressedDay::CompressResult r = CompressedDay::CompressFile(plain);
        EXPECT_EQ(r.outcome, c.outcome) << r.error;
        EXPECT_EQ(Exists(plain), c.plainLeft);
        if (c.plainLeft) {
            EXPECT_TRUE(logtest::ReadAll(plain) == day);
            EXPECT_TRUE(logtest::ReadAll(plain + ".zst") == c.zst);
            EXPECT_NE(r.error.find("both are kept"), std::string::npos) << r.error;
        } else {
            EXPECT_TRUE(CompressedDay::ReadWhole(plain + ".zst").bytes == day);
        }
        // The .part file is gone in every case, whether it was left beforehand or made during this
        // run.
        EXPECT_FALSE(Exists(plain + ".zst.part"));
    }
}

TEST(CompressedDay, ADayAWriterHoldsIsLeftAlone) {
    TempDir dir;
    const std::string plain = dir.File("2026-03-07.qmp");
    const std::vector<uint8_t> day = NoisyDay(100);
    logtest::WriteAll(plain, day);
    // ForeignWriter holds the writers' lock on the day file from another process.
    logtest::ForeignWriter writer(plain);
    ASSERT_TRUE(writer.Holding());
    const CompressedDay::CompressResult r = CompressedDay::CompressFile(plain);
    EXPECT_EQ(r.outcome, Outcome::Locked);
    EXPECT_NE(r.error.find("PID " + std::to_string(writer.Pid())), std::string::npos) << r.error;
    EXPECT_TRUE(logtest::ReadAll(plain) == day);
    EXPECT_FALSE(Exists(plain + ".zst"));
    writer.Release();
    // Once the lock is released, the same file compresses normally.
    EXPECT_EQ(CompressedDay::CompressFile(plain).outcome, Outcome::Compressed);

    // Nothing to compress, or a folder that may not be written: the day stays.
    EXPECT_EQ(CompressedDay::CompressFile(dir.File("2026-03-08.qmp")).outcome, Outcome::Failed);
    // Root is not stopped by folder permissions, so the read-only case runs only for other users.
    if (::geteuid() != 0) {
        const std::string locked = dir.File("ro");
        ::mkdir(locked.c_str(), 0755);
        logtest::WriteAll(locked + "/2026-03-07.qmp", day);
        ::chmod(locked.c_str(), 0555);
        const CompressedDay::CompressResult ro = CompressedDay::CompressFile(locked + "/2026-03-07.qmp");
        EXPECT_EQ(ro.outcome, Outcome::Failed);
        // Nothing can be created in a 0555 folder, and the error carries the system's text for
        // that refusal.
        EXPECT_NE(ro.error.find("Permission denied"), std::string::npos) << ro.error;
        EXPECT_TRUE(logtest::ReadAll(locked + "/2026-03-07.qmp") == day);
    }
}

TEST(CompressedDay, DamagedAndHostileFilesAreReadAsFarAsTheyGo) {
    TempDir dir;
    const std::vector<uint8_t> day = NoisyDay(20000);
    const std::vector<uint8_t> packed = Compressed(day);
    // A bomb: a small file that would unpack to far more than any day.
    std::vector<uint8_t> zeros(CompressedDay::kMaxDayBytes + 4096, 0), bomb;
    std::string error;
    // Level 1 on a long run of zeros still gives a small file, so the bomb is small on disk but
    // unpacks to 4096 bytes more than kMaxDayBytes.
    ASSERT_TRUE(CompressedDay::CompressBytes(zeros.data(), zeros.size(), 1, bomb, error));
    // Frees the zero buffer before the cases run.
    zeros = {};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ReadError error;
        size_t atLeast, atMost;  // bytes of the day given back
    };
    // A cut in the middle still gives back at least the first whole frame, but never the whole
    // day. The bomb is read exactly up to the cap. Bytes that are not zstd, and an empty file,
    // give nothing.
    const Case cases[] = {
        {"cut in the middle",
         {packed.begin(), packed.begin() + packed.size() / 2},
         ReadError::Damaged,
         CompressedDay::kFrameBytes,
         day.size() - 1},
        // Only the check of the last frame is missing: the day is there, unchecked.
        {"cut in its last bytes", {packed.begin(), packed.end() - 3}, ReadError::Damaged, 1, day.size()},
        {"not zstd at all", day, ReadError::Damaged, 0, 0},
        {"empty", {}, ReadError::Damaged, 0, 0},
        {"a bomb", bomb, ReadError::TooLarge, CompressedDay::kMaxDayBytes, CompressedDay::kMaxDayBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logtest::WriteAll(dir.File("d.qmp.zst"), c.bytes);
        const CompressedDay::ReadResult r = CompressedDay::ReadWhole(dir.File("d.qmp.zst"));
        EXPECT_EQ(r.error, c.error);
        EXPECT_GE(r.bytes.size(), c.atLeast);
        EXPECT_LE(r.bytes.size(), c.atMost);
        const size_t same = std::min(r.bytes.size(), day.size());
        // Damaged input must give back a prefix of the day.
        if (c.error == ReadError::Damaged) {
            EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.begin() + std::ptrdiff_t(same), day.begin()));
        }
        // ReadEnds reports an error for each of these files and never claims a length above the
        // cap, even for the bomb.
        const CompressedDay::Ends ends = CompressedDay::ReadEnds(dir.File("d.qmp.zst"), 100, 100);
        EXPECT_NE(ends.error, ReadError::None);
        EXPECT_LE(ends.length, CompressedDay::kMaxDayBytes);
    }
    // A missing file is told apart from a damaged one and keeps the errno of the failed open.
    const CompressedDay::ReadResult missing = CompressedDay::ReadWhole(dir.File("none.qmp.zst"));
    EXPECT_EQ(missing.error, ReadError::CannotOpen);
    EXPECT_EQ(missing.errnum, ENOENT);
}

TEST(CompressedDay, NamesOfCompressedDays) {
    // A name counts only when it ends in .qmp.zst, in either case, with something before that
    // suffix. A folder part is allowed; .zst.part, and .zst without .qmp, are not.
    for (auto [name, yes] : {std::pair{"2026-03-07.qmp.zst", true},
                             {"/a/b/2026-03-07.QMP.ZST", true},
                             {"2026-03-07.qmp", false},
                             {"2026-03-07.qmp.zst.part", false},
                             {".qmp.zst", false},
                             {"2026-03-07.zst", false}})
        EXPECT_EQ(CompressedDay::IsCompressedName(name), yes) << name;
}
