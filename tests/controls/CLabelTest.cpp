/*
 * Tests for a label that shows a value and its unit as one line, value then a space then unit,
 * centred as a whole in the control. The fixture uses a 120 by 28 label with an 18-pixel bold
 * font; pixels come from Render(), and RenderCount shows which setters redraw. Setters reject
 * over-long input and keep the old value, redraw only when something changes, and a font change
 * waits for the next drawing.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "PixelUtil.h"
#include "controls/CLabel.h"

namespace {

constexpr COLORREF kBack = RGB(51, 51, 55);
constexpr COLORREF kValue = RGB(57, 135, 214);

class LabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        label.resize(120, 28);
        label.SetColors(kValue, kBack);
        label.SetLabelFont(18);
    }
    CLabel label;
};

// Each case gives the value and unit passed in and the full line expected back from Line().
struct LineCase {
    const char* name;
    const char16_t* text;
    const char16_t* unit;
    const char16_t* line;
};

// clang-format off
const LineCase kLineCases[] = {
    {"ValueAndUnit", u"231", u"V", u"231 V"},
    {"ValueWithoutUnitKeepsItsSpace", u"50.0", u"", u"50.0 "},
    {"EmptyValueHidesTheUnit", u"", u"V", u" "},
    {"BothEmpty", u"", u"", u" "},
    {"Frequency", u"49.98", u"Hz", u"49.98 Hz"},
};
// clang-format on

class LabelLine : public LabelTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LabelLine, ComposedAsValueSpaceUnit) {
    const LineCase& c = GetParam();
    // The unit is set before the text so that the line is composed with both in place.
    label.SetUnit(QString::fromUtf16(c.unit));
    label.SetText(QString::fromUtf16(c.text));
    EXPECT_EQ(label.Line(), QString::fromUtf16(c.line));
}

INSTANTIATE_TEST_SUITE_P(Label, LabelLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LabelTest, LineIsCentredAsOneIncludingTheTrailingSpace) {
    const QFontMetrics fm(label.LineFont());
    for (const auto& [text, unit] : {std::pair{"231", "V"}, std::pair{"50.0", ""}}) {
        label.SetText(QString::fromLatin1(text));
        label.SetUnit(QString::fromLatin1(unit));
        const QString line = label.Line();
        const QPoint pos = label.LinePos(label.rect());
        EXPECT_EQ(pos, QPoint((120 - fm.horizontalAdvance(line)) / 2, (28 - fm.height()) / 2)) << text;
        const QImage img = label.Render();
        const QRect ink = InkBox(img, img.rect(), kBack);
        ASSERT_FALSE(ink.isEmpty()) << text;
        EXPECT_GE(ink.left(), pos.x()) << text;
        // The ink ends before the trailing space, so it sits left of the centre.
        const int visible = fm.horizontalAdvance(line.trimmed());
        // One pixel of slack past the visible advance allows for the glyph's overhang.
        EXPECT_LE(ink.right(), pos.x() + visible + 1) << text;
        EXPECT_GE(ink.top(), pos.y()) << text;
        EXPECT_LE(ink.bottom(), pos.y() + fm.height()) << text;
    }
    // Centring "50.0 " with its trailing space puts the line further left than centring "50.0"
    // alone would.
    EXPECT_LT(label.LinePos(label.rect()).x(),
              (120 - QFontMetrics(label.LineFont()).horizontalAdvance(QStringLiteral("50.0"))) / 2);
}

TEST_F(LabelTest, EmptyValueShowsNothingEvenWithAUnit) {
    label.SetUnit(QStringLiteral("V"));
    const QImage img = label.Render();
    // The line here is a single space, so not one pixel may differ from the background.
    EXPECT_EQ(CountOther(img, img.rect(), kBack), 0);
}

TEST_F(LabelTest, TextColourAndFont) {
    label.SetText(QStringLiteral("888"));
    const QImage img = label.Render();
    bool found = false;
    for (int y = 0; y < img.height() && !found; ++y)
        for (int x = 0; x < img.width() && !found; ++x) found = At(img, x, y) == kValue;
    EXPECT_TRUE(found);
    EXPECT_TRUE(HasCellHeight(label.LineFont(), 18));
    EXPECT_TRUE(label.LineFont().bold());
}

struct LimitCase {
    const char* name;
    bool unit;
    int length;
    bool accepted;
};

// Limits for text and unit, in characters: text up to 127 and unit up to 63 are accepted, one more
// is rejected.
class LabelLimit : public LabelTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LabelLimit, LongTextsAreIgnoredAndTheOldStays) {
    const LimitCase& c = GetParam();
    const QString old = QStringLiteral("old");
    const QString text(c.length, QChar(u'7'));
    if (c.unit) {
        label.SetUnit(old);
        const int renders = label.RenderCount();
        // A rejected unit keeps the old one and must not redraw; an accepted one redraws once.
        label.SetUnit(text);
        EXPECT_EQ(label.GetUnit(), c.accepted ? text : old);
        EXPECT_EQ(label.RenderCount(), renders + (c.accepted ? 1 : 0));
    } else {
        label.SetText(old);
        const int renders = label.RenderCount();
        label.SetText(text);
        EXPECT_EQ(label.GetText(), c.accepted ? text : old);
        EXPECT_EQ(label.RenderCount(), renders + (c.accepted ? 1 : 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Label, LabelLimit,
                         ::testing::Values(LimitCase{"Text127", false, 127, true},
                                           LimitCase{"Text128", false, 128, false},
                                           LimitCase{"Text1000", false, 1000, false},
                                           LimitCase{"Unit63", true, 63, true},
                                           LimitCase{"Unit64", true, 64, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LabelTest, RedrawOnlyOnChange) {
    int renders = label.RenderCount();
    label.SetText(QStringLiteral("231"));
    label.SetText(QStringLiteral("231"));
    // A repeated identical SetText adds nothing, so two calls count once.
    EXPECT_EQ(label.RenderCount(), renders + 1);
    label.SetUnit(QStringLiteral("V"));
    label.SetUnit(QStringLiteral("V"));
    EXPECT_EQ(label.RenderCount(), renders + 2);
    label.SetColors(kValue, kBack);
    // The same colours again change nothing and draw nothing.
    EXPECT_EQ(label.RenderCount(), renders + 2);
    // Both colours change here, so the count rises by two.
    label.SetColors(RGB(1, 1, 1), RGB(2, 2, 2));  // each changed colour asks once
    EXPECT_EQ(label.RenderCount(), renders + 4);
    label.SetLabelFont(22);  // shows at the next drawing only
    EXPECT_EQ(label.RenderCount(), renders + 4);
    // The new size is already in LineFont even though no drawing took place.
    EXPECT_TRUE(HasCellHeight(label.LineFont(), 22));
}

TEST_F(LabelTest, FontBelowOnePixelFallsBackToTheControlFont) {
    // Any size below one pixel uses the widget's own font instead.
    label.SetLabelFont(0);
    EXPECT_EQ(label.LineFont(), label.font());
}

TEST_F(LabelTest, PaintingShowsTheRenderedLine) {
    EXPECT_TRUE(label.testAttribute(Qt::WA_OpaquePaintEvent));
    label.SetText(QStringLiteral("231"));
    label.SetUnit(QStringLiteral("V"));
    // Grabbed output equals the rendered picture, so painting only shows what Render draws.
    EXPECT_EQ(Grabbed(label), label.Render());
}

TEST(Label, StartsWithSystemColours) {
    CLabel label;
    EXPECT_EQ(label.GetBackColor(), PaletteColor(QPalette::Button));
    EXPECT_EQ(label.GetTextColor(), PaletteColor(QPalette::WindowText));
    // A new label has a null text, not just an empty one.
    EXPECT_EQ(label.GetText(), QString());
}

}  // namespace
