#pragma once
// The tests' stand-in for the message boxes: records every message instead of
// showing a box, and answers from a script.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/TextUtil.h"
#include "base/UserPrompt.h"

class FakePrompt : public IUserPrompt {
public:
    struct Call {
        std::u16string text, caption;
        PromptButtons buttons;
        PromptIcon icon;
        PromptAnswer defaultAnswer;
        bool hasDetail;  // asked with a detail below the question
        std::u16string detail;
    };
    // How a message is answered once the script has run out.
    enum class Unscripted {
        DefaultButton,  // as Enter would: the default button
        Decline,        // No to a question, Cancel to a retry, OK to a message
    };

    explicit FakePrompt(Unscripted whenUnscripted = Unscripted::DefaultButton) : unscripted(whenUnscripted) {}

    // Answers in order, one a message.
    std::deque<PromptAnswer> answers;
    Unscripted unscripted;
    std::vector<Call> calls;
    // The button captions of the calls that gave them, by index in calls.
    std::map<size_t, PromptLabels> labels;
    // Runs before each answer (a test repairs a link there, say).
    std::function<void(const Call&)> onShow;

    PromptAnswer Show(const std::u16string& text, const std::u16string& caption, PromptButtons buttons,
                      PromptIcon icon, PromptAnswer defaultAnswer) override {
        return Answer({text, caption, buttons, icon, defaultAnswer, false, {}});
    }
    PromptAnswer ShowLabelled(const std::u16string& text, const std::u16string& caption,
                              PromptButtons buttons, PromptIcon icon, PromptAnswer defaultAnswer,
                              const PromptLabels& given) override {
        labels[calls.size()] = given;
        return Answer({text, caption, buttons, icon, defaultAnswer, false, {}});
    }
    PromptAnswer ShowWithDetail(const std::u16string& text, const std::u16string& caption,
                                const std::u16string& detail, PromptButtons buttons, PromptIcon icon,
                                PromptAnswer defaultAnswer) override {
        return Answer({text, caption, buttons, icon, defaultAnswer, true, detail});
    }

    // The texts shown so far, in UTF-8.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& c : calls) texts.push_back(TextUtil::ToUtf8(c.text));
        return texts;
    }
    // The detail of the last question asked with one, in UTF-8 ("" if none was).
    std::string LastDetail() const {
        for (auto c = calls.rbegin(); c != calls.rend(); ++c)
            if (c->hasDetail) return TextUtil::ToUtf8(c->detail);
        return {};
    }

private:
    PromptAnswer Answer(Call call) {
        calls.push_back(std::move(call));
        const Call& shown = calls.back();
        if (onShow) onShow(shown);
        if (!answers.empty()) {
            const PromptAnswer a = answers.front();
            answers.pop_front();
            return a;
        }
        if (shown.buttons == PromptButtons::Ok) return PromptAnswer::Ok;
        if (unscripted == Unscripted::DefaultButton) return shown.defaultAnswer;
        return shown.buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
    }
};
