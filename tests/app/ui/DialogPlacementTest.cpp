// Every dialog places its controls through one helper: a control lands on the
// pixels its template rectangle maps to and is found by its id.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>

#include "base/qt/DialogUnits.h"

namespace {

struct PlaceRow {
    const char* what;
    DialogUnits::ControlPlace place;
};

const PlaceRow kPlaces[] = {
    {"button of the main window", {1000, 518, 261, 135, 24}},
    {"one unit wide separator", {0, 256, 40, 1, 55}},
    {"text at the origin", {1019, 0, 0, 58, 8}},
    {"odd offsets that round", {1212, 3, 5, 7, 9}},
};

}  // namespace

TEST(DialogPlacement, ControlLandsOnItsTemplateRectangleAndCarriesItsId) {
    QDialog dialog;
    for (const PlaceRow& row : kPlaces) {
        SCOPED_TRACE(row.what);
        const auto& p = row.place;
        auto* button = DialogUnits::AddControl<QPushButton>(&dialog, p);
        EXPECT_EQ(button->parentWidget(), &dialog);
        EXPECT_EQ(button->geometry(), DialogUnits::ToPixels(p.x, p.y, p.cx, p.cy));
        EXPECT_EQ(button->objectName(), p.id != 0 ? QString::number(p.id) : QString());
    }
}

TEST(DialogPlacement, ControlWithoutIdKeepsItsOwnName) {
    QDialog dialog;
    auto* label = new QLabel(&dialog);
    label->setObjectName(QStringLiteral("separator"));
    DialogUnits::PlaceControl(label, {0, 14, 132, 129, 1});
    EXPECT_EQ(label->objectName(), QStringLiteral("separator"));
    EXPECT_EQ(label->geometry(), DialogUnits::ToPixels(14, 132, 129, 1));
}

// Controls that touch in the template touch on the screen: edges are mapped,
// not sizes, so rounding never opens a gap or an overlap between neighbours.
TEST(DialogPlacement, NeighboursInTheTemplateStayNeighbours) {
    QDialog dialog;
    for (int x = 0; x < 40; ++x) {
        for (int w = 1; w < 12; ++w) {
            auto* left = DialogUnits::AddControl<QLabel>(&dialog, {0, x, x, w, w});
            auto* right = DialogUnits::AddControl<QLabel>(&dialog, {0, x + w, x + w, 5, 5});
            EXPECT_EQ(left->geometry().right() + 1, right->geometry().left()) << x << " " << w;
            EXPECT_EQ(left->geometry().bottom() + 1, right->geometry().top()) << x << " " << w;
            delete left;
            delete right;
        }
    }
}

TEST(DialogPlacement, DialogGetsTheDialogFontAndAFixedSize) {
    QDialog dialog;
    DialogUnits::SetUpDialog(&dialog, 365, 185);
    const QSize expected = DialogUnits::ToPixels(0, 0, 365, 185).size();
    EXPECT_EQ(dialog.size(), expected);
    EXPECT_EQ(dialog.minimumSize(), expected);
    EXPECT_EQ(dialog.maximumSize(), expected);
    EXPECT_EQ(QFontInfo(dialog.font()).family(), QFontInfo(DialogUnits::DialogFont()).family());
    EXPECT_EQ(dialog.font().pointSize(), 8);
}
