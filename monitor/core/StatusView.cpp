#include "monitor/core/StatusView.h"

#include "base/CLanguage.h"
#include "base/TextUtil.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

uint32_t Get(const AtomicWord& w) {
    return w.load(kRelaxed);
}

std::u16string Text(const char16_t* key) {
    return CLanguage::GetText(key);
}

std::u16string Key(const char* prefix, uint32_t n) {
    std::u16string key = TextUtil::FromUtf8(prefix);
    key += TextUtil::Format("%u", n);
    return key;
}

// Texts of one decimal place, the value divided in single precision.
std::u16string Tenths(uint32_t value, float divisor) {
    return TextUtil::Format("%.1f", static_cast<double>(static_cast<float>(value) / divisor));
}

std::u16string Fill(const char16_t* key, std::initializer_list<std::u16string_view> args) {
    return TextUtil::Fill(Text(key), args);
}

// "231 V", "11.5 V": a number with the voltage unit.
std::u16string Volts(const std::u16string& number) {
    return number + u" " + Text(u"PREFIX_VOLTAGE");
}

// The lines under a bar's value: its limits, then what its colour says.
// number turns a mark into its text; noMarksKey explains a bar without marks.
template <typename Number>
std::u16string LimitLines(uint32_t value, uint32_t high, uint32_t low, Number number,
                          const char16_t* noMarksKey) {
    std::u16string limits;
    if (high != 0 && low != 0)
        limits = Fill(u"TIP_BAR_LIMITS", {Volts(number(low)), Volts(number(high))});
    else if (high != 0)
        limits = Fill(u"TIP_BAR_LIMIT_HIGH", {Volts(number(high))});
    else if (low != 0)
        limits = Fill(u"TIP_BAR_LIMIT_LOW", {Volts(number(low))});
    else
        limits = Text(noMarksKey);
    const char16_t* colour = u"TIP_BAR_PLAIN";
    switch (BarZoneOf(value, high, low)) {
        case BarZone::Within:
            colour = u"TIP_BAR_IN";
            break;
        case BarZone::Below:
            colour = u"TIP_BAR_LOW";
            break;
        case BarZone::Above:
            colour = u"TIP_BAR_HIGH";
            break;
        case BarZone::Unmarked:
            break;
    }
    return limits + u"\n" + Text(colour);
}

std::u16string WholeVolts(uint32_t v) {
    return TextUtil::Format("%u", v);
}

// Indicator i of the twelve: input 1 phase, input 2 phase, input 1 line, input 2
// line. judged: the controller judges the inputs by this kind of voltage, so
// its limits are the marks.
std::u16string VoltageTip(int i, const VoltageView& v, bool judged) {
    static const char16_t* const kPhaseCaptions[3] = {u"IDC_STATIC_PH1_INP1", u"IDC_STATIC_PH2_INP1",
                                                      u"IDC_STATIC_PH3_INP1"};
    static const char16_t* const kLineCaptions[3] = {u"IDC_STATIC_LN1_INP1", u"IDC_STATIC_LN2_INP1",
                                                     u"IDC_STATIC_LN3_INP1"};
    const bool phase = i < 6;
    const std::u16string input = (i / 3) % 2 == 0 ? u"1" : u"2";
    const std::u16string caption = Text(phase ? kPhaseCaptions[i % 3] : kLineCaptions[i % 3]);
    const std::u16string head =
        Fill(phase ? u"TIP_BAR_PHASE" : u"TIP_BAR_LINE", {input, caption, Volts(v.text)});
    const char16_t* noMarks = u"TIP_BAR_NO_LIMITS";
    if (!judged) noMarks = phase ? u"TIP_BAR_NO_LIMITS_PHASE" : u"TIP_BAR_NO_LIMITS_LINE";
    return head + u"\n" + LimitLines(v.value, v.markHigh, v.markLow, WholeVolts, noMarks);
}

VoltageView Voltage(uint32_t value, int rangeMax, bool marked, uint32_t high, uint32_t low) {
    VoltageView v;
    v.value = value;
    v.rangeMax = rangeMax;
    v.markHigh = marked ? high : 0;
    v.markLow = marked ? low : 0;
    v.text = TextUtil::Format("%u", value);
    return v;
}

BatteryView BatteryOf(const StatusSnapshot& s) {
    BatteryView b;
    b.present = Get(s.m_nBattery) != 0;
    if (b.present) {
        const uint32_t ubat = Get(s.m_nUbat);
        b.value = ubat;
        b.rangeMax = kBatteryRangeMax;
        b.markHigh = kBatteryMarkHigh;
        b.markLow = kBatteryMarkLow;
        b.text = Tenths(ubat, 10.0f);
        b.unit = Text(u"PREFIX_VOLTAGE");
        b.toolTip = Fill(u"TIP_BAR_BATTERY", {Volts(b.text)}) + u"\n" +
                    LimitLines(
                        ubat, b.markHigh, b.markLow, [](uint32_t v) { return Tenths(v, 10.0f); },
                        u"TIP_BAR_NO_LIMITS");
    } else {
        b.value = 0;
        b.text = Text(u"TEXT_NOT");
        b.toolTip = Text(u"TIP_BAR_BATTERY_NONE");
    }
    return b;
}

// Each bit of the alarm word lights its item in one of the three lists.
void SetAlarmItems(uint32_t alarms, StatusView& v) {
    for (int bit = 0; bit < 32; ++bit) {
        const AlarmItemRef ref = Alarm::kBits[bit];
        const bool on = (alarms >> bit) & 1u;
        switch (ref.list) {
            case AlarmList::Input1:
                v.input1Alarms[ref.item] = on;
                break;
            case AlarmList::Input2:
                v.input2Alarms[ref.item] = on;
                break;
            case AlarmList::Device:
                v.deviceAlarms[ref.item] = on;
                break;
            case AlarmList::None:
                break;
        }
    }
}

// don and doff come read already: the generator lamp needs them too, and every
// word of the snapshot is read once.
TimerView TimerOf(const StatusSnapshot& s, uint32_t don, uint32_t doff) {
    TimerView view;
    struct TimerSource {
        uint32_t count;
        uint32_t set;
        const char16_t* title;
    };
    const TimerSource timers[4] = {
        {Get(s.m_nT1), Get(s.m_nT1Set), u"TEXT_TIMER_TITLE_T1"},
        {Get(s.m_nT2), Get(s.m_nT2Set), u"TEXT_TIMER_TITLE_T2"},
        {don, Get(s.m_nDonSet), u"TEXT_TIMER_TITLE_DON"},
        {doff, Get(s.m_nDoffSet), u"TEXT_TIMER_TITLE_DOFF"},
    };
    // The timer with the most time left wins; on a tie the earlier one keeps it.
    uint32_t best = 0;
    const TimerSource* chosen = nullptr;
    for (const TimerSource& t : timers) {
        if (t.count == 0 || t.count > t.set) continue;
        const uint32_t remaining = t.set - t.count;
        if (remaining > best) {
            best = remaining;
            chosen = &t;
        }
    }
    if (chosen) {
        view.idle = false;
        view.text = Text(chosen->title) + Tenths(best, 10.0f).insert(0, u" : ") + u" " +
                    CLanguage::GetTextOr(u"PREFIX_SECOND", u"\u0441");
        view.rangeMax = static_cast<int>(chosen->set);
        view.pos = static_cast<int>(chosen->count);
    }
    return view;
}

}  // namespace

StatusView DecodeStatus(const StatusSnapshot& s, bool bannerVisible, bool hasReading) {
    StatusView v;
    if (!hasReading) {
        // Blank, as the display reset leaves it: "0" and "0.0" would read as
        // a dead input, which nobody measured.
        const uint32_t sysType = Get(s.m_nSysType);
        v.input2Heading =
            (sysType == 3 || sysType == 4) ? Text(u"IDC_STATIC_INPUT_2_G") : Text(u"IDC_STATIC_INPUT_2");
        for (int i = 0; i < 12; ++i) v.voltages[i].rangeMax = i < 6 ? kPhaseRangeMax : kLineRangeMax;
        return v;
    }

    const uint32_t sysType = Get(s.m_nSysType);
    v.sysTypeText = sysType <= 5 ? Text(Key("TEXT_SYSTYPE_", sysType).c_str()) : Text(u"UNKNOWN");
    v.input2Heading =
        (sysType == 3 || sysType == 4) ? Text(u"IDC_STATIC_INPUT_2_G") : Text(u"IDC_STATIC_INPUT_2");

    // Only one voltage kind shows its limit marks, chosen by the voltage type.
    const bool phaseMarks = Get(s.m_nUType) == 0;
    const uint32_t ufMax1 = Get(s.m_nUfMax1), ufMin1 = Get(s.m_nUfMin1);
    const uint32_t ufMax2 = Get(s.m_nUfMax2), ufMin2 = Get(s.m_nUfMin2);
    const uint32_t ulMax1 = Get(s.m_nUlMax1), ulMin1 = Get(s.m_nUlMin1);
    const uint32_t ulMax2 = Get(s.m_nUlMax2), ulMin2 = Get(s.m_nUlMin2);
    for (int i = 0; i < 3; ++i) {
        v.voltages[i] = Voltage(Get(s.m_nUf1[i]), kPhaseRangeMax, phaseMarks, ufMax1, ufMin1);
        v.voltages[3 + i] = Voltage(Get(s.m_nUf2[i]), kPhaseRangeMax, phaseMarks, ufMax2, ufMin2);
        v.voltages[6 + i] = Voltage(Get(s.m_nUl1[i]), kLineRangeMax, !phaseMarks, ulMax1, ulMin1);
        v.voltages[9 + i] = Voltage(Get(s.m_nUl2[i]), kLineRangeMax, !phaseMarks, ulMax2, ulMin2);
    }
    for (int i = 0; i < 12; ++i) v.voltages[i].toolTip = VoltageTip(i, v.voltages[i], (i < 6) == phaseMarks);

    v.freq1Text = Tenths(Get(s.m_nF1), 100.0f);
    v.freq2Text = Tenths(Get(s.m_nF2), 100.0f);

    v.battery = BatteryOf(s);

    const uint32_t relays = Get(s.m_nRelays);
    const uint32_t contactors = Get(s.m_nContactors);
    const uint32_t don = Get(s.m_nDon), doff = Get(s.m_nDoff);
    for (int i = 0; i < 4; ++i) v.leds[i] = (relays >> i) & 1u;
    for (int i = 0; i < 3; ++i) v.leds[4 + i] = (contactors >> (i + 1)) & 1u;
    if (v.leds[MonitorIds::kGeneratorLed]) {
        v.generatorBlinkSet = true;
        v.generatorBlink = don != 0 || doff != 0;
    }

    const uint32_t alarms = Get(s.m_nAlarms);
    SetAlarmItems(alarms, v);

    v.timer = TimerOf(s, don, doff);

    v.resetButtonVisible = alarms != 0 && !bannerVisible;
    // Under the no-connection banner the values are the zeroed snapshot, no
    // readings: their limits and colours would tell nothing true.
    if (bannerVisible) {
        for (VoltageView& vv : v.voltages) vv.toolTip.clear();
        v.battery.toolTip.clear();
    }
    return v;
}

BarZone BarZoneOf(uint32_t value, uint32_t markHigh, uint32_t markLow) {
    const bool high = markHigh != 0, low = markLow != 0;
    // The lower mark is tested first, as the bar does: a value at or below it is
    // yellow even when the upper mark lies lower still.
    if (low && value <= markLow) return BarZone::Below;
    if (high && value > markHigh) return BarZone::Above;
    return high || low ? BarZone::Within : BarZone::Unmarked;
}

std::u16string LinkHintText(uint32_t lateAnswerMs) {
    return lateAnswerMs != 0 ? Text(u"TEXT_LINK_LATE") : std::u16string();
}

CLinkCheck::Result CLinkCheck::Check(LinkState& state) {
    const uint32_t now = m_tick();
    if (!m_bStarted) {
        m_bStarted = true;
        m_nLastTick = now;
        return Result::NotDue;
    }
    // Unsigned difference: right across the wrap of the tick count.
    if (now - m_nLastTick < kPeriodMs) return Result::NotDue;
    m_nLastTick = now;
    const uint32_t ok = state.m_nOkCount.load();
    const uint32_t err = state.m_nErrCount.load();
    if (ok != 0 && err <= ok) {
        state.m_nOkCount.exchange(0);
        state.m_nErrCount.exchange(0);
        return Result::Alive;
    }
    return Result::Dead;
}
