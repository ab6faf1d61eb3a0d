// The day files: read back by the viewer's own reader, a new file at
// midnight, appends after a restart, and a foreign file kept, not overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "LogTestUtil.h"
#include "logger/DayLog.h"
#include "viewer/core/LogReader.h"

namespace {

logger::DayLog::Descriptors Descriptors() {
    logger::DayLog::Descriptors d;
    for (size_t k = 0; k < d.size(); ++k)
        d[k] = LogFormat::ColumnDescriptor::Make(LogFormat::kColumns[k].type,
                                                 u"col" + TextUtil::FromUtf8(std::to_string(k)), u"u");
    return d;
}

LogFormat::LogRecord Record(uint32_t timeOfDay, uint32_t uf1) {
    LogFormat::LogRecord r;
    r.timeOfDay = timeOfDay;
    r.SetUInt(0, uf1);
    r.SetFloat(6, 50.01f);
    r.SetFlag(7, true);
    return r;
}

LocalTime At(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    LocalTime t;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    return t;
}

void Append(logger::DayLog& log, const LocalTime& t, uint32_t uf1) {
    ASSERT_TRUE(log.Append(t, Record(LogFormat::TimeOfDay(t.hour, t.minute, t.second), uf1))) << log.Error();
}

TEST(DayLog, ViewerReadsWhatWasWritten) {
    TempDir dir;
    const std::string folder = dir.Folder() + "deep/er/";  // created on the way
    {
        logger::DayLog log(folder, Descriptors());
        for (unsigned s = 0; s < 5; ++s) Append(log, At(2026, 3, 7, 12, 0, s), 220 + s);
    }
    qmp::LogReader reader;
    ASSERT_TRUE(reader.Open(folder + "2026-03-07.qmp"));
    const qmp::LogDay& d = reader.Day();
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.day, 7);
    ASSERT_EQ(d.columns.size(), 41u);
    EXPECT_EQ(d.columns[3].name, u"col3");
    ASSERT_EQ(d.times.size(), 5u);
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(d.times[i], LogFormat::TimeOfDay(12, 0, i));
        EXPECT_EQ(d.raw[0][i], 220 + i);
        EXPECT_FLOAT_EQ(d.plot[6][i], 50.01f);
        EXPECT_EQ(d.raw[7][i], 1u);
    }
    EXPECT_TRUE(d.notes.empty());
}

TEST(DayLog, MidnightStartsTheNextDaysFile) {
    TempDir dir;
    {
        logger::DayLog log(dir.Folder(), Descriptors());
        Append(log, At(2026, 12, 31, 23, 59, 58), 1);
        Append(log, At(2026, 12, 31, 23, 59, 59), 2);
        Append(log, At(2027, 1, 1, 0, 0, 0), 3);
        Append(log, At(2027, 1, 1, 0, 0, 1), 4);
        EXPECT_EQ(log.Path(), dir.Folder() + "2027-01-01.qmp");
    }
    qmp::LogReader before, after;
    ASSERT_TRUE(before.Open(dir.Folder() + "2026-12-31.qmp"));
    ASSERT_TRUE(after.Open(dir.Folder() + "2027-01-01.qmp"));
    EXPECT_EQ(before.Day().times, (std::vector<uint32_t>{86398, 86399}));
    EXPECT_EQ(before.Day().raw[0], (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(after.Day().times, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(after.Day().raw[0], (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(after.Day().year, 2027);
}

TEST(DayLog, RestartAppendsAfterTheLastWholeRecord) {
    TempDir dir;
    const std::string file = dir.Folder() + "2026-03-07.qmp";
    {
        logger::DayLog log(dir.Folder(), Descriptors());
        Append(log, At(2026, 3, 7, 1, 0, 0), 10);
        Append(log, At(2026, 3, 7, 1, 0, 1), 11);
    }
    // A crash left half a record behind.
    auto bytes = logtest::ReadAll(file);
    bytes.resize(bytes.size() + 100, 0xEE);
    logtest::WriteAll(file, bytes);
    {
        logger::DayLog log(dir.Folder(), Descriptors());
        Append(log, At(2026, 3, 7, 1, 0, 5), 12);
    }
    EXPECT_EQ(std::filesystem::file_size(file), LogFormat::kDataOffset + 3 * LogFormat::kRecordSize);
    qmp::LogReader reader;
    ASSERT_TRUE(reader.Open(file));
    EXPECT_EQ(reader.Day().raw[0], (std::vector<uint32_t>{10, 11, 12}));
}

TEST(DayLog, ForeignFileIsMovedAsideNotOverwritten) {
    TempDir dir;
    const std::string file = dir.Folder() + "2026-03-07.qmp";
    const std::vector<uint8_t> foreign(5000, 'x');
    logtest::WriteAll(file, foreign);
    {
        logger::DayLog log(dir.Folder(), Descriptors());
        Append(log, At(2026, 3, 7, 1, 0, 0), 10);
    }
    EXPECT_EQ(logtest::ReadAll(file + ".damaged"), foreign);
    qmp::LogReader reader;
    ASSERT_TRUE(reader.Open(file));
    EXPECT_EQ(reader.Day().raw[0], (std::vector<uint32_t>{10}));
}

// A file whose header size or data offset is not what a writer makes: set
// aside whole, and a new file is started, as the panel's writer does.
TEST(DayLog, HeaderWithAnotherSizeOrDataOffsetIsMovedAside) {
    for (const auto& damage : logtest::HeaderDamages()) {
        SCOPED_TRACE(damage.what);
        TempDir dir;
        const std::string file = dir.Folder() + "2024-03-07.qmp";
        logtest::WriteAll(file, damage.bytes);
        {
            logger::DayLog log(dir.Folder(), Descriptors());
            Append(log, At(2024, 3, 7, 10, 0, 0), 10);
        }
        EXPECT_EQ(logtest::ReadAll(file + ".damaged"), damage.bytes);
        qmp::LogReader reader;
        ASSERT_TRUE(reader.Open(file));
        EXPECT_EQ(reader.Day().raw[0], (std::vector<uint32_t>{10}));
    }
}

// A panel logging the same controller into the same folder holds the day
// file: the logger writes nothing into it, says who holds it, and appends as
// soon as it is free. The viewer reads the file meanwhile.
TEST(DayLog, DayFileHeldByAPanelIsLeftAloneUntilItIsFree) {
    TempDir dir;
    const std::string file = dir.Folder() + "2026-03-07.qmp";
    logtest::ForeignWriter panel(file);
    ASSERT_TRUE(panel.Holding());
    logger::DayLog log(dir.Folder(), Descriptors());
    EXPECT_FALSE(log.Append(At(2026, 3, 7, 1, 0, 0), Record(LogFormat::TimeOfDay(1, 0, 0), 10)));
    EXPECT_NE(log.Error().find("another program is logging into " + file), std::string::npos) << log.Error();
    EXPECT_NE(log.Error().find("PID " + std::to_string(panel.Pid())), std::string::npos) << log.Error();
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    panel.Release();
    Append(log, At(2026, 3, 7, 1, 0, 1), 11);
    Append(log, At(2026, 3, 7, 1, 0, 2), 12);
    qmp::LogReader reader;
    ASSERT_TRUE(reader.Open(file));  // while the logger holds it
    EXPECT_EQ(reader.Day().raw[0], (std::vector<uint32_t>{11, 12}));
}

// Six records, one a second, with a fault put in before one of them: the
// appends it costs fail with a line that says why, the file stays whole
// records on the grid, and the records after it are logged without a restart.
TEST(DayLog, FailedWritesCostOnlyTheirRecordsAndLoggingGoesOn) {
    using Faults = logtest::FaultyFileSystem::Faults;
    struct Case {
        const char* what;
        int before;  // the append the fault is put in before
        std::function<void(Faults&)> fault;
        std::set<unsigned> failing;  // appends that return false
        const char* error;
    };
    auto partialWrites = [](int n) {
        return [n](Faults& f) {
            f.writesBeforeFailure = 0;
            f.failedWriteBytes = 10;  // less than the header, less than a record
            f.failedWritesLeft = n;
        };
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"the day file cannot be opened", 0, [](Faults& f) { f.failOpens = 1; }, {0}, "cannot open "},
        {"its length cannot be read", 0, [](Faults& f) { f.failLengths = 1; }, {0}, "cannot read the length of "},
        {"the header is written short", 0, partialWrites(1), {0}, "cannot write the header of "},
        {"records refused, then the disk recovers", 2,
         [](Faults& f) { f.writesBeforeFailure = 0; f.failedWritesLeft = 2; }, {2, 3}, "cannot write a record to "},
        {"records written in part, then the disk recovers", 2, partialWrites(2), {2, 3}, "cannot write a record to "},
        {"a record in part whose cut-back fails", 2,
         [&](Faults& f) { partialWrites(1)(f); f.failSetEnds = 1; }, {2}, "cannot write a record to "},
        {"that, and the cut-back fails again at the next open", 2,
         [&](Faults& f) { partialWrites(1)(f); f.failSetEnds = 2; }, {2, 3}, "cannot append to "},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        logtest::FaultyFileSystem files;
        logger::DayLog log(dir.Folder(), Descriptors(), files);
        std::vector<uint32_t> logged;
        std::string lastError;
        for (unsigned s = 0; s < 6; ++s) {
            if (int(s) == c.before) c.fault(files.faults);
            const bool ok =
                log.Append(At(2026, 3, 7, 1, 0, s), Record(LogFormat::TimeOfDay(1, 0, s), 100 + s));
            EXPECT_EQ(ok, !c.failing.count(s)) << "append " << s << ": " << log.Error();
            if (ok) logged.push_back(100 + s);
            if (!ok) lastError = log.Error();
        }
        EXPECT_EQ(lastError.rfind(std::string(c.error) + dir.Folder() + "2026-03-07.qmp", 0), 0u)
            << lastError;
        log.Close();
        const auto bytes = logtest::ReadAll(dir.Folder() + "2026-03-07.qmp");
        EXPECT_EQ(bytes.size(), LogFormat::kDataOffset + logged.size() * LogFormat::kRecordSize);
        std::vector<uint32_t> read;
        for (const auto& r : logtest::Records(bytes)) read.push_back(r.GetUInt(0));
        EXPECT_EQ(read, logged);
    }
}

TEST(DayLog, UnwritableFolderIsAnErrorNotACrash) {
    // A file where the folder should be fails even for root.
    TempDir dir;
    logtest::WriteAll(dir.Folder() + "blocker", {1});
    logger::DayLog log(dir.Folder() + "blocker/sub/", Descriptors());
    EXPECT_FALSE(log.Append(At(2026, 3, 7, 1, 0, 0), Record(3600, 1)));
    EXPECT_NE(log.Error().find("blocker/sub/"), std::string::npos) << log.Error();
}

}  // namespace
