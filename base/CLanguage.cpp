#include "base/CLanguage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/TextUtil.h"

namespace {

constexpr size_t kKeyMax = 127;
constexpr size_t kTextMax = 319;
constexpr size_t kBlockSize = 1024;
// Far above any real language file (tens of KB, a few hundred entries), and
// low enough that a wrong or hostile file cannot exhaust memory (each entry
// takes 896 bytes).
constexpr uint64_t kMaxFileBytes = 4u * 1024 * 1024;
constexpr size_t kMaxEntries = 20000;

// Byte-wise UTF-8 decoder. Only one-, two- and three-byte characters exist for
// it: the bytes of a four-byte sequence and stray continuation bytes yield
// nothing. Its state lives across blocks, so a character may straddle two.
class Utf8Decoder {
public:
    // Returns true and sets ch when a character is complete.
    bool Feed(unsigned char b, char16_t& ch) {
        if (b < 0x80) {
            m_pending = 0;
            ch = b;
            return true;
        }
        if ((b & 0xE0) == 0xC0) {
            m_value = b & 0x1F;
            m_pending = 1;
            return false;
        }
        if ((b & 0xF0) == 0xE0) {
            m_value = b & 0x0F;
            m_pending = 2;
            return false;
        }
        if (m_pending == 0) return false;
        m_value = (m_value << 6) | (b & 0x3F);
        if (--m_pending != 0) return false;
        ch = static_cast<char16_t>(m_value);
        return true;
    }

private:
    uint32_t m_value = 0;
    int m_pending = 0;
};

// Three states: key, text, comment. Only a "#" that is the very first
// character of a line opens a comment; a line ends at every CR and every LF.
class LineParser {
public:
    explicit LineParser(std::vector<CLanguage::LNG_ITEM_TYPEDEF>& out) : m_out(out) {
        m_key.reserve(kKeyMax);
        m_text.reserve(kTextMax);
    }

    void Feed(char16_t ch) {
        if (ch == 0xFEFF) return;
        if (ch == u'\r' || ch == u'\n') {
            if (m_state == State::Text) Finish();
            m_key.clear();
            m_text.clear();
            m_state = State::Key;
            m_lineStarted = false;
            return;
        }
        switch (m_state) {
            case State::Key:
                if (ch == u'#' && !m_lineStarted) {
                    m_state = State::Comment;
                } else if (ch == u'=') {
                    m_state = State::Text;
                } else if (m_key.size() < kKeyMax) {
                    m_key.push_back(ch);
                }
                break;
            case State::Text:
                if (m_text.size() < kTextMax) m_text.push_back(ch);
                break;
            case State::Comment:
                break;
        }
        m_lineStarted = true;
    }

private:
    enum class State { Key, Text, Comment };

    static std::u16string_view TrimSpaces(std::u16string_view s) {
        size_t b = 0, e = s.size();
        while (b < e && s[b] == u' ') ++b;
        while (e > b && s[e - 1] == u' ') --e;
        return s.substr(b, e - b);
    }

    void Finish() {
        std::u16string_view key = TrimSpaces(m_key);
        std::u16string_view raw = TrimSpaces(m_text);
        CLanguage::LNG_ITEM_TYPEDEF item;
        TextUtil::CopyToArray(item.szKey, 128, key);
        // Only "\r" and "\n" are escapes; any other backslash stays as it is.
        size_t n = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            char16_t c = raw[i];
            if (c == u'\\' && i + 1 < raw.size() && (raw[i + 1] == u'r' || raw[i + 1] == u'n')) {
                c = raw[i + 1] == u'r' ? u'\r' : u'\n';
                ++i;
            }
            item.szText[n++] = c;
        }
        for (; n < 320; ++n) item.szText[n] = 0;
        m_out.push_back(item);
    }

    std::vector<CLanguage::LNG_ITEM_TYPEDEF>& m_out;
    State m_state = State::Key;
    bool m_lineStarted = false;
    std::u16string m_key;
    std::u16string m_text;
};

}  // namespace

CLanguage& CLanguage::Instance() {
    static CLanguage instance;
    return instance;
}

const std::vector<CLanguage::LNG_ITEM_TYPEDEF>& CLanguage::Items() {
    return Instance().m_items;
}

namespace {

// Reads a language file into out. -1: the file cannot be opened (out is
// untouched); 0: a read failed or the file is beyond the bounds (out is
// emptied); 1: read whole.
int ReadEntries(const char16_t* path, std::vector<CLanguage::LNG_ITEM_TYPEDEF>& out) {
    std::string utf8Path = TextUtil::ToUtf8(path);
    // Non-blocking open so that a FIFO or device named like a language file
    // cannot hang start-up; anything but a regular file is refused.
    int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return -1;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBlockSize]);
    if (!buffer) {
        ::close(fd);
        return -1;
    }
    out.clear();
    Utf8Decoder decoder;
    LineParser parser(out);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.get(), kBlockSize);
        if (n < 0 && errno == EINTR) continue;
        // The size is checked again as read: the file may grow meanwhile.
        if (n > 0) total += uint64_t(n);
        if (n < 0 || total > kMaxFileBytes || out.size() > kMaxEntries) {
            out.clear();
            out.shrink_to_fit();
            ::close(fd);
            return 0;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char16_t ch;
            if (decoder.Feed(buffer[i], ch)) parser.Feed(ch);
        }
    }
    ::close(fd);
    return 1;
}

}  // namespace

int CLanguage::LoadFile(const char16_t* path) {
    if (!path) return 0;
    return ReadEntries(path, Instance().m_items) == 1 ? 1 : 0;
}

std::u16string CLanguage::TextInFile(const char16_t* path, const char16_t* key) {
    if (!path || !key) return {};
    std::vector<LNG_ITEM_TYPEDEF> items;
    if (ReadEntries(path, items) != 1) return {};
    for (const auto& item : items)
        if (std::u16string_view(item.szKey) == key) return item.szText;
    return {};
}

const char16_t* CLanguage::GetTextOr(const char16_t* key, const char16_t* fallback) {
    const char16_t* text = GetText(key);
    return text == key ? fallback : text;
}

const char16_t* CLanguage::GetText(const char16_t* key) {
    if (!key) return u"NULL_TEXT";
    for (const auto& item : Instance().m_items) {
        const char16_t* a = item.szKey;
        const char16_t* b = key;
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b) return item.szText;
    }
    return key;
}
