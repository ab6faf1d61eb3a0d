#pragma once
// Windows dialog templates place controls in dialog units; every window here
// converts them with the dialog font's base units through this one helper.
#include <QFont>
#include <QRect>

class QWidget;

namespace DialogUnits {

// The dialog font: the desktop's sans font at 8 points.
QFont DialogFont();

// Horizontal unit = average character width / 4, vertical = character height / 8.
struct BaseUnits {
    int cx;  // average character width in pixels
    int cy;  // character height in pixels
};
BaseUnits BaseUnitsOf(const QFont& font);

// Converts a rectangle given in dialog units (left, top, width, height) to pixels.
QRect ToPixels(int x, int y, int w, int h, const BaseUnits& bu);
QRect ToPixels(int x, int y, int w, int h);

// Sets geometry of a child from dialog units with the dialog font.
void Place(QWidget* w, int x, int y, int cx, int cy);

// A control as a dialog template lists it: its id (0: none) and its
// rectangle in dialog units.
struct ControlPlace {
    int id;
    int x, y, cx, cy;
};

// Places a control and names it by its id, so that the dialog's code and the
// tests find it by that id.
void PlaceControl(QWidget* control, const ControlPlace& place);

// Creates a control of type W in parent and places it.
template <class W>
W* AddControl(QWidget* parent, const ControlPlace& place) {
    auto* control = new W(parent);
    PlaceControl(control, place);
    return control;
}

// Sets the dialog font and fixes the dialog's client size, given in dialog units.
void SetUpDialog(QWidget* dialog, int cx, int cy);

}  // namespace DialogUnits
