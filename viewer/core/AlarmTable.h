#pragma once
// What each logged alarm column means: the alarm bit it copies, the panel's
// alarm item text, and whether it tells that the input's supply is gone.
// Kept as one table so the viewer follows the panel's own list of alarms.
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace qmp {

struct AlarmMeaning {
    uint8_t column;         // log column
    uint8_t bit;            // bit of the controller's alarm word
    uint8_t input;          // 1 or 2
    const char16_t* itemKey;  // language key of the alarm item
    bool supplyLost;        // voltage or frequency out of range, or a phase missing
};

inline constexpr AlarmMeaning kAlarmMeanings[] = {
    {8, 0, 1, u"TEXT_ERROR_0", true},     {9, 2, 1, u"TEXT_ERROR_1", true},    {10, 21, 1, u"TEXT_ERROR_2", true},
    {11, 23, 1, u"TEXT_ERROR_3", false},  {12, 4, 1, u"TEXT_ERROR_4", true},   {13, 6, 1, u"TEXT_ERROR_5", true},
    {14, 8, 1, u"TEXT_ERROR_6", false},   {15, 10, 1, u"TEXT_ERROR_7", false}, {16, 17, 1, u"TEXT_ERROR_8", false},
    {17, 19, 1, u"TEXT_ERROR_9", false},  {26, 1, 2, u"TEXT_ERROR_0", true},   {27, 3, 2, u"TEXT_ERROR_1", true},
    {28, 22, 2, u"TEXT_ERROR_2", true},   {29, 24, 2, u"TEXT_ERROR_3", false}, {30, 5, 2, u"TEXT_ERROR_4", true},
    {31, 7, 2, u"TEXT_ERROR_5", true},    {32, 9, 2, u"TEXT_ERROR_6", false},  {33, 11, 2, u"TEXT_ERROR_7", false},
    {34, 18, 2, u"TEXT_ERROR_8", false},  {35, 20, 2, u"TEXT_ERROR_9", false}, {36, 13, 2, u"TEXT_ERROR_10", false},
    {37, 15, 2, u"TEXT_ERROR_11", false},
};
inline constexpr size_t kAlarmCount = std::size(kAlarmMeanings);

// The other columns events are made from.
inline constexpr uint8_t kColPhase1[3] = {0, 1, 2};
inline constexpr uint8_t kColPhase2[3] = {18, 19, 20};
inline constexpr uint8_t kColRelay1 = 7;
inline constexpr uint8_t kColRelay2 = 25;
inline constexpr uint8_t kColBattery = 38;
inline constexpr uint8_t kColGenerator = 39;

}  // namespace qmp
