/*
 * Pixel tests for a group frame: a two-pixel frame with rounded bottom corners whose top line runs
 * through the middle of a caption. The caption box is centred on the width with 10 pixels of
 * padding on each side, so its left edge is (width - text advance) / 2 - 10 and the frame's top
 * sits at half the caption font's height. Most tests use a 200 by 80 frame on a dark background
 * and read pixels from Render(); the last check makes sure the expected font is the one actually
 * used.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "PixelUtil.h"
#include "controls/CGroupStatic.h"
#include "controls/CXVisTimerCtrl.h"

namespace {

// kFrame is the colour the frame lines and caption are expected to be drawn in.
constexpr COLORREF kBack = RGB(51, 51, 55);
constexpr COLORREF kFrame = RGB(201, 175, 137);

class GroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        group.resize(200, 80);
        group.SetBackColor(kBack);
    }
    CGroupStatic group;
};

TEST_F(GroupTest, EmptyCaptionFrameAtTheTopWithABlankSlot) {
    // With no caption the frame top is row 0.
    EXPECT_EQ(group.FrameTop(), 0);
    const QRect box = group.CaptionBox();
    // With no text the advance is 0, so (200 - 0) / 2 - 10 = 90, and the box keeps only its 20
    // pixels of padding.
    EXPECT_EQ(box.left(), 90);
    EXPECT_EQ(box.width(), 20);
    const QImage img = group.Render();
    // Top line through row 0 except the 20 pixels of the caption box.
    EXPECT_EQ(PixelAt(img, 5, 0), Clr{kFrame});
    EXPECT_EQ(PixelAt(img, 89, 0), Clr{kFrame});
    EXPECT_EQ(PixelAt(img, 110, 0), Clr{kFrame});
    for (int x = 90; x < 110; ++x) EXPECT_EQ(PixelAt(img, x, 0), Clr{kBack}) << x;
    // Row 1 is background, so without a caption the top line is one pixel thick.
    EXPECT_EQ(PixelAt(img, 5, 1), Clr{kBack});
}

TEST_F(GroupTest, SidesAndBottomAreTwoPixelLines) {
    const QImage img = group.Render();
    struct Probe {
        int x, y;
        COLORREF c;
    };
    // The right line is at x 197 and 198 with x 199 left blank, and the bottom line is at rows 77
    // and 78 with row 79 blank.
    const Probe probes[] = {
        {0, 40, kFrame},   {1, 40, kFrame},   {2, 40, kBack},                      // left
        {197, 40, kFrame}, {198, 40, kFrame}, {196, 40, kBack}, {199, 40, kBack},  // right
        {100, 77, kFrame}, {100, 78, kFrame}, {100, 76, kBack}, {100, 79, kBack},  // bottom
        {100, 40, kBack},                                                          // inside
        {0, 78, kBack},    {198, 78, kBack},                                       // rounded corners
        {1, 78, kFrame},   {0, 77, kFrame},
    };
    for (const Probe& p : probes) EXPECT_EQ(PixelAt(img, p.x, p.y), Clr{p.c}) << p.x << "," << p.y;
}

TEST_F(GroupTest, CaptionCentredOnTheTopLine) {
    group.SetCaption(QStringLiteral("Phase voltages"));
    const QFontMetrics fm(CGroupStatic::CaptionFont());
    const int w = fm.horizontalAdvance(QStringLiteral("Phase voltages"));
    const int h = fm.height();
    // The frame top moves down to half the caption's height, so the text straddles the top line.
    EXPECT_EQ(group.FrameTop(), h / 2);
    const QRect box = group.CaptionBox();
    // For example, a text 100 wide gives a box at x (200 - 100) / 2 - 10 = 40, 120 wide and one
    // font height tall.
    EXPECT_EQ(box, QRect((200 - w) / 2 - 10, 0, w + 20, h));
    const QImage img = group.Render();
    const int t = h / 2;
    // The top line is two rows, t - 1 and t, where the sides are one pixel thick at row 0.
    EXPECT_EQ(PixelAt(img, 5, t), Clr{kFrame});
    EXPECT_EQ(PixelAt(img, 5, t - 1), Clr{kFrame});
    EXPECT_EQ(PixelAt(img, 5, t + 1), Clr{kBack});
    EXPECT_EQ(PixelAt(img, 5, t - 2), Clr{kBack});
    // Inside the box the line is blanked and the caption drawn in the frame colour.
    EXPECT_EQ(PixelAt(img, box.left() + 2, t), Clr{kBack});
    EXPECT_EQ(PixelAt(img, box.right() - 2, t), Clr{kBack});
    const QRect ink = InkBox(img, QRect(box.left(), 0, box.width(), h), kBack);
    ASSERT_FALSE(ink.isEmpty());
    // The ink keeps the padding: at least 10 pixels on the left and 9 on the right within the box.
    EXPECT_GE(ink.left(), box.left() + 10);
    EXPECT_LE(ink.right(), box.right() - 9);
    // More than 20 non-background pixels in the ink box rule out a stray speck.
    EXPECT_GT(CountOther(img, ink, kBack), 20);
    // Bold caption font of 16 pixels.
    EXPECT_TRUE(CGroupStatic::CaptionFont().bold());
    EXPECT_TRUE(HasCellHeight(CGroupStatic::CaptionFont(), 16));
}

TEST(Group, CaptionWiderThanTheFrameIsCentredAndCut) {
    CGroupStatic group;
    group.resize(60, 40);
    group.SetBackColor(kBack);
    group.SetCaption(QStringLiteral("A very long caption for a small frame"));
    const QFontMetrics fm(CGroupStatic::CaptionFont());
    const int w = fm.horizontalAdvance(group.GetCaption());
    ASSERT_GT(w, 60);
    // The same centring formula gives a negative left edge when the text is wider than the frame.
    EXPECT_EQ(group.CaptionBox().left(), (60 - w) / 2 - 10);
    EXPECT_LT(group.CaptionBox().left(), 0);
    const QImage img = group.Render();
    EXPECT_EQ(img.size(), QSize(60, 40));
    // Text across the whole width, the line hidden under it.
    EXPECT_GT(CountOther(img, QRect(0, 0, 10, fm.height()), kBack), 0);
    EXPECT_GT(CountOther(img, QRect(50, 0, 10, fm.height()), kBack), 0);
}

TEST_F(GroupTest, SetCaptionAloneRequestsNoRepaintAndColoursDo) {
    // The window is shown and events are processed so that PaintCount reflects real paint events.
    EXPECT_TRUE(group.testAttribute(Qt::WA_OpaquePaintEvent));
    group.show();
    QCoreApplication::processEvents();
    const int paints = group.PaintCount();
    group.SetCaption(QStringLiteral("Later"));
    QCoreApplication::processEvents();
    EXPECT_EQ(group.PaintCount(), paints);
    // A new colour repaints once; setting the same colour again must not repaint.
    group.SetBackColor(RGB(1, 2, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(group.PaintCount(), paints + 1);
    group.SetBackColor(RGB(1, 2, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(group.PaintCount(), paints + 1);
}

TEST(Group, DefaultsAndTinySizes) {
    CGroupStatic group;
    EXPECT_EQ(group.GetBackColor(), PaletteColor(QPalette::Button));
    // Sizes of 1 and 3 pixels and a 2-pixel width are smaller than the frame's two-pixel lines and
    // corners, yet rendering must still return a picture of exactly that size.
    for (const QSize& s : {QSize(1, 1), QSize(3, 3), QSize(2, 40)}) {
        group.resize(s);
        EXPECT_EQ(group.Render().size(), s);
    }
}

}  // namespace

namespace {

// Every pixel position above assumes the metric twin of Arial is really used.
TEST(Fonts, LiberationSansIsTheFontDrawnWith) {
    // QFontInfo reports the family that was actually matched, not the one requested.
    for (const QFont& f : {CGroupStatic::CaptionFont(), CXVisTimerCtrl::TextFont()})
        EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Liberation Sans"));
}

}  // namespace
