#include "settings/CIpAddressEdit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* validator = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])?$")), this);
    for (int i = 0; i < 4; ++i) {
        auto* f = new QLineEdit(this);
        f->setObjectName(QStringLiteral("octet%1").arg(i));
        f->setAlignment(Qt::AlignCenter);
        f->setFrame(false);
        // The frame around the four fields is this widget's: on a scaled screen
        // the fields meet it at fractional pixels, and a field filling its own
        // background would cover the frame's line everywhere but at the dots.
        QPalette pal = f->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(g, QPalette::Base, Qt::transparent);
        f->setPalette(pal);
        f->setValidator(validator);
        f->setMaxLength(3);
        f->setText(QStringLiteral("0"));
        f->installEventFilter(this);
        connect(f, &QLineEdit::textEdited, this, [this, i, f](const QString& text) {
            emit fieldChanged(i);
            // Three digits fill an octet: go on to the next one, as the
            // address controls people know do.
            if (text.size() == 3 && f->cursorPosition() == 3 && i < 3) {
                m_fields[static_cast<size_t>(i + 1)]->setFocus();
                m_fields[static_cast<size_t>(i + 1)]->selectAll();
            }
        });
        m_fields[static_cast<size_t>(i)] = f;
    }
    for (int i = 0; i < 3; ++i) {
        auto* dot = new QLabel(QStringLiteral("."), this);
        dot->setAlignment(Qt::AlignCenter);
        m_dots[static_cast<size_t>(i)] = dot;
    }
    setFocusProxy(m_fields[0]);
    Layout();
}

uint32_t CIpAddressEdit::Address() const {
    uint32_t a = 0;
    for (auto* f : m_fields) {
        uint32_t v = f->text().toUInt();
        a = (a << 8) | (v > 255 ? 255u : v);
    }
    return a;
}

void CIpAddressEdit::SetAddress(uint32_t address) {
    for (int i = 0; i < 4; ++i) {
        m_fields[static_cast<size_t>(i)]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
    }
}

bool CIpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        for (int i = 0; i < 4; ++i) {
            if (watched != m_fields[static_cast<size_t>(i)]) continue;
            QLineEdit* f = m_fields[static_cast<size_t>(i)];
            if (key->key() == Qt::Key_Period || key->key() == Qt::Key_Comma) {
                // A dot ends the octet typed before it. In a field with nothing
                // typed yet (just reached by three digits, or empty) it would
                // skip an octet, so it is swallowed there.
                const bool typed = !f->text().isEmpty() && f->selectedText() != f->text();
                if (!typed || i == 3) return true;
                m_fields[static_cast<size_t>(i + 1)]->setFocus();
                m_fields[static_cast<size_t>(i + 1)]->selectAll();
                return true;
            }
            if (key->key() == Qt::Key_Backspace && i > 0 && f->cursorPosition() == 0 &&
                !f->hasSelectedText()) {
                m_fields[static_cast<size_t>(i - 1)]->setFocus();
                m_fields[static_cast<size_t>(i - 1)]->end(false);
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

void CIpAddressEdit::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Layout();
}

void CIpAddressEdit::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) update();
}

void CIpAddressEdit::Layout() {
    // Four equal octet cells with a narrow dot between each pair.
    const QRect r = contentsRect();
    const int w = r.width(), h = r.height();
    const int dotW = qMax(4, w / 20);
    const int cell = qMax(1, (w - 3 * dotW) / 4);
    int x = r.left();
    for (int i = 0; i < 4; ++i) {
        m_fields[static_cast<size_t>(i)]->setGeometry(x, r.top(), cell, h);
        x += cell;
        if (i < 3) {
            m_dots[static_cast<size_t>(i)]->setGeometry(x, r.top(), dotW, h);
            x += dotW;
        }
    }
}
