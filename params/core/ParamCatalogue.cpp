/*
 * Defines the controller's parameter table as constant arrays, one per group, filled by three
 * helpers that set the type, limits and scale of each entry. ParamCatalogue hands out the groups,
 * and FindParam searches them by register address. ParamKey and ParamDescriptionKey build language
 * keys from an entry's stem. The data is fixed at compile time.
 */
#include "params/core/ParamCatalogue.h"

namespace {

// Lists store only a default option index; limits stay 0, 0 and the scale 1.
constexpr ParamDef List(uint32_t reg, const char16_t* stem, int32_t def) {
    return {reg, stem, INFO_LIST, def, 0, 0, 1};
}
constexpr ParamDef Int(uint32_t reg, const char16_t* stem, int32_t def, int32_t min, int32_t max) {
    return {reg, stem, INFO_INT, def, min, max, 1};
}
// Fixed-point values given already scaled, so no rounding of reals is involved.
constexpr ParamDef Fixed(uint32_t reg, const char16_t* stem, int32_t def, int32_t min, int32_t max,
                         int32_t scale) {
    // E.g. Fixed(117, ..., 70, 0, 100, 10) is a default of 7.0 within 0.0 to 10.0 in steps of 0.1,
    // since each stored value is divided by the scale.
    return {reg, stem, INFO_DOUBLE, def, min, max, scale};
}

// clang-format off
constexpr ParamDef kGroup1[] = {
    List(100, u"PAR_G1_TYPE", 0),
    Int(101, u"PAR_G1_PASSW", 547, 0, 999),
    List(102, u"PAR_G1_SHOWU", 0),
    Int(103, u"PAR_G1_AR_CNT", 2, 0, 5),
    List(104, u"PAR_G1_FULL_OFF", 0),
};
// clang-format on

constexpr ParamDef kGroup2[] = {
    List(106, u"PAR_G2_TYPE", 0),
    Int(107, u"PAR_G2_UFMIN1", 185, 140, 230),
    Int(108, u"PAR_G2_UFMIN2", 185, 140, 230),
    Int(109, u"PAR_G2_UFMAX1", 250, 235, 260),
    Int(110, u"PAR_G2_UFMAX2", 250, 235, 260),
    Int(111, u"PAR_G2_ULMIN1", 310, 240, 395),
    Int(112, u"PAR_G2_ULMIN2", 310, 240, 395),
    Int(113, u"PAR_G2_ULMAX1", 425, 405, 450),
    Int(114, u"PAR_G2_ULMAX2", 425, 405, 450),
    Int(115, u"PAR_G2_UIMB1", 25, 15, 140),
    Int(116, u"PAR_G2_UIMB2", 25, 15, 140),
};

// clang-format off
constexpr ParamDef kGroup3[] = {
    Fixed(117, u"PAR_G3_CUL", 70, 0, 100, 10),
    Fixed(118, u"PAR_G3_CUU", 5, 0, 30, 10),
    Fixed(119, u"PAR_G3_CPF", 5, 0, 30, 10),
    Fixed(120, u"PAR_G3_CPP", 5, 0, 30, 10),
    Fixed(121, u"PAR_G3_COF", 5, 0, 30, 10),
    Fixed(122, u"PAR_G3_CSF", 5, 0, 30, 10),
    Fixed(123, u"PAR_G3_CCR", 5, 5, 30, 10),
    Int(124, u"PAR_G3_CBL", 60, 5, 600),
    Fixed(125, u"PAR_G3_T_1", 20, 5, 9000, 10),
    Fixed(126, u"PAR_G3_T_2", 100, 5, 9000, 10),
};
// clang-format on

constexpr ParamDef kGroup4[] = {
    Int(129, u"PAR_G4_DON", 180, 5, 900),
    Int(130, u"PAR_G4_DOF", 180, 5, 900),
    List(131, u"PAR_G4_DER", 0),
};

// clang-format off
constexpr ParamDef kGroup5[] = {
    List(132, u"PAR_G5_RPC", 0),
    List(133, u"PAR_G5_RPP", 1),
    List(134, u"PAR_G5_BUS", 1),
    List(135, u"PAR_G5_PAR", 0),
    Int(136, u"PAR_G5_BIT", 2, 1, 2),
    List(137, u"PAR_G5_RSS", 2),
    Int(138, u"PAR_G5_NPP", 1, 1, 247),
};
// clang-format on

constexpr ParamDef kGroup6[] = {
    List(139, u"PAR_G6_PCH", 1),
    Int(140, u"PAR_G6_CCH", 10, 5, 20),
    Fixed(141, u"PAR_G6_FU1", 5100, 5010, 6500, 100),
    Fixed(142, u"PAR_G6_FL1", 4900, 4500, 4990, 100),
    Fixed(143, u"PAR_G6_FTU1", 50, 10, 200, 100),
    Fixed(144, u"PAR_G6_FTL1", 50, 10, 200, 100),
    Fixed(145, u"PAR_G6_FU2", 5100, 5010, 6500, 100),
    Fixed(146, u"PAR_G6_FL2", 4900, 4500, 4990, 100),
    Fixed(147, u"PAR_G6_FTU2", 50, 10, 200, 100),
    Fixed(148, u"PAR_G6_FTL2", 50, 10, 200, 100),
};

// Each span takes its length from its array, so adding a row needs no count changed here.
const ParamGroup kGroups[] = {
    {u"PAR_G1", kGroup1}, {u"PAR_G2", kGroup2}, {u"PAR_G3", kGroup3},
    {u"PAR_G4", kGroup4}, {u"PAR_G5", kGroup5}, {u"PAR_G6", kGroup6},
};

}  // namespace

std::span<const ParamGroup> ParamCatalogue() {
    return kGroups;
}

// Linear search over every entry in catalogue order; the first address match wins.
const ParamDef* FindParam(uint32_t address) {
    for (const auto& group : kGroups)
        for (const auto& def : group.m_params)
            if (def.m_nAddress == address) return &def;
    return nullptr;
}

// At most 63 units are copied, stem first, and a terminating 0 always follows, so out needs 64
// units and a longer key is cut. E.g. "PAR_G1_TYPE" with "_I" gives "PAR_G1_TYPE_I".
void ParamKey(const ParamDef& def, const char16_t* suffix, char16_t* out) {
    size_t n = 0;
    for (const char16_t* p = def.m_szKeyStem; *p && n < 63; ++p) out[n++] = *p;
    for (const char16_t* p = suffix; *p && n < 63; ++p) out[n++] = *p;
    out[n] = 0;
}

void ParamDescriptionKey(const ParamDef& def, char16_t* out) {
    // Entry 101 borrows the description of entry 100, found once and kept in a function-local
    // static, so both yield "PAR_G1_TYPE_I".
    if (def.m_nAddress == 101) {
        static const ParamDef* type = FindParam(100);
        ParamKey(*type, u"_I", out);
        return;
    }
    ParamKey(def, u"_I", out);
}
