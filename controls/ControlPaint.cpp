#include "controls/ControlPaint.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QtMath>
#include <algorithm>

namespace ControlPaint {

namespace {
QPalette DesktopPalette() {
    // Without a GUI application there is no desktop palette; Qt's default one stands in.
    return qGuiApp ? QGuiApplication::palette() : QPalette(QColor(240, 240, 240));
}
}  // namespace

COLORREF SysButtonFace() {
    return ToColorRef(DesktopPalette().color(QPalette::Button));
}
COLORREF SysWindowText() {
    return ToColorRef(DesktopPalette().color(QPalette::WindowText));
}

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

namespace {

QFont CellFont(const QString& family, int cellHeight, bool bold) {
    QFont f(family);
    f.setStyleHint(family.contains(QLatin1String("Mono")) ? QFont::Monospace : QFont::SansSerif,
                   QFont::PreferAntialias);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    // The largest em whose cell fits the height; the cell of these families is
    // about 1.12 em, so the search starts just above and takes a step or two.
    int px = std::max(1, cellHeight * 2048 / 2288 + 1);
    for (; px > 1; --px) {
        f.setPixelSize(px);
        const QFontMetrics fm(f);
        if (fm.ascent() + fm.descent() <= cellHeight) break;
    }
    f.setPixelSize(px);
    return f;
}

}  // namespace

QFont SansFont(int cellHeight, bool bold) {
    return CellFont(QStringLiteral("Liberation Sans"), cellHeight, bold);
}

QFont MonoFont(int cellHeight, bool bold) {
    return CellFont(QStringLiteral("Liberation Mono"), cellHeight, bold);
}

QImage PictureOf(const QSize& size, qreal pixelRatio) {
    const qreal ratio = pixelRatio > 1.0 ? pixelRatio : 1.0;
    QImage img(qCeil(std::max(size.width(), 0) * ratio), qCeil(std::max(size.height(), 0) * ratio),
               QImage::Format_RGB32);
    if (!img.isNull()) img.setDevicePixelRatio(ratio);
    return img;
}

QImage EmptySunkenPicture(const QRect& rect, COLORREF back, qreal pixelRatio) {
    QImage img = PictureOf(rect.size(), pixelRatio);
    if (img.isNull()) return img;
    QPainter p(&img);
    p.fillRect(rect, ToQColor(back));
    DrawSunkenEdge(p, rect);
    return img;
}

}  // namespace ControlPaint
