// The shipped help documents: the sections the windows open with F1, the same
// sections in every language, pictures that exist, and every lamp of the main
// window explained in its own language's words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "base/CLanguage.h"
#include "base/TextUtil.h"

namespace fs = std::filesystem;

namespace {

struct Document {
    const char* file;
    const char* language;
};
const Document kDocuments[] = {{"help_en.html", "english.lng"}, {"help_ru.html", "russian.lng"}};

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path HelpDir() {
    return fs::path(ATS_SOURCE_DIR) / "Help";
}

std::vector<std::string> Matches(const std::string& text, const char* pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), re); m != std::sregex_iterator(); ++m)
        found.push_back((*m)[1].str());
    return found;
}

// The part of the document from the element with this id to the next h2 or h3.
std::string Section(const std::string& html, const std::string& id) {
    const size_t start = html.find("id=\"" + id + "\"");
    if (start == std::string::npos) return {};
    const size_t end = html.find("<h", html.find('>', start));
    return html.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

TEST(HelpFiles, SameSectionsInEveryLanguageWithThoseF1Opens) {
    std::set<std::string> first;
    for (const Document& d : kDocuments) {
        SCOPED_TRACE(d.file);
        const std::string html = Read(HelpDir() / d.file);
        ASSERT_FALSE(html.empty());
        const std::vector<std::string> ids = Matches(html, "id=\"([^\"]+)\"");
        const std::set<std::string> set(ids.begin(), ids.end());
        EXPECT_EQ(set.size(), ids.size()) << "an id twice";
        // The main window, the settings, the device parameters and the viewer.
        for (const char* id : {"main", "settings", "params", "events", "bars", "lamps", "helpkeys"})
            EXPECT_TRUE(set.count(id)) << id;
        if (first.empty())
            first = set;
        else
            EXPECT_EQ(set, first);
        // Every link inside the document lands on a section.
        for (const std::string& target : Matches(html, "href=\"#([^\"]+)\""))
            EXPECT_TRUE(set.count(target)) << target;
    }
}

TEST(HelpFiles, PicturesExistAsPngBesideTheDocument) {
    for (const Document& d : kDocuments) {
        SCOPED_TRACE(d.file);
        const std::vector<std::string> pictures = Matches(Read(HelpDir() / d.file), "<img src=\"([^\"]+)\"");
        EXPECT_FALSE(pictures.empty());
        for (const std::string& p : pictures) {
            EXPECT_EQ(p.find('/'), std::string::npos) << p << ": beside the document";
            const std::string data = Read(HelpDir() / p);
            EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << p;
        }
    }
}

// The lamp table names every relay lamp by the caption the window shows, and
// tells what dark, lit and blinking mean.
TEST(HelpFiles, EveryLampIsExplainedInTheLanguageOfItsDocument) {
    for (const Document& d : kDocuments) {
        SCOPED_TRACE(d.file);
        const std::u16string lng =
            TextUtil::FromUtf8((fs::path(ATS_SOURCE_DIR) / "Language" / d.language).string());
        ASSERT_EQ(CLanguage::LoadFile(lng.c_str()), 1);
        const std::string lamps = Section(Read(HelpDir() / d.file), "lamps");
        ASSERT_FALSE(lamps.empty());
        for (const char16_t* key :
             {u"IDC_STATIC_REL_INP1", u"IDC_STATIC_REL_INP2", u"IDC_STATIC_REL_GENERATOR",
              u"IDC_STATIC_REL_BATTERY", u"IDC_GROUP_CONTAKTOR_STATE", u"IDC_GROUP_FAULTS_INP",
              u"IDC_GROUP_FAULTS_DEV", u"TEXT_BANNER_NOCON"}) {
            const std::string caption = TextUtil::ToUtf8(CLanguage::GetText(key));
            EXPECT_NE(lamps.find(caption), std::string::npos) << TextUtil::ToUtf8(key) << " = " << caption;
        }
        // Five lamps, each with its dark, lit and blinking meaning.
        EXPECT_EQ(Matches(lamps, "(<tr><td>)").size(), 5u);
        EXPECT_EQ(Matches(lamps, "(<td>)").size(), 20u);
    }
}
