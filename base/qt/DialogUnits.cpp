/*
 * Converts dialog-template units to pixels from the dialog font's average character width and
 * height, then places controls and fixes dialog sizes with them.
 */
#include "base/qt/DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

namespace DialogUnits {

QFont DialogFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

BaseUnits BaseUnitsOf(const QFont& font) {
    QFontMetrics fm(font);
    // Windows averages the widths of the 52 Latin letters, rounding up.
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average over 52 letters, rounded to nearest: an advance of 338 gives 338/26 = 13, then
    // (13+1)/2 = 7.
    int width = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
    return {width > 0 ? width : 6, fm.height() > 0 ? fm.height() : 13};
}

static int MulDiv(int a, int b, int c) {
    // Rounds to the nearest value, halves up, for non-negative inputs.
    return (a * b + c / 2) / c;
}

QRect ToPixels(int x, int y, int w, int h, const BaseUnits& bu) {
    int left = MulDiv(x, bu.cx, 4);
    int top = MulDiv(y, bu.cy, 8);
    int right = MulDiv(x + w, bu.cx, 4);
    int bottom = MulDiv(y + h, bu.cy, 8);
    // Both edges are converted before subtracting, so controls that touch in dialog units also
    // touch in pixels.
    return QRect(left, top, right - left, bottom - top);
}

QRect ToPixels(int x, int y, int w, int h) {
    // Base units are measured on the first call and reused for every later one.
    static const BaseUnits bu = BaseUnitsOf(DialogFont());
    return ToPixels(x, y, w, h, bu);
}

void Place(QWidget* w, int x, int y, int cx, int cy) {
    w->setGeometry(ToPixels(x, y, cx, cy));
}

void PlaceControl(QWidget* control, const ControlPlace& place) {
    if (place.id != 0) control->setObjectName(QString::number(place.id));
    Place(control, place.x, place.y, place.cx, place.cy);
}

void SetUpDialog(QWidget* dialog, int cx, int cy) {
    dialog->setFont(DialogFont());
    dialog->setFixedSize(ToPixels(0, 0, cx, cy).size());
}

}  // namespace DialogUnits
