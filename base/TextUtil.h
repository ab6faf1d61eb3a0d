#pragma once
// Conversions between the UTF-16 texts of the domain code and UTF-8, and the
// printf-style numeric formats the windows use ("%u", "%.1f", ...).
#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>

namespace TextUtil {

std::u16string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 text, at most maxLen units.
size_t Length(const char16_t* text, size_t maxLen = SIZE_MAX);

// Copies text into a fixed array of n units, cut to n - 1 units, rest filled with NUL.
void CopyToArray(char16_t* dest, size_t n, std::u16string_view text);

// printf of numbers only (no "%s"): formats with snprintf in the C locale, so
// "%.1f" writes a point whatever the user's locale; the result is read as UTF-8.
std::u16string Format(const char* asciiFormat, ...) __attribute__((format(printf, 1, 2)));
std::u16string FormatV(const char* asciiFormat, va_list args);
// The same, as UTF-8 bytes.
std::string FormatUtf8(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A language text with its places %1 to %9 filled from args in order. A place
// without an argument, or a text without places (a missing key shows as the
// key), stays as it is.
std::u16string Fill(std::u16string_view text, std::initializer_list<std::u16string_view> args);

// A number with exactly `decimals` digits after a point, as "%.*f" in the C locale.
std::u16string Fixed(double value, int decimals);

// Puts the process's numeric formatting back to the C locale. A GUI toolkit
// adopts the desktop's LC_NUMERIC when its application object is made, and
// every C library routine that formats or reads a number would follow it.
void UseCNumericLocale();

}  // namespace TextUtil
