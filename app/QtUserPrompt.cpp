/*
 * Turns the domain code's prompt requests into a modal QMessageBox whose parent is the owner
 * window, and turns the pressed button back into a PromptAnswer. Show and ShowWithDetail both go
 * through Run. Run maps the icon, the button set and the default answer onto the box. When a
 * detail text is given, Run also inserts a read-only text view between the question and the
 * buttons. It takes the colours and font of the owner window when there is one.
 */
#include "QtUserPrompt.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "QtText.h"

namespace {
QMessageBox::StandardButton ToButton(PromptAnswer a) {
    switch (a) {
        case PromptAnswer::Ok: return QMessageBox::Ok;
        case PromptAnswer::Yes: return QMessageBox::Yes;
        case PromptAnswer::No: return QMessageBox::No;
        case PromptAnswer::Retry: return QMessageBox::Retry;
        case PromptAnswer::Cancel: return QMessageBox::Cancel;
    }
    // Reached only for a value outside the five enumerators, which falls back to Ok.
    return QMessageBox::Ok;
}
}  // namespace

PromptAnswer QtUserPrompt::Show(const std::u16string& text, const std::u16string& caption, PromptButtons buttons,
                                PromptIcon icon, PromptAnswer defaultAnswer) {
    return Run(text, caption, nullptr, buttons, icon, defaultAnswer);
}

PromptAnswer QtUserPrompt::ShowWithDetail(const std::u16string& text, const std::u16string& caption,
                                          const std::u16string& detail, PromptButtons buttons, PromptIcon icon,
                                          PromptAnswer defaultAnswer) {
    return Run(text, caption, &detail, buttons, icon, defaultAnswer);
}

PromptAnswer QtUserPrompt::Run(const std::u16string& text, const std::u16string& caption, const std::u16string* detail,
                               PromptButtons buttons, PromptIcon icon, PromptAnswer defaultAnswer) {
    // The QPointer yields null when no owner was given or the owner has been destroyed; the box
    // then has no parent.
    QMessageBox box(m_owner.data());
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
    if (detail) {
        // Shown open, not behind a "details" button: it is what the question is about.
        auto* view = new QPlainTextEdit(&box);
        view->setObjectName(QLatin1String(kDetailName));
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setPlainText(Q(*detail));
        if (m_owner) {
            const QPalette owner = m_owner->palette();
            QPalette pal = view->palette();
            // Window colours in place of editor colours make the detail read as part of the
            // message rather than as an input field.
            pal.setColor(QPalette::Base, owner.color(QPalette::Window));
            pal.setColor(QPalette::Text, owner.color(QPalette::WindowText));
            view->setPalette(pal);
            view->setFont(m_owner->font());
        }
        const QFontMetrics fm(view->font());
        // About 60 average characters by 12 lines; with 7-pixel characters and 16-pixel lines that
        // is 420 by 192 pixels.
        view->setMinimumSize(fm.averageCharWidth() * 60, fm.lineSpacing() * 12);
        // Between the question and the buttons.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            auto* buttonBox = box.findChild<QDialogButtonBox*>();
            const int at = buttonBox ? grid->indexOf(buttonBox) : -1;
            if (at >= 0) {
                int row, column, rows, columns;
                grid->getItemPosition(at, &row, &column, &rows, &columns);
                grid->removeWidget(buttonBox);
                // The view takes the former row of the button box across every column, and the
                // buttons move one row down.
                grid->addWidget(view, row, 0, 1, grid->columnCount());
                grid->addWidget(buttonBox, row + 1, column, rows, columns);
            } else {
                // Without a button box in the grid, the view becomes a new last row.
                grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());
            }
        }
    }
    switch (icon) {
        case PromptIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
        case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
        case PromptButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case PromptButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case PromptButtons::RetryCancel: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    }
    box.setDefaultButton(ToButton(defaultAnswer));
    switch (box.exec()) {
        case QMessageBox::Yes: return PromptAnswer::Yes;
        case QMessageBox::No: return PromptAnswer::No;
        case QMessageBox::Retry: return PromptAnswer::Retry;
        case QMessageBox::Cancel: return PromptAnswer::Cancel;
        // Ok and any other result land here, read as the set's negative answer: No for YesNo,
        // Cancel for RetryCancel, otherwise Ok.
        default: return buttons == PromptButtons::YesNo ? PromptAnswer::No
                        : buttons == PromptButtons::RetryCancel ? PromptAnswer::Cancel : PromptAnswer::Ok;
    }
}
