// The writer thread on real files in a temporary folder, with a fake clock so
// that a logged second costs no real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "LogTestUtil.h"
#include "WaitFor.h"

using namespace logtest;
using LogFormat::kDataOffset;
using LogFormat::kRecordSize;

namespace {

class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLanguage({});
        SetDbFolder(m_dir.Folder());
    }
    void TearDown() override { LoadLanguage({}); }

    std::string Today() const { return DayFilePath(m_dir.Folder(), 2024, 3, 7); }
    std::vector<uint32_t> Times(const std::string& path) const {
        std::vector<uint32_t> out;
        for (const auto& r : Records(ReadAll(path))) out.push_back(r.timeOfDay);
        return out;
    }
    static uint32_t T(unsigned h, unsigned m, unsigned s) { return LogFormat::TimeOfDay(h, m, s); }

    // The file is a valid log of the given date holding whole records only.
    void ExpectWholeValidFile(const std::string& path, unsigned y, unsigned m, unsigned d) {
        const auto bytes = ReadAll(path);
        ASSERT_GE(bytes.size(), LogFormat::kHeaderSize);
        const auto h = LogFormat::DecodeHeader(bytes.data());
        EXPECT_TRUE(LogFormat::IsValidHeader(h, bytes.size()));
        EXPECT_EQ((bytes.size() - kDataOffset) % kRecordSize, 0u) << bytes.size();
        EXPECT_EQ(h, LogFormat::LogHeader::ForDate(y, m, d));
    }

    TempDir m_dir;
    LinkState m_state;
};

TEST_F(LogWriterTest, NoStateReturnsMinusOne) {
    EXPECT_EQ(LogThread(nullptr, nullptr, AppSettings), -1);
}

TEST_F(LogWriterTest, StartMidSecondCreatesAtOnceAndLogsAtTheNextSecond) {
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    RecordingMessages messages(&clock);
    std::vector<std::pair<int64_t, int64_t>> sizes;
    const std::string path = Today();
    EXPECT_EQ(RunWriter(m_state, clock, &messages, At(10, 0, 6, 500), nullptr,
                        [&](FakeClock& c) {
                            sizes.push_back({c.Ms(), FileSize(path)});
                        }),
              0);
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], std::make_pair(At(10, 0, 5, 750), int64_t(kDataOffset)));
    EXPECT_EQ(FileSize(path), int64_t(kDataOffset + kRecordSize));
    EXPECT_EQ(Times(path), std::vector<uint32_t>{T(10, 0, 6)});
    ExpectWholeValidFile(path, 2024, 3, 7);
    EXPECT_TRUE(messages.Shown().empty());

    // The descriptors are there in column order.
    const auto bytes = ReadAll(path);
    for (size_t k = 0; k < LogFormat::kColumnCount; ++k) {
        const auto d = LogFormat::DecodeDescriptor(bytes.data() + 64 + k * 114);
        EXPECT_EQ(d.type, LogFormat::kColumns[k].type);
        EXPECT_EQ(d.Name(), LogFormat::kColumns[k].nameKey);
    }
}

TEST_F(LogWriterTest, StartInSecondZeroWaitsForTheNextSecond) {
    FakeClock clock(2024, 3, 7, 10, 0, 0, 500);
    std::vector<int64_t> sizes;
    RunWriter(m_state, clock, nullptr, At(10, 0, 2, 500), nullptr,
              [&](FakeClock&) { sizes.push_back(FileSize(Today())); });
    // Seen after the sleeps ending at .75, 1.0 (before that second's work) and 1.25.
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], -1);
    EXPECT_EQ(sizes[1], -1);
    EXPECT_EQ(sizes[2], int64_t(kDataOffset));
    EXPECT_EQ(Times(Today()), std::vector<uint32_t>{T(10, 0, 2)});
}

TEST_F(LogWriterTest, RecordsCarryTheSnapshotOfTheirSecond) {
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    m_state.m_snapshot.m_nF1 = 4996;
    m_state.m_snapshot.m_nUbat = 240;
    m_state.m_snapshot.m_nBattery = 16;
    m_state.m_snapshot.m_nRelays = 0x5;
    m_state.m_snapshot.m_nAlarms = 1u << 21;
    // The snapshot changes at every second; each record must carry that second's values.
    RunWriter(m_state, clock, nullptr, At(10, 0, 10, 500), nullptr, [&](FakeClock& c) {
        const uint32_t second = uint32_t(c.Ms() / 1000);
        m_state.m_snapshot.m_nUf1[0] = second;
        m_state.m_snapshot.m_nUl2[2] = second + 1;
        StampGoodCycle(m_state, c);  // the cycle that read them
    });
    const auto records = Records(ReadAll(Today()));
    ASSERT_EQ(records.size(), 5u);
    for (const auto& r : records) {
        EXPECT_EQ(r.GetUInt(0), r.timeOfDay);
        EXPECT_EQ(r.GetUInt(23), r.timeOfDay + 1);
        EXPECT_FLOAT_EQ(r.GetFloat(6), 49.96f);
        EXPECT_FLOAT_EQ(r.GetFloat(38), 24.0f);
        EXPECT_TRUE(r.GetFlag(7));
        EXPECT_FALSE(r.GetFlag(25));
        EXPECT_TRUE(r.GetFlag(39));
        EXPECT_TRUE(r.GetFlag(10));
    }
    EXPECT_EQ(records.front().timeOfDay, T(10, 0, 6));
    EXPECT_EQ(records.back().timeOfDay, T(10, 0, 10));
}

// A run across midnight closes the old day's file and goes on in the new
// day's file, from the first second of the day, with the new date in its header.
TEST_F(LogWriterTest, MidnightClosesTheDayFileAndGoesOnInTheNewDaysFile) {
    const std::string tomorrow = DayFilePath(m_dir.Folder(), 2024, 3, 8);
    FaultyFileSystem fs;
    FakeClock clock(2024, 3, 7, 23, 59, 58, 500);
    RecordingMessages messages(&clock);
    RunWriter(m_state, clock, &messages, At(24, 0, 2, 500), &fs);
    EXPECT_EQ(Times(Today()), std::vector<uint32_t>{T(23, 59, 59)});
    ExpectWholeValidFile(Today(), 2024, 3, 7);
    EXPECT_EQ(Times(tomorrow), (std::vector<uint32_t>{0, 1, 2}));
    ExpectWholeValidFile(tomorrow, 2024, 3, 8);
    EXPECT_EQ(fs.opens, 2);
    EXPECT_EQ(fs.closes, 2);
    // Each file flushed after its descriptors and when it was closed.
    EXPECT_EQ(fs.flushes, 4);
    EXPECT_TRUE(messages.Shown().empty());

    // A later run of the new day appends to that day's file.
    FakeClock later(2024, 3, 8, 0, 0, 10, 500);
    RunWriter(m_state, later, nullptr, At(0, 0, 12, 500));
    EXPECT_EQ(Times(tomorrow), (std::vector<uint32_t>{0, 1, 2, 11, 12}));
    EXPECT_EQ(Times(Today()).size(), 1u);
}

TEST_F(LogWriterTest, ExistingValidFileIsAppended) {
    {
        FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
        RunWriter(m_state, clock, nullptr, At(10, 0, 8, 500));
    }
    const auto first = ReadAll(Today());
    ASSERT_EQ(first.size(), kDataOffset + 3 * kRecordSize);

    FakeClock clock(2024, 3, 7, 10, 5, 10, 500);
    RecordingMessages messages(&clock);
    RunWriter(m_state, clock, &messages, At(10, 5, 12, 500));
    const auto second = ReadAll(Today());
    ASSERT_EQ(second.size(), kDataOffset + 5 * kRecordSize);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
    EXPECT_EQ(Times(Today()),
              (std::vector<uint32_t>{T(10, 0, 6), T(10, 0, 7), T(10, 0, 8), T(10, 5, 11), T(10, 5, 12)}));
    EXPECT_TRUE(messages.Shown().empty());
}

TEST_F(LogWriterTest, FileCutInARecordIsCutBackThenAppended) {
    {
        FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
        RunWriter(m_state, clock, nullptr, At(10, 0, 8, 500));
    }
    auto bytes = ReadAll(Today());
    const auto whole = bytes;
    bytes.resize(bytes.size() + 100, 0xAB);  // a record half written when the power went
    WriteAll(Today(), bytes);

    FakeClock clock(2024, 3, 7, 10, 5, 10, 500);
    RecordingMessages messages(&clock);
    RunWriter(m_state, clock, &messages, At(10, 5, 11, 500));
    const auto after = ReadAll(Today());
    ASSERT_EQ(after.size(), kDataOffset + 4 * kRecordSize);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), after.begin()));
    EXPECT_EQ(Times(Today()).back(), T(10, 5, 11));
    EXPECT_TRUE(messages.Shown().empty());
}

// Files that cannot be appended to: kept byte for byte under a name that says
// so, reported once with that name, and a new file is built a second later.
TEST_F(LogWriterTest, InvalidExistingFilesAreKeptAsideReportedAndRebuilt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> content;
        bool reported;
    };
    auto valid = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(2024, 3, 7));
    auto foreign = valid;
    foreign[0] = 'x';
    std::vector<uint8_t> incomplete(valid.begin(), valid.end());
    incomplete.resize(564, 0);  // valid header, descriptors cut short
    std::vector<uint8_t> foreignLong(foreign.begin(), foreign.end());
    foreignLong.resize(9000, 0x11);
    auto lowOffsetHeader = LogFormat::LogHeader::ForDate(2024, 3, 7);
    lowOffsetHeader.dataOffset = 64;  // records would overwrite the descriptors
    auto lowOffsetBytes = LogFormat::EncodeHeader(lowOffsetHeader);
    std::vector<uint8_t> lowOffset(lowOffsetBytes.begin(), lowOffsetBytes.end());
    lowOffset.resize(kDataOffset + 2 * kRecordSize, 0);
    const std::vector<Case> cases = {
        {"foreign magic", foreignLong, true},
        {"data offset inside the descriptors", lowOffset, true},
        {"shorter than its data offset", incomplete, true},
        {"shorter than a header: new", std::vector<uint8_t>(30, 0x77), false},
        {"empty: new", {}, false},
    };
    std::vector<Case> all = cases;
    for (auto& d : HeaderDamages()) all.push_back({d.what, d.bytes, true});
    for (const auto& c : all) {
        WriteAll(Today(), c.content);
        FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
        RecordingMessages messages(&clock);
        std::vector<int64_t> sizes;
        RunWriter(m_state, clock, &messages, At(10, 0, 7, 500), nullptr,
                  [&](FakeClock&) { sizes.push_back(FileSize(Today())); });
        const std::string aside = Today() + ".damaged";
        if (c.reported) {
            ASSERT_EQ(messages.Shown().size(), 1u) << c.what;
            EXPECT_EQ(messages.Shown()[0].text, u"MSG_DBFILE_ERR" + TextUtil::FromUtf8(aside)) << c.what;
            EXPECT_EQ(messages.Shown()[0].caption, u"MSG_TITLE_ERROR");
            EXPECT_EQ(ReadAll(aside), c.content) << c.what << ": kept as it was";
            EXPECT_EQ(sizes.at(0), -1) << c.what << ": moved away at once";
            EXPECT_EQ(Times(Today()), std::vector<uint32_t>{T(10, 0, 7)}) << c.what;
        } else {
            EXPECT_TRUE(messages.Shown().empty()) << c.what;
            EXPECT_EQ(FileSize(aside), -1) << c.what;
            EXPECT_EQ(sizes.at(0), int64_t(kDataOffset)) << c.what;
            EXPECT_EQ(Times(Today()), (std::vector<uint32_t>{T(10, 0, 6), T(10, 0, 7)})) << c.what;
        }
        ExpectWholeValidFile(Today(), 2024, 3, 7);
        std::filesystem::remove(Today());
        std::filesystem::remove(aside);
    }
}

// A second damaged file of the same day never replaces the first one kept.
TEST_F(LogWriterTest, EachDamagedFileOfADayIsKeptUnderItsOwnName) {
    std::vector<std::vector<uint8_t>> damaged;
    for (uint8_t fill : {0x11, 0x22, 0x33}) {
        damaged.push_back(std::vector<uint8_t>(5000, fill));
        WriteAll(Today(), damaged.back());
        FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
        RecordingMessages messages(&clock);
        RunWriter(m_state, clock, &messages, At(10, 0, 6, 500));
        ASSERT_EQ(messages.Shown().size(), 1u);
        EXPECT_EQ(messages.Shown()[0].text.rfind(u"MSG_DBFILE_ERR", 0), 0u);
    }
    EXPECT_EQ(ReadAll(Today() + ".damaged"), damaged[0]);
    EXPECT_EQ(ReadAll(Today() + ".damaged-2"), damaged[1]);
    EXPECT_EQ(ReadAll(Today() + ".damaged-3"), damaged[2]);
    ExpectWholeValidFile(Today(), 2024, 3, 7);
}

// Where the damaged file cannot be moved (a folder that refuses renames), it
// is left exactly as it is: no record is written over it, the user is told
// once per quiet period, and logging starts once the file is out of the way.
TEST_F(LogWriterTest, DamagedFileThatCannotBeMovedIsLeftAlone) {
    LoadLanguage({"MSG_DBFILE_KEEP_ERR=Damaged, left alone:\\n", "MSG_TITLE_ERROR=Error"});
    const std::vector<uint8_t> damaged(7000, 0x5A);
    WriteAll(Today(), damaged);
    FaultyFileSystem fs;
    fs.faults.failRenames = true;
    FakeClock clock(2024, 3, 7, 10, 0, 1, 500);
    RecordingMessages messages(&clock);
    std::vector<uint8_t> seenAt20;
    RunWriter(m_state, clock, &messages, At(10, 0, 30, 500), &fs, [&](FakeClock& c) {
        if (c.Ms() == At(10, 0, 20)) {
            seenAt20 = ReadAll(Today());
            std::filesystem::rename(Today(), m_dir.Folder() + "moved-by-hand");
        }
    });
    EXPECT_EQ(seenAt20, damaged);
    EXPECT_EQ(ReadAll(m_dir.Folder() + "moved-by-hand"), damaged);
    const auto shown = messages.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, u"Damaged, left alone:\n" + TextUtil::FromUtf8(Today()));
    EXPECT_EQ(shown[0].atMs / 1000, T(10, 0, 1));
    EXPECT_EQ(shown[1].atMs / 1000, T(10, 0, 12));
    // Built at :20 once the way was clear, records from :21 on.
    const auto times = Times(Today());
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), T(10, 0, 21));
    ExpectWholeValidFile(Today(), 2024, 3, 7);
}

TEST_F(LogWriterTest, MissingFolderIsReportedEveryElevenSecondsUntilItAppears) {
    LoadLanguage({"MSG_DBCREATE_ERR=Cannot create the log file:", "MSG_TITLE_ERROR=Error"});
    const std::string folder = m_dir.Folder() + "missing/";
    SetDbFolder(folder);
    FakeClock clock(2024, 3, 7, 10, 0, 1, 500);
    RecordingMessages messages(&clock);
    RunWriter(m_state, clock, &messages, At(10, 0, 35, 500), nullptr, [&](FakeClock& c) {
        if (c.Ms() == At(10, 0, 30)) std::filesystem::create_directory(folder);
    });
    const auto shown = messages.Shown();
    ASSERT_EQ(shown.size(), 3u);
    const int64_t expectedSeconds[] = {T(10, 0, 1), T(10, 0, 12), T(10, 0, 23)};
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].atMs / 1000, expectedSeconds[i]);
        EXPECT_EQ(shown[i].text,
                  u"Cannot create the log file:" + TextUtil::FromUtf8(DayFilePath(folder, 2024, 3, 7)));
        EXPECT_EQ(shown[i].caption, u"Error");
    }
    // Created in the second the folder appeared; records from the next one on.
    EXPECT_EQ(Times(DayFilePath(folder, 2024, 3, 7)),
              (std::vector<uint32_t>{T(10, 0, 31), T(10, 0, 32), T(10, 0, 33), T(10, 0, 34), T(10, 0, 35)}));
}

TEST_F(LogWriterTest, LogPathThatIsNoRegularFileIsACreateError) {
    ASSERT_EQ(::symlink("/dev/full", Today().c_str()), 0);
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    RecordingMessages messages(&clock);
    RunWriter(m_state, clock, &messages, At(10, 0, 7, 500));
    ASSERT_EQ(messages.Shown().size(), 1u);
    EXPECT_EQ(messages.CountStartingWith(u"MSG_DBCREATE_ERR"), 1u);
}

// A disk that refuses record writes after three records: the records before
// stay whole, a partial record is dropped, and the message comes once per
// quiet period (eleven seconds).
TEST_F(LogWriterTest, RefusedRecordWritesLoseNothingBefore) {
    struct Case {
        const char* what;
        int64_t failedBytes;  // -1: nothing written; else a partial write
        int failingWrites;    // -1: for ever
        size_t messages;
        std::vector<uint32_t> times;
    };
    const std::vector<uint32_t> firstThree = {T(10, 0, 6), T(10, 0, 7), T(10, 0, 8)};
    auto plus = [&](std::vector<uint32_t> v, std::initializer_list<uint32_t> more) {
        v.insert(v.end(), more);
        return v;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"nothing written, for ever", -1, -1, 3, firstThree},
        {"partial writes, for ever", 100, -1, 3, firstThree},
        {"two partial writes, then the disk recovers", 100, 2, 1, plus(firstThree, {T(10, 0, 11), T(10, 0, 12)})},
    };
    // clang-format on
    for (const auto& c : cases) {
        FaultyFileSystem fs;
        fs.faults.writesBeforeFailure = 1 + 41 + 3;
        fs.faults.failedWriteBytes = c.failedBytes;
        fs.faults.failedWritesLeft = c.failingWrites;
        FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
        RecordingMessages messages(&clock);
        const int64_t stop = c.failingWrites < 0 ? At(10, 0, 35, 500) : At(10, 0, 12, 500);
        RunWriter(m_state, clock, &messages, stop, &fs);
        const auto shown = messages.Shown();
        ASSERT_EQ(shown.size(), c.messages) << c.what;
        EXPECT_EQ(messages.CountStartingWith(u"MSG_DBWRITE_ERR"), c.messages) << c.what;
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i].atMs / 1000, T(10, 0, 9) + 11 * i) << c.what;
        EXPECT_EQ(Times(Today()), c.times) << c.what;
        ExpectWholeValidFile(Today(), 2024, 3, 7);
        EXPECT_EQ(fs.opens, 1) << c.what;
        EXPECT_EQ(fs.closes, 1) << c.what;
        std::filesystem::remove(Today());
    }
}

// The same on a real file system, with a file size limit that cuts the fourth
// record in the middle (the kernel writes part of it, then refuses).
TEST_F(LogWriterTest, FileSizeLimitMidRecordKeepsWholeRecords) {
    const std::string path = Today();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = kDataOffset + 3 * kRecordSize + 100;
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
        LinkState state;
        FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
        RecordingMessages messages(&clock);
        RunWriter(state, clock, &messages, At(10, 0, 30, 500));
        const auto shown = messages.Shown();
        if (messages.CountStartingWith(u"MSG_DBWRITE_ERR") != shown.size()) ::_exit(101);
        if (shown.size() >= 1 && shown[0].atMs / 1000 != T(10, 0, 9)) ::_exit(102);
        ::_exit(int(shown.size()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);  // at :09 and :20
    EXPECT_EQ(FileSize(path), int64_t(kDataOffset + 3 * kRecordSize));
    EXPECT_EQ(Times(path), (std::vector<uint32_t>{T(10, 0, 6), T(10, 0, 7), T(10, 0, 8)}));

    // The next run (no limit) appends after the three whole records.
    FakeClock clock(2024, 3, 7, 10, 1, 5, 500);
    RunWriter(m_state, clock, nullptr, At(10, 1, 6, 500));
    EXPECT_EQ(Times(path), (std::vector<uint32_t>{T(10, 0, 6), T(10, 0, 7), T(10, 0, 8), T(10, 1, 6)}));
}

// A new file whose header or descriptors do not get through holds no record:
// it is cut back to nothing and built again at the next second, so logging
// resumes by itself once writing works, and no file is ever called damaged.
TEST_F(LogWriterTest, NewFileWrittenShortIsRebuiltAtTheNextSecond) {
    struct Case {
        const char* what;
        int writesBefore;  // successful writes before the failing ones
        int64_t failedBytes;
        std::vector<uint32_t> times;
    };
    const std::vector<Case> cases = {
        {"header written short", 0, 10, {T(10, 0, 7), T(10, 0, 8)}},
        {"header refused", 0, -1, {T(10, 0, 7), T(10, 0, 8)}},
        {"fifth descriptor refused", 1 + 4, -1, {T(10, 0, 7), T(10, 0, 8)}},
        {"last descriptor written short", 1 + 40, 50, {T(10, 0, 7), T(10, 0, 8)}},
    };
    for (const auto& c : cases) {
        FaultyFileSystem fs;
        fs.faults.writesBeforeFailure = c.writesBefore;
        fs.faults.failedWriteBytes = c.failedBytes;
        fs.faults.failedWritesLeft = 1;
        FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
        RecordingMessages messages(&clock);
        std::vector<int64_t> sizes;
        RunWriter(m_state, clock, &messages, At(10, 0, 8, 500), &fs,
                  [&](FakeClock&) { sizes.push_back(FileSize(Today())); });
        EXPECT_EQ(sizes.at(0), 0) << c.what << ": cut back at once";
        ASSERT_EQ(messages.Shown().size(), 1u) << c.what;
        EXPECT_EQ(messages.Shown()[0].text, u"MSG_DBWRITE_ERR" + TextUtil::FromUtf8(Today())) << c.what;
        EXPECT_EQ(messages.Shown()[0].atMs / 1000, T(10, 0, 5)) << c.what;
        EXPECT_EQ(fs.opens, 2) << c.what;
        EXPECT_EQ(fs.closes, 2) << c.what;
        EXPECT_EQ(Times(Today()), c.times) << c.what;
        ExpectWholeValidFile(Today(), 2024, 3, 7);
        EXPECT_EQ(FileSize(Today() + ".damaged"), -1) << c.what;
        std::filesystem::remove(Today());
    }
}

// A disk that stays full while a new file is due: one message per quiet
// period, the file stays empty, nothing is set aside, and the first second
// that writing works builds the file.
TEST_F(LogWriterTest, FullDiskAtCreationIsReportedOncePerQuietPeriodThenLogs) {
    FaultyFileSystem fs;
    fs.faults.writesBeforeFailure = 0;
    fs.faults.failedWriteBytes = 20;
    fs.faults.failedWritesLeft = 25;  // about 25 seconds of refused headers
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    RecordingMessages messages(&clock);
    RunWriter(m_state, clock, &messages, At(10, 0, 40, 500), &fs);
    const auto shown = messages.Shown();
    ASSERT_EQ(shown.size(), 3u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].text.rfind(u"MSG_DBWRITE_ERR", 0), 0u);
        EXPECT_EQ(shown[i].atMs / 1000, T(10, 0, 5) + 11 * i);
    }
    const auto times = Times(Today());
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), T(10, 0, 31));
    EXPECT_EQ(times.back(), T(10, 0, 40));
    ExpectWholeValidFile(Today(), 2024, 3, 7);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir.Folder())) ++files;
    EXPECT_EQ(files, 1u);
}

// A file that cannot be examined is closed untouched and tried again.
TEST_F(LogWriterTest, UnreadableFileIsLeftAloneAndRetried) {
    struct Case {
        const char* what;
        int64_t shortHeaderRead;
        int failLengths;
    };
    const std::vector<Case> cases = {
        {"header read short", 20, 0},
        {"length unknown", -1, 1},
    };
    for (const auto& c : cases) {
        {
            FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
            RunWriter(m_state, clock, nullptr, At(10, 0, 6, 500));
        }
        FaultyFileSystem fs;
        fs.faults.shortHeaderRead = c.shortHeaderRead;
        fs.faults.failLengths = c.failLengths;
        FakeClock clock(2024, 3, 7, 10, 1, 5, 500);
        RecordingMessages messages(&clock);
        std::vector<int64_t> sizes;
        RunWriter(m_state, clock, &messages, At(10, 1, 7, 500), &fs,
                  [&](FakeClock&) { sizes.push_back(FileSize(Today())); });
        EXPECT_TRUE(messages.Shown().empty()) << c.what;
        EXPECT_EQ(sizes.at(0), int64_t(kDataOffset + kRecordSize)) << c.what;
        EXPECT_EQ(fs.opens, 2) << c.what;
        EXPECT_EQ(Times(Today()), (std::vector<uint32_t>{T(10, 0, 6), T(10, 1, 7)})) << c.what;
        std::filesystem::remove(Today());
    }
}

// A successful open ends the quiet period at once.
TEST_F(LogWriterTest, SuccessfulOpenAllowsMessagesAgain) {
    FaultyFileSystem fs;
    fs.faults.failOpens = 1;
    fs.faults.writesBeforeFailure = 1 + 41 + 1;
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    RecordingMessages messages(&clock);
    RunWriter(m_state, clock, &messages, At(10, 0, 8, 500), &fs);
    const auto shown = messages.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text.rfind(u"MSG_DBCREATE_ERR", 0), 0u);
    EXPECT_EQ(shown[0].atMs / 1000, T(10, 0, 5));
    EXPECT_EQ(shown[1].text.rfind(u"MSG_DBWRITE_ERR", 0), 0u);
    EXPECT_EQ(shown[1].atMs / 1000, T(10, 0, 8));
}

TEST_F(LogWriterTest, StopEndsWithinAPollAndLeavesAFlushedWholeFile) {
    FaultyFileSystem fs;
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    m_state.m_bRunning = 1;
    int64_t clearedAt = -1;
    StampGoodCycle(m_state, clock);
    clock.OnSleep = [&](FakeClock& c) {
        StampGoodCycle(m_state, c);
        if (clearedAt < 0 && c.Ms() == At(10, 0, 9, 250)) {
            m_state.m_bRunning = 0;
            clearedAt = c.Ms();
        }
    };
    LogEnvironment env;
    env.clock = &clock;
    env.files = &fs;
    EXPECT_EQ(LogThread(&m_state, nullptr, AppSettings, env), 0);
    EXPECT_LE(clock.Ms() - clearedAt, 250);
    EXPECT_EQ(fs.flushes, 2);  // after the descriptors and at the end, not per record
    EXPECT_EQ(fs.closes, fs.opens);
    EXPECT_EQ(Times(Today()).size(), 4u);
    ExpectWholeValidFile(Today(), 2024, 3, 7);
}

// A box the user leaves open.
class BlockingMessages : public ILogMessages {
public:
    void Show(const std::u16string&, const std::u16string&) override { shown = true; }
    std::atomic<bool> shown{false};
};

TEST_F(LogWriterTest, StopWhileABoxIsOpenEndsTheThreadWithTheFileIntact) {
    FaultyFileSystem fs;
    fs.faults.writesBeforeFailure = 1 + 41 + 2;
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    clock.SetRealSleepUs(200);
    StampGoodCycle(m_state, clock);
    clock.OnSleep = [&](FakeClock& c) { StampGoodCycle(m_state, c); };
    BlockingMessages box;
    LogEnvironment env;
    env.clock = &clock;
    env.files = &fs;
    m_state.m_bRunning = 1;
    std::thread writer([&] { LogThread(&m_state, &box, AppSettings, env); });
    while (!box.shown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_state.m_bRunning = 0;
    writer.join();
    EXPECT_EQ(fs.closes, fs.opens);
    EXPECT_EQ(fs.flushes, 2);
    EXPECT_EQ(Times(Today()), (std::vector<uint32_t>{T(10, 0, 6), T(10, 0, 7)}));
}

// The real clock and a real thread: at least one record, then a clean stop.
TEST_F(LogWriterTest, RealClockWritesAndStops) {
    m_state.m_bRunning = 1;
    // A poller on the real clock whose cycles all succeed.
    std::thread poller([&] {
        while (m_state.m_bRunning.load() != 0) {
            m_state.PublishLiveWords(LinkTickMs());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::thread writer([&] { LogThread(&m_state, nullptr, AppSettings); });
    // Which file depends on the real date; wait for any record to appear.
    std::string path;
    for (int i = 0; i < 200 && path.empty(); ++i) {
        for (const auto& e : std::filesystem::directory_iterator(m_dir.Folder()))
            if (FileSize(e.path()) > int64_t(kDataOffset)) path = e.path();
        if (path.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_state.m_bRunning = 0;
    writer.join();
    poller.join();
    ASSERT_FALSE(path.empty());
    const auto bytes = ReadAll(path);
    EXPECT_TRUE(LogFormat::IsValidHeader(LogFormat::DecodeHeader(bytes.data()), bytes.size()));
    EXPECT_EQ((bytes.size() - kDataOffset) % kRecordSize, 0u);
}

}  // namespace

namespace {

// Records only while the poller's last good cycle is recent: a dead link is a
// gap (no stale values again and again, no zeros of a display reset), and the
// first good cycle after it brings the records back.
TEST_F(LogWriterTest, SecondsWithoutARecentGoodCycleAreGaps) {
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    bool polling = true;
    RunWriter(
        m_state, clock, nullptr, At(10, 0, 30, 500), nullptr,
        [&](FakeClock& c) {
            if (c.Ms() == At(10, 0, 10)) polling = false;  // the link dies: no more good cycles
            if (c.Ms() == At(10, 0, 16)) m_state.VoidCycles(), m_state.m_snapshot.Clear();  // display reset
            if (c.Ms() == At(10, 0, 25, 500)) polling = true;                               // back
            if (polling) {
                m_state.m_snapshot.m_nUf1[0] = 230;
                StampGoodCycle(m_state, c);
            }
        },
        false);
    std::vector<uint32_t> expected;
    // :06 to :10 live; :11 and :12 are within 2 s of the last cycle (ended 10:00:09.75).
    for (unsigned s = 6; s <= 11; ++s) expected.push_back(T(10, 0, s));
    for (unsigned s = 26; s <= 30; ++s) expected.push_back(T(10, 0, s));
    EXPECT_EQ(Times(Today()), expected);
    // No zero of the reset is ever logged.
    for (const auto& r : Records(ReadAll(Today()))) EXPECT_EQ(r.GetUInt(0), 230u) << r.timeOfDay;
}

// Before the first good cycle of a connection nothing is logged.
TEST_F(LogWriterTest, NothingIsLoggedBeforeTheFirstGoodCycle) {
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    m_state.VoidCycles();
    RunWriter(m_state, clock, nullptr, At(10, 0, 9, 500), nullptr, {}, false);
    EXPECT_EQ(FileSize(Today()), int64_t(kDataOffset));
}

}  // namespace

namespace {

// Another program logs into the same folder (a second panel, ats-logger):
// this writer says so once, naming it, writes nothing while it holds the day
// file, and takes over without another word once it lets go.
TEST_F(LogWriterTest, DayFileHeldByAnotherProgramIsLeftToItThenTakenOver) {
    LoadLanguage({"MSG_DBLOCKED=Another program logs here:\\n", "MSG_TITLE_WARNING=Warning"});
    ForeignWriter other(Today());
    ASSERT_TRUE(other.Holding());
    const pid_t otherPid = other.Pid();
    FakeClock clock(2024, 3, 7, 10, 0, 5, 500);
    RecordingMessages messages(&clock);
    std::vector<int64_t> sizes;
    RunWriter(m_state, clock, &messages, At(10, 0, 20, 500), nullptr, [&](FakeClock& c) {
        sizes.push_back(FileSize(Today()));
        if (c.Ms() == At(10, 0, 15)) other.Release();
    });
    const auto shown = messages.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, u"Warning");
    EXPECT_EQ(shown[0].atMs / 1000, T(10, 0, 5));
    const std::u16string text = shown[0].text;
    EXPECT_EQ(text.rfind(u"Another program logs here:\n" + TextUtil::FromUtf8(Today()) + u"\n", 0), 0u)
        << TextUtil::ToUtf8(text);
    EXPECT_NE(text.find(u"PID " + TextUtil::FromUtf8(std::to_string(otherPid))), std::u16string::npos)
        << TextUtil::ToUtf8(text);
    // Untouched while held (the other program made it, empty).
    for (size_t i = 0; i < sizes.size() && i < 38; ++i) EXPECT_EQ(sizes[i], 0) << i;
    // Built at :15, records from :16 on.
    EXPECT_EQ(Times(Today()),
              (std::vector<uint32_t>{T(10, 0, 16), T(10, 0, 17), T(10, 0, 18), T(10, 0, 19), T(10, 0, 20)}));
    ExpectWholeValidFile(Today(), 2024, 3, 7);
}

// Two writers in one folder at once: the one that came second never writes
// into the first one's file (no interleaved, overwritten or cut records), and
// takes over when the first stops.
TEST_F(LogWriterTest, TwoWritersOnOneFolderNeverShareTheDayFile) {
    LinkState firstState;
    FakeClock firstClock(2024, 3, 7, 10, 0, 5, 500);
    firstClock.SetRealSleepUs(2000);
    std::atomic<bool> stopFirst{false};
    std::thread first([&] {
        RunWriter(firstState, firstClock, nullptr, At(23, 0, 0), nullptr, [&](FakeClock&) {
            if (stopFirst) firstState.m_bRunning = 0;
        });
    });
    ASSERT_TRUE(WaitFor([&] { return Records(ReadAll(Today())).size() >= 3; }));
    // The second panel's clock runs an hour later, so its records are told apart.
    FakeClock secondClock(2024, 3, 7, 11, 0, 5, 500);
    RecordingMessages messages(&secondClock);
    size_t recordsWhenFirstStopped = 0;
    RunWriter(m_state, secondClock, &messages, At(11, 0, 30, 500), nullptr, [&](FakeClock& c) {
        if (c.Ms() == At(11, 0, 20)) {
            stopFirst = true;
            first.join();
            recordsWhenFirstStopped = Records(ReadAll(Today())).size();
        }
    });
    if (first.joinable()) first.join();
    ASSERT_EQ(messages.Shown().size(), 1u);
    EXPECT_EQ(messages.Shown()[0].text.rfind(u"MSG_DBLOCKED", 0), 0u);
    const auto times = Times(Today());
    ASSERT_GT(times.size(), recordsWhenFirstStopped);
    // The first writer's seconds, then only the second's from :21 on.
    for (size_t i = 0; i < recordsWhenFirstStopped; ++i) EXPECT_LT(times[i], T(11, 0, 0)) << i;
    EXPECT_EQ(times[recordsWhenFirstStopped], T(11, 0, 21));
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
    ExpectWholeValidFile(Today(), 2024, 3, 7);
}

}  // namespace
