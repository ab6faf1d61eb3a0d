/*
 * Tests for a progress bar that maps values to pixels with scale = width / maximum and draws the
 * filled part in green or yellow according to two marks. Each mark is drawn as a two-pixel red
 * line ending at the mark's pixel. A two-pixel sunken edge surrounds the picture, and each row of
 * the fill is shaded by TubeColorAt so that it is brightest in the middle. Setters redraw only on
 * a real change, and Picture() exposes the drawing for pixel checks; painting copies it without
 * drawing again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "PixelUtil.h"
#include "controls/CXProgressCtrl.h"

namespace {

constexpr COLORREF kBack = RGB(208, 209, 193);
constexpr COLORREF kGreen = RGB(89, 219, 75);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
// kMid = 7 is the middle row, where the fill shows its full colour.
constexpr int kW = 140, kH = 14, kMid = kH / 2;

// A phase-voltage bar: 140 x 14 pixels, range 0..280 (0.5 pixel per volt).
class BarTest : public ::testing::Test {
protected:
    void SetUp() override {
        bar.resize(kW, kH);
        bar.SetRange(280);
    }
    // Samples the middle row, where the fill has its unshaded colour.
    Clr Mid(int x) { return PixelAt(bar.Picture(), x, kMid); }
    CXProgressCtrl bar;
};

TEST_F(BarTest, ScaleValueAndMarkPositions) {
    // 140 pixels over a range of 280 gives 0.5 pixel per unit.
    EXPECT_FLOAT_EQ(bar.GetScale(), 0.5f);
    bar.SetValue(231);
    bar.SetMarks(250, 185);
    // 231 * 0.5 = 115.5 truncates to 115; likewise 250 gives 125 and 185 * 0.5 = 92.5 gives 92.
    EXPECT_EQ(bar.BarEnd(), 115);
    EXPECT_EQ(bar.GetUpperX(), 125);
    EXPECT_EQ(bar.GetLowerX(), 92);
    // 231 lies between the marks: green up to pixel 114, background from 115.
    EXPECT_EQ(Mid(10), Clr{kGreen});
    EXPECT_EQ(Mid(114), Clr{kGreen});
    EXPECT_EQ(Mid(115), Clr{kBack});
    EXPECT_EQ(Mid(120), Clr{kBack});
    // Both marks are 2-pixel red lines ending at their own pixel, full height inside the edge.
    for (int x : {91, 92, 124, 125}) EXPECT_EQ(Mid(x), Clr{kRed}) << x;
    for (int x : {90, 93, 123, 126}) EXPECT_NE(Mid(x), Clr{kRed}) << x;
    // The mark line runs from row 2 to row 11, inside the two-pixel edge.
    for (int y = 2; y < kH - 2; ++y) EXPECT_EQ(PixelAt(bar.Picture(), 125, y), Clr{kRed}) << y;
}

struct SegmentCase {
    const char* name;
    int upper, lower, value;
    // Expected colour at three x positions (mid row); 0 = background.
    int x[3];
    COLORREF c[3];
};

const SegmentCase kSegmentCases[] = {
    {"BothAtLowerIsYellow", 250, 185, 185, {10, 80, 95}, {kYellow, kYellow, kBack}},
    {"BothJustAboveLowerIsGreen", 250, 185, 186, {10, 80, 95}, {kGreen, kGreen, kBack}},
    {"BothAtUpperIsGreen", 250, 185, 250, {10, 100, 122}, {kGreen, kGreen, kGreen}},
    {"BothAboveUpperIsYellow", 250, 185, 251, {10, 100, 122}, {kYellow, kYellow, kYellow}},
    {"LowerFirstEvenAboveUpper", 100, 200, 150, {10, 60, 74}, {kYellow, kYellow, kYellow}},
    {"UpperOnlyBelow", 250, 0, 240, {10, 100, 119}, {kGreen, kGreen, kGreen}},
    {"UpperOnlyAboveSplits", 250, 0, 260, {10, 123, 126}, {kGreen, kGreen, kYellow}},
    {"LowerOnlyAbove", 0, 185, 200, {10, 95, 99}, {kGreen, kGreen, kGreen}},
    {"LowerOnlyAtOrBelow", 0, 185, 100, {10, 40, 49}, {kYellow, kYellow, kYellow}},
    {"NoMarksAnyValue", 0, 0, 270, {10, 100, 134}, {kGreen, kGreen, kGreen}},
    {"ZeroLeavesBackground", 250, 185, 0, {2, 50, 137}, {kBack, kBack, kBack}},
    {"AboveMaxFillsWidth", 0, 0, 400, {2, 70, 137}, {kGreen, kGreen, kGreen}},
    {"NegativeDrawsNothing", 0, 0, -50, {2, 70, 137}, {kBack, kBack, kBack}},
};

class BarSegments : public BarTest, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(BarSegments, ColourBySegmentTable) {
    const SegmentCase& c = GetParam();
    bar.SetValue(c.value);
    bar.SetMarks(c.upper, c.lower);
    // Value is set before the marks, so the colour check follows the last drawing.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Mid(c.x[i]), Clr{c.c[i]}) << "x=" << c.x[i];
}

INSTANTIATE_TEST_SUITE_P(Bar, BarSegments, ::testing::ValuesIn(kSegmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BarTest, UpperOnlyLeavesThePixelAtTheMarkToTheLine) {
    bar.SetMarks(250, 0);
    // 260 * 0.5 = 130, so fill ends at x 129; the mark at 125 splits it, with its line over x 124
    // and 125.
    bar.SetValue(260);  // x = 130
    EXPECT_EQ(Mid(123), Clr{kGreen});
    EXPECT_EQ(Mid(124), Clr{kRed});
    EXPECT_EQ(Mid(125), Clr{kRed});
    EXPECT_EQ(Mid(126), Clr{kYellow});
    EXPECT_EQ(Mid(129), Clr{kYellow});
    EXPECT_EQ(Mid(130), Clr{kBack});
}

TEST_F(BarTest, NoMarksNoRedAnywhere) {
    bar.SetValue(200);
    bar.SetMarks(250, 185);
    bar.SetMarks(0, 0);  // removes both lines
    // CountOther counts pixels that differ from red, so a count equal to every pixel of rows 2 to
    // 11 means no red is left.
    EXPECT_EQ(CountOther(bar.Picture().copy(0, 2, kW, kH - 4), QRect(0, 0, kW, kH - 4), kRed), kW * (kH - 4));
}

TEST(BarTube, EdgeColourIsTwoThirds) {
    // Each channel is multiplied by 0.66 and truncated: 89 gives 58, 219 gives 144 and 255 gives
    // 168, matching every case here.
    EXPECT_EQ(Clr{CXProgressCtrl::EdgeColor(kGreen)}, Clr{RGB(58, 144, 49)});
    EXPECT_EQ(Clr{CXProgressCtrl::EdgeColor(kYellow)}, Clr{RGB(168, 168, 0)});
    EXPECT_EQ(Clr{CXProgressCtrl::EdgeColor(RGB(100, 1, 0))}, Clr{RGB(66, 0, 0)});
}

struct TubeCase {
    int height;
    int y;
    bool edge;  // true: the edge colour, false: the full colour
};

class BarTube : public ::testing::TestWithParam<TubeCase> {};

TEST_P(BarTube, TopMiddleAndBottomRows) {
    const TubeCase& c = GetParam();
    for (COLORREF col : {kGreen, kYellow}) {
        const COLORREF want = c.edge ? CXProgressCtrl::EdgeColor(col) : col;
        // The shade depends only on the row and height, so both colours must follow the same rule.
        EXPECT_EQ(Clr{CXProgressCtrl::TubeColorAt(col, c.y, c.height)}, Clr{want});
    }
}

// The first and last rows take the edge colour and the middle row the full colour; with height 2
// the middle is row 1.
INSTANTIATE_TEST_SUITE_P(Bar, BarTube,
                         ::testing::Values(TubeCase{14, 0, true}, TubeCase{14, 7, false},
                                           TubeCase{14, 13, true}, TubeCase{21, 0, true},
                                           TubeCase{21, 10, false}, TubeCase{21, 20, true},
                                           TubeCase{2, 0, true}, TubeCase{2, 1, false}));

TEST_F(BarTest, RowsFollowTheTubeAndBrightenTowardsTheMiddle) {
    bar.SetValue(200);
    for (int y = 2; y < kH - 2; ++y)
        EXPECT_EQ(PixelAt(bar.Picture(), 50, y), Clr{CXProgressCtrl::TubeColorAt(kGreen, y, kH)}) << y;
    EXPECT_EQ(PixelAt(bar.Picture(), 50, kMid), Clr{kGreen});
    // Channels rise from the top band to the middle and fall again below it.
    const QImage& img = bar.Picture();
    // The green channel rises from row 2 to 5 to the middle and falls again at row 11.
    EXPECT_LT(img.pixelColor(50, 2).green(), img.pixelColor(50, 5).green());
    EXPECT_LT(img.pixelColor(50, 5).green(), img.pixelColor(50, kMid).green());
    EXPECT_GT(img.pixelColor(50, kMid).green(), img.pixelColor(50, 11).green());
}

TEST_F(BarTest, SunkenEdgeFramesThePicture) {
    bar.SetValue(280);
    const QImage& img = bar.Picture();
    // Outer top and left are Dark, inner top Shadow; outer bottom and right are Light, inner
    // Midlight, all palette colours.
    EXPECT_EQ(PixelAt(img, 50, 0), Clr{PaletteColor(QPalette::Dark)});
    EXPECT_EQ(PixelAt(img, 0, 7), Clr{PaletteColor(QPalette::Dark)});
    EXPECT_EQ(PixelAt(img, 50, 1), Clr{PaletteColor(QPalette::Shadow)});
    EXPECT_EQ(PixelAt(img, 50, kH - 1), Clr{PaletteColor(QPalette::Light)});
    EXPECT_EQ(PixelAt(img, kW - 1, 7), Clr{PaletteColor(QPalette::Light)});
    EXPECT_EQ(PixelAt(img, 50, kH - 2), Clr{PaletteColor(QPalette::Midlight)});
    EXPECT_EQ(PixelAt(img, kW - 2, 7), Clr{PaletteColor(QPalette::Midlight)});
}

TEST(Bar, BeforeTheFirstDrawingOnlyBackgroundAndEdge) {
    CXProgressCtrl bar;
    bar.resize(kW, kH);
    // Before any setter nothing has been drawn, yet the picture already holds the background and
    // edge.
    EXPECT_EQ(bar.RenderCount(), 0);
    EXPECT_EQ(PixelAt(bar.Picture(), 70, 7), Clr{kBack});
    EXPECT_EQ(PixelAt(bar.Picture(), 70, 0), Clr{PaletteColor(QPalette::Dark)});
}

TEST_F(BarTest, SetterWithTheSameValueRedrawsOnce) {
    struct Step {
        const char* what;
        std::function<void()> call;
    };
    const Step steps[] = {
        {"SetValue", [&] { bar.SetValue(231); }},
        {"SetMarks", [&] { bar.SetMarks(250, 185); }},
        {"SetRange", [&] { bar.SetRange(500); }},
    };
    for (const Step& s : steps) {
        const int before = bar.RenderCount();
        s.call();
        s.call();
        // Each setter called twice with the same value redraws only once.
        EXPECT_EQ(bar.RenderCount(), before + 1) << s.what;
    }
    // The refresh pattern of the main window with unchanged values draws nothing.
    const int before = bar.RenderCount();
    for (int i = 0; i < 10; ++i) {
        // Ten rounds of identical values must draw nothing at all.
        bar.SetRange(500);
        bar.SetValue(231);
        bar.SetMarks(250, 185);
    }
    EXPECT_EQ(bar.RenderCount(), before);
}

TEST_F(BarTest, ChangingOnlyOneMarkRedraws) {
    bar.SetMarks(250, 185);
    const int before = bar.RenderCount();
    // Changing either mark alone is a change, so each call redraws.
    bar.SetMarks(250, 186);
    bar.SetMarks(251, 186);
    EXPECT_EQ(bar.RenderCount(), before + 2);
}

TEST_F(BarTest, NewRangeMovesTheMarksWithTheScale) {
    bar.SetMarks(250, 185);
    // 140 / 500 = 0.28, so 250 moves to 70 and 185 * 0.28 = 51.8 truncates to 51.
    bar.SetRange(500);  // 0.28 pixel per unit
    EXPECT_EQ(bar.GetUpperX(), 70);
    EXPECT_EQ(bar.GetLowerX(), 51);
    EXPECT_EQ(Mid(70), Clr{kRed});
    EXPECT_NE(Mid(125), Clr{kRed});
}

TEST(Bar, FirstRangeOfAHundredStillFitsTheWidth) {
    CXProgressCtrl bar;
    bar.resize(kW, kH);
    // Before any range is set, the scale is 1.0.
    EXPECT_FLOAT_EQ(bar.GetScale(), 1.0f);
    bar.SetRange(100);
    // 140 / 100 = 1.4, so value 50 ends at 70.
    EXPECT_FLOAT_EQ(bar.GetScale(), 1.4f);
    bar.SetValue(50);
    EXPECT_EQ(bar.BarEnd(), 70);
    const int renders = bar.RenderCount();
    // Setting the same range again draws nothing, even right after the first range.
    bar.SetRange(100);
    EXPECT_EQ(bar.RenderCount(), renders);
}

TEST_F(BarTest, RangeBelowOneIsIgnored) {
    // 0, -1 and INT_MIN are all below one, so the range and scale stay at 280 and 0.5.
    for (int m : {0, -1, INT_MIN}) {
        bar.SetRange(m);
        EXPECT_EQ(bar.GetMax(), 280) << m;
        EXPECT_FLOAT_EQ(bar.GetScale(), 0.5f) << m;
    }
}

TEST_F(BarTest, ExtremeValuesAreCutAtTheEdges) {
    // With range 1 the scale is 140, so any large value lands far past the width.
    bar.SetRange(1);  // 140 pixels per unit
    bar.SetMarks(INT_MAX, INT_MIN);
    bar.SetValue(INT_MAX);
    // INT_MAX is not above the upper mark at INT_MAX and is above the lower mark at INT_MIN, so it
    // is green and cut to the width.
    EXPECT_EQ(Mid(100), Clr{kGreen});  // neither above INT_MAX nor at or below INT_MIN
    bar.SetValue(INT_MIN);
    // INT_MIN is negative and draws no fill.
    EXPECT_EQ(Mid(100), Clr{kBack});
}

TEST_F(BarTest, ResizeKeepsPixelsPerUnitOfTheNewWidth) {
    bar.SetValue(140);
    bar.resize(280, kH);
    // A hidden widget takes the new size at its next drawing or painting.
    EXPECT_EQ(bar.Picture().size(), QSize(280, kH));
    // 280 / 280 gives 1.0, so value 140 now ends at x 140 and fills up to 139.
    EXPECT_FLOAT_EQ(bar.GetScale(), 1.0f);
    EXPECT_EQ(Mid(139), Clr{kGreen});
    EXPECT_EQ(Mid(140), Clr{kBack});
}

TEST_F(BarTest, PaintingCopiesThePicture) {
    EXPECT_TRUE(bar.testAttribute(Qt::WA_OpaquePaintEvent));
    bar.SetValue(231);
    bar.SetMarks(250, 185);
    const int renders = bar.RenderCount();
    const QImage shown = Grabbed(bar);
    // Grabbed yields RGB32, so the stored picture is converted before comparing.
    EXPECT_EQ(shown, bar.Picture().convertToFormat(QImage::Format_RGB32));
    EXPECT_GE(bar.PaintCount(), 1);
    // The paint only copies the stored picture, so the render count is unchanged.
    EXPECT_EQ(bar.RenderCount(), renders);  // painting draws nothing new
}

}  // namespace
