/*
 * Tests the prompt helpers, the RepeatUntilDone loop and the FakePrompt they are checked with. A
 * fixture loads its own language table so that every caption a helper looks up is known. Each
 * helper is driven through a fresh FakePrompt that records the one box it shows and returns a
 * scripted answer. RepeatUntilDone is fed scripted try results and answers, and the test counts
 * how often each lambda was called. The last test checks the fake's own script and its fallback
 * answers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakePrompt.h"
#include "TempExeDir.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/UserPrompt.h"

namespace {

// The captions come from the language table: a table of their own, emptied again afterwards.
class UserPromptTest : public ::testing::Test {
protected:
    // The captions differ from their keys, so a box captioned "Fault" proves the key was looked
    // up, while the "fixed caption" row passes "ERROR" and expects it unchanged.
    void SetUp() override { Load("MSG_TITLE_ERROR=Fault\nMSG_TITLE_WARNING=Careful\nMSG_TITLE_INFO=Note\n"); }
    // CLanguage::LoadFile is static, so the table outlives the test; loading an empty one keeps
    // these captions out of later tests in the same process.
    void TearDown() override { Load(""); }
    void Load(const std::string& text) {
        // The file is written into the fixture's folder and its path is turned into UTF-16, the
        // form LoadFile takes.
        const std::u16string path = TextUtil::FromUtf8(dir.Write("t.lng", text).string());
        // An ASSERT inside a helper returns only from Load: the test goes on but is marked failed.
        ASSERT_EQ(CLanguage::LoadFile(path.c_str()), 1);
    }
    TempExeDir dir;
};

// Each row: one helper, the box it must show, and for a question the answer
// that makes it true.
TEST_F(UserPromptTest, EachHelperShowsItsBox) {
    struct Case {
        const char* name;
        std::function<bool(IUserPrompt&)> show;
        std::u16string caption;
        PromptButtons buttons;
        PromptIcon icon;
        // The button the box preselects, for example No for a plain question and Retry for a
        // retry.
        PromptAnswer defaultAnswer;
        PromptAnswer yes;  // the answer that makes a question true (Ok for a message)
        bool withDetail;
        // clang-format off
    } cases[] = {
        {"error", [](IUserPrompt& p) { ShowError(p, u"text"); return true; }, u"Fault", PromptButtons::Ok,
         PromptIcon::Error, PromptAnswer::Ok, PromptAnswer::Ok, false},
        {"warning", [](IUserPrompt& p) { ShowWarning(p, u"text"); return true; }, u"Careful", PromptButtons::Ok,
         PromptIcon::Warning, PromptAnswer::Ok, PromptAnswer::Ok, false},
        {"info", [](IUserPrompt& p) { ShowInfo(p, u"text"); return true; }, u"Note", PromptButtons::Ok,
         PromptIcon::Information, PromptAnswer::Ok, PromptAnswer::Ok, false},
        {"fixed caption", [](IUserPrompt& p) { ShowMessage(p, u"text", u"ERROR", PromptIcon::Error); return true; },
         u"ERROR", PromptButtons::Ok, PromptIcon::Error, PromptAnswer::Ok, PromptAnswer::Ok, false},
        {"question", [](IUserPrompt& p) { return AskYesNo(p, u"text"); }, u"Careful", PromptButtons::YesNo,
         PromptIcon::Warning, PromptAnswer::No, PromptAnswer::Yes, false},
        {"question under the error title, Yes by default",
         [](IUserPrompt& p) { return AskYesNo(p, u"text", u"MSG_TITLE_ERROR", PromptAnswer::Yes); }, u"Fault",
         PromptButtons::YesNo, PromptIcon::Warning, PromptAnswer::Yes, PromptAnswer::Yes, false},
        {"question with detail", [](IUserPrompt& p) { return AskYesNoWithDetail(p, u"text", u"list"); }, u"Careful",
         PromptButtons::YesNo, PromptIcon::Warning, PromptAnswer::No, PromptAnswer::Yes, true},
        {"repeat", [](IUserPrompt& p) { return AskRepeat(p, u"text"); }, u"Fault", PromptButtons::YesNo,
         PromptIcon::Error, PromptAnswer::No, PromptAnswer::Yes, false},
        {"retry", [](IUserPrompt& p) { return AskRetry(p, u"text"); }, u"Fault", PromptButtons::RetryCancel,
         PromptIcon::Warning, PromptAnswer::Retry, PromptAnswer::Retry, false},
    };
    // clang-format on
    const PromptAnswer all[] = {PromptAnswer::Ok, PromptAnswer::Yes, PromptAnswer::No, PromptAnswer::Retry,
                                PromptAnswer::Cancel};
    // Every case runs once for each possible answer, even answers the box has no button for, so a
    // question must come out true for its yes answer alone; AskRetry answered Yes or Ok gives
    // false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (PromptAnswer answer : all) {
            // A new fake for each run, so calls holds only the box this helper showed.
            FakePrompt prompt;
            prompt.answers = {answer};
            const bool result = c.show(prompt);
            // Stops the case before calls[0] is read when the helper showed no box or more than
            // one.
            ASSERT_EQ(prompt.calls.size(), 1u);
            const auto& call = prompt.calls[0];
            EXPECT_EQ(call.text, u"text");
            EXPECT_EQ(call.caption, c.caption);
            EXPECT_EQ(call.buttons, c.buttons);
            EXPECT_EQ(call.icon, c.icon);
            EXPECT_EQ(call.defaultAnswer, c.defaultAnswer);
            EXPECT_EQ(call.hasDetail, c.withDetail);
            if (c.withDetail) {
                EXPECT_EQ(call.detail, u"list");
            }
            // The message lambdas return a constant true, so the result is checked only for
            // questions.
            if (c.buttons != PromptButtons::Ok) {
                EXPECT_EQ(result, answer == c.yes) << static_cast<int>(answer);
            }
        }
    }
}

// Each row: what the tries come to, in order, and the answers to "again?";
// then how often it was tried and asked, and whether it was done.
TEST(RepeatUntilDone, TriesUntilDoneCancelledOrDeclined) {
    using R = AttemptResult;
    struct Case {
        const char* name;
        std::vector<R> tries;
        std::vector<bool> again;
        int triedTimes, askedTimes;
        bool done;
    } cases[] = {
        {"done at once", {R::Done}, {}, 1, 0, true},
        {"cancelled at once: nothing asked", {R::Cancelled}, {}, 1, 0, false},
        {"failed, declined", {R::Failed}, {false}, 1, 1, false},
        {"failed twice, then done", {R::Failed, R::Failed, R::Done}, {true, true}, 3, 2, true},
        {"failed, then cancelled", {R::Failed, R::Cancelled}, {true}, 2, 1, false},
        {"failed, again, failed, declined", {R::Failed, R::Failed}, {true, false}, 2, 2, false},
    };
    // The counters index the scripts through at(), so if RepeatUntilDone tries or asks more often
    // than a row scripts, an exception fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int tried = 0, asked = 0;
        const bool done =
            RepeatUntilDone([&] { return c.tries.at(static_cast<size_t>(tried++)); },
                            [&] { return static_cast<bool>(c.again.at(static_cast<size_t>(asked++))); });
        EXPECT_EQ(tried, c.triedTimes);
        EXPECT_EQ(asked, c.askedTimes);
        EXPECT_EQ(done, c.done);
    }
    // A try that says true or false: true is done, false failed.
    int tried = 0;
    // A bool try: false, false, then true on the third call, with "again?" always answered yes, so
    // three tries and a true result.
    EXPECT_TRUE(RepeatUntilDone([&] { return ++tried == 3; }, [] { return true; }));
    EXPECT_EQ(tried, 3);
    // The single try fails and "again?" declines, so the loop ends after one try with false.
    EXPECT_FALSE(RepeatUntilDone([] { return false; }, [] { return false; }));
}

// The shared fake itself: the script first, then the default button, or a
// refusal where the test says so.
TEST(FakePromptTest, AnswersFromTheScriptThenAsTold) {
    struct Case {
        FakePrompt::Unscripted unscripted;
        PromptButtons buttons;
        PromptAnswer defaultAnswer, expected;
        // clang-format off
    } cases[] = {
        {FakePrompt::Unscripted::DefaultButton, PromptButtons::YesNo, PromptAnswer::Yes, PromptAnswer::Yes},
        {FakePrompt::Unscripted::DefaultButton, PromptButtons::RetryCancel, PromptAnswer::Retry, PromptAnswer::Retry},
        {FakePrompt::Unscripted::DefaultButton, PromptButtons::Ok, PromptAnswer::Ok, PromptAnswer::Ok},
        {FakePrompt::Unscripted::Decline, PromptButtons::YesNo, PromptAnswer::Yes, PromptAnswer::No},
        {FakePrompt::Unscripted::Decline, PromptButtons::RetryCancel, PromptAnswer::Retry, PromptAnswer::Cancel},
        {FakePrompt::Unscripted::Decline, PromptButtons::Ok, PromptAnswer::Ok, PromptAnswer::Ok},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The mode chosen here decides the answer once the script is used up.
        FakePrompt prompt{c.unscripted};
        // One scripted answer: the first box returns Cancel whatever its buttons, even an Ok box.
        prompt.answers = {PromptAnswer::Cancel};
        EXPECT_EQ(prompt.Show(u"a", u"c", c.buttons, PromptIcon::None, c.defaultAnswer),
                  PromptAnswer::Cancel);
        // With the script empty, DefaultButton returns the default answer and Decline returns No
        // or Cancel, yet Ok for an Ok box.
        EXPECT_EQ(prompt.Show(u"b", u"c", c.buttons, PromptIcon::None, c.defaultAnswer), c.expected);
        EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"a", "b"}));
    }
    FakePrompt prompt;
    int seen = 0;
    // Each call adds 1 when its text is "x" and 100 otherwise, so 2 means onShow saw both calls.
    prompt.onShow = [&](const FakePrompt::Call& call) { seen += call.text == u"x" ? 1 : 100; };
    prompt.ShowWithDetail(u"x", u"c", u"first", PromptButtons::YesNo, PromptIcon::Warning, PromptAnswer::No);
    prompt.Show(u"x", u"c", PromptButtons::Ok, PromptIcon::Information, PromptAnswer::Ok);
    EXPECT_EQ(seen, 2);
    // The later Show carries no detail, yet "first" is still reported.
    EXPECT_EQ(prompt.LastDetail(), "first");
}

}  // namespace
