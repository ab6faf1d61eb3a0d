/*
 * Supplies the viewer's texts. Text asks CLanguage for a key, falls back to the built-in English
 * of the QMP_ keys, and finally returns the key itself; TextArgs substitutes arguments into that
 * text. NoteText turns a reader Note into a message, using the note's numbers as arguments.
 * LoadPanelLanguage points AppPaths at a panel folder and loads the language chosen in that
 * panel's settings, reading the settings only when their header is intact.
 */
#include "viewer/core/ViewerText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/LanguageKeys.h"
#include "base/TextArgs.h"
#include "base/TextUtil.h"

namespace qmp {
namespace {

// The viewer's own texts (the QMP_ keys) in English, for a panel folder
// without language files.
const std::vector<KeyText>& English() {
    // The filtered list is built once, on first use; C++ initialises a function-local static only
    // once, even with several threads.
    static const std::vector<KeyText> texts = [] {
        std::vector<KeyText> out;
        for (const KeyText& k : LanguageKeys::EnglishTexts())
            if (std::u16string_view(k.key).starts_with(u"QMP_")) out.push_back(k);
        return out;
    }();
    return texts;
}

}  // namespace

// The pointer refers to the static list and stays valid for the rest of the program.
const KeyText* EnglishTable(size_t& count) {
    count = English().size();
    return English().data();
}

std::u16string Text(const char16_t* key) {
    const char16_t* text = CLanguage::GetText(key);
    // A null result or one equal to the key counts as untranslated, so the English fallback is
    // tried.
    if (text && std::u16string_view(text) != std::u16string_view(key)) return text;
    for (const KeyText& k : English())
        if (std::u16string_view(k.key) == key) return k.english;
    // An unknown key comes back as its own text, so a missing text shows as its key.
    return key;
}

std::u16string TextArgs(const char16_t* key, std::initializer_list<std::u16string> args) {
    // The views point into args, whose strings live until this call returns.
    const std::vector<std::u16string_view> views(args.begin(), args.end());
    return TextUtil::Substitute(Text(key), views);
}

std::u16string Num(uint64_t n) {
    return TextUtil::FromUtf8(std::to_string(n));
}

std::u16string NoteText(const Note& note) {
    switch (note.kind) {
        case NoteKind::CannotOpen:
            // a holds an errno value, e.g. EINVAL for a file SpanStore could not open with no
            // note.
            return TextArgs(u"QMP_NOTE_CANNOT_OPEN",
                            {TextUtil::FromUtf8(std::strerror(static_cast<int>(note.a)))});
        case NoteKind::TooShort:
            return TextArgs(u"QMP_NOTE_TOO_SHORT", {Num(note.a)});
        case NoteKind::NotALog:
            return Text(u"QMP_NOTE_NOT_A_LOG");
        case NoteKind::BadLayout:
            return Text(u"QMP_NOTE_BAD_LAYOUT");
        case NoteKind::DeviceCode:
            return TextArgs(u"QMP_NOTE_DEVICE", {Num(note.a)});
        case NoteKind::DescriptorsCut:
            return Text(u"QMP_NOTE_DESCRIPTORS");
        case NoteKind::PartialRecord:
            return TextArgs(u"QMP_NOTE_PARTIAL", {Num(note.a)});
        case NoteKind::BadTimes:
            return TextArgs(u"QMP_NOTE_BAD_TIMES", {Num(note.a)});
        case NoteKind::UnknownType:
            return TextArgs(u"QMP_NOTE_UNKNOWN_TYPE", {Num(note.a), Num(note.b)});
        case NoteKind::TooManyRecords:
            return TextArgs(u"QMP_NOTE_TOO_MANY", {Num(note.a)});
        case NoteKind::OutOfOrder:
            return TextArgs(u"QMP_NOTE_OUT_OF_ORDER", {Num(note.a)});
        case NoteKind::Replaced:
            return Text(u"QMP_NOTE_REPLACED");
        case NoteKind::NextDay:
            return TextArgs(u"QMP_NOTE_NEXT_DAY", {Num(note.a)});
        case NoteKind::FromDayBefore:
            return TextArgs(u"QMP_NOTE_FROM_DAY_BEFORE", {Num(note.a)});
        case NoteKind::CompressedDamaged:
            return TextArgs(u"QMP_NOTE_COMPRESSED_DAMAGED", {Num(note.a)});
    }
    // A kind not listed above gives an empty text.
    return {};
}

bool LoadPanelLanguage(const std::string& panelDir, std::u16string* dbFolder) {
    // From here on AppPaths resolves the settings and language files under panelDir.
    AppPaths::SetExecutableDirForTesting(panelDir);
    // CAppSettings::Load writes the file when it is missing or damaged; the
    // viewer must leave the panel's files alone, so it only loads a good one.
    const std::string settingsPath = CAppSettings::FilePath();
    bool good = false;
    // Read-only, and O_NONBLOCK and O_NOCTTY keep a special file from blocking the open or
    // becoming the controlling terminal.
    const int fd = ::open(settingsPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        char header[CAppSettings::kHeaderSize];
        // Good only when the whole header was read and matches byte for byte.
        good = ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
               std::memcmp(header, CAppSettings::kHeader, sizeof header) == 0;
        ::close(fd);
    }
    CAppSettings settings;  // defaults: the panel's own choice of language
    if (good) settings.Load();
    // The database folder is taken only from a good settings file.
    if (good && dbFolder)
        *dbFolder = std::u16string(settings.m_szDbFolder,
                                   TextUtil::Length(settings.m_szDbFolder, std::size(settings.m_szDbFolder)));
    // Length is bounded by the array size, so a field without a terminator is still read within
    // bounds.
    const std::string name = TextUtil::ToUtf8(std::u16string(
        settings.m_szLanguage, TextUtil::Length(settings.m_szLanguage, std::size(settings.m_szLanguage))));
    const std::u16string path =
        TextUtil::FromUtf8(AppPaths::Join(AppPaths::Join(panelDir, "Language"), name));
    // An empty language name returns false without loading; otherwise only a LoadFile result of
    // exactly 1 counts as success.
    return !name.empty() && CLanguage::LoadFile(path.c_str()) == 1;
}

}  // namespace qmp
