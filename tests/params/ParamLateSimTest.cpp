// Reading the parameter set from a controller that answers late, by a random
// time of up to 2.5 time-outs, on an RTU line at its real speed: every item
// shows its own register, never a neighbour's.
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "params/core/ParamCatalogue.h"
#include "sim/SimController.h"

namespace {

TEST(ParamLateSim, ReadAllTakesEachItemFromItsOwnRegister) {
    LoadLanguage(kTestLanguage);
    AppSettings.SetDefaults();
    AppSettings.m_nTimeout = 80;
    atssim::SimController sim;
    sim.SetSteady(true);
    sim.SetPaced(true);
    std::string path = sim.StartPty(atssim::Framing::Rtu);
    ASSERT_FALSE(path.empty());
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
    MBUS_HANDLE handle = Mbus_ComOpen(path.c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(
        Mbus_ComSetup(handle, MBUS_COM_SPEED_19200, MBUS_COM_BITS_8, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1),
        1);

    CatalogueGrid grid;
    // Values spread over each item's range, so a shift by one shows.
    for (const ParamGroup& g : ParamCatalogue()) {
        for (const ParamDef& p : g.m_params) {
            int32_t v = p.m_nDefault;
            if (p.m_nMax > p.m_nMin)
                v = p.m_nMin + static_cast<int32_t>(p.m_nAddress * 37) % (p.m_nMax - p.m_nMin + 1);
            sim.SetRegister(static_cast<int>(p.m_nAddress), static_cast<uint16_t>(v));
        }
    }
    sim.SetLatency(0, 200);
    CMbusRegisterAccess link{handle};
    FakePrompt prompt;  // a failed read is retried (the default button)
    FakeProgress progress;
    CParamTransfer t(&grid.model, link, prompt, progress, true, AppSettings);
    EXPECT_TRUE(t.ReadAllFromDevice(true));
    for (auto* item : grid.Items()) {
        const uint32_t reg = InfoOf(item)->m_nAddress;
        int32_t word = sim.GetRegister(static_cast<int>(reg));
        if (InfoOf(item)->m_nType == INFO_INT) word = static_cast<int16_t>(word);
        EXPECT_EQ(item->GetRawValue(), word) << reg;
    }
    Mbus_ComClose(handle);
    sim.Stop();
    AppSettings.SetDefaults();
}

}  // namespace
