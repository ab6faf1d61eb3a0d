#pragma once
// A small INI profile file: "[Section]" lines and "Key=Value" lines, ASCII,
// written with CR LF. Sections and keys are found ignoring the case of a to z;
// the first section and the first key of a name win, as with the classic
// profile routines. No Qt.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class CIniFile {
public:
    // Larger files are read only this far; what lies beyond is not seen.
    static constexpr size_t kMaxFileBytes = 16u * 1024u * 1024u;

    // Reads a file. A missing file gives an empty profile and true; false when
    // it exists but cannot be read (the profile is then empty).
    bool Load(const std::string& path);
    // Parses text as a file's content (also for the fuzz target).
    void Parse(std::string_view text);

    // The value of key in section with white space cut at both ends, cut to
    // capacity - 1 characters; empty when missing. found tells whether it was there.
    std::string GetString(std::string_view section, std::string_view key, size_t capacity = 128,
                          bool* found = nullptr) const;
    // Sets key=value in section (added at the end when missing) in memory.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    // The whole profile as file content, CR LF after every line.
    std::string Text() const;
    // Writes Text() to path, replacing its content. False on any failure.
    // A file that does not exist yet is created with createMode (less the umask).
    bool Save(const std::string& path, unsigned createMode = 0666) const;

    // The profile routine: reads path, sets one key, writes it back.
    static bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                                   std::string_view value);

    size_t LineCount() const { return m_lines.size(); }

private:
    void Reindex() const;

    std::vector<std::string> m_lines;
    // lower(section) + '\n' + lower(key) -> line index; rebuilt after changes.
    mutable std::unordered_map<std::string, size_t> m_index;
    mutable bool m_bIndexValid = false;
};
