// Where the settings file and the default log folder live: beside the
// executable when its folder is the user's, else in the user's XDG folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "TempExeDir.h"
#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"

namespace fs = std::filesystem;

namespace {

std::u16string S(const char16_t* field, size_t n) {
    return std::u16string(field, TextUtil::Length(field, n));
}

mode_t Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sets or clears an environment variable for one test and puts it back.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : m_name(name) {
        if (const char* old = ::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace

TEST(UserFolders, SystemFoldersAreThoseUnderUsr) {
    struct Case {
        const char* dir;
        bool system;
        // clang-format off
    } cases[] = {
        {"/usr/lib/ats-panel/", true}, {"/usr/local/lib/ats-panel/", true}, {"/usr/", true},
        {"/opt/ats-panel/", false},    {"/home/tech/ats/", false},          {"/usrdata/ats/", false},
        {"/tmp/usr/ats/", false},      {"", false},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(AppPaths::IsSystemFolder(c.dir), c.system) << c.dir;
}

TEST(UserFolders, ProgramFolderIsUsedOnlyWhenWritableAndNotSystem) {
    TempExeDir dir;
    EXPECT_TRUE(AppPaths::UsesProgramFolder());
    // Even root cannot write into a folder that does not exist.
    AppPaths::SetExecutableDirForTesting((dir.Path() / "gone").string());
    EXPECT_FALSE(AppPaths::UsesProgramFolder());
    // Root may write /usr/lib, but it belongs to the package.
    AppPaths::SetExecutableDirForTesting("/usr/lib/ats-panel");
    EXPECT_FALSE(AppPaths::UsesProgramFolder());
    if (::geteuid() != 0) {
        fs::create_directories(dir.Path() / "ro");
        fs::permissions(dir.Path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        AppPaths::SetExecutableDirForTesting((dir.Path() / "ro").string());
        EXPECT_FALSE(AppPaths::UsesProgramFolder());
        fs::permissions(dir.Path() / "ro", fs::perms::owner_all);
    }
}

TEST(UserFolders, XdgHomesFollowTheVariablesOrHome) {
    struct Case {
        const char* config;  // XDG_CONFIG_HOME, nullptr: unset
        const char* data;    // XDG_DATA_HOME
        const char* home;
        std::string wantConfig;
        std::string wantData;
    } cases[] = {
        {"/x/cfg", "/x/data/", "/home/t", "/x/cfg/", "/x/data/"},
        {nullptr, nullptr, "/home/t", "/home/t/.config/", "/home/t/.local/share/"},
        {"", "", "/home/t/", "/home/t/.config/", "/home/t/.local/share/"},
        // Relative values are invalid by the XDG rules and are ignored.
        {"cfg", "./data", "/home/t", "/home/t/.config/", "/home/t/.local/share/"},
    };
    for (const Case& c : cases) {
        EnvVar config("XDG_CONFIG_HOME", c.config);
        EnvVar data("XDG_DATA_HOME", c.data);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(AppPaths::UserConfigHome(), c.wantConfig) << (c.config ? c.config : "(unset)");
        EXPECT_EQ(AppPaths::UserDataHome(), c.wantData) << (c.data ? c.data : "(unset)");
    }
    // Without HOME the passwd entry still names a home.
    EnvVar config("XDG_CONFIG_HOME", nullptr);
    EnvVar home("HOME", nullptr);
    EXPECT_EQ(AppPaths::UserConfigHome().front(), '/');
    EXPECT_NE(AppPaths::UserConfigHome(), "/.config/");
}

TEST(UserFolders, UnwritableProgramFolderKeepsSettingsInTheUsersFolders) {
    TempExeDir dir;
    AppPaths::SetUsesProgramFolderForTesting(0);
    const fs::path configDir = dir.Path() / "xdg-config" / "ats-panel";
    const fs::path dbDir = dir.Path() / "xdg-data" / "ats-panel" / "DB_Files";
    EXPECT_EQ(AppPaths::SettingsDir(), configDir.string() + "/");
    EXPECT_EQ(AppPaths::DefaultDbDir(), dbDir.string() + "/");

    CAppSettings s;
    EXPECT_EQ(S(s.m_szDbFolder, 512), TextUtil::FromUtf8(dbDir.string() + "/"));
    // First start: the file is created with its folder, owner-only.
    ASSERT_EQ(s.Load(), 1);
    ASSERT_TRUE(fs::exists(configDir / "CPL-QUORVEL5T.bin"));
    EXPECT_EQ(fs::file_size(configDir / "CPL-QUORVEL5T.bin"), CAppSettings::kFileSize);
    EXPECT_EQ(Mode(configDir), 0700u);
    EXPECT_EQ(Mode(configDir / "CPL-QUORVEL5T.bin"), 0600u);

    // Saved values come back at the next start.
    TextUtil::CopyToArray(s.m_szPort, 64, CAppSettings::kTcpPortName);
    s.m_nTcpPort = 1502;
    s.m_nUnitId = 9;
    ASSERT_EQ(s.Save(), 1);
    CAppSettings again;
    ASSERT_EQ(again.Load(), 1);
    EXPECT_EQ(S(again.m_szPort, 64), u"Modbus TCP");
    EXPECT_EQ(again.m_nTcpPort, 1502);
    EXPECT_EQ(again.m_nUnitId, 9);
    EXPECT_EQ(again.m_nTimeout, 1000);

    // Nothing was written beside the executable.
    EXPECT_FALSE(fs::exists(dir.Path() / "CPL-QUORVEL5T.bin"));
    EXPECT_FALSE(fs::exists(dir.Path() / "DB_Files"));
}

TEST(UserFolders, UsersFileIsPreferredAndAnEmptyFolderFieldGetsTheUsersDefault) {
    TempExeDir dir;
    // A file beside the executable is not read once the folder is not the user's.
    std::string other(CAppSettings::kFileSize, '\0');
    std::memcpy(other.data(), CAppSettings::kHeader, CAppSettings::kHeaderSize);
    other[275] = 'X';
    dir.Write("CPL-QUORVEL5T.bin", other);
    AppPaths::SetUsesProgramFolderForTesting(0);
    std::string users(CAppSettings::kFileSize, '\0');
    std::memcpy(users.data(), CAppSettings::kHeader, CAppSettings::kHeaderSize);
    users[275] = 'U';  // port "U", folder left empty
    dir.Write("xdg-config/ats-panel/CPL-QUORVEL5T.bin", users);
    CAppSettings s;
    ASSERT_EQ(s.Load(), 1);
    EXPECT_EQ(S(s.m_szPort, 64), u"U");
    EXPECT_EQ(S(s.m_szDbFolder, 512),
              TextUtil::FromUtf8((dir.Path() / "xdg-data/ats-panel/DB_Files/").string()));
    EXPECT_EQ(TempExeDir::Read(dir.Path() / "CPL-QUORVEL5T.bin"), other);
}

TEST(UserFolders, WritableProgramFolderLeavesTheUsersFoldersAlone) {
    TempExeDir dir;
    CAppSettings s;
    EXPECT_EQ(S(s.m_szDbFolder, 512), TextUtil::FromUtf8(dir.Str() + "DB_Files/"));
    ASSERT_EQ(s.Load(), 1);
    EXPECT_TRUE(fs::exists(dir.Path() / "CPL-QUORVEL5T.bin"));
    EXPECT_FALSE(fs::exists(dir.Path() / "xdg-config"));
    EXPECT_FALSE(fs::exists(dir.Path() / "xdg-data"));
}

TEST(UserFolders, MakeFoldersCreatesParentsAndStopsAtAFile) {
    TempExeDir dir;
    const fs::path deep = dir.Path() / "a" / "b" / "c";
    EXPECT_TRUE(AppPaths::MakeFolders(deep.string() + "/", 0700));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(Mode(deep), 0700u);
    EXPECT_TRUE(AppPaths::MakeFolders(deep.string(), 0700));  // already there
    dir.Write("file", "x");
    EXPECT_FALSE(AppPaths::MakeFolders((dir.Path() / "file" / "sub").string(), 0700));
    EXPECT_FALSE(AppPaths::MakeFolders("", 0700));
}
