#pragma once
// Every language key the program looks up. A complete language file gives a
// text for each; tests hold the shipped files against this list.
#include <span>

namespace LanguageKeys {

std::span<const char16_t* const> AllLanguageKeys();

}  // namespace LanguageKeys
