#pragma once
// A control that renders into a picture of its own size when something
// changes; painting only copies that picture. Until the first render it shows
// its background inside a sunken edge.
#include <QImage>
#include <QWidget>

#include "base/AppSettings.h"  // COLORREF, RGB

class CCachedPictureCtrl : public QWidget {
    Q_OBJECT
public:
    // The picture that painting copies (client size, RGB32, at the screen's pixel
    // ratio). A hidden widget gets its resize event only when shown, so this
    // catches up with a new size first.
    const QImage& Picture();

    int RenderCount() const { return m_nRenderCount; }
    int PaintCount() const { return m_nPaintCount; }

protected:
    CCachedPictureCtrl(QWidget* parent, COLORREF back);
    ~CCachedPictureCtrl() override;

    // Renders the whole picture and requests a repaint.
    void Redraw();
    // Catches up with a size change, rendering again if something was drawn before.
    void SyncSize();

    // Draws the control into the picture of client size; called only with a
    // picture that is not empty.
    virtual void Render(QImage& picture) = 0;
    // Called when the client size changed, before anything is rendered at it.
    virtual void ClientResized() {}

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    COLORREF m_clrBack;
    QRect m_rcClient;
    int m_nWidth = 0;
    int m_nHeight = 0;

    // The ratio the picture is drawn at: the screen's, never below 1.
    qreal PictureRatio() const;

private:
    void Attach();
    bool Reattach();

    bool m_bDrawn = false;
    QImage m_bmpMem;
    int m_nRenderCount = 0;
    int m_nPaintCount = 0;
};
