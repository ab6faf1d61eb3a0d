#pragma once
// A running timer: a bar filling from the left with a centred text over it.
#include <QString>

#include "controls/CCachedPictureCtrl.h"

class CXVisTimerCtrl : public CCachedPictureCtrl {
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
    // Renders the whole picture and requests a repaint.
    void DrawTimer();

    QString GetText() const { return m_strText; }
    int GetPos() const { return m_nPos; }
    int GetMin() const { return m_nMin; }
    int GetMax() const { return m_nMax; }
    // Width of the filled part for the current values (0 when idle or at the minimum).
    int BarWidth() const;
    static QFont TextFont();

protected:
    void Render(QImage& picture) override;

private:
    COLORREF m_clrBar = kBar;
    QString m_strText;
    int m_nPos = kIdle;
    int m_nMin = 0;
    int m_nMax = 1;
};
