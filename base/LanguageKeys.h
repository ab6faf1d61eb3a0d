#pragma once
// Every language key and its English text, made at build time from
// Language/english.lng (base/gen/LanguageTableGen.cpp, target language_table).
// A complete language file gives a text for each key; tests hold the shipped
// files against this list, and the log viewer falls back on its English.
#include <span>

namespace LanguageKeys {

struct KeyText {
    const char16_t* key;
    const char16_t* english;
};

// In the English file's order.
std::span<const KeyText> EnglishTexts();

}  // namespace LanguageKeys
