/*
 * Tests for a lamp that shows one of two icon pictures, on or off, and can blink. Blinking runs on
 * OnTimerTick, which the tests call by hand: a blinking lamp starts in the dark phase and the
 * phase flips on every third tick. Only an on lamp shows the on picture in the lit phase. The
 * fixture uses 48 by 14 bar icons and samples the middle pixel (24, 7) of Render(); RenderCount
 * shows that the lamp redraws only when its visible picture changes.
 */
#include <gtest/gtest.h>

#include <QTimerEvent>

#include "PixelUtil.h"
#include "controls/CXLed.h"
#include "controls/Icons.h"

namespace {

// Middle colours of the green bar icon when on and when off.
constexpr COLORREF kGreenOn = RGB(29, 233, 0);
constexpr COLORREF kGreenOff = RGB(0, 92, 23);

class LedTest : public ::testing::Test {
protected:
    void SetUp() override {
        led.resize(48, 14);
        // The last two arguments give the icon size, which matches the widget here.
        led.SetIcons(Icons::IDI_BAR_GREEN_ON, Icons::IDI_BAR_GREEN_OFF, 48, 14);
    }
    // The picture's colour in the middle of the lamp.
    COLORREF Middle() const { return At(led.Render(), 24, 7); }
    // Runs n ticks and records after each whether the on picture shows.
    std::string Ticks(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            led.OnTimerTick();
            // Records ShowsOnPicture after each tick rather than sampling pixels, so phase and
            // state are checked together.
            s += led.ShowsOnPicture() ? '1' : '0';
        }
        return s;
    }
    CXLed led;
};

TEST_F(LedTest, StartsOffAndShowsThePictureOfItsState) {
    EXPECT_EQ(led.GetState(), 0);
    EXPECT_EQ(Clr{Middle()}, Clr{kGreenOff});
    led.SetState(true);
    EXPECT_EQ(Clr{Middle()}, Clr{kGreenOn});
    led.SetState(false);
    EXPECT_EQ(Clr{Middle()}, Clr{kGreenOff});
}

TEST_F(LedTest, TransparentPartsAreLeftUndrawn) {
    led.SetState(true);
    const QImage img = led.Render();
    // The icon's corners are transparent and Render keeps that alpha instead of filling it.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(47, 13)), 0);
}

struct BlinkCase {
    const char* name;
    bool on;
    bool blink;
    int ticks;
    const char* pictures;  // after each tick: 1 = on picture, 0 = off picture
};

const BlinkCase kBlinkCases[] = {
    // Dark first, then three ticks per phase.
    {"OnBlinking", true, true, 12, "001110001110"},
    {"OnSteady", true, false, 9, "111111111"},
    {"OffBlinking", false, true, 9, "000000000"},
    {"OffSteady", false, false, 6, "000000"},
};

class LedBlink : public LedTest, public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(LedBlink, PhasesOverTicks) {
    const BlinkCase& c = GetParam();
    led.SetState(c.on);
    // State is set before blink, so the starting phase is the one SetBlink sets.
    led.SetBlink(c.blink);
    EXPECT_EQ(Ticks(c.ticks), c.pictures);
}

INSTANTIATE_TEST_SUITE_P(Led, LedBlink, ::testing::ValuesIn(kBlinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LedTest, BlinkingRedrawsOnlyAtPhaseChanges) {
    led.SetState(true);
    led.SetBlink(true);
    const int before = led.RenderCount();
    Ticks(9);
    // Nine ticks flip the phase at ticks 3, 6 and 9, giving three redraws.
    EXPECT_EQ(led.RenderCount() - before, 3);
    // The steady lamp's ticks draw nothing.
    led.SetBlink(false);
    const int steady = led.RenderCount();
    Ticks(9);
    EXPECT_EQ(led.RenderCount(), steady);
}

TEST_F(LedTest, OffBlinkingLampKeepsChangingPhase) {
    led.SetBlink(true);
    const int before = led.RenderCount();
    Ticks(3);
    // Three ticks move the phase to lit, yet nothing redraws because the off picture does not
    // change.
    EXPECT_EQ(led.RenderCount(), before);  // the off picture is the same in both phases
    EXPECT_TRUE(led.GetBlinkPhase());
    EXPECT_FALSE(led.ShowsOnPicture());
    // Turned on during the lit phase, it shows lit straight away.
    led.SetState(true);
    EXPECT_TRUE(led.ShowsOnPicture());
}

TEST_F(LedTest, StoppingTheBlinkInTheDarkPhaseShowsOnAtOnce) {
    led.SetState(true);
    led.SetBlink(true);
    EXPECT_FALSE(led.ShowsOnPicture());  // dark phase
    const int before = led.RenderCount();
    led.SetBlink(false);
    // Leaving the blink while dark changes the picture, so it redraws once and shows the on
    // colour.
    EXPECT_EQ(led.RenderCount(), before + 1);
    EXPECT_EQ(Clr{Middle()}, Clr{kGreenOn});
}

TEST_F(LedTest, SameValueTwiceRedrawsOnce) {
    const int r0 = led.RenderCount();
    led.SetState(true);
    led.SetState(true);
    // Only a real change redraws, so each pair of identical calls counts once.
    EXPECT_EQ(led.RenderCount(), r0 + 1);
    led.SetBlink(true);
    led.SetBlink(true);
    EXPECT_EQ(led.RenderCount(), r0 + 2);
    led.SetState(false);
    led.SetState(false);
    EXPECT_EQ(led.RenderCount(), r0 + 3);
}

TEST_F(LedTest, SetIconsTurnsTheLampOff) {
    led.SetState(true);
    led.SetIcons(Icons::IDI_BAR_AMBER_ON, Icons::IDI_BAR_AMBER_OFF, 48, 14);
    // Loading new icons resets the state to 0 even if the lamp was on.
    EXPECT_EQ(led.GetState(), 0);
    // RGB(120, 90, 0) is the middle colour the test expects from the amber bar's off icon.
    EXPECT_EQ(Clr{Middle()}, Clr{RGB(120, 90, 0)});
    EXPECT_EQ(led.OnSize(), QSize(48, 14));
    EXPECT_EQ(led.OffSize(), QSize(48, 14));
}

TEST(Led, IndependentLampsKeepTheirOwnRhythm) {
    CXLed a, b;
    for (CXLed* l : {&a, &b}) {
        l->resize(18, 18);
        l->SetIcons(Icons::IDI_ROUND_GREEN_ON, Icons::IDI_ROUND_GREEN_OFF, 18, 18);
        l->SetState(true);
        l->SetBlink(true);
    }
    std::string sa, sb;
    for (int i = 0; i < 8; ++i) {
        a.OnTimerTick();
        // Each lamp counts its own ticks, so b's pattern is a's moved two ticks later.
        if (i >= 2) b.OnTimerTick();  // b joined two ticks later
        sa += a.ShowsOnPicture() ? '1' : '0';
        sb += b.ShowsOnPicture() ? '1' : '0';
    }
    EXPECT_EQ(sa, "00111000");
    EXPECT_EQ(sb, "00001110");
}

TEST(Led, WithoutIconsPaintsNothingAndUnknownIconsStayEmpty) {
    CXLed led;
    led.resize(20, 20);
    const QImage img = led.Render();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(qAlpha(img.pixel(x, y)), 0);
    // 999 and 998 name no known icon, so even an on lamp stays transparent.
    led.SetIcons(999, 998, 20, 20);
    led.SetState(true);
    EXPECT_EQ(qAlpha(led.Render().pixel(10, 10)), 0);
}

TEST(Led, ForeignTimerEventsDoNotBlink) {
    CXLed led;
    led.SetState(true);
    led.SetBlink(true);
    for (int i = 0; i < 6; ++i) {
        QTimerEvent ev(987654);
        QCoreApplication::sendEvent(&led, &ev);
    }
    // The phase stays false, so timer ids the lamp did not start never move it.
    EXPECT_FALSE(led.GetBlinkPhase());
}

TEST(Led, PaintingShowsThePictureOverTheParent) {
    QWidget parent;
    parent.resize(60, 30);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(51, 51, 55));
    parent.setPalette(pal);
    // The parent fills its own background, which is what the transparent corner should show
    // through.
    parent.setAutoFillBackground(true);
    CXLed led(&parent);
    led.setGeometry(5, 5, 48, 14);
    led.SetIcons(Icons::IDI_BAR_GREEN_ON, Icons::IDI_BAR_GREEN_OFF, 48, 14);
    led.SetState(true);
    const QImage img = Grabbed(parent);
    // The lamp sits at (5, 5) in the parent, so its middle is at (29, 12).
    EXPECT_EQ(PixelAt(img, 5 + 24, 5 + 7), Clr{kGreenOn});
    EXPECT_EQ(PixelAt(img, 5, 5), Clr{RGB(51, 51, 55)});  // transparent corner shows the parent
}

}  // namespace
