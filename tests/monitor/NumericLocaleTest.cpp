// The main window's numbers ("50.1", "12.6", the timer's seconds) keep their
// point under a desktop locale whose decimal point is a comma.
#include <gtest/gtest.h>

#include "CommaLocale.h"
#include "LanguageUtil.h"
#include "monitor/core/StatusView.h"

TEST(StatusNumericLocale, DecodedTextsAreTheSameAsInTheCLocale) {
    StatusSnapshot s;
    s.m_nSysType = 3;
    s.m_nF1 = 501;
    s.m_nF2 = 499;
    s.m_nBattery = 1;
    s.m_nUbat = 126;
    s.m_nRelays = 0x0F;
    s.m_nT1 = 15;
    s.m_nT1Set = 100;
    for (int i = 0; i < 3; ++i) s.m_nUf1[i] = 220 + i;
    const StatusView c = DecodeStatus(s, false);
    ASSERT_NE(c.freq1Text.find(u'.'), std::u16string::npos);
    ASSERT_NE(c.battery.text.find(u'.'), std::u16string::npos);
    ASSERT_NE(c.timer.text.find(u'.'), std::u16string::npos);
    const int tried = test_locale::ForEachCommaLocale([&](const std::string& name) {
        const StatusView v = DecodeStatus(s, false);
        EXPECT_EQ(v.freq1Text, c.freq1Text) << name;
        EXPECT_EQ(v.freq2Text, c.freq2Text) << name;
        EXPECT_EQ(v.battery.text, c.battery.text) << name;
        EXPECT_EQ(v.timer.text, c.timer.text) << name;
        EXPECT_TRUE(v == c) << name;
    });
    if (tried == 0) GTEST_SKIP() << "no comma locale could be generated";
}

// The timer's seconds follow the language (without a language the Russian
// unit stays: the decoding tests run so).
TEST(StatusLanguage, TimerSecondsUnitComesFromTheLanguage) {
    StatusSnapshot s;
    s.m_nT1 = 15;
    s.m_nT1Set = 100;
    struct Row {
        const char* file;
        std::u16string unit;
    } rows[] = {{"english.lng", u" s"}, {"russian.lng", u" \u0441"}};
    for (const Row& r : rows) {
        ASSERT_TRUE(test_language::LoadShipped(r.file));
        const std::u16string text = DecodeStatus(s, false).timer.text;
        ASSERT_GE(text.size(), r.unit.size());
        EXPECT_EQ(text.substr(text.size() - r.unit.size()), r.unit) << r.file;
        EXPECT_NE(text.find(u"8.5"), std::u16string::npos) << r.file;
    }
    test_language::Clear();
}
