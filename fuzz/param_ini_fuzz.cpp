// Fuzzes the INI reader with arbitrary file content and the value parsing of
// a parameter load: nothing may crash, and a profile written back out must
// read back the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "params/core/IniFile.h"
#include "params/core/ParamFile.h"
#include "params/core/ParamGrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CPropertyGridModel* grid = [] {
        auto* g = new CPropertyGridModel;
        FillParameterGrid(*g);
        return g;
    }();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CIniFile ini;
    ini.Parse(text);

    // The load's walk: every item keyed as in a parameter file.
    grid->ForEachItem([&](CPropertyItem& item) {
        std::string value = ini.GetString(CParamFile::kSettingsSection, CParamFile::KeyOf(*InfoOf(&item)));
        if (value.size() > 127) std::abort();
        std::u16string wide(value.begin(), value.end());
        int32_t v;
        item.SetRawValue(ParamText::ParseInt(wide, v) ? v : item.GetRefValue());
        int32_t scaled;
        ParamText::ParseScaled(wide, 100, scaled);
    });

    // Written back out and read again, a value set stays what was set.
    ini.SetString("Settings", "2:1:107", "123");
    CIniFile again;
    again.Parse(ini.Text());
    bool found = false;
    if (again.GetString("settings", "2:1:107", 128, &found) != ini.GetString("Settings", "2:1:107") || !found)
        std::abort();
    return 0;
}
