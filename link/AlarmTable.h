#pragma once
// The controller's alarm words (registers 41 and 42) and what each bit means:
// the item of the input 1, input 2 or device list that it lights, and the
// language key of that item's text. The window, the log columns and the
// simulator all take the meaning of a bit from here.
namespace Alarm {

enum class List { None, Input1, Input2, Device };

// Items of the input lists, in list order; the device list has one item.
enum Item : int {
    kOverVoltage = 0,
    kUnderVoltage = 1,
    kPhaseLoss = 2,
    kPhaseSequence = 3,
    kFrequencyHigh = 4,
    kFrequencyLow = 5,
    kImbalance = 6,
    kPhasesShorted = 7,
    kContactorNotClosed = 8,
    kContactorNotOpened = 9,
    kGeneratorNotStarted = 10,  // input 2 only
    kGeneratorNotStopped = 11,  // input 2 only
    kDeviceFault = 0,           // the device list's item
};

constexpr int kInput1Items = 10;
constexpr int kInput2Items = 12;
constexpr int kDeviceItems = 1;

struct ItemRef {
    List list;
    int item;
};

constexpr ItemRef kNoItem{List::None, -1};

namespace detail {
constexpr ItemRef In1(int i) {
    return {List::Input1, i};
}
constexpr ItemRef In2(int i) {
    return {List::Input2, i};
}
constexpr ItemRef kDev{List::Device, kDeviceFault};
constexpr ItemRef kNo = kNoItem;
}  // namespace detail

// Bit n of the 32-bit alarm word (register 41 low half, 42 high half).
constexpr ItemRef kBits[32] = {
    detail::In1(0), detail::In2(0),  detail::In1(1), detail::In2(1),   // 0-3
    detail::In1(4), detail::In2(4),  detail::In1(5), detail::In2(5),   // 4-7
    detail::In1(6), detail::In2(6),  detail::In1(7), detail::In2(7),   // 8-11
    detail::kNo,    detail::In2(10), detail::kNo,    detail::In2(11),  // 12-15
    detail::kDev,   detail::In1(8),  detail::In2(8), detail::In1(9),   // 16-19
    detail::In2(9), detail::In1(2),  detail::In2(2), detail::In1(3),   // 20-23
    detail::In2(3), detail::kNo,     detail::kNo,    detail::kNo,      // 24-27
    detail::kNo,    detail::kNo,     detail::kNo,    detail::kNo,      // 28-31
};

constexpr ItemRef BitItem(int bit) {
    return bit >= 0 && bit < 32 ? kBits[bit] : kNoItem;
}

// The bit that lights an item, -1 when none does.
constexpr int BitOf(List list, int item) {
    for (int bit = 0; bit < 32; ++bit)
        if (kBits[bit].list == list && kBits[bit].item == item) return bit;
    return -1;
}

// Input 1 (input 0) or input 2 (input 1).
constexpr List InputList(int input) {
    return input == 0 ? List::Input1 : List::Input2;
}

// Language key of an item's text: the input lists share TEXT_ERROR_0..11,
// the device item is TEXT_ERROR_12.
constexpr const char16_t* kItemKeys[13] = {
    u"TEXT_ERROR_0",  u"TEXT_ERROR_1",  u"TEXT_ERROR_2",  u"TEXT_ERROR_3", u"TEXT_ERROR_4",
    u"TEXT_ERROR_5",  u"TEXT_ERROR_6",  u"TEXT_ERROR_7",  u"TEXT_ERROR_8", u"TEXT_ERROR_9",
    u"TEXT_ERROR_10", u"TEXT_ERROR_11", u"TEXT_ERROR_12",
};
constexpr const char16_t* ItemKey(ItemRef ref) {
    switch (ref.list) {
        case List::Input1:
        case List::Input2:
            return ref.item >= 0 && ref.item < 12 ? kItemKeys[ref.item] : nullptr;
        case List::Device:
            return kItemKeys[12];
        case List::None:
            return nullptr;
    }
    return nullptr;
}

static_assert(BitOf(List::Input1, kPhaseLoss) == 21 && BitOf(List::Input2, kGeneratorNotStopped) == 15);

}  // namespace Alarm
