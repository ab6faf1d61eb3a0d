// The property grid widget on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QValidator>

#include "ParamTestSupport.h"
#include "params/ui/PropertyGridCtrl.h"

namespace {

class PropertyGridCtrlTest : public ::testing::Test {
protected:
    // The left column gets 70 percent of the width, 600 * 70 / 100 = 420 pixels. The seven colours
    // set here are the ones ColoursOfRowsAndDescription later reads back from rendered pixels.
    void SetUp() override {
        LoadLanguage(kTestLanguage);
        grid.resize(600, 700);
        grid.SetLeftColumnWidth(600 * 70 / 100);
        grid.SetDescriptionRows(7);
        grid.SetCustomColors(QColor(255, 245, 214), QColor(3, 75, 155), QColor(157, 237, 137),
                             QColor(29, 66, 18), QColor(227, 255, 234), QColor(3, 75, 155),
                             QColor(64, 125, 237));
        // The model is filled before show, and processEvents lets the pending show, layout and
        // paint events run before any test reads RowRect, pixels or render counts.
        FillParameterGrid(grid.Model());
        grid.show();
        QApplication::processEvents();
    }
    // Releases the per-item info data that FillParameterGrid attached to the model's items.
    void TearDown() override { FreeParameterInfoData(grid.Model()); }

    // Searches only the rows currently listed, so an item inside a collapsed group is not found
    // and null is returned. Group rows carry no item and are skipped.
    CPropertyItem* Item(uint32_t reg) {
        for (const auto& row : grid.Rows())
            if (row.item && InfoOf(row.item)->m_nAddress == reg) return row.item;
        return nullptr;
    }
    // Sends a single left-button press, or a double-click event when dbl is set, straight to the
    // grid at a widget-local position. No release event follows.
    void Click(QPoint pos, bool dbl = false) {
        QMouseEvent press(dbl ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, QPointF(pos),
                          QPointF(grid.mapToGlobal(pos)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&grid, &press);
    }
    // SetCurSel comes first so the row is scrolled into view and RowRect gives on-screen
    // coordinates. The click lands 20 pixels right of the column divider, inside the value column,
    // at the row's vertical centre.
    void ClickValue(CPropertyItem* item) {
        grid.SetCurSel(item);  // scrolls it into view
        QRect r = grid.RowRect(item);
        Click(QPoint(grid.GetLeftColumnWidth() + 20, r.center().y()));
    }
    // Sends only a key press, with no release, directly to w, whatever widget has focus.
    void Key(QWidget* w, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
    // Paints through the grid's own Render into an offscreen image of the widget's size, so pixel
    // checks read exactly what the grid draws.
    QImage Picture() {
        QImage img(grid.size(), QImage::Format_RGB32);
        QPainter p(&img);
        grid.Render(p);
        return img;
    }

    CPropertyGridCtrl grid;
};

// Fully expanded gives 52 rows and all collapsed leaves 6. Collapsing the second group drops the
// count to 41, so that group lists 11 rows.
TEST_F(PropertyGridCtrlTest, GroupsExpandAndCollapse) {
    EXPECT_EQ(grid.Rows().size(), 52u);
    grid.ExpandAll(false);
    EXPECT_EQ(grid.Rows().size(), 6u);
    grid.ExpandAll(true);
    EXPECT_EQ(grid.Rows().size(), 52u);
    // The +/- box of the second group, then a double click on its name.
    CPropertyGroup* g2 = grid.Model().GetProperty(1);
    // x = RowHeight / 2 hits the +/- box at the left end of the group row, where a single press
    // toggles it. At x = 100 on the name, a double click is used to expand it again.
    Click(QPoint(grid.RowHeight() / 2, grid.RowRect(g2).center().y()));
    EXPECT_FALSE(g2->IsExpanded());
    EXPECT_EQ(grid.Rows().size(), 41u);
    Click(QPoint(100, grid.RowRect(g2).center().y()), true);
    EXPECT_TRUE(g2->IsExpanded());
}

TEST_F(PropertyGridCtrlTest, IntegerEditorTakesDigitsAndMinusOnly) {
    CPropertyItem* item = Item(107);
    ClickValue(item);
    auto* edit = qobject_cast<QLineEdit*>(grid.InPlaceEditor());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->objectName(), "3");
    EXPECT_EQ(grid.GetCurSel(), item);
    EXPECT_EQ(edit->text(), "185");
    // Empty text and a lone minus are Acceptable, so the field can be cleared or a negative number
    // started. Letters and a decimal point are not.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"12", true}, {"-3", true}, {"12a", false}, {"1.5", false}, {"", true}, {"-", true}};
    for (const auto& c : cases) {
        QString s = c.text;
        int pos = 0;
        EXPECT_EQ(edit->validator()->validate(s, pos) == QValidator::Acceptable, c.ok) << c.text;
    }
    // Return commits and closes the editor, and the item is marked modified. The grid shows a
    // modified value in bold, while the untouched item 108 keeps a regular font.
    edit->setText("200");
    Key(edit, Qt::Key_Return);
    EXPECT_EQ(grid.InPlaceEditor(), nullptr);
    EXPECT_EQ(item->GetRawValue(), 200);
    EXPECT_TRUE(item->IsModified());
    EXPECT_TRUE(grid.ValueFont(item).bold());
    EXPECT_FALSE(grid.ValueFont(Item(108)).bold());
}

TEST_F(PropertyGridCtrlTest, TypedKeysPassTheEditorsCharacterFilter) {
    // Real key input: the validator drops what the item does not take, and Enter commits.
    struct Case {
        uint32_t reg;
        const char* typed;
        const char* shown;
        int raw;
    };
    // Keys are typed one by one, and the validator drops each character it rejects, so "1a9 0"
    // shows "190". For item 141 the raw value is the number times 100: "50.55" gives 5055, and
    // "55,5" gives 5550 with the comma read as a point.
    const Case cases[] = {
        {107, "1a9 0", "190", 190},  // integer: digits and minus
        {107, "2.0,5", "205", 205},
        {141, "50.5x5", "50.55", 5055},  // fixed point: also point and comma
        {141, "55,5e", "55,5", 5550},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CPropertyItem* item = Item(c.reg);
        ClickValue(item);
        auto* edit = qobject_cast<QLineEdit*>(grid.InPlaceEditor());
        ASSERT_NE(edit, nullptr);
        // Select-all followed by Delete empties the field, so the typed text replaces the old
        // value instead of being inserted into it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), QString(c.shown));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(grid.InPlaceEditor(), nullptr);
        EXPECT_EQ(item->GetRawValue(), c.raw);
    }
}

TEST_F(PropertyGridCtrlTest, FixedPointEditorAndEscape) {
    CPropertyItem* item = Item(141);
    ClickValue(item);
    auto* edit = qobject_cast<QLineEdit*>(grid.InPlaceEditor());
    ASSERT_NE(edit, nullptr);
    // The fixed-point validator accepts a mix of digits, commas, points and a minus as Acceptable,
    // but rejects an exponent letter outright.
    QString s = "12,5.-";
    int pos = 0;
    EXPECT_EQ(edit->validator()->validate(s, pos), QValidator::Acceptable);
    s = "1e5";
    EXPECT_EQ(edit->validator()->validate(s, pos), QValidator::Invalid);
    // Escape discards the typed "60", and the raw value stays at the model's 5100.
    edit->setText("60");
    Key(edit, Qt::Key_Escape);
    EXPECT_EQ(item->GetRawValue(), 5100);
    ClickValue(item);
    edit = qobject_cast<QLineEdit*>(grid.InPlaceEditor());
    ASSERT_NE(edit, nullptr);
    // A value set from outside shows in the open editor.
    item->SetRawValue(5200);
    EXPECT_EQ(edit->text(), "52.00");
    // 50.555 is rounded to the two-decimal step, 50.56, which is stored as 5056. Keypad Enter
    // commits just like Return.
    edit->setText("50.555");
    Key(edit, Qt::Key_Enter);
    EXPECT_EQ(item->GetRawValue(), 5056) << "rounded to the step";
}

// A list item opens a non-editable combo box of its five options, and the raw value stored is the
// chosen index. activated is emitted by hand because setCurrentIndex alone does not emit it.
TEST_F(PropertyGridCtrlTest, ListEditorIsADropDownOfTheOptions) {
    CPropertyItem* item = Item(137);
    ClickValue(item);
    auto* combo = qobject_cast<QComboBox*>(grid.InPlaceEditor());
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    ASSERT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->currentText(), "9600");
    combo->setCurrentIndex(4);
    emit combo->activated(4);
    EXPECT_EQ(grid.InPlaceEditor(), nullptr);
    EXPECT_EQ(item->GetRawValue(), 4);
    EXPECT_TRUE(item->IsModified());
}

// FormatProperty still returns the real value, and only DisplayText masks it, while a non-secret
// item displays its plain text. The editor uses password echo, and Return still stores the typed
// number.
TEST_F(PropertyGridCtrlTest, ThePasswordIsNeverShownInTheClear) {
    CPropertyItem* password = Item(101);
    ASSERT_TRUE(password->IsSecret());
    EXPECT_EQ(password->FormatProperty(), u"547") << "the value itself is kept";
    EXPECT_FALSE(CPropertyGridCtrl::DisplayText(password).contains("547"));
    EXPECT_EQ(CPropertyGridCtrl::DisplayText(Item(103)), "2");
    ClickValue(password);
    auto* edit = qobject_cast<QLineEdit*>(grid.InPlaceEditor());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    edit->setText("123");
    Key(edit, Qt::Key_Return);
    EXPECT_EQ(password->GetRawValue(), 123);
    for (uint32_t reg : {100u, 102u, 103u, 107u}) EXPECT_FALSE(Item(reg)->IsSecret()) << reg;
}

// The first repaint fills the cache. Two later value changes followed by one repaint add exactly
// one render, so rendering follows paints after a change, not each change.
TEST_F(PropertyGridCtrlTest, PictureIsRedrawnOnlyAfterAChange) {
    grid.repaint();
    const int before = grid.RenderCount();
    grid.repaint();
    grid.repaint();
    EXPECT_EQ(grid.RenderCount(), before) << "painting without a change copies the cache";
    Item(140)->SetRawValue(Item(140)->GetRawValue());  // equal to the reference: redraw only
    Item(140)->SetRawValue(12);
    grid.repaint();
    EXPECT_EQ(grid.RenderCount(), before + 1);
}

// The owner callback is called once for a single SetRawValue and receives the changed item.
TEST_F(PropertyGridCtrlTest, ChangeNotificationReachesTheOwner) {
    std::vector<CPropertyItem*> told;
    grid.m_onPropertyChanged = [&](CPropertyItem* i) { told.push_back(i); };
    Item(140)->SetRawValue(11);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], Item(140));
}

// Each expected colour is one set in SetUp: the third for group rows, the first for the name
// column, the fifth for the description pane and the seventh at the column boundary. Samples sit a
// few pixels inside the edges.
TEST_F(PropertyGridCtrlTest, ColoursOfRowsAndDescription) {
    QImage img = Picture();
    QRect g1 = grid.RowRect(grid.Model().GetProperty(0));
    EXPECT_EQ(QColor(img.pixel(g1.right() - 3, g1.top() + 2)), QColor(157, 237, 137));
    QRect item = grid.RowRect(Item(101));
    EXPECT_EQ(QColor(img.pixel(grid.GetLeftColumnWidth() - 3, item.top() + 1)), QColor(255, 245, 214));
    QRect d = grid.DescriptionRect();
    EXPECT_EQ(d.height(), grid.GetDescriptionHeight());
    EXPECT_EQ(QColor(img.pixel(d.center())), QColor(227, 255, 234));
    EXPECT_EQ(QColor(img.pixel(grid.GetLeftColumnWidth(), item.center().y())), QColor(64, 125, 237));
}

TEST_F(PropertyGridCtrlTest, DescriptionShowsNameRangeAndText) {
    // Draws one item's description on a white 400x200 image and returns the first and last pixel
    // rows holding any non-white pixel, or -1 for both if nothing is drawn. The break stops
    // scanning a row at its first ink pixel.
    auto lastInk = [](const CPropertyItem& item, QRect rect) {
        QImage img(400, 200, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            CPropertyGridCtrl::DrawDescription(p, rect, &item);
        }
        int first = -1, last = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != qRgb(255, 255, 255)) {
                    if (first < 0) first = y;
                    last = y;
                    break;
                }
        return std::make_pair(first, last);
    };
    const QRect all(0, 0, 400, 200);
    // Both items share name and range, so any difference in ink extent comes only from the
    // description text.
    CMyPropertyInt bare(u"Name", 180, 5, 900, u"", nullptr);
    CMyPropertyInt full(u"Name", 180, 5, 900,
                        u"A description long enough to need more than one line of its own here", nullptr);
    auto [top, bareEnd] = lastInk(bare, all);
    auto [top2, fullEnd] = lastInk(full, all);
    EXPECT_GE(top, 0);
    EXPECT_LT(top, 16) << "the name starts at the top";
    EXPECT_GT(bareEnd, 16 + 2) << "the range line lies below the name";
    EXPECT_GT(fullEnd, bareEnd + 15) << "the description lies below the range line";
    // Nothing is drawn outside the rectangle given.
    auto [ctop, cend] = lastInk(full, QRect(0, 0, 400, 40));
    EXPECT_LE(cend, 40);
}

// Removing every item while an editor is open must close the editor, clear the selection and empty
// the rows. Painting and event processing afterwards must not reach the removed items.
TEST_F(PropertyGridCtrlTest, RemovingItemsWhileEditingIsSafe) {
    ClickValue(Item(107));
    ASSERT_NE(grid.InPlaceEditor(), nullptr);
    FreeParameterInfoData(grid.Model());
    grid.Model().RemoveAll();
    EXPECT_EQ(grid.InPlaceEditor(), nullptr);
    EXPECT_EQ(grid.GetCurSel(), nullptr);
    EXPECT_TRUE(grid.Rows().empty());
    Picture();
    QApplication::processEvents();
}

// Down moves the selection from item 100 to the next row, item 101. Return on the grid itself then
// opens the in-place editor for the selected item.
TEST_F(PropertyGridCtrlTest, KeyboardMovesTheSelection) {
    grid.SetCurSel(Item(100));
    Key(&grid, Qt::Key_Down);
    EXPECT_EQ(grid.GetCurSel(), Item(101));
    Key(&grid, Qt::Key_Return);
    EXPECT_NE(qobject_cast<QLineEdit*>(grid.InPlaceEditor()), nullptr);
}

// A value limited or rounded while typing is told in the description pane,
// under the range line; the next edit replaces the note and selecting another
// item clears it.
TEST_F(PropertyGridCtrlTest, TypedValueNoteShowsInTheDescriptionPane) {
    // Appends the two note formats to the test language, where %1 is the typed text and %2 the
    // value taken.
    LoadLanguage(std::string(kTestLanguage) + "TEXT_EDIT_CLAMPED=%1 is out of range: set to %2.\n" +
                 "TEXT_EDIT_ROUNDED=%1 rounded to %2.\n");
    auto type = [&](CPropertyItem* item, const char* text) {
        ClickValue(item);
        auto* edit = qobject_cast<QLineEdit*>(grid.InPlaceEditor());
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_EQ(grid.InPlaceEditor(), nullptr);
    };
    // Pixels of the note's red in the description pane.
    auto noteInk = [&] {
        const QImage img = Picture();
        const QRect d = grid.DescriptionRect();
        int n = 0;
        for (int y = d.top(); y <= d.bottom(); ++y)
            for (int x = d.left(); x <= d.right(); ++x) {
                const QColor c(img.pixel(x, y));
                n += c.red() > c.green() + 80 && c.red() > c.blue() + 80;
            }
        return n;
    };
    CPropertyItem* umin = Item(107);  // 140 to 230
    CPropertyItem* fmax = Item(141);  // 50.10 to 65.00, two decimals
    EXPECT_EQ(noteInk(), 0);

    // 999 is above the maximum, so it is clamped to 230 and reported, and the selection stays on
    // the edited item.
    type(umin, "999");
    EXPECT_EQ(umin->GetRawValue(), 230);
    EXPECT_EQ(grid.GetCurSel(), umin);
    EXPECT_EQ(grid.EditNote(), "999 is out of range: set to 230.");
    EXPECT_GT(noteInk(), 20);

    type(fmax, "50.555");
    EXPECT_EQ(fmax->GetRawValue(), 5056);
    EXPECT_EQ(grid.EditNote(), "50.555 rounded to 50.56.");
    EXPECT_GT(noteInk(), 20);

    // A value taken as typed replaces the note with none.
    type(fmax, "52");
    EXPECT_EQ(fmax->GetRawValue(), 5200);
    EXPECT_EQ(grid.EditNote(), "");
    EXPECT_EQ(noteInk(), 0);

    // Selecting another item, by mouse or keyboard, clears it.
    type(fmax, "70");
    // 70 exceeds the maximum, so the note gives the limit in the item's two-decimal form, 65.00.
    EXPECT_EQ(grid.EditNote(), "70 is out of range: set to 65.00.");
    CPropertyItem* above = Item(140);  // the row above it, in view
    // Makes sure the row above is visible, so the press at x = 20 in the name column lands on it.
    ASSERT_TRUE(grid.ListRect().contains(grid.RowRect(above)));
    Click(QPoint(20, grid.RowRect(above).center().y()));
    EXPECT_EQ(grid.GetCurSel(), above);
    EXPECT_EQ(grid.EditNote(), "");
    EXPECT_EQ(noteInk(), 0);
    type(umin, "100");
    // 100 is below the minimum, so it is raised to 140.
    EXPECT_EQ(grid.EditNote(), "100 is out of range: set to 140.");
    Key(&grid, Qt::Key_Down);
    EXPECT_EQ(grid.EditNote(), "");
    // An edit left with Escape takes nothing and tells nothing.
    type(umin, "5");
    // The "5" typed just before is clamped to 140. Reopening, typing 999 and pressing Escape keeps
    // 140 and leaves no note.
    ClickValue(umin);
    auto* edit = qobject_cast<QLineEdit*>(grid.InPlaceEditor());
    ASSERT_NE(edit, nullptr);
    edit->setText("999");
    Key(edit, Qt::Key_Escape);
    EXPECT_EQ(umin->GetRawValue(), 140);
    EXPECT_EQ(grid.EditNote(), "");
}

}  // namespace
