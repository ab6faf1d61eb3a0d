#pragma once
// The language table: every text the user sees, looked up by key from a UTF-8
// "KEY=TEXT" file loaded once at start-up.
#include <string>
#include <vector>

class CLanguage {
public:
    struct LNG_ITEM_TYPEDEF {
        char16_t szKey[128];
        char16_t szText[320];
    };

    virtual ~CLanguage() = default;

    // 1 when the whole file was read (also with no entry in it); 0 for a null
    // path, a file that cannot be opened, a failed read, or a file beyond the
    // loader's bounds (4 MiB, 20000 entries), which leaves the table empty.
    // path is UTF-16.
    static int LoadFile(const char16_t* path);
    // Text of the first entry with exactly this key; the key itself when none
    // matches; "NULL_TEXT" for null. The pointer stays valid until the next load.
    static const char16_t* GetText(const char16_t* key);
    // Text of key, or fallback when the loaded file has no such key: for texts
    // that older language files lack.
    static const char16_t* GetTextOr(const char16_t* key, const char16_t* fallback);

    // Text of key in the file at path, without touching the loaded table;
    // "" when the file cannot be read or has no such key.
    static std::u16string TextInFile(const char16_t* path, const char16_t* key);

    // Entries in file order, for tests and for tools that list the table.
    static const std::vector<LNG_ITEM_TYPEDEF>& Items();

private:
    std::vector<LNG_ITEM_TYPEDEF> m_items;
    static CLanguage& Instance();
};
