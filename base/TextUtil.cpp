/*
 * Converts between UTF-8 and UTF-16, copies into fixed UTF-16 arrays and fills numbered places. It
 * also formats numbers with the C locale's '.' decimal point. Format and FormatUtf8 go through
 * FormatBytes, which switches only the calling thread to the C locale for the vsnprintf call and
 * keeps at most 511 bytes. FormatV then decodes those bytes as UTF-8, and Fixed uses to_chars,
 * which needs no locale at all.
 */
#include "base/TextUtil.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cstdio>

namespace TextUtil {

// A bad lead byte or a bad continuation byte gives one U+FFFD, and decoding goes on at the next
// byte. A sequence cut off by the end of the input gives one U+FFFD and stops.
std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes become two units), so one
    // reserve is enough.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (i + len > s.size()) {
            out.push_back(u'\uFFFD');
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += len;
        // A four-byte code point becomes a surrogate pair. U+1F600 minus 0x10000 is 0xF600, which
        // gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string ToUtf8(std::u16string_view t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        char32_t cp = t[i];
        // Only a high surrogate followed by a low one is combined; any other surrogate is encoded
        // alone as three bytes.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// The loop stops at maxLen, so an array with no terminator is never read past maxLen units.
size_t Length(const char16_t* text, size_t maxLen) {
    if (!text) return 0;
    size_t n = 0;
    while (n < maxLen && text[n] != 0) ++n;
    return n;
}

void CopyToArray(char16_t* dest, size_t n, std::u16string_view text) {
    if (n == 0) return;
    // At most n-1 units are copied and the rest is zero-filled, so dest always ends in 0: n=4 and
    // "abcdef" give "abc" and a 0. With n of 0 nothing is written.
    size_t len = text.size() < n - 1 ? text.size() : n - 1;
    for (size_t i = 0; i < len; ++i) dest[i] = text[i];
    for (size_t i = len; i < n; ++i) dest[i] = 0;
}

namespace {

// The C locale for this thread only while formatting: other threads and the
// toolkit keep whatever locale they run with.
class CNumericScope {
public:
    // The C locale is made once and kept. If newlocale failed, the scope does nothing and the
    // thread keeps its locale. uselocale returns the previous locale, which the destructor puts
    // back.
    CNumericScope() : m_previous(c_locale() ? uselocale(c_locale()) : nullptr) {}
    ~CNumericScope() {
        if (m_previous) uselocale(m_previous);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    static locale_t c_locale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return c;
    }
    locale_t m_previous;
};

std::string FormatBytes(const char* fmt, va_list args) {
    char buf[512];
    int n;
    {
        // The inner block puts the locale back before the string is built.
        CNumericScope c;
        n = std::vsnprintf(buf, sizeof buf, fmt, args);
    }
    if (n < 0) return {};
    // vsnprintf returns the length it would have needed, so longer output is cut: n=600 gives 511
    // bytes.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    return std::string(buf, len);
}

}  // namespace

std::u16string FormatV(const char* fmt, va_list args) {
    // Decoded as UTF-8, so a format with non-ASCII text around its numbers works too.
    return FromUtf8(FormatBytes(fmt, args));
}

std::string FormatUtf8(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatBytes(fmt, args);
    va_end(args);
    return out;
}

// to_chars always writes '.', whatever the locale: Fixed(2.5, 2) gives "2.50". The ASCII bytes
// widen one by one to UTF-16.
std::u16string Fixed(double value, int decimals) {
    char buf[384];  // the widest double in fixed notation with up to 9 decimals
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return {};
    return std::u16string(buf, res.ptr);
}

// Unlike CNumericScope, this changes LC_NUMERIC for the whole process and all its threads.
void UseCNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
}

std::u16string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::u16string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

// Follows the same rules as Substitute: with the single argument "7", "%1 of %2" gives "7 of %2".
std::u16string Fill(std::u16string_view text, std::initializer_list<std::u16string_view> args) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
            const size_t n = static_cast<size_t>(text[i + 1] - u'1');
            if (n < args.size()) {
                out += *(args.begin() + n);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace TextUtil
