/*
 * Tests of the three grid item kinds CMyPropertyList, CMyPropertyInt and CMyPropertyDouble, which
 * all keep an int32 raw value. Lists store an option index in its low 16 bits, integers are
 * clamped to their range, and fixed-point items store the value times a scale derived from the
 * step. Every item has a raw value, a reference set by CommitRawValue, a default from construction
 * and a change mark, and editor text reaches the item through OnUpdateValue. The grid model's
 * ForEachItem and the edit notes for rounded or limited typed values are also checked.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ParamTestSupport.h"
#include "params/core/ParamItems.h"

namespace {

class ParamItemsTest : public ::testing::Test {
protected:
    // Loads the language texts that items use, such as the words of the range line.
    void SetUp() override { LoadLanguage(kTestLanguage); }
    // An item inside a grid model, so change notifications set the mark.
    template <class T>
    T* Add(std::unique_ptr<T> item) {
        // The raw pointer is taken before the item moves into its group, which owns it from then
        // on; model owns the group for the rest of the test.
        T* raw = item.get();
        auto group = std::make_unique<CPropertyGroup>(u"G");
        group->AddSubItem(std::move(item));
        model.AddGroup(std::move(group));
        return raw;
    }
    CPropertyGridModel model;
};

// Collects every option text in order, so whole option lists can be compared.
std::vector<std::u16string> Options(const CPropertyItem& item) {
    std::vector<std::u16string> o;
    for (int i = 0; i < item.GetOptionCount(); ++i) o.push_back(item.GetOption(i));
    return o;
}

TEST_F(ParamItemsTest, OptionTextSplitting) {
    const std::u16string long200(200, u'x');
    // Options are split at '|': a trailing '|' adds an empty option, a repeated text is dropped,
    // an empty text between bars stays, and a null text gives no options.
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> expected;
        // clang-format off
    } cases[] = {
        {u"a|b|", {u"a", u"b", u""}},
        {u"a|a|b", {u"a", u"b"}},
        {u"a||b", {u"a", u"", u"b"}},
        {u"|", {u""}},
        {u"one", {u"one"}},
        {nullptr, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        CMyPropertyList item(u"L", 0, c.text, u"", nullptr);
        EXPECT_EQ(Options(item), c.expected) << (c.text ? U8(c.text) : "null");
    }
    // The first option has 200 characters and the second 128; both are cut to 127, which makes
    // them equal.
    std::u16string twoLong = long200 + u"|" + long200.substr(0, 127) + u"y";
    CMyPropertyList cut(u"L", 0, twoLong.c_str(), u"", nullptr);
    // Both cut to the same 127 characters: the second is a duplicate.
    ASSERT_EQ(cut.GetOptionCount(), 1);
    EXPECT_EQ(cut.GetOption(0).size(), 127u);
}

TEST_F(ParamItemsTest, DuplicateOptionShiftsIndexes) {
    CMyPropertyList item(u"L", 1, u"a|a|b", u"", nullptr);
    // With the repeated "a" dropped the options are a and b, so index 1 now names b.
    EXPECT_EQ(item.FormatProperty(), u"b");
}

TEST_F(ParamItemsTest, ListRawValueKeepsLow16Bits) {
    auto* item = Add(std::make_unique<CMyPropertyList>(u"L", 0, u"a|b|c|d|e", u"", nullptr));
    // 65540 keeps only its low 16 bits, 4, which is the fifth option.
    item->SetRawValue(65536 + 4);
    EXPECT_EQ(item->GetRawValue(), 4);
    EXPECT_EQ(item->FormatProperty(), u"e");
    item->SetRawValue(-1);
    // -1 becomes 65535, past all five options, so the text is empty; the item is marked because
    // 65535 differs from the reference 0.
    EXPECT_EQ(item->GetRawValue(), 65535);
    EXPECT_EQ(item->FormatProperty(), u"");
    EXPECT_TRUE(item->IsModified());
}

TEST_F(ParamItemsTest, IntAndDoubleRawValuesClamp) {
    // With range 0.1 to 2.0 and step 0.01, the fixed-point item holds raw values 10 to 200.
    auto* i = Add(std::make_unique<CMyPropertyInt>(u"I", 180, 5, 900, u"", nullptr));
    auto* d = Add(std::make_unique<CMyPropertyDouble>(u"D", 0.5, 0.1, 2.0, 0.01, u"", nullptr));
    // The int32 extremes are clamped like any other value: 2147483647 to 900, and the most
    // negative value to 10.
    struct Case {
        CPropertyItem* item;
        int in, out;
    } cases[] = {
        {i, 901, 900},        {i, 4, 5},       {i, -1, 5}, {i, 900, 900}, {i, 5, 5},
        {i, 2147483647, 900}, {d, 65535, 200}, {d, 9, 10}, {d, 123, 123}, {d, -2147483647 - 1, 10},
    };
    for (const auto& c : cases) {
        c.item->SetRawValue(c.in);
        EXPECT_EQ(c.item->GetRawValue(), c.out) << U8(c.item->GetName()) << " " << c.in;
    }
}

TEST_F(ParamItemsTest, ConstructorValueIsNotClamped) {
    // The constructor stores 1000 even though the maximum is 900; clamping is done by SetRawValue,
    // not by the constructor.
    CMyPropertyInt item(u"I", 1000, 5, 900, u"", nullptr);
    EXPECT_EQ(item.GetRawValue(), 1000);
    EXPECT_EQ(item.GetDefaultValue(), 1000);
}

TEST_F(ParamItemsTest, ChangeMarkRules) {
    auto* item = Add(std::make_unique<CMyPropertyInt>(u"I", 180, 5, 900, u"", nullptr));
    EXPECT_FALSE(item->IsModified());
    item->SetRawValue(200);
    EXPECT_TRUE(item->IsModified());
    // Back to the reference by SetRawValue: no notification, the mark stays.
    item->SetRawValue(180);
    EXPECT_TRUE(item->IsModified());
    // IsValueChanged compares the value with the reference and is false again, while the mark
    // stays set.
    EXPECT_FALSE(item->IsValueChanged());
    // The same value typed in by the user clears it.
    item->SetRawValue(200);
    FakeEditor editor;
    item->AttachEditor(&editor);
    editor.text = u"180";
    // Text typed in the editor that equals the reference clears the mark, which SetRawValue back
    // to the reference did not do.
    EXPECT_TRUE(item->OnUpdateValue());
    EXPECT_FALSE(item->IsModified());
    item->DetachEditor();
    // Commit makes the current value the reference and clears the mark.
    item->SetRawValue(300);
    item->CommitRawValue();
    EXPECT_FALSE(item->IsModified());
    EXPECT_EQ(item->GetRefValue(), 300);
    // Commit also sets the grid-side original value to 300.
    EXPECT_EQ(item->GetGridOriginalValue(), 300);
}

TEST_F(ParamItemsTest, ResetOriginalValueReturnsToReference) {
    auto* item = Add(std::make_unique<CMyPropertyDouble>(u"D", 7.0, 0.0, 10.0, 0.1, u"", nullptr));
    item->SetRawValue(33);
    ASSERT_TRUE(item->IsModified());
    // ResetOriginalValue puts the raw value back to the reference 70 (7.0 at scale 10) and clears
    // the mark.
    item->ResetOriginalValue();
    EXPECT_FALSE(item->IsModified());
    EXPECT_EQ(item->GetRawValue(), 70);
}

TEST_F(ParamItemsTest, ChangeNotificationReachesListener) {
    std::vector<CPropertyItem*> told;
    model.SetChangeListener([&](CPropertyItem* i) { told.push_back(i); });
    auto* item = Add(std::make_unique<CMyPropertyInt>(u"I", 10, 0, 20, u"", nullptr));
    item->SetRawValue(10);  // equals the reference: no notification
    item->SetRawValue(11);
    // Only the change away from the reference reached the listener.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], item);
}

TEST_F(ParamItemsTest, OpenEditorFollowsRawValue) {
    auto* item = Add(std::make_unique<CMyPropertyDouble>(u"D", 0.5, 0.1, 2.0, 0.01, u"", nullptr));
    FakeEditor editor;
    item->AttachEditor(&editor);
    // An attached editor's text is rewritten on each SetRawValue and CommitRawValue: raw 125 at
    // scale 100 reads 1.25.
    item->SetRawValue(125);
    EXPECT_EQ(editor.text, u"1.25");
    item->SetRawValue(30);
    item->CommitRawValue();
    EXPECT_EQ(editor.text, u"0.30");
    item->DetachEditor();
}

TEST_F(ParamItemsTest, IntegerEditorText) {
    auto* item = Add(std::make_unique<CMyPropertyInt>(u"I", 180, 5, 900, u"", nullptr));
    // The leading number of the text is used: blanks are skipped, a sign is allowed, and text
    // after the digits is ignored ("250 volts", "12-3"). Text without digits keeps the previous
    // value, and results are clamped to 5..900.
    struct Case {
        const char16_t* text;
        int expected;
        // clang-format off
    } cases[] = {
        {u"200", 200}, {u"  300  ", 300}, {u"abc", 300}, {u"-", 300}, {u"", 300}, {u"250 volts", 250},
        {u"99999", 900}, {u"-7", 5}, {u"+42", 42}, {u"99999999999999999999", 900}, {u"12-3", 12},
    };
    // clang-format on
    FakeEditor editor;
    item->AttachEditor(&editor);
    for (const auto& c : cases) {
        editor.text = c.text;
        EXPECT_TRUE(item->OnUpdateValue());
        EXPECT_EQ(item->GetRawValue(), c.expected) << U8(c.text);
        EXPECT_EQ(item->GetGridValue(), c.expected);
    }
    item->DetachEditor();
    EXPECT_FALSE(item->OnUpdateValue()) << "no editor: failure, nothing changed";
}

TEST_F(ParamItemsTest, FixedPointEditorTextIsScaledExactly) {
    // d100 has scale 100 and raw range 0..65000; d10 has scale 10 and raw range 5..9000.
    auto* d100 = Add(std::make_unique<CMyPropertyDouble>(u"D", 1.0, 0.0, 650.0, 0.01, u"", nullptr));
    auto* d10 = Add(std::make_unique<CMyPropertyDouble>(u"T", 2.0, 0.5, 900.0, 0.1, u"", nullptr));
    // Rounding is half away from zero on the typed decimal text, so 2.505 gives 251 and 0.55 at
    // scale 10 gives 6. Reading stops at the first character that cannot continue the number, so
    // "1e5" gives 100 and "1,2.3" gives 120. Text without digits, such as "x" or a lone point,
    // keeps the previous 700.
    struct Case {
        CPropertyItem* item;
        const char16_t* text;
        int expected;
        const char16_t* shown;
        // clang-format off
    } cases[] = {
        {d100, u"2.5", 250, u"2.50"},      {d100, u"2.505", 251, u"2.51"},   {d100, u"1.13", 113, u"1.13"},
        {d100, u"0.29", 29, u"0.29"},      {d100, u"4.35", 435, u"4.35"},    {d100, u"12,5", 1250, u"12.50"},
        {d100, u".5", 50, u"0.50"},        {d100, u"7.", 700, u"7.00"},      {d100, u"x", 700, u"7.00"},
        {d100, u".", 700, u"7.00"},        {d100, u"-3", 0, u"0.00"},        {d100, u"1e5", 100, u"1.00"},
        {d100, u"99999999999", 65000, u"650.00"},
        // A typed comma is the decimal point; only one separator is read.
        {d100, u"2,5", 250, u"2.50"},      {d100, u" ,75 ", 75, u"0.75"},   {d100, u"1,2.3", 120, u"1.20"},
        {d100, u"3,14159", 314, u"3.14"}, {d10, u"0,55", 6, u"0.6"},
        {d100, u"99999999999", 65000, u"650.00"}, {d100, u"0,05", 5, u"0.05"},   {d100, u"1,2,3", 120, u"1.20"},
        {d100, u"1.999999999999999999999", 200, u"2.00"},
        {d10, u"0.55", 6, u"0.6"},          {d10, u"899.99", 9000, u"900.0"}, {d10, u"900.1", 9000, u"900.0"},
    };
    // clang-format on
    FakeEditor ed1, ed2;
    d100->AttachEditor(&ed1);
    d10->AttachEditor(&ed2);
    for (const auto& c : cases) {
        // Each item's own editor is reached through GetEditor, so one loop serves both items.
        static_cast<FakeEditor*>(c.item->GetEditor())->text = c.text;
        c.item->OnUpdateValue();
        EXPECT_EQ(c.item->GetRawValue(), c.expected) << U8(c.text);
        EXPECT_EQ(c.item->FormatProperty(), c.shown) << U8(c.text);
    }
    d100->DetachEditor();
    d10->DetachEditor();
}

TEST_F(ParamItemsTest, ListEditorMatchesOptionsIgnoringCase) {
    auto* item = Add(std::make_unique<CMyPropertyList>(u"L", 0, u"Off|On|Auto start", u"", nullptr));
    FakeEditor editor;
    item->AttachEditor(&editor);
    // Matching ignores case and surrounding blanks; text that matches no option leaves the index
    // unchanged.
    struct Case {
        const char16_t* text;
        int expected;
    } cases[] = {{u"On", 1}, {u"  auto START ", 2}, {u"nothing", 2}, {u"", 2}, {u"OFF", 0}};
    for (const auto& c : cases) {
        editor.text = c.text;
        EXPECT_TRUE(item->OnUpdateValue());
        EXPECT_EQ(item->GetRawValue(), c.expected) << U8(c.text);
    }
    item->DetachEditor();
}

TEST_F(ParamItemsTest, ScaleAndFormatByScale) {
    // For powers of ten the scale is 1/step and the format has as many decimals; steps 0.5 and 0.3
    // give scales 2 and 3 with no decimals.
    struct Case {
        double step;
        uint32_t scale;
        const char* format;
    } cases[] = {
        {0.1, 10, "%.1lf"},        {0.01, 100, "%.2lf"},       {0.001, 1000, "%.3lf"},
        {0.0001, 10000, "%.4lf"},  {0.00001, 100000, "%.5lf"}, {0.000001, 1000000, "%.6lf"},
        {1e-7, 10000000, "%.7lf"}, {1e-8, 100000000, "%.8lf"}, {1.0, 1, "%.0lf"},
        {0.5, 2, "%.0lf"},         {0.3, 3, "%.0lf"},
    };
    for (const auto& c : cases) {
        CMyPropertyDouble item(u"D", 1.0, 0.0, 10.0, c.step, u"", nullptr);
        EXPECT_EQ(item.GetScale(), c.scale) << c.step;
        EXPECT_STREQ(ParamText::ScaleFormat(item.GetScale()), c.format);
    }
    CMyPropertyDouble neg(u"D", -1.25, -5.0, 5.0, 0.01, u"", nullptr);
    // A negative default is scaled like a positive one: -1.25 times 100 is -125.
    EXPECT_EQ(neg.GetRawValue(), -125);
    EXPECT_EQ(neg.FormatProperty(), u"-1.25");
}

TEST_F(ParamItemsTest, RangeLines) {
    CMyPropertyInt i(u"I", 180, 5, 900, u"", nullptr);
    // The range line shows minimum, maximum and default in the item's own format; a list shows its
    // first and last options and the default's option, and empty texts when it has no options.
    EXPECT_EQ(U8(i.RangeText()), "[ from 5 to 900 ] : [ default 180 ]");
    CMyPropertyDouble d(u"D", 0.5, 0.1, 2.0, 0.01, u"", nullptr);
    EXPECT_EQ(U8(d.RangeText()), "[ from 0.10 to 2.00 ] : [ default 0.50 ]");
    CMyPropertyList l(u"L", 1, u"Off|On|Auto", u"", nullptr);
    EXPECT_EQ(U8(l.RangeText()), "[ from Off to Auto ] : [ default On ]");
    CMyPropertyList none(u"L", 3, nullptr, u"", nullptr);
    EXPECT_EQ(U8(none.RangeText()), "[ from  to  ] : [ default  ]");
}

TEST_F(ParamItemsTest, EditorCharacterSets) {
    CMyPropertyInt i(u"I", 1, 0, 9, u"", nullptr);
    CMyPropertyDouble d(u"D", 1, 0, 9, 0.1, u"", nullptr);
    CMyPropertyList l(u"L", 0, u"a", u"", nullptr);
    // Integer editors pass only digits and '-'; fixed-point editors also pass '.' and ',' but not
    // 'e'.
    EXPECT_EQ(ParamText::FilterChars(u"12ab-3.4,5", i.ValidChars()), u"12-345");
    EXPECT_EQ(ParamText::FilterChars(u"12ab-3.4,5e", d.ValidChars()), u"12-3.4,5");
    EXPECT_TRUE(l.HasDropDown());
    // Lists are chosen from a drop-down, not typed.
    EXPECT_FALSE(l.AllowEdit());
    EXPECT_FALSE(i.HasDropDown());
}

// Runs the same sequence on each kind to check the shared rules for raw, reference, default and
// grid-side values.
TEST_F(ParamItemsTest, EveryKindKeepsItsValuesTheSameWay) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CPropertyItem>()> make;
        int32_t initial, other;
    } cases[] = {
        {"list", [] { return std::make_unique<CMyPropertyList>(u"L", 1, u"A|B|C", u"", nullptr); }, 1, 2},
        {"int", [] { return std::make_unique<CMyPropertyInt>(u"I", 180, 5, 900, u"", nullptr); }, 180, 200},
        {"double",
         [] { return std::make_unique<CMyPropertyDouble>(u"D", 7.0, 0.0, 10.0, 0.1, u"", nullptr); }, 70, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPropertyItem* item = Add(c.make());
        EXPECT_EQ(item->GetRawValue(), c.initial);
        EXPECT_EQ(item->GetRefValue(), c.initial);
        EXPECT_EQ(item->GetDefaultValue(), c.initial);
        EXPECT_EQ(item->GetGridValue(), c.initial);
        EXPECT_EQ(item->GetGridOriginalValue(), c.initial);

        item->SetRawValue(c.other);
        EXPECT_EQ(item->GetRawValue(), c.other);
        EXPECT_EQ(item->GetRefValue(), c.initial);
        EXPECT_TRUE(item->IsValueChanged());
        EXPECT_TRUE(item->IsModified());
        item->ResetOriginalValue();
        EXPECT_EQ(item->GetRawValue(), c.initial);
        EXPECT_FALSE(item->IsModified());

        item->SetRawValue(c.other);
        item->CommitRawValue();
        EXPECT_EQ(item->GetRefValue(), c.other);
        EXPECT_EQ(item->GetGridValue(), c.other);
        EXPECT_EQ(item->GetGridOriginalValue(), c.other);
        // The default stays the constructor's value after a commit.
        EXPECT_EQ(item->GetDefaultValue(), c.initial);
        EXPECT_FALSE(item->IsModified());

        // The default typed back in: the value and the grid-side value follow,
        // and the item is marked as changed against its new reference.
        FakeEditor editor;
        editor.text = item->FormatRawValue(c.initial);
        item->AttachEditor(&editor);
        EXPECT_TRUE(item->OnUpdateValue());
        item->DetachEditor();
        EXPECT_EQ(item->GetRawValue(), c.initial);
        EXPECT_EQ(item->GetGridValue(), c.initial);
        // The edit returns to the initial value, which now differs from the committed reference,
        // so the item is marked.
        EXPECT_TRUE(item->IsModified());
        // A text that stands for no value changes nothing.
        editor.text = u"?";
        item->AttachEditor(&editor);
        EXPECT_TRUE(item->OnUpdateValue());
        item->DetachEditor();
        // "?" gives no value for any kind, so the value is kept and OnUpdateValue still returns
        // true.
        EXPECT_EQ(item->GetRawValue(), c.initial);
        EXPECT_FALSE(item->OnUpdateValue()) << "no editor open";
    }
}

// Items are visited group by group in order, and the group callback fires as each group is
// reached, the empty middle one included; a visitor returning false ends the walk and makes
// ForEachItem return false.
TEST_F(ParamItemsTest, ForEachItemVisitsEveryGroupInOrderAndStopsWhenTold) {
    CPropertyGridModel grid;
    const std::vector<std::vector<std::u16string>> layout = {{u"a", u"b"}, {}, {u"c"}};
    for (const auto& names : layout) {
        auto group = std::make_unique<CPropertyGroup>(u"G");
        for (const auto& name : names)
            group->AddSubItem(std::make_unique<CMyPropertyInt>(name, 0, 0, 9, u"", nullptr));
        grid.AddGroup(std::move(group));
    }
    // Stopping at c, the very last item, still returns false, because the visitor asked to stop.
    struct Case {
        std::u16string stopAt;  // empty: never stop
        std::u16string visited;
        std::vector<int> groupsStarted;
        bool finished;
    } cases[] = {
        {u"", u"abc", {0, 1, 2}, true},
        {u"a", u"a", {0}, false},
        {u"b", u"ab", {0}, false},
        {u"c", u"abc", {0, 1, 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.stopAt));
        std::u16string visited;
        std::vector<int> started;
        const bool finished = grid.ForEachItem(
            [&](CPropertyItem& item) {
                visited += item.GetName();
                return item.GetName() != c.stopAt;
            },
            [&](int group) { started.push_back(group); });
        EXPECT_EQ(U8(visited), U8(c.visited));
        EXPECT_EQ(started, c.groupsStarted);
        EXPECT_EQ(finished, c.finished);
    }
    // A visitor that returns nothing sees every item.
    int count = 0;
    // A visitor with no return value never stops the walk, and the call returns true.
    EXPECT_TRUE(grid.ForEachItem([&](const CPropertyItem&) { ++count; }));
    EXPECT_EQ(count, grid.GetItemCount());
}

}  // namespace

namespace {

// A typed value that the item cannot hold as typed is limited to the range or
// rounded to the item's step, and the item says so in a note; a value taken
// as typed leaves no note. Rounding goes by the decimal text typed, half away
// from zero, never through a binary double (1.25 and 0.15 are not exact there).
TEST_F(ParamItemsTest, TypedValuesAreRoundedToTheStepAndLimitedWithANote) {
    // In the note texts, %1 is the typed text and %2 is the stored value.
    LoadLanguage(std::string(kTestLanguage) + "TEXT_EDIT_CLAMPED=%1 is out of range: set to %2.\n" +
                 "TEXT_EDIT_ROUNDED=%1 rounded to %2.\n");
    // Raw ranges: Count 0..5, Delay 0..30 at scale 10, F 4500..6500 at scale 100, S -500..500 at
    // scale 100.
    auto* count = Add(std::make_unique<CMyPropertyInt>(u"Count", 2, 0, 5, u"", nullptr));
    auto* delay = Add(std::make_unique<CMyPropertyDouble>(u"Delay", 0.5, 0.0, 3.0, 0.1, u"", nullptr));
    auto* freq = Add(std::make_unique<CMyPropertyDouble>(u"F", 50.0, 45.0, 65.0, 0.01, u"", nullptr));
    auto* signedD = Add(std::make_unique<CMyPropertyDouble>(u"S", 0.0, -5.0, 5.0, 0.01, u"", nullptr));
    // The value is rounded first and the range is checked on the result. Delay 3.04 rounds to 3.0,
    // which is in range, so the note says rounded, while 3.05 rounds to 3.1, above 3.0, and is
    // limited instead. Likewise -0.04 rounds to 0.0 but -0.05 rounds to -0.1 and is limited, and F
    // 64.995 rounds to 65.00 while 65.005 rounds to 65.01 and is limited.
    struct Case {
        CPropertyItem* item;
        const char16_t* typed;
        int32_t raw;
        const char16_t* shown;
        const char* note;
        // clang-format off
    } cases[] = {
        {count, u"3", 3, u"3", ""},
        {count, u"7", 5, u"5", "7 is out of range: set to 5."},
        {count, u"-1", 0, u"0", "-1 is out of range: set to 0."},
        {count, u" 99999999999 ", 5, u"5", "99999999999 is out of range: set to 5."},
        {count, u"4", 4, u"4", ""},
        {count, u"-", 4, u"4", ""},  // no number: nothing changes, nothing to say
        {delay, u"1.27", 13, u"1.3", "1.27 rounded to 1.3."},
        {delay, u"1.25", 13, u"1.3", "1.25 rounded to 1.3."},
        {delay, u"0.15", 2, u"0.2", "0.15 rounded to 0.2."},
        {delay, u"0.35", 4, u"0.4", "0.35 rounded to 0.4."},
        {delay, u"1,25", 13, u"1.3", "1,25 rounded to 1.3."},
        {delay, u"1.24", 12, u"1.2", "1.24 rounded to 1.2."},
        {delay, u"1.2", 12, u"1.2", ""},
        {delay, u"1.20000", 12, u"1.2", ""},
        {delay, u"3.04", 30, u"3.0", "3.04 rounded to 3.0."},
        {delay, u"3.05", 30, u"3.0", "3.05 is out of range: set to 3.0."},
        {delay, u"7", 30, u"3.0", "7 is out of range: set to 3.0."},
        {delay, u"-0.04", 0, u"0.0", "-0.04 rounded to 0.0."},
        {delay, u"-0.05", 0, u"0.0", "-0.05 is out of range: set to 0.0."},
        {delay, u"1.0000000000000001", 10, u"1.0", "1.0000000000000001 rounded to 1.0."},
        {freq, u"50.555", 5056, u"50.56", "50.555 rounded to 50.56."},
        {freq, u"50.545", 5055, u"50.55", "50.545 rounded to 50.55."},
        {freq, u"64.995", 6500, u"65.00", "64.995 rounded to 65.00."},
        {freq, u"64.9951", 6500, u"65.00", "64.9951 rounded to 65.00."},
        {freq, u"65.005", 6500, u"65.00", "65.005 is out of range: set to 65.00."},
        {freq, u"1.999999999999999999999", 4500, u"45.00", "1.999999999999999999999 is out of range: set to 45.00."},
        {freq, u"55.5", 5550, u"55.50", ""},
        {signedD, u"-1.255", -126, u"-1.26", "-1.255 rounded to -1.26."},
        {signedD, u"-1.254", -125, u"-1.25", "-1.254 rounded to -1.25."},
        {signedD, u"4.35", 435, u"4.35", ""},
        {signedD, u"0.29", 29, u"0.29", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.item->GetName()) + " " + U8(c.typed));
        FakeEditor editor;
        editor.text = c.typed;
        c.item->AttachEditor(&editor);
        EXPECT_TRUE(c.item->OnUpdateValue());
        c.item->DetachEditor();
        EXPECT_EQ(c.item->GetRawValue(), c.raw);
        EXPECT_EQ(c.item->FormatProperty(), c.shown);
        // The note belongs to the latest edit only: a value taken as typed leaves it empty, so an
        // earlier case's note does not carry over.
        EXPECT_EQ(U8(c.item->GetEditNote()), c.note);
    }
}

}  // namespace
