// The shared message-box check fails on every field a test names and only on those.
#include <gtest/gtest.h>

#include "FakePrompt.h"
#include "PromptChecks.h"

namespace {

// The recorded call every check compares against: a yes/no warning box whose default answer is No.
FakePrompt::Call Shown() {
    return {u"MSG_RESET_ERROR_Q",
            u"MSG_TITLE_WARNING",
            PromptButtons::YesNo,
            PromptIcon::Warning,
            PromptAnswer::No,
            false,
            {}};
}

}  // namespace

// The first check names every field. The second leaves out buttons and default, and it must still
// pass.
TEST(PromptChecks, TheSameBoxPasses) {
    EXPECT_TRUE(ShowsBox(Shown(), {.text = u"MSG_RESET_ERROR_Q",
                                   .caption = u"MSG_TITLE_WARNING",
                                   .icon = PromptIcon::Warning,
                                   .buttons = PromptButtons::YesNo,
                                   .defaultAnswer = PromptAnswer::No}));
    // Buttons and default left out are not checked.
    EXPECT_TRUE(ShowsBox(
        Shown(),
        {.text = u"MSG_RESET_ERROR_Q", .caption = u"MSG_TITLE_WARNING", .icon = PromptIcon::Warning}));
}

// Each row starts from a box that matches Shown() and then changes exactly one field, so a failure
// can only come from that field.
TEST(PromptChecks, EachDifferentFieldFailsAndIsNamed) {
    const ExpectedBox same{.text = u"MSG_RESET_ERROR_Q",
                           .caption = u"MSG_TITLE_WARNING",
                           .icon = PromptIcon::Warning,
                           .buttons = PromptButtons::YesNo,
                           .defaultAnswer = PromptAnswer::No};
    // field is the name the failure message must contain when that row's box is compared.
    struct Row {
        const char* field;
        ExpectedBox expected;
        // clang-format off
    } rows[] = {
        {"text", same},
        {"caption", same},
        {"icon", same},
        {"buttons", same},
        {"default answer", same},
    };
    // clang-format on
    rows[0].expected.text = u"MSG_RESET_ERROR";
    rows[1].expected.caption = u"MSG_TITLE_ERROR";
    rows[2].expected.icon = PromptIcon::Error;
    rows[3].expected.buttons = PromptButtons::Ok;
    rows[4].expected.defaultAnswer = PromptAnswer::Yes;
    // ShowsBox returns an AssertionResult, so the test checks both that it fails and that its
    // message names the changed field, for example "caption" after the caption is set to
    // MSG_TITLE_ERROR.
    for (const Row& r : rows) {
        const testing::AssertionResult result = ShowsBox(Shown(), r.expected);
        EXPECT_FALSE(result) << r.field;
        EXPECT_NE(std::string(result.message()).find(r.field), std::string::npos) << result.message();
    }
}
