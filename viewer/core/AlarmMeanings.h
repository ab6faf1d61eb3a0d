#pragma once
// What each logged alarm column means for the event list: the alarm bit it
// copies, the panel's alarm item text, and whether it tells that the input's
// supply is gone. Built from the program's one alarm table, so the viewer reads
// a column exactly as the panel's window shows the bit.
#include <array>
#include <cstddef>
#include <cstdint>

#include "AlarmTable.h"

namespace qmp {

struct AlarmMeaning {
    uint8_t column;           // log column
    uint8_t bit;              // bit of the controller's alarm word
    uint8_t input;            // 1 or 2
    const char16_t* itemKey;  // language key of the alarm item
    bool supplyLost;          // voltage or frequency out of range, or a phase missing
};

namespace detail {
constexpr bool SupplyLost(int item) {
    return item == Alarm::kOverVoltage || item == Alarm::kUnderVoltage || item == Alarm::kPhaseLoss ||
           item == Alarm::kFrequencyHigh || item == Alarm::kFrequencyLow;
}
constexpr AlarmMeaning Meaning(int input, int item) {
    const Alarm::List list = Alarm::InputList(input - 1);
    const int first = input == 1 ? Alarm::kInput1FirstColumn : Alarm::kInput2FirstColumn;
    return {static_cast<uint8_t>(first + item), static_cast<uint8_t>(Alarm::BitOf(list, item)),
            static_cast<uint8_t>(input), Alarm::ItemKey({list, item}), SupplyLost(item)};
}
constexpr auto MakeMeanings() {
    std::array<AlarmMeaning, Alarm::kInput1Items + Alarm::kInput2Items> out{};
    size_t n = 0;
    for (int i = 0; i < Alarm::kInput1Items; ++i) out[n++] = Meaning(1, i);
    for (int i = 0; i < Alarm::kInput2Items; ++i) out[n++] = Meaning(2, i);
    return out;
}
}  // namespace detail

inline constexpr auto kAlarmMeanings = detail::MakeMeanings();
inline constexpr size_t kAlarmCount = kAlarmMeanings.size();

// The other columns events are made from.
inline constexpr uint8_t kColPhase1[3] = {0, 1, 2};
inline constexpr uint8_t kColPhase2[3] = {18, 19, 20};
inline constexpr uint8_t kColRelay1 = 7;
inline constexpr uint8_t kColRelay2 = 25;
inline constexpr uint8_t kColBattery = 38;
inline constexpr uint8_t kColGenerator = 39;

}  // namespace qmp
