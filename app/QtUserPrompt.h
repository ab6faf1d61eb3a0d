#pragma once
// Message boxes for the domain code's questions, owned by a window (or by none).
#include <QPointer>
#include <QWidget>

#include "UserPrompt.h"

class QtUserPrompt : public IUserPrompt {
public:
    explicit QtUserPrompt(QWidget* owner) : m_owner(owner) {}
    PromptAnswer Show(const std::u16string& text, const std::u16string& caption, PromptButtons buttons,
                      PromptIcon icon, PromptAnswer defaultAnswer) override;

private:
    QPointer<QWidget> m_owner;
};
