/*
 * Builds the fleet page's languages from the program's language files and picks one for each
 * request from its Accept-Language header. CaptureWebLanguages loads each file into the one
 * process-wide language table in turn and copies out its WEB_ keys and event texts while that file
 * is the loaded one. Requests then read only the captured WebLanguage values, never the table.
 * ChooseLanguage compares only their codes.
 */
#include "logger/WebText.h"

#include <algorithm>
#include <cstdlib>

#include "base/CLanguage.h"
#include "base/LanguageKeys.h"
#include "base/TextUtil.h"

namespace logger {

// A missing key yields the key itself, so an untranslated name shows on the page instead of an
// empty string.
std::string WebLanguage::Get(const std::string& key) const {
    const auto it = page.find(key);
    return it != page.end() ? it->second : key;
}

bool CaptureWebLanguages(const std::string& languageDir, std::vector<WebLanguage>& out, std::string& error) {
    out.clear();
    std::string dir = languageDir;
    // A slash is added only to a non-empty directory that lacks one; an empty languageDir leaves
    // bare file names.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // This order fixes the indexes: English is 0 and Russian 1. The default language and
    // ChooseLanguage's result both refer to these indexes.
    for (const auto& [code, file] : {std::pair{"en", "english.lng"}, std::pair{"ru", "russian.lng"}}) {
        const std::string path = dir + file;
        // The first unreadable file stops the capture; if only Russian fails, out already holds
        // English.
        if (CLanguage::LoadFile(TextUtil::FromUtf8(path).c_str()) != 1) {
            error = "language file " + path + " cannot be read";
            return false;
        }
        WebLanguage language;
        language.code = code;
        // The English key table is walked rather than the file, so every WEB_ key is present in
        // each language.
        for (const LanguageKeys::KeyText& k : LanguageKeys::EnglishTexts()) {
            const std::u16string key = k.key;
            if (key.rfind(u"WEB_", 0) != 0) continue;
            const char16_t* text = CLanguage::GetTextOr(k.key, k.english);
            language.page[TextUtil::ToUtf8(key)] = TextUtil::ToUtf8(text);
        }
        language.events = std::make_shared<const qmp::EventTexts>(qmp::EventTexts::Capture());
        out.push_back(std::move(language));
    }
    return true;
}

// Ranges are split on commas; q defaults to 1, and the primary subtag is matched
// case-insensitively. Only a strictly higher q replaces the best, so the earlier range wins a tie.
// For "en;q=0.5,ru;q=0.7", en is chosen at 0.5 and then ru wins at 0.7, giving 1.
size_t ChooseLanguage(const std::string& acceptLanguage, const std::vector<WebLanguage>& languages,
                      size_t fallback) {
    // "ru-RU,ru;q=0.9,en;q=0.8": ranges by falling q, a tie by their order.
    size_t best = fallback;
    // Starting at 0 lets any positive q win, while q=0 ("not wanted") never does.
    double bestQ = 0;
    size_t at = 0;
    while (at < acceptLanguage.size()) {
        size_t end = acceptLanguage.find(',', at);
        if (end == std::string::npos) end = acceptLanguage.size();
        std::string range = acceptLanguage.substr(at, end - at);
        at = end + 1;
        double q = 1;
        if (const size_t semi = range.find(';'); semi != std::string::npos) {
            const size_t qAt = range.find("q=", semi);
            // strtod gives 0 for an unparsable value, which then excludes the range.
            if (qAt != std::string::npos) q = std::strtod(range.c_str() + qAt + 2, nullptr);
            range.resize(semi);
        }
        range.erase(std::remove_if(range.begin(), range.end(), [](char c) { return c == ' ' || c == '\t'; }),
                    range.end());
        const std::string primary = range.substr(0, range.find('-'));
        for (size_t i = 0; i < languages.size(); ++i) {
            // The length check comes first, so the letter loop stays inside code.
            if (q <= bestQ || q <= 0 || languages[i].code.size() != primary.size()) continue;
            bool same = true;
            for (size_t c = 0; c < primary.size(); ++c)
                same = same && (primary[c] | 0x20) == languages[i].code[c];
            if (same) {
                best = i;
                bestQ = q;
            }
        }
    }
    return best;
}

}  // namespace logger
