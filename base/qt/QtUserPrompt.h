#pragma once
// Message boxes for the domain code's questions, owned by a window (or by none).
#include <QPointer>
#include <QWidget>

#include "base/UserPrompt.h"

class QtUserPrompt : public IUserPrompt {
public:
    explicit QtUserPrompt(QWidget* owner) : m_owner(owner) {}
    PromptAnswer Show(const std::u16string& text, const std::u16string& caption, PromptButtons buttons,
                      PromptIcon icon, PromptAnswer defaultAnswer) override;
    PromptAnswer ShowLabelled(const std::u16string& text, const std::u16string& caption,
                              PromptButtons buttons, PromptIcon icon, PromptAnswer defaultAnswer,
                              const PromptLabels& labels) override;
    // The detail is a read-only, scrollable text between the question and the
    // buttons, in the owner's colours and font.
    PromptAnswer ShowWithDetail(const std::u16string& text, const std::u16string& caption,
                                const std::u16string& detail, PromptButtons buttons, PromptIcon icon,
                                PromptAnswer defaultAnswer) override;
    // Object name of the detail view (tests find it by it).
    static constexpr const char* kDetailName = "promptDetail";

private:
    QPointer<QWidget> m_owner;
};
