#pragma once
// Two-picture lamp that can blink while it is on.
#include <QImage>
#include <QWidget>

class CXLed : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBlinkTimerId = 257;  // the lamp's own 100 ms clock
    static constexpr int kBlinkPeriodMs = 100;
    static constexpr int kTicksPerPhase = 3;  // 300 ms lit, 300 ms dark

    explicit CXLed(QWidget* parent = nullptr);
    ~CXLed() override;

    // Loads icons nIconOn / nIconOff (Icons.h numbers) at cx x cy pixels and turns
    // the lamp off. An unknown number leaves that picture empty.
    void SetIcons(int nIconOn, int nIconOff, int cx, int cy);
    // Redraws only when the state changes.
    void SetState(bool bOn);
    // Redraws when the flag changes, so a lamp that stops blinking is steady at once.
    void SetBlink(bool bBlink);

    // One tick of the 100 ms clock; timerEvent calls it, tests call it directly.
    void OnTimerTick();

    // Draws the current picture at (0, 0); transparent parts stay untouched.
    void DrawTo(QPainter& painter) const;
    // The lamp alone on a transparent image of the widget's size.
    QImage Render() const;

    int GetState() const { return m_nState; }
    bool GetBlink() const { return m_bBlink; }
    bool GetBlinkPhase() const { return m_bBlinkPhase; }
    // True when painting now shows the on picture.
    bool ShowsOnPicture() const { return m_nState == 1 && (!m_bBlink || m_bBlinkPhase); }
    QSize OnSize() const { return {m_cxOn, m_cyOn}; }
    QSize OffSize() const { return {m_cxOff, m_cyOff}; }
    // The pictures as drawn: at the pixel ratio of the lamp's screen.
    const QImage& OnPicture() const { return m_hIconOn; }
    const QImage& OffPicture() const { return m_hIconOff; }
    // Redraw requests made so far (each one is an update()).
    int RenderCount() const { return m_nRenderCount; }
    int PaintCount() const { return m_nPaintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void RequestRedraw();
    // Draws both pictures for this pixel ratio.
    void RenderPictures(qreal ratio);

    int m_nState = 0;
    int m_nIconOn = 0, m_nIconOff = 0;  // Icons.h numbers, to draw them again at another ratio
    QImage m_hIconOn;
    int m_cxOn = 0, m_cyOn = 0;
    QImage m_hIconOff;
    int m_cxOff = 0, m_cyOff = 0;
    bool m_bBlink = false;
    bool m_bBlinkPhase = false;  // true = lit; starts dark
    int m_nBlinkTicks = 0;
    int m_nTimer = 0;  // Qt's id of the kBlinkTimerId clock
    int m_nRenderCount = 0;
    int m_nPaintCount = 0;
};
