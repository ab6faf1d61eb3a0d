/*
 * Tests of building the parameter grid from the catalogue. They check six groups in catalogue
 * order, each item carrying a CInfoData with its register, kind and 1s for format and count, and
 * the item kinds and limits taken from each definition. Names and texts come from the loaded
 * language, with the keys shown where the language has none. A group that fails during the build
 * is left out while the others stay.
 */
#include <gtest/gtest.h>

#include <set>

#include "ParamTestSupport.h"
#include "params/core/ParamGrid.h"

namespace {

class ParamGridBuildTest : public ::testing::Test {
protected:
    // The language is loaded before each grid is built, because names, descriptions and options
    // are read at build time.
    void SetUp() override { LoadLanguage(kTestLanguage); }
};

TEST_F(ParamGridBuildTest, SixGroupsInCatalogueOrderWithTheirInfoData) {
    CatalogueGrid grid;
    ASSERT_EQ(grid.model.GetPropertyCount(), 6);
    // The group sizes add up to 46 items.
    const int sizes[] = {5, 11, 10, 3, 7, 10};
    const auto catalogue = ParamCatalogue();
    for (int g = 0; g < 6; ++g) {
        CPropertyGroup* group = grid.model.GetProperty(g);
        EXPECT_EQ(U8(group->GetName()), "PAR_G" + std::to_string(g + 1));
        EXPECT_TRUE(group->IsExpanded());
        ASSERT_EQ(group->GetSubItemsCount(), sizes[g]);
        for (int i = 0; i < sizes[g]; ++i) {
            const ParamDef& def = catalogue[static_cast<size_t>(g)].m_params[static_cast<size_t>(i)];
            const CInfoData* info = InfoOf(group->GetSubItem(i));
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->m_nAddress, def.m_nAddress);
            EXPECT_EQ(info->m_nFormat, 1u);
            EXPECT_EQ(info->m_nCount, 1u);
            EXPECT_EQ(info->m_nType, static_cast<uint32_t>(def.m_nType));
            CPropertyItem* item = group->GetSubItem(i);
            EXPECT_EQ(item->GetRawValue(), def.m_nDefault) << def.m_nAddress;
            EXPECT_EQ(item->GetRefValue(), def.m_nDefault);
            EXPECT_FALSE(item->IsModified());
        }
    }
}

// Registers 100 to 148 without 105, 127 and 128 give 49 - 3 = 46, one for each item.
TEST_F(ParamGridBuildTest, RegistersRunFrom100To148WithoutTheGaps) {
    CatalogueGrid grid;
    std::vector<uint32_t> regs;
    for (auto* item : grid.Items()) regs.push_back(InfoOf(item)->m_nAddress);
    std::vector<uint32_t> expected;
    for (uint32_t r = 100; r <= 148; ++r)
        if (r != 105 && r != 127 && r != 128) expected.push_back(r);
    EXPECT_EQ(regs, expected);
    int kinds[4] = {};
    // m_nType is used directly as the index, so each kind value must be below 4.
    for (auto* item : grid.Items()) ++kinds[InfoOf(item)->m_nType];
    EXPECT_EQ(kinds[INFO_LIST], 11);
    EXPECT_EQ(kinds[INFO_INT], 18);
    // 11 + 18 + 17 = 46, so every item is one of these three kinds.
    EXPECT_EQ(kinds[INFO_DOUBLE], 17);
}

TEST_F(ParamGridBuildTest, ItemKindsAndLimitsFollowTheCatalogue) {
    CatalogueGrid grid;
    // Fixed-point values come through the real-number constructor exactly.
    for (auto* item : grid.Items()) {
        const ParamDef* def = FindParam(InfoOf(item)->m_nAddress);
        ASSERT_NE(def, nullptr);
        // For fixed-point items the minimum, maximum and default are compared as raw scaled
        // integers.
        if (auto* d = dynamic_cast<CMyPropertyDouble*>(item)) {
            EXPECT_EQ(d->GetScale(), static_cast<uint32_t>(def->m_nScale));
            EXPECT_EQ(d->GetMin(), def->m_nMin) << def->m_nAddress;
            EXPECT_EQ(d->GetMax(), def->m_nMax) << def->m_nAddress;
            EXPECT_EQ(d->GetDefaultValue(), def->m_nDefault) << def->m_nAddress;
        } else if (auto* i = dynamic_cast<CMyPropertyInt*>(item)) {
            EXPECT_EQ(i->GetMin(), def->m_nMin);
            EXPECT_EQ(i->GetMax(), def->m_nMax);
        } else {
            EXPECT_NE(dynamic_cast<CMyPropertyList*>(item), nullptr);
        }
    }
    auto* fu1 = dynamic_cast<CMyPropertyDouble*>(grid.ByAddress(141));
    ASSERT_NE(fu1, nullptr);
    EXPECT_EQ(fu1->GetMin(), 5010);
    // Raw 5100 at scale 100 is shown as 51.00; the minimum 5010 stands for 50.10.
    EXPECT_EQ(fu1->FormatProperty(), u"51.00");
    EXPECT_EQ(grid.ByAddress(117)->GetRawValue(), 70);

    // Each entry is a value set and the value read back: 136 holds 1 to 2, 138 holds 1 to 247, 123
    // has a minimum of 5, 122 accepts 0, and 101 tops out at 999.
    struct Limit {
        uint32_t reg;
        int in, out;
    } limits[] = {{136, 0, 1},     {136, 3, 2}, {136, 1, 1}, {138, 0, 1},     {138, 248, 247},
                  {138, 247, 247}, {123, 0, 5}, {122, 0, 0}, {101, 1000, 999}};
    for (const auto& l : limits) {
        grid.ByAddress(l.reg)->SetRawValue(l.in);
        EXPECT_EQ(grid.ByAddress(l.reg)->GetRawValue(), l.out) << l.reg << " " << l.in;
    }
}

TEST_F(ParamGridBuildTest, TextsComeFromTheLanguageTable) {
    CatalogueGrid grid;
    CPropertyItem* password = grid.ByAddress(101);
    EXPECT_EQ(U8(password->GetDescription()), "Type text");
    EXPECT_EQ(U8(grid.ByAddress(100)->GetDescription()), "Type text");
    // List 100 gets three options from the language table.
    EXPECT_EQ(grid.ByAddress(100)->GetOptionCount(), 3);
    EXPECT_EQ(U8(grid.ByAddress(137)->FormatProperty()), "9600");
}

TEST_F(ParamGridBuildTest, WithoutParameterKeysTheKeysShow) {
    // Only TEXT_FROM is defined, so names and descriptions show their keys while the group and
    // item counts stay the same.
    LoadLanguage("TEXT_FROM=from\n");
    CatalogueGrid grid;
    ASSERT_EQ(grid.model.GetPropertyCount(), 6);
    EXPECT_EQ(grid.model.GetItemCount(), 46);
    EXPECT_EQ(U8(grid.model.GetProperty(2)->GetName()), "PAR_G3");
    CPropertyItem* item = grid.ByAddress(107);
    EXPECT_EQ(U8(item->GetName()), "PAR_G2_UFMIN1_N");
    EXPECT_EQ(U8(item->GetDescription()), "PAR_G2_UFMIN1_I");
    EXPECT_EQ(U8(grid.ByAddress(101)->GetDescription()), "PAR_G1_TYPE_I");
    // A list whose option key is missing has the key as its one option.
    EXPECT_EQ(U8(grid.ByAddress(131)->GetOption(0)), "PAR_G4_DER_L");
}

TEST_F(ParamGridBuildTest, AFailingGroupIsLeftOutAndTheOthersStay) {
    CPropertyGridModel model;
    // The callback runs for each item with the group and item index; an exception thrown from it
    // drops that whole group, and the build goes on with the next group.
    int added = FillParameterGrid(model, [](size_t g, size_t i) {
        if (g == 1 && i == 4) throw std::bad_alloc();
    });
    // Five of six groups were added; the 11 items of the dropped second group are missing from the
    // item count.
    EXPECT_EQ(added, 5);
    ASSERT_EQ(model.GetPropertyCount(), 5);
    std::vector<std::string> names;
    for (int g = 0; g < 5; ++g) names.push_back(U8(model.GetProperty(g)->GetName()));
    EXPECT_EQ(names, (std::vector<std::string>{"PAR_G1", "PAR_G3", "PAR_G4", "PAR_G5", "PAR_G6"}));
    EXPECT_EQ(model.GetItemCount(), 46 - 11);
    // After FreeParameterInfoData, every remaining item's data pointer reads null.
    FreeParameterInfoData(model);
    for (int g = 0; g < 5; ++g)
        for (int i = 0; i < model.GetProperty(g)->GetSubItemsCount(); ++i)
            EXPECT_EQ(model.GetProperty(g)->GetSubItem(i)->GetData(), nullptr);
}

TEST_F(ParamGridBuildTest, ExpandAllActsOnEveryGroup) {
    CatalogueGrid grid;
    // ExpandAll(false) collapses all six groups and ExpandAll(true) expands them again.
    grid.model.ExpandAll(false);
    for (int g = 0; g < 6; ++g) EXPECT_FALSE(grid.model.GetProperty(g)->IsExpanded());
    grid.model.ExpandAll(true);
    for (int g = 0; g < 6; ++g) EXPECT_TRUE(grid.model.GetProperty(g)->IsExpanded());
}

}  // namespace
