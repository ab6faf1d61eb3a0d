#include "controls/CXProgressCtrl.h"

#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "controls/ControlPaint.h"

using ControlPaint::ToQColor;

namespace {
// Truncates value x scale to an int; values out of int range saturate instead of
// being undefined.
int ScaledX(int value, float scale) {
    const float f = static_cast<float>(value) * scale;
    if (!(f == f)) return 0;  // NaN
    if (f >= static_cast<float>(INT_MAX)) return INT_MAX;
    if (f <= static_cast<float>(INT_MIN)) return INT_MIN;
    return static_cast<int>(f);
}
}  // namespace

CXProgressCtrl::CXProgressCtrl(QWidget* parent) : CCachedPictureCtrl(parent, kBack) {}

CXProgressCtrl::~CXProgressCtrl() = default;

void CXProgressCtrl::ClientResized() {
    // The scale is pixels per unit of this width, so a new width needs a new scale.
    if (m_bRangeSet) UpdateScale();
}

void CXProgressCtrl::UpdateScale() {
    m_fScale = static_cast<float>(m_nWidth) / static_cast<float>(m_nMax);
    m_nUpperX = ScaledX(m_nUpper, m_fScale);
    m_nLowerX = ScaledX(m_nLower, m_fScale);
}

void CXProgressCtrl::SetRange(int nMax) {
    SyncSize();
    // The first call always takes: the initial maximum of 100 comes with a scale of
    // 1.0 that does not fit the width yet.
    if (nMax <= 0 || (nMax == m_nMax && m_bRangeSet)) return;
    m_nMin = 0;
    m_nMax = nMax;
    m_bRangeSet = true;
    // Marks follow the new scale too, otherwise they would stay at the old pixels.
    UpdateScale();
    DrawBar();
}

void CXProgressCtrl::SetValue(int nValue) {
    SyncSize();
    if (nValue == m_nValue) return;
    m_nValue = nValue;
    DrawBar();
}

void CXProgressCtrl::SetMarks(int nUpper, int nLower) {
    SyncSize();
    if (nUpper == m_nUpper && nLower == m_nLower) return;
    m_nUpper = nUpper;
    m_nLower = nLower;
    m_nUpperX = ScaledX(nUpper, m_fScale);
    m_nLowerX = ScaledX(nLower, m_fScale);
    DrawBar();
}

int CXProgressCtrl::BarEnd() const {
    return ScaledX(m_nValue, m_fScale);
}

COLORREF CXProgressCtrl::EdgeColor(COLORREF c) {
    return RGB(GetRValue(c) * 66 / 100, GetGValue(c) * 66 / 100, GetBValue(c) * 66 / 100);
}

COLORREF CXProgressCtrl::TubeColorAt(COLORREF c, int y, int height) {
    const COLORREF e = EdgeColor(c);
    const int mid = height / 2;
    int num, den;
    if (y < mid) {
        num = y;  // edge colour at the top row, rising to c at mid
        den = mid;
    } else {
        num = (height - 1) - y;  // c at mid, falling to the edge colour at the bottom row
        den = (height - 1) - mid;
    }
    if (den <= 0) return y < mid ? e : c;
    num = std::clamp(num, 0, den);
    auto mix = [&](unsigned ce, unsigned cf) {
        // 16-bit channels as the gradient fill takes them, back to 8 bits.
        const int e16 = int(ce) << 8, f16 = int(cf) << 8;
        return unsigned((e16 + (f16 - e16) * num / den) >> 8);
    };
    return RGB(mix(GetRValue(e), GetRValue(c)), mix(GetGValue(e), GetGValue(c)),
               mix(GetBValue(e), GetBValue(c)));
}

// One tube segment over pixels [x0, x1) at full height, cut at the client edges.
// The tube is shaded per row of the picture's own pixels, so a scaled screen
// gets a finer gradient rather than enlarged bands.
void CXProgressCtrl::DrawSegment(QImage& img, int x0, int x1, COLORREF c) const {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, m_nWidth);
    if (x1 <= x0) return;
    const qreal ratio = img.devicePixelRatio();
    if (ratio != 1.0) {
        x0 = qRound(x0 * ratio);
        x1 = std::min(qRound(x1 * ratio), img.width());
    }
    const int rows = img.height();
    for (int y = 0; y < rows; ++y) {
        const COLORREF rc = TubeColorAt(c, y, rows);
        const QRgb px = qRgb(int(GetRValue(rc)), int(GetGValue(rc)), int(GetBValue(rc)));
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        std::fill(line + x0, line + x1, px);
    }
}

void CXProgressCtrl::DrawBar() {
    Redraw();
}

void CXProgressCtrl::Render(QImage& picture) {
    picture.fill(ToQColor(m_clrBack));
    const int x = BarEnd();
    const bool hasUpper = m_nUpper != 0, hasLower = m_nLower != 0;
    if (hasUpper && hasLower) {
        COLORREF c = m_clrBar;
        if (m_nValue <= m_nLower)
            c = m_clrBelow;
        else if (m_nValue > m_nUpper)
            c = m_clrAbove;
        DrawSegment(picture, 0, x, c);
    } else if (hasUpper) {
        if (m_nValue <= m_nUpper) {
            DrawSegment(picture, 0, x, m_clrBar);
        } else {
            DrawSegment(picture, 0, m_nUpperX, m_clrBar);
            DrawSegment(picture, std::min(m_nUpperX, m_nWidth) + 1, x, m_clrAbove);
        }
    } else if (hasLower) {
        DrawSegment(picture, 0, x, m_nValue > m_nLower ? m_clrBar : m_clrBelow);
    } else {
        DrawSegment(picture, 0, x, m_clrBar);
    }
    QPainter p(&picture);
    // A 2-pixel line centred on the mark covers the pixel before it and the mark's own.
    auto mark = [&](int markX, COLORREF c) {
        const int left = std::clamp(markX, -kMarkWidth, m_nWidth + kMarkWidth) - 1;
        p.fillRect(QRect(left, 0, kMarkWidth, m_nHeight), ToQColor(c));
    };
    if (hasLower) mark(m_nLowerX, m_clrLowerMark);
    if (hasUpper) mark(m_nUpperX, m_clrUpperMark);
    ControlPaint::DrawSunkenEdge(p, m_rcClient);
}
