#pragma once
// What the main window shows for one snapshot, worked out without a window,
// and the 5-second link check that decides whether the link is alive.
#include <cstdint>
#include <functional>
#include <string>

#include "link/AlarmTable.h"
#include "link/LinkState.h"

namespace MonitorIds {
// The command buttons.
constexpr int kConnectButton = 1000;
constexpr int kSettingsButton = 1001;
constexpr int kDeviceParamsButton = 1002;
constexpr int kLogViewerButton = 1031;
constexpr int kExitButton = 1034;
// The display refreshes this often while connected.
constexpr int kRefreshPeriodMs = 300;
// Voltage indicators in refresh order: bar id, value label id.
constexpr int kVoltageBars[12] = {1089, 1091, 1093, 1090, 1092, 1094, 1095, 1097, 1099, 1096, 1098, 1100};
constexpr int kVoltageLabels[12] = {1046, 1048, 1050, 1047, 1049, 1051, 1052, 1054, 1056, 1053, 1055, 1057};
constexpr int kFreq1Label = 1058;
constexpr int kFreq2Label = 1061;
constexpr int kBatteryBar = 1101;
constexpr int kBatteryLabel = 1062;
// Relay of input 1, of input 2, generator, battery; contactor output L1..L3.
constexpr int kLeds[7] = {1123, 1124, 1125, 1126, 1134, 1136, 1138};
constexpr int kGeneratorLed = 2;  // index into kLeds
constexpr int kDeviceList = 1063;
constexpr int kInput1List = 1064;
constexpr int kInput2List = 1065;
constexpr int kSysTypeHeading = 1122;
constexpr int kInput1Heading = 1108;
constexpr int kInput2Heading = 1109;
constexpr int kBanner = 1084;
constexpr int kResetButton = 1139;
constexpr int kTimerVisual = 1140;
}  // namespace MonitorIds

// Where a value stands against the bar's limit marks, as the bar colours it:
// at or below the lower mark and above the upper one it turns yellow.
enum class BarZone {
    Unmarked,  // no marks: green, nothing to compare with
    Within,    // green
    Below,     // yellow: at or below the lower mark
    Above,     // yellow: above the upper mark (with the upper mark alone,
               // green up to it and yellow beyond)
};
BarZone BarZoneOf(uint32_t value, uint32_t markHigh, uint32_t markLow);

struct VoltageView {
    uint32_t value = 0;
    int rangeMax = 0;
    uint32_t markHigh = 0;  // 0 and 0: no marks
    uint32_t markLow = 0;
    std::u16string text;
    // For the bar and its value: the value, its limits and what the colour
    // means. Empty under the no-connection banner.
    std::u16string toolTip;
    bool operator==(const VoltageView&) const = default;
};

struct BatteryView {
    bool present = false;
    uint32_t value = 0;
    // Set only when present; without a battery the bar keeps its last range and marks.
    int rangeMax = 0;
    uint32_t markHigh = 0;
    uint32_t markLow = 0;
    std::u16string text;
    std::u16string unit;
    std::u16string toolTip;
    bool operator==(const BatteryView&) const = default;
};

struct TimerView {
    bool idle = true;
    std::u16string text;
    int rangeMax = 0;
    int pos = -1;
    bool operator==(const TimerView&) const = default;
};

using AlarmList = Alarm::List;
using AlarmItemRef = Alarm::ItemRef;
// Which list item each bit of the alarm word belongs to.
inline AlarmItemRef AlarmBitItem(int bit) {
    return Alarm::BitItem(bit);
}

struct StatusView {
    std::u16string sysTypeText;
    std::u16string input2Heading;
    VoltageView voltages[12];  // order of MonitorIds::kVoltageBars
    std::u16string freq1Text;
    std::u16string freq2Text;
    BatteryView battery;
    bool leds[7] = {};  // order of MonitorIds::kLeds
    // The generator lamp's blink flag changes only while its relay is on.
    bool generatorBlinkSet = false;
    bool generatorBlink = false;
    bool input1Alarms[10] = {};
    bool input2Alarms[12] = {};
    bool deviceAlarms[1] = {};
    TimerView timer;
    bool resetButtonVisible = false;
    bool operator==(const StatusView&) const = default;
};

// Bar ranges and battery marks.
constexpr int kPhaseRangeMax = 280;
constexpr int kLineRangeMax = 500;
constexpr int kBatteryRangeMax = 180;
constexpr uint32_t kBatteryMarkHigh = 142;
constexpr uint32_t kBatteryMarkLow = 115;

// Reads every field of the snapshot once; language texts by key. While the
// snapshot holds no whole cycle since the last display reset (hasReading
// false: no connection yet, or the link check blanked the display), every
// reading is blank. Under the banner the reset button stays hidden.
StatusView DecodeStatus(const StatusSnapshot& snapshot, bool bannerVisible, bool hasReading = true);

// The hint on the connect button and the no-connection banner, from how late
// the device has been seen to answer (LinkState::m_nLateAnswerMs): that it
// answers later than the time-out, or empty.
std::u16string LinkHintText(uint32_t lateAnswerMs);

// Decides every 5 s from the read counters whether the link is alive. Lives
// for the whole run of the window, not per connection.
class CLinkCheck {
public:
    using TickSource = std::function<uint32_t()>;
    enum class Result { NotDue, Alive, Dead };
    static constexpr uint32_t kPeriodMs = 5000;

    explicit CLinkCheck(TickSource tick = LinkTickMs) : m_tick(std::move(tick)) {}
    void SetTickSource(TickSource tick) { m_tick = std::move(tick); }

    // Alive: both counters are reset. Dead: they are left to grow, so the link
    // is alive again only once successes catch up with failures.
    Result Check(LinkState& state);

private:
    TickSource m_tick;
    bool m_bStarted = false;
    uint32_t m_nLastTick = 0;
};
