/*
 * Paints a group frame straight to the widget, with no cached picture. DrawTo fills every pixel,
 * draws a 2-pixel outline whose top line sits at half the caption height, then blanks a caption
 * box over that line and centres the caption in it. Render and paintEvent both go through DrawTo,
 * so an image matches the screen.
 */
#include "controls/CGroupStatic.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "controls/ControlPaint.h"

using ControlPaint::ToQColor;

CGroupStatic::CGroupStatic(QWidget* parent) : QWidget(parent), m_clrBack(ControlPaint::SysButtonFace()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGroupStatic::SetCaption(const QString& caption) {
    m_strCaption = caption;
}

void CGroupStatic::SetBackColor(COLORREF clr) {
    if (clr == m_clrBack) return;
    m_clrBack = clr;
    update();
}

QFont CGroupStatic::CaptionFont() {
    return ControlPaint::SansFont(kCaptionPixels, true);
}

QSize CGroupStatic::CaptionSize() const {
    // An empty caption measures 0 × 0, which puts the frame's top line at y = 0.
    if (m_strCaption.isEmpty()) return {0, 0};
    const QFontMetrics fm(CaptionFont());
    return {fm.horizontalAdvance(m_strCaption), fm.height()};
}

int CGroupStatic::FrameTop() const {
    // A caption 19 pixels high gives a frame top of 9.
    return CaptionSize().height() / 2;
}

QRect CGroupStatic::CaptionBox() const {
    const QSize cs = CaptionSize();
    // With a width of 200 and a caption 80 wide, left is 60 - 10 = 50, and the 100-wide box spans
    // 50 to 149.
    const int left = (width() - cs.width()) / 2 - kCaptionPad;
    // The box reaches at least through the frame's top line, so even an empty
    // caption keeps its blank slot there.
    const int h = std::max(cs.height(), FrameTop() + 1);
    return QRect(left, 0, cs.width() + 2 * kCaptionPad, h);
}

void CGroupStatic::DrawTo(QPainter& p) const {
    const int w = width(), h = height();
    const QColor back = ToQColor(m_clrBack), frame = ToQColor(kFrame);
    p.fillRect(QRect(0, 0, w, h), back);
    // 2-pixel outline centred on the figure from (1, top) to (w - 2, h - 2).
    const int t = FrameTop();
    // For w = 100, h = 60 and t = 9, the strips cover x 0 to 98 and y 8 to 58, so the last column
    // and the last row stay background.
    const int x0 = 0, x1 = w - 3, y0 = t - 1, y1 = h - 3;
    // A widget too small for both sides gets no outline, only the background and the caption.
    if (x1 > x0 && y1 > y0) {
        p.fillRect(QRect(x0, y0, x1 - x0 + 2, 2), frame);
        p.fillRect(QRect(x0, y1, x1 - x0 + 2, 2), frame);
        p.fillRect(QRect(x0, y0, 2, y1 - y0 + 2), frame);
        p.fillRect(QRect(x1, y0, 2, y1 - y0 + 2), frame);
        // The small corner arcs take the outermost corner pixel away.
        for (const QPoint& c :
             {QPoint(x0, y0), QPoint(x1 + 1, y0), QPoint(x0, y1 + 1), QPoint(x1 + 1, y1 + 1)})
            p.fillRect(QRect(c, QSize(1, 1)), back);
    }
    const QRect box = CaptionBox();
    p.fillRect(box, back);
    if (!m_strCaption.isEmpty()) {
        const QFont font = CaptionFont();
        p.setFont(font);
        p.setPen(frame);  // the caption in the frame's colour
        const QFontMetrics fm(font);
        // This centres the text within the box, so it lands kCaptionPad pixels inside the box's
        // left edge.
        const int tx = box.left() + (box.width() - fm.horizontalAdvance(m_strCaption)) / 2;
        p.drawText(QPoint(tx, box.top() + fm.ascent()), m_strCaption);
    }
}

QImage CGroupStatic::Render() const {
    QImage img(size(), QImage::Format_RGB32);
    if (img.isNull()) return img;
    QPainter p(&img);
    DrawTo(p);
    return img;
}

void CGroupStatic::paintEvent(QPaintEvent*) {
    ++m_nPaintCount;
    QPainter p(this);
    DrawTo(p);
}
