/*
 * Tests Startup::PrepareProcess in a temporary program folder. Each test writes language tables
 * and settings files into dir, then calls PrepareProcess with a FakePrompt that records every
 * prompt instead of showing it. It then checks the recorded prompts, the files left on disk,
 * AppSettings and the strings CLanguage returns. The fixture resets AppSettings before each test
 * and loads an empty language table after it, so neither settings nor translations carry over.
 * Help lookup is tested through HelpWindow::ShowProgramHelp with an opener that only records URLs.
 * The unreadable-file case forks a child that drops to the user nobody and sends its prompts back
 * through a pipe.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUrl>
#include <filesystem>
#include <functional>

#include "../TempExeDir.h"
#include "FakePrompt.h"
#include "app/Globals.h"
#include "app/Startup.h"
#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/HelpWindow.h"

namespace fs = std::filesystem;

namespace {

class StartupTest : public ::testing::Test {
protected:
    // Settings are process-wide, so each test starts from the defaults rather than from what an
    // earlier test saved or changed.
    void SetUp() override { AppSettings.SetDefaults(); }
    void TearDown() override {
        // Leave an empty table behind for the next test.
        std::u16string empty = TextUtil::FromUtf8(dir.Write("empty.lng", "").string());
        CLanguage::LoadFile(empty.c_str());
    }
    // This is where the settings file lives while the program folder is used; the system-install
    // test expects it never to appear here.
    fs::path SettingsFile() const { return dir.Path() / "CPL-QUORVEL5T.bin"; }

    TempExeDir dir;
    // Records each prompt's text, caption, buttons and icon; tests that loop clear calls
    // themselves.
    FakePrompt prompt;
};

}  // namespace

// With no settings file yet, start-up shows nothing, writes a settings file of 1491 bytes and
// loads Language/russian.lng, the default language name.
TEST_F(StartupTest, FirstStartShowsNothingAndCreatesTheSettingsFile) {
    dir.Write("Language/russian.lng", "IDC_BUT_CONN=Подключить\nHLP=help_ru.html\n");
    Startup::PrepareProcess(prompt);
    EXPECT_TRUE(prompt.calls.empty());
    ASSERT_TRUE(fs::exists(SettingsFile()));
    EXPECT_EQ(fs::file_size(SettingsFile()), 1491u);
    EXPECT_EQ(std::u16string(CLanguage::GetText(u"IDC_BUT_CONN")), u"Подключить");
}

TEST_F(StartupTest, FirstStartOfASystemInstallUsesTheUsersFolders) {
    dir.Write("Language/russian.lng", "IDC_BUT_CONN=Подключить\n");
    // Zero turns off use of the program folder; the test then expects settings under xdg-config
    // and the database folder under xdg-data, both inside dir.
    AppPaths::SetUsesProgramFolderForTesting(0);
    AppSettings.SetDefaults();  // as static initialisation would under this rule
    Startup::PrepareProcess(prompt);
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_EQ(fs::file_size(dir.Path() / "xdg-config/ats-panel/CPL-QUORVEL5T.bin"), 1491u);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "xdg-data/ats-panel/DB_Files"));
    // The stored database folder is the new default and ends in a slash.
    EXPECT_EQ(TextUtil::ToUtf8(std::u16string(AppSettings.m_szDbFolder)),
              (dir.Path() / "xdg-data/ats-panel/DB_Files/").string());
    // The language still comes from the program's folder, and nothing is written there.
    EXPECT_EQ(std::u16string(CLanguage::GetText(u"IDC_BUT_CONN")), u"Подключить");
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_FALSE(fs::exists(dir.Path() / "DB_Files"));
}

// A database folder already saved in the settings survives start-up unchanged, and start-up
// creates neither it nor the default data folder.
TEST_F(StartupTest, SystemInstallLeavesAChosenLogFolderAlone) {
    dir.Write("Language/russian.lng", "A=1\n");
    AppPaths::SetUsesProgramFolderForTesting(0);
    AppSettings.SetDefaults();
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(dir.Str() + "chosen/"));
    // Save returns 1 on success; the file must exist before start-up so the chosen folder is
    // loaded rather than defaulted.
    ASSERT_EQ(AppSettings.Save(), 1);
    Startup::PrepareProcess(prompt);
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_EQ(TextUtil::ToUtf8(std::u16string(AppSettings.m_szDbFolder)), dir.Str() + "chosen/");
    // Neither the chosen folder nor the unused default is made.
    EXPECT_FALSE(fs::exists(dir.Path() / "chosen"));
    EXPECT_FALSE(fs::exists(dir.Path() / "xdg-data"));
}

// A file of the expected size whose header differs only in the case of one letter is rejected with
// one error prompt, and the file is then rewritten with the expected header.
TEST_F(StartupTest, DamagedHeaderIsReportedOnceAndReset) {
    dir.Write("Language/russian.lng", "A=1\n");
    // The file has the same size as a good one and is all zero after the header, so only the
    // header can cause the rejection.
    std::string bytes(1491, '\0');
    bytes.replace(0, 19, "QUORVEL-5t settings");
    dir.Write("CPL-QUORVEL5T.bin", bytes);
    Startup::PrepareProcess(prompt);
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].text, u"settings.bin ERROR.\r\nReset to default.");
    EXPECT_EQ(prompt.calls[0].caption, u"ERROR");
    EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Error);
    EXPECT_EQ(TempExeDir::Read(SettingsFile()).substr(0, 19), "QUORVEL-5T settings");
}

// When the named table cannot be loaded, one error prompt shows the name exactly as stored, and
// GetText falls back to returning the key itself.
TEST_F(StartupTest, MissingLanguageFileIsNamedAndKeysStandIn) {
    struct Case {
        const char* name;
        std::u16string language;  // as stored in the settings
        std::u16string message;
    } cases[] = {
        {"default name", u"russian.lng", u"russian.lng ERROR."},
        {"configured name", u"deutsch.lng", u"deutsch.lng ERROR."},
        // A stored name may not reach outside Language/, even to a file that exists.
        {"name with a folder part", u"../outside.lng", u"../outside.lng ERROR."},
        {"empty name", u"", u" ERROR."},
    };
    // This file exists and is reachable as ../outside.lng from Language/, so that case shows the
    // name is refused, not merely missing.
    dir.Write("outside.lng", "IDC_BUT_CONN=outside\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // prompt and AppSettings are shared by all cases, so both are reset before each one.
        prompt.calls.clear();
        AppSettings.SetDefaults();
        TextUtil::CopyToArray(AppSettings.m_szLanguage, 128, c.language);
        AppSettings.Save();
        Startup::PrepareProcess(prompt);
        ASSERT_EQ(prompt.calls.size(), 1u);
        EXPECT_EQ(prompt.calls[0].text, c.message);
        EXPECT_EQ(prompt.calls[0].caption, u"ERROR");
        EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Error);
        EXPECT_EQ(std::u16string(CLanguage::GetText(u"IDC_BUT_CONN")), u"IDC_BUT_CONN");
    }
}

// ShowProgramHelp takes the document name from the HLP entry of the loaded table and opens
// Help/<name> in the executable's folder; a name with a path or a dot-dot name is refused, and
// nothing is opened.
TEST_F(StartupTest, HelpDocumentComesFromTheLanguageFile) {
    struct Case {
        const char* name;
        std::string file;
        std::string expected;  // relative to the executable's folder; "" for none
    } cases[] = {
        {"named document", "HLP=help_en.html\n", "Help/help_en.html"},
        {"no HLP key: the key names the file", "A=1\n", "Help/HLP"},
        {"a path is refused", "HLP=../../etc/passwd\n", ""},
        {"a dot-dot name is refused", "HLP=..\n", ""},
    };
    // Without an HLP entry GetText returns the key itself, which is why the second case expects
    // Help/HLP.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = TextUtil::FromUtf8(dir.Write("Language/x.lng", c.file).string());
        ASSERT_EQ(CLanguage::LoadFile(path.c_str()), 1);
        std::vector<QUrl> opened;
        // The opener records the URL and reports success instead of launching a viewer.
        bool named = HelpWindow::ShowProgramHelp(nullptr, [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        if (c.expected.empty()) {
            EXPECT_FALSE(named);
            EXPECT_TRUE(opened.empty());
            // A refused name also leaves no document path behind.
            EXPECT_EQ(HelpWindow::DocumentPath(), "");
        } else {
            EXPECT_TRUE(named);
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.Str() + c.expected)));
        }
    }
}

namespace {

// What a start-up run as the unprivileged user "nobody" showed, one text a
// line: root reads every file, so only such a run meets an unreadable one.
std::string ShownAsNobody(const fs::path& exeDir) {
    constexpr uid_t kNobody = 65534;
    int out[2];
    // The child's prompt text comes back through this pipe; the error strings returned here never
    // equal the expected text, so the caller's comparison fails visibly.
    if (::pipe(out) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(out[0]);
        // Only a root run drops privileges, and the group is set first because a process that has
        // left root can no longer change its group; exit code 3 marks a failed drop.
        if (::getuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
        // As for the parent: nobody may not write there, and would look in its own folder instead.
        AppPaths::SetExecutableDirForTesting(exeDir.string());
        AppPaths::SetUsesProgramFolderForTesting(1);
        // The child starts from defaults, as a fresh process would.
        AppSettings.SetDefaults();
        FakePrompt prompt;
        Startup::PrepareProcess(prompt);
        std::string text;
        for (const auto& c : prompt.calls)
            text += TextUtil::ToUtf8(c.caption) + "|" + std::to_string(static_cast<int>(c.icon)) + "|" +
                    TextUtil::ToUtf8(c.text) + "\n";
        // _exit ends the child without running the exit handlers it inherited from the parent;
        // code 4 marks a failed write.
        if (::write(out[1], text.data(), text.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    // Reads until end of file, which comes once the child has exited, because the parent already
    // closed its own write end.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    // Any run that does not exit normally with code 0 is returned as a status string instead of
    // prompt text.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed " + std::to_string(status);
    return text;
}

}  // namespace

// A settings file that is there but cannot be used is named once, with the
// reason, in fixed English like the other start-up messages; the program runs
// on the defaults and leaves the file alone.
TEST_F(StartupTest, ASettingsFileThatCannotBeReadIsReportedOnceAndKept) {
    // Three kinds of unusable entry at the settings path are tried in turn: a folder, a FIFO and a
    // symbolic link to a missing file.
    dir.Write("Language/russian.lng", "IDC_BUT_CONN=Подключить\n");
    const std::string head = "Settings file not read: ";
    const std::string tail =
        ".\r\nDefault settings are used; the file is left as it is:\r\n" + SettingsFile().string();
    const fs::path target = dir.Path() / "moved-away.bin";
    struct Case {
        const char* why;
        std::function<void()> make;
        std::function<bool()> kept;
    } cases[] = {
        {"it is a folder", [&] { fs::create_directory(SettingsFile()); },
         [&] { return fs::is_directory(SettingsFile()); }},
        {"it is a FIFO (named pipe)", [&] { ::mkfifo(SettingsFile().c_str(), 0600); },
         [&] { return fs::is_fifo(SettingsFile()); }},
        {"it is a link to a file that does not exist", [&] { fs::create_symlink(target, SettingsFile()); },
         [&] { return fs::is_symlink(SettingsFile()) && !fs::exists(target); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::error_code ec;
        // The error_code overload keeps a missing entry from throwing on the first case, and it
        // clears the previous case's entry.
        fs::remove_all(SettingsFile(), ec);
        c.make();
        prompt.calls.clear();
        AppSettings.SetDefaults();
        // Changing the port first shows that start-up puts the defaults back, since the check
        // below expects COM1.
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, u"changed");
        Startup::PrepareProcess(prompt);
        ASSERT_EQ(prompt.calls.size(), 1u);
        EXPECT_EQ(TextUtil::ToUtf8(prompt.calls[0].text), head + c.why + tail);
        EXPECT_EQ(prompt.calls[0].caption, u"ERROR");
        EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::Ok);
        EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Error);
        EXPECT_EQ(std::u16string(AppSettings.m_szPort), u"COM1");
        // The failed settings file does not stop the language table from loading.
        EXPECT_EQ(std::u16string(CLanguage::GetText(u"IDC_BUT_CONN")), u"Подключить");
        EXPECT_TRUE(c.kept());
    }

    // Unreadable (mode 000): the run goes as nobody when the tests run as root.
    std::error_code ec;
    fs::remove_all(SettingsFile(), ec);
    // A full-size file of known content, compared afterwards to show it was never rewritten.
    const std::string custom(1491, 'x');
    dir.Write("CPL-QUORVEL5T.bin", custom);
    ASSERT_EQ(::chmod(SettingsFile().c_str(), 0), 0);
    // Once it runs as nobody, the child must still enter the folder and read the language table,
    // so these are opened up while only the settings file stays at mode 000.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ::chmod((dir.Path() / "Language").c_str(), 0755);
    ::chmod((dir.Path() / "Language/russian.lng").c_str(), 0644);
    EXPECT_EQ(ShownAsNobody(dir.Path()), "ERROR|" + std::to_string(static_cast<int>(PromptIcon::Error)) +
                                             "|" + head + "no permission to read it" + tail + "\n");
    // Read access is restored so the test itself can compare the content.
    ASSERT_EQ(::chmod(SettingsFile().c_str(), 0600), 0);
    EXPECT_EQ(TempExeDir::Read(SettingsFile()), custom) << "never rewritten";
}
