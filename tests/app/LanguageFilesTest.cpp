// The shipped language files against the one list of keys, made from the
// English file at build time: the Russian file gives the same keys, each once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/CLanguage.h"
#include "base/LanguageKeys.h"
#include "base/TextUtil.h"
#include "params/core/ParamCatalogue.h"

namespace fs = std::filesystem;

namespace {

const char* const kLanguageFiles[] = {"russian.lng", "english.lng"};

fs::path SourceDir() {
    return fs::path(ATS_SOURCE_DIR);
}

bool Load(const std::string& name) {
    std::u16string path = TextUtil::FromUtf8((SourceDir() / "Language" / name).string());
    return CLanguage::LoadFile(path.c_str()) == 1;
}

std::u16string Text(const std::u16string& key) {
    return CLanguage::GetText(key.c_str());
}

size_t CountOptions(const std::u16string& list) {
    size_t n = 1;
    for (char16_t c : list) n += c == u'|';
    return n;
}

}  // namespace

TEST(LanguageKeys, ListHasNoDuplicateAndCoversTheCatalogue) {
    std::set<std::u16string> keys;
    for (const LanguageKeys::KeyText& k : LanguageKeys::EnglishTexts()) {
        EXPECT_TRUE(keys.insert(k.key).second) << "duplicate " << TextUtil::ToUtf8(k.key);
    }
    // Every key the parameter grid forms from the catalogue is in the list.
    size_t parKeys = 0;
    for (const ParamGroup& g : ParamCatalogue()) {
        EXPECT_TRUE(keys.count(g.m_szKey)) << TextUtil::ToUtf8(g.m_szKey);
        for (const ParamDef& p : g.m_params) {
            char16_t key[64];
            ParamKey(p, u"_N", key);
            EXPECT_TRUE(keys.count(key)) << TextUtil::ToUtf8(key);
            ParamDescriptionKey(p, key);
            EXPECT_TRUE(keys.count(key)) << TextUtil::ToUtf8(key);
            if (p.m_nType == INFO_LIST) {
                ParamKey(p, u"_L", key);
                EXPECT_TRUE(keys.count(key)) << TextUtil::ToUtf8(key);
            }
        }
    }
    for (const auto& k : keys) parKeys += k.rfind(u"PAR_", 0) == 0;
    EXPECT_EQ(parKeys, 108u);
}

TEST(LanguageFiles, EachFileGivesEveryKeyOnceAndNothingElse) {
    std::set<std::u16string> known;
    for (const LanguageKeys::KeyText& k : LanguageKeys::EnglishTexts()) known.insert(k.key);
    for (const char* file : kLanguageFiles) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(Load(file));
        std::map<std::u16string, int> seen;
        for (const auto& item : CLanguage::Items()) {
            std::u16string key = item.szKey;
            ++seen[key];
            EXPECT_TRUE(known.count(key)) << "unknown key " << TextUtil::ToUtf8(key);
            // A text of 319 characters may have been cut.
            EXPECT_LT(TextUtil::Length(item.szText, 320), 319u) << TextUtil::ToUtf8(key);
        }
        for (const auto& key : known) {
            EXPECT_EQ(seen[key], 1) << TextUtil::ToUtf8(key);
            EXPECT_FALSE(Text(key).empty()) << TextUtil::ToUtf8(key);
        }
    }
}

// What other parts of the program expect of particular texts.
TEST(LanguageFiles, TextsFitWhereTheyAreUsed) {
    for (const char* file : kLanguageFiles) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(Load(file));
        // Log column descriptors hold names of at most 47 and units of at most 7 units.
        for (int i = 0; i <= 40; ++i) {
            std::u16string key = TextUtil::Format("DB_PARAM_%02d", i);
            EXPECT_LE(Text(key).size(), 47u) << TextUtil::ToUtf8(key);
        }
        EXPECT_LE(Text(u"DB_V").size(), 7u);
        EXPECT_LE(Text(u"DB_HZ").size(), 7u);
        // Option lists hold the option of every default (and the serial ones their values).
        for (const ParamGroup& g : ParamCatalogue()) {
            for (const ParamDef& p : g.m_params) {
                if (p.m_nType != INFO_LIST) continue;
                char16_t key[64];
                ParamKey(p, u"_L", key);
                EXPECT_GT(CountOptions(Text(key)), static_cast<size_t>(p.m_nDefault))
                    << TextUtil::ToUtf8(key);
            }
        }
        EXPECT_GE(CountOptions(Text(u"PAR_G5_RSS_L")), 3u);
        for (const char16_t* k : {u"PAR_G5_RPP_L", u"PAR_G5_BUS_L", u"PAR_G6_PCH_L"}) {
            EXPECT_GE(CountOptions(Text(k)), 2u) << TextUtil::ToUtf8(k);
        }
        // The system type list of the grid names the same types as the main window.
        std::u16string types;
        for (int i = 0; i <= 5; ++i) types += (i ? u"|" : u"") + Text(TextUtil::Format("TEXT_SYSTYPE_%d", i));
        EXPECT_EQ(Text(u"PAR_G1_TYPE_L"), types);
        // The program adds the pattern "(*.quorvel5t)" to the filter text itself.
        EXPECT_EQ(Text(u"TEXT_DEVFNAME_FILTER").find(u"*.quorvel5t"), std::u16string::npos);
        EXPECT_FALSE(Text(u"TEXT_DEVFNAME_FILTER").empty());
        // The help document exists beside the language files.
        std::string help = TextUtil::ToUtf8(Text(u"HLP"));
        EXPECT_EQ(help.find('/'), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(SourceDir() / "Help" / help)) << help;
        // Lead-ins completed by the program with "%s %s." and the like carry no format of their own.
        for (const char16_t* k : {u"MSG_CON_COM_ERR", u"MSG_CON_TCP_ERR", u"MSG_READDATAFROMADDR_ERR",
                                  u"MSG_WRITEDATATOADDR_ERR"}) {
            EXPECT_EQ(Text(k).find(u'%'), std::u16string::npos) << TextUtil::ToUtf8(k);
        }
    }
}

TEST(LanguageFiles, UnitsOfEachLanguage) {
    struct Case {
        const char* file;
        std::u16string volt, hertz;
    } cases[] = {{"russian.lng", u"В", u"Гц"}, {"english.lng", u"V", u"Hz"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Load(c.file));
        EXPECT_EQ(Text(u"PREFIX_VOLTAGE"), c.volt);
        EXPECT_EQ(Text(u"DB_V"), c.volt);
        EXPECT_EQ(Text(u"PREFIX_FREQUENCY"), c.hertz);
        EXPECT_EQ(Text(u"DB_HZ"), c.hertz);
    }
}

// Texts that older language files may lack fall back to the Russian texts the
// program always showed; the Russian file gives exactly those, so the Russian
// interface is the same with or without the keys.
TEST(LanguageFiles, RussianFileKeepsTheFallbackTexts) {
    struct Case {
        const char16_t* key;
        std::u16string russian, english;
    } cases[] = {
        {u"MSG_DDX_INT", u"Введите целое число.", u"Enter an integer."},
        {u"MSG_DDX_INT_RANGE", u"Введите целое число от %1 до %2.", u"Enter an integer between %1 and %2."},
        {u"MSG_DDX_MAX_CHARS", u"Введите не более %1 знаков.", u"Enter no more than %1 characters."},
        {u"PREFIX_SECOND", u"с", u"s"},
        {u"LOCALE", u"ru", u"en"},
    };
    ASSERT_TRUE(Load("russian.lng"));
    for (const Case& c : cases) EXPECT_EQ(Text(c.key), c.russian) << TextUtil::ToUtf8(c.key);
    ASSERT_TRUE(Load("english.lng"));
    for (const Case& c : cases) EXPECT_EQ(Text(c.key), c.english) << TextUtil::ToUtf8(c.key);
}

// The log writer appends a file's path to these texts: each must end with its
// own line break, or the path runs into the sentence.
TEST(LanguageFiles, LogMessagesEndWithALineBreakBeforeThePath) {
    for (const char* file : kLanguageFiles) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(Load(file));
        for (const char16_t* key : {u"MSG_DBCREATE_ERR", u"MSG_DBFILE_ERR", u"MSG_DBWRITE_ERR",
                                    u"MSG_DBFILE_KEEP_ERR", u"MSG_DBLOCKED"}) {
            const std::u16string text = Text(key);
            ASSERT_GE(text.size(), 2u) << TextUtil::ToUtf8(key);
            EXPECT_EQ(text.back(), u'\n') << TextUtil::ToUtf8(key);
            EXPECT_NE(text[text.size() - 2], u'\n')
                << TextUtil::ToUtf8(key) << ": one break, not an empty line";
        }
    }
}

// The notes on parameter values: headings the program puts a list under, and
// patterns it fills in (%1 the text typed or a count, %2 the value taken).
TEST(LanguageFiles, ParameterValueNotesCarryTheirPlaceholders) {
    for (const char* file : kLanguageFiles) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(Load(file));
        for (const char16_t* k :
             {u"MSG_LOADFROMFILE_MISSING", u"MSG_LOADFROMFILE_CLAMPED", u"MSG_LOADFROMFILE_NO_OPTION"}) {
            EXPECT_EQ(Text(k).find(u'%'), std::u16string::npos) << TextUtil::ToUtf8(k);
            EXPECT_EQ(Text(k).back(), u':') << TextUtil::ToUtf8(k);
        }
        EXPECT_NE(Text(u"TEXT_AND_MORE").find(u"%1"), std::u16string::npos);
        for (const char16_t* k : {u"TEXT_EDIT_CLAMPED", u"TEXT_EDIT_ROUNDED"}) {
            const std::u16string t = Text(k);
            EXPECT_NE(t.find(u"%1"), std::u16string::npos) << TextUtil::ToUtf8(k);
            EXPECT_NE(t.find(u"%2"), std::u16string::npos) << TextUtil::ToUtf8(k);
        }
    }
}
