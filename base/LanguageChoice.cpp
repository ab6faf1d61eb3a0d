/*
 * Decides which language file a first start uses. The messages locale is taken from the
 * environment and cut down to a two- or three-letter lower-case language code. InstalledFiles then
 * lists the *.lng files in Language/ with the language each file's "LOCALE" text names, and Choose
 * picks a match, then the English file, then the default. DesktopLanguageFile joins the steps, and
 * only lists the folder when the desktop names a language.
 */
#include "base/LanguageChoice.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/AppPaths.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"

namespace LanguageChoice {
namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Needs at least one character before the extension, so a file named just ".lng" is skipped; the
// match ignores case, so "German.LNG" is taken.
bool EndsWithLng(const std::string& name) {
    if (name.size() <= 4) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), Lower);
    return ext == ".lng";
}

}  // namespace

std::string LocaleLanguage(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    const size_t end = locale.find_first_of("_.@");
    // With no separator, find_first_of gives npos and substr keeps the whole string. "sr_RS@latin"
    // cuts at 2 to "sr", and "C.UTF-8" cuts to "C", which gives "".
    const std::string_view code = locale.substr(0, end);
    if (code.empty() || code == "C" || code == "POSIX") return {};
    std::string language;
    for (char c : code) {
        const char l = Lower(c);
        // One character that is not a letter rejects the whole code, so "en1" gives "".
        if (l < 'a' || l > 'z') return {};  // no language code of ISO 639
        language += l;
    }
    // "eng" is kept, while "e" and "engl" give "".
    return language.size() >= 2 && language.size() <= 3 ? language : std::string();
}

std::string MessagesLocale() {
    // The first one set and not empty wins, so LC_ALL=de_DE overrides LANG=ru_RU.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return {};
}

std::string Choose(std::string_view language, const std::vector<LanguageFile>& files) {
    // Each file's LOCALE text goes through LocaleLanguage too, so a file saying "de_DE.UTF-8"
    // matches "de". The first match in the name-sorted list wins, and a file with no LOCALE text
    // matches nothing.
    auto writtenIn = [&files](std::string_view lang) -> const LanguageFile* {
        for (const LanguageFile& f : files)
            if (!lang.empty() && LocaleLanguage(f.language) == lang) return &f;
        return nullptr;
    };
    if (language.empty()) return kDefaultFile;
    if (const LanguageFile* own = writtenIn(language)) return own->name;
    if (const LanguageFile* english = writtenIn(kFallbackLanguage)) return english->name;
    return kDefaultFile;
}

std::vector<LanguageFile> InstalledFiles() {
    namespace fs = std::filesystem;
    const std::string folder = AppPaths::Join(AppPaths::ExecutableDir(), "Language");
    std::vector<std::string> names;
    std::error_code ec;
    // Iteration stops at the first error; a missing folder gives no files, and Choose then returns
    // kDefaultFile.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        // The error_code overload of is_regular_file gives false on error, so an entry whose type
        // cannot be read is skipped. Links to regular files count.
        if (it->is_regular_file(typeError) && EndsWithLng(name)) names.push_back(name);
    }
    // Sorting makes the first match in Choose the same whatever order the directory lists its
    // entries in.
    std::sort(names.begin(), names.end());
    std::vector<LanguageFile> files;
    for (const std::string& name : names) {
        const std::u16string path = TextUtil::FromUtf8(AppPaths::Join(folder, name));
        // Each file is read whole; one that cannot be read, or has no LOCALE key, gets the
        // language "".
        files.push_back({name, TextUtil::ToUtf8(CLanguage::TextInFile(path.c_str(), u"LOCALE"))});
    }
    return files;
}

std::string DesktopLanguageFile() {
    const std::string language = LocaleLanguage(MessagesLocale());
    // No folder to read when the desktop names no language.
    return language.empty() ? kDefaultFile : Choose(language, InstalledFiles());
}

}  // namespace LanguageChoice
