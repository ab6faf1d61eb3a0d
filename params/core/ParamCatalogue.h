#pragma once
// The controller's 46 parameters (the parameter block of AtsRegisters.h) in six
// groups: the parameter map that the parameter grid, the transfers, the
// parameter file and the simulated controller all follow. No Qt here.
#include <cstdint>
#include <span>

enum INFO_TYPE : uint32_t { INFO_LIST = 0, INFO_TEXT = 1, INFO_INT = 2, INFO_DOUBLE = 3 };

// A parameter's place in the controller, attached to every grid item.
struct CInfoData {
    uint32_t m_nAddress;
    uint32_t m_nFormat;
    uint32_t m_nCount;
    uint32_t m_nType;
};

struct ParamDef {
    uint32_t m_nAddress;
    const char16_t* m_szKeyStem;  // + "_N" name, "_I" description, "_L" options
    INFO_TYPE m_nType;
    // Values as the register holds them: an option index, a signed integer, or
    // the fixed-point value times m_nScale. Lists have no limits (0, 0).
    int32_t m_nDefault;
    int32_t m_nMin;
    int32_t m_nMax;
    // Fixed-point only: 10 for step 0.1, 100 for step 0.01; 1 otherwise.
    int32_t m_nScale;

    double DefaultReal() const { return static_cast<double>(m_nDefault) / m_nScale; }
    double MinReal() const { return static_cast<double>(m_nMin) / m_nScale; }
    double MaxReal() const { return static_cast<double>(m_nMax) / m_nScale; }
    double StepReal() const { return 1.0 / m_nScale; }
    CInfoData Info() const { return {m_nAddress, 1, 1, m_nType}; }
};

struct ParamGroup {
    const char16_t* m_szKey;  // "PAR_G1" .. "PAR_G6"
    std::span<const ParamDef> m_params;
};

// The six groups in catalogue order, each with its parameters in table order.
std::span<const ParamGroup> ParamCatalogue();

// The catalogue entry of a register, or null (105, 127, 128 and anything
// outside 100..148 have none).
const ParamDef* FindParam(uint32_t address);

// Language key of a parameter's description. The password shares the system
// type's description.
// Writes stem + suffix into out (capacity 64 units).
void ParamKey(const ParamDef& def, const char16_t* suffix, char16_t* out);
void ParamDescriptionKey(const ParamDef& def, char16_t* out);
