/*
 * Checks how DecodeStatus turns a StatusSnapshot into the StatusView the main window shows:
 * headings, voltage bars and their marks, frequency and battery texts, lamps, alarm items, the
 * timer, blanks before a first reading and bar tooltips. It also checks LinkHintText, the
 * CLinkCheck counter rule with an injected clock, and BarZoneOf. Most tests run with no language
 * loaded, so each expected text is the language key itself. BarToolTipTest loads the shipped
 * English file in SetUp and clears it in TearDown, so the tests after it see keys again. Within
 * one test every row decodes the same fixture snapshot, so a field set by an earlier row keeps its
 * value unless a later row sets it again.
 */
#include <gtest/gtest.h>

#include "LanguageUtil.h"
#include "base/TextUtil.h"
#include "monitor/core/StatusView.h"

namespace {

// A snapshot filled from a list of (field, value) settings.
class DecodeTest : public ::testing::Test {
protected:
    // The two-argument call shows the snapshot's values as a reading, as every test but
    // NoReadingShowsBlanksNotZeros expects; that test passes the third argument itself.
    StatusView Decode(bool banner = false) { return DecodeStatus(s, banner); }
    StatusSnapshot s;
};

// Types 3 and 4 switch the input 2 heading to the "_G" key. Any type above 5, whether 6 or 0xFFFF,
// falls back to "UNKNOWN" with the plain heading.
TEST_F(DecodeTest, SystemTypeAndInput2Heading) {
    struct Row {
        uint32_t type;
        const char16_t* heading;
        const char16_t* input2;
    };
    const Row rows[] = {
        {0, u"TEXT_SYSTYPE_0", u"IDC_STATIC_INPUT_2"},   {1, u"TEXT_SYSTYPE_1", u"IDC_STATIC_INPUT_2"},
        {2, u"TEXT_SYSTYPE_2", u"IDC_STATIC_INPUT_2"},   {3, u"TEXT_SYSTYPE_3", u"IDC_STATIC_INPUT_2_G"},
        {4, u"TEXT_SYSTYPE_4", u"IDC_STATIC_INPUT_2_G"}, {5, u"TEXT_SYSTYPE_5", u"IDC_STATIC_INPUT_2"},
        {6, u"UNKNOWN", u"IDC_STATIC_INPUT_2"},          {0xFFFF, u"UNKNOWN", u"IDC_STATIC_INPUT_2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        s.m_nSysType = r.type;
        StatusView v = Decode();
        EXPECT_EQ(v.sysTypeText, r.heading);
        EXPECT_EQ(v.input2Heading, r.input2);
    }
}

// The twelve indicators form four groups of three, indexed i / 3. The voltage type decides which
// groups get red marks: 0 marks the phase groups, while 1 and 7 mark the line groups. For example,
// with type 1, i = 7 is group 2 (input 1 line): value 381, marks 430 and 320, range 500.
TEST_F(DecodeTest, VoltagesRangesTextsAndMarksByVoltageType) {
    for (int i = 0; i < 3; ++i) {
        s.m_nUf1[i] = 220 + i;
        s.m_nUf2[i] = 230 + i;
        s.m_nUl1[i] = 380 + i;
        s.m_nUl2[i] = 390 + i;
    }
    s.m_nUfMax1 = 250;
    s.m_nUfMin1 = 185;
    s.m_nUfMax2 = 251;
    s.m_nUfMin2 = 186;
    s.m_nUlMax1 = 430;
    s.m_nUlMin1 = 320;
    s.m_nUlMax2 = 431;
    s.m_nUlMin2 = 321;

    const uint32_t values[12] = {220, 221, 222, 230, 231, 232, 380, 381, 382, 390, 391, 392};
    for (uint32_t utype : {0u, 1u, 7u}) {
        SCOPED_TRACE(utype);
        s.m_nUType = utype;
        StatusView v = Decode();
        const bool phase = utype == 0;
        const uint32_t highs[4] = {250, 251, 430, 431};
        const uint32_t lows[4] = {185, 186, 320, 321};
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            const int group = i / 3;  // input 1 phase, input 2 phase, input 1 line, input 2 line
            // With type 0, groups 0 and 1 carry marks. With any other tested type, groups 2 and 3
            // carry them. Unmarked groups report both marks as 0.
            const bool marked = (group < 2) == phase;
            EXPECT_EQ(v.voltages[i].value, values[i]);
            EXPECT_EQ(v.voltages[i].rangeMax, group < 2 ? 280 : 500);
            EXPECT_EQ(v.voltages[i].markHigh, marked ? highs[group] : 0u);
            EXPECT_EQ(v.voltages[i].markLow, marked ? lows[group] : 0u);
            EXPECT_EQ(v.voltages[i].text, TextUtil::Format("%u", values[i]));
        }
    }
}

// The raw word is in hundredths of a hertz, rounded to one decimal. 4994 is 49.94 and shows 49.9;
// 4949 is 49.49 and rounds up to 49.5; 99 is 0.99 and shows 1.0.
TEST_F(DecodeTest, FrequencyTexts) {
    struct Row {
        uint32_t raw;
        const char16_t* text;
    };
    const Row rows[] = {{5000, u"50.0"}, {4994, u"49.9"}, {0, u"0.0"},
                        {6012, u"60.1"}, {99, u"1.0"},    {4949, u"49.5"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.raw);
        s.m_nF1 = r.raw;
        // F2 is set apart from F1 so a freq1Text wrongly taken from F2 would fail. F2 is checked
        // on its own below.
        s.m_nF2 = r.raw + 100;
        StatusView v = Decode();
        EXPECT_EQ(v.freq1Text, r.text);
    }
    s.m_nF1 = 5000;
    s.m_nF2 = 4994;
    EXPECT_EQ(Decode().freq2Text, u"49.9");
}

// A battery word of 0 means no battery; both 16 and 1 count as present. Ubat is in tenths of a
// volt (125 shows 12.5), on a range of 180 with marks 142 and 115.
TEST_F(DecodeTest, Battery) {
    // Without a battery the view carries no range or marks (0), so the bar keeps its last ones.
    struct Row {
        uint32_t battery, ubat;
        bool present;
        uint32_t value;
        int rangeMax;
        uint32_t markHigh, markLow;
        const char16_t* text;
        const char16_t* unit;
    };
    const Row rows[] = {
        {0, 125, false, 0, 0, 0, 0, u"TEXT_NOT", u""},
        {16, 125, true, 125, 180, 142, 115, u"12.5", u"PREFIX_VOLTAGE"},
        {16, 0, true, 0, 180, 142, 115, u"0.0", u"PREFIX_VOLTAGE"},
        {16, 200, true, 200, 180, 142, 115, u"20.0", u"PREFIX_VOLTAGE"},  // above the range: passed unchanged
        {1, 131, true, 131, 180, 142, 115, u"13.1", u"PREFIX_VOLTAGE"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.battery << "/" << r.ubat);
        s.m_nBattery = r.battery;
        s.m_nUbat = r.ubat;
        const BatteryView b = Decode().battery;
        EXPECT_EQ(b.present, r.present);
        EXPECT_EQ(b.value, r.value);
        EXPECT_EQ(b.rangeMax, r.rangeMax);
        EXPECT_EQ(b.markHigh, r.markHigh);
        EXPECT_EQ(b.markLow, r.markLow);
        EXPECT_EQ(b.text, r.text);
        EXPECT_EQ(b.unit, r.unit);
    }
}

// Relay bits 0 to 3 light lamps 0 to 3, and contactor bits 1 to 3 light lamps 4 to 6. For example,
// contactors 0x6 light lamps 4 and 5. The blink flag is set only while lamp 2 (relay bit 2) is on,
// and it blinks when DON or DOFF is nonzero.
TEST_F(DecodeTest, LedsAndGeneratorBlink) {
    struct Row {
        uint32_t relays, contactors, don, doff;
        bool leds[7];
        bool blinkSet, blink;
    };
    const Row rows[] = {
        {0x0, 0x0, 0, 0, {0, 0, 0, 0, 0, 0, 0}, false, false},
        {0x4, 0x0, 0, 0, {0, 0, 1, 0, 0, 0, 0}, true, false},    // generator on, steady
        {0x4, 0x0, 30, 0, {0, 0, 1, 0, 0, 0, 0}, true, true},    // DON running: blinks
        {0x4, 0x0, 0, 5, {0, 0, 1, 0, 0, 0, 0}, true, true},     // DOFF running: blinks
        {0x0, 0x0, 30, 0, {0, 0, 0, 0, 0, 0, 0}, false, false},  // off: flag left alone
        {0xF, 0xE, 0, 0, {1, 1, 1, 1, 1, 1, 1}, true, false},
        {0x9, 0x1, 0, 0, {1, 0, 0, 1, 0, 0, 0}, false, false},  // contactor bit 0 has no lamp
        {0x2, 0x6, 0, 0, {0, 1, 0, 0, 1, 1, 0}, false, false},
        {0x1, 0x8, 0, 0, {1, 0, 0, 0, 0, 0, 1}, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.relays << "/" << r.contactors << "/" << r.don);
        s.m_nRelays = r.relays;
        s.m_nContactors = r.contactors;
        s.m_nDon = r.don;
        s.m_nDoff = r.doff;
        StatusView v = Decode();
        for (int i = 0; i < 7; ++i) EXPECT_EQ(v.leds[i], r.leds[i]) << "lamp " << i;
        EXPECT_EQ(v.generatorBlinkSet, r.blinkSet);
        // When the generator lamp is off, the view leaves generatorBlink untouched, so its value
        // is not checked.
        if (r.blinkSet) {
            EXPECT_EQ(v.generatorBlink, r.blink);
        }
    }
}

// Bits 0 to 11 alternate between input 1 and input 2. Bits 12, 14, 25 and 31 have no item. Each
// bit is set alone, and the count of lit items shows that nothing besides the expected item
// lights.
TEST_F(DecodeTest, EveryAlarmBitLightsItsItemOnly) {
    struct Expect {
        int bit;
        AlarmList list;
        int item;
    };
    const Expect table[] = {
        {0, AlarmList::Input1, 0},   {1, AlarmList::Input2, 0},   {2, AlarmList::Input1, 1},
        {3, AlarmList::Input2, 1},   {4, AlarmList::Input1, 4},   {5, AlarmList::Input2, 4},
        {6, AlarmList::Input1, 5},   {7, AlarmList::Input2, 5},   {8, AlarmList::Input1, 6},
        {9, AlarmList::Input2, 6},   {10, AlarmList::Input1, 7},  {11, AlarmList::Input2, 7},
        {12, AlarmList::None, -1},   {13, AlarmList::Input2, 10}, {14, AlarmList::None, -1},
        {15, AlarmList::Input2, 11}, {16, AlarmList::Device, 0},  {17, AlarmList::Input1, 8},
        {18, AlarmList::Input2, 8},  {19, AlarmList::Input1, 9},  {20, AlarmList::Input2, 9},
        {21, AlarmList::Input1, 2},  {22, AlarmList::Input2, 2},  {23, AlarmList::Input1, 3},
        {24, AlarmList::Input2, 3},  {25, AlarmList::None, -1},   {31, AlarmList::None, -1},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.bit);
        s.m_nAlarms = 1u << e.bit;
        StatusView v = Decode();
        int active = 0;
        for (int i = 0; i < 10; ++i) active += v.input1Alarms[i];
        for (int i = 0; i < 12; ++i) active += v.input2Alarms[i];
        active += v.deviceAlarms[0];
        EXPECT_EQ(active, e.list == AlarmList::None ? 0 : 1);
        switch (e.list) {
            case AlarmList::Input1:
                EXPECT_TRUE(v.input1Alarms[e.item]);
                break;
            case AlarmList::Input2:
                EXPECT_TRUE(v.input2Alarms[e.item]);
                break;
            case AlarmList::Device:
                EXPECT_TRUE(v.deviceAlarms[e.item]);
                break;
            case AlarmList::None:
                break;
        }
        // Any bit, also one without an item, shows the reset button.
        EXPECT_TRUE(v.resetButtonVisible);
        // The no-connection banner hides the reset button even with an alarm bit set.
        EXPECT_FALSE(Decode(true).resetButtonVisible);
        // The decoder's own AlarmBitItem table must agree with the expected table above.
        EXPECT_EQ(AlarmBitItem(e.bit).list, e.list);
    }
    // Every item of every list is reached by exactly one bit.
    int in1[10] = {}, in2[12] = {}, dev = 0;
    // The array sizes 10 and 12 are the item counts of the two input lists. A count other than 1
    // means an item is unreachable or shared.
    for (int bit = 0; bit < 32; ++bit) {
        AlarmItemRef r = AlarmBitItem(bit);
        if (r.list == AlarmList::Input1) ++in1[r.item];
        if (r.list == AlarmList::Input2) ++in2[r.item];
        if (r.list == AlarmList::Device) ++dev;
    }
    for (int n : in1) EXPECT_EQ(n, 1);
    for (int n : in2) EXPECT_EQ(n, 1);
    EXPECT_EQ(dev, 1);
}

TEST_F(DecodeTest, TwoAlarmBitsTogether) {
    // Registers 41 = 0x0001 and 42 = 0x0020: input 1 items 0 and 2.
    s.m_nAlarms = 0x0001u | (0x0020u << 16);
    // The high half holds register 42: 0x0020 << 16 is bit 21, which maps to input 1 item 2. Bit 0
    // maps to input 1 item 0.
    StatusView v = Decode();
    EXPECT_TRUE(v.input1Alarms[0]);
    EXPECT_TRUE(v.input1Alarms[2]);
    EXPECT_FALSE(v.input1Alarms[1]);
}

TEST_F(DecodeTest, NoAlarmsNoResetButton) {
    // With an all-zero alarm word the button stays hidden, with or without the banner.
    EXPECT_FALSE(Decode().resetButtonVisible);
    EXPECT_FALSE(Decode(true).resetButtonVisible);
}

// Before the first whole cycle since a display reset (a new connection, or
// the link check's blanking under the no-connection banner), nothing reads as
// a measurement: no "0" volts, no "0.0" hertz, no lamp, no alarm, whatever the
// live words hold.
TEST_F(DecodeTest, NoReadingShowsBlanksNotZeros) {
    struct Row {
        const char* what;
        bool banner;
    };
    // Passing false as the third argument means no whole cycle has been read yet. Both rows must
    // blank everything, with or without the banner.
    const Row rows[] = {{"connecting", false}, {"no connection", true}};
    for (const bool zeros : {true, false}) {
        // Clear resets the snapshot, so the zeros pass starts from nothing. The values pass then
        // sets live words that must still be hidden.
        s.Clear();
        if (!zeros) {
            s.m_nUf1[0] = 231;
            s.m_nF1 = 5000;
            s.m_nBattery = 1;
            s.m_nUbat = 137;
            s.m_nRelays = 0x0F;
            s.m_nAlarms = 0x0001;
            s.m_nSysType = 3;
            s.m_nT1 = 5;
            s.m_nT1Set = 50;
        }
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (zeros ? ", zeros" : ", values"));
            const StatusView v = DecodeStatus(s, r.banner, false);
            EXPECT_EQ(v.sysTypeText, u"");
            for (const VoltageView& vv : v.voltages) {
                EXPECT_EQ(vv.text, u"");
                EXPECT_EQ(vv.value, 0u);
                EXPECT_EQ(vv.markHigh, 0u);
                // Bars keep a positive range, so they stay drawable while empty.
                EXPECT_GT(vv.rangeMax, 0);
            }
            EXPECT_EQ(v.freq1Text, u"");
            EXPECT_EQ(v.freq2Text, u"");
            EXPECT_FALSE(v.battery.present);
            EXPECT_EQ(v.battery.text, u"");
            for (bool led : v.leds) EXPECT_FALSE(led);
            for (bool a : v.input1Alarms) EXPECT_FALSE(a);
            EXPECT_TRUE(v.timer.idle);
            EXPECT_FALSE(v.resetButtonVisible);
            // Only the input 2 heading still follows the system type: 0 after Clear gives the
            // plain key, and type 3 gives "_G".
            EXPECT_EQ(v.input2Heading, zeros ? u"IDC_STATIC_INPUT_2" : u"IDC_STATIC_INPUT_2_G");
        }
    }
    // With a reading the same words show as they are, under the banner too
    // (the controller answers again before the next link check).
    EXPECT_EQ(DecodeStatus(s, false, true).voltages[0].text, u"231");
    EXPECT_EQ(DecodeStatus(s, true, true).voltages[0].text, u"231");
    // The reset button stays hidden under the banner even with a reading and alarm bit 0 set.
    EXPECT_FALSE(DecodeStatus(s, true, true).resetButtonVisible);
}

// Counts and set times are in tenths of a second. A timer runs only while its count is above 0 and
// below its set time. The winner is the timer with the most time left (set minus count), and a tie
// goes to the earlier of T1, T2, DON, DOFF. The bar takes the set time as its range and the count
// as its position.
TEST_F(DecodeTest, TimerChoice) {
    struct Row {
        const char* name;
        uint32_t t1, t1Set, t2, t2Set, don, donSet, doff, doffSet;
        bool idle;
        const char16_t* text;
        int rangeMax, pos;
    };
    // clang-format off
    const Row rows[] = {
        {"nothing_running", 0, 100, 0, 100, 0, 1800, 0, 600, true, u"", 0, -1},
        {"don_has_more_left", 50, 100, 0, 0, 100, 1800, 0, 0, false, u"TEXT_TIMER_TITLE_DON : 170.0 \u0441", 1800, 100},
        {"t1_remaining_zero_is_idle", 100, 100, 0, 0, 0, 0, 0, 0, true, u"", 0, -1},
        {"doff_alone", 0, 0, 0, 0, 0, 0, 200, 600, false, u"TEXT_TIMER_TITLE_DOFF : 40.0 \u0441", 600, 200},
        {"tie_keeps_earlier_t2", 0, 0, 100, 400, 1500, 1800, 0, 0, false, u"TEXT_TIMER_TITLE_T2 : 30.0 \u0441", 400, 100},
        {"count_above_set_time_ignored", 500, 100, 0, 0, 0, 0, 0, 0, true, u"", 0, -1},
        {"t1_alone", 15, 100, 0, 0, 0, 0, 0, 0, false, u"TEXT_TIMER_TITLE_T1 : 8.5 \u0441", 100, 15},
        {"t2_beats_t1", 90, 100, 10, 100, 0, 0, 0, 0, false, u"TEXT_TIMER_TITLE_T2 : 9.0 \u0441", 100, 10},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        s.m_nT1 = r.t1;
        s.m_nT1Set = r.t1Set;
        s.m_nT2 = r.t2;
        s.m_nT2Set = r.t2Set;
        s.m_nDon = r.don;
        s.m_nDonSet = r.donSet;
        s.m_nDoff = r.doff;
        s.m_nDoffSet = r.doffSet;
        StatusView v = Decode();
        EXPECT_EQ(v.timer.idle, r.idle);
        // Idle rows give no text, range or position to compare.
        if (!r.idle) {
            // The text is the title key, " : ", the remaining seconds with one decimal and the
            // Cyrillic unit used without a language. For t1_alone, 100 − 15 = 85 gives "8.5".
            EXPECT_EQ(v.timer.text, r.text);
            EXPECT_EQ(v.timer.rangeMax, r.rangeMax);
            EXPECT_EQ(v.timer.pos, r.pos);
        }
    }
}

TEST(LinkHint, OnlyWhenTheDeviceWasSeenAnsweringLate) {
    // Any nonzero count of late answers gives the hint; 0 gives no text.
    EXPECT_EQ(LinkHintText(0), u"");
    EXPECT_EQ(LinkHintText(1), u"TEXT_LINK_LATE");
    EXPECT_EQ(LinkHintText(10000), u"TEXT_LINK_LATE");
}

// The rows share the clock, the checker and the counters, so each advance is measured from the
// previous row's check. A check falls due 5000 ticks after the previous check, whether that check
// found the link Alive or Dead. It finds the link Dead when failures outnumber successes or both
// counts are 0, and Alive otherwise. Only an Alive result zeroes both counters.
TEST(LinkCheck, CounterRule) {
    uint32_t now = 1000;
    CLinkCheck check([&] { return now; });
    LinkState st;
    // The first refresh only stores the time.
    st.m_nOkCount = 0;
    // The first call only records the time, so it is never due whatever the counters hold.
    EXPECT_EQ(check.Check(st), CLinkCheck::Result::NotDue);

    struct Row {
        const char* name;
        uint32_t advance, ok, err;
        CLinkCheck::Result result;
        uint32_t okAfter, errAfter;
    };
    const Row rows[] = {
        {"not_yet_due", 4999, 20, 21, CLinkCheck::Result::NotDue, 20, 21},
        {"more_failures_than_successes", 1, 20, 21, CLinkCheck::Result::Dead, 20, 21},
        {"equal_counts_alive", 5000, 20, 20, CLinkCheck::Result::Alive, 0, 0},
        {"healthy", 5000, 64, 0, CLinkCheck::Result::Alive, 0, 0},
        {"poller_blocked_no_counts", 5300, 0, 0, CLinkCheck::Result::Dead, 0, 0},
        {"failures_only", 5000, 0, 80, CLinkCheck::Result::Dead, 0, 80},
        {"just_under_period_after_check", 4999, 10, 0, CLinkCheck::Result::NotDue, 10, 0},
        {"then_due", 1, 10, 0, CLinkCheck::Result::Alive, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        now += r.advance;
        st.m_nOkCount = r.ok;
        st.m_nErrCount = r.err;
        // just_under_period_after_check comes 4999 ticks after a Dead result and is not due. This
        // shows that a Dead check also restarts the period.
        EXPECT_EQ(check.Check(st), r.result);
        EXPECT_EQ(st.m_nOkCount.load(), r.okAfter);
        EXPECT_EQ(st.m_nErrCount.load(), r.errAfter);
    }
}

TEST(LinkCheck, TickWrapsAround) {
    // Elapsed time comes from unsigned subtraction. 0xFFFFF000 + 4000 wraps to 0xFA0, still 4000
    // ticks on, so the check is not due. 1000 more makes 5000, and with 4 successes the link is
    // Alive.
    uint32_t now = 0xFFFFF000u;
    CLinkCheck check([&] { return now; });
    LinkState st;
    check.Check(st);
    now += 4000;  // wraps past zero
    st.m_nOkCount = 4;
    EXPECT_EQ(check.Check(st), CLinkCheck::Result::NotDue);
    now += 1000;
    EXPECT_EQ(check.Check(st), CLinkCheck::Result::Alive);
}

// The tooltip of a bar and its value: the value, its limits and what the
// colour says, in the words of the language file.
class BarToolTipTest : public DecodeTest {
protected:
    // The assertion sits in SetUp, so a missing language file stops each tooltip test before its
    // checks.
    void SetUp() override { ASSERT_TRUE(test_language::LoadShipped("english.lng")); }
    void TearDown() override { test_language::Clear(); }
};

// A value at or below the lower mark is Below, and one above the upper mark is Above. A mark of 0
// counts as absent. Bars the voltage type leaves unmarked get the plain text whatever the limits.
TEST_F(BarToolTipTest, VoltageValueLimitsAndColour) {
    const std::u16string within = u"Green bar: the value is within the limits.";
    const std::u16string low = u"Yellow bar: the value is at or below the lower limit.";
    const std::u16string high = u"Yellow bar: the value is above the upper limit.";
    const std::u16string plain = u"Green bar: there are no limits to compare the value with.";
    const std::u16string limits = u"Limits (the red marks): 185 V and 250 V";
    struct Row {
        const char* name;
        uint32_t utype, value, max1, min1;
        int indicator;  // of the twelve
        std::u16string tip;
    };
    // clang-format off
    const Row rows[] = {
        {"inside", 0, 231, 250, 185, 0, u"Input 1, phase voltage L1: 231 V\n" + limits + u"\n" + within},
        {"one above the lower mark", 0, 186, 250, 185, 0, u"Input 1, phase voltage L1: 186 V\n" + limits + u"\n" + within},
        {"on the lower mark", 0, 185, 250, 185, 0, u"Input 1, phase voltage L1: 185 V\n" + limits + u"\n" + low},
        {"on the upper mark", 0, 250, 250, 185, 0, u"Input 1, phase voltage L1: 250 V\n" + limits + u"\n" + within},
        {"above the upper mark", 0, 251, 250, 185, 0, u"Input 1, phase voltage L1: 251 V\n" + limits + u"\n" + high},
        {"upper mark alone", 0, 260, 250, 0, 0, u"Input 1, phase voltage L1: 260 V\nUpper limit (the red mark): 250 V\n" + high},
        {"lower mark alone", 0, 180, 0, 185, 0, u"Input 1, phase voltage L1: 180 V\nLower limit (the red mark): 185 V\n" + low},
        {"limits of 0", 0, 231, 0, 0, 0, u"Input 1, phase voltage L1: 231 V\nNo limits are set, so the bar has no marks.\n" + plain},
        {"line bar while phases are judged", 0, 231, 250, 185, 7,
         u"Input 1, line voltage L2-L3: 231 V\nNo marks: the controller judges the inputs by their phase voltages "
         u"(parameter \"Monitored voltage\").\n" + plain},
        {"phase bar while lines are judged", 1, 231, 250, 185, 0,
         u"Input 1, phase voltage L1: 231 V\nNo marks: the controller judges the inputs by their line voltages "
         u"(parameter \"Monitored voltage\").\n" + plain},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        s.m_nUType = r.utype;
        s.m_nUfMax1 = r.max1;
        s.m_nUfMin1 = r.min1;
        s.m_nUf1[0] = r.value;
        // The same value goes to indicator 7 (input 1 line L2-L3, the 6 + 1 slot), so each row can
        // read either bar.
        s.m_nUl1[1] = r.value;
        EXPECT_EQ(TextUtil::ToUtf8(Decode().voltages[r.indicator].toolTip), TextUtil::ToUtf8(r.tip));
    }
}

// Every indicator names its own input and row, with the limits of its input.
TEST_F(BarToolTipTest, EachIndicatorNamesItsInputAndRow) {
    // Type 1 judges line voltages, so only indicators 6 to 11 show limits. Indicators 6 to 8 use
    // input 1's limits and 9 to 11 input 2's. All voltages are 0, so every head reads "0 V".
    s.m_nUType = 1;
    s.m_nUlMax1 = 430;
    s.m_nUlMin1 = 320;
    s.m_nUlMax2 = 440;
    s.m_nUlMin2 = 330;
    const char* const heads[12] = {
        "Input 1, phase voltage L1: 0 V",   "Input 1, phase voltage L2: 0 V",
        "Input 1, phase voltage L3: 0 V",   "Input 2, phase voltage L1: 0 V",
        "Input 2, phase voltage L2: 0 V",   "Input 2, phase voltage L3: 0 V",
        "Input 1, line voltage L1-L2: 0 V", "Input 1, line voltage L2-L3: 0 V",
        "Input 1, line voltage L3-L1: 0 V", "Input 2, line voltage L1-L2: 0 V",
        "Input 2, line voltage L2-L3: 0 V", "Input 2, line voltage L3-L1: 0 V",
    };
    const StatusView v = Decode();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const std::string tip = TextUtil::ToUtf8(v.voltages[i].toolTip);
        EXPECT_EQ(tip.substr(0, tip.find('\n')), heads[i]);
        if (i >= 6) {
            EXPECT_NE(tip.find(i < 9 ? "320 V and 430 V" : "330 V and 440 V"), std::string::npos) << tip;
        }
    }
}

// The marks 115 and 142 show as 11.5 V and 14.2 V. 115 equals the lower mark and is Below, while
// 143 exceeds 142 and is Above.
TEST_F(BarToolTipTest, Battery) {
    const std::u16string limits = u"Limits (the red marks): 11.5 V and 14.2 V\n";
    struct Row {
        uint32_t battery, ubat;
        std::u16string tip;
    };
    const Row rows[] = {
        {16, 132, u"Battery voltage: 13.2 V\n" + limits + u"Green bar: the value is within the limits."},
        {16, 115,
         u"Battery voltage: 11.5 V\n" + limits + u"Yellow bar: the value is at or below the lower limit."},
        {16, 143, u"Battery voltage: 14.3 V\n" + limits + u"Yellow bar: the value is above the upper limit."},
        {0, 132, u"Battery voltage: the controller reports no battery."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ubat);
        s.m_nBattery = r.battery;
        s.m_nUbat = r.ubat;
        EXPECT_EQ(TextUtil::ToUtf8(Decode().battery.toolTip), TextUtil::ToUtf8(r.tip));
    }
}

// Under the no-connection banner the values are no readings: nothing to tell.
TEST_F(BarToolTipTest, NoneUnderTheBanner) {
    // Both values are set so that the empty tips under the banner cannot come from missing data.
    // The first assertion proves a tip exists without it.
    s.m_nUf1[0] = 231;
    s.m_nBattery = 16;
    s.m_nUbat = 132;
    ASSERT_FALSE(Decode(false).voltages[0].toolTip.empty());
    const StatusView v = Decode(true);
    for (const VoltageView& vv : v.voltages) EXPECT_TRUE(vv.toolTip.empty());
    EXPECT_TRUE(v.battery.toolTip.empty());
}

TEST_F(BarToolTipTest, RussianWordsAndUnit) {
    // This load replaces the English table from SetUp, and TearDown still clears it.
    ASSERT_TRUE(test_language::LoadShipped("russian.lng"));
    // m_nUf2[2] feeds indicator 5 (input 2, L3). A value of 190 equals the lower limit, so the tip
    // gives the "at or below" text.
    s.m_nUf2[2] = 190;
    s.m_nUfMax2 = 250;
    s.m_nUfMin2 = 190;
    EXPECT_EQ(TextUtil::ToUtf8(Decode().voltages[5].toolTip),
              "Ввод 2, фазное напряжение L3: 190 В\nПределы (красные метки): 190 В и 250 В\n"
              "Жёлтая полоса: значение на нижнем пределе или ниже него.");
}

TEST(BarZone, FollowsTheBarsColourRules) {
    struct Row {
        uint32_t value, high, low;
        BarZone zone;
    };
    const Row rows[] = {
        {100, 0, 0, BarZone::Unmarked},
        {185, 250, 185, BarZone::Below},
        {186, 250, 185, BarZone::Within},
        {250, 250, 185, BarZone::Within},
        {251, 250, 185, BarZone::Above},
        {260, 250, 0, BarZone::Above},
        {250, 250, 0, BarZone::Within},
        {186, 0, 185, BarZone::Within},
        {185, 0, 185, BarZone::Below},
        // The lower mark is tested first, even above a lower upper mark.
        {150, 100, 200, BarZone::Below},
    };
    // The arguments go value, upper mark, lower mark, in the order the Row fields list them.
    for (const Row& r : rows) EXPECT_EQ(BarZoneOf(r.value, r.high, r.low), r.zone) << r.value;
}

}  // namespace
