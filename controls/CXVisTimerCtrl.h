#pragma once
// A running timer: a bar filling from the left with a centred text over it.
// Renders into a picture of its own size; painting only copies it.
#include <QImage>
#include <QString>
#include <QWidget>

#include "AppSettings.h"  // COLORREF, RGB

class CXVisTimerCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr COLORREF kBack = RGB(208, 209, 193);
    static constexpr COLORREF kBar = RGB(89, 219, 75);
    static constexpr COLORREF kText = RGB(255, 255, 255);
    static constexpr COLORREF kFrame = RGB(201, 175, 137);
    static constexpr int kFontPixels = 20;
    static constexpr int kIdle = -1;

    explicit CXVisTimerCtrl(QWidget* parent = nullptr);
    ~CXVisTimerCtrl() override;

    // Stores all three and redraws when any of them changed.
    void SetTextRange(const QString& text, int nMin, int nMax);
    // Redraws when the position changed; kIdle (-1) shows only background and frame.
    void SetPos(int nPos);
    // Colours are only stored; the owner calls DrawTimer after setting them.
    void SetBackColor(COLORREF clr) { m_clrBack = clr; }
    void SetBarColor(COLORREF clr) { m_clrBar = clr; }
    void SetTextColor(COLORREF clr) { m_clrText = clr; }
    // Renders the whole picture and requests a repaint.
    void DrawTimer();

    // The picture that painting copies; catches up with a size change first (a
    // hidden widget gets its resize event only when shown).
    const QImage& Picture();
    QString GetText() const { return m_strText; }
    int GetPos() const { return m_nPos; }
    int GetMin() const { return m_nMin; }
    int GetMax() const { return m_nMax; }
    // Width of the filled part for the current values (0 when idle or at the minimum).
    int BarWidth() const;
    int RenderCount() const { return m_nRenderCount; }
    int PaintCount() const { return m_nPaintCount; }
    static QFont TextFont();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Attach();
    bool Reattach();
    void SyncSize();

    COLORREF m_clrBack = kBack;
    COLORREF m_clrBar = kBar;
    COLORREF m_clrText = kText;
    QString m_strText;
    int m_nPos = kIdle;
    int m_nMin = 0;
    int m_nMax = 1;
    bool m_bDrawn = false;
    QImage m_bmpMem;
    QRect m_rcClient;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nRenderCount = 0;
    int m_nPaintCount = 0;
};
