/*
 * Keeps an INI profile as its list of raw lines, so comments, blank and unknown lines survive a
 * load and save, with line ends always rewritten as CR LF. Load or Parse fill the lines. GetString
 * answers from a lazily built map of lower-cased section and key to line number, and every change
 * marks that map stale. SetString edits the lines in place, and Text and Save write them back.
 * WriteProfileString chains load, set and save for one key.
 */
#include "params/core/IniFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Only ASCII A to Z are folded; other bytes, including UTF-8, compare exactly.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// "[name]" -> name; false for other lines.
bool SectionOf(std::string_view line, std::string_view& name) {
    std::string_view t = TrimView(line);
    if (t.empty() || t[0] != '[') return false;
    size_t close = t.find(']');
    // Without a closing bracket the name runs to the line's end, so "[Main" names Main; text after
    // ']' is ignored.
    name = TrimView(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// "key=value" -> key, value; false for lines without '=' or with an empty key.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = TrimView(line);
    if (t.empty() || t[0] == ';') return false;
    // The first '=' splits, so "a=b=c" gives key a and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = TrimView(t.substr(0, eq));
    value = TrimView(t.substr(eq + 1));
    return !key.empty();
}

}  // namespace

bool CIniFile::Load(const std::string& path) {
    m_lines.clear();
    m_bIndexValid = false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Missing is an empty profile; present but unreadable is a failure.
    if (!f) return errno == ENOENT;
    std::string text;
    char buf[65536];
    size_t n;
    // The size is checked before each fread and the last chunk is cut to fit, so a larger file is
    // parsed from its first kMaxFileBytes only.
    while (text.size() < kMaxFileBytes && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, std::min(n, kMaxFileBytes - text.size()));
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    Parse(text);
    return true;
}

void CIniFile::Parse(std::string_view text) {
    m_lines.clear();
    m_bIndexValid = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        // Both LF and CR LF endings give the same lines; text ending in a newline adds no empty
        // last line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        m_lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

// Keys before the first section are never indexed. A repeated section switches indexing off, so
// for "[A] x=1 [a] y=2" GetString finds x but not y.
void CIniFile::Reindex() const {
    if (m_bIndexValid) return;
    m_index.clear();
    std::string section;
    std::unordered_set<std::string> seen;
    bool inSection = false;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view name, key, value;
        if (SectionOf(m_lines[i], name)) {
            section = Lower(name);
            // Only the first section of a name counts.
            inSection = seen.insert(section).second;
        } else if (inSection && KeyOf(m_lines[i], key, value)) {
            // A parsed line never holds '\n', so joining with it keeps distinct section and key
            // pairs apart.
            m_index.emplace(section + '\n' + Lower(key), i);  // keeps the first
        }
    }
    m_bIndexValid = true;
}

std::string CIniFile::GetString(std::string_view section, std::string_view key, size_t capacity,
                                bool* found) const {
    Reindex();
    auto it = m_index.find(Lower(section) + '\n' + Lower(key));
    if (found) *found = it != m_index.end();
    if (it == m_index.end() || capacity == 0) return {};
    std::string_view k, v;
    KeyOf(m_lines[it->second], k, v);
    // With capacity 4 the value "12345" comes back as "123".
    return std::string(v.substr(0, capacity - 1));
}

// Only the first section of the name is searched. A matching key there is overwritten with the
// given spelling; otherwise the line goes right after the section's last key, or after the header
// when it has none, so trailing comments stay below. A missing section is appended with the given
// spelling.
void CIniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + '=' + std::string(value);
    const std::string wantSection = Lower(section), wantKey = Lower(key);
    size_t sectionLine = m_lines.size();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view name;
        if (SectionOf(m_lines[i], name) && Lower(name) == wantSection) {
            sectionLine = i;
            break;
        }
    }
    m_bIndexValid = false;
    if (sectionLine == m_lines.size()) {
        m_lines.push_back("[" + std::string(section) + "]");
        m_lines.push_back(line);
        return;
    }
    size_t lastKey = sectionLine;
    for (size_t i = sectionLine + 1; i < m_lines.size(); ++i) {
        std::string_view name, k, v;
        if (SectionOf(m_lines[i], name)) break;
        if (KeyOf(m_lines[i], k, v)) {
            if (Lower(k) == wantKey) {
                m_lines[i] = line;
                return;
            }
            lastKey = i;
        }
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), line);
}

std::string CIniFile::Text() const {
    std::string out;
    for (const auto& l : m_lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

// O_TRUNC keeps an existing file's mode; createMode applies only when the file is created. Flush
// and close both run even after a short write, and any failure makes the result false.
bool CIniFile::Save(const std::string& path, unsigned createMode) const {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(createMode));
    if (fd < 0) return false;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return false;
    }
    std::string text = Text();
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// A missing file loads as empty, so this creates a file holding just the one section and key.
bool CIniFile::WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                                  std::string_view value) {
    CIniFile ini;
    if (!ini.Load(path)) return false;
    ini.SetString(section, key, value);
    return ini.Save(path);
}
