#include <gtest/gtest.h>

#include <string>

#include "base/AppPaths.h"
#include "base/TextUtil.h"

TEST(TextUtil, FormatGivesThePrintfText) {
    struct Case {
        std::u16string got, expected;
    } cases[] = {
        {TextUtil::Format("%.1f", 230.04), u"230.0"},
        {TextUtil::Format("%u", 4294967295u), u"4294967295"},
        {TextUtil::Format("%d:%d [err:%d].", 100, 1, -100), u"100:1 [err:-100]."},
        {TextUtil::Format("%04u-%02u-%02u", 2024u, 3u, 5u), u"2024-03-05"},
        // Non-ASCII text around the numbers survives.
        {TextUtil::Format("от %d до %d.", 1, 247), u"от 1 до 247."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(TextUtil, FillPutsTheArgumentsInTheirPlaces) {
    struct Case {
        std::u16string got, expected;
    } cases[] = {
        {TextUtil::Fill(u"read %1 of %2.", {u"3", u"10"}), u"read 3 of 10."},
        // Places may come in another order, or twice.
        {TextUtil::Fill(u"%2 / %1 / %2", {u"a", u"b"}), u"b / a / b"},
        // A missing key shows as the key: no place, no argument lost in it.
        {TextUtil::Fill(u"TIP_CONN_IDENTIFY", {u"3", u"10"}), u"TIP_CONN_IDENTIFY"},
        // A place with no argument, a lone percent sign, and an argument that
        // itself holds a place, which is not filled again.
        {TextUtil::Fill(u"%1 %3 100% %", {u"%2", u"x"}), u"%2 %3 100% %"},
        {TextUtil::Fill(u"Опознание: %1", {u"чтение"}), u"Опознание: чтение"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(TextUtil, Utf8RoundTripAndFixedArrays) {
    const std::u16string text = u"Ввод \u20AC \U0001F600 end";
    EXPECT_EQ(TextUtil::FromUtf8(TextUtil::ToUtf8(text)), text);
    char16_t arr[5];
    TextUtil::CopyToArray(arr, 5, u"abcdefg");
    EXPECT_EQ(std::u16string(arr), u"abcd");
    TextUtil::CopyToArray(arr, 5, u"x");
    EXPECT_EQ(arr[1], 0);
    EXPECT_EQ(arr[4], 0);
    EXPECT_EQ(TextUtil::Length(arr, 5), 1u);
    EXPECT_EQ(TextUtil::Length(nullptr), 0u);
}

TEST(AppPaths, JoinAndPlainNames) {
    EXPECT_EQ(AppPaths::Join("/opt/ats/", "Language"), "/opt/ats/Language");
    EXPECT_EQ(AppPaths::Join("/opt/ats", "/Help/"), "/opt/ats/Help/");
    EXPECT_EQ(AppPaths::Join("", "x"), "x");
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"russian.lng", true}, {"help en.html", true}, {"..lng", true},
        {"", false},           {".", false},           {"..", false},
        {"../x.lng", false},   {"/etc/passwd", false}, {"sub/x.lng", false},
    };
    for (const Case& c : cases) EXPECT_EQ(AppPaths::IsPlainFileName(c.name), c.plain) << c.name;
    // The test folder override ends with a slash and can be undone.
    AppPaths::SetExecutableDirForTesting("/tmp/somewhere");
    EXPECT_EQ(AppPaths::ExecutableDir(), "/tmp/somewhere/");
    AppPaths::SetExecutableDirForTesting("");
    EXPECT_NE(AppPaths::ExecutableDir(), "/tmp/somewhere/");
    EXPECT_EQ(AppPaths::ExecutableDir().back(), '/');
}
