// Keeping years of day files: which files a pass compresses and removes (by
// the date in the name, never anything else), and the real program killed at
// any moment of its compressing, then started again: one whole copy of every
// day at every moment, and in the end the compressed one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <random>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "log/CompressedDay.h"
#include "logger/LogKeeper.h"
#include "viewer/core/Events.h"

namespace {

using namespace loggertest;

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A day file of the given date with records of wandering values.
std::vector<uint8_t> Day(int64_t day, uint32_t records, unsigned seed) {
    int y;
    unsigned m, d;
    const std::string text = qmp::DayText(day);
    y = std::stoi(text.substr(0, 4));
    m = unsigned(std::stoi(text.substr(5, 2)));
    d = unsigned(std::stoi(text.substr(8, 2)));
    std::vector<uint8_t> out;
    const auto h = LogFormat::EncodeHeader(LogFormat::LogHeader::ForDate(unsigned(y), m, d));
    out.insert(out.end(), h.begin(), h.end());
    for (const auto& desc : LogFormat::BuildDescriptors()) {
        const auto b = LogFormat::EncodeDescriptor(desc);
        out.insert(out.end(), b.begin(), b.end());
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1.5);
    StatusSnapshot s;
    for (uint32_t t = 0; t < records; ++t) {
        for (int p = 0; p < 3; ++p) s.m_nUf1[p] = uint32_t(230 + noise(rng));
        s.m_nF1 = uint32_t(5000 + noise(rng) * 3);
        const auto b = LogFormat::EncodeRecord(LogFormat::BuildRecord(s, t));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A whole file in one read: byte by byte, days of 29 MB take minutes under
// the thread sanitizer.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> out(f ? static_cast<size_t>(f.tellg()) : 0);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    return out;
}

int64_t Today() {
    const LocalTime now = LocalTimeAt(int64_t(std::time(nullptr)));
    return qmp::DayNumber(int(now.year), now.month, now.day);
}

}  // namespace

TEST(LogKeeper, APassRemovesByTheDateInTheNameAndCompressesClosedDays) {
    TempDir dir;
    const int64_t today = qmp::DayNumber(2026, 12, 18);
    const auto name = [&](int64_t back, const char* tail) { return qmp::DayText(today - back) + tail; };
    const std::vector<uint8_t> small = Day(today, 50, 1);
    const std::vector<std::string> files = {
        name(3651, ".qmp"),
        name(3700, ".qmp.zst"),
        name(3800, ".qmp.damaged"),
        name(3650, ".qmp"),
        name(1, ".qmp"),
        name(0, ".qmp"),
        name(2, ".qmp"),
        "notes.txt",
        "2026-13-01.qmp",
        name(3660, ".QMP"),
        name(5, ".qmp.zst.part"),
    };
    for (const auto& f : files) logtest::WriteAll(dir.File(f), small);
    // A day file's name on a link to a file elsewhere is not the folder's own.
    TempDir elsewhere;
    logtest::WriteAll(elsewhere.File("x"), small);
    ASSERT_EQ(::symlink(elsewhere.File("x").c_str(), dir.File(name(4000, ".qmp")).c_str()), 0);

    std::atomic<bool> stop{false};
    logger::KeepFolderResult r = logger::KeepFolder(dir.Folder(), today, {2, 3650}, stop);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.compressed, 2);  // 3650 and 2 days back; yesterday not yet
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(r.plainBytes, 2 * small.size());
    const std::vector<std::string> after = {
        name(3800, ".qmp.damaged"),
        name(3650, ".qmp.zst"),
        name(1, ".qmp"),
        name(0, ".qmp"),
        name(2, ".qmp.zst"),
        "notes.txt",
        "2026-13-01.qmp",
        name(3660, ".QMP"),
        name(5, ".qmp.zst.part"),
        name(4000, ".qmp"),
    };
    std::vector<std::string> there;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        there.push_back(e.path().filename());
    std::sort(there.begin(), there.end());
    std::vector<std::string> expected = after;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(there, expected);
    EXPECT_TRUE(logtest::ReadAll(elsewhere.File("x")) == small);

    // A day after: yesterday's turn; nothing is compressed twice.
    r = logger::KeepFolder(dir.Folder(), today + 1, {2, 3650}, stop);
    EXPECT_EQ(r.compressed, 1);
    EXPECT_EQ(r.removed, 1);  // 3650 days back is now 3651
    EXPECT_TRUE(Exists(dir.File(name(1, ".qmp.zst"))));

    // Retention alone compresses nothing; a stop set beforehand touches nothing.
    r = logger::KeepFolder(dir.Folder(), today + 5, {0, 0}, stop);
    EXPECT_EQ(r.compressed + r.removed, 0);
    stop = true;
    r = logger::KeepFolder(dir.Folder(), today + 9000, {1, 1}, stop);
    EXPECT_EQ(r.compressed + r.removed, 0);
    EXPECT_TRUE(Exists(dir.File(name(0, ".qmp"))));
}

TEST(LogKeeper, KilledAtAnyMomentOfCompressingEveryDayStaysWholeAndTheNextStartFinishes) {
    TempDir dir;
    const std::string folder = dir.File("logs") + "/";
    std::filesystem::create_directories(folder);
    const int64_t today = Today();
    // Four whole closed days: compressing them takes a while. One is made
    // and copied, which under the sanitizers is far quicker than four.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> days;
    const std::vector<uint8_t> whole = Day(today - 1, 86400, 1);
    for (int k = 1; k <= 4; ++k) {
        days.emplace_back(folder + qmp::DayText(today - k) + ".qmp", whole);
        // Each its own: the day's last record differs.
        days.back().second[days.back().second.size() - 5] = static_cast<uint8_t>(k);
        logtest::WriteAll(days.back().first, days.back().second);
    }
    // Nothing answers on the controller's port: the keeping goes on regardless.
    const std::string config = dir.File("c.toml");
    WriteFile(config, "[logs]\ncompress_after_days = 1\n" + TcpController("k", FreePort(), 1, 100, folder));

    const auto oneWholeCopy = [&](const std::string& when) {
        for (const auto& [path, bytes] : days) {
            SCOPED_TRACE(when + ": " + path);
            const bool plain = Exists(path);
            if (plain) {
                EXPECT_TRUE(FileBytes(path) == bytes);  // never touched
            }
            const CompressedDay::ReadResult z = CompressedDay::ReadWhole(path + ".zst");
            if (z.error != CompressedDay::ReadError::CannotOpen) {
                EXPECT_TRUE(z.Ok() && z.bytes == bytes);
            }
            EXPECT_TRUE(plain || z.Ok());
        }
    };
    int left = 0;
    for (int delayMs : {0, 15, 40, 80, 130, 200, 300, 450, 650}) {
        ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config});
        ASSERT_TRUE(logger.Started());
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        logger.Stop(SIGKILL);
        oneWholeCopy("killed after " + std::to_string(delayMs) + " ms");
    }
    for (const auto& d : days) left += Exists(d.first);
    ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config}, "/dev/null",
                        dir.File("err"));
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& d : days)
                if (Exists(d.first)) return false;
            return true;
        },
        std::chrono::seconds(120)));
    logger.Stop();
    oneWholeCopy("after the last start");
    for (const auto& d : days) EXPECT_FALSE(Exists(d.first + ".zst.part")) << d.first;
    if (left > 0) {
        EXPECT_NE(logger.Stderr().find("k: " + std::to_string(left) + " day file(s) compressed"),
                  std::string::npos)
            << logger.Stderr();
    }
}
