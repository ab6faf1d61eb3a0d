#pragma once
// Horizontal bar gauge with optional lower and upper limit marks.
#include "controls/CCachedPictureCtrl.h"

class CXProgressCtrl : public CCachedPictureCtrl {
    Q_OBJECT
public:
    explicit CXProgressCtrl(QWidget* parent = nullptr);
    ~CXProgressCtrl() override;

    // Range 0..nMax (nMax > 0; other values are ignored). Recomputes the scale
    // (pixels per unit) and the mark positions, and redraws when nMax changed or
    // on the first call.
    void SetRange(int nMax);
    // Redraws when the value changed.
    void SetValue(int nValue);
    // Marks in value units, 0 = no mark. Redraws when the pair changed.
    void SetMarks(int nUpper, int nLower);
    // Renders the whole picture and requests a repaint.
    void DrawBar();

    int GetValue() const { return m_nValue; }
    int GetMax() const { return m_nMax; }
    int GetUpper() const { return m_nUpper; }
    int GetLower() const { return m_nLower; }
    int GetUpperX() const { return m_nUpperX; }
    int GetLowerX() const { return m_nLowerX; }
    float GetScale() const { return m_fScale; }
    // Pixels filled by the current value (before clipping to the width).
    int BarEnd() const;

    // Edge colour of the tube: each channel c becomes c * 66 / 100.
    static COLORREF EdgeColor(COLORREF c);
    // Colour of row y (0 = top) of a tube segment of colour c in a bar of the given
    // height: edge colour at the top and bottom rows, c at row height / 2.
    static COLORREF TubeColorAt(COLORREF c, int y, int height);

    static constexpr COLORREF kBack = RGB(208, 209, 193);
    static constexpr COLORREF kBar = RGB(89, 219, 75);
    static constexpr COLORREF kBelow = RGB(255, 255, 0);
    static constexpr COLORREF kAbove = RGB(255, 255, 0);
    static constexpr COLORREF kMark = RGB(255, 0, 0);
    static constexpr int kMarkWidth = 2;

protected:
    void Render(QImage& picture) override;
    void ClientResized() override;

private:
    void UpdateScale();
    void DrawSegment(QImage& img, int x0, int x1, COLORREF c) const;

    int m_nUpperX = 0;
    int m_nLowerX = 0;
    int m_nUpper = 0;
    int m_nLower = 0;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    float m_fScale = 1.0f;
    bool m_bRangeSet = false;
    COLORREF m_clrBar = kBar;
    COLORREF m_clrBelow = kBelow;
    COLORREF m_clrAbove = kAbove;
    COLORREF m_clrLowerMark = kMark;
    COLORREF m_clrUpperMark = kMark;
};
