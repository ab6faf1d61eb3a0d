// The parameter grid and the parameter files read and write numbers with a
// point under any desktop locale, and a typed comma is a decimal point.
#include <gtest/gtest.h>

#include "CommaLocale.h"
#include "ParamTestSupport.h"

namespace {

// A fixed clock, so any time the save writes is the same in every run and saved files can be
// compared byte for byte.
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 10;
    t.tm_mday = 3;
    t.tm_hour = 14;
    return t;
}

struct Shown {
    std::vector<std::u16string> values, ranges;
};

// Collects each item's formatted value and range text in catalogue order, for comparison across
// locales.
Shown ShowAll(const CatalogueGrid& grid) {
    Shown s;
    for (auto* item : grid.Items()) {
        s.values.push_back(item->FormatProperty());
        s.ranges.push_back(item->RangeText());
    }
    return s;
}

class ParamNumericLocaleTest : public ::testing::Test {
protected:
    // Only comma-decimal locales the system can provide are used. If none is available, every test
    // of this fixture is skipped.
    void SetUp() override {
        LoadLanguage(kTestLanguage);
        for (const char* language : test_locale::kCommaLanguages) {
            const std::string name = test_locale::Available(language);
            if (!name.empty()) locales.push_back(name);
        }
        if (locales.empty()) GTEST_SKIP() << "no comma locale could be generated";
    }
    // Saves the grid as file name under the given locale ("C" or a comma locale).
    std::string SaveUnder(const std::string& locale, CatalogueGrid& grid, const std::string& name) {
        test_locale::Scoped scope(locale);
        EXPECT_TRUE(scope.ok()) << locale;
        FakeFileDialog dialog;
        FakePrompt prompt;
        FakeProgress progress;
        CParamFile file{&grid.model, dialog, prompt, progress};
        file.m_pfnNow = &FixedTime;
        dialog.paths.push_back(dir.File(name));
        EXPECT_EQ(file.SaveParameterFile(), 1);
        return ReadFile(dir.File(name));
    }
    // Loads into a fresh catalogue grid, so the values returned come only from the file.
    std::vector<int32_t> LoadUnder(const std::string& locale, const std::string& name) {
        test_locale::Scoped scope(locale);
        CatalogueGrid grid;
        FakeFileDialog dialog;
        FakePrompt prompt;
        FakeProgress progress;
        CParamFile file{&grid.model, dialog, prompt, progress};
        dialog.paths.push_back(dir.File(name));
        EXPECT_EQ(file.LoadParameterFile(), 1);
        std::vector<int32_t> raw;
        for (auto* item : grid.Items()) raw.push_back(item->GetRawValue());
        return raw;
    }

    std::vector<std::string> locales;
    TempDir dir;
};

}  // namespace

// The texts under the C locale are the reference. Requiring a point among them makes sure the
// comparison covers decimal output.
TEST_F(ParamNumericLocaleTest, GridShowsTheSameTextsAsInTheCLocale) {
    CatalogueGrid grid;
    const Shown c = ShowAll(grid);
    bool anyPoint = false;
    for (const auto& v : c.values) anyPoint = anyPoint || v.find(u'.') != std::u16string::npos;
    ASSERT_TRUE(anyPoint) << "the catalogue has fixed-point items";
    for (const std::string& locale : locales) {
        test_locale::Scoped scope(locale);
        ASSERT_TRUE(scope.ok());
        const Shown got = ShowAll(grid);
        EXPECT_EQ(got.values, c.values) << locale;
        EXPECT_EQ(got.ranges, c.ranges) << locale;
    }
}

TEST_F(ParamNumericLocaleTest, TypedCommaOrPointGiveTheSameValue) {
    // Raw values are hundredths: "2,5" gives 250 and "0,07" gives 7. "649,995" rounds to 650.00,
    // which is 65000, the maximum.
    auto item = std::make_unique<CMyPropertyDouble>(u"D", 1.0, 0.0, 650.0, 0.01, u"", nullptr);
    FakeEditor editor;
    item->AttachEditor(&editor);
    struct Row {
        const char16_t* text;
        int32_t raw;
        const char16_t* shown;
    } rows[] = {{u"2,5", 250, u"2.50"},
                {u"2.5", 250, u"2.50"},
                {u"0,07", 7, u"0.07"},
                {u"649,995", 65000, u"650.00"}};
    // Every row runs under the C locale and again under the first comma locale found.
    for (const std::string& locale : std::vector<std::string>{"C", locales.front()}) {
        test_locale::Scoped scope(locale);
        for (const Row& r : rows) {
            editor.text = r.text;
            item->OnUpdateValue();
            EXPECT_EQ(item->GetRawValue(), r.raw) << locale << " " << U8(r.text);
            EXPECT_EQ(item->FormatProperty(), r.shown) << locale << " " << U8(r.text);
        }
    }
    item->DetachEditor();
}

TEST_F(ParamNumericLocaleTest, FilesAreTheSameUnderEveryLocaleAndReadBack) {
    CatalogueGrid grid;
    // Adding 3 to each raw value makes the saved values differ from what a fresh grid holds, so
    // LoadUnder proves they came from the file.
    for (auto* item : grid.Items()) item->SetRawValue(item->GetRawValue() + 3);
    std::vector<int32_t> expected;
    for (auto* item : grid.Items()) expected.push_back(item->GetRawValue());
    const std::string inC = SaveUnder("C", grid, "c.quorvel5t");
    ASSERT_FALSE(inC.empty());
    for (const std::string& locale : locales) {
        // The file saved under a comma locale must equal the C-locale file byte for byte.
        EXPECT_EQ(SaveUnder(locale, grid, "comma.quorvel5t"), inC) << locale;
        // Written under one locale, read under the other.
        EXPECT_EQ(LoadUnder(locale, "c.quorvel5t"), expected) << locale;
        EXPECT_EQ(LoadUnder("C", "comma.quorvel5t"), expected) << locale;
    }
}
