/*
 * Stands in for the user prompt in tests. Show stores each call's arguments in messages, then
 * returns and removes the front of answers. Once answers runs out, a Yes/No prompt gets No and
 * every other prompt gets Ok.
 */
#pragma once
// A prompt that answers from a script and records every message.
#include <deque>
#include <string>
#include <vector>

#include "UserPrompt.h"

class ScriptedPrompt : public IUserPrompt {
public:
    struct Message {
        std::u16string text, caption;
        PromptButtons buttons;
        PromptIcon icon;
        PromptAnswer defaultAnswer;
    };
    PromptAnswer Show(const std::u16string& text, const std::u16string& caption, PromptButtons buttons,
                      PromptIcon icon, PromptAnswer defaultAnswer) override {
        messages.push_back({text, caption, buttons, icon, defaultAnswer});
        // With no scripted answers left, this is the default for each prompt.
        if (answers.empty()) return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Ok;
        PromptAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<PromptAnswer> answers;
    std::vector<Message> messages;
};
