#pragma once
// How domain code talks to people: message boxes behind a small interface, so
// every rule that asks or tells is tested without a window.
#include <string>

enum class PromptButtons { Ok, YesNo, RetryCancel };
enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptAnswer { Ok, Yes, No, Retry, Cancel };

class IUserPrompt {
public:
    virtual ~IUserPrompt() = default;
    // Shows one message and returns the button pressed. defaultAnswer names the
    // button that Enter presses.
    virtual PromptAnswer Show(const std::u16string& text, const std::u16string& caption,
                              PromptButtons buttons, PromptIcon icon,
                              PromptAnswer defaultAnswer) = 0;
};
