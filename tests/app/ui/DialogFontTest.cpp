// The dialog font is a packaged family, not whatever the desktop offers: the
// layout of every window is computed from its base units.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include "base/qt/DialogUnits.h"

TEST(DialogFont, PackagedFamilyWithTheTemplatesVerticalUnit) {
    const QFont f = DialogUnits::DialogFont();
    EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("DejaVu Sans")) << "fonts-dejavu-core missing?";
    EXPECT_EQ(f.pointSize(), 8);
    const DialogUnits::BaseUnits bu = DialogUnits::BaseUnitsOf(f);
    // At the desktop's usual 96 dots per inch an 8-point font is 11 pixels; the
    // templates were drawn with a 13-pixel character cell.
    if (QGuiApplication::primaryScreen() &&
        qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()) == 96) {
        EXPECT_EQ(bu.cy, 13);
        EXPECT_EQ(bu.cx, 7);
    }
    // Cyrillic is drawn by the family itself, not by a fallback font.
    EXPECT_TRUE(QFontMetrics(f).inFontUcs4(U'\u0416'));
}
