#pragma once
// Group frame: a 2-pixel frame with slightly rounded corners and a bold caption
// centred on its top edge, in the program's own colours.
#include <QImage>
#include <QString>
#include <QWidget>

#include "base/AppSettings.h"  // COLORREF

class CGroupStatic : public QWidget {
    Q_OBJECT
public:
    static constexpr COLORREF kFrame = RGB(201, 175, 137);
    static constexpr int kCaptionPixels = 16;
    static constexpr int kCaptionPad = 10;  // blank space each side of the caption

    explicit CGroupStatic(QWidget* parent = nullptr);

    // Shows at the next painting (like the window's first one); no repaint is requested.
    void SetCaption(const QString& caption);
    // Background inside and around the frame and behind the caption; repaints on a change.
    void SetBackColor(COLORREF clr);

    QString GetCaption() const { return m_strCaption; }
    COLORREF GetBackColor() const { return m_clrBack; }

    // Paints the whole control (every pixel) at the widget's size.
    void DrawTo(QPainter& painter) const;
    QImage Render() const;
    // Where the caption box lies (it may start left of 0 for a wide caption).
    QRect CaptionBox() const;
    // y of the frame's top line (half the caption height).
    int FrameTop() const;
    static QFont CaptionFont();
    int PaintCount() const { return m_nPaintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize CaptionSize() const;

    COLORREF m_clrBack;
    QString m_strCaption;
    int m_nPaintCount = 0;
};
