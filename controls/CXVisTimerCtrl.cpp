/*
 * Paints a timer as a cached picture: a bar filled from the left in proportion to a position
 * within a min..max span, a centred text over it and a two-pixel frame. SetTextRange and SetPos
 * store their values and call DrawTimer only when something changed; DrawTimer calls the inherited
 * Redraw. Render paints in layers: background, then bar and text only when the position is not
 * kIdle, and the frame last.
 */
#include "controls/CXVisTimerCtrl.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "controls/ControlPaint.h"

using ControlPaint::ToQColor;

CXVisTimerCtrl::CXVisTimerCtrl(QWidget* parent) : CCachedPictureCtrl(parent, kBack) {}

CXVisTimerCtrl::~CXVisTimerCtrl() = default;

QFont CXVisTimerCtrl::TextFont() {
    return ControlPaint::SansFont(kFontPixels, false);
}

void CXVisTimerCtrl::SetTextRange(const QString& text, int nMin, int nMax) {
    if (text == m_strText && nMin == m_nMin && nMax == m_nMax) return;
    m_strText = text;
    m_nMin = nMin;
    m_nMax = nMax;
    DrawTimer();
}

void CXVisTimerCtrl::SetPos(int nPos) {
    if (nPos == m_nPos) return;
    m_nPos = nPos;
    DrawTimer();
}

int CXVisTimerCtrl::BarWidth() const {
    if (m_nPos == kIdle || m_nPos <= m_nMin) return 0;
    // An empty or inverted span has no proportion to show; the 64-bit product keeps
    // far-out positions from overflowing.
    const long long span = static_cast<long long>(m_nMax) - m_nMin;
    if (span <= 0) return 0;
    // With the gallery's 410-pixel timer at 450 of 0..1800: 410 * 450 / 1800 = 102 pixels. A
    // position beyond the maximum is clamped to the full width by the next line.
    const long long w = static_cast<long long>(m_nWidth) * (static_cast<long long>(m_nPos) - m_nMin) / span;
    return static_cast<int>(std::min<long long>(w, m_nWidth));
}

void CXVisTimerCtrl::DrawTimer() {
    Redraw();
}

void CXVisTimerCtrl::Render(QImage& picture) {
    QPainter p(&picture);
    p.fillRect(m_rcClient, ToQColor(m_clrBack));
    // An idle timer shows no text even when text was set, so setting text alone never makes it
    // visible.
    if (m_nPos != kIdle) {
        const int bar = BarWidth();
        if (bar > 0) p.fillRect(QRect(0, 0, bar, m_nHeight), ToQColor(m_clrBar));
        if (!m_strText.isEmpty()) {
            const QFont f = TextFont();
            const QFontMetrics fm(f);
            p.setFont(f);
            p.setPen(ToQColor(kText));
            // Text wider than the control gives a negative left, and the text is cut off on both
            // sides; the baseline at top plus ascent centres the font's cell vertically.
            const int left = (m_nWidth - fm.horizontalAdvance(m_strText)) / 2;
            const int top = (m_nHeight - fm.height()) / 2;
            p.drawText(QPoint(left, top + fm.ascent()), m_strText);
        }
    }
    // 2-pixel frame centred on the lines x = 1, x = right - 1, y = 1, y = bottom - 1.
    const QColor frame = ToQColor(kFrame);
    const int w = m_nWidth, h = m_nHeight;
    p.fillRect(QRect(0, 0, w, 2), frame);
    p.fillRect(QRect(0, h - 2, w, 2), frame);
    p.fillRect(QRect(0, 0, 2, h), frame);
    p.fillRect(QRect(w - 2, 0, 2, h), frame);
}
