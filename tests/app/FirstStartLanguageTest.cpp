// A first start (no settings file) picks the language file of the user's
// desktop language, stores it, and --help speaks it too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TempExeDir.h"
#include "base/AppSettings.h"
#include "base/LanguageChoice.h"
#include "base/TextUtil.h"

namespace fs = std::filesystem;

namespace {

// Sets the locale variables for one test and puts the old ones back.
class ScopedLocaleEnv {
public:
    // Sets LC_ALL, LC_MESSAGES and LANG in that order. A null value unsets the variable rather
    // than setting it empty, because an empty value is treated as unset only by the code under
    // test, not by the environment.
    ScopedLocaleEnv(const char* lcAll, const char* lcMessages, const char* lang) {
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", lcMessages);
        Set("LANG", lang);
    }
    // Each name is saved once per instance, so the order of restoring does not matter. A variable
    // that was absent before is unset again rather than left holding the test's value.
    ~ScopedLocaleEnv() {
        for (auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer that getenv returned.
    void Set(const char* name, const char* value) {
        const char* old = ::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Pairs of variable name and its earlier value; nullopt records that the variable was not set
    // at all.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The shipped language files in a folder that stands in for the program's.
void CopyShippedLanguages(const TempExeDir& dir) {
    // copy_file without options throws when the target already exists, so each TempExeDir can take
    // these files only once.
    fs::create_directories(dir.Path() / "Language");
    for (const char* name : {"english.lng", "russian.lng"})
        fs::copy_file(fs::path(ATS_SOURCE_DIR) / "Language" / name, dir.Path() / "Language" / name);
}

// Reads the language field back as UTF-16LE: 128 units starting at byte 19, ending at the first
// NUL. For example, the bytes 'r',0,'u',0,0,0 give u"ru".
std::u16string StoredLanguage(const fs::path& file) {
    const std::string b = TempExeDir::Read(file);
    std::u16string s;
    // The check i + 1 < size keeps both bytes of a unit inside a short file; the check i < 19 +
    // 256 stops at the end of the field.
    for (size_t i = 19; i + 1 < b.size() && i < 19 + 256; i += 2) {
        const char16_t c =
            static_cast<char16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

}  // namespace

// The cases pin the rule: the leading letters before '_', '.' or '@', in lower case (DE_de gives
// de). C, C.UTF-8, POSIX, a single letter, digits and a hyphenated tag give no language.
TEST(LanguageChoice, LanguageOfALocaleName) {
    struct Case {
        const char* locale;
        const char* language;
    } cases[] = {
        {"ru_RU.UTF-8", "ru"},
        {"ru_UA.KOI8-U", "ru"},
        {"de_DE.UTF-8", "de"},
        {"en_US.UTF-8", "en"},
        {"en", "en"},
        {"sr_RS@latin", "sr"},
        {"DE_de", "de"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"x", ""},
        {"1234", ""},
        {"de-DE", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LanguageChoice::LocaleLanguage(c.locale), c.language) << c.locale;
}

// An empty variable counts as unset: in the third row both LC_ALL and LC_MESSAGES are "", so LANG
// decides.
TEST(LanguageChoice, FirstOfLcAllLcMessagesAndLangThatIsSet) {
    struct Case {
        const char *lcAll, *lcMessages, *lang, *expected;
    } cases[] = {
        {"de_DE.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"},
        {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8"},
        {"", "", "en_US.UTF-8", "en_US.UTF-8"},
        {nullptr, nullptr, nullptr, ""},
    };
    // The environment guard is declared inside the loop, so each case's variables are put back
    // before the next case sets its own.
    for (const Case& c : cases) {
        ScopedLocaleEnv env(c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(LanguageChoice::MessagesLocale(), c.expected);
    }
}

// The English fallback goes by the locale key, not the file name: in the noLocaleKey list "en"
// finds nothing and gets russian.lng. An empty language also gets russian.lng, even when
// english.lng is there.
TEST(LanguageChoice, FileOfTheLanguageElseEnglishElseTheOldDefault) {
    const std::vector<LanguageChoice::LanguageFile> shipped = {{"english.lng", "en"}, {"russian.lng", "ru"}};
    const std::vector<LanguageChoice::LanguageFile> withGerman = {
        {"deutsch.lng", "de"}, {"english.lng", "en"}, {"russian.lng", "ru"}};
    const std::vector<LanguageChoice::LanguageFile> russianOnly = {{"russian.lng", "ru"}};
    const std::vector<LanguageChoice::LanguageFile> noLocaleKey = {{"english.lng", ""}, {"russian.lng", ""}};
    struct Case {
        const char* language;
        const std::vector<LanguageChoice::LanguageFile>* files;
        const char* chosen;
    } cases[] = {
        {"ru", &shipped, "russian.lng"},     {"de", &shipped, "english.lng"},
        {"en", &shipped, "english.lng"},     {"", &shipped, "russian.lng"},
        {"de", &withGerman, "deutsch.lng"},  {"fr", &withGerman, "english.lng"},
        {"de", &russianOnly, "russian.lng"}, {"en", &noLocaleKey, "russian.lng"},
        {"uk", &shipped, "english.lng"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageChoice::Choose(c.language, *c.files), c.chosen)
            << c.language << " " << c.files->size();
}

// The whole first start: no settings file, the shipped language files, the
// desktop's locale. The file written names the chosen language file.
TEST(FirstStartLanguage, SettingsFileNamesTheDesktopsLanguage) {
    struct Case {
        const char* lang;
        const char* chosen;
    } cases[] = {
        {"ru_RU.UTF-8", "russian.lng"},
        {"de_DE.UTF-8", "english.lng"},
        {"en_US.UTF-8", "english.lng"},
        {"C", "russian.lng"},
    };
    // A new folder for each case, so every first Load finds no settings file and the language
    // files can be copied again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        TempExeDir dir;
        CopyShippedLanguages(dir);
        // Only LANG is set; LC_ALL and LC_MESSAGES are unset so they cannot decide.
        ScopedLocaleEnv env(nullptr, nullptr, c.lang);
        CAppSettings settings;
        ASSERT_EQ(settings.Load(), 1);
        EXPECT_EQ(TextUtil::ToUtf8(std::u16string(settings.m_szLanguage)), c.chosen);
        const fs::path file = dir.Path() / CAppSettings::kFileName;
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(fs::file_size(file), CAppSettings::kFileSize);
        EXPECT_EQ(TextUtil::ToUtf8(StoredLanguage(file)), c.chosen);
        // Once the file is there, the desktop no longer decides.
        ScopedLocaleEnv other(nullptr, nullptr,
                              std::string(c.chosen) == "russian.lng" ? "en_US.UTF-8" : "ru_RU.UTF-8");
        // Loaded under the opposite locale, this must still return the stored name, which proves
        // the desktop is read only when no file exists.
        CAppSettings again;
        ASSERT_EQ(again.Load(), 1);
        EXPECT_EQ(TextUtil::ToUtf8(std::u16string(again.m_szLanguage)), c.chosen);
    }
}

// A settings file that is there keeps its language, damaged or not: only a
// first start follows the desktop.
TEST(FirstStartLanguage, OnlyAMissingFileFollowsTheDesktop) {
    TempExeDir dir;
    CopyShippedLanguages(dir);
    ScopedLocaleEnv env(nullptr, nullptr, "en_US.UTF-8");
    // The right size but a wrong header, so Load returns 0 and falls back to russian.lng rather
    // than the English that the desktop asks for.
    dir.Write(CAppSettings::kFileName, std::string(1491, 'x'));  // wrong header
    CAppSettings settings;
    EXPECT_EQ(settings.Load(), 0);
    EXPECT_EQ(TextUtil::ToUtf8(std::u16string(settings.m_szLanguage)), "russian.lng");
    EXPECT_EQ(CAppSettings::StartLanguage(), u"russian.lng");
}

namespace {

// Returns stdout and the pclose wait status, or an empty string and -1 when popen fails. A line
// longer than the buffer arrives over several fgets calls and is joined in order.
std::pair<std::string, int> RunCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", -1};
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    return {out, ::pclose(p)};
}

}  // namespace

// --help of the real program, copied into a folder of its own with the
// shipped language files: before any settings file exists it follows the
// desktop, and it writes no file; afterwards it follows the settings file.
TEST(FirstStartLanguage, HelpSpeaksTheLanguageTheProgramWouldStartIn) {
    TempExeDir dir;
    CopyShippedLanguages(dir);
    const fs::path exe = dir.Path() / "ats-panel";
    fs::copy_file(fs::path(ATS_BIN_DIR) / "ats-panel", exe);
    const std::string english =
        "Usage: ats-panel [--version | --help]\n"
        "Control panel of the ATS controller. Everything else is set in its settings "
        "dialog.\n";
    const std::string russian =
        "Запуск: ats-panel [--version | --help]\n"
        "Панель управления контроллером АВР. Всё остальное задаётся в окне настроек "
        "программы.\n";
    // DISPLAY, WAYLAND_DISPLAY, LC_ALL and LC_MESSAGES are removed so that only LANG chooses. HOME
    // points into the test folder, and timeout ends a run that hangs after 20 seconds.
    auto help = [&](const std::string& lang) {
        return RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_MESSAGES LANG=" + lang +
                          " HOME='" + dir.Str() + "' timeout 20 '" + exe.string() + "' --help");
    };
    struct Case {
        const char* lang;
        const std::string* text;
    } cases[] = {
        {"ru_RU.UTF-8", &russian},
        {"de_DE.UTF-8", &english},
        {"en_US.UTF-8", &english},
        {"C", &russian},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        auto [out, status] = help(c.lang);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, *c.text);
        // Checked after every case, so each later case also runs before any settings file exists.
        EXPECT_FALSE(fs::exists(dir.Path() / CAppSettings::kFileName)) << "--help writes no settings";
    }
    // A settings file naming English: English whatever the desktop says.
    {
        // This Load, run in the test process under English, writes the settings file that names
        // english.lng.
        ScopedLocaleEnv env(nullptr, nullptr, "en_US.UTF-8");
        CAppSettings settings;
        ASSERT_EQ(settings.Load(), 1);
    }
    ASSERT_EQ(StoredLanguage(dir.Path() / CAppSettings::kFileName), u"english.lng");
    // With the file in place, a Russian desktop still gets the English help text.
    EXPECT_EQ(help("ru_RU.UTF-8").first, english);
}
