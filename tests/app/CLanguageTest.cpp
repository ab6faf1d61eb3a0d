#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TempExeDir.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"

namespace {

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

Entries Table() {
    Entries out;
    for (const auto& item : CLanguage::Items()) out.emplace_back(item.szKey, item.szText);
    return out;
}

int LoadBytes(const TempExeDir& dir, const std::string& bytes, const std::string& name = "t.lng") {
    std::u16string path = TextUtil::FromUtf8(dir.Write(name, bytes).string());
    return CLanguage::LoadFile(path.c_str());
}

class CLanguageTest : public ::testing::Test {
protected:
    TempExeDir dir;
};

}  // namespace

// Each row: the raw file, then the table it must give.
TEST_F(CLanguageTest, ParsesLinesAsTheFormatSays) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string file;
        Entries expected;
        // clang-format off
    } cases[] = {
        {"plain", "KEY=text\n", {{u"KEY", u"text"}}},
        {"spaces around the equals sign and after the text", "  KEY  =  two words  \n", {{u"KEY", u"two words"}}},
        {"tabs are not trimmed", "\tKEY\t=\ttext\t\n", {{u"\tKEY\t", u"\ttext\t"}}},
        {"backslash n and r become line breaks", "K=one\\ntwo\\rthree\n", {{u"K", u"one\ntwo\rthree"}}},
        {"backslash t stays as two characters", "K=a\\tb\n", {{u"K", u"a\\tb"}}},
        {"backslash before another backslash", "K=a\\\\n\n", {{u"K", u"a\\\n"}}},
        {"trailing backslash stays", "K=end\\\n", {{u"K", u"end\\"}}},
        {"escape found only after trimming", "K= \\n \n", {{u"K", u"\n"}}},
        {"a later equals sign belongs to the text", "K=a=b\n", {{u"K", u"a=b"}}},
        {"comment line", "#K=x\nA=1\n", {{u"A", u"1"}}},
        {"spaces before # make no comment", "  #K=x\n", {{u"#K", u"x"}}},
        {"# later in a key is a character", "K#=x\n", {{u"K#", u"x"}}},
        {"duplicates are kept in file order", "K=first\nK=second\n", {{u"K", u"first"}, {u"K", u"second"}}},
        {"line without equals sign is dropped", "garbage line\nA=1\n", {{u"A", u"1"}}},
        {"empty key and empty text are entries", "=text\nKEY=\n", {{u"", u"text"}, {u"KEY", u""}}},
        {"CR LF ends lines", "A=1\r\nB=2\r\n", {{u"A", u"1"}, {u"B", u"2"}}},
        {"CR alone ends lines", "A=1\rB=2\r", {{u"A", u"1"}, {u"B", u"2"}}},
        {"last line without line end is lost", "A=1\nB=2", {{u"A", u"1"}}},
        {"byte order mark at the start", bom + "#c\nA=1\n", {{u"A", u"1"}}},
        {"byte order mark anywhere is ignored", "K" + bom + "EY=t" + bom + "x\n", {{u"KEY", u"tx"}}},
        {"two- and three-byte characters", "K=\xD0\x92 \xE2\x82\xAC\n", {{u"K", u"\u0412 \u20AC"}}},
        {"four-byte character disappears", "K=a\xF0\x9F\x98\x80z\n", {{u"K", u"az"}}},
        {"stray continuation bytes yield nothing", "K=a\x80\xBFz\n", {{u"K", u"az"}}},
        {"only comments and empty lines", "# one\n\n# two\n", {}},
        {"empty file", "", {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(LoadBytes(dir, c.file), 1);
        EXPECT_EQ(Table(), c.expected);
    }
}

TEST_F(CLanguageTest, FilesWithAndWithoutBomGiveTheSameTable) {
    const std::string body = "# c\nA = Ввод 1\nB=x\\ny\n";
    ASSERT_EQ(LoadBytes(dir, body), 1);
    Entries plain = Table();
    ASSERT_EQ(LoadBytes(dir, "\xEF\xBB\xBF" + body), 1);
    EXPECT_EQ(Table(), plain);
    EXPECT_EQ(plain.size(), 2u);
}

TEST_F(CLanguageTest, KeysAndTextsAreCutAtTheirLimits) {
    std::string file = std::string(200, 'k') + "=" + std::string(400, 't') + "\n";
    // Cut first, trimmed after: 319 spaces fill the text, the "x" is dropped.
    file += "SPACES=" + std::string(319, ' ') + "x\n";
    ASSERT_EQ(LoadBytes(dir, file), 1);
    Entries t = Table();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].first, std::u16string(127, u'k'));
    EXPECT_EQ(t[0].second, std::u16string(319, u't'));
    EXPECT_EQ(t[1].second, u"");
    // Characters, not bytes, count: 200 two-byte letters give 127 letters.
    std::string cyr;
    for (int i = 0; i < 200; ++i) cyr += "\xD0\x96";
    ASSERT_EQ(LoadBytes(dir, cyr + "=v\n"), 1);
    ASSERT_EQ(Table().size(), 1u);
    EXPECT_EQ(Table()[0].first, std::u16string(127, u'\u0416'));
}

// The file is read in 1024-byte blocks; the decoder and the line parser carry
// their state across, so nothing at the boundary is lost.
TEST_F(CLanguageTest, CharactersStraddleReadBlocks) {
    struct Case {
        const char* name;
        std::string piece;
        std::u16string decoded;
    } cases[] = {
        {"two-byte character", "\xD0\x96", u"\u0416"},
        {"three-byte character", "\xE2\x82\xAC", u"\u20AC"},
        {"byte order mark", "\xEF\xBB\xBF", u""},
        {"four-byte character", "\xF0\x9F\x98\x80", u""},
        {"escape", "\\n", u"\n"},
    };
    for (const Case& c : cases) {
        // Every split of the piece by the block boundary at 1024.
        for (size_t start = 1020; start <= 1024; ++start) {
            SCOPED_TRACE(std::string(c.name) + " from offset " + std::to_string(start));
            std::string filler = "#" + std::string(start - 4, 'c') + "\nK=";
            ASSERT_EQ(filler.size(), start);
            ASSERT_EQ(LoadBytes(dir, filler + "a" + c.piece + "z\n"), 1);
            Entries t = Table();
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].first, u"K");
            EXPECT_EQ(t[0].second, u"a" + c.decoded + u"z");
        }
    }
    // A CR LF pair split by the boundary is still two line ends.
    std::string file = "A=" + std::string(1021, 'x') + "\r\nB=2\n";
    ASSERT_EQ(LoadBytes(dir, file), 1);
    ASSERT_EQ(Table().size(), 2u);
    EXPECT_EQ(Table()[1], (std::pair<std::u16string, std::u16string>(u"B", u"2")));
}

TEST_F(CLanguageTest, LoadFailuresAndLookups) {
    ASSERT_EQ(LoadBytes(dir, "A=1\nB=2\nA=3\n"), 1);
    // A failed open leaves the table as it was.
    EXPECT_EQ(CLanguage::LoadFile(nullptr), 0);
    std::u16string missing = TextUtil::FromUtf8((dir.Path() / "missing.lng").string());
    EXPECT_EQ(CLanguage::LoadFile(missing.c_str()), 0);
    std::u16string folder = TextUtil::FromUtf8(dir.Path().string());
    EXPECT_EQ(CLanguage::LoadFile(folder.c_str()), 0);
    EXPECT_EQ(Table().size(), 3u);

    EXPECT_EQ(std::u16string(CLanguage::GetText(u"A")), u"1") << "first entry of a duplicate key";
    EXPECT_EQ(std::u16string(CLanguage::GetText(u"B")), u"2");
    // Exact, case-sensitive comparison; a missing key comes back as itself.
    const char16_t* lower = u"a";
    EXPECT_EQ(CLanguage::GetText(lower), lower);
    const char16_t* prefix = u"AB";
    EXPECT_EQ(CLanguage::GetText(prefix), prefix);
    EXPECT_EQ(std::u16string(CLanguage::GetText(nullptr)), u"NULL_TEXT");
    // The same stable pointer every time, no copy.
    EXPECT_EQ(CLanguage::GetText(u"B"), CLanguage::GetText(u"B"));
    EXPECT_EQ(CLanguage::GetText(u"B"), CLanguage::Items()[1].szText);
}

// The loader's bounds: a file too big, or one of too many short lines, is a
// failed load with an empty table, however it is made; files well beyond
// any real language file still load.
TEST_F(CLanguageTest, FilesBeyondTheBoundsAreAFailedLoad) {
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    };
    auto lines = [](size_t n, const std::string& line) {
        std::string s;
        s.reserve(n * line.size());
        for (size_t i = 0; i < n; ++i) s += line;
        return s;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ten times the largest real file", lines(10 * 354, "MSG_SOME_KEY=" + std::string(60, 'x') + "\r\n"), 1},
        {"19000 entries", lines(19000, "K=v\n"), 1},
        {"30000 short entries", lines(30000, "=\n"), 0},
        {"200000 empty texts", lines(200000, "K=\n"), 0},
        {"over 4 MiB of comments", lines(4 * 1024 * 1024 / 40 + 10, "#" + std::string(38, 'c') + "\n"), 0},
        {"4 MiB and one byte", "A=b\n" + std::string(4 * 1024 * 1024 - 3, ' '), 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        ASSERT_EQ(LoadBytes(dir, "OLD=kept\n"), 1);
        EXPECT_EQ(LoadBytes(dir, c.bytes), c.result) << c.what;
        if (c.result == 0) {
            // Nothing of the refused file is taken (as for a file that cannot be opened).
            EXPECT_LE(CLanguage::Items().size(), 1u) << c.what;
            EXPECT_TRUE(std::u16string(CLanguage::GetText(u"A")) == u"A") << c.what;
            EXPECT_TRUE(std::u16string(CLanguage::GetText(u"K")) == u"K") << c.what;
        } else {
            EXPECT_FALSE(CLanguage::Items().empty()) << c.what;
        }
    }
}

// An ASCII byte inside a multi-byte sequence ends it: the unfinished character
// is dropped, the ASCII byte is kept, and the continuation bytes left after it
// are strays that yield nothing.
TEST_F(CLanguageTest, AsciiByteInsideAMultiByteCharacterDropsTheUnfinishedOne) {
    struct Case {
        const char* name;
        std::string file;
        Entries expected;
        // clang-format off
    } cases[] = {
        {"letter inside a two-byte character", "K=a\xD0" "b\x96z\n", {{u"K", u"abz"}}},
        {"letter inside a three-byte character", "K=a\xE2\x82" "b\xACz\n", {{u"K", u"abz"}}},
        {"letter after the first of three bytes", "K=a\xE2" "b\x82\xACz\n", {{u"K", u"abz"}}},
        {"line end inside a character", "K=a\xD0\nL=\x96" "b\n", {{u"K", u"a"}, {u"L", u"b"}}},
        {"equals sign inside a character", "K\xE2=\x82\xAC" "v\n", {{u"K", u"v"}}},
        {"whole characters around it still decode", "K=\xD0\x96\xD0" "x\xD0\x96\n", {{u"K", u"\u0416x\u0416"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(LoadBytes(dir, c.file), 1);
        EXPECT_EQ(Table(), c.expected);
    }
}
