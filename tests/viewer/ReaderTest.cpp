/*
 * Checks LogReader in four settings: on files the panel's own writer makes, on files damaged in
 * chosen ways, on random bytes, and while a file grows or is replaced. Test files come from the vt
 * helpers as a header, column descriptors and 332-byte records, with the records starting at byte
 * 4738. Each test opens such a file with a LogReader and inspects the LogDay it exposes. Poll,
 * called after Open, picks up appended whole records or reloads a changed file, and ConsumedBytes
 * reports how far reading has got.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "ViewerTestUtil.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"
#include "log/LogThread.h"
#include "viewer/core/LogReader.h"

using qmp::NoteKind;

namespace {

// True if any note on the day has the given kind; several notes of that kind still give a single
// true.
bool HasNote(const qmp::LogDay& d, NoteKind k) {
    for (const auto& n : d.notes)
        if (n.kind == k) return true;
    return false;
}

// A clock for the writer where every sleep is the next second; it changes the
// snapshot each second and ends the run after `records` records.
class SteppingClock final : public ILogClock {
public:
    // m_end is start + records + 1 because the first record is written one second after start.
    // With 20 records the run stops once the clock reaches start + 21.
    SteppingClock(LinkState& state, uint32_t start, uint32_t records)
        : m_state(state), m_start(start), m_now(start), m_end(start + records + 1) {
        // Step 0 gives the writer defined values before the first sleep advances the clock.
        vt::FillSnapshot(m_state.m_snapshot, 0);
    }
    LocalTime Now() override {
        LocalTime t;
        t.year = 2024;
        t.month = 3;
        t.day = 7;
        t.hour = m_now / 3600;
        t.minute = m_now / 60 % 60;
        t.second = m_now % 60;
        return t;
    }
    uint32_t TickMs() override { return m_now * 1000; }
    // Each sleep advances one second, refills the snapshot for that step and publishes live words
    // stamped with the new tick. Every record therefore differs, and its values can be rebuilt
    // later from its time alone. Clearing m_bRunning is what ends LogThread.
    void SleepMs(uint32_t) override {
        ++m_now;
        vt::FillSnapshot(m_state.m_snapshot, m_now - m_start);
        m_state.PublishLiveWords(uint32_t(m_now * 1000));  // a poller whose cycles all succeed
        if (m_now >= m_end) m_state.m_bRunning = 0;
    }

private:
    LinkState& m_state;
    uint32_t m_start;
    uint32_t m_now;
    uint32_t m_end;
};

}  // namespace

// The panel's own writer makes the file; the viewer reads back every column type.
TEST(LogReaderRoundTrip, FileFromTheWriterReadsBackEveryColumnType) {
    TempDir dir;
    // The writer writes into AppSettings' DB folder, so that folder must point at the temp dir,
    // with a trailing slash, before LogThread runs.
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(dir.Path() + "/"));
    LinkState state;
    state.m_bRunning = 1;
    const uint32_t start = 13 * 3600 + 45 * 60 + 10;
    SteppingClock clock(state, start, 20);
    LogEnvironment env;
    env.clock = &clock;
    // LogThread runs on this thread and returns 0 once the clock has cleared m_bRunning.
    ASSERT_EQ(LogThread(&state, nullptr, AppSettings, env), 0);

    qmp::LogReader reader;
    ASSERT_TRUE(reader.Open(dir.File("2024-03-07.qmp")));
    const qmp::LogDay& d = reader.Day();
    EXPECT_TRUE(d.notes.empty());
    EXPECT_EQ(d.deviceCode, 25);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 7);
    ASSERT_EQ(d.columns.size(), 41u);
    EXPECT_EQ(d.columns[0].typeCode, qmp::kTypeUInt32);
    EXPECT_EQ(d.columns[6].typeCode, qmp::kTypeFloat32);
    EXPECT_EQ(d.columns[7].typeCode, qmp::kTypeFlag);
    EXPECT_EQ(d.columns[12].name, u"DB_PARAM_12");  // no language loaded: the key is the name
    ASSERT_GE(d.Count(), 10u);

    // The first record is written the second after the file was opened.
    for (size_t i = 0; i < d.Count(); ++i) {
        const uint32_t t = d.times[i];
        // The snapshot for record i is rebuilt with step t - start and compared column by column.
        // Column 6 is the stored value divided by 100. Column 38 is the battery value divided by
        // 10, or 0 with no battery. Flag columns 7, 25, 8 and 28 each take one bit of the relay or
        // alarm word.
        EXPECT_EQ(t, start + 1 + i);
        StatusSnapshot s;
        vt::FillSnapshot(s, t - start);
        SCOPED_TRACE(i);
        EXPECT_EQ(d.raw[0][i], s.m_nUf1[0].load());
        EXPECT_EQ(d.raw[5][i], s.m_nUl1[2].load());
        EXPECT_EQ(d.raw[18][i], s.m_nUf2[0].load());
        EXPECT_FLOAT_EQ(d.plot[6][i], float(s.m_nF1.load()) / 100.0f);
        EXPECT_FLOAT_EQ(d.plot[24][i], 50.01f);
        EXPECT_EQ(d.raw[7][i], s.m_nRelays.load() & 1u);
        EXPECT_EQ(d.raw[25][i], (s.m_nRelays.load() >> 1) & 1u);
        EXPECT_EQ(d.raw[8][i], s.m_nAlarms.load() & 1u);
        EXPECT_EQ(d.raw[28][i], (s.m_nAlarms.load() >> 22) & 1u);
        EXPECT_FLOAT_EQ(d.plot[38][i], s.m_nBattery.load() ? float(s.m_nUbat.load()) / 10.0f : 0.0f);
    }
}

// One damage scenario: a label that doubles as the test name, an edit applied to a good 10-record
// file, whether Open should succeed, how many records should remain, and the expected note. When
// noted is false the day must carry no notes at all, and note is ignored.
struct DamageCase {
    const char* what;
    // Edits a good file of 10 records.
    void (*edit)(std::vector<uint8_t>&);
    bool opens;
    size_t records;
    NoteKind note;
    bool noted = true;
};

// Lets gtest print a failing case by its label instead of its raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.what;
}

// Writes v lowest byte first into b[at] through b[at + 3]; at + 4 must not exceed the buffer size.
void SetU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// clang-format off
const DamageCase kDamage[] = {
    {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, false, 0, NoteKind::TooShort},
    {"63 bytes", [](std::vector<uint8_t>& b) { b.resize(63); }, false, 0, NoteKind::TooShort},
    {"wrong magic", [](std::vector<uint8_t>& b) { b[0] = 'Q'; }, false, 0, NoteKind::NotALog},
    {"record size 333", [](std::vector<uint8_t>& b) { SetU32(b, 26, 333); }, false, 0, NoteKind::BadLayout},
    {"column count 40", [](std::vector<uint8_t>& b) { SetU32(b, 18, 40); }, false, 0, NoteKind::BadLayout},
    {"data offset inside the descriptors", [](std::vector<uint8_t>& b) { SetU32(b, 30, 4000); }, false, 0, NoteKind::BadLayout},
    {"header only", [](std::vector<uint8_t>& b) { b.resize(64); }, true, 0, NoteKind::DescriptorsCut},
    {"564 bytes", [](std::vector<uint8_t>& b) { b.resize(564); }, true, 0, NoteKind::DescriptorsCut},
    {"cut in a record", [](std::vector<uint8_t>& b) { b.resize(4738 + 332 * 6 + 100); }, true, 6, NoteKind::PartialRecord},
    {"device code 26", [](std::vector<uint8_t>& b) { b[6] = 26; }, true, 10, NoteKind::DeviceCode},
    {"unknown type code", [](std::vector<uint8_t>& b) { b[64 + 114 * 3] = 7; }, true, 10, NoteKind::UnknownType},
    {"time of day 86400", [](std::vector<uint8_t>& b) { SetU32(b, 4738 + 332 * 2, 86400); }, true, 9, NoteKind::BadTimes},
    {"clock set back", [](std::vector<uint8_t>& b) { SetU32(b, 4738 + 332 * 9, 100); }, true, 10, NoteKind::OutOfOrder},
    {"larger data offset", [](std::vector<uint8_t>& b) {
         SetU32(b, 30, 4738 + 332);  // the first record becomes padding
     }, true, 9, NoteKind::Replaced, false},
};
// clang-format on

class LogReaderDamage : public ::testing::TestWithParam<DamageCase> {};

// Records start at byte 4738 and take 332 bytes each. "cut in a record" therefore keeps six whole
// records plus 100 bytes of the seventh, giving 6 records and a PartialRecord note. "time of day
// 86400" overwrites the first word of record 2, which is then dropped, leaving 9. "clock set back"
// keeps all 10 records but notes that they are out of order.
TEST_P(LogReaderDamage, OpensAsFarAsValidWithANote) {
    const DamageCase& c = GetParam();
    TempDir dir;
    auto bytes = vt::LogBytes(vt::Seconds(3600, 10));
    c.edit(bytes);
    const std::string path = dir.File("2024-03-07.qmp");
    vt::WriteBytes(path, bytes);
    qmp::LogReader reader;
    EXPECT_EQ(reader.Open(path), c.opens);
    const qmp::LogDay& d = reader.Day();
    EXPECT_EQ(d.Count(), c.records);
    if (!c.noted)
        EXPECT_TRUE(d.notes.empty());
    else
        EXPECT_TRUE(HasNote(d, c.note));
    // Whatever was read is consistent and sorted.
    for (size_t col = 0; col < d.columns.size(); ++col) EXPECT_EQ(d.raw[col].size(), d.Count());
    EXPECT_TRUE(std::is_sorted(d.times.begin(), d.times.end()));
    // Read-only: the file is exactly as it was.
    EXPECT_EQ(vt::ReadAll(path), std::string(bytes.begin(), bytes.end()));
}

// Parameter names are built from the labels, with each character that is not a letter or digit
// replaced by '_', as gtest requires.
INSTANTIATE_TEST_SUITE_P(Files, LogReaderDamage, ::testing::ValuesIn(kDamage), [](const auto& info) {
    std::string n = info.param.what;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(LogReader, ClockSetBackShowsRecordsByTimeKeepingFileOrderForEqualTimes) {
    TempDir dir;
    const std::string path = dir.File("2024-10-27.qmp");
    // 02:59:58, 02:59:59, then the clock goes back an hour.
    vt::WriteBytes(path, vt::LogBytes({10798, 10799, 7200, 7201}));
    qmp::LogReader reader;
    ASSERT_TRUE(reader.Open(path));
    const auto& d = reader.Day();
    // Sorted ascending, the two records written after the clock went back come first.
    EXPECT_EQ(d.times, (std::vector<uint32_t>{7200, 7201, 10798, 10799}));
    // Values travel with their times: record 2 of the file (k = 2) is first now.
    StatusSnapshot s;
    vt::FillSnapshot(s, 2);
    EXPECT_EQ(d.raw[0][0], s.m_nUf1[0].load());
}

// Runs 300 rounds, each on a mutated copy of a 5-record file. Every round overwrites 1 to 20
// random bytes. Every third round also cuts the file to a random length, and every seventh
// replaces it with up to 7999 random bytes. Whatever Open returns, every column must stay as long
// as the time list, there must be at most 41 columns, and Poll must run on the result.
TEST(LogReader, ForeignAndRandomBytesNeverCrash) {
    TempDir dir;
    const std::string path = dir.File("x.qmp");
    const auto good = vt::LogBytes(vt::Seconds(0, 5));
    std::mt19937 rng(12345);
    qmp::LogReader reader;
    for (int round = 0; round < 300; ++round) {
        auto b = good;
        const int flips = 1 + int(rng() % 20);
        for (int f = 0; f < flips; ++f) b[rng() % b.size()] = uint8_t(rng());
        if (round % 3 == 0) b.resize(rng() % (b.size() + 1));
        if (round % 7 == 0) {
            b.resize(rng() % 8000);
            for (auto& x : b) x = uint8_t(rng());
        }
        vt::WriteBytes(path, b);
        reader.Open(path);
        const auto& d = reader.Day();
        for (size_t col = 0; col < d.columns.size(); ++col) ASSERT_EQ(d.raw[col].size(), d.Count());
        ASSERT_LE(d.columns.size(), 41u);
        reader.Poll();
    }
    EXPECT_FALSE(reader.Open(dir.Path()));  // a folder
    EXPECT_FALSE(reader.Open(dir.File("missing.qmp")));
    EXPECT_TRUE(HasNote(reader.Day(), NoteKind::CannotOpen));
}

// Poll reports None while nothing new is whole: a 150-byte fragment of the eleventh record is held
// back under a PartialRecord note. Once that record and a twelfth are complete, Poll reports
// Appended with 12 records, the note is gone, and ConsumedBytes reaches 4738 + 12 × 332 = 8722.
TEST(LogReader, PollReadsOnlyNewWholeRecords) {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.qmp");
    vt::WriteBytes(path, vt::LogBytes(vt::Seconds(100, 10)));
    qmp::LogReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.Poll(), qmp::LogReader::Change::None);

    // The writer is half-way through record 11.
    auto r10 = vt::RecordBytes(110, 10);
    vt::AppendBytes(path, std::vector<uint8_t>(r10.begin(), r10.begin() + 150));
    EXPECT_EQ(reader.Poll(), qmp::LogReader::Change::None);
    EXPECT_EQ(reader.Day().Count(), 10u);
    EXPECT_TRUE(HasNote(reader.Day(), NoteKind::PartialRecord));

    vt::AppendBytes(path, std::vector<uint8_t>(r10.begin() + 150, r10.end()));
    vt::AppendBytes(path, vt::RecordBytes(111, 11));
    EXPECT_EQ(reader.Poll(), qmp::LogReader::Change::Appended);
    EXPECT_EQ(reader.Day().Count(), 12u);
    EXPECT_EQ(reader.Day().times.back(), 111u);
    EXPECT_FALSE(HasNote(reader.Day(), NoteKind::PartialRecord));
    EXPECT_EQ(reader.ConsumedBytes(), 4738u + 12 * 332);

    // Replaced by a shorter file: read again from the start.
    const std::string other = dir.File("new.tmp");
    vt::WriteBytes(other, vt::LogBytes(vt::Seconds(500, 3)));
    // The renamed file is only three records long, far below the 8722 bytes already consumed. Poll
    // must notice that the file under the path changed rather than grew.
    std::filesystem::rename(other, path);
    EXPECT_EQ(reader.Poll(), qmp::LogReader::Change::Reloaded);
    EXPECT_EQ(reader.Day().Count(), 3u);
    EXPECT_EQ(reader.Day().times.front(), 500u);
    EXPECT_TRUE(HasNote(reader.Day(), NoteKind::Replaced));
}

// The first 30 bytes are shorter than the 64-byte header, so Open fails. At 2000 bytes the header
// is whole but the descriptors are cut. After a failed Open, Poll still watches the path and
// reloads each time the file becomes more complete.
TEST(LogReader, FileBeingCreatedBecomesReadable) {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.qmp");
    const auto full = vt::LogBytes(vt::Seconds(0, 2));
    vt::WriteBytes(path, std::vector<uint8_t>(full.begin(), full.begin() + 30));
    qmp::LogReader reader;
    EXPECT_FALSE(reader.Open(path));
    vt::WriteBytes(path, std::vector<uint8_t>(full.begin(), full.begin() + 2000));
    EXPECT_EQ(reader.Poll(), qmp::LogReader::Change::Reloaded);
    EXPECT_TRUE(HasNote(reader.Day(), NoteKind::DescriptorsCut));
    vt::WriteBytes(path, full);
    EXPECT_EQ(reader.Poll(), qmp::LogReader::Change::Reloaded);
    EXPECT_EQ(reader.Day().Count(), 2u);
    EXPECT_TRUE(reader.Day().notes.empty());
}

// The 10 extra bytes are not a whole record and are ignored, so the summary gives 30 records from
// 7200 to 7229.
TEST(LogReader, SummaryCountsAndSpan) {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.qmp");
    auto bytes = vt::LogBytes(vt::Seconds(7200, 30));
    bytes.resize(bytes.size() + 10);
    vt::WriteBytes(path, bytes);
    const qmp::FileSummary s = qmp::Summarise(path);
    EXPECT_TRUE(s.readable);
    EXPECT_EQ(s.records, 30u);
    EXPECT_EQ(s.firstTime, 7200u);
    EXPECT_EQ(s.lastTime, 7229u);
    EXPECT_FALSE(qmp::Summarise(dir.File("none.qmp")).readable);
}
