// Compressed days (".qmp.zst") read exactly as their day files: the one-day
// view, the day list, the span of days, the events and the events command;
// a damaged compressed day is read as far as it goes and said so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "ViewerTestUtil.h"
#include "base/TextUtil.h"
#include "log/CompressedDay.h"
#include "viewer/core/CommandLine.h"
#include "viewer/core/DayList.h"
#include "viewer/core/Events.h"
#include "viewer/core/LogReader.h"
#include "viewer/core/SpanEvents.h"
#include "viewer/core/SpanStore.h"
#include "viewer/core/ViewerText.h"

namespace {

using qmp::NoteKind;

// The first of the three written days; the others are kFirst + 1 and + 2. Spans run to kFirst + 3,
// one day past the last file.
const int64_t kFirst = qmp::DayNumber(2024, 5, 1);

std::string Name(int64_t day) {
    return qmp::DayText(day) + ".qmp";
}

// Compresses a day file into the .zst read beside it. Any outcome other than Compressed fails the
// test, with the error text.
void Compress(const std::string& plain) {
    const CompressedDay::CompressResult r = CompressedDay::CompressFile(plain);
    ASSERT_EQ(r.outcome, CompressedDay::Outcome::Compressed) << r.error;
}

// Three days: a busy morning with a failure, a day that runs past midnight
// (a panel writing on into the old file) and ends in half a record, and a
// day with an impossible time.
void WriteDays(const TempDir& dir) {
    // 3000 seconds of a busy log from 06:00; the day list below expects exactly these 3000
    // records.
    std::vector<uint32_t> morning = vt::Seconds(6 * 3600, 3000);
    vt::WriteBytes(dir.File(Name(kFirst)), vt::BusyLogBytes(morning));
    auto late = vt::LogBytes(vt::Seconds(86400 - 600, 600));
    const auto after = vt::LogBytes(vt::Seconds(0, 120));
    // The second log's header is skipped at kDataOffset, so only its records follow the last 600
    // seconds before midnight. Those records are seconds 0 to 119 of the next day.
    late.insert(late.end(), after.begin() + LogFormat::kDataOffset, after.end());
    late.resize(late.size() + 100, 0);
    vt::WriteBytes(dir.File(Name(kFirst + 1)), late);
    // 90000 is past the 86400 seconds of a day, set between ordinary times.
    vt::WriteBytes(dir.File(Name(kFirst + 2)), vt::LogBytes({10, 90000, 11, 12}));
}

std::string EventsCsv(const TempDir& dir, const std::string& out) {
    std::ostringstream so, se;
    // Runs the events command in this process, over the three days plus one without a file, and
    // returns the CSV it wrote. The exit code must be 0.
    EXPECT_EQ(qmp::RunWithoutWindow({"--events", dir.Path(), "--from", qmp::DayText(kFirst), "--to",
                                     qmp::DayText(kFirst + 3), "--csv", out},
                                    so, se),
              0)
        << se.str();
    return vt::ReadAll(out);
}

}  // namespace

TEST(CompressedDays, ReadExactlyAsTheirDayFilesEverywhere) {
    vt::ClearLanguage();
    TempDir plain, packed;
    WriteDays(plain);
    WriteDays(packed);
    // Only the packed folder is compressed, so every read below compares a plain day with its .zst
    // counterpart.
    for (int k = 0; k < 3; ++k) Compress(packed.File(Name(kFirst + k)));

    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(Name(kFirst + k));
        qmp::LogReader a, b;
        a.Open(plain.File(Name(kFirst + k)));
        // From the second day on, the day before is read too, for the records it holds past
        // midnight. The packed side finds that day through DayFilePath, which must resolve to its
        // .zst.
        if (k > 0) a.AddFromDayBefore(plain.File(Name(kFirst + k - 1)));
        b.Open(packed.File(Name(kFirst + k) + ".zst"));
        if (k > 0) b.AddFromDayBefore(qmp::DayFilePath(packed.Path(), qmp::DayText(kFirst + k - 1)));
        EXPECT_EQ(a.Day().times, b.Day().times);
        EXPECT_EQ(a.Day().raw, b.Day().raw);
        EXPECT_EQ(a.Day().notes, b.Day().notes);
        EXPECT_EQ(a.ConsumedBytes(), b.ConsumedBytes());
        EXPECT_FALSE(a.Day().Empty());
        // A compressed day never grows: polling reads nothing.
        EXPECT_EQ(b.Poll(), qmp::LogReader::Change::None);
        const qmp::FileSummary sa = qmp::Summarise(plain.File(Name(kFirst + k)));
        const qmp::FileSummary sb = qmp::Summarise(packed.File(Name(kFirst + k) + ".zst"));
        EXPECT_EQ(sa.readable, sb.readable);
        EXPECT_EQ(sa.records, sb.records);
        EXPECT_EQ(sa.firstTime, sb.firstTime);
        EXPECT_EQ(sa.lastTime, sb.lastTime);
    }

    // The day list shows the compressed days, dated by their names.
    const std::vector<qmp::DayFile> list = qmp::ScanFolder(packed.Path());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, Name(kFirst + 2) + ".zst");
    EXPECT_EQ(list[0].date, qmp::DayText(kFirst + 2));
    EXPECT_EQ(list[2].date, qmp::DayText(kFirst));
    EXPECT_EQ(list[2].summary.records, 3000u);

    // A span of days, its events, and the events command without a window.
    qmp::SpanStore sa, sb;
    sa.Open(plain.Path(), kFirst, kFirst + 3);
    sb.Open(packed.Path(), kFirst, kFirst + 3);
    EXPECT_EQ(sa.Records(), sb.Records());
    EXPECT_EQ(sa.FilesRead(), sb.FilesRead());
    // Level 0 buckets are compared column by column; max is checked only where a bucket holds
    // samples.
    for (size_t c = 0; c < sa.Columns().size(); ++c) {
        const auto& x = sa.Buckets(0, c);
        const auto& y = sb.Buckets(0, c);
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(x[i].count, y[i].count) << "column " << c << " bucket " << i;
            if (x[i].count) {
                ASSERT_EQ(x[i].max, y[i].max) << "column " << c << " bucket " << i;
            }
        }
    }
    const qmp::SpanEvents ea = qmp::DeriveSpanEvents(plain.Path(), kFirst, kFirst + 3);
    const qmp::SpanEvents eb = qmp::DeriveSpanEvents(packed.Path(), kFirst, kFirst + 3);
    ASSERT_EQ(ea.events.size(), eb.events.size());
    // More than three events, so the comparison cannot pass on near-empty lists.
    EXPECT_GT(ea.events.size(), 3u);
    for (size_t i = 0; i < ea.events.size(); ++i) {
        EXPECT_EQ(ea.events[i].kind, eb.events[i].kind);
        EXPECT_EQ(ea.events[i].start, eb.events[i].start);
        EXPECT_EQ(ea.events[i].end, eb.events[i].end);
    }
    const std::string csv = EventsCsv(plain, plain.File("e.csv"));
    EXPECT_EQ(EventsCsv(packed, packed.File("e.csv")), csv);
    // With the language cleared at the start, the CSV must hold an "Input lost" event.
    EXPECT_NE(csv.find("Input lost"), std::string::npos) << csv;
}

TEST(CompressedDays, ADayCaughtHalfwayIsListedAndReadOnceAsItsDayFile) {
    TempDir dir;
    vt::WriteBytes(dir.File(Name(kFirst)), vt::LogBytes(vt::Seconds(100, 50)));
    vt::WriteBytes(dir.File(Name(kFirst + 1)), vt::LogBytes(vt::Seconds(100, 60)));
    Compress(dir.File(Name(kFirst + 1)));
    // A crash left the day file beside its whole copy; and a copy being written.
    vt::WriteBytes(dir.File(Name(kFirst + 1)), vt::LogBytes(vt::Seconds(100, 60)));
    vt::WriteBytes(dir.File(Name(kFirst + 2)), vt::LogBytes(vt::Seconds(100, 70)));
    vt::WriteBytes(dir.File(Name(kFirst + 2) + ".zst.part"), {1, 2, 3});
    const std::vector<qmp::DayFile> list = qmp::ScanFolder(dir.Path());
    // Three days, each listed once: the .zst.part is not taken as a day, and the second day is
    // listed by its plain name, which DayFilePath also prefers.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].name, Name(kFirst + 1));
    EXPECT_EQ(qmp::DayFilePath(dir.Path(), qmp::DayText(kFirst + 1)), dir.File(Name(kFirst + 1)));
    qmp::SpanStore s;
    s.Open(dir.Path(), kFirst, kFirst + 2);
    // 50 + 60 + 70 = 180 records: the second day is read once, not from both its files, and
    // nothing is reported as a problem.
    EXPECT_EQ(s.Records(), 180u);
    EXPECT_TRUE(s.Problems().empty());
}

TEST(CompressedDays, ADamagedCompressedDayShowsWhatItHoldsAndSaysSo) {
    ASSERT_TRUE(vt::LoadLanguage("english.lng"));
    TempDir dir;
    const std::string path = dir.File(Name(kFirst));
    // 40000 seconds from midnight, one record each, so a whole read would give times 0 to 39999.
    vt::WriteBytes(path, vt::LogBytes(vt::Seconds(0, 40000)));
    Compress(path);
    std::string bytes = vt::ReadAll(path + ".zst");
    // Keeps only the first two thirds of the compressed bytes.
    bytes.resize(bytes.size() * 2 / 3);
    vt::WriteBytes(path + ".zst", std::vector<uint8_t>(bytes.begin(), bytes.end()));

    qmp::LogReader r;
    // Open still succeeds on the cut file and yields the records before the damage, each time
    // equal to its index. The first note is CompressedDamaged, and its value a is the number of
    // day bytes that were read.
    ASSERT_TRUE(r.Open(path + ".zst"));
    const qmp::LogDay& d = r.Day();
    ASSERT_FALSE(d.notes.empty());
    EXPECT_EQ(d.notes.front().kind, NoteKind::CompressedDamaged);
    EXPECT_GT(d.Count(), 0u);
    EXPECT_LT(d.Count(), 40000u);
    for (size_t i = 0; i < d.Count(); ++i) ASSERT_EQ(d.times[i], i);
    EXPECT_EQ(qmp::NoteText(d.notes.front()),
              u"The compressed file is damaged: only the first " +
                  std::u16string(TextUtil::FromUtf8(std::to_string(d.notes.front().a))) +
                  u" bytes of the day could be read.");

    qmp::SpanReadInfo info;
    // A span over just that day reports the damage as a problem keyed by the .zst file's name. The
    // sample callback does nothing here.
    qmp::ReadSpan(
        dir.Path(), kFirst, kFirst, [](const std::vector<qmp::Sample>&) {}, info);
    ASSERT_FALSE(info.problems.empty());
    EXPECT_EQ(info.problems.front().first, Name(kFirst) + ".zst");
    EXPECT_EQ(info.problems.front().second.kind, NoteKind::CompressedDamaged);

    // Not compressed at all, and nothing: told, never a crash.
    vt::WriteBytes(path + ".zst", vt::LogBytes(vt::Seconds(0, 10)));
    ASSERT_FALSE(r.Open(path + ".zst"));
    EXPECT_EQ(r.Day().notes, (std::vector<qmp::Note>{{NoteKind::CompressedDamaged, 0}}));
    vt::WriteBytes(path + ".zst", {});
    EXPECT_FALSE(r.Open(path + ".zst"));
    EXPECT_FALSE(qmp::Summarise(path + ".zst").readable);
    // Drops the English texts loaded at the start so later tests begin without a language.
    vt::ClearLanguage();
}
