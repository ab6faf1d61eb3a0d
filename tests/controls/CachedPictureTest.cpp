// The cached picture under the bar gauge and the timer bar: rendering happens
// on a change of state or size only, and painting just copies.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "PixelUtil.h"
#include "controls/CCachedPictureCtrl.h"
#include "controls/ControlPaint.h"

namespace {

constexpr COLORREF kBack = RGB(10, 20, 30);
constexpr COLORREF kFill = RGB(200, 100, 50);

// Fills its picture with one colour; counts what the base asked of it.
class SolidCtrl : public CCachedPictureCtrl {
public:
    SolidCtrl() : CCachedPictureCtrl(nullptr, kBack) {}
    void Draw() { Redraw(); }
    int renders = 0;
    int resizes = 0;
    QSize sizeSeenByRender;
    QSize sizeSeenByResize;

protected:
    void Render(QImage& picture) override {
        ++renders;
        sizeSeenByRender = QSize(m_nWidth, m_nHeight);
        picture.fill(QColor(int(GetRValue(kFill)), int(GetGValue(kFill)), int(GetBValue(kFill))));
    }
    void ClientResized() override {
        ++resizes;
        sizeSeenByResize = m_rcClient.size();
    }
};

TEST(CachedPicture, BeforeTheFirstRenderTheEmptyFrameFollowsTheSize) {
    SolidCtrl c;
    c.resize(30, 12);
    const QImage& picture = c.Picture();
    ASSERT_EQ(picture.size(), QSize(30, 12));
    EXPECT_EQ(picture, ControlPaint::EmptySunkenPicture(QRect(0, 0, 30, 12), kBack));
    EXPECT_EQ(c.renders, 0);
    EXPECT_EQ(c.RenderCount(), 0);
}

TEST(CachedPicture, HiddenResizeIsCaughtUpAndRenderedOnceAtTheNewSize) {
    SolidCtrl c;
    c.resize(30, 12);
    c.Draw();
    ASSERT_EQ(c.renders, 1);
    // A hidden widget gets its resize event only when shown; asking for the
    // picture catches up.
    const int resizes = c.resizes;
    c.resize(50, 20);
    EXPECT_EQ(c.resizes, resizes);
    const QImage& picture = c.Picture();
    EXPECT_EQ(picture.size(), QSize(50, 20));
    EXPECT_EQ(c.resizes, resizes + 1);
    EXPECT_EQ(c.sizeSeenByResize, QSize(50, 20));
    EXPECT_EQ(c.sizeSeenByRender, QSize(50, 20));
    EXPECT_EQ(PixelAt(picture, 49, 19), Clr{kFill});
    EXPECT_EQ(c.renders, 2);
    EXPECT_EQ(c.RenderCount(), 2);
    // Asking again at the same size renders nothing more.
    c.Picture();
    EXPECT_EQ(c.renders, 2);
}

TEST(CachedPicture, EmptySizeRendersNothingButCounts) {
    SolidCtrl c;
    c.resize(0, 0);
    c.Draw();
    EXPECT_EQ(c.renders, 0);
    EXPECT_EQ(c.RenderCount(), 1);
    EXPECT_TRUE(c.Picture().isNull());
}

TEST(CachedPicture, PaintingCopiesWithoutRendering) {
    SolidCtrl c;
    c.resize(40, 16);
    c.Draw();
    c.show();
    QCoreApplication::processEvents();
    const int renders = c.renders;
    const int paints = c.PaintCount();
    const QImage shot = c.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(c.PaintCount(), paints);
    EXPECT_EQ(c.renders, renders);
    EXPECT_EQ(PixelAt(shot, 20, 8), Clr{kFill});
}

}  // namespace
