// The writers' lock on a day file or the write record: who holds it, that two
// writers in one program exclude each other, and that the other writers of the
// log (the panel's writer, ats-logger's day log, the write record) keep off a
// file that is held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "FakePrompt.h"
#include "LogTestUtil.h"
#include "log/ParamWriteRecord.h"

using namespace logtest;

namespace {

int OpenRw(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

std::string CommOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string line;
    std::getline(f, line);
    return line;
}

// Two open files of one path in one process: the lock belongs to the open
// file, so the second is refused until the first is closed (a process lock
// would let both through).
TEST(FileLock, TwoOpenFilesInOneProgramExcludeEachOther) {
    TempDir dir;
    const std::string path = dir.Folder() + "2024-03-07.qmp";
    const int a = OpenRw(path), b = OpenRw(path);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(FileLock::TryLock(a), FileLock::Result::Taken);
    EXPECT_EQ(FileLock::TryLock(b), FileLock::Result::Held);
    // Closing yet another descriptor of the file drops nothing.
    ::close(OpenRw(path));
    EXPECT_EQ(FileLock::TryLock(b), FileLock::Result::Held);
    ::close(a);
    EXPECT_EQ(FileLock::TryLock(b), FileLock::Result::Taken);
    ::close(b);
}

TEST(FileLock, ARefusedWriterLearnsTheHoldersNameAndProcessId) {
    TempDir dir;
    const std::string path = dir.Folder() + "2024-03-07.qmp";
    ForeignWriter other(path);
    ASSERT_TRUE(other.Holding());
    const int fd = OpenRw(path);
    FileLock::Holder holder;
    EXPECT_EQ(FileLock::TryLock(fd, &holder), FileLock::Result::Held);
    EXPECT_EQ(holder.pid, other.Pid());
    EXPECT_EQ(holder.program, CommOf(other.Pid()));
    EXPECT_FALSE(holder.program.empty());
    EXPECT_EQ(FileLock::Describe(holder), holder.program + ", PID " + std::to_string(other.Pid()));
    other.Release();
    EXPECT_EQ(FileLock::TryLock(fd, &holder), FileLock::Result::Taken);
    ::close(fd);
    EXPECT_EQ(FileLock::Describe({}), "");
    EXPECT_EQ(FileLock::Describe({77, ""}), "PID 77");
}

// Two appends to the write record at once: the second waits for the first
// one's lock and its lines stay whole.
TEST(FileLock, WriteRecordWaitsForAnotherWritersAppend) {
    TempDir dir;
    ForeignWriter other(dir.Folder() + WriteRecord::kFileName);
    ASSERT_TRUE(other.Holding());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.Release();
    });
    CParamWriteRecord record(nullptr);
    record.SetFolder(dir.Folder());
    record.SetLink("/dev/ttyUSB0", 23);
    const bool written = record.Append({{WriteRecord::kWrite, 107, "PAR_G2_UFMIN1", 185, 190, "echo 190"}});
    release.join();
    EXPECT_TRUE(written);
    const auto text = ReadAll(record.Path());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// Held for longer than an append may wait: the append fails (and says so,
// once) instead of hanging the user's write.
TEST(FileLock, WriteRecordHeldForLongFailsInsteadOfHanging) {
    TempDir dir;
    ForeignWriter other(dir.Folder() + WriteRecord::kFileName);
    ASSERT_TRUE(other.Holding());
    FakePrompt prompt;
    CParamWriteRecord record(&prompt);
    record.SetFolder(dir.Folder());
    EXPECT_FALSE(record.Append({{WriteRecord::kWrite, 107, "PAR_G2_UFMIN1", 185, 190, "echo 190"}}));
    EXPECT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(ReadAll(record.Path()).size(), 0u);
}

}  // namespace
