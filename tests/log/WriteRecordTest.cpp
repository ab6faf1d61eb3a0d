// The record of writes to the controller: its line format, the file it
// appends to, and what happens when the file cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FakePrompt.h"
#include "LogTestUtil.h"
#include "log/ParamWriteRecord.h"

using namespace logtest;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, since the
// stream iterator starts at its end.
std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A plain write of the key PAR_G2_UFMIN1 whose outcome is the controller echoing back the new
// word.
WriteRecord::Line WriteLine(int reg, int32_t oldWord, uint16_t word) {
    return {WriteRecord::kWrite, reg, "PAR_G2_UFMIN1", oldWord, word, WriteRecord::Echo(word)};
}

struct FormatRow {
    const char* name;
    WriteRecord::Line line;
    std::string link;
    const char* expected;
};

// The nine tab-separated fields are time, kind, link, unit (the 23 passed to FormatLine),
// register, key, old value, new value and outcome. An old value of -1 and an empty key both print
// as "-". A tab or newline inside the link name becomes a space so a line never splits. The
// password flag prints "*" for the old value, the new value and the outcome's number, except that
// an unknown old value stays "-".
TEST(WriteRecordFormat, EveryLineHasNineFieldsInTheFixedOrder) {
    const LocalTime t{2026, 3, 7, 9, 5, 2};
    // clang-format off
    const FormatRow rows[] = {
        {"write echoed", WriteLine(107, 185, 190), "/dev/ttyUSB0",
         "2026-03-07T09:05:02\twrite\t/dev/ttyUSB0\t23\t107\tPAR_G2_UFMIN1\t185\t190\techo 190\n"},
        {"refused write", {"write", 107, "PAR_G2_UFMIN1", 185, 300, WriteRecord::Error(-3)}, "127.0.0.1:1502",
         "2026-03-07T09:05:02\twrite\t127.0.0.1:1502\t23\t107\tPAR_G2_UFMIN1\t185\t300\terror -3\n"},
        {"old value not known", {"defaults", 141, "PAR_X", -1, 65535, WriteRecord::Echo(65535)}, "COM1",
         "2026-03-07T09:05:02\tdefaults\tCOM1\t23\t141\tPAR_X\t-\t65535\techo 65535\n"},
        {"read back differs", {"verify", 107, "PAR_G2_UFMIN1", 185, 300, WriteRecord::Differs(230)}, "COM1",
         "2026-03-07T09:05:02\tverify\tCOM1\t23\t107\tPAR_G2_UFMIN1\t185\t300\tdiffers 230\n"},
        {"command without key", {"alarm-reset", 199, "", -1, 1, WriteRecord::Echo(1)}, "COM1",
         "2026-03-07T09:05:02\talarm-reset\tCOM1\t23\t199\t-\t-\t1\techo 1\n"},
        {"separators in a port name", {"restart", 199, "", -1, 2, WriteRecord::Error(-100)}, "/dev/odd\tname\n",
         "2026-03-07T09:05:02\trestart\t/dev/odd name \t23\t199\t-\t-\t2\terror -100\n"},
        {"password hidden", {"write", 101, "PAR_G1_PASSW", 547, 123, WriteRecord::Echo(123), true}, "COM1",
         "2026-03-07T09:05:02\twrite\tCOM1\t23\t101\tPAR_G1_PASSW\t*\t*\techo *\n"},
        {"password read back", {"verify", 101, "PAR_G1_PASSW", -1, 123, WriteRecord::Differs(5), true}, "COM1",
         "2026-03-07T09:05:02\tverify\tCOM1\t23\t101\tPAR_G1_PASSW\t-\t*\tdiffers *\n"},
    };
    // clang-format on
    for (const auto& row : rows)
        EXPECT_EQ(WriteRecord::FormatLine(t, row.link, 23, row.line), row.expected) << row.name;
}

// The clock starts at 2026-12-16 14:30:00, and each line's timestamp comes from it. The prompt
// keeps every message shown so the tests can count them.
class WriteRecordFile : public ::testing::Test {
protected:
    TempDir dir;
    FakeClock clock{2026, 12, 16, 14, 30, 0};
    FakePrompt prompt;
};

// The file's permission bits must be exactly 0600, so only its owner can read or write it.
TEST_F(WriteRecordFile, CreatedOwnerOnlyAndAppendedToNeverRewritten) {
    CParamWriteRecord record(&prompt, clock);
    record.SetFolder(dir.Folder());
    record.SetLink("/dev/ttyUSB0", 23);
    const std::string path = dir.Folder() + "parameter-writes.log";
    EXPECT_EQ(record.Path(), path);
    ASSERT_TRUE(record.Append({WriteLine(107, 185, 190)}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string first = ReadText(path);
    // 61000 ms after 14:30:00 is 14:31:01, the time expected on both of the next lines.
    clock.SleepMs(61000);
    ASSERT_TRUE(record.Append({WriteLine(108, 185, 186), WriteLine(109, 250, 251)}));
    const std::string all = ReadText(path);
    // The new bytes must come after an unchanged copy of the first contents, proving the file is
    // appended to, not rewritten.
    ASSERT_EQ(all.compare(0, first.size(), first), 0) << "earlier lines untouched";
    EXPECT_EQ(all.substr(first.size()),
              "2026-12-16T14:31:01\twrite\t/dev/ttyUSB0\t23\t108\tPAR_G2_UFMIN1\t185\t186\techo 186\n"
              "2026-12-16T14:31:01\twrite\t/dev/ttyUSB0\t23\t109\tPAR_G2_UFMIN1\t250\t251\techo 251\n");
    EXPECT_TRUE(prompt.calls.empty());
    // A second session (a new dialog) appends to the same file.
    CParamWriteRecord again(&prompt, clock);
    // Without the trailing slash the same file must still be used, so a separator is added when
    // the folder lacks one.
    again.SetFolder(dir.Folder().substr(0, dir.Folder().size() - 1));  // without the trailing "/"
    ASSERT_TRUE(again.Append({WriteLine(110, 1, 2)}));
    // A record that never had SetLink called writes "-" for the link and 0 for the unit. Only the
    // length is compared, because that line carries the session's time.
    EXPECT_EQ(ReadText(path).size(),
              all.size() +
                  std::string("2026-12-16T14:31:01\twrite\t-\t0\t110\tPAR_G2_UFMIN1\t1\t2\techo 2\n").size());
}

// A last line with no newline is closed with one before new lines follow, so the earlier partial
// text stays as it was.
TEST_F(WriteRecordFile, ALineCutShortEarlierIsEndedBeforeTheNextOnes) {
    const std::string path = dir.Folder() + "parameter-writes.log";
    {
        std::ofstream f(path, std::ios::binary);
        f << "2026-12-16T14:00:00\twrite\tCOM1\t23\t10";  // a full disk stopped it here
    }
    CParamWriteRecord record(&prompt, clock);
    record.SetFolder(dir.Folder());
    record.SetLink("COM1", 23);
    ASSERT_TRUE(record.Append({WriteLine(107, 185, 190)}));
    EXPECT_EQ(ReadText(path),
              "2026-12-16T14:00:00\twrite\tCOM1\t23\t10\n"
              "2026-12-16T14:30:00\twrite\tCOM1\t23\t107\tPAR_G2_UFMIN1\t185\t190\techo 190\n");
}

// Opening a file under a path that is a regular file fails for every user, root included.
TEST_F(WriteRecordFile, AFailureIsShownOncePerSessionAndNeverThrows) {
    // A file where the folder should be: no user, not even root, can write there.
    const std::string notAFolder = dir.Folder() + "plain-file";
    std::ofstream(notAFolder) << "x";
    LoadLanguage({"MSG_WRITERECORD_ERR=Cannot write the record:"});
    CParamWriteRecord record(&prompt, clock);
    record.SetFolder(notAFolder);
    EXPECT_FALSE(record.Append({WriteLine(107, 185, 190)}));
    EXPECT_FALSE(record.Append({WriteLine(108, 185, 190)}));
    // Two failed appends in the same session must give exactly one prompt.
    ASSERT_EQ(prompt.calls.size(), 1u);
    // rfind at position 0 returning 0 means the message starts with the language text, a space,
    // and the full file path.
    EXPECT_EQ(prompt.Texts()[0].rfind("Cannot write the record: " + notAFolder + "/parameter-writes.log", 0),
              0u)
        << prompt.Texts()[0];
    // A new session allows the same failure to be shown once more.
    record.NewSession();
    EXPECT_FALSE(record.Append({WriteLine(109, 185, 190)}));
    EXPECT_EQ(prompt.calls.size(), 2u);
    // Without a prompt: just false.
    CParamWriteRecord quiet(nullptr, clock);
    quiet.SetFolder(notAFolder);
    EXPECT_FALSE(quiet.Append({WriteLine(107, 185, 190)}));
    LoadLanguage({});
}

TEST_F(WriteRecordFile, AReadOnlyFolderFailsForAnUnprivilegedUser) {
    const std::string folder = dir.Folder() + "readonly";
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // Beside it a folder anyone may write: the same user succeeds there, so a
    // failure above comes from the folder's mode alone.
    const std::string open = dir.Folder() + "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ::chmod(dir.Folder().c_str(), 0755);
    // The result is a bit mask in which 0 means everything went as expected. A value of 8 means
    // the control append to the writable folder failed, 1 or 2 mean the first or second append to
    // the read-only folder succeeded, and 4 means the prompt was not called exactly once. The
    // parent folder was opened to 0755 above so that a child running as another user can reach
    // both subfolders.
    auto attempt = [&]() -> int {
        CParamWriteRecord control(nullptr, clock);
        control.SetFolder(open);
        if (!control.Append({WriteLine(107, 185, 190)})) return 8;
        FakePrompt local;
        CParamWriteRecord record(&local, clock);
        record.SetFolder(folder);
        const bool ok = record.Append({WriteLine(107, 185, 190)});
        const bool again = record.Append({WriteLine(108, 185, 190)});
        return (ok ? 1 : 0) | (again ? 2 : 0) | (local.calls.size() == 1 ? 0 : 4);
    };
    int result;
    // The root user ignores permission bits, so the check runs directly only for other users.
    if (::geteuid() != 0) {
        result = attempt();
    } else {
        // Root ignores the folder's mode: check as nobody in a child.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group is changed before the user, because once the user id is dropped the
            // process may no longer change its group. _exit ends the child without running the
            // test framework's exit handlers in the copy; an exit status of 100 means the switch
            // of user failed.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
            ::_exit(attempt());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        result = WEXITSTATUS(status);
        if (result == 100) GTEST_SKIP() << "cannot become an unprivileged user here";
    }
    EXPECT_EQ(result, 0) << "both appends fail, one message";
    // A failed append must not leave an empty record file behind.
    EXPECT_FALSE(std::filesystem::exists(folder + "/parameter-writes.log"));
    ::chmod(folder.c_str(), 0755);
}

}  // namespace
