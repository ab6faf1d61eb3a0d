/*
 * Records each call's text, caption, buttons, icon and default answer in calls, and returns the
 * single answer field, Ok unless a test sets it.
 */
#pragma once
// Records every message instead of showing a box, and answers as told.
#include <string>
#include <vector>

#include "UserPrompt.h"

struct FakePrompt : IUserPrompt {
    struct Call {
        std::u16string text, caption;
        PromptButtons buttons;
        PromptIcon icon;
        PromptAnswer defaultAnswer;
    };
    std::vector<Call> calls;
    PromptAnswer answer = PromptAnswer::Ok;

    PromptAnswer Show(const std::u16string& text, const std::u16string& caption, PromptButtons buttons,
                      PromptIcon icon, PromptAnswer defaultAnswer) override {
        calls.push_back({text, caption, buttons, icon, defaultAnswer});
        return answer;
    }
};
