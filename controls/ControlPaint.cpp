#include "ControlPaint.h"

#include <QGuiApplication>
#include <algorithm>
#include <QPainter>
#include <QPalette>

namespace ControlPaint {

namespace {
QPalette DesktopPalette() {
    // Without a GUI application there is no desktop palette; Qt's default one stands in.
    return qGuiApp ? QGuiApplication::palette() : QPalette(QColor(240, 240, 240));
}
}  // namespace

COLORREF SysButtonFace() { return ToColorRef(DesktopPalette().color(QPalette::Button)); }
COLORREF SysWindowText() { return ToColorRef(DesktopPalette().color(QPalette::WindowText)); }

void DrawSunkenEdge(QPainter& p, const QRect& r) {
    if (r.width() < 2 || r.height() < 2) return;
    const QPalette pal = DesktopPalette();
    const int l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    // Outer: shadow above and left, highlight below and right (which owns the corners).
    p.fillRect(QRect(l, t, r.width() - 1, 1), pal.color(QPalette::Dark));
    p.fillRect(QRect(l, t, 1, r.height() - 1), pal.color(QPalette::Dark));
    p.fillRect(QRect(l, b, r.width(), 1), pal.color(QPalette::Light));
    p.fillRect(QRect(rr, t, 1, r.height()), pal.color(QPalette::Light));
    if (r.width() < 4 || r.height() < 4) return;
    p.fillRect(QRect(l + 1, t + 1, r.width() - 3, 1), pal.color(QPalette::Shadow));
    p.fillRect(QRect(l + 1, t + 1, 1, r.height() - 3), pal.color(QPalette::Shadow));
    p.fillRect(QRect(l + 1, b - 1, r.width() - 2, 1), pal.color(QPalette::Midlight));
    p.fillRect(QRect(rr - 1, t + 1, 1, r.height() - 2), pal.color(QPalette::Midlight));
}

QFont SansFont(int pixelSize, bool bold) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    f.setPixelSize(pixelSize > 0 ? pixelSize : 1);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

QImage EmptySunkenPicture(const QRect& rect, COLORREF back) {
    QImage img(std::max(rect.width(), 0), std::max(rect.height(), 0), QImage::Format_RGB32);
    if (img.isNull()) return img;
    QPainter p(&img);
    p.fillRect(rect, ToQColor(back));
    DrawSunkenEdge(p, rect);
    return img;
}

}  // namespace ControlPaint
