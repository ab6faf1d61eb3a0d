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
    // The same question with a detail below it that the user reads before
    // answering (a list, scrollable when long). Without a place to show it,
    // only the question is shown.
    virtual PromptAnswer ShowWithDetail(const std::u16string& text, const std::u16string& caption,
                                        const std::u16string& detail, PromptButtons buttons, PromptIcon icon,
                                        PromptAnswer defaultAnswer) {
        (void)detail;
        return Show(text, caption, buttons, icon, defaultAnswer);
    }
};
