#pragma once
// One check for a message box a FakePrompt recorded: its text, title key, icon
// and, where a test names them, its buttons and default answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FakePrompt.h"
#include "base/TextUtil.h"

struct ExpectedBox {
    std::u16string text, caption;
    PromptIcon icon;
    std::optional<PromptButtons> buttons = std::nullopt;       // unset: not checked
    std::optional<PromptAnswer> defaultAnswer = std::nullopt;  // unset: not checked
};

// EXPECT_TRUE(ShowsBox(prompt.calls[0], {.text = ..., .caption = ..., .icon = ...})).
inline testing::AssertionResult ShowsBox(const FakePrompt::Call& call, const ExpectedBox& box) {
    testing::AssertionResult result = testing::AssertionSuccess();
    bool ok = true;
    auto mismatch = [&](const char* field, const std::string& got, const std::string& expected) {
        if (ok) result = testing::AssertionFailure();
        ok = false;
        result << field << " is \"" << got << "\", expected \"" << expected << "\"; ";
    };
    if (call.text != box.text) mismatch("text", TextUtil::ToUtf8(call.text), TextUtil::ToUtf8(box.text));
    if (call.caption != box.caption)
        mismatch("caption", TextUtil::ToUtf8(call.caption), TextUtil::ToUtf8(box.caption));
    if (call.icon != box.icon)
        mismatch("icon", std::to_string(int(call.icon)), std::to_string(int(box.icon)));
    if (box.buttons && call.buttons != *box.buttons)
        mismatch("buttons", std::to_string(int(call.buttons)), std::to_string(int(*box.buttons)));
    if (box.defaultAnswer && call.defaultAnswer != *box.defaultAnswer)
        mismatch("default answer", std::to_string(int(call.defaultAnswer)),
                 std::to_string(int(*box.defaultAnswer)));
    return result;
}
