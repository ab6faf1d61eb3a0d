// Writes every key of a language file and its text as C++ source, read with
// the program's own loader. Built from the English file, it gives the tests
// their key list and the log viewer its built-in English, so a new text is
// written into the language files and nowhere else.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/CLanguage.h"
#include "base/TextUtil.h"

namespace {

std::string Literal(const char16_t* text, size_t max) {
    std::string out = "u\"";
    for (unsigned char c : TextUtil::ToUtf8(std::u16string(text, TextUtil::Length(text, max)))) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    char octal[8];
                    std::snprintf(octal, sizeof octal, "\\%03o", c);
                    out += octal;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LANGUAGE-FILE OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const std::u16string path = TextUtil::FromUtf8(argv[1]);
    if (CLanguage::LoadFile(path.c_str()) != 1 || CLanguage::Items().empty()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::ostringstream out;
    out << "// Made from " << std::filesystem::path(argv[1]).filename().string() << " at build time.\n"
        << "#include \"base/LanguageKeys.h\"\n\nnamespace LanguageKeys {\nnamespace {\n\n"
        << "constexpr KeyText kTexts[] = {\n";
    for (const auto& item : CLanguage::Items())
        out << "    {" << Literal(item.szKey, std::size(item.szKey)) << ", "
            << Literal(item.szText, std::size(item.szText)) << "},\n";
    out << "};\n\n}  // namespace\n\nstd::span<const KeyText> EnglishTexts() {\n    return kTexts;\n}\n\n"
        << "}  // namespace LanguageKeys\n";
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
