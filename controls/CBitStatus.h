#pragma once
// A fixed list of conditions, one per row: a lamp and the condition's text.
// Active items blink; the list redraws itself on its own 300 ms clock.
#include <QFontMetrics>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "base/AppSettings.h"  // COLORREF

struct BitData {
    char16_t szText[128];  // at most 127 characters, zero-terminated
    int32_t nState;        // 1 = normal, 0 = active
    int32_t nColor;        // 0 = green, 1 = red, 2 = amber
    int32_t bBlink;        // 1 = blinks while active
};

class CBitStatus : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimerId = 1001;  // redraw and blink clock
    static constexpr int kTimerPeriodMs = 300;
    static constexpr int kRowPitch = 20;
    static constexpr int kLampX = 5;
    static constexpr int kLampTop = 15;  // first lamp below the top edge
    static constexpr int kLampW = 30;
    static constexpr int kLampH = 14;
    static constexpr int kTextX = 45;
    static constexpr int kFontPixels = 16;
    static constexpr int kMaxText = 127;

    explicit CBitStatus(QWidget* parent = nullptr);
    ~CBitStatus() override;

    // Appends a normal, red, blinking item; returns its index, or -1 (nothing
    // added) for a null text or one of 128 characters or more.
    int AddItem(const QString& text);
    // Active or normal; an index outside the list is ignored. Shows at the next tick.
    void SetItemActive(int index, bool active);
    // Takes effect at the next drawing.
    void SetColors(COLORREF clrText, COLORREF clrBack);
    // DrawList and a repaint request.
    void Redraw();
    // Renders the whole picture.
    void DrawList();
    // One tick of the 300 ms clock: flips the blink phase and redraws.
    void OnTimerTick();

    // The picture that painting copies; catches up with a size change first (a
    // hidden widget gets its resize event only when shown).
    const QImage& Picture();
    int GetItemCount() const { return static_cast<int>(m_aItems.size()); }
    const BitData& GetItem(int index) const { return m_aItems.at(static_cast<size_t>(index)); }
    bool GetDarkPhase() const { return m_bDarkPhase; }
    COLORREF GetTextColor() const { return m_clrText; }
    COLORREF GetBackColor() const { return m_clrBack; }
    // Where item i's lamp and text are drawn.
    static QRect LampRect(int index);
    QRect TextRect(int index) const;
    // Icon number of the lamp that item i shows now.
    int LampIconOf(int index) const;
    int RenderCount() const { return m_nRenderCount; }
    int PaintCount() const { return m_nPaintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The six lamps for this pixel ratio.
    void RenderLamps(qreal ratio);
    // The picture's pixel ratio: the screen's, never below 1.
    qreal PictureRatio() const;
    QFont ListFont() const;
    QRect TextRectWith(const QFontMetrics& fm, int index) const;
    bool Reallocate();
    void SyncSize();

    // True while the picture may differ from what a DrawList would give now.
    bool PictureMayChange() const;

    bool m_bDarkPhase = false;
    bool m_bPictureStale = true;
    QImage m_bmpMem;
    QImage m_hGreenOn, m_hGreenOff, m_hRedOn, m_hRedOff, m_hAmberOn, m_hAmberOff;
    QRect m_rcClient;
    COLORREF m_clrText = 0;
    COLORREF m_clrBack = 0;
    std::vector<BitData> m_aItems;
    int m_nTimer = 0;
    int m_nRenderCount = 0;
    int m_nPaintCount = 0;
};
