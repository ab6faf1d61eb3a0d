/*
 * Shows a list of items, each a lamp and a text on its own 20-pixel row. Every item is drawn into
 * an off-screen picture by DrawList, and paintEvent only copies that picture. Setters change an
 * item and set m_bPictureStale instead of drawing. A 300 ms timer flips a blink phase that all
 * items share, and redraws only when PictureMayChange says the picture could differ. Reallocate
 * makes a new picture on a size or pixel-ratio change; on a ratio change it also renders the lamps
 * again.
 */
#include "controls/CBitStatus.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>
#include <cstring>

#include "controls/ControlPaint.h"
#include "controls/Icons.h"

using ControlPaint::ToQColor;

CBitStatus::CBitStatus(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The lamps are rendered at the same ratio the picture is about to get, so Reallocate sees no
    // ratio change at first.
    RenderLamps(PictureRatio());
    m_clrBack = ControlPaint::SysButtonFace();
    m_clrText = ControlPaint::SysWindowText();
    // This is the size the picture was made for; Reallocate compares size() against it to notice a
    // resize.
    m_rcClient = rect();
    m_bmpMem = ControlPaint::PictureOf(m_rcClient.size(), PictureRatio());
    // Never show stale memory before the owner's first Redraw.
    if (!m_bmpMem.isNull()) m_bmpMem.fill(ToQColor(m_clrBack));
    m_nTimer = startTimer(kTimerPeriodMs);
}

qreal CBitStatus::PictureRatio() const {
    return std::max<qreal>(devicePixelRatioF(), 1.0);
}

void CBitStatus::RenderLamps(qreal ratio) {
    m_hGreenOn = Icons::RenderIcon(Icons::IDI_LIST_GREEN_ON, kLampW, kLampH, ratio);
    m_hGreenOff = Icons::RenderIcon(Icons::IDI_LIST_GREEN_OFF, kLampW, kLampH, ratio);
    m_hRedOn = Icons::RenderIcon(Icons::IDI_LIST_RED_ON, kLampW, kLampH, ratio);
    m_hRedOff = Icons::RenderIcon(Icons::IDI_LIST_RED_OFF, kLampW, kLampH, ratio);
    m_hAmberOn = Icons::RenderIcon(Icons::IDI_LIST_AMBER_ON, kLampW, kLampH, ratio);
    m_hAmberOff = Icons::RenderIcon(Icons::IDI_LIST_AMBER_OFF, kLampW, kLampH, ratio);
}

CBitStatus::~CBitStatus() {
    // A timer id of 0 means startTimer failed, so there is nothing to kill.
    if (m_nTimer) killTimer(m_nTimer);
}

int CBitStatus::AddItem(const QString& text) {
    // The limit leaves room for the terminator in the 128-slot array: a 127-unit text puts its
    // zero at index 127. size() counts UTF-16 code units, not characters.
    if (text.isNull() || text.size() > kMaxText) return -1;
    BitData item{};
    std::memcpy(item.szText, text.utf16(), static_cast<size_t>(text.size()) * sizeof(char16_t));
    item.szText[text.size()] = 0;
    // A new item is normal (1), red (1) and blinking (1).
    item.nState = 1;
    item.nColor = 1;
    item.bBlink = 1;
    m_aItems.push_back(item);
    // Marked stale so the next tick draws the new row even if nothing blinks.
    m_bPictureStale = true;
    return GetItemCount() - 1;
}

void CBitStatus::SetItemActive(int index, bool active) {
    if (index < 0 || index >= GetItemCount()) return;
    BitData& item = m_aItems[static_cast<size_t>(index)];
    // The state is inverted: active maps to 0 and normal to 1.
    const int state = active ? 0 : 1;
    // Only a real change marks the picture stale, so repeating the same state leaves a quiet list
    // quiet.
    if (item.nState != state) m_bPictureStale = true;
    item.nState = state;
}

void CBitStatus::SetColors(COLORREF clrText, COLORREF clrBack) {
    if (m_clrText != clrText || m_clrBack != clrBack) m_bPictureStale = true;
    m_clrText = clrText;
    m_clrBack = clrBack;
}

void CBitStatus::Redraw() {
    DrawList();
    update();
}

QFont CBitStatus::ListFont() const {
    return ControlPaint::SansFont(kFontPixels, false);
}

QRect CBitStatus::LampRect(int index) {
    // Static and unchecked: index 2 gives (5, 55, 30, 14), because 20 × 2 + 15 = 55.
    return QRect(kLampX, kRowPitch * index + kLampTop, kLampW, kLampH);
}

QRect CBitStatus::TextRect(int index) const {
    // Guards the index here because TextRectWith does not check it.
    if (index < 0 || index >= GetItemCount()) return {};
    return TextRectWith(QFontMetrics(ListFont()), index);
}

// One line at x = 45, centred on the lamp's 14 pixels with a truncating halving.
QRect CBitStatus::TextRectWith(const QFontMetrics& fm, int index) const {
    const QString text = QString::fromUtf16(m_aItems[static_cast<size_t>(index)].szText);
    const int h = fm.height();
    // Division truncates toward zero: with a font height of 19, (14 - 19) / 2 = -2, so the text
    // starts 2 pixels above the lamp.
    const int top = kRowPitch * index + kLampTop + (kLampH - h) / 2;
    return QRect(kTextX, top, fm.horizontalAdvance(text), h);
}

int CBitStatus::LampIconOf(int index) const {
    if (index < 0 || index >= GetItemCount()) return 0;
    const BitData& item = m_aItems[static_cast<size_t>(index)];
    // Dark when the item is normal, or when it blinks and the shared phase is dark. An active item
    // that does not blink stays lit.
    const bool dark = item.nState == 1 || (item.bBlink == 1 && m_bDarkPhase);
    // Any colour other than 0 or 2 shows as red.
    switch (item.nColor) {
        case 0:
            return dark ? Icons::IDI_LIST_GREEN_OFF : Icons::IDI_LIST_GREEN_ON;
        case 2:
            return dark ? Icons::IDI_LIST_AMBER_OFF : Icons::IDI_LIST_AMBER_ON;
        default:
            return dark ? Icons::IDI_LIST_RED_OFF : Icons::IDI_LIST_RED_ON;
    }
}

void CBitStatus::DrawList() {
    // Reallocate runs first, so the drawing matches the current size and ratio. Any stale flag it
    // sets is cleared just below.
    Reallocate();
    ++m_nRenderCount;
    // Cleared even when the picture is null, so an empty widget does not keep redrawing on every
    // tick.
    m_bPictureStale = false;
    if (m_bmpMem.isNull()) return;
    QPainter p(&m_bmpMem);
    const QFont font = ListFont();
    p.setFont(font);
    const QFontMetrics fm(font);
    const QColor back = ToQColor(m_clrBack);
    p.fillRect(m_rcClient, back);
    p.setPen(ToQColor(m_clrText));
    for (int i = 0; i < GetItemCount(); ++i) {
        const int y = kRowPitch * i;
        // With a height of 100, row 4's lamp top is 95 and is drawn; row 5's is 115, so the loop
        // stops there.
        if (y + kLampTop >= m_rcClient.height()) break;  // the rest is cut off anyway
        // The red-off lamp is the fallback; it also covers IDI_LIST_RED_OFF, which has no case of
        // its own.
        const QImage* lamp = &m_hRedOff;
        switch (LampIconOf(i)) {
            case Icons::IDI_LIST_GREEN_ON:
                lamp = &m_hGreenOn;
                break;
            case Icons::IDI_LIST_GREEN_OFF:
                lamp = &m_hGreenOff;
                break;
            case Icons::IDI_LIST_RED_ON:
                lamp = &m_hRedOn;
                break;
            case Icons::IDI_LIST_AMBER_ON:
                lamp = &m_hAmberOn;
                break;
            case Icons::IDI_LIST_AMBER_OFF:
                lamp = &m_hAmberOff;
                break;
            default:
                break;
        }
        p.drawImage(LampRect(i), *lamp);
        const QRect tr = TextRectWith(fm, i);
        p.fillRect(tr, back);
        // drawText takes a baseline point, so the ascent is added to the box top.
        p.drawText(QPoint(tr.left(), tr.top() + fm.ascent()),
                   QString::fromUtf16(m_aItems[static_cast<size_t>(i)].szText));
    }
}

void CBitStatus::OnTimerTick() {
    // The phase flips even when nothing is redrawn, so all blinking lamps stay in step.
    m_bDarkPhase = !m_bDarkPhase;
    // A quiet list (nothing active, nothing changed) would draw the same
    // picture again; skipping it keeps a steady window nearly free.
    if (!PictureMayChange()) return;
    Redraw();
}

bool CBitStatus::PictureMayChange() const {
    if (m_bPictureStale) return true;
    for (const BitData& item : m_aItems)
        if (item.nState == 0 && item.bBlink == 1) return true;
    return false;
}

bool CBitStatus::Reallocate() {
    // A new size, or a screen of another pixel ratio, needs a new picture.
    const qreal ratio = PictureRatio();
    const bool newRatio = !qFuzzyCompare(m_bmpMem.devicePixelRatio(), ratio);
    if (size() == m_rcClient.size() && !newRatio) return false;
    // A size change alone keeps the lamps; only a new ratio needs them rendered again.
    if (newRatio) RenderLamps(ratio);
    m_rcClient = rect();
    m_bmpMem = ControlPaint::PictureOf(m_rcClient.size(), ratio);
    m_bPictureStale = true;
    return true;
}

void CBitStatus::SyncSize() {
    // Draws at once after a new picture is made, so paintEvent never copies one that has not been
    // drawn into.
    if (Reallocate()) DrawList();
}

void CBitStatus::resizeEvent(QResizeEvent*) {
    SyncSize();
}

const QImage& CBitStatus::Picture() {
    SyncSize();
    return m_bmpMem;
}

void CBitStatus::paintEvent(QPaintEvent*) {
    SyncSize();
    ++m_nPaintCount;
    QPainter p(this);
    // The picture carries its pixel ratio, so drawing it at (0, 0) fills the client area in
    // logical pixels.
    p.drawImage(0, 0, m_bmpMem);
}

void CBitStatus::timerEvent(QTimerEvent* event) {
    // Only the id that startTimer returned is handled here; other timers go to the base class.
    if (event->timerId() == m_nTimer)
        OnTimerTick();
    else
        QWidget::timerEvent(event);
}
