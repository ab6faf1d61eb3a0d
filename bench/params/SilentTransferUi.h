#pragma once
// The dialog's prompt and progress bar for benchmarks: a question counts as a
// failure of the run (answered Cancel), the bar goes nowhere.
#include "params/core/ParamTransfer.h"

struct SilentPrompt : IUserPrompt {
    int shown = 0;
    PromptAnswer Show(const std::u16string&, const std::u16string&, PromptButtons, PromptIcon,
                      PromptAnswer) override {
        ++shown;
        return PromptAnswer::Cancel;
    }
};

struct NoProgress : IProgress {
    void SetRange(int, int) override {}
    void SetPos(int) override {}
};
