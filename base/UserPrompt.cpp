/*
 * Implements the program's message boxes over IUserPrompt. Each helper picks the buttons, the
 * icon, the default answer and a caption looked up in the language table. It then turns the answer
 * into a bool or passes it back whole.
 */
#include "base/UserPrompt.h"

#include "base/CLanguage.h"

namespace {
// Captions come from the language table, where a missing key shows as the key itself.
std::u16string Title(const char16_t* key) {
    return CLanguage::GetText(key);
}
}  // namespace

void ShowMessage(IUserPrompt& prompt, const std::u16string& text, const std::u16string& caption,
                 PromptIcon icon) {
    // OK is both the only button and the default, so the answer is dropped.
    prompt.Show(text, caption, PromptButtons::Ok, icon, PromptAnswer::Ok);
}

void ShowError(IUserPrompt& prompt, const std::u16string& text) {
    ShowMessage(prompt, text, Title(u"MSG_TITLE_ERROR"), PromptIcon::Error);
}

void ShowWarning(IUserPrompt& prompt, const std::u16string& text) {
    ShowMessage(prompt, text, Title(u"MSG_TITLE_WARNING"), PromptIcon::Warning);
}

void ShowInfo(IUserPrompt& prompt, const std::u16string& text) {
    ShowMessage(prompt, text, Title(u"MSG_TITLE_INFO"), PromptIcon::Information);
}

bool AskYesNo(IUserPrompt& prompt, const std::u16string& text, const char16_t* titleKey,
              PromptAnswer defaultAnswer) {
    // Only Yes gives true, so No, or a box closed any other way, reads as false.
    return prompt.Show(text, Title(titleKey), PromptButtons::YesNo, PromptIcon::Warning, defaultAnswer) ==
           PromptAnswer::Yes;
}

bool AskYesNoWithDetail(IUserPrompt& prompt, const std::u16string& text, const std::u16string& detail) {
    // No is the default, so Enter alone does not agree to what the detail lists.
    return prompt.ShowWithDetail(text, Title(u"MSG_TITLE_WARNING"), detail, PromptButtons::YesNo,
                                 PromptIcon::Warning, PromptAnswer::No) == PromptAnswer::Yes;
}

PromptAnswer AskYesNoCancel(IUserPrompt& prompt, const std::u16string& text, const PromptLabels& labels) {
    // The answer comes back whole, so the caller can tell No from Cancel. With Cancel as the
    // default, Enter keeps things as they are.
    return prompt.ShowLabelled(text, Title(u"MSG_TITLE_WARNING"), PromptButtons::YesNoCancel,
                               PromptIcon::Warning, PromptAnswer::Cancel, labels);
}

bool AskRepeat(IUserPrompt& prompt, const std::u16string& text) {
    return prompt.Show(text, Title(u"MSG_TITLE_ERROR"), PromptButtons::YesNo, PromptIcon::Error,
                       PromptAnswer::No) == PromptAnswer::Yes;
}

bool AskRetry(IUserPrompt& prompt, const std::u16string& text) {
    // Retry is the default here, unlike the other questions, so Enter tries the access again.
    // Cancel or any other answer gives false.
    return prompt.Show(text, Title(u"MSG_TITLE_ERROR"), PromptButtons::RetryCancel, PromptIcon::Warning,
                       PromptAnswer::Retry) == PromptAnswer::Retry;
}
