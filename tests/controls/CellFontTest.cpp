// Font heights of the windows are character-cell heights: a 22-pixel font is
// one whose ascent plus descent is 22 pixels, its em about 20.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>

#include "PixelUtil.h"
#include "controls/ControlPaint.h"

TEST(CellFont, HeightIsTheCellNotTheEm) {
    struct Row {
        int height;
        bool bold;
        int em;
    } rows[] = {{16, true, 14}, {16, false, 14}, {18, true, 16}, {20, false, 18}, {22, true, 20}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.height);
        const QFont f = ControlPaint::SansFont(r.height, r.bold);
        EXPECT_TRUE(HasCellHeight(f, r.height));
        EXPECT_EQ(f.pixelSize(), r.em);
        EXPECT_EQ(f.bold(), r.bold);
        // The packaged family, not a desktop substitute.
        EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Liberation Sans"));
    }
    const QFont mono = ControlPaint::MonoFont(15, false);
    EXPECT_TRUE(HasCellHeight(mono, 15));
    EXPECT_EQ(QFontInfo(mono).family(), QStringLiteral("Liberation Mono"));
    EXPECT_TRUE(QFontInfo(mono).fixedPitch());
    // Tiny and silly heights still give a usable font.
    EXPECT_GE(ControlPaint::SansFont(0, false).pixelSize(), 1);
    EXPECT_GE(ControlPaint::SansFont(1, false).pixelSize(), 1);
}
