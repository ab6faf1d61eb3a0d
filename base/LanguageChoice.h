#pragma once
// Which language file a first start uses: the one written in the language of
// the user's desktop, found by the "LOCALE" text of the files in Language/.
#include <string>
#include <string_view>
#include <vector>

namespace LanguageChoice {

// The file of a first start when the desktop names no language (C, POSIX or
// nothing set), as the program always started.
constexpr const char* kDefaultFile = "russian.lng";
// The language for a desktop language that has no file of its own.
constexpr const char* kFallbackLanguage = "en";

// The language a locale name is in, as the C library spells locales
// ("ru_RU.UTF-8" -> "ru", "de" -> "de", "sr_RS@latin" -> "sr"), in lower case;
// "" for "C", "POSIX", "C.UTF-8" and anything that names no language.
std::string LocaleLanguage(std::string_view locale);

// The locale the user's messages follow: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty ("" when none is).
std::string MessagesLocale();

// A language file of Language/ and the language its "LOCALE" text names.
struct LanguageFile {
    std::string name;
    std::string language;
};

// The file written in language; for a language without a file, the English
// one; with no language (or no such file), kDefaultFile.
std::string Choose(std::string_view language, const std::vector<LanguageFile>& files);

// The *.lng files of the Language folder beside the executable, by name.
std::vector<LanguageFile> InstalledFiles();

// Choose() for the user's messages locale among the installed files.
std::string DesktopLanguageFile();

}  // namespace LanguageChoice
