#pragma once
// The program's icons, drawn in code and looked up by their resource numbers.
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace Icons {

enum : int {
    IDI_PROGRAM = 128,        // program icon
    IDI_DEVICE_PARAMS = 145,  // device parameter dialog
    IDI_BAR_GREEN_ON = 146,   // 48 x 14 bar lamps of the relays
    IDI_BAR_GREEN_OFF = 147,
    IDI_BAR_AMBER_ON = 150,
    IDI_BAR_AMBER_OFF = 151,
    IDI_LIST_GREEN_OFF = 152,  // 30 x 14 lamps of the bit-status lists
    IDI_LIST_GREEN_ON = 153,
    IDI_LIST_RED_OFF = 154,
    IDI_LIST_RED_ON = 155,
    IDI_LIST_AMBER_OFF = 156,
    IDI_LIST_AMBER_ON = 157,
    IDI_ROUND_GREEN_OFF = 158,  // 18 x 18 round lamps of the contactor outputs
    IDI_ROUND_GREEN_ON = 159,
    IDI_VIEWER = 200,  // the log viewer qmPlot (its window and its menu entry)
};

// True for the numbers above.
bool IsKnownIcon(int id);

// The picture of icon `id` at w x h pixels, ARGB32 premultiplied, transparent
// outside its shape. A null image for an unknown id or a size below 1 x 1.
// Needs no QGuiApplication (tests and tools may call it bare).
// With a pixel ratio above 1 (a scaled screen) the picture has w x h times the
// ratio device pixels and that ratio, so it is drawn at w x h logical pixels
// without being scaled up; at 1 the lamps are the pixel-exact pictures.
QImage RenderIcon(int id, int w, int h, qreal pixelRatio = 1.0);

// The same as a pixmap (needs a QGuiApplication). Null for an unknown id.
QPixmap LoadIcon(int id, int w, int h, qreal pixelRatio = 1.0);

// The icon at the usual window-icon sizes (16 to 256); null for an unknown id.
QIcon LoadIconSet(int id);

}  // namespace Icons
