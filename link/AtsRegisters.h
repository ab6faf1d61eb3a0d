#pragma once
// The controller's holding registers (function 03 reads, function 06 writes)
// as the poller, the connection, the commands, the parameter transfers, the
// log and the simulated controller know them. The per-parameter rows (kind,
// default, range, text keys) are the parameter catalogue; the registers that
// code outside the parameter grid reads or checks by number are named here.
// No Qt, no link code: a header of constants only.
#include <cstdint>

namespace AtsRegisters {

// --- identification, read once at connect ---
constexpr int kDeviceCodeRegister = 0;
constexpr int kFirmwareRegister = 1;  // firmware version word
// The model code this program is made for; the log's header stores it too.
constexpr uint16_t kDeviceCode = 25;

// --- measured status, computed by the controller ---
// Inputs are 0 (input 1) and 1 (input 2); phases 0..2 are L1..L3, line
// voltages L1-L2, L2-L3, L3-L1. The two inputs interleave register by register.
constexpr int kFirstPhaseVoltage = 11;  // volts, 11..16
constexpr int kFirstLineVoltage = 17;   // volts, 17..22
constexpr int kFirstFrequency = 23;     // 0.01 Hz, 23..24
constexpr int kBatteryVoltage = 25;     // 0.1 V
constexpr int kTimerT1 = 26;            // running counts in 0.1 s
constexpr int kTimerT2 = 27;
constexpr int kTimerDon = 29;
constexpr int kTimerDoff = 30;
constexpr int kAlarmsLow = 41;   // alarm word bits 0-15 (meanings in AlarmTable.h)
constexpr int kAlarmsHigh = 42;  // alarm word bits 16-31
constexpr int kRelays = 43;      // bit 0 input 1, bit 1 input 2, bit 2 generator, bit 3 battery relay
constexpr int kContactors = 44;  // bits 1-3: voltage at the contactor output L1..L3
// Everything from the first voltage to the contactors is computed; a
// simulated controller lets a test pin these.
constexpr int kFirstMeasured = kFirstPhaseVoltage;
constexpr int kLastMeasured = kContactors;

constexpr uint16_t kRelayBits = 0x000F;
constexpr uint16_t kBatteryPresentBit = 0x0010;  // in kRelays: the battery voltage is valid
constexpr uint16_t kContactorBits = 0x000E;

constexpr int PhaseVoltage(int input, int phase) {
    return kFirstPhaseVoltage + 2 * phase + input;
}
constexpr int LineVoltage(int input, int phase) {
    return kFirstLineVoltage + 2 * phase + input;
}
constexpr int Frequency(int input) {
    return kFirstFrequency + input;
}

// --- the parameter block ---
constexpr int kFirstParameter = 100;
constexpr int kLastParameter = 148;

// Parameters that code outside the parameter grid uses by number: the window
// shows the limits and set times in force, the simulated controller raises its
// alarms against the limits.
constexpr int kSystemType = 100;
constexpr int kVoltageType = 106;  // 0: phase-voltage limits apply, else line-voltage limits
constexpr int PhaseVoltageMin(int input) {
    return 107 + input;
}
constexpr int PhaseVoltageMax(int input) {
    return 109 + input;
}
constexpr int LineVoltageMin(int input) {
    return 111 + input;
}
constexpr int LineVoltageMax(int input) {
    return 113 + input;
}
constexpr int ImbalanceMax(int input) {
    return 115 + input;
}  // volts between the highest and lowest phase
constexpr int kSetTimeT1 = 125;    // 0.1 s
constexpr int kSetTimeT2 = 126;    // 0.1 s
constexpr int kSetTimeDon = 129;   // whole seconds
constexpr int kSetTimeDoff = 130;  // whole seconds
constexpr int FrequencyMax(int input) {
    return 141 + 4 * input;
}  // 0.01 Hz
constexpr int FrequencyMin(int input) {
    return 142 + 4 * input;
}  // 0.01 Hz

// --- commands ---
constexpr int kCommandRegister = 199;
constexpr uint16_t kCommandResetAlarms = 1;
constexpr uint16_t kCommandRestart = 2;

// --- what one read asks for ---
struct Block {
    int start;
    int count;
    constexpr bool Holds(int reg) const { return reg >= start && reg < start + count; }
};

constexpr Block kIdentificationBlock{kDeviceCodeRegister, 2};

// The poller's eight reads of a cycle, in the order it makes them.
constexpr Block kMeasuredBlock{kFirstPhaseVoltage, 15};  // voltages, frequencies, battery
constexpr Block kSetTimesTBlock{kSetTimeT1, 2};
constexpr Block kSetTimesDBlock{kSetTimeDon, 2};
constexpr Block kSystemTypeBlock{kSystemType, 1};
constexpr Block kLimitsBlock{kVoltageType, 9};  // voltage type and the eight voltage limits
constexpr Block kTimersTBlock{kTimerT1, 2};
constexpr Block kTimersDBlock{kTimerDon, 2};
constexpr Block kStatesBlock{kAlarmsLow, 4};  // alarms, relays, contactors
constexpr Block kPollBlocks[8] = {kMeasuredBlock, kSetTimesTBlock, kSetTimesDBlock, kSystemTypeBlock,
                                  kLimitsBlock,   kTimersTBlock,   kTimersDBlock,   kStatesBlock};

static_assert(kIdentificationBlock.Holds(kFirmwareRegister));
static_assert(kMeasuredBlock.Holds(PhaseVoltage(1, 2)) && kMeasuredBlock.Holds(LineVoltage(1, 2)) &&
              kMeasuredBlock.Holds(Frequency(1)) && kMeasuredBlock.Holds(kBatteryVoltage) &&
              !kMeasuredBlock.Holds(kTimerT1));
static_assert(kLimitsBlock.Holds(PhaseVoltageMin(0)) && kLimitsBlock.Holds(LineVoltageMax(1)) &&
              !kLimitsBlock.Holds(ImbalanceMax(0)));
static_assert(kStatesBlock.Holds(kContactors) && kSetTimesTBlock.Holds(kSetTimeT2) &&
              kSetTimesDBlock.Holds(kSetTimeDoff) && kTimersTBlock.Holds(kTimerT2) &&
              kTimersDBlock.Holds(kTimerDoff));
static_assert(kSystemType == kFirstParameter && FrequencyMin(1) < kLastParameter &&
              kCommandRegister > kLastParameter);

}  // namespace AtsRegisters
