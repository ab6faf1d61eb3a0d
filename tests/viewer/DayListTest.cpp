/*
 * Checks how qmp::ScanFolder lists a folder of day logs: which entries it keeps, their order and
 * each file's summary.
 */
#include <gtest/gtest.h>

#include "ViewerTestUtil.h"
#include "viewer/core/DayList.h"

TEST(DayList, NewestFirstWithCountsSpansAndForeignFiles) {
    TempDir dir;
    vt::WriteBytes(dir.File("2024-03-06.qmp"), vt::LogBytes(vt::Seconds(100, 5)));
    vt::WriteBytes(dir.File("2024-03-07.qmp"), vt::LogBytes(vt::Seconds(3600, 12)));
    vt::WriteBytes(dir.File("2023-12-31.QMP"), vt::LogBytes(vt::Seconds(0, 1)));
    vt::WriteBytes(dir.File("notes.qmp"), {'h', 'e', 'l', 'l', 'o'});
    vt::WriteBytes(dir.File("readme.txt"), {'x'});
    std::filesystem::create_directories(dir.File("sub.qmp"));

    const auto files = qmp::ScanFolder(dir.Path());
    // Kept: three dated logs (.QMP is matched regardless of case) and notes.qmp; readme.txt and
    // the sub.qmp directory are dropped.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].date, "2024-03-07");
    EXPECT_EQ(files[0].summary.records, 12u);
    EXPECT_EQ(files[0].summary.firstTime, 3600u);
    // Twelve records from 3600 end at 3611, the last record's time.
    EXPECT_EQ(files[0].summary.lastTime, 3611u);
    EXPECT_EQ(files[1].date, "2024-03-06");
    EXPECT_EQ(files[2].date, "2023-12-31");
    // An undated name sorts last, with an empty date and an unreadable summary.
    EXPECT_EQ(files[3].name, "notes.qmp");
    EXPECT_EQ(files[3].date, "");
    EXPECT_FALSE(files[3].summary.readable);
    EXPECT_EQ(qmp::NewestIndex(files), 0);

    // A missing folder gives an empty list.
    EXPECT_TRUE(qmp::ScanFolder(dir.File("missing")).empty());
}

// Day files the panel's log writer set aside as damaged stay out of the list.
TEST(DayList, DamagedDayFilesSetAsideAreSkipped) {
    TempDir dir;
    vt::WriteBytes(dir.File("2024-03-07.qmp"), vt::LogBytes(vt::Seconds(100, 3)));
    vt::WriteBytes(dir.File("2024-03-07.qmp.damaged"), vt::LogBytes(vt::Seconds(0, 9)));
    vt::WriteBytes(dir.File("2024-03-07.qmp.damaged-2"), {'x', 'y'});
    const auto files = qmp::ScanFolder(dir.Path());
    // Both set-aside names are left out, even the .damaged one that holds a valid log.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "2024-03-07.qmp");
}
