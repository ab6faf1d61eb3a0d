/*
 * Tests of the viewer's text lookup and of how it finds the panel's language. Text takes an entry
 * from the loaded language file first, then from the built-in English table, and otherwise returns
 * the key itself. The table is checked against the shipped english and russian files, which
 * KeyList reads. LoadPanelLanguage picks the language file named in the panel's settings, or a
 * default when there are no settings, and can report the log folder stored there; in neither case
 * does it write a settings file. Tests that load a language clear it afterwards with
 * ClearLanguage, since the table stays loaded between tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "ViewerTestUtil.h"
#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "viewer/core/ViewerText.h"

namespace {

// The QMP_ entries of the panel's two language files, by language.
std::map<std::string, std::map<std::string, std::string>> KeyList() {
    std::map<std::string, std::map<std::string, std::string>> blocks;
    for (const char* language : {"english", "russian"}) {
        // A file that cannot be opened gives an empty map for that language.
        std::ifstream f(std::string(ATS_SOURCE_DIR) + "/Language/" + language + ".lng");
        std::string line;
        while (std::getline(f, line)) {
            // A trailing \r is dropped, so files with Windows line ends give the same values.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("QMP_", 0) != 0) continue;
            const auto eq = line.find('=');
            // The key is everything before the first '=' and the value everything after it; a QMP_
            // line without '=' is skipped.
            if (eq != std::string::npos) blocks[language][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return blocks;
}

}  // namespace

TEST(ViewerText, LanguageFirstThenEnglishThenKey) {
    TempDir dir;
    const std::string lng = dir.File("test.lng");
    std::ofstream(lng) << "QMP_RESET=\xD0\xA1\xD0\xB1\xD1\x80\xD0\xBE\xD1\x81\n";  // "Сброс"
    // LoadFile returns 1 on success, as vt::LoadLanguage also expects.
    ASSERT_EQ(CLanguage::LoadFile(TextUtil::FromUtf8(lng).c_str()), 1);
    EXPECT_EQ(qmp::Text(u"QMP_RESET"), u"\u0421\u0431\u0440\u043E\u0441");
    // QMP_COL_DAY is not in the loaded file, so the English table supplies it.
    EXPECT_EQ(qmp::Text(u"QMP_COL_DAY"), u"Day");
    EXPECT_EQ(qmp::Text(u"QMP_NOT_A_KEY"), u"QMP_NOT_A_KEY");
    EXPECT_EQ(qmp::TextArgs(u"QMP_NOTE_UNKNOWN_TYPE", {u"4", u"7"}),
              u"Column 4 has the unknown type code 7 and is not shown.");
    EXPECT_EQ(qmp::NoteText({qmp::NoteKind::PartialRecord, 100, 0}),
              u"The last record is incomplete (100 bytes) and is not shown.");
    vt::ClearLanguage();
}

TEST(ViewerText, EveryKeyIsListedInEnglishAndRussian) {
    auto blocks = KeyList();
    size_t n = 0;
    const qmp::KeyText* table = qmp::EnglishTable(n);
    ASSERT_GT(n, 0u);
    std::set<std::string> keys;
    for (size_t i = 0; i < n; ++i) {
        const std::string key = TextUtil::ToUtf8(table[i].key);
        keys.insert(key);
        EXPECT_EQ(key.rfind("QMP_", 0), 0u) << key;
        EXPECT_EQ(blocks["english"][key], TextUtil::ToUtf8(table[i].english)) << key;
        // operator[] adds an empty entry for a key missing from a file, so a missing Russian entry
        // fails here.
        EXPECT_FALSE(blocks["russian"][key].empty()) << key;
    }
    // Equal sizes after that mean neither file has a QMP_ entry that the table lacks.
    EXPECT_EQ(blocks["english"].size(), keys.size());
    EXPECT_EQ(blocks["russian"].size(), keys.size());
}

TEST(ViewerText, PanelLanguageIsReadWithoutWritingAnything) {
    TempDir panel;
    // No settings file: the panel's default language file is used, and no
    // settings file appears.
    std::filesystem::create_directories(panel.File("Language"));
    std::ofstream(panel.File("Language/russian.lng")) << "QMP_COL_DAY=\xD0\x94\xD0\xB5\xD0\xBD\xD1\x8C\n";
    std::u16string folder = u"unchanged";
    EXPECT_TRUE(qmp::LoadPanelLanguage(panel.Path(), &folder));
    // No settings file holds a folder, so the folder passed in is left untouched.
    EXPECT_EQ(folder, u"unchanged");
    EXPECT_FALSE(std::filesystem::exists(panel.File("CPL-QUORVEL5T.bin")));
    EXPECT_EQ(qmp::Text(u"QMP_COL_DAY"), u"\u0414\u0435\u043D\u044C");

    // A damaged settings file is left as it is.
    std::ofstream(panel.File("CPL-QUORVEL5T.bin")) << "garbage";
    qmp::LoadPanelLanguage(panel.Path(), &folder);
    EXPECT_EQ(vt::ReadAll(panel.File("CPL-QUORVEL5T.bin")), "garbage");
    AppPaths::SetExecutableDirForTesting("");
    vt::ClearLanguage();
}

TEST(ViewerText, SystemInstallFindsTheLogFolderInTheUsersSettings) {
    TempDir panel;
    TempDir home;
    const char* oldConfig = ::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    ::setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
    std::filesystem::create_directories(panel.File("Language"));
    std::ofstream(panel.File("Language/english.lng")) << "QMP_COL_DAY=Day of log\n";
    {
        // The panel, run from a folder that is not the user's, saved its settings.
        AppPaths::SetExecutableDirForTesting(panel.Path());
        // With 0, the settings are saved outside the panel's folder, as the check after loading
        // confirms.
        AppPaths::SetUsesProgramFolderForTesting(0);
        CAppSettings settings;
        TextUtil::CopyToArray(settings.m_szLanguage, 128, u"english.lng");
        TextUtil::CopyToArray(settings.m_szDbFolder, 512, u"/srv/ats logs/");
        ASSERT_EQ(settings.Save(), 1);
    }
    std::u16string folder;
    EXPECT_TRUE(qmp::LoadPanelLanguage(panel.Path(), &folder));
    // The log folder comes from the user's settings, with its space and trailing slash kept.
    EXPECT_EQ(folder, u"/srv/ats logs/");
    EXPECT_EQ(qmp::Text(u"QMP_COL_DAY"), u"Day of log");
    EXPECT_FALSE(std::filesystem::exists(panel.File("CPL-QUORVEL5T.bin")));
    AppPaths::SetUsesProgramFolderForTesting(-1);
    AppPaths::SetExecutableDirForTesting("");
    // XDG_CONFIG_HOME is put back, or removed if it was not set before.
    if (oldConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    vt::ClearLanguage();
}
