#include "QtUserPrompt.h"

#include <QMessageBox>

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
    return QMessageBox::Ok;
}
}  // namespace

PromptAnswer QtUserPrompt::Show(const std::u16string& text, const std::u16string& caption, PromptButtons buttons,
                                PromptIcon icon, PromptAnswer defaultAnswer) {
    QMessageBox box(m_owner.data());
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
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
        default: return buttons == PromptButtons::YesNo ? PromptAnswer::No
                        : buttons == PromptButtons::RetryCancel ? PromptAnswer::Cancel : PromptAnswer::Ok;
    }
}
