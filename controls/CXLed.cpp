#include "controls/CXLed.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>

#include "controls/Icons.h"

CXLed::CXLed(QWidget* parent) : QWidget(parent) {
    // The transparent corners must show the parent, so no opaque-paint flag here;
    // the lamp itself never fills a background.
    setAttribute(Qt::WA_NoSystemBackground);
    m_nTimer = startTimer(kBlinkPeriodMs);
}

CXLed::~CXLed() {
    if (m_nTimer) killTimer(m_nTimer);
}

void CXLed::SetIcons(int nIconOn, int nIconOff, int cx, int cy) {
    m_nIconOn = nIconOn;
    m_nIconOff = nIconOff;
    m_cxOn = m_cxOff = cx;
    m_cyOn = m_cyOff = cy;
    RenderPictures(devicePixelRatioF());
    m_nState = 0;
    RequestRedraw();
}

void CXLed::RenderPictures(qreal ratio) {
    m_hIconOn = Icons::RenderIcon(m_nIconOn, m_cxOn, m_cyOn, ratio);
    m_hIconOff = Icons::RenderIcon(m_nIconOff, m_cxOff, m_cyOff, ratio);
}

void CXLed::SetState(bool bOn) {
    const int state = bOn ? 1 : 0;
    if (state == m_nState) return;
    m_nState = state;
    RequestRedraw();
}

void CXLed::SetBlink(bool bBlink) {
    if (bBlink == m_bBlink) return;
    m_bBlink = bBlink;
    RequestRedraw();
}

void CXLed::OnTimerTick() {
    if (!m_bBlink) return;
    if (++m_nBlinkTicks < kTicksPerPhase) return;
    m_bBlinkPhase = !m_bBlinkPhase;
    m_nBlinkTicks = 0;
    // An off lamp shows its off picture in both phases.
    if (m_nState == 1) RequestRedraw();
}

void CXLed::DrawTo(QPainter& painter) const {
    const bool on = ShowsOnPicture();
    const QImage& icon = on ? m_hIconOn : m_hIconOff;
    if (icon.isNull()) return;
    const QRect target(0, 0, on ? m_cxOn : m_cxOff, on ? m_cyOn : m_cyOff);
    painter.drawImage(target, icon);
}

QImage CXLed::Render() const {
    QImage img(size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    DrawTo(p);
    return img;
}

void CXLed::RequestRedraw() {
    ++m_nRenderCount;
    update();
}

void CXLed::paintEvent(QPaintEvent*) {
    ++m_nPaintCount;
    // On a screen of another pixel ratio than the pictures were drawn for
    // (moved, or the ratio changed), draw them again rather than scale them.
    const qreal ratio = devicePixelRatioF();
    const QImage& shown = ShowsOnPicture() ? m_hIconOn : m_hIconOff;
    if (!shown.isNull() && !qFuzzyCompare(shown.devicePixelRatio(), std::max<qreal>(ratio, 1.0)))
        RenderPictures(ratio);
    QPainter p(this);
    DrawTo(p);
}

void CXLed::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_nTimer)
        OnTimerTick();
    else
        QWidget::timerEvent(event);
}
