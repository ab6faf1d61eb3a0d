#pragma once
// The Qt boundary for texts: QString in the windows, UTF-16 in the domain code.
#include <QString>
#include <string>

#include "base/CLanguage.h"

inline QString Q(const char16_t* text) {
    return text ? QString::fromUtf16(text) : QString();
}
inline QString Q(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::u16string U16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}
// The language text of a key, as a QString.
inline QString Tr(const char16_t* key) {
    return Q(CLanguage::GetText(key));
}
// The language text of a key, or fallback when the language file lacks it.
inline QString TrOr(const char16_t* key, const char16_t* fallback) {
    return Q(CLanguage::GetTextOr(key, fallback));
}
