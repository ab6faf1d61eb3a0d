#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QtMath>

#include "PixelUtil.h"
#include "controls/Icons.h"

namespace {

struct LampCase {
    int id;
    int w, h;
    COLORREF outline;
    COLORREF fill;
};

constexpr COLORREF kOlive = RGB(128, 128, 0);
constexpr COLORREF kBrown = RGB(120, 90, 0);

const LampCase kLampCases[] = {
    {146, 48, 14, kOlive, RGB(29, 233, 0)},   {147, 48, 14, kOlive, RGB(0, 92, 23)},
    {150, 48, 14, kOlive, RGB(255, 200, 35)}, {151, 48, 14, kOlive, RGB(120, 90, 0)},
    {159, 18, 18, kOlive, RGB(29, 233, 0)},   {158, 18, 18, kOlive, RGB(0, 92, 23)},
    {152, 30, 14, kBrown, RGB(0, 92, 23)},    {153, 30, 14, kBrown, RGB(29, 233, 0)},
    {154, 30, 14, kBrown, RGB(120, 0, 0)},    {155, 30, 14, kBrown, RGB(254, 7, 7)},
    {156, 30, 14, kBrown, RGB(120, 90, 0)},   {157, 30, 14, kBrown, RGB(255, 200, 35)},
};

class LampIcon : public ::testing::TestWithParam<LampCase> {};

TEST_P(LampIcon, OutlineFillAndTransparentCorners) {
    const LampCase& c = GetParam();
    const QImage img = Icons::RenderIcon(c.id, c.w, c.h);
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.size(), QSize(c.w, c.h));
    // Opaque fill in the middle, the outline on the top and bottom middle pixels.
    EXPECT_EQ(qAlpha(img.pixel(c.w / 2, c.h / 2)), 255);
    EXPECT_EQ(PixelAt(img, c.w / 2, c.h / 2), Clr{c.fill});
    EXPECT_EQ(PixelAt(img, c.w / 2, 0), Clr{c.outline});
    EXPECT_EQ(PixelAt(img, c.w / 2, c.h - 1), Clr{c.outline});
    EXPECT_EQ(PixelAt(img, 0, c.h / 2), Clr{c.outline});
    EXPECT_EQ(PixelAt(img, c.w - 1, c.h / 2), Clr{c.outline});
    // Cut or round corners: the four corner pixels stay transparent.
    for (const QPoint& p : {QPoint(0, 0), QPoint(c.w - 1, 0), QPoint(0, c.h - 1), QPoint(c.w - 1, c.h - 1)})
        EXPECT_EQ(qAlpha(img.pixel(p)), 0) << "corner " << p.x() << "," << p.y();
    // Only the three colours occur: transparent, outline, fill.
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) == 0) continue;
            const COLORREF got = At(img, x, y);
            EXPECT_TRUE(got == c.outline || got == c.fill) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Icons, LampIcon, ::testing::ValuesIn(kLampCases),
                         [](const auto& info) { return "Icon" + std::to_string(info.param.id); });

TEST(Icons, RoundLampIsRoundAndOutlineClosed) {
    const QImage img = Icons::RenderIcon(159, 18, 18);
    // The diagonal corners beyond the circle are transparent well inside the square.
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
    // Every opaque pixel next to a transparent one (4-neighbour) is outline.
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x) {
            if (qAlpha(img.pixel(x, y)) == 0) continue;
            const bool border = x == 0 || y == 0 || x == 17 || y == 17 || qAlpha(img.pixel(x - 1, y)) == 0 ||
                                qAlpha(img.pixel(x + 1, y)) == 0 || qAlpha(img.pixel(x, y - 1)) == 0 ||
                                qAlpha(img.pixel(x, y + 1)) == 0;
            if (border) {
                EXPECT_EQ(PixelAt(img, x, y), Clr{kOlive}) << x << "," << y;
            }
        }
}

TEST(Icons, WindowIconsAtAnySize) {
    for (int id : {128, 145, 200}) {
        for (int s : {16, 32, 48, 256}) {
            const QImage img = Icons::RenderIcon(id, s, s);
            ASSERT_FALSE(img.isNull()) << id << " at " << s;
            EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << id << " at " << s;  // rounded tile
            EXPECT_EQ(qAlpha(img.pixel(s / 2, s / 2)), 255) << id << " at " << s;
        }
        EXPECT_FALSE(Icons::LoadIconSet(id).isNull());
        EXPECT_EQ(Icons::LoadIcon(id, 32, 32).size(), QSize(32, 32));
    }
    // They are different pictures.
    EXPECT_NE(Icons::RenderIcon(128, 32, 32), Icons::RenderIcon(145, 32, 32));
    EXPECT_NE(Icons::RenderIcon(200, 32, 32), Icons::RenderIcon(128, 32, 32));
    EXPECT_NE(Icons::RenderIcon(200, 32, 32), Icons::RenderIcon(145, 32, 32));
}

// True when every aligned block of k x k pixels is one colour: a picture
// that is merely an enlarged 1x one.
bool MadeOfBlocks(const QImage& img, int k) {
    for (int y = 0; y + k <= img.height(); y += k)
        for (int x = 0; x + k <= img.width(); x += k)
            for (int dy = 0; dy < k; ++dy)
                for (int dx = 0; dx < k; ++dx)
                    if (img.pixel(x + dx, y + dy) != img.pixel(x, y)) return false;
    return true;
}

// On a scaled screen a lamp is drawn at the screen's pixels: the picture has
// the ratio's pixels and says so, keeps its colours and transparent corners,
// and is no enlarged 1x picture.
TEST_P(LampIcon, DrawnAtThePixelRatioOfAScaledScreen) {
    const LampCase& c = GetParam();
    for (qreal ratio : {1.5, 2.0, 3.0}) {
        SCOPED_TRACE(ratio);
        const QImage img = Icons::RenderIcon(c.id, c.w, c.h, ratio);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.devicePixelRatio(), ratio);
        EXPECT_EQ(img.size(), QSize(qCeil(c.w * ratio), qCeil(c.h * ratio)));
        EXPECT_EQ(img.deviceIndependentSize(), QSizeF(c.w, c.h));
        const int w = img.width(), h = img.height();
        EXPECT_EQ(PixelAt(img, w / 2, h / 2), Clr{c.fill});
        // The outline is one logical pixel: the outer device pixels at the middle of each side.
        EXPECT_EQ(PixelAt(img, w / 2, 0), Clr{c.outline});
        EXPECT_EQ(PixelAt(img, w / 2, h - 1), Clr{c.outline});
        EXPECT_EQ(PixelAt(img, 0, h / 2), Clr{c.outline});
        EXPECT_EQ(PixelAt(img, w - 1, h / 2), Clr{c.outline});
        for (const QPoint& p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(qAlpha(img.pixel(p)), 0) << "corner " << p.x() << "," << p.y();
        if (ratio == 2.0) {
            EXPECT_FALSE(MadeOfBlocks(img, 2)) << "an enlarged 1x picture";
        }
    }
    // At a ratio of 1 (or below) it is the pixel-exact picture.
    EXPECT_EQ(Icons::RenderIcon(c.id, c.w, c.h, 1.0), Icons::RenderIcon(c.id, c.w, c.h));
    EXPECT_EQ(Icons::RenderIcon(c.id, c.w, c.h, 0.5), Icons::RenderIcon(c.id, c.w, c.h));
}

TEST(Icons, WindowIconsAtThePixelRatio) {
    for (int id : {128, 145, 200}) {
        const QImage img = Icons::RenderIcon(id, 32, 32, 2.0);
        EXPECT_EQ(img.size(), QSize(64, 64)) << id;
        EXPECT_EQ(img.devicePixelRatio(), 2.0) << id;
        EXPECT_FALSE(MadeOfBlocks(img, 2)) << id;
        EXPECT_EQ(Icons::RenderIcon(id, 32, 32, 1.0), Icons::RenderIcon(id, 32, 32)) << id;
    }
}

TEST(Icons, UnknownIdsAndEmptySizesGiveNothing) {
    for (int id : {0, -1, 127, 129, 144, 148, 149, 160, 1000}) {
        EXPECT_FALSE(Icons::IsKnownIcon(id)) << id;
        EXPECT_TRUE(Icons::RenderIcon(id, 16, 16).isNull()) << id;
        EXPECT_TRUE(Icons::LoadIcon(id, 16, 16).isNull()) << id;
        EXPECT_TRUE(Icons::LoadIconSet(id).isNull()) << id;
    }
    EXPECT_TRUE(Icons::RenderIcon(146, 0, 14).isNull());
    EXPECT_TRUE(Icons::RenderIcon(146, 48, -1).isNull());
    EXPECT_TRUE(Icons::RenderIcon(128, 0, 0).isNull());
}

}  // namespace

// The menu icons the package installs come from the same drawing as the windows.
TEST(Icons, MenuIconFilesAtEveryThemeSize) {
    const QString out = QDir::temp().filePath(QStringLiteral("ats-menu-icons-%1").arg(::getpid()));
    QDir(out).removeRecursively();
    const QString tool = QStringLiteral(ATS_BIN_DIR "/ats-make-icons");
    ASSERT_EQ(QProcess::execute(tool, {out}), 0);
    const struct {
        const char* name;
        int id;
    } icons[] = {{"ats-panel", Icons::IDI_PROGRAM}, {"ats-panel-qmplot", Icons::IDI_VIEWER}};
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) {
        for (const auto& icon : icons) {
            const QString file =
                QStringLiteral("%1/%2x%2/apps/%3.png").arg(out).arg(s).arg(QLatin1String(icon.name));
            QImage img(file);
            ASSERT_FALSE(img.isNull()) << file.toStdString();
            EXPECT_EQ(img.size(), QSize(s, s)) << file.toStdString();
            EXPECT_EQ(img.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      Icons::RenderIcon(icon.id, s, s))
                << file.toStdString();
        }
    }
    // Without a folder it says how to call it and writes nothing.
    EXPECT_EQ(QProcess::execute(tool, {}), 2);
    QDir(out).removeRecursively();
}
