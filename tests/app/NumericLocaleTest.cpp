// Numbers the program formats keep their point under a desktop locale whose
// decimal point is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <thread>

#include "CommaLocale.h"
#include "base/TextUtil.h"

namespace {

struct Formatted {
    std::u16string tenth, hundredths, mixed, fixed1, fixed2, fixed0;
    std::string utf8;
};

Formatted FormatAll() {
    return {TextUtil::Format("%.1f", 50.1),
            TextUtil::Format("%.2lf", 12.6),
            TextUtil::Format("Ввод %.1f В, %u Гц", 230.4, 50u),
            TextUtil::Fixed(2.5, 1),
            TextUtil::Fixed(-0.29, 2),
            TextUtil::Fixed(650.0, 0),
            TextUtil::FormatUtf8("%.3f;%d", 1.125, -7)};
}

void ExpectSame(const Formatted& got, const Formatted& c) {
    EXPECT_EQ(got.tenth, c.tenth);
    EXPECT_EQ(got.hundredths, c.hundredths);
    EXPECT_EQ(got.mixed, c.mixed);
    EXPECT_EQ(got.fixed1, c.fixed1);
    EXPECT_EQ(got.fixed2, c.fixed2);
    EXPECT_EQ(got.fixed0, c.fixed0);
    EXPECT_EQ(got.utf8, c.utf8);
}

}  // namespace

TEST(NumericLocale, FormattingIgnoresACommaLocale) {
    const Formatted c = FormatAll();
    EXPECT_EQ(c.tenth, u"50.1");
    EXPECT_EQ(c.fixed2, u"-0.29");
    EXPECT_EQ(c.utf8, "1.125;-7");
    const int tried = test_locale::ForEachCommaLocale([&](const std::string& name) {
        SCOPED_TRACE(name);
        // The locale really writes a comma, so the comparison proves something.
        char raw[16];
        std::snprintf(raw, sizeof raw, "%.1f", 2.5);
        ASSERT_STREQ(raw, "2,5");
        ExpectSame(FormatAll(), c);
        // Worker threads format the same (the log writer runs on one).
        Formatted fromThread;
        std::thread([&] { fromThread = FormatAll(); }).join();
        ExpectSame(fromThread, c);
        // Formatting leaves the caller's locale as it was.
        std::snprintf(raw, sizeof raw, "%.1f", 2.5);
        EXPECT_STREQ(raw, "2,5");
    });
    if (tried == 0)
        GTEST_SKIP() << "no comma locale could be generated (localedef or locale sources missing)";
}

TEST(NumericLocale, PuttingNumericBackToCKeepsTheOtherCategories) {
    const std::string name = test_locale::Available("ru_RU");
    if (name.empty()) GTEST_SKIP() << "ru_RU.UTF-8 could not be generated";
    test_locale::Scoped scope(name);
    ASSERT_TRUE(scope.ok());
    TextUtil::UseCNumericLocale();
    char raw[16];
    std::snprintf(raw, sizeof raw, "%.1f", 2.5);
    EXPECT_STREQ(raw, "2.5");
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), name);
}
