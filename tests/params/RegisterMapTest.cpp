/*
 * Checks the parameter catalogue against the register numbers in AtsRegisters, in both directions.
 * The first test takes each named register, looks it up with FindParam, and compares the
 * definition's key stem, converted to UTF-8, with the stem it must carry. The second test scans
 * every parameter of every group in ParamCatalogue and requires the lowest and highest addresses
 * to equal the first and last parameter registers. It then requires FindParam to return null for
 * status, identification and command registers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/TextUtil.h"
#include "link/AtsRegisters.h"
#include "params/core/ParamCatalogue.h"

namespace {

namespace Reg = AtsRegisters;

// The parameters that the poller and the simulated controller use by number
// are the catalogue's parameters of the same meaning: a register shifted in
// either table shows here as another key.
TEST(RegisterMap, NamedParametersAreTheCatalogueRowsOfTheSameMeaning) {
    // Each row pairs a register number taken from AtsRegisters with the catalogue stem it must map
    // to; the indexed helpers are called with 0 and 1, and each index maps to its own stem.
    struct Row {
        int reg;
        const char* stem;
    };
    // clang-format off
    const Row rows[] = {
        {Reg::kSystemType, "PAR_G1_TYPE"},          {Reg::kVoltageType, "PAR_G2_TYPE"},
        {Reg::PhaseVoltageMin(0), "PAR_G2_UFMIN1"}, {Reg::PhaseVoltageMin(1), "PAR_G2_UFMIN2"},
        {Reg::PhaseVoltageMax(0), "PAR_G2_UFMAX1"}, {Reg::PhaseVoltageMax(1), "PAR_G2_UFMAX2"},
        {Reg::LineVoltageMin(0), "PAR_G2_ULMIN1"},  {Reg::LineVoltageMin(1), "PAR_G2_ULMIN2"},
        {Reg::LineVoltageMax(0), "PAR_G2_ULMAX1"},  {Reg::LineVoltageMax(1), "PAR_G2_ULMAX2"},
        {Reg::ImbalanceMax(0), "PAR_G2_UIMB1"},     {Reg::ImbalanceMax(1), "PAR_G2_UIMB2"},
        {Reg::kSetTimeT1, "PAR_G3_T_1"},            {Reg::kSetTimeT2, "PAR_G3_T_2"},
        {Reg::kSetTimeDon, "PAR_G4_DON"},           {Reg::kSetTimeDoff, "PAR_G4_DOF"},
        {Reg::FrequencyMax(0), "PAR_G6_FU1"},       {Reg::FrequencyMin(0), "PAR_G6_FL1"},
        {Reg::FrequencyMax(1), "PAR_G6_FU2"},       {Reg::FrequencyMin(1), "PAR_G6_FL2"},
    };
    // clang-format on
    for (const Row& r : rows) {
        // SCOPED_TRACE labels every failure inside the loop with the stem, so a failing row is
        // named even though the rows carry no index.
        SCOPED_TRACE(r.stem);
        const ParamDef* def = FindParam(static_cast<uint32_t>(r.reg));
        // ASSERT stops the test at a missing definition, because the next line dereferences it;
        // the register number is streamed into the failure message.
        ASSERT_NE(def, nullptr) << r.reg;
        EXPECT_EQ(TextUtil::ToUtf8(def->m_szKeyStem), r.stem) << r.reg;
    }
}

TEST(RegisterMap, CatalogueFillsTheParameterBlockAndNothingElse) {
    // The search starts at the extremes, so the first address seen replaces both values; with an
    // empty catalogue both stay there and both expectations below fail.
    uint32_t lowest = 0xFFFF, highest = 0;
    for (const ParamGroup& g : ParamCatalogue())
        for (const ParamDef& p : g.m_params) {
            lowest = std::min(lowest, p.m_nAddress);
            highest = std::max(highest, p.m_nAddress);
        }
    EXPECT_EQ(lowest, static_cast<uint32_t>(Reg::kFirstParameter));
    EXPECT_EQ(highest, static_cast<uint32_t>(Reg::kLastParameter));
    // Status, identification and command registers are no parameters.
    for (int reg : {Reg::kDeviceCodeRegister, Reg::kFirmwareRegister, Reg::kFirstMeasured,
                    Reg::kBatteryVoltage, Reg::kLastMeasured, Reg::kCommandRegister})
        EXPECT_EQ(FindParam(static_cast<uint32_t>(reg)), nullptr) << reg;
}

}  // namespace
