#pragma once
// What each logged alarm column means for the event list: the alarm bit it
// copies, the panel's alarm item text, and whether it tells that the input's
// supply is gone. Built from the program's one alarm table, so the viewer reads
// a column exactly as the panel's window shows the bit.
#include <array>
#include <cstddef>
#include <cstdint>

#include "link/AlarmTable.h"
#include "log/LogFormat.h"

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
    return {static_cast<uint8_t>(LogFormat::ColumnOf(LogFormat::Source::Alarm, input, item)),
            static_cast<uint8_t>(Alarm::BitOf(list, item)), static_cast<uint8_t>(input),
            Alarm::ItemKey({list, item}), SupplyLost(item)};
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
namespace detail {
using LogFormat::ColumnOf;
using LogFormat::Source;
namespace Relay = LogFormat::RelayBit;
}  // namespace detail
inline constexpr uint8_t kColPhase1[3] = {detail::ColumnOf(detail::Source::PhaseVoltage, 1, 0),
                                          detail::ColumnOf(detail::Source::PhaseVoltage, 1, 1),
                                          detail::ColumnOf(detail::Source::PhaseVoltage, 1, 2)};
inline constexpr uint8_t kColPhase2[3] = {detail::ColumnOf(detail::Source::PhaseVoltage, 2, 0),
                                          detail::ColumnOf(detail::Source::PhaseVoltage, 2, 1),
                                          detail::ColumnOf(detail::Source::PhaseVoltage, 2, 2)};
inline constexpr uint8_t kColRelay1 = detail::ColumnOf(detail::Source::Relay, 0, detail::Relay::kInput1);
inline constexpr uint8_t kColRelay2 = detail::ColumnOf(detail::Source::Relay, 0, detail::Relay::kInput2);
inline constexpr uint8_t kColBattery = detail::ColumnOf(detail::Source::Battery, 0);
inline constexpr uint8_t kColGenerator =
    detail::ColumnOf(detail::Source::Relay, 0, detail::Relay::kGenerator);

}  // namespace qmp
