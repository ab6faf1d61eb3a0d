#pragma once
// Drawing helpers shared by the controls (not part of their public interface).
#include <QColor>
#include <QFont>
#include <QRect>

#include "base/AppSettings.h"

class QPainter;

namespace ControlPaint {

inline QColor ToQColor(COLORREF c) {
    return QColor(int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c)));
}
inline COLORREF ToColorRef(const QColor& c) {
    return RGB(unsigned(c.red()), unsigned(c.green()), unsigned(c.blue()));
}

// The desktop's colours standing in for the system button-face and window-text colours.
COLORREF SysButtonFace();
COLORREF SysWindowText();

// An opaque picture (RGB32) of a control's size in logical pixels, with as many
// device pixels as the pixel ratio gives: a painter on it draws in logical
// pixels, and it is copied to a scaled screen pixel for pixel. Null for an
// empty size.
QImage PictureOf(const QSize& size, qreal pixelRatio = 1.0);

// A picture of the given size in the background colour with a sunken edge:
// what a bar or a timer shows before its first drawing. Null for an empty size.
QImage EmptySunkenPicture(const QRect& rect, COLORREF back, qreal pixelRatio = 1.0);

// Two-pixel sunken border inside r: outer line dark above and left, light below
// and right; inner line darker above and left, lighter below and right.
void DrawSunkenEdge(QPainter& p, const QRect& r);

// "Arial" (its metric twin "Liberation Sans") at a font height as the windows
// give it: the height of the character cell, ascent plus descent, in pixels,
// not the size of the em. A 22-pixel font is a 20-pixel em.
QFont SansFont(int cellHeight, bool bold);
// "Courier New" (its metric twin "Liberation Mono"), the same way.
QFont MonoFont(int cellHeight, bool bold);

}  // namespace ControlPaint
