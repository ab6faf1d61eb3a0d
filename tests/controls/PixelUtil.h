#pragma once
// Pixel helpers for the control tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <ostream>

#include "base/AppSettings.h"

inline QRgb Rgb(COLORREF c) {
    return qRgb(int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c)));
}
inline COLORREF At(const QImage& img, int x, int y) {
    const QColor c = img.pixelColor(x, y);
    return RGB(unsigned(c.red()), unsigned(c.green()), unsigned(c.blue()));
}
inline COLORREF FromQColor(const QColor& c) {
    return RGB(unsigned(c.red()), unsigned(c.green()), unsigned(c.blue()));
}
inline COLORREF PaletteColor(QPalette::ColorRole role) {
    return FromQColor(QApplication::palette().color(role));
}

// Prints colours as RGB(r,g,b) in failure messages.
struct Clr {
    COLORREF c;
    bool operator==(const Clr& o) const { return c == o.c; }
};
inline std::ostream& operator<<(std::ostream& os, const Clr& c) {
    return os << "RGB(" << GetRValue(c.c) << "," << GetGValue(c.c) << "," << GetBValue(c.c) << ")";
}
inline Clr PixelAt(const QImage& img, int x, int y) {
    return {At(img, x, y)};
}

// Number of pixels in a rectangle whose colour differs from `back`.
inline int CountOther(const QImage& img, const QRect& r, COLORREF back) {
    int n = 0;
    const QRect rr = r.intersected(img.rect());
    for (int y = rr.top(); y <= rr.bottom(); ++y)
        for (int x = rr.left(); x <= rr.right(); ++x)
            if (At(img, x, y) != back) ++n;
    return n;
}

// Bounding box of the pixels that differ from `back` within r.
inline QRect InkBox(const QImage& img, const QRect& r, COLORREF back) {
    QRect box;
    const QRect rr = r.intersected(img.rect());
    for (int y = rr.top(); y <= rr.bottom(); ++y)
        for (int x = rr.left(); x <= rr.right(); ++x)
            if (At(img, x, y) != back) box |= QRect(x, y, 1, 1);
    return box;
}

// The widget as its own paintEvent shows it.
// A font of "height h" has a character cell (ascent + descent) of at most h
// pixels and loses at most the rounding of its em to whole pixels.
inline ::testing::AssertionResult HasCellHeight(const QFont& f, int h) {
    const QFontMetrics fm(f);
    const int cell = fm.ascent() + fm.descent();
    if (cell <= h && cell >= h - 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "cell " << cell << " (em " << f.pixelSize() << " px) for height " << h;
}

inline QImage Grabbed(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
