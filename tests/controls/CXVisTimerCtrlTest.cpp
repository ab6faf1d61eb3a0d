/*
 * Tests the timer bar control through its cached picture. They check how far the bar fills for a
 * given range and position, the two-pixel frame that appears after the first drawing, and the
 * sunken edge shown before it. They also check the centred white text, blanking at the idle
 * position, and that rendering happens only on a real change while painting just copies. Each
 * fixture test starts from a 200 x 30 timer that has the main window's colours and one idle
 * drawing.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <climits>

#include "PixelUtil.h"
#include "controls/CXVisTimerCtrl.h"

namespace {

constexpr COLORREF kBack = RGB(51, 51, 55);
constexpr COLORREF kBlue = RGB(46, 75, 211);
constexpr COLORREF kFrame = RGB(201, 175, 137);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// Set up as the main window does: its colours, then one idle drawing.
class TimerTest : public ::testing::Test {
protected:
    // Colours go in before DrawTimer, because setting them alone renders nothing; the drawing is
    // what replaces the sunken edge with the frame.
    void SetUp() override {
        timer.resize(200, 30);
        timer.SetBackColor(kBack);
        timer.SetBarColor(kBlue);
        timer.DrawTimer();
    }
    // Reads the cached picture rather than the screen, so no paint event is needed.
    Clr Px(int x, int y) { return PixelAt(timer.Picture(), x, y); }
    CXVisTimerCtrl timer;
};

// The min, max and pos values feed SetTextRange and SetPos, and width is the BarWidth expected on
// the 200-pixel control.
struct FillCase {
    int min, max, pos;
    int width;  // filled pixels
};

class TimerFill : public TimerTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(TimerFill, FilledWidth) {
    const FillCase& c = GetParam();
    timer.SetTextRange(QString(), c.min, c.max);
    timer.SetPos(c.pos);
    EXPECT_EQ(timer.BarWidth(), c.width);
    // Edge pixels are checked only when the bar ends inside the frame. For width 50, pixel 49 is
    // bar colour and pixel 50 is background.
    if (c.width > 2 && c.width < 198) {
        EXPECT_EQ(Px(c.width - 1, 15), Clr{kBlue});
        EXPECT_EQ(Px(c.width, 15), Clr{kBack});
    }
}

// Width is 200 x (pos - min) / (max - min), truncated and clamped to 0..200. For example, {100,
// 200, 150} gives 200 x 50 / 100 = 100, and {0, 3, 1} gives 66.67, which becomes 66.
INSTANTIATE_TEST_SUITE_P(Timer, TimerFill,
                         ::testing::Values(FillCase{0, 1800, 450, 50},  // 200 x 450 / 1800
                                           FillCase{0, 1800, 0, 0},     // at the minimum: no bar
                                           FillCase{100, 200, 100, 0}, FillCase{100, 200, 150, 100},
                                           FillCase{0, 3, 1, 66},  // truncated
                                           FillCase{0, 1800, 1800, 200},
                                           FillCase{0, 1800, 5000, 200},   // cut at the right edge
                                           FillCase{0, 10, INT_MAX, 200},  // no overflow
                                           FillCase{5, 5, 7, 0},           // empty span: no division by zero
                                           FillCase{10, 0, 20, 0}));       // inverted span

// At full position the bar fills exactly the inner 196 x 26 area, from (2,2) to (197,27). Every
// pixel outside it is frame colour.
TEST_F(TimerTest, FrameOfTwoPixelsAfterTheFirstDrawing) {
    timer.SetTextRange(QString(), 0, 1800);
    timer.SetPos(1800);
    for (const QPoint& p : {QPoint(0, 0), QPoint(1, 1), QPoint(199, 29), QPoint(198, 15), QPoint(100, 28),
                            QPoint(100, 0), QPoint(0, 15)})
        EXPECT_EQ(Px(p.x(), p.y()), Clr{kFrame}) << p.x() << "," << p.y();
    EXPECT_EQ(Px(2, 2), Clr{kBlue});
    EXPECT_EQ(Px(197, 27), Clr{kBlue});
}

// A timer nobody has drawn shows the empty sunken picture, with a dark top edge and a light bottom
// edge. One DrawTimer call switches it to the frame.
TEST(Timer, BeforeTheFirstDrawingASunkenEdge) {
    CXVisTimerCtrl timer;
    timer.resize(200, 30);
    EXPECT_EQ(timer.RenderCount(), 0);
    EXPECT_EQ(PixelAt(timer.Picture(), 100, 0), Clr{PaletteColor(QPalette::Dark)});
    EXPECT_EQ(PixelAt(timer.Picture(), 100, 29), Clr{PaletteColor(QPalette::Light)});
    EXPECT_EQ(PixelAt(timer.Picture(), 100, 15), Clr{RGB(208, 209, 193)});
    timer.DrawTimer();
    EXPECT_EQ(PixelAt(timer.Picture(), 100, 0), Clr{kFrame});
}

// With no bar, the centred text is the only ink on the background.
TEST_F(TimerTest, TextCentredInWhiteEvenWithoutBar) {
    const QString text = QStringLiteral("Transfer 12 s");
    timer.SetTextRange(text, 0, 1800);
    timer.SetPos(0);
    EXPECT_EQ(timer.BarWidth(), 0);
    EXPECT_EQ(Px(10, 15), Clr{kBack});
    const QFontMetrics fm(CXVisTimerCtrl::TextFont());
    // The ink may start up to 3 pixels right of the advance-based left, to allow for side bearing.
    // It never rises above the frame at y = 2.
    const int left = (200 - fm.horizontalAdvance(text)) / 2;
    const int top = (30 - fm.height()) / 2;
    const QImage& img = timer.Picture();
    const QRect ink = InkBox(img, QRect(2, 2, 196, 26), kBack);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), left);
    EXPECT_LE(ink.left(), left + 3);
    EXPECT_LE(ink.right(), left + fm.horizontalAdvance(text));
    EXPECT_GE(ink.top(), std::max(top, 2));
    bool white = false;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x) white |= At(img, x, y) == kWhite;
    EXPECT_TRUE(white);
    EXPECT_TRUE(HasCellHeight(CXVisTimerCtrl::TextFont(), 20));
    EXPECT_FALSE(CXVisTimerCtrl::TextFont().bold());
}

// The idle position clears everything inside the frame, but keeps the stored text for the next
// real position.
TEST_F(TimerTest, IdleBlanksTextAndBarAndKeepsTheFrame) {
    timer.SetTextRange(QStringLiteral("Return 30 s"), 0, 1800);
    timer.SetPos(900);
    const QRect inner(2, 2, 196, 26);
    EXPECT_GT(CountOther(timer.Picture(), inner, kBack), 0);
    timer.SetPos(CXVisTimerCtrl::kIdle);
    EXPECT_EQ(CountOther(timer.Picture(), inner, kBack), 0);
    EXPECT_EQ(Px(0, 0), Clr{kFrame});
    // The stored text comes back with the next position.
    timer.SetPos(0);
    EXPECT_EQ(timer.GetText(), QStringLiteral("Return 30 s"));
    EXPECT_GT(CountOther(timer.Picture(), inner, kBack), 0);
}

// An identical SetTextRange renders nothing. Each call that changes min, max or text renders once.
// Repeating a position renders only the first time.
TEST_F(TimerTest, RedrawOnlyOnChange) {
    timer.SetTextRange(QStringLiteral("A"), 0, 100);
    int renders = timer.RenderCount();
    timer.SetTextRange(QStringLiteral("A"), 0, 100);
    EXPECT_EQ(timer.RenderCount(), renders);
    timer.SetTextRange(QStringLiteral("A"), 1, 100);  // the minimum alone
    EXPECT_EQ(timer.RenderCount(), renders + 1);
    timer.SetTextRange(QStringLiteral("A"), 1, 101);
    timer.SetTextRange(QStringLiteral("B"), 1, 101);
    EXPECT_EQ(timer.RenderCount(), renders + 3);
    renders = timer.RenderCount();
    timer.SetPos(5);
    timer.SetPos(5);
    EXPECT_EQ(timer.RenderCount(), renders + 1);
    // Colours are only stored until the owner draws.
    timer.SetBarColor(RGB(1, 2, 3));
    EXPECT_EQ(timer.RenderCount(), renders + 1);
}

// A grab goes through paintEvent, which copies the picture pixel for pixel without adding a
// render.
TEST_F(TimerTest, PaintingCopiesThePicture) {
    EXPECT_TRUE(timer.testAttribute(Qt::WA_OpaquePaintEvent));
    timer.SetTextRange(QStringLiteral("Transfer"), 0, 10);
    timer.SetPos(3);
    const int renders = timer.RenderCount();
    EXPECT_EQ(Grabbed(timer), timer.Picture().convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(timer.RenderCount(), renders);
}

// A resize renders again at the new width, so 400 x 450 / 1800 = 100.
TEST_F(TimerTest, ResizeRedrawsAtTheNewSize) {
    timer.SetTextRange(QString(), 0, 1800);
    timer.SetPos(450);
    timer.resize(400, 30);
    EXPECT_EQ(timer.Picture().size(), QSize(400, 30));
    EXPECT_EQ(timer.BarWidth(), 100);
}

}  // namespace
