#pragma once
// The viewer's texts: the "QMP_" keys of the panel's language file, with an
// English text built in for every key the file lacks.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/LanguageKeys.h"
#include "viewer/core/LogDay.h"

namespace qmp {

// Language text of key; the built-in English text when the loaded language
// has no such key; the key itself when neither knows it.
std::u16string Text(const char16_t* key);

// Text(key) with %1, %2, ... replaced by the arguments.
std::u16string TextArgs(const char16_t* key, std::initializer_list<std::u16string> args);

// What a note says to the user.
std::u16string NoteText(const Note& note);

// Every key with its built-in English text (for checks and the key list).
using KeyText = LanguageKeys::KeyText;
const KeyText* EnglishTable(size_t& count);

// Loads the panel's language: its settings file in panelDir names the
// language file in panelDir/Language/. Never writes anything. Returns true
// when a language file was loaded; sets dbFolder to the panel's log folder
// when its settings file could be read.
bool LoadPanelLanguage(const std::string& panelDir, std::u16string* dbFolder);

std::u16string Num(uint64_t n);

}  // namespace qmp
