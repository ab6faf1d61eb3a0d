/*
 * Tests how unit texts map to a unit kind, and how a day's columns are grouped for plotting.
 * KindOfUnit is checked against Latin and Cyrillic voltage and frequency units, empty or blank
 * units, and the DB_ unit keys. GroupColumns is run on the panel's 41-column layout in two
 * languages. There it must give two voltage blocks, the two frequency columns together, the
 * battery column alone, and every flag column as lanes. It is also run on a small day where values
 * decide unitless columns and an unknown type code is left out.
 */
#include <gtest/gtest.h>

#include "viewer/core/Classify.h"

namespace {

// The 41 columns of the panel's log, with the units of one language.
qmp::LogDay PanelDay(const std::u16string& volt, const std::u16string& hertz) {
    qmp::LogDay d;
    // Each added column takes the next index as its place. Its name is "c" plus the last digit of
    // that index, so names repeat (c0 for 0, 10, 20 and 30), and the expected groups follow from
    // types and units only.
    auto add = [&](uint16_t type, const std::u16string& unit) {
        d.columns.push_back({type, u"c" + std::u16string(1, char16_t(u'0' + d.columns.size() % 10)), unit});
    };
    // Layout: 0–5 voltage counters, 6 frequency, 7–17 flags, 18–23 voltages, 24 frequency, 25–37
    // flags, 38 a float voltage, 39–40 flags, 41 columns in all.
    for (int i = 0; i < 6; ++i) add(qmp::kTypeUInt32, volt);
    add(qmp::kTypeFloat32, hertz);
    for (int i = 7; i < 18; ++i) add(qmp::kTypeFlag, u"");
    for (int i = 18; i < 24; ++i) add(qmp::kTypeUInt32, volt);
    add(qmp::kTypeFloat32, hertz);
    for (int i = 25; i < 38; ++i) add(qmp::kTypeFlag, u"");
    add(qmp::kTypeFloat32, volt);
    add(qmp::kTypeFlag, u"");
    add(qmp::kTypeFlag, u"");
    // One empty series per column in raw and plot, so no column here has values to be judged by.
    d.raw.resize(d.columns.size());
    d.plot.resize(d.columns.size());
    return d;
}

// The indices a to b-1, half-open like the column blocks of the layout above.
std::vector<size_t> Range(size_t a, size_t b) {
    std::vector<size_t> v;
    for (size_t i = a; i < b; ++i) v.push_back(i);
    return v;
}

}  // namespace

// Matching ignores case and surrounding spaces and takes Latin or Cyrillic unit letters as well as
// the DB_V and DB_HZ keys. Empty or blank text is None, and any other text, such as amperes or a
// plain name, is Other.
TEST(UnitKind, FromTheStoredUnitText) {
    struct Case {
        std::u16string unit;
        qmp::UnitKind kind;
    };
    // clang-format off
    const Case cases[] = {
        {u"V", qmp::UnitKind::Voltage},      {u"v", qmp::UnitKind::Voltage},
        {u"\u0412", qmp::UnitKind::Voltage},  // Cyrillic capital Ve
        {u" \u0432 ", qmp::UnitKind::Voltage}, {u"Hz", qmp::UnitKind::Frequency},
        {u"HZ", qmp::UnitKind::Frequency},    {u"\u0413\u0446", qmp::UnitKind::Frequency},
        {u"", qmp::UnitKind::None},           {u"  ", qmp::UnitKind::None},
        {u"DB_V", qmp::UnitKind::Voltage},    {u"DB_HZ", qmp::UnitKind::Frequency},
        {u"A", qmp::UnitKind::Other},         {u"name2", qmp::UnitKind::Other},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(qmp::KindOfUnit(c.unit), c.kind);
}

TEST(GroupColumns, PanelLogInAnyLanguage) {
    for (const auto& [volt, hertz] :
         {std::pair<std::u16string, std::u16string>{u"V", u"Hz"}, {u"\u0412", u"\u0413\u0446"}}) {
        const qmp::LogDay d = PanelDay(volt, hertz);
        const auto groups = qmp::GroupColumns(d);
        // Five groups in this order for either language. Frequency columns 6 and 24 are joined
        // across the flag block between them, while the two voltage blocks stay apart.
        ASSERT_EQ(groups.size(), 5u);
        EXPECT_EQ(groups[0].kind, qmp::GroupKind::Voltage);
        EXPECT_EQ(groups[0].columns, Range(0, 6));
        EXPECT_EQ(groups[1].kind, qmp::GroupKind::Frequency);
        EXPECT_EQ(groups[1].columns, (std::vector<size_t>{6, 24}));
        EXPECT_EQ(groups[2].kind, qmp::GroupKind::Voltage);
        EXPECT_EQ(groups[2].columns, Range(18, 24));
        EXPECT_EQ(groups[3].kind, qmp::GroupKind::Voltage);  // the battery, on its own scale
        EXPECT_EQ(groups[3].columns, (std::vector<size_t>{38}));
        // Every flag column (7–17, 25–37, 39 and 40) ends in the one lanes group, which comes
        // last.
        EXPECT_EQ(groups[4].kind, qmp::GroupKind::Lanes);
        std::vector<size_t> lanes = Range(7, 18);
        for (size_t c : Range(25, 38)) lanes.push_back(c);
        lanes.push_back(39);
        lanes.push_back(40);
        EXPECT_EQ(groups[4].columns, lanes);
    }
}

TEST(GroupColumns, ValuesDecideUnitlessColumnsAndUnknownTypesAreLeftOut) {
    qmp::LogDay d;
    // Column 0 holds only 0 and 1, so it becomes a lane. Column 1 holds a 2, so it is plotted as
    // Other. Column 3 has the unknown type code 99 and appears in no group, though its unit is V.
    d.columns = {{qmp::kTypeUInt32, u"zero-one", u""},
                 {qmp::kTypeUInt32, u"count", u""},
                 {qmp::kTypeUInt32, u"current", u"A"},
                 {99, u"strange", u"V"},
                 {qmp::kTypeFloat32, u"current 2", u" a"}};
    d.times = {1, 2, 3};
    d.plot = {{0, 1, 1}, {0, 2, 1}, {5, 6, 7}, {1, 1, 1}, {1, 2, 3}};
    d.raw.resize(5);
    const auto groups = qmp::GroupColumns(d);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].kind, qmp::GroupKind::Other);
    EXPECT_EQ(groups[0].columns, (std::vector<size_t>{1}));
    EXPECT_EQ(groups[1].kind, qmp::GroupKind::Other);
    EXPECT_EQ(groups[1].columns, (std::vector<size_t>{2}));
    EXPECT_EQ(groups[2].columns, (std::vector<size_t>{4}));  // another type: its own scale
    // The lanes group comes last here too, after the value groups.
    EXPECT_EQ(groups[3].kind, qmp::GroupKind::Lanes);
    EXPECT_EQ(groups[3].columns, (std::vector<size_t>{0}));
}
