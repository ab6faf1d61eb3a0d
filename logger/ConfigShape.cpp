#include "logger/ConfigShape.h"

#include <algorithm>

namespace logger {

namespace {

bool IsBareKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Numbers, booleans, dates and times: nothing in them opens or closes anything.
bool IsScalarChar(char c) {
    return IsBareKeyChar(c) || c == '+' || c == '.' || c == ':' || c == ' ' || c == '\t';
}

// Each step returns false to stop: with m_fault set when a limit is exceeded,
// without it where the text is not TOML as far as the scanner can tell. The
// recursion is only as deep as the limit allows.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    ShapeResult Run() {
        ShapeResult r;
        if (m_text.size() > kMaxConfigBytes) {
            r.fault = "the file is larger than 1 MiB (" + std::to_string(kMaxConfigBytes) + " bytes)";
            r.line = 1 + int(std::count(m_text.begin(), m_text.begin() + kMaxConfigBytes, '\n'));
            return r;
        }
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
        while (!AtEnd() && Statement()) {
        }
        r.fault = m_fault;
        r.line = m_line;
        r.followed = m_pos;
        return r;
    }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek(size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }

    bool TooDeep(int depth) {
        if (depth <= kMaxKeyLevels) return false;
        m_fault = "keys, tables and arrays nest deeper than " + std::to_string(kMaxKeyLevels) + " levels";
        return true;
    }

    void Blank() {
        while (Peek() == ' ' || Peek() == '\t') ++m_pos;
    }
    bool Newline() {
        if (Peek() == '\n' || (Peek() == '\r' && Peek(1) == '\n')) {
            m_pos += Peek() == '\r' ? 2 : 1;
            ++m_line;
            return true;
        }
        return false;
    }
    void Comment() {
        while (!AtEnd() && Peek() != '\n') ++m_pos;
    }
    // Inside an array values may stand on lines of their own, between comments.
    void BlankLinesAndComments() {
        for (;;) {
            Blank();
            if (Peek() == '#') Comment();
            if (!Newline()) return;
        }
    }

    // One line of the document: a table header, a key and its value, or nothing.
    bool Statement() {
        Blank();
        if (Peek() == '[') {
            if (!Header()) return false;
        } else if (Peek() != '#' && Peek() != '\n' && Peek() != '\r') {
            int depth = 0;
            if (!KeyValue(m_tableDepth, depth)) return false;
        }
        Blank();
        if (Peek() == '#') Comment();
        return AtEnd() || Newline();
    }

    // "[a.b]" or "[[a.b]]": the keys below it start at its depth.
    bool Header() {
        const bool arrayOfTables = Peek(1) == '[';
        m_pos += arrayOfTables ? 2 : 1;
        Blank();
        int depth = 0;
        if (!Key(0, depth)) return false;
        Blank();
        if (Peek() != ']' || (arrayOfTables && Peek(1) != ']')) return false;
        m_pos += arrayOfTables ? 2 : 1;
        m_tableDepth = depth;
        return true;
    }

    bool KeyValue(int base, int& depth) {
        if (!Key(base, depth)) return false;
        Blank();
        if (Peek() != '=') return false;
        ++m_pos;
        Blank();
        return Value(depth);
    }

    // A dotted key below base: depth is the level of its last part.
    bool Key(int base, int& depth) {
        depth = base;
        for (;;) {
            if (!SimpleKey() || TooDeep(++depth)) return false;
            Blank();
            if (Peek() != '.') return true;
            ++m_pos;
            Blank();
        }
    }

    bool SimpleKey() {
        if (Peek() == '"' || Peek() == '\'') return LineString(Peek());
        const size_t start = m_pos;
        while (IsBareKeyChar(Peek())) ++m_pos;
        return m_pos > start;
    }

    // The value of a key (or an array's element) at depth.
    bool Value(int depth) {
        const char c = Peek();
        if (c == '"' || c == '\'') return Peek(1) == c && Peek(2) == c ? MultiLineString(c) : LineString(c);
        if (c == '[') return Array(depth);
        if (c == '{') return InlineTable(depth);
        const size_t start = m_pos;
        while (IsScalarChar(Peek())) ++m_pos;
        return m_pos > start;
    }

    // Its elements are one level below the key.
    bool Array(int depth) {
        if (TooDeep(depth + 1)) return false;
        ++m_pos;
        for (;;) {
            BlankLinesAndComments();
            if (Peek() == ']') break;
            if (!Value(depth + 1)) return false;
            BlankLinesAndComments();
            if (Peek() == ']') break;
            if (Peek() != ',') return false;
            ++m_pos;
        }
        ++m_pos;
        return true;
    }

    // "{ k = v, ... }" on one line; its keys are below the key it is the value of.
    bool InlineTable(int depth) {
        ++m_pos;
        Blank();
        if (Peek() == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            int inner = 0;
            if (!KeyValue(depth, inner)) return false;
            Blank();
            if (Peek() == '}') break;
            if (Peek() != ',') return false;
            ++m_pos;
            Blank();
        }
        ++m_pos;
        return true;
    }

    // "..." (with escapes) or '...' (without), on one line.
    bool LineString(char quote) {
        ++m_pos;
        for (;;) {
            const char c = Peek();
            if (AtEnd() || c == '\n' || c == '\r') return false;
            if (c == quote) {
                ++m_pos;
                return true;
            }
            if (quote == '"' && c == '\\') {
                // An escape is one more character; a line end there is no escape.
                if (Peek(1) == '\n' || Peek(1) == '\r' || m_pos + 1 >= m_text.size()) return false;
                ++m_pos;
            }
            ++m_pos;
        }
    }

    // """...""" or '''...''': ends at the first run of three quotes not
    // escaped, which may take up to two more quotes as its text.
    bool MultiLineString(char quote) {
        m_pos += 3;
        for (;;) {
            if (AtEnd()) return false;
            const char c = Peek();
            if (c == '\n') {
                ++m_line;
            } else if (quote == '"' && c == '\\') {
                // Also a line-ending backslash: the line end is the next character.
                if (m_pos + 1 >= m_text.size()) return false;
                if (Peek(1) == '\n') ++m_line;
                ++m_pos;
            } else if (c == quote && Peek(1) == quote && Peek(2) == quote) {
                size_t run = 3;
                while (run < 5 && Peek(run) == quote) ++run;
                m_pos += run;
                return true;
            }
            ++m_pos;
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
    int m_line = 1;
    int m_tableDepth = 0;
    std::string m_fault;
};

}  // namespace

ShapeResult ScanShape(std::string_view text) {
    return Scanner(text).Run();
}

}  // namespace logger
