// Feeds arbitrary bytes as a language file to CLanguage::LoadFile and checks
// that every entry stays within its arrays and every lookup finds its key.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/CLanguage.h"
#include "base/TextUtil.h"

namespace {
const std::string& FuzzPath() {
    static const std::string path = "/dev/shm/ats-language-fuzz-" + std::to_string(::getpid()) + ".lng";
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(FuzzPath().c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::u16string path = TextUtil::FromUtf8(FuzzPath());
    if (CLanguage::LoadFile(path.c_str()) != 1) std::abort();
    for (const auto& item : CLanguage::Items()) {
        if (TextUtil::Length(item.szKey, 128) > 127 || TextUtil::Length(item.szText, 320) > 319) std::abort();
        // The first entry with this key answers; it must have the same key.
        const char16_t* text = CLanguage::GetText(item.szKey);
        if (text == item.szKey) std::abort();
    }
    return 0;
}
