#include "controls/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "base/AppSettings.h"
#include "controls/ControlPaint.h"

namespace Icons {

namespace {

enum class Shape { Bar, Round };

struct LampSpec {
    int id;
    Shape shape;
    COLORREF outline;
    COLORREF fill;
};

constexpr COLORREF kOlive = RGB(128, 128, 0);
constexpr COLORREF kBrown = RGB(120, 90, 0);

constexpr LampSpec kLamps[] = {
    {IDI_BAR_GREEN_ON, Shape::Bar, kOlive, RGB(29, 233, 0)},
    {IDI_BAR_GREEN_OFF, Shape::Bar, kOlive, RGB(0, 92, 23)},
    {IDI_BAR_AMBER_ON, Shape::Bar, kOlive, RGB(255, 200, 35)},
    {IDI_BAR_AMBER_OFF, Shape::Bar, kOlive, RGB(120, 90, 0)},
    {IDI_LIST_GREEN_OFF, Shape::Bar, kBrown, RGB(0, 92, 23)},
    {IDI_LIST_GREEN_ON, Shape::Bar, kBrown, RGB(29, 233, 0)},
    {IDI_LIST_RED_OFF, Shape::Bar, kBrown, RGB(120, 0, 0)},
    {IDI_LIST_RED_ON, Shape::Bar, kBrown, RGB(254, 7, 7)},
    {IDI_LIST_AMBER_OFF, Shape::Bar, kBrown, RGB(120, 90, 0)},
    {IDI_LIST_AMBER_ON, Shape::Bar, kBrown, RGB(255, 200, 35)},
    {IDI_ROUND_GREEN_OFF, Shape::Round, kOlive, RGB(0, 92, 23)},
    {IDI_ROUND_GREEN_ON, Shape::Round, kOlive, RGB(29, 233, 0)},
};

const LampSpec* FindLamp(int id) {
    for (const LampSpec& l : kLamps)
        if (l.id == id) return &l;
    return nullptr;
}

// Whether pixel (x, y) lies in the lamp's shape. Bars lose a diagonal corner of
// about a seventh of their height; circles fill the inscribed ellipse.
bool Inside(Shape shape, int x, int y, int w, int h) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    if (shape == Shape::Bar) {
        const int c = std::max(1, std::min(w, h) / 7);
        return x + y >= c && (w - 1 - x) + y >= c && x + (h - 1 - y) >= c && (w - 1 - x) + (h - 1 - y) >= c;
    }
    const double rx = w / 2.0, ry = h / 2.0;
    const double dx = (x + 0.5 - rx) / rx, dy = (y + 0.5 - ry) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// Pixel-exact lamps: 1-pixel outline where a 4-neighbour is outside, fill within.
QImage RenderLamp(const LampSpec& lamp, int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const QRgb outline = ControlPaint::ToQColor(lamp.outline).rgb(),
               fill = ControlPaint::ToQColor(lamp.fill).rgb();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!Inside(lamp.shape, x, y, w, h)) continue;
            const bool edge = !Inside(lamp.shape, x - 1, y, w, h) || !Inside(lamp.shape, x + 1, y, w, h) ||
                              !Inside(lamp.shape, x, y - 1, w, h) || !Inside(lamp.shape, x, y + 1, w, h);
            img.setPixel(x, y, edge ? outline : fill);
        }
    }
    return img;
}

// The lamp's shape in logical pixels, for drawing at a finer pixel ratio: the
// bar's corners cut at 45 degrees by c, the circle the inscribed ellipse.
QPainterPath LampPath(Shape shape, const QRectF& r, qreal cut) {
    QPainterPath path;
    if (shape == Shape::Round) {
        path.addEllipse(r);
        return path;
    }
    const qreal l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    path.moveTo(l + cut, t);
    path.lineTo(rr - cut, t);
    path.lineTo(rr, t + cut);
    path.lineTo(rr, b - cut);
    path.lineTo(rr - cut, b);
    path.lineTo(l + cut, b);
    path.lineTo(l, b - cut);
    path.lineTo(l, t + cut);
    path.closeSubpath();
    return path;
}

// The same lamp drawn as a figure on device pixels: a one-logical-pixel outline
// around the fill, smooth edges instead of the enlarged steps of the 1x picture.
QImage RenderLampAt(const LampSpec& lamp, int w, int h, qreal ratio) {
    QImage img(qCeil(w * ratio), qCeil(h * ratio), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(ratio);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal cut = std::max(1, std::min(w, h) / 7);
    // An outline of width 1 along a 45-degree cut moves the cut in by 2 - sqrt(2).
    const qreal innerCut = std::max<qreal>(0.0, cut - (2.0 - std::sqrt(2.0)));
    p.setBrush(ControlPaint::ToQColor(lamp.outline));
    p.drawPath(LampPath(lamp.shape, QRectF(0, 0, w, h), cut));
    p.setBrush(ControlPaint::ToQColor(lamp.fill));
    p.drawPath(LampPath(lamp.shape, QRectF(1, 1, w - 2.0, h - 2.0), innerCut));
    return img;
}

// Shared tile of the two window icons: dark rounded square with the frame colour.
void DrawTile(QPainter& p) {
    p.setPen(QPen(QColor(201, 175, 137), 2.5));
    p.setBrush(QColor(51, 51, 55));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
}

// Two inputs, one output and the switch blade between them.
void DrawProgramIcon(QPainter& p) {
    DrawTile(p);
    const QColor in1(29, 233, 0), in2(255, 200, 35), out(57, 135, 214), blade(235, 235, 235);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(in1, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 20), QPointF(24, 20));
    p.setPen(QPen(in2, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 44), QPointF(24, 44));
    p.setPen(QPen(out, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(40, 32), QPointF(56, 32));
    p.setPen(QPen(blade, 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(40, 32), QPointF(26, 21));
    p.setPen(Qt::NoPen);
    p.setBrush(in1);
    p.drawEllipse(QPointF(25, 20), 4, 4);
    p.setBrush(in2);
    p.drawEllipse(QPointF(25, 44), 4, 4);
    p.setBrush(out);
    p.drawEllipse(QPointF(40, 32), 4.5, 4.5);
}

// Three sliders: the settings of the device.
void DrawParamsIcon(QPainter& p) {
    DrawTile(p);
    const QColor track(218, 218, 218), knob(57, 135, 214);
    const qreal rows[] = {18, 32, 46};
    const qreal knobs[] = {40, 22, 34};
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(track, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, rows[i]), QPointF(52, rows[i]));
        p.setPen(QPen(QColor(51, 51, 55), 1.5));
        p.setBrush(knob);
        p.drawRoundedRect(QRectF(knobs[i] - 4, rows[i] - 6, 8, 12), 2, 2);
    }
}

}  // namespace

// A day's curves on a grid: the log viewer.
void DrawViewerIcon(QPainter& p) {
    DrawTile(p);
    p.setPen(QPen(QColor(90, 90, 96), 1.5));
    for (qreal y : {20.0, 32.0, 44.0}) p.drawLine(QPointF(10, y), QPointF(54, y));
    p.setPen(QPen(QColor(218, 218, 218), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 12), QPointF(10, 52));
    p.drawLine(QPointF(10, 52), QPointF(54, 52));
    const QPointF volts[] = {{12, 24}, {20, 22}, {27, 23}, {33, 36}, {38, 35}, {44, 21}, {52, 22}};
    const QPointF freq[] = {{12, 42}, {22, 40}, {30, 44}, {38, 41}, {46, 45}, {52, 40}};
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(29, 233, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(volts, std::size(volts));
    p.setPen(QPen(QColor(57, 135, 214), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(freq, std::size(freq));
}

bool IsDrawnIcon(int id) {
    return id == IDI_PROGRAM || id == IDI_DEVICE_PARAMS || id == IDI_VIEWER;
}

bool IsKnownIcon(int id) {
    return IsDrawnIcon(id) || FindLamp(id) != nullptr;
}

QImage RenderIcon(int id, int w, int h, qreal pixelRatio) {
    if (w < 1 || h < 1) return {};
    // Below 1 (or nonsense) there is nothing finer to draw: the 1x picture.
    const bool fine = pixelRatio > 1.0 && pixelRatio < 16.0;
    if (const LampSpec* lamp = FindLamp(id))
        return fine ? RenderLampAt(*lamp, w, h, pixelRatio) : RenderLamp(*lamp, w, h);
    if (!IsDrawnIcon(id)) return {};
    const qreal ratio = fine ? pixelRatio : 1.0;
    QImage img(qCeil(w * ratio), qCeil(h * ratio), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(ratio);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(w / 64.0, h / 64.0);
    if (id == IDI_PROGRAM)
        DrawProgramIcon(p);
    else if (id == IDI_VIEWER)
        DrawViewerIcon(p);
    else
        DrawParamsIcon(p);
    return img;
}

QPixmap LoadIcon(int id, int w, int h, qreal pixelRatio) {
    const QImage img = RenderIcon(id, w, h, pixelRatio);
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

QIcon LoadIconSet(int id) {
    if (!IsKnownIcon(id)) return {};
    QIcon icon;
    for (int s : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(LoadIcon(id, s, s));
    return icon;
}

}  // namespace Icons
