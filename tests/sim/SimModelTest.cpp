// The switch model on its own clock: timers, relays and alarms step by step.
#include <gtest/gtest.h>

#include <vector>

#include "params/core/ParamCatalogue.h"
#include "sim/SimController.h"
#include "sim/SimModel.h"

using atssim::SimModel;
using namespace std::chrono_literals;

namespace {

class Model : public ::testing::Test {
protected:
    // t is declared before model, so it is set before the model takes it as its starting time.
    Model() : model(t) { model.SetSteady(true); }
    // The model has no clock of its own; time moves only when Run adds d to t and passes the new
    // time to Advance.
    void Run(std::chrono::milliseconds d) {
        t += d;
        model.Advance(t);
    }
    // The 32-bit alarm word of registers 41 (low) and 42 (high).
    uint32_t Alarms() { return model.Get(41) | static_cast<uint32_t>(model.Get(42)) << 16; }
    uint16_t Read(int reg) {
        // Function 3 for one register, start and count high byte first.
        uint8_t pdu[5] = {3, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0, 1};
        uint8_t out[256];
        std::vector<atssim::WriteRecord> writes;
        bool restart = false;
        // A good one-register answer is four bytes: function, byte count, then the value high byte
        // first.
        size_t n = model.Serve(pdu, 5, out, writes, restart);
        EXPECT_EQ(n, 4u) << reg;
        return static_cast<uint16_t>(out[2] << 8 | out[3]);
    }
    // Answer PDU of a write: exception code, or 0 when echoed.
    int Write(int reg, uint16_t value, bool* restart = nullptr) {
        uint8_t pdu[5] = {6, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        uint8_t out[256];
        bool r = false;
        // Accepted writes are added to the fixture's writes list, which tests check afterwards.
        size_t n = model.Serve(pdu, 5, out, writes, r);
        if (restart) *restart = r;
        // An exception answer is two bytes, the function with its top bit set and the code; an
        // accepted write echoes all five bytes.
        if (n == 2) return out[1];
        EXPECT_EQ(n, 5u);
        return 0;
    }

    SimModel::Clock::time_point t = SimModel::Clock::time_point{} + 1h;
    SimModel model;
    std::vector<atssim::WriteRecord> writes;
};

TEST_F(Model, PowersUpWithNominalInputsAndCatalogueDefaults) {
    EXPECT_EQ(model.Get(0), 25);
    EXPECT_EQ(model.Get(1), 23);
    // Phase voltages 11 to 16 hold 230 and line voltages 17 to 22 hold 398.
    for (int reg : {11, 12, 13, 14, 15, 16}) EXPECT_EQ(model.Get(reg), 230) << reg;
    for (int reg : {17, 18, 19, 20, 21, 22}) EXPECT_EQ(model.Get(reg), 398) << reg;
    EXPECT_EQ(model.Get(23), 5000);
    EXPECT_EQ(model.Get(24), 5000);
    EXPECT_EQ(model.Get(25), 132);
    EXPECT_EQ(model.Get(41), 0);
    EXPECT_EQ(model.Get(42), 0);
    // Input 1 relay and battery present; the battery relay stays off while an
    // input supplies the controller, so a first look shows nothing blinking.
    EXPECT_EQ(model.Get(43), 0x11);
    EXPECT_EQ(model.Get(44), 0x0E);
    for (const ParamGroup& g : ParamCatalogue())
        for (const ParamDef& p : g.m_params)
            EXPECT_EQ(model.Get(p.m_nAddress), static_cast<uint16_t>(p.m_nDefault));
}

TEST_F(Model, DriftsOnlyWhenNotSteady) {
    model.SetSteady(false);
    bool moved = false;
    // Up to 20 one-second steps, stopping once input 1's first voltage or its frequency moves; the
    // voltage must stay within 230 plus or minus 4.
    for (int i = 0; i < 20 && !moved; ++i) {
        Run(1s);
        moved = model.Get(11) != 230 || model.Get(23) != 5000;
        EXPECT_GE(model.Get(11), 226);
        EXPECT_LE(model.Get(11), 234);
    }
    EXPECT_TRUE(moved);
    // Steady again returns the reading to nominal at once, without a Run.
    model.SetSteady(true);
    EXPECT_EQ(model.Get(11), 230);
    Run(5s);
    EXPECT_EQ(model.Get(11), 230);
}

TEST_F(Model, InputOneFailureRunsT1ThenTransfersToInputTwo) {
    // T1 default 2.0 s (20 x 0.1 s).
    model.SetInputFailure(0, true);
    EXPECT_EQ(model.Get(11), 0);
    EXPECT_EQ(model.Get(23), 0);
    // A dead input is a phase loss (bit 21), and nothing else.
    EXPECT_EQ(Alarms(), 1u << 21);
    Run(500ms);
    // 500 ms into the 2.0 s T1, register 26 shows the elapsed time in tenths, 5, and the load
    // stays on input 1.
    EXPECT_EQ(model.Get(26), 5);
    EXPECT_EQ(model.Get(43) & 0x3, 0x1);
    // 2100 ms in total passes T1: register 26 is back to 0.
    Run(1600ms);
    EXPECT_EQ(model.Get(26), 0);
    EXPECT_EQ(model.Get(43) & 0x3, 0x2);  // on input 2 now
    EXPECT_EQ(model.Get(44), 0x0E);

    // Input 1 returns: T2 (10.0 s) runs before the load goes back.
    model.SetInputFailure(0, false);
    Run(3s);
    // 3 s into the 10 s T2, register 27 shows 30 tenths while the load stays on input 2.
    EXPECT_EQ(model.Get(27), 30);
    EXPECT_EQ(model.Get(43) & 0x3, 0x2);
    // 11 s in total passes T2, so the load returns to input 1.
    Run(8s);
    EXPECT_EQ(model.Get(27), 0);
    EXPECT_EQ(model.Get(43) & 0x3, 0x1);
    // Alarms stay latched until cleared.
    EXPECT_EQ(Alarms(), 1u << 21);
    model.ClearAlarms();
    EXPECT_EQ(model.Get(41), 0);
}

TEST_F(Model, BothInputsLostLeavesTheLoadWithoutSupply) {
    model.SetInputFailure(1, true);
    EXPECT_EQ(Alarms(), 1u << 22);
    model.SetInputFailure(0, true);
    // 2.5 s is past T1, but with input 2 dead too no input relay closes and register 44 clears.
    Run(2500ms);
    EXPECT_EQ(model.Get(43) & 0x3, 0);
    EXPECT_EQ(model.Get(44), 0);
    model.SetInputFailure(1, false);
    // The load moves to the returning input 2 at once, without a Run or a timer.
    EXPECT_EQ(model.Get(43) & 0x3, 0x2);
}

TEST_F(Model, GeneratorRunsDonAndDoff) {
    ASSERT_EQ(Write(129, 5), 0);  // DON 5 s
    ASSERT_EQ(Write(130, 6), 0);  // DOFF 6 s
    model.SetGeneratorStart(true);
    Run(2s);
    // 2 s into the 5 s DON, register 29 shows 20 tenths and the generator bit 0x4 is still clear.
    EXPECT_EQ(model.Get(29), 20);
    EXPECT_FALSE(model.Get(43) & 0x4);
    Run(3s);
    EXPECT_EQ(model.Get(29), 0);
    EXPECT_TRUE(model.Get(43) & 0x4);
    model.SetGeneratorStart(false);
    Run(1s);
    // 1 s into the 6 s DOFF, register 30 shows 10 and the bit stays set until DOFF ends.
    EXPECT_EQ(model.Get(30), 10);
    EXPECT_TRUE(model.Get(43) & 0x4);
    Run(5s);
    EXPECT_EQ(model.Get(30), 0);
    EXPECT_FALSE(model.Get(43) & 0x4);
}

TEST_F(Model, BatteryAbsent) {
    model.SetBatteryAbsent(true);
    // Register 25 falls from 132 to 0 and both battery bits clear; 0x10 returns with the battery.
    EXPECT_EQ(model.Get(25), 0);
    EXPECT_EQ(model.Get(43) & 0x18, 0);
    model.SetBatteryAbsent(false);
    EXPECT_EQ(model.Get(43) & 0x18, 0x10);
}

// The battery relay is on only while no input supplies the controller, and
// only with a battery to run on.
TEST_F(Model, BatteryRelayOnlyWhileBothInputsAreDead) {
    struct Step {
        const char* what;
        bool input1Failed, input2Failed, batteryAbsent;
        uint16_t relayAndPresent;  // register 43 & 0x18
    } steps[] = {
        {"both inputs live", false, false, false, 0x10},
        {"input 1 dead, input 2 live", true, false, false, 0x10},
        {"input 2 dead, input 1 live", false, true, false, 0x10},
        {"both dead", true, true, false, 0x18},
        {"both dead, no battery", true, true, true, 0x00},
        {"input 1 back", false, true, false, 0x10},
    };
    // Steps run in order on one model, 200 ms after each change: 0x10 follows the battery's
    // presence and 0x08 is set only with both inputs dead and a battery there.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        model.SetInputFailure(0, s.input1Failed);
        model.SetInputFailure(1, s.input2Failed);
        model.SetBatteryAbsent(s.batteryAbsent);
        Run(200ms);
        EXPECT_EQ(model.Get(43) & 0x18, s.relayAndPresent);
    }
}

TEST_F(Model, AlarmBitsFollowTheLimitParameters) {
    struct Row {
        const char* what;
        int reg;
        uint16_t value;
        uint32_t bit;
    } rows[] = {
        {"input 1 phase under the lower limit", 13, 180, 2},
        {"input 2 phase under the lower limit", 14, 180, 3},
        {"input 1 phase over the upper limit", 15, 255, 0},
        {"input 2 phase over the upper limit", 16, 255, 1},
        {"input 1 frequency high", 23, 5150, 4},
        {"input 2 frequency high", 24, 5150, 5},
        {"input 1 frequency low", 23, 4850, 6},
        {"input 2 frequency low", 24, 4850, 7},
    };
    for (const Row& r : rows) {
        // A fresh model per row, since alarms latch and one row's bit would carry into the next.
        SimModel fresh(t);
        fresh.SetSteady(true);
        fresh.Set(r.reg, r.value);
        uint32_t alarms = fresh.Get(41) | static_cast<uint32_t>(fresh.Get(42)) << 16;
        EXPECT_TRUE(alarms & (1u << r.bit)) << r.what;
    }
    // Tightening a limit raises the alarm without touching the inputs.
    ASSERT_EQ(Write(109, 235), 0);
    ASSERT_EQ(Write(107, 230), 0);
    EXPECT_EQ(model.Get(41), 0);  // 230 is within [230, 235]
    model.Set(11, 236);
    EXPECT_TRUE(model.Get(41) & 0x1);
}

TEST_F(Model, LineLimitsApplyWhenTheVoltageTypeSaysSo) {
    // Register 106 at 1 makes the checks use the line voltages in 17 to 22, with 395 written to
    // 111 as their lower limit.
    ASSERT_EQ(Write(106, 1), 0);
    ASSERT_EQ(Write(111, 395), 0);  // 398 is still above
    EXPECT_EQ(model.Get(41), 0);
    model.Set(17, 390);
    // 390 is under 395, so bit 2, input 1's under-limit bit, is set.
    EXPECT_TRUE(model.Get(41) & 0x4);
}

TEST_F(Model, ManualAlarmBitsAndCommandOne) {
    model.RaiseAlarmBit(16);
    model.RaiseAlarmBit(21);
    // Bits 16 and 21 both fall in register 42, as 1 << 0 and 1 << 5, giving 0x0021.
    EXPECT_EQ(model.Get(42), 0x0021);
    EXPECT_EQ(Write(199, 1), 0);
    EXPECT_EQ(model.Get(41), 0);
    EXPECT_EQ(model.Get(42), 0);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].reg, 199);
}

TEST_F(Model, PinnedRegistersKeepTheirValue) {
    // Set pins a register: 3 s of Run does not recompute relays or alarms over these values.
    model.Set(43, 0x00E5);
    model.Set(41, 0x0001);
    model.Set(42, 0x0020);
    Run(3s);
    EXPECT_EQ(model.Get(43), 0x00E5);
    EXPECT_EQ(model.Get(41), 0x0001);
    EXPECT_EQ(model.Get(42), 0x0020);
}

TEST_F(Model, ReadsRefuseHolesAndBadCounts) {
    struct Row {
        int start, count, exception;
    } rows[] = {
        {0, 2, 0},   {11, 15, 0}, {125, 2, 0}, {129, 2, 0},   {100, 1, 0},  {106, 9, 0},
        {26, 2, 0},  {29, 2, 0},  {41, 4, 0},  {11, 34, 0},   {106, 21, 0}, {199, 1, 0},
        {105, 1, 2}, {127, 1, 2}, {128, 1, 2}, {100, 49, 2},  {2, 1, 2},    {45, 1, 2},
        {149, 1, 2}, {0, 0, 3},   {0, 126, 3}, {65535, 2, 2},
    };
    // Counts of 0 or 126 give exception 3, so 1 to 125 is allowed; any span covering a hole gives
    // 2, as 100 with 49 reaches 148 across 105; a good answer is 2 + 2 × count bytes, so 34
    // registers give 70.
    for (const Row& r : rows) {
        uint8_t pdu[5] = {3, static_cast<uint8_t>(r.start >> 8), static_cast<uint8_t>(r.start), 0,
                          static_cast<uint8_t>(r.count)};
        uint8_t out[256];
        bool restart = false;
        size_t n = model.Serve(pdu, 5, out, writes, restart);
        if (r.exception == 0) {
            EXPECT_EQ(n, 2u + 2u * r.count) << r.start;
        } else {
            ASSERT_EQ(n, 2u) << r.start;
            // Function 3 with the top bit set is 0x83.
            EXPECT_EQ(out[0], 0x83);
            EXPECT_EQ(out[1], r.exception) << r.start << "/" << r.count;
        }
    }
}

TEST_F(Model, WritesCheckedAgainstTheCatalogue) {
    struct Row {
        int reg;
        uint16_t value;
        int exception;
        uint16_t stored;
    } rows[] = {
        {107, 140, 0, 140},   {107, 139, 3, 140},    {107, 231, 3, 140}, {138, 247, 0, 247},
        {138, 0, 3, 247},     {136, 2, 0, 2},        {136, 3, 3, 2},     {141, 6500, 0, 6500},
        {141, 6501, 3, 6500}, {101, 0xFFFF, 3, 547}, {100, 5, 0, 5},     {105, 1, 2, 0},
        {127, 1, 2, 0},       {0, 1, 2, 25},         {11, 1, 2, 230},    {199, 7, 3, 0},
    };
    // Rows run in order on one model, so stored includes earlier accepted writes: 107 takes 140
    // and refuses 139 and 231; a refused 0xFFFF leaves 101 at 547; holes and read-only 0 and 11
    // give exception 2; command 7 to 199 gives 3.
    for (const Row& r : rows) {
        EXPECT_EQ(Write(r.reg, r.value), r.exception) << r.reg << "=" << r.value;
        EXPECT_EQ(model.Get(r.reg), r.stored) << r.reg;
    }
}

TEST_F(Model, ClampingInsteadOfExceptionThree) {
    model.SetClampWrites(true);
    // Clamped values go to the nearest end of the range: 100 becomes 140, 5000 becomes 900, and
    // 0xFFFF taken as -1 becomes 0.
    EXPECT_EQ(Write(107, 100), 0);
    EXPECT_EQ(model.Get(107), 140);
    EXPECT_EQ(Write(129, 5000), 0);
    EXPECT_EQ(model.Get(129), 900);
    EXPECT_EQ(Write(101, 0xFFFF), 0);  // -1 as a signed integer
    EXPECT_EQ(model.Get(101), 0);
    EXPECT_EQ(Write(105, 1), 2);  // holes stay holes
}

TEST_F(Model, RestartCommandKeepsParameters) {
    ASSERT_EQ(Write(107, 200), 0);
    model.RaiseAlarmBit(3);
    bool restart = false;
    // Command 2 only sets the restart flag; Restart is then called by the test and keeps 107 while
    // clearing the latched alarm.
    EXPECT_EQ(Write(199, 2, &restart), 0);
    EXPECT_TRUE(restart);
    model.Restart();
    EXPECT_EQ(model.Get(107), 200);
    EXPECT_EQ(model.Get(41), 0);
}

TEST_F(Model, UnknownFunctionAndMalformedRequest) {
    uint8_t out[256];
    bool restart = false;
    // Function 16 is not served: 0x90 (16 with the top bit set) and code 1.
    const uint8_t fc16[] = {16, 0, 100, 0, 1, 2, 0, 1};
    EXPECT_EQ(model.Serve(fc16, sizeof fc16, out, writes, restart), 2u);
    EXPECT_EQ(out[0], 0x90);
    EXPECT_EQ(out[1], 1);
    // A read shorter than five PDU bytes gets exception 3.
    const uint8_t shortRead[] = {3, 0, 0};
    EXPECT_EQ(model.Serve(shortRead, sizeof shortRead, out, writes, restart), 2u);
    EXPECT_EQ(out[1], 3);
}

}  // namespace
