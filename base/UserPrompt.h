#pragma once
// How domain code talks to people: message boxes behind a small interface, so
// every rule that asks or tells is tested without a window.
#include <string>
#include <type_traits>

enum class PromptButtons { Ok, YesNo, RetryCancel, YesNoCancel };
enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptAnswer { Ok, Yes, No, Retry, Cancel };

// Captions for the buttons of a question whose plain Yes, No and Cancel would
// not say what each does; an empty one keeps the standard caption.
struct PromptLabels {
    std::u16string yes, no, cancel;
};

class IUserPrompt {
public:
    virtual ~IUserPrompt() = default;
    // Shows one message and returns the button pressed. defaultAnswer names the
    // button that Enter presses.
    virtual PromptAnswer Show(const std::u16string& text, const std::u16string& caption,
                              PromptButtons buttons, PromptIcon icon, PromptAnswer defaultAnswer) = 0;
    // The same question with a detail below it that the user reads before
    // answering (a list, scrollable when long). Without a place to show it,
    // only the question is shown.
    virtual PromptAnswer ShowWithDetail(const std::u16string& text, const std::u16string& caption,
                                        const std::u16string& detail, PromptButtons buttons, PromptIcon icon,
                                        PromptAnswer defaultAnswer) {
        (void)detail;
        return Show(text, caption, buttons, icon, defaultAnswer);
    }
    // The same question with its buttons captioned by labels. Without a way
    // to caption them, the standard captions.
    virtual PromptAnswer ShowLabelled(const std::u16string& text, const std::u16string& caption,
                                      PromptButtons buttons, PromptIcon icon, PromptAnswer defaultAnswer,
                                      const PromptLabels& labels) {
        (void)labels;
        return Show(text, caption, buttons, icon, defaultAnswer);
    }
};

// The program's message boxes. Texts are the user's own (from the language
// table already); captions named by a key are looked up in it.

// A message with OK alone under a caption as it is.
void ShowMessage(IUserPrompt& prompt, const std::u16string& text, const std::u16string& caption,
                 PromptIcon icon);
// OK alone: "MSG_TITLE_ERROR" with the error icon, "MSG_TITLE_WARNING" with
// the warning icon, "MSG_TITLE_INFO" with the information icon.
void ShowError(IUserPrompt& prompt, const std::u16string& text);
void ShowWarning(IUserPrompt& prompt, const std::u16string& text);
void ShowInfo(IUserPrompt& prompt, const std::u16string& text);

// A question before something that changes the controller, the grid or the
// program: Yes/No with the warning icon, No the default unless told. True for Yes.
bool AskYesNo(IUserPrompt& prompt, const std::u16string& text,
              const char16_t* titleKey = u"MSG_TITLE_WARNING", PromptAnswer defaultAnswer = PromptAnswer::No);
// The same with a detail below the question (what is about to happen).
bool AskYesNoWithDetail(IUserPrompt& prompt, const std::u16string& text, const std::u16string& detail);
// A question with a way back: Yes (do it), No (do not) or Cancel (stay where
// you are), captioned by labels, with the warning icon under
// "MSG_TITLE_WARNING". Cancel is the default and the answer of Escape.
PromptAnswer AskYesNoCancel(IUserPrompt& prompt, const std::u16string& text, const PromptLabels& labels);
// A whole operation failed: repeat it? Yes/No with the error icon under
// "MSG_TITLE_ERROR", No the default. True for Yes.
bool AskRepeat(IUserPrompt& prompt, const std::u16string& text);
// One access failed: Retry/Cancel with the warning icon under
// "MSG_TITLE_ERROR", Retry the default. True for Retry.
bool AskRetry(IUserPrompt& prompt, const std::u16string& text);

// What one try of an operation came to.
enum class AttemptResult { Done, Cancelled, Failed };

// Tries an operation until it is done or cancelled, or until askAgain, asked
// after each failure, says no. attempt returns an AttemptResult, or a bool
// (true: done, false: failed); askAgain returns true to try again. True when
// the operation was done.
template <class Attempt, class AskAgain>
bool RepeatUntilDone(Attempt&& attempt, AskAgain&& askAgain) {
    for (;;) {
        const auto result = attempt();
        if constexpr (std::is_same_v<std::decay_t<decltype(result)>, bool>) {
            if (result) return true;
        } else {
            if (result == AttemptResult::Done) return true;
            if (result == AttemptResult::Cancelled) return false;
        }
        if (!askAgain()) return false;
    }
}
