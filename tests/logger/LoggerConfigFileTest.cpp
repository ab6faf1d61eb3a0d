// The configuration file as the program meets it: files that are no
// configuration (a FIFO, a device, a folder, a huge or deeply nested file) are
// refused at once, at the start and on SIGHUP, and a file that holds the
// broker's password is said to be readable by everyone when it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"

using namespace loggertest;

namespace {

// The ats-logger binary in the folder named by ATS_BIN_DIR; every test here runs it as its own
// process, so each refusal is seen only through its exit status and its standard error.
std::string Program() {
    return std::string(ATS_BIN_DIR) + "/ats-logger";
}

// Joins "k1" to "kN" with dots, so Dotted(3) is "k1.k2.k3" and any count below 2 gives plain "k1";
// 40000 parts make one line of under 300000 bytes, far from the 1 MiB limit, so only the nesting
// check can refuse such a file.
std::string Dotted(int levels) {
    std::string key = "k1";
    for (int i = 2; i <= levels; ++i) key += ".k" + std::to_string(i);
    return key;
}

const char* kValid = "[[controller]]\nname = \"a\"\ntcp = \"127.0.0.1:1502\"\nlog_folder = \"/tmp/a\"\n";

// One refusal case: a label that also becomes the test's name, a maker that leaves the file and
// returns the path handed to --config, and the text that must follow that path on standard error.
struct HostileFile {
    const char* what;
    // Makes the file in dir (ending in "/") and returns its path.
    std::function<std::string(const std::string& dir)> make;
    std::string said;  // after "PATH" in the error
};

// Five rows are not regular files or lead to none, and six are regular files refused for their
// content; the device row ignores the folder and returns /dev/zero itself.
const HostileFile kHostileFiles[] = {
    {"fifo",
     [](const std::string& dir) {
         ::mkfifo((dir + "fifo.toml").c_str(), 0600);
         return dir + "fifo.toml";
     },
     ": not a regular file; refused"},
    {"endless device", [](const std::string&) { return std::string("/dev/zero"); },
     ": not a regular file; refused"},
    {"link to an endless device",
     [](const std::string& dir) {
         // The path is a symlink, yet the expected message is the device's, so the program judges
         // what the link leads to rather than the link.
         std::filesystem::create_symlink("/dev/zero", dir + "zero.toml");
         return dir + "zero.toml";
     },
     ": not a regular file; refused"},
    {"folder",
     [](const std::string& dir) {
         std::filesystem::create_directory(dir + "folder.toml");
         return dir + "folder.toml";
     },
     ": not a regular file; refused"},
    {"dangling link",
     [](const std::string& dir) {
         // "gone" is never made, so the link leads nowhere; this row expects "cannot be read"
         // instead of the not-regular message.
         std::filesystem::create_symlink(dir + "gone", dir + "dangling.toml");
         return dir + "dangling.toml";
     },
     ": cannot be read"},
    {"2 MiB",
     [](const std::string& dir) {
         std::string text = kValid;
         while (text.size() < 2 * 1024 * 1024) text += "# " + std::string(60, '-') + "\n";
         WriteFile(dir + "big.toml", text);
         return dir + "big.toml";
     },
     ":16647: the file is larger than 1 MiB"},
    {"40000 nested dotted keys",
     [](const std::string& dir) {
         WriteFile(dir + "dotted.toml", std::string(kValid) + Dotted(40000) + " = 1\n");
         return dir + "dotted.toml";
     },
     ":5: keys, tables and arrays nest deeper than 16 levels; refused"},
    {"40000 levels of table header",
     [](const std::string& dir) {
         WriteFile(dir + "header.toml", std::string(kValid) + "\n[" + Dotted(40000) + "]\n");
         return dir + "header.toml";
     },
     ":6: keys, tables and arrays nest deeper than 16 levels; refused"},
    {"40000 inline tables",
     [](const std::string& dir) {
         std::string text = std::string(kValid) + "t = ";
         for (int i = 0; i < 40000; ++i) text += "{t=";
         WriteFile(dir + "inline.toml", text + "1" + std::string(40000, '}') + "\n");
         return dir + "inline.toml";
     },
     ":5: keys, tables and arrays nest deeper than 16 levels; refused"},
    {"40000 arrays",
     [](const std::string& dir) {
         WriteFile(dir + "arrays.toml",
                   std::string(kValid) + "a = " + std::string(40000, '[') + std::string(40000, ']') + "\n");
         return dir + "arrays.toml";
     },
     ":5: keys, tables and arrays nest deeper than 16 levels; refused"},
    {"17 levels",
     [](const std::string& dir) {
         WriteFile(dir + "seventeen.toml", std::string(kValid) + "[" + Dotted(16) + "]\nx = 1\n");
         return dir + "seventeen.toml";
     },
     ":6: keys, tables and arrays nest deeper than 16 levels; refused"},
};

class LoggerHostileFile : public ::testing::TestWithParam<HostileFile> {};

// Under --check each row must end the program with status 2 and print the path followed at once by
// the row's text, which pins both the place and the reason.
TEST_P(LoggerHostileFile, RefusedAtOnceWithItsPlace) {
    TempDir dir;
    const std::string path = GetParam().make(dir.Folder());
    ChildProcess check({Program(), "--config", path, "--check"}, "/dev/null", dir.Folder() + "stderr.txt");
    ASSERT_TRUE(check.Started());
    EXPECT_EQ(check.Wait(), 2) << check.Stderr();
    EXPECT_NE(check.Stderr().find(path + GetParam().said), std::string::npos) << check.Stderr();
}

// Labels become test names by turning every byte that is not a letter or digit into '_', as "2
// MiB" into "2_MiB"; the cast to unsigned char keeps std::isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Rows, LoggerHostileFile, ::testing::ValuesIn(kHostileFiles),
                         [](const ::testing::TestParamInfo<HostileFile>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Sums the sizes of the folder's ".qmp" files; "x.qmp.zst" has the extension ".zst" and is not
// counted, and a folder not yet made gives 0 through the error code instead of a throw.
size_t LoggedBytes(const std::string& folder) {
    size_t bytes = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".qmp") bytes += e.file_size();
    return bytes;
}

// A reload from any of these keeps the running configuration, says why, and
// the program still stops on SIGTERM.
TEST(LoggerHostileFile, HangupKeepsTheRunningConfiguration) {
    TempDir dir;
    atssim::SimController sim;
    const int port = ServeTcp(sim, 220);
    ASSERT_GT(port, 0);
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, TcpController("a", port, 1, 300, dir.Folder() + "a"));
    ChildProcess logger({Program(), "--config", config}, "/dev/null", dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    // Logging has begun before any reload, so a later rise in these bytes shows the first
    // configuration still at work.
    ASSERT_TRUE(WaitFor([&] { return LoggedBytes(dir.Folder() + "a") > 0; })) << logger.Stderr();

    // The number of SIGHUPs sent so far; each wait asks for exactly that many "not reloaded"
    // lines, so every refusal must be reported once.
    size_t refused = 0;
    for (const char* row :
         {"40000 nested dotted keys", "fifo", "link to an endless device", "2 MiB", "folder"}) {
        // All five labels are rows of kHostileFiles, so the lookup always finds one before it is
        // dereferenced.
        const auto& hostile = *std::find_if(std::begin(kHostileFiles), std::end(kHostileFiles),
                                            [&](const HostileFile& h) { return std::string(h.what) == row; });
        TempDir other;
        // In place of the configuration, as a mistake or an attacker would leave it.
        std::filesystem::remove(config);
        // The old file was removed first because a folder cannot be renamed over an existing
        // regular file; rename then moves the hostile file, or the link itself rather than its
        // target, to the configuration's path.
        std::filesystem::rename(hostile.make(other.Folder()), config);
        logger.Signal(SIGHUP);
        ++refused;
        ASSERT_TRUE(WaitFor([&] { return Count(logger.Stderr(), "not reloaded") == refused; }))
            << row << "\n"
            << logger.Stderr();
        const size_t before = LoggedBytes(dir.Folder() + "a");
        // After each refusal the bytes must grow again: the controller of the first configuration
        // is still polled.
        ASSERT_TRUE(WaitFor([&] { return LoggedBytes(dir.Folder() + "a") > before; }))
            << row << logger.Stderr();
        std::error_code ec;
        // remove_all because the last maker may have left a folder; the error code swallows a path
        // already gone.
        std::filesystem::remove_all(config, ec);
    }
    const std::string err = logger.Stderr();
    EXPECT_NE(err.find(config + ":5: keys, tables and arrays nest deeper"), std::string::npos) << err;
    // The FIFO, the link to /dev/zero and the folder are the three rows here that give the
    // not-regular message.
    EXPECT_EQ(Count(err, config + ": not a regular file; refused"), 3u) << err;
    EXPECT_NE(err.find("larger than 1 MiB"), std::string::npos) << err;
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(), 0) << logger.Stderr();
}

// A row of the mode table: whether the file holds an MQTT password, the mode it is given, and
// whether the warning must appear.
struct ModeCase {
    const char* what;
    bool password;
    mode_t mode;
    bool warned;
};

class LoggerConfigMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LoggerConfigMode, PasswordReadableByEveryoneIsSaid) {
    const ModeCase& c = GetParam();
    TempDir dir;
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, std::string("[mqtt]\nhost = \"127.0.0.1\"\nusername = \"ats\"\n") +
                          (c.password ? "password = \"secret\"\n" : "") + kValid);
    // chmod sets exactly the row's bits; the umask plays no part in it.
    ASSERT_EQ(::chmod(config.c_str(), c.mode), 0);
    ChildProcess check({Program(), "--config", config, "--check"}, "/dev/null", dir.Folder() + "stderr.txt");
    ASSERT_TRUE(check.Started());
    // The warning never refuses the file: --check still exits 0.
    EXPECT_EQ(check.Wait(), 0) << check.Stderr();
    const std::string err = check.Stderr();
    EXPECT_EQ(err.find(config + ": holds the MQTT password and every user may read it") != std::string::npos,
              c.warned)
        << c.what << ": " << err;
    if (c.warned) {
        EXPECT_NE(err.find("chmod 0640 " + config), std::string::npos) << err;
    }
    // No line of standard error may echo the password's value.
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
}

// Only a password that others may read warns: 0640 lets the group read and stays silent, and 0644
// without a password stays silent too.
const ModeCase kModeCases[] = {
    {"readable by others", true, 0644, true},
    {"group and owner only", true, 0640, false},
    {"owner only", true, 0600, false},
    {"no password", false, 0644, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, LoggerConfigMode, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
