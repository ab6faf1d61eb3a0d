/*
 * Implements IUserPrompt with Qt. Show and ShowLabelled build a QMessageBox, while ShowWithDetail
 * builds its own QDialog with an icon, the question, a read-only list and a button row. The
 * mappers turn PromptButtons, PromptIcon and PromptAnswer into Qt's standard buttons and icons,
 * and turn the pressed button back into a PromptAnswer. Dismissed gives the answer for a box
 * closed without a button. Both boxes are modal over m_owner and return only once they close.
 */
#include "base/qt/QtUserPrompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "base/qt/QtText.h"

namespace {
// Maps a default answer to the standard button that Enter presses; the last return serves only a
// value outside the enum.
QMessageBox::StandardButton ToButton(PromptAnswer a) {
    switch (a) {
        case PromptAnswer::Ok:
            return QMessageBox::Ok;
        case PromptAnswer::Yes:
            return QMessageBox::Yes;
        case PromptAnswer::No:
            return QMessageBox::No;
        case PromptAnswer::Retry:
            return QMessageBox::Retry;
        case PromptAnswer::Cancel:
            return QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// Error maps to Qt's Critical icon; the others keep their names.
QMessageBox::Icon ToIcon(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::None:
            return QMessageBox::NoIcon;
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Warning:
            return QMessageBox::Warning;
        case PromptIcon::Error:
            return QMessageBox::Critical;
        case PromptIcon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Every set contains the button that its Dismissed answer names; for example, YesNo contains No.
QMessageBox::StandardButtons ToButtons(PromptButtons buttons) {
    switch (buttons) {
        case PromptButtons::Ok:
            return QMessageBox::Ok;
        case PromptButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case PromptButtons::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        case PromptButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// The answer of a box closed without a button (Escape, the close box).
PromptAnswer Dismissed(PromptButtons buttons) {
    // YesNo closed without a choice counts as No, the two sets with Cancel count as Cancel, and OK
    // alone counts as OK, so closing never reads as Yes or Retry.
    return buttons == PromptButtons::YesNo ? PromptAnswer::No
           : buttons == PromptButtons::RetryCancel || buttons == PromptButtons::YesNoCancel
               ? PromptAnswer::Cancel
               : PromptAnswer::Ok;
}

// Any value not listed, such as NoButton, falls back to the dismissed answer of the set shown.
PromptAnswer ToAnswer(int button, PromptButtons buttons) {
    switch (button) {
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        case QMessageBox::Retry:
            return PromptAnswer::Retry;
        case QMessageBox::Cancel:
            return PromptAnswer::Cancel;
        case QMessageBox::Ok:
            return PromptAnswer::Ok;
        default:
            return Dismissed(buttons);
    }
}
}  // namespace

PromptAnswer QtUserPrompt::Show(const std::u16string& text, const std::u16string& caption,
                                PromptButtons buttons, PromptIcon icon, PromptAnswer defaultAnswer) {
    // Empty labels keep every standard caption, so a plain box is a labelled one with nothing to
    // relabel.
    return ShowLabelled(text, caption, buttons, icon, defaultAnswer, {});
}

PromptAnswer QtUserPrompt::ShowLabelled(const std::u16string& text, const std::u16string& caption,
                                        PromptButtons buttons, PromptIcon icon, PromptAnswer defaultAnswer,
                                        const PromptLabels& labels) {
    // The box lives on the stack; when m_owner yields null it opens without a parent.
    QMessageBox box(m_owner.data());
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
    box.setIcon(ToIcon(icon));
    box.setStandardButtons(ToButtons(buttons));
    box.setDefaultButton(ToButton(defaultAnswer));
    const std::pair<QMessageBox::StandardButton, const std::u16string*> captions[] = {
        {QMessageBox::Yes, &labels.yes},
        {QMessageBox::No, &labels.no},
        {QMessageBox::Cancel, &labels.cancel}};
    // Only buttons the set contains are relabelled, because box.button gives null for the rest;
    // for example, labels.cancel is ignored on a YesNo box.
    for (const auto& [which, label] : captions) {
        QAbstractButton* b = box.button(which);
        if (!b || label->empty()) continue;
        b->setText(Q(*label));
        b->setIcon(QIcon());  // a Cancel cross on "Stay" would say the opposite
    }
    const int pressed = box.exec();
    // An OK result from a box that shows no OK button counts as a close without a choice: a YesNo
    // box returning OK gives No, and a RetryCancel box gives Cancel.
    return pressed == QMessageBox::Ok && buttons != PromptButtons::Ok ? Dismissed(buttons)
                                                                      : ToAnswer(pressed, buttons);
}

PromptAnswer QtUserPrompt::ShowWithDetail(const std::u16string& text, const std::u16string& caption,
                                          const std::u16string& detail, PromptButtons buttons,
                                          PromptIcon icon, PromptAnswer defaultAnswer) {
    // A message box sizes itself by its text and squeezes anything added to
    // it, so the question with its list is a small dialog of its own: icon,
    // question, the list open (not behind a "details" button), the buttons.
    QDialog box(m_owner.data());
    box.setWindowTitle(Q(caption));
    // Row 0 holds the icon in column 0 and the question in column 1, row 1 holds the list across
    // both columns, and row 2 holds the buttons; column 1 takes all extra width.
    auto* layout = new QGridLayout(&box);
    if (icon != PromptIcon::None) {
        // Question, and any value not named before it, falls to the question pixmap, drawn at the
        // style's message-box icon size.
        const QStyle::StandardPixmap which = icon == PromptIcon::Information
                                                 ? QStyle::SP_MessageBoxInformation
                                             : icon == PromptIcon::Warning ? QStyle::SP_MessageBoxWarning
                                             : icon == PromptIcon::Error   ? QStyle::SP_MessageBoxCritical
                                                                           : QStyle::SP_MessageBoxQuestion;
        const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        auto* iconLabel = new QLabel(&box);
        iconLabel->setPixmap(box.style()->standardIcon(which, nullptr, &box).pixmap(size, size));
        layout->addWidget(iconLabel, 0, 0, Qt::AlignTop);
    }
    auto* question = new QLabel(Q(text), &box);
    question->setWordWrap(true);
    question->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(question, 0, 1);
    layout->setColumnStretch(1, 1);

    auto* view = new QPlainTextEdit(&box);
    view->setObjectName(QLatin1String(kDetailName));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setPlainText(Q(detail));
    // Without an owner the list keeps an edit field's own colours and font; with one it takes the
    // owner's window background, text colour and font.
    if (m_owner) {
        const QPalette owner = m_owner->palette();
        QPalette pal = view->palette();
        pal.setColor(QPalette::Base, owner.color(QPalette::Window));
        pal.setColor(QPalette::Text, owner.color(QPalette::WindowText));
        view->setPalette(pal);
        view->setFont(m_owner->font());
    }
    const QFontMetrics fm(view->font());
    // At least 72 average characters by 16 lines: 7-pixel characters and 15-pixel lines give 504
    // by 240 pixels. With NoWrap, longer lines go to the horizontal scroll bar.
    view->setMinimumSize(fm.averageCharWidth() * 72, fm.lineSpacing() * 16);
    layout->addWidget(view, 1, 0, 1, 2);

    // QMessageBox and QDialogButtonBox give their standard buttons the same values, so both the
    // flags and the default button convert through int.
    auto* row =
        new QDialogButtonBox(QDialogButtonBox::StandardButtons(static_cast<int>(ToButtons(buttons))), &box);
    layout->addWidget(row, 2, 0, 1, 2);
    // Starts as the dismissed answer, so Escape or the close box, which end the dialog without a
    // click, return it.
    PromptAnswer answer = Dismissed(buttons);
    // The default button also takes focus; a default outside the set finds no button, and none is
    // marked.
    if (QPushButton* def =
            row->button(QDialogButtonBox::StandardButton(static_cast<int>(ToButton(defaultAnswer))))) {
        def->setDefault(true);
        def->setFocus();
    }
    // The lambda holds answer, row and box by reference, which stays valid because exec returns
    // only after the dialog closes. Any clicked button, Cancel included, records its answer and
    // accepts.
    QObject::connect(row, &QDialogButtonBox::clicked, &box, [&](QAbstractButton* b) {
        answer = ToAnswer(static_cast<int>(row->standardButton(b)), buttons);
        box.accept();
    });
    box.exec();
    return answer;
}
