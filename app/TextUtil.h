#pragma once
// Conversions between the UTF-16 texts of the domain code and UTF-8, and the
// printf-style numeric formats the windows use ("%u", "%.1f", ...).
#include <cstdarg>
#include <string>
#include <string_view>

namespace TextUtil {

std::u16string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 text, at most maxLen units.
size_t Length(const char16_t* text, size_t maxLen = SIZE_MAX);

// Copies text into a fixed array of n units, cut to n - 1 units, rest filled with NUL.
void CopyToArray(char16_t* dest, size_t n, std::u16string_view text);

// printf of numbers only (no "%s"): formats with snprintf; the result is read as UTF-8.
std::u16string Format(const char* asciiFormat, ...) __attribute__((format(printf, 1, 2)));
std::u16string FormatV(const char* asciiFormat, va_list args);

}  // namespace TextUtil
