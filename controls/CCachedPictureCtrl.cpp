/*
 * Keeps a client-sized picture that a subclass's Render fills on Redraw, while paintEvent only
 * copies it. Attach sets the picture to an empty sunken frame. Reattach rebuilds the picture on a
 * size or ratio change, calling ClientResized before any render. SyncSize renders again only after
 * a first Redraw, so an undrawn control keeps its empty frame.
 */
#include "controls/CCachedPictureCtrl.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "controls/ControlPaint.h"

CCachedPictureCtrl::CCachedPictureCtrl(QWidget* parent, COLORREF back) : QWidget(parent), m_clrBack(back) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    Attach();
}

CCachedPictureCtrl::~CCachedPictureCtrl() = default;

// Takes the client size and shows the empty frame until the first render.
void CCachedPictureCtrl::Attach() {
    m_rcClient = rect();
    m_nWidth = m_rcClient.width();
    m_nHeight = m_rcClient.height();
    m_bmpMem = ControlPaint::EmptySunkenPicture(m_rcClient, m_clrBack, PictureRatio());
}

qreal CCachedPictureCtrl::PictureRatio() const {
    return std::max<qreal>(devicePixelRatioF(), 1.0);
}

bool CCachedPictureCtrl::Reattach() {
    // A new size, or a screen of another pixel ratio, needs a new picture.
    if (size() == m_rcClient.size() && qFuzzyCompare(m_bmpMem.devicePixelRatio(), PictureRatio()))
        return false;
    Attach();
    // Runs after m_nWidth and m_nHeight hold the new size, so a subclass can rescale from them.
    ClientResized();
    return true;
}

void CCachedPictureCtrl::SyncSize() {
    if (Reattach() && m_bDrawn) Redraw();
}

void CCachedPictureCtrl::resizeEvent(QResizeEvent*) {
    SyncSize();
}

const QImage& CCachedPictureCtrl::Picture() {
    SyncSize();
    return m_bmpMem;
}

void CCachedPictureCtrl::Redraw() {
    // Runs Reattach first, so Render always gets a picture of the current size.
    Reattach();
    ++m_nRenderCount;
    m_bDrawn = true;
    if (!m_bmpMem.isNull()) Render(m_bmpMem);
    update();
}

void CCachedPictureCtrl::paintEvent(QPaintEvent*) {
    SyncSize();
    ++m_nPaintCount;
    QPainter p(this);
    p.drawImage(0, 0, m_bmpMem);
}
