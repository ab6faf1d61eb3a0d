#pragma once
// Loading the shipped language files in tests, and going back to none.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/CLanguage.h"
#include "base/TextUtil.h"

namespace test_language {

inline bool LoadShipped(const char* file) {
    const std::u16string path = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/" + file);
    return CLanguage::LoadFile(path.c_str()) == 1;
}

// Empties the table (a file that cannot be opened would leave it as it was).
inline void Clear() {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("ats-empty-" + std::to_string(::getpid()) + ".lng");
    std::ofstream(path).close();
    CLanguage::LoadFile(TextUtil::FromUtf8(path.string()).c_str());
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace test_language
