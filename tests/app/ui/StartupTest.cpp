#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>

#include "../TempDir.h"
#include "AppPaths.h"
#include "AppSettings.h"
#include "CLanguage.h"
#include "FakePrompt.h"
#include "HelpWindow.h"
#include "Startup.h"
#include "TextUtil.h"

namespace fs = std::filesystem;

namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { AppSettings.SetDefaults(); }
    void TearDown() override {
        // Leave an empty table behind for the next test.
        std::u16string empty = TextUtil::FromUtf8(dir.Write("empty.lng", "").string());
        CLanguage::LoadFile(empty.c_str());
    }
    fs::path SettingsFile() const { return dir.Path() / "CPL-QUORVEL5T.bin"; }

    TempExeDir dir;
    FakePrompt prompt;
};

}  // namespace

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
    AppPaths::SetUsesProgramFolderForTesting(0);
    AppSettings.SetDefaults();  // as static initialisation would under this rule
    Startup::PrepareProcess(prompt);
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_EQ(fs::file_size(dir.Path() / "xdg-config/ats-panel/CPL-QUORVEL5T.bin"), 1491u);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "xdg-data/ats-panel/DB_Files"));
    EXPECT_EQ(TextUtil::ToUtf8(std::u16string(AppSettings.m_szDbFolder)),
              (dir.Path() / "xdg-data/ats-panel/DB_Files/").string());
    // The language still comes from the program's folder, and nothing is written there.
    EXPECT_EQ(std::u16string(CLanguage::GetText(u"IDC_BUT_CONN")), u"Подключить");
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_FALSE(fs::exists(dir.Path() / "DB_Files"));
}

TEST_F(StartupTest, SystemInstallLeavesAChosenLogFolderAlone) {
    dir.Write("Language/russian.lng", "A=1\n");
    AppPaths::SetUsesProgramFolderForTesting(0);
    AppSettings.SetDefaults();
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(dir.Str() + "chosen/"));
    ASSERT_EQ(AppSettings.Save(), 1);
    Startup::PrepareProcess(prompt);
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_EQ(TextUtil::ToUtf8(std::u16string(AppSettings.m_szDbFolder)), dir.Str() + "chosen/");
    // Neither the chosen folder nor the unused default is made.
    EXPECT_FALSE(fs::exists(dir.Path() / "chosen"));
    EXPECT_FALSE(fs::exists(dir.Path() / "xdg-data"));
}

TEST_F(StartupTest, DamagedHeaderIsReportedOnceAndReset) {
    dir.Write("Language/russian.lng", "A=1\n");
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
    dir.Write("outside.lng", "IDC_BUT_CONN=outside\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = TextUtil::FromUtf8(dir.Write("Language/x.lng", c.file).string());
        ASSERT_EQ(CLanguage::LoadFile(path.c_str()), 1);
        std::vector<QUrl> opened;
        bool named = HelpWindow::ShowProgramHelp(nullptr, [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        if (c.expected.empty()) {
            EXPECT_FALSE(named);
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(HelpWindow::DocumentPath(), "");
        } else {
            EXPECT_TRUE(named);
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.Str() + c.expected)));
        }
    }
}
