// The shipped help documents: every picture they show is shipped beside them
// (the Help folder is copied and installed whole), in each language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

TEST(HelpFiles, EveryPictureIsBesideItsDocument) {
    const fs::path help = fs::path(ATS_SOURCE_DIR) / "Help";
    int pictures = 0;
    for (const char* document : {"help_en.html", "help_ru.html"}) {
        std::ifstream in(help / document);
        ASSERT_TRUE(in) << document;
        const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::regex img(R"re(<img\s+src="([^"]+)")re");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), img); it != std::sregex_iterator();
             ++it) {
            const std::string src = (*it)[1];
            EXPECT_EQ(src.find('/'), std::string::npos) << document << ": " << src << " is not beside it";
            EXPECT_TRUE(fs::is_regular_file(help / src)) << document << ": " << src;
            ++pictures;
        }
    }
    EXPECT_GE(pictures, 2);  // the folded rows, in each language
}
