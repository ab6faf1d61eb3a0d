#pragma once
// One centred line: a value text and, after a space, a unit text.
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

#include "base/AppSettings.h"  // COLORREF

class CLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxText = 127;
    static constexpr int kMaxUnit = 63;

    explicit CLabel(QWidget* parent = nullptr);

    // Ignored when unchanged or longer than kMaxText; otherwise repaints.
    void SetText(const QString& text);
    // The same for the unit, limit kMaxUnit.
    void SetUnit(const QString& unit);
    // Each colour that changes requests a repaint.
    void SetColors(COLORREF clrText, COLORREF clrBack);
    // Bold sans of that pixel height; shows at the next repaint (none is requested).
    // A height below 1 drops the own font and the control's font is used again.
    void SetLabelFont(int nHeight);

    QString GetText() const { return m_szText; }
    QString GetUnit() const { return m_szUnit; }
    COLORREF GetTextColor() const { return m_clrText; }
    COLORREF GetBackColor() const { return m_clrBack; }
    // "%s %s": the value, a space, then the unit or nothing when the value is empty.
    QString Line() const;
    // The font the line is drawn in.
    QFont LineFont() const;
    // Top-left of the line inside r, centred with integer halves.
    QPoint LinePos(const QRect& r) const;

    // Fills r and draws the centred line.
    void DrawTo(QPainter& painter, const QRect& r) const;
    QImage Render() const;
    int RenderCount() const { return m_nRenderCount; }
    int PaintCount() const { return m_nPaintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void RequestRedraw();

    QString m_szText;
    QString m_szUnit;
    COLORREF m_clrText;
    COLORREF m_clrBack;
    std::optional<QFont> m_hFont;
    int m_nRenderCount = 0;
    int m_nPaintCount = 0;
};
