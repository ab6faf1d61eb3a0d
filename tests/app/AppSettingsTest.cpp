#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TempExeDir.h"
#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"

namespace fs = std::filesystem;

namespace {

// Little-endian field readers for checking the file byte by byte.
uint32_t U32At(const std::string& b, size_t off) {
    return static_cast<uint8_t>(b[off]) | (static_cast<uint8_t>(b[off + 1]) << 8) |
           (static_cast<uint8_t>(b[off + 2]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[off + 3])) << 24);
}
std::u16string StrAt(const std::string& b, size_t off, size_t units) {
    std::u16string s;
    for (size_t i = 0; i < units; ++i) {
        char16_t c = static_cast<char16_t>(static_cast<uint8_t>(b[off + 2 * i]) |
                                           (static_cast<uint8_t>(b[off + 2 * i + 1]) << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}
void PutU32(std::string& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutStr(std::string& b, size_t off, size_t units, std::u16string_view s) {
    for (size_t i = 0; i < units; ++i) {
        char16_t c = i < s.size() ? s[i] : 0;
        b[off + 2 * i] = static_cast<char>(c & 0xFF);
        b[off + 2 * i + 1] = static_cast<char>(c >> 8);
    }
}

// A complete file whose every field differs from the default.
std::string CustomFile() {
    std::string b(1491, '\0');
    std::memcpy(b.data(), "QUORVEL-5T settings", 19);
    PutStr(b, 19, 128, u"english.lng");
    PutStr(b, 275, 64, u"Modbus TCP");
    PutU32(b, 403, 4);
    PutU32(b, 407, 2);
    PutU32(b, 411, 0);
    PutU32(b, 415, 1);
    PutU32(b, 419, 0xC0A80105);
    PutU32(b, 423, 1502);
    PutU32(b, 427, 17);
    PutStr(b, 431, 16, u"secret");
    PutU32(b, 463, 0);
    PutStr(b, 467, 512, u"/var/log/ats/");
    return b;
}

// The start-up message for a settings file that is there but was not read.
std::u16string NotReadText(const std::string& why, const std::string& path) {
    return TextUtil::FromUtf8("Settings file not read: " + why +
                              ".\r\nDefault settings are used; the file is left as it is:\r\n" + path);
}

std::u16string S(const char16_t* field, size_t n) {
    return std::u16string(field, TextUtil::Length(field, n));
}

class AppSettingsTest : public ::testing::Test {
protected:
    fs::path File() const { return dir.Path() / "CPL-QUORVEL5T.bin"; }
    TempExeDir dir;
};

}  // namespace

TEST_F(AppSettingsTest, FirstStartWritesDefaultsOwnerOnly) {
    CAppSettings s;
    EXPECT_EQ(s.Load(), 1);
    ASSERT_TRUE(fs::exists(File()));
    std::string b = TempExeDir::Read(File());
    ASSERT_EQ(b.size(), 1491u);
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the Modbus password";

    EXPECT_EQ(b.substr(0, 19), "QUORVEL-5T settings");
    EXPECT_EQ(StrAt(b, 19, 128), u"russian.lng");
    EXPECT_EQ(StrAt(b, 275, 64), u"COM1");
    EXPECT_EQ(U32At(b, 403), 2u);
    EXPECT_EQ(U32At(b, 407), 0u);
    EXPECT_EQ(U32At(b, 411), 1u);
    EXPECT_EQ(U32At(b, 415), 0u);
    EXPECT_EQ(U32At(b, 419), 0x7F000001u);
    EXPECT_EQ(U32At(b, 423), 502u);
    EXPECT_EQ(U32At(b, 427), 1u);
    EXPECT_EQ(StrAt(b, 431, 16), u"kivro");
    EXPECT_EQ(U32At(b, 463), 1u);
    EXPECT_EQ(StrAt(b, 467, 512), TextUtil::FromUtf8(dir.Str() + "DB_Files/"));
    EXPECT_EQ(s.m_nTimeout, 500);
}

TEST_F(AppSettingsTest, SaveTightensPermissionsOfAnExistingFile) {
    dir.Write("CPL-QUORVEL5T.bin", "x");
    ::chmod(File().c_str(), 0644);
    CAppSettings s;
    EXPECT_EQ(s.Save(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(File()), 1491u);
}

TEST_F(AppSettingsTest, FullFileRoundTrip) {
    dir.Write("CPL-QUORVEL5T.bin", CustomFile());
    CAppSettings s;
    ASSERT_EQ(s.Load(), 1);
    EXPECT_EQ(S(s.m_szLanguage, 128), u"english.lng");
    EXPECT_EQ(S(s.m_szPort, 64), u"Modbus TCP");
    EXPECT_EQ(s.m_nSpeed, 4);
    EXPECT_EQ(s.m_nParity, 2);
    EXPECT_EQ(s.m_nStopBits, 0);
    EXPECT_EQ(s.m_nProtocol, 1);
    EXPECT_EQ(s.m_dwIpAddress, 0xC0A80105u);
    EXPECT_EQ(s.m_nTcpPort, 1502);
    EXPECT_EQ(s.m_nTimeout, 1000);
    EXPECT_EQ(s.m_nUnitId, 17);
    EXPECT_EQ(S(s.m_szPassword, 16), u"secret");
    EXPECT_EQ(s.m_bDatabase, 0);
    EXPECT_EQ(S(s.m_szDbFolder, 512), u"/var/log/ats/");
    // Loading does not rewrite a good file, and saving gives back the same bytes.
    EXPECT_EQ(TempExeDir::Read(File()), CustomFile());
    ASSERT_EQ(s.Save(), 1);
    EXPECT_EQ(TempExeDir::Read(File()), CustomFile());
}

// A wrong or short header: defaults, the file rewritten, result 0.
TEST_F(AppSettingsTest, BadHeaderResetsAndRewrites) {
    const std::string good = CustomFile();
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"one letter in other case", "qUORVEL-5T settings" + good.substr(19)},
        {"last byte differs", "QUORVEL-5T setting_" + good.substr(19)},
        {"shorter than the header", "QUORVEL-5T"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("CPL-QUORVEL5T.bin", c.bytes);
        CAppSettings s;
        TextUtil::CopyToArray(s.m_szPort, 64, u"changed");
        EXPECT_EQ(s.Load(), 0);
        EXPECT_EQ(S(s.m_szPort, 64), u"COM1");
        std::string after = TempExeDir::Read(File());
        ASSERT_EQ(after.size(), 1491u);
        EXPECT_EQ(StrAt(after, 275, 64), u"COM1");
    }
}

// A good header with the file cut anywhere: each field is taken only when it
// was read in full; the rest keep their defaults; no rewrite.
TEST_F(AppSettingsTest, ShortFileTakesOnlyCompleteFields) {
    struct Field {
        const char* name;
        size_t end;  // offset just past the field
        std::function<bool(const CAppSettings&)> isCustom;
    };
    const std::vector<Field> fields = {
        {"language", 275, [](const CAppSettings& s) { return S(s.m_szLanguage, 128) == u"english.lng"; }},
        {"port", 403, [](const CAppSettings& s) { return S(s.m_szPort, 64) == u"Modbus TCP"; }},
        {"speed", 407, [](const CAppSettings& s) { return s.m_nSpeed == 4; }},
        {"parity", 411, [](const CAppSettings& s) { return s.m_nParity == 2; }},
        {"stop bits", 415, [](const CAppSettings& s) { return s.m_nStopBits == 0; }},
        {"protocol", 419, [](const CAppSettings& s) { return s.m_nProtocol == 1; }},
        {"address", 423, [](const CAppSettings& s) { return s.m_dwIpAddress == 0xC0A80105u; }},
        {"tcp port", 427, [](const CAppSettings& s) { return s.m_nTcpPort == 1502; }},
        {"unit id", 431, [](const CAppSettings& s) { return s.m_nUnitId == 17; }},
        {"password", 463, [](const CAppSettings& s) { return S(s.m_szPassword, 16) == u"secret"; }},
        {"database", 467, [](const CAppSettings& s) { return s.m_bDatabase == 0; }},
        {"folder", 1491, [](const CAppSettings& s) { return S(s.m_szDbFolder, 512) == u"/var/log/ats/"; }},
    };
    const std::string full = CustomFile();
    for (size_t cut : {19u, 20u, 274u, 275u, 300u, 403u, 405u, 423u, 424u, 431u, 450u, 467u, 1000u, 1490u}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        dir.Write("CPL-QUORVEL5T.bin", full.substr(0, cut));
        CAppSettings s;
        EXPECT_EQ(s.Load(), 1);
        for (const Field& f : fields) EXPECT_EQ(f.isCustom(s), f.end <= cut) << f.name;
        // The time-out follows the port that is in the record after the TCP port.
        EXPECT_EQ(s.m_nTimeout, cut >= 403 ? 1000 : 500);
        // An empty (missing) folder is the default folder.
        if (cut < 1491) {
            EXPECT_EQ(S(s.m_szDbFolder, 512), TextUtil::FromUtf8(dir.Str() + "DB_Files/"));
        }
        EXPECT_EQ(fs::file_size(File()), cut) << "a short file is not rewritten";
    }
}

TEST_F(AppSettingsTest, TimeoutFollowsExactPortName) {
    struct Case {
        std::u16string port;
        int timeout;
    } cases[] = {
        {u"Modbus TCP", 1000}, {u"modbus tcp", 500}, {u"Modbus TCP ", 500}, {u"COM1", 500}, {u"", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TextUtil::ToUtf8(c.port));
        std::string b = CustomFile();
        PutStr(b, 275, 64, c.port);
        dir.Write("CPL-QUORVEL5T.bin", b);
        CAppSettings s;
        ASSERT_EQ(s.Load(), 1);
        EXPECT_EQ(s.m_nTimeout, c.timeout);
        // Between load and save a changed port leaves the time-out alone...
        TextUtil::CopyToArray(s.m_szPort, 64, c.timeout == 1000 ? u"COM2" : u"Modbus TCP");
        EXPECT_EQ(s.m_nTimeout, c.timeout);
        // ...and saving recomputes it.
        s.Save();
        EXPECT_EQ(s.m_nTimeout, c.timeout == 1000 ? 500 : 1000);
    }
}

TEST_F(AppSettingsTest, StringsEndAtTheirArrays) {
    std::string b = CustomFile();
    // Port array full, no NUL: cut at its last element.
    PutStr(b, 275, 64, std::u16string(64, u'A'));
    // Language with garbage after its NUL: ignored.
    PutStr(b, 19, 128, std::u16string(u"de.lng\0junk", 11));
    // Empty folder: replaced by the default.
    PutStr(b, 467, 512, u"");
    dir.Write("CPL-QUORVEL5T.bin", b);
    CAppSettings s;
    ASSERT_EQ(s.Load(), 1);
    EXPECT_EQ(S(s.m_szPort, 64), std::u16string(63, u'A'));
    EXPECT_EQ(s.m_szPort[63], 0);
    EXPECT_EQ(S(s.m_szLanguage, 128), u"de.lng");
    EXPECT_EQ(S(s.m_szDbFolder, 512), TextUtil::FromUtf8(dir.Str() + "DB_Files/"));
    EXPECT_FALSE(s.IsTcp());
}

TEST_F(AppSettingsTest, OutOfRangeValuesAreKeptAndColoursAreNeverStored) {
    std::string b = CustomFile();
    PutU32(b, 403, 99);
    PutU32(b, 427, 0xFFFFFFFF);
    dir.Write("CPL-QUORVEL5T.bin", b);
    CAppSettings s;
    ASSERT_EQ(s.Load(), 1);
    EXPECT_EQ(s.m_nSpeed, 99);
    EXPECT_EQ(s.m_nUnitId, -1);
    EXPECT_EQ(s.m_clrBack, RGB(51, 51, 55));
    EXPECT_EQ(s.m_clrText, RGB(218, 218, 218));
    EXPECT_EQ(s.m_clrValue, RGB(57, 135, 214));
    EXPECT_EQ(s.m_clrBack, 0x373333u);
    EXPECT_EQ(s.m_clrValue, 0xD68739u);
}

TEST_F(AppSettingsTest, UnwritableFolderFailsSilently) {
    AppPaths::SetExecutableDirForTesting((dir.Path() / "missing" / "deeper").string());
    // The user's configuration folder cannot be made either: a file is in the way.
    dir.Write("not-a-folder", "x");
    ::setenv("XDG_CONFIG_HOME", (dir.Path() / "not-a-folder" / "config").c_str(), 1);
    CAppSettings s;
    EXPECT_EQ(s.Save(), 0);
    // A missing file still loads as the defaults; the failed rewrite is silent.
    TextUtil::CopyToArray(s.m_szPort, 64, u"COM7");
    EXPECT_EQ(s.Load(), 1);
    EXPECT_EQ(S(s.m_szPort, 64), u"COM1");
    EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
}

TEST_F(AppSettingsTest, DefaultFolderIsCutToItsArray) {
    std::string longDir = dir.Str() + std::string(600, 'd');
    AppPaths::SetExecutableDirForTesting(longDir);
    AppPaths::SetUsesProgramFolderForTesting(1);  // the folder need not exist for this
    CAppSettings s;
    EXPECT_EQ(TextUtil::Length(s.m_szDbFolder, 512), 511u);
    EXPECT_EQ(s.m_szDbFolder[511], 0);
}

// Settings that exist but cannot be read (a file of another user, permissions
// gone wrong) are never overwritten: the run goes on defaults. Root reads any
// file, so then the load runs in a child as the unprivileged user "nobody".
TEST_F(AppSettingsTest, UnreadableFileIsLeftAloneAndDefaultsAreUsed) {
    const std::string custom = CustomFile();
    const fs::path file = dir.Write("CPL-QUORVEL5T.bin", custom);
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);  // writable, not readable: a save would go through
    auto check = [&file] {
        // The program's folder, as for the parent: nobody may not write there,
        // and the load would look in nobody's own folder instead.
        AppPaths::SetUsesProgramFolderForTesting(1);
        CAppSettings s;
        TextUtil::CopyToArray(s.m_szPort, 64, u"changed");
        if (s.Load() != 1) return 1;
        CAppSettings defaults;
        if (S(s.m_szPort, 64) != u"COM1" || s.m_nUnitId != 1 ||
            S(s.m_szDbFolder, 512) != S(defaults.m_szDbFolder, 512))
            return 2;
        if (s.NotReadMessage() != NotReadText("no permission to read it", file.string())) return 4;
        return 0;
    };
    if (root) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
            ::_exit(check());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: load result, 2: not the defaults, 3: could not become nobody, 4: message";
    } else {
        EXPECT_EQ(check(), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(TempExeDir::Read(file), custom);
}

// A folder or a FIFO under the settings file's name: treated as no settings
// (defaults, result 1, so no "reset" box at every start) and left as it is; a
// save never sends the record into a FIFO.
TEST_F(AppSettingsTest, FolderOrFifoInPlaceOfTheFileGivesDefaultsAndStays) {
    struct Case {
        const char* what;
        bool fifo;
    };
    for (const Case& c : {Case{"folder", false}, Case{"fifo", true}}) {
        fs::remove_all(File());
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
        } else {
            fs::create_directory(File());
        }
        // A reader on the FIFO, so that a careless write would succeed.
        const int reader = c.fifo ? ::open(File().c_str(), O_RDONLY | O_NONBLOCK) : -1;
        CAppSettings s;
        TextUtil::CopyToArray(s.m_szPort, 64, u"changed");
        EXPECT_EQ(s.Load(), 1) << c.what;
        EXPECT_EQ(S(s.m_szPort, 64), u"COM1") << c.what;
        EXPECT_EQ(s.Save(), 0) << c.what;
        if (c.fifo) {
            char buf[16];
            EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "nothing went into the FIFO";
            ::close(reader);
            EXPECT_TRUE(fs::is_fifo(File()));
        } else {
            EXPECT_TRUE(fs::is_directory(File()));
        }
    }
}

// Whatever stands under the settings file's name and cannot be read as a
// file: the defaults, nothing written (a dangling link's target is not
// created), and a message that names the reason. Opening a FIFO must not wait
// for a writer: each load runs in a child that an alarm would end.
TEST_F(AppSettingsTest, AFileThatCannotBeReadIsNamedWithTheReasonAndLeftAlone) {
    const fs::path target = dir.Path() / "elsewhere.bin";
    struct Case {
        const char* why;
        std::function<void()> make;
        std::function<bool()> unchanged;
    } cases[] = {
        {"it is a folder", [&] { fs::create_directory(File()); }, [&] { return fs::is_directory(File()); }},
        {"it is a FIFO (named pipe)", [&] { ::mkfifo(File().c_str(), 0600); },
         [&] { return fs::is_fifo(File()); }},
        {"it is a link to a file that does not exist", [&] { fs::create_symlink(target, File()); },
         [&] { return fs::is_symlink(File()) && !fs::exists(target); }},
        {"its links form a loop",
         [&] {
             fs::create_symlink(dir.Path() / "loop", File());
             fs::create_symlink(File(), dir.Path() / "loop");
         },
         [&] { return fs::is_symlink(File()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::error_code ec;
        fs::remove_all(File(), ec);
        fs::remove(dir.Path() / "loop", ec);
        c.make();
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(20);  // a load that blocks ends here, and the test fails below
            CAppSettings s;
            TextUtil::CopyToArray(s.m_szPort, 64, u"changed");
            const int r = s.Load();
            const std::string text = TextUtil::ToUtf8(s.NotReadMessage());
            if (::write(out[1], text.data(), text.size()) < 0) ::_exit(3);
            ::_exit(r != 1 ? 1 : S(s.m_szPort, 64) != u"COM1" ? 2 : 0);
        }
        ::close(out[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the load did not end (blocked?)";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: load result, 2: not the defaults";
        EXPECT_EQ(TextUtil::FromUtf8(text), NotReadText(c.why, File().string()));
        EXPECT_TRUE(c.unchanged());
    }
    // A missing file, a good one and a damaged one have nothing to say here.
    fs::remove(File());
    fs::remove(dir.Path() / "loop");
    for (int i = 0; i < 3; ++i) {
        if (i == 1) dir.Write("CPL-QUORVEL5T.bin", CustomFile());
        if (i == 2) dir.Write("CPL-QUORVEL5T.bin", "damaged");
        CAppSettings s;
        s.Load();
        EXPECT_EQ(s.NotReadMessage(), u"") << i;
    }
}

// The reasons an open can fail with, in fixed English.
TEST_F(AppSettingsTest, OpenErrorsAreNamedInFixedEnglish) {
    struct Case {
        int error;
        const char* why;
    } cases[] = {
        {EACCES, "no permission to read it"},   {EPERM, "no permission to read it"},
        {ELOOP, "its links form a loop"},       {ENOTDIR, "a part of its path is not a folder"},
        {EIO, "it cannot be opened (error 5)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextUtil::ToUtf8(CAppSettings::OpenErrorText(c.error)), c.why) << c.error;
}
