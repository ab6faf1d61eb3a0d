/*
 * Pixel tests for a status list that draws one lamp and one text line per item into a picture it
 * keeps, read back through Picture(). The fixture sizes a list to 300 by 240, adds five items,
 * sets colours and calls Redraw once. After that, changes reach the picture only through
 * OnTimerTick, which the tests call by hand instead of waiting on a timer. RenderCount counts
 * redraws, so tests check both what is drawn and when it is drawn.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTimerEvent>

#include "PixelUtil.h"
#include "controls/CBitStatus.h"
#include "controls/Icons.h"

namespace {

// Colours the tests expect in the picture: list background, text, bright and dark lamp fill, and
// the lamp outline.
constexpr COLORREF kBack = RGB(51, 51, 55);
constexpr COLORREF kText = RGB(218, 218, 218);
constexpr COLORREF kRedOn = RGB(254, 7, 7);
constexpr COLORREF kRedOff = RGB(120, 0, 0);
constexpr COLORREF kOutline = RGB(120, 90, 0);

class ListTest : public ::testing::Test {
protected:
    // Every test in this fixture starts from the same five-item, 300 by 240 list drawn once.
    void SetUp() override { Fill(list); }
    // Static so that other tests can build an identical reference list; Redraw at the end makes
    // the starting picture exist before any tick.
    static void Fill(CBitStatus& l) {
        l.resize(300, 240);
        for (const char* t : {"Phase L1 lost", "Phase L2 lost", "Phase L3 lost", "Frequency", "Sequence"})
            l.AddItem(QString::fromLatin1(t));
        l.SetColors(kText, kBack);
        l.Redraw();
    }
    // Samples LampRect's center(), so the probe follows the lamp if its geometry changes; for row
    // 2 that is the QRect centre of (5, 55, 30, 14).
    Clr LampMiddle(int index) {
        return PixelAt(list.Picture(), CBitStatus::LampRect(index).center().x(),
                       CBitStatus::LampRect(index).center().y());
    }
    CBitStatus list;
};

TEST_F(ListTest, ThirdLampAndTextPosition) {
    const QImage& img = list.Picture();
    // Row 2 starts at 15 + 20 * 2 = 55, so the lamp spans x 5 to 34 and y 55 to 68, which are the
    // edge pixels probed below.
    EXPECT_EQ(CBitStatus::LampRect(2), QRect(5, 55, 30, 14));
    // Outline on the lamp's edges, dark red fill, background around it.
    EXPECT_EQ(PixelAt(img, 20, 55), Clr{kOutline});
    EXPECT_EQ(PixelAt(img, 20, 68), Clr{kOutline});
    EXPECT_EQ(PixelAt(img, 5, 62), Clr{kOutline});
    EXPECT_EQ(PixelAt(img, 34, 62), Clr{kOutline});
    EXPECT_EQ(PixelAt(img, 20, 62), Clr{kRedOff});
    // One pixel outside each edge must still be background, so the outline is exactly one lamp in
    // size.
    for (const QPoint& p : {QPoint(20, 54), QPoint(20, 69), QPoint(4, 62), QPoint(35, 62)})
        EXPECT_EQ(PixelAt(img, p.x(), p.y()), Clr{kBack}) << p.x() << "," << p.y();

    // Text left edge at 45, centred on the lamp's height with a truncating halving.
    const QRect tr = list.TextRect(2);
    EXPECT_EQ(tr.left(), 45);
    // 40 is two rows of 20 and 15 the first lamp's top; for a text height of 13, (14 - 13) / 2 = 0
    // gives 55, and for 17, (14 - 17) / 2 truncates to -1 and gives 54.
    EXPECT_EQ(tr.top(), 40 + 15 + (14 - tr.height()) / 2);
    ASSERT_LE(tr.height(), 20);  // rows do not overlap
    // Searches from x 35, just right of the lamp, to the 300-pixel edge, over the text row's
    // height only.
    const QRect ink = InkBox(img, QRect(35, tr.top(), 265, tr.height()), kBack);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 45);
    // Up to three pixels of slack past 45 allow for the glyph's side bearing.
    EXPECT_LE(ink.left(), 48);
    EXPECT_LE(ink.right(), 45 + tr.width());
    // The capitals sit around the lamp's middle row.
    EXPECT_LE(ink.top(), 62);
    EXPECT_GE(ink.bottom(), 62);
    // Nothing between the lamp and the text.
    EXPECT_EQ(CountOther(img, QRect(35, 40, 10, 40), kBack), 0);
}

TEST_F(ListTest, RowsLieTwentyPixelsApart) {
    for (int i = 0; i < 5; ++i) {
        // Lamp tops at 15, 35, 55, 75 and 95; text tops keep the same 20-pixel step relative to
        // row 0.
        EXPECT_EQ(CBitStatus::LampRect(i).topLeft(), QPoint(5, 15 + 20 * i));
        EXPECT_EQ(list.TextRect(i).top() - list.TextRect(0).top(), 20 * i);
        EXPECT_EQ(LampMiddle(i), Clr{kRedOff}) << i;
    }
}

TEST_F(ListTest, ActiveItemBlinksNormalItemStaysDark) {
    list.SetItemActive(1, true);
    std::string item1, item0;
    for (int i = 0; i < 6; ++i) {
        // B for bright, d for dark, ? for anything else; each sample is taken before the tick, so
        // the first character is the picture Fill left.
        item1 += LampMiddle(1) == Clr{kRedOn} ? 'B' : (LampMiddle(1) == Clr{kRedOff} ? 'd' : '?');
        // The untouched row 0 is sampled alongside to show that one item's blinking leaves its
        // neighbours dark.
        item0 += LampMiddle(0) == Clr{kRedOff} ? 'd' : '?';
        list.OnTimerTick();
    }
    // Not drawn before the first tick, which starts the dark phase; then bright and dark by turns.
    EXPECT_EQ(item1, "ddBdBd");
    EXPECT_EQ(item0, "dddddd");
}

TEST_F(ListTest, ChangesShowOnlyAtTheNextTick) {
    // The counter and a deep copy of the picture are taken before the setters so that both can be
    // compared afterwards.
    const int renders = list.RenderCount();
    const QImage before = list.Picture().copy();
    list.SetItemActive(0, true);
    list.SetColors(RGB(0, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(list.RenderCount(), renders);
    EXPECT_EQ(list.Picture(), before);
    // (200, 5) lies above the first lamp row, so it shows only the background colour.
    list.OnTimerTick();  // dark phase now, but the new background shows
    EXPECT_EQ(PixelAt(list.Picture(), 200, 5), Clr{RGB(255, 255, 255)});
    EXPECT_EQ(list.RenderCount(), renders + 1);
}

TEST_F(ListTest, ActiveAndBackWithinOneTickShowsNoChange) {
    // An identical list that never sees the active toggle gives the expected picture for each
    // tick.
    CBitStatus reference;
    Fill(reference);
    list.SetItemActive(3, true);
    list.SetItemActive(3, false);
    for (int i = 0; i < 3; ++i) {
        list.OnTimerTick();
        reference.OnTimerTick();
        EXPECT_EQ(list.Picture(), reference.Picture()) << "tick " << i;
    }
}

TEST_F(ListTest, EveryTickRedrawsWhileAnItemBlinks) {
    list.SetItemActive(2, true);
    const int renders = list.RenderCount();
    for (int i = 0; i < 4; ++i) list.OnTimerTick();
    EXPECT_EQ(list.RenderCount(), renders + 4);
}

TEST_F(ListTest, QuietListIsNotRedrawnButStillShowsChangesAtTheNextTick) {
    // The list is quiet from here on, so later ticks have nothing to draw.
    list.OnTimerTick();  // draws what the owner set up
    const int renders = list.RenderCount();
    const QImage quiet = list.Picture().copy();
    for (int i = 0; i < 4; ++i) list.OnTimerTick();
    EXPECT_EQ(list.RenderCount(), renders);
    EXPECT_EQ(list.Picture(), quiet);

    list.SetItemActive(4, true);
    list.SetItemActive(4, false);  // back before the tick: nothing to show
    list.OnTimerTick();
    EXPECT_EQ(list.Picture(), quiet);

    // Two renders since the quiet copy: one for the tick after the on-and-off pair and one for
    // this tick, since the setters themselves draw nothing.
    list.SetItemActive(0, true);
    list.OnTimerTick();
    EXPECT_EQ(list.RenderCount(), renders + 2);
    list.SetItemActive(0, false);
    list.OnTimerTick();  // the lamp goes dark again
    // After the item turns inactive, the tick returns the lamp to exactly the quiet picture.
    EXPECT_EQ(list.Picture(), quiet);
}

TEST_F(ListTest, IndexOutsideTheListIsIgnored) {
    // -1 is below the range and 5 and up are past the last of the five items; none of them may
    // change any item's state.
    for (int index : {-1, 5, 6, 1000}) list.SetItemActive(index, true);
    for (int i = 0; i < list.GetItemCount(); ++i) EXPECT_EQ(list.GetItem(i).nState, 1);
}

struct AddCase {
    const char* name;
    QString text;
    // The list already holds one item, so an accepted text gets index 1.
    int expected;  // index or -1
};

class ListAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(ListAdd, LimitsOfTheText) {
    CBitStatus list;
    list.AddItem(QStringLiteral("first"));
    const AddCase& c = GetParam();
    EXPECT_EQ(list.AddItem(c.text), c.expected);
    EXPECT_EQ(list.GetItemCount(), c.expected < 0 ? 1 : 2);
    if (c.expected >= 0) {
        const BitData& item = list.GetItem(c.expected);
        // The stored text is read back as UTF-16, which the Cyrillic case relies on.
        EXPECT_EQ(QString::fromUtf16(item.szText), c.text);
        // A new item is expected to have all three flags set to 1.
        EXPECT_EQ(item.nState, 1);
        EXPECT_EQ(item.nColor, 1);
        EXPECT_EQ(item.bBlink, 1);
    }
}

// 127 characters are accepted and 128 or more are rejected; a null QString is rejected while an
// empty one is accepted.
INSTANTIATE_TEST_SUITE_P(List, ListAdd,
                         ::testing::Values(AddCase{"Chars127", QString(127, QChar(u'x')), 1},
                                           AddCase{"Chars128", QString(128, QChar(u'x')), -1},
                                           AddCase{"Chars500", QString(500, QChar(u'x')), -1},
                                           AddCase{"NullText", QString(), -1},
                                           AddCase{"EmptyText", QStringLiteral(""), 1},
                                           AddCase{"Cyrillic", QStringLiteral(u"Авария сети"), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(List, ItemsBeyondTheHeightAreCutOff) {
    CBitStatus list;
    // At 50 pixels only rows 0 and 1 fit, with lamps at y 15 to 28 and 35 to 48; row 2 would start
    // at 55.
    list.resize(200, 50);
    for (int i = 0; i < 12; ++i) list.AddItem(QStringLiteral("Item %1").arg(i));
    list.SetColors(kText, kBack);
    list.Redraw();
    EXPECT_EQ(list.Picture().size(), QSize(200, 50));
    // y 22 and 42 lie inside the first two lamps, so those rows are still drawn although ten more
    // items exist.
    EXPECT_EQ(PixelAt(list.Picture(), 20, 22), Clr{kRedOff});
    EXPECT_EQ(PixelAt(list.Picture(), 20, 42), Clr{kRedOff});
}

TEST(List, StartsWithSystemColoursAndNoStaleMemory) {
    CBitStatus list;
    list.resize(100, 60);
    EXPECT_EQ(list.GetBackColor(), PaletteColor(QPalette::Button));
    EXPECT_EQ(list.GetTextColor(), PaletteColor(QPalette::WindowText));
    // Resizing without Redraw must already leave the whole 100 by 60 picture in the background
    // colour.
    EXPECT_EQ(CountOther(list.Picture(), QRect(0, 0, 100, 60), list.GetBackColor()), 0);
}

TEST_F(ListTest, TimerEventsOfOthersAreIgnoredAndPaintingCopies) {
    EXPECT_TRUE(list.testAttribute(Qt::WA_OpaquePaintEvent));
    const bool phase = list.GetDarkPhase();
    // An id the control did not start must not flip the blink phase.
    QTimerEvent ev(424242);
    QCoreApplication::sendEvent(&list, &ev);
    EXPECT_EQ(list.GetDarkPhase(), phase);
    list.SetItemActive(0, true);
    list.Redraw();
    // Grabbed yields RGB32, so the stored picture is converted before the comparison.
    EXPECT_EQ(Grabbed(list), list.Picture().convertToFormat(QImage::Format_RGB32));
}

}  // namespace
