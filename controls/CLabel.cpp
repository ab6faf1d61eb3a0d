/*
 * Draws one centred line, a value text and a unit text, straight in paintEvent with no cached
 * picture. Setters store a new value only when it changed and fits its length limit, then count a
 * request and call update(). Render draws the same line into an image of the widget's size.
 */
#include "controls/CLabel.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include "controls/ControlPaint.h"

using ControlPaint::ToQColor;

CLabel::CLabel(QWidget* parent)
    : QWidget(parent), m_clrText(ControlPaint::SysWindowText()), m_clrBack(ControlPaint::SysButtonFace()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CLabel::RequestRedraw() {
    ++m_nRenderCount;
    update();
}

void CLabel::SetText(const QString& text) {
    if (text.size() > kMaxText || text == m_szText) return;
    m_szText = text;
    RequestRedraw();
}

void CLabel::SetUnit(const QString& unit) {
    if (unit.size() > kMaxUnit || unit == m_szUnit) return;
    m_szUnit = unit;
    RequestRedraw();
}

void CLabel::SetColors(COLORREF clrText, COLORREF clrBack) {
    if (clrText != m_clrText) {
        m_clrText = clrText;
        // Changing both colours counts two requests; Qt merges the two update() calls into one
        // paint.
        RequestRedraw();
    }
    if (clrBack != m_clrBack) {
        m_clrBack = clrBack;
        RequestRedraw();
    }
}

void CLabel::SetLabelFont(int nHeight) {
    if (nHeight < 1) {
        // Clearing the font does not request a repaint either.
        m_hFont.reset();
        return;
    }
    m_hFont = ControlPaint::SansFont(nHeight, true);
}

QString CLabel::Line() const {
    // The text "12" with unit "V" gives "12 V"; an empty text gives a single space and no unit.
    return m_szText + QLatin1Char(' ') + (m_szText.isEmpty() ? QString() : m_szUnit);
}

QFont CLabel::LineFont() const {
    return m_hFont ? *m_hFont : font();
}

QPoint CLabel::LinePos(const QRect& r) const {
    const QFontMetrics fm(LineFont());
    const int w = fm.horizontalAdvance(Line());
    const int h = fm.height();
    // Integer halves: a 100-wide rect and a 31-wide line give x = left + 34.
    return {r.left() + (r.width() - w) / 2, r.top() + (r.height() - h) / 2};
}

void CLabel::DrawTo(QPainter& p, const QRect& r) const {
    p.fillRect(r, ToQColor(m_clrBack));
    const QFont f = LineFont();
    p.setFont(f);
    p.setPen(ToQColor(m_clrText));
    const QPoint pos = LinePos(r);
    // drawText takes a baseline point, so the ascent is added to the top from LinePos.
    p.drawText(QPoint(pos.x(), pos.y() + QFontMetrics(f).ascent()), Line());
}

QImage CLabel::Render() const {
    QImage img(size(), QImage::Format_RGB32);
    if (img.isNull()) return img;
    QPainter p(&img);
    DrawTo(p, rect());
    return img;
}

void CLabel::paintEvent(QPaintEvent*) {
    ++m_nPaintCount;
    QPainter p(this);
    DrawTo(p, rect());
}
