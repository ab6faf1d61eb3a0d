/*
 * Drives CParamTransfer against a grid, FakeRegisters, FakePrompt and FakeProgress, and checks
 * what it sends, shows and asks. Reading and writing walk the grid item by item in group order.
 * They convert register words by each item's type, format and count, stop at an item lacking a
 * usable record, and on a register error ask Retry or Cancel. The commands built on them ask
 * first, offer to repeat a failed run, verify a write by reading everything back, and reset or
 * restart. The fixture presets every catalogue register to its default, so a read finds only the
 * differences a test puts in.
 */
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "link/AtsRegisters.h"

namespace {

class ParamTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // kTestLanguage supplies the error texts; keys it lacks, such as MSG_SAVETODEVICE or
        // MSG_TITLE_ERROR, come back as the key itself, which is what the expected texts below
        // show.
        LoadLanguage(kTestLanguage);
        // Unit 7 and timeout 1000 reappear in every logged read; writes are logged with timeout
        // 300 and 3 retries.
        AppSettings.m_nUnitId = 7;
        AppSettings.m_nTimeout = 1000;
        // Each register starts at its default, cast to a 16-bit word, so a committing read leaves
        // the grid's values as built.
        for (const auto& group : ParamCatalogue())
            for (const auto& def : group.m_params)
                regs.regs[static_cast<int>(def.m_nAddress)] = static_cast<uint16_t>(def.m_nDefault);
    }
    // AppSettings is global; restoring its defaults keeps unit 7 and timeout 1000 out of other
    // tests.
    void TearDown() override { AppSettings.SetDefaults(); }

    // Members initialise in declaration order, so the grid and fakes exist before transfer is
    // built; the true argument lets requests go out, and with false, as in the first test, nothing
    // is sent.
    CatalogueGrid grid;
    FakeRegisters regs;
    FakePrompt prompt;
    FakeProgress progress;
    CParamTransfer transfer{&grid.model, regs, prompt, progress, true, AppSettings};
};

// A grid of hand-made items for the cases the catalogue lacks.
struct CustomGrid {
    CPropertyGridModel model;
    // Records are heap-allocated so the addresses handed to the items survive the vector growing.
    std::vector<std::unique_ptr<CInfoData>> infos;
    CPropertyItem* Add(std::unique_ptr<CPropertyItem> item, CInfoData info) {
        infos.push_back(std::make_unique<CInfoData>(info));
        item->SetData(infos.back().get());
        CPropertyItem* raw = item.get();
        // Every item goes into one group "G", created on the first Add.
        if (model.GetPropertyCount() == 0) model.AddGroup(std::make_unique<CPropertyGroup>(u"G"));
        model.GetProperty(0)->AddSubItem(std::move(item));
        raw->SetOwner(&model);
        return raw;
    }
};

// A closed link sends nothing and asks nothing, restart included; a null grid makes both transfers
// fail.
TEST_F(ParamTransferTest, NothingIsSentWithoutLinkOrGrid) {
    CParamTransfer closed(&grid.model, regs, prompt, progress, false, AppSettings);
    EXPECT_FALSE(closed.ReadAllFromDevice(true));
    EXPECT_FALSE(closed.WriteAllToDevice());
    closed.RestartDevice();
    CParamTransfer noGrid(nullptr, regs, prompt, progress, true, AppSettings);
    EXPECT_FALSE(noGrid.ReadAllFromDevice(true));
    EXPECT_FALSE(noGrid.WriteAllToDevice());
    EXPECT_TRUE(regs.log.empty());
    EXPECT_TRUE(prompt.calls.empty());
}

// A grid with no groups sends no request, and both transfers still report success.
TEST_F(ParamTransferTest, AGridWithoutGroupsTransfersNothingAndSucceeds) {
    CPropertyGridModel empty;
    CParamTransfer t(&empty, regs, prompt, progress, true, AppSettings);
    EXPECT_TRUE(t.ReadAllFromDevice(true));
    EXPECT_TRUE(t.WriteAllToDevice());
    EXPECT_TRUE(regs.log.empty());
}

// Progress moves once per group as 100 * k / 3 with integer division, giving 33, 66, 100, with the
// two empty groups counted too.
TEST_F(ParamTransferTest, TheBarMovesByGroupsEmptyOnesIncluded) {
    CustomGrid custom;
    custom.Add(std::make_unique<CMyPropertyInt>(u"I", 5, 0, 900, u"", nullptr), {102, 0, 1, INFO_INT});
    custom.model.AddGroup(std::make_unique<CPropertyGroup>(u"empty"));
    custom.model.AddGroup(std::make_unique<CPropertyGroup>(u"empty too"));
    CParamTransfer t(&custom.model, regs, prompt, progress, true, AppSettings);
    ASSERT_TRUE(t.ReadAllFromDevice(true));
    EXPECT_EQ(progress.positions, (std::vector<int>{33, 66, 100}));
    progress.positions.clear();
    // Cleared so the unchanged item is written all the same.
    t.m_bWriteOnlyChanged = 0;
    ASSERT_TRUE(t.WriteAllToDevice());
    EXPECT_EQ(progress.positions, (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(regs.Writes().size(), 1u);
}

TEST_F(ParamTransferTest, ReadAllSendsOneRequestPerItemWithTheSettings) {
    regs.regs[107] = 200;
    regs.regs[141] = 5500;
    ASSERT_TRUE(transfer.ReadAllFromDevice(true));
    // One single-register read per catalogue item, 46 in all.
    ASSERT_EQ(regs.log.size(), 46u);
    EXPECT_EQ(regs.log[0], (Request{'r', 7, 100, 1, 0, 1000, 3}));
    EXPECT_EQ(regs.log.back().reg, 148);
    // Six groups give 100 * k / 6: 16, 33, 50, 66, 83, 100; the range is set only once.
    EXPECT_EQ(progress.positions, (std::vector<int>{16, 33, 50, 66, 83, 100}));
    EXPECT_EQ(progress.ranges, (std::vector<std::pair<int, int>>{{0, 100}}));
    EXPECT_EQ(grid.ByAddress(107)->GetRawValue(), 200);
    EXPECT_EQ(grid.ByAddress(107)->GetRefValue(), 200);
    // 141 is a fixed-point item with scale 100, so the word 5500 shows as 55.00.
    EXPECT_EQ(grid.ByAddress(141)->FormatProperty(), u"55.00");
    EXPECT_TRUE(grid.Marked().empty());
}

TEST_F(ParamTransferTest, ReadWithoutCommitMarksWhatDiffers) {
    regs.regs[107] = 200;
    regs.regs[140] = 12;
    // Without commit the reference keeps the default, 185 for 107, while the raw value takes the
    // device's, so exactly the two differing items are marked, in grid order.
    ASSERT_TRUE(transfer.ReadAllFromDevice(false));
    auto marked = grid.Marked();
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(InfoOf(marked[0])->m_nAddress, 107u);
    EXPECT_EQ(InfoOf(marked[1])->m_nAddress, 140u);
    EXPECT_EQ(grid.ByAddress(107)->GetRefValue(), 185);
}

TEST_F(ParamTransferTest, RegisterWordsAreConvertedByKindAndFormat) {
    CustomGrid g;
    auto* list =
        g.Add(std::make_unique<CMyPropertyList>(u"L", 0, u"a|b", u"", nullptr), {10, 1, 1, INFO_LIST});
    auto* sint =
        g.Add(std::make_unique<CMyPropertyInt>(u"I", 0, -100, 100, u"", nullptr), {11, 1, 1, INFO_INT});
    auto* clampInt =
        g.Add(std::make_unique<CMyPropertyInt>(u"I2", 5, 5, 900, u"", nullptr), {12, 1, 1, INFO_INT});
    auto* udbl = g.Add(std::make_unique<CMyPropertyDouble>(u"D", 0.5, 0.1, 2.0, 0.01, u"", nullptr),
                       {13, 1, 1, INFO_DOUBLE});
    auto* sdbl = g.Add(std::make_unique<CMyPropertyDouble>(u"S", 0, -10, 10, 0.1, u"", nullptr),
                       {14, 2, 1, INFO_DOUBLE});
    auto* wide = g.Add(std::make_unique<CMyPropertyInt>(u"W", 0, -2000000000, 2000000000, u"", nullptr),
                       {20, 1, 2, INFO_INT});
    // 65535 has all bits set; 65526 is -10 as a signed 16-bit word.
    regs.regs = {{10, 65535}, {11, 65535}, {12, 65535}, {13, 65535}, {14, 65526}, {20, 3}, {21, 7}};
    CParamTransfer t(&g.model, regs, prompt, progress, true, AppSettings);
    ASSERT_TRUE(t.ReadAllFromDevice(false));
    // A list takes the word unsigned.
    EXPECT_EQ(list->GetRawValue(), 65535);
    // An integer of format 1 takes it signed, so 65535 is -1.
    EXPECT_EQ(sint->GetRawValue(), -1);
    EXPECT_EQ(clampInt->GetRawValue(), 5) << "-1 before clamping";
    // The maximum 2.0 at step 0.01 is 200 in register units.
    EXPECT_EQ(udbl->GetRawValue(), 200) << "unsigned, clamped to the maximum";
    EXPECT_EQ(sdbl->GetRawValue(), -10) << "format 2 reads one register signed";
    // Count 2 reads two registers, high word first: 3 * 65536 + 7 = 196615.
    EXPECT_EQ(wide->GetRawValue(), 3 * 65536 + 7);
    EXPECT_EQ(regs.log.back(), (Request{'r', 7, 20, 2, 0, 1000, 3}));
}

TEST_F(ParamTransferTest, ItemsWithoutInfoOrOfUnknownTypeStopTheTransfer) {
    CustomGrid g;
    g.Add(std::make_unique<CMyPropertyInt>(u"I", 0, 0, 9, u"", nullptr), {10, 1, 1, INFO_INT});
    // An INFO_TEXT item at register 11 stops both reading and writing there, without any prompt.
    g.Add(std::make_unique<CMyPropertyInt>(u"T", 0, 0, 9, u"", nullptr), {11, 1, 1, INFO_TEXT});
    g.Add(std::make_unique<CMyPropertyInt>(u"X", 0, 0, 9, u"", nullptr), {12, 1, 1, INFO_INT});
    transfer.m_bWriteOnlyChanged = 0;
    CParamTransfer t(&g.model, regs, prompt, progress, true, AppSettings);
    t.m_bWriteOnlyChanged = 0;
    EXPECT_FALSE(t.ReadAllFromDevice(false));
    EXPECT_FALSE(t.WriteAllToDevice());
    // Once the first item has no record, the read stops before sending any request.
    g.model.GetProperty(0)->GetSubItem(0)->SetData(nullptr);
    EXPECT_FALSE(t.ReadAllFromDevice(false));
    EXPECT_TRUE(prompt.calls.empty());
    // Neither run gets past register 10.
    for (const auto& r : regs.log) EXPECT_EQ(r.reg, 10);
}

TEST_F(ParamTransferTest, ReadErrorAsksRetryOrCancelWithTheCode) {
    // Two failures answered with Retry, then success on the third try, so the reads total 46 + 2 =
    // 48; the message carries the register, the count and the code.
    regs.failRead[107] = MBUS_ERR_TIMEOUT;
    regs.failTimes[107] = 2;
    prompt.answers = {PromptAnswer::Retry, PromptAnswer::Retry};
    ASSERT_TRUE(transfer.ReadAllFromDevice(true));
    ASSERT_EQ(prompt.calls.size(), 2u);
    EXPECT_EQ(prompt.Texts()[0], "Read error at register 107:1 [err:-100].");
    EXPECT_EQ(prompt.calls[0].caption, u"MSG_TITLE_ERROR");
    EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::RetryCancel);
    EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Warning);
    EXPECT_EQ(regs.Reads(), 48u);
}

TEST_F(ParamTransferTest, AReadResultOtherThanTheCountIsAnError) {
    struct OddCount : FakeRegisters {
        int result;
        int Read03(int unit, int start, int count, uint16_t* buf, int cap, int timeout,
                   int retries) override {
            FakeRegisters::Read03(unit, start, count, buf, cap, timeout, retries);
            // Only register 102 returns the odd result; the base read still fills buf.
            return start == 102 ? result : count;
        }
    };
    // Zero, a negative code, and counts above the requested 1 are all treated as errors.
    for (int result : {0, -3, 2, 5}) {
        OddCount odd;
        odd.result = result;
        FakePrompt p;
        p.answers = {PromptAnswer::Cancel};
        CatalogueGrid g;
        // Set beforehand to prove that the read stopped before reaching 103.
        g.ByAddress(103)->SetRawValue(4);
        CParamTransfer t(&g.model, odd, p, progress, true, AppSettings);
        EXPECT_FALSE(t.ReadAllFromDevice(true)) << result;
        ASSERT_EQ(p.calls.size(), 1u);
        EXPECT_EQ(p.Texts()[0], "Read error at register 102:1 [err:" + std::to_string(result) + "].");
        // Reads of 100, 101 and the failing 102.
        EXPECT_EQ(odd.Reads(), 3u) << "stops at the cancelled item";
        EXPECT_EQ(g.ByAddress(103)->GetRawValue(), 4) << "later items untouched";
    }
}

TEST_F(ParamTransferTest, WriteOnlyChangedSendsTheChangedItems) {
    // A committing read makes every reference equal the device, so only the two edits count as
    // changed.
    ASSERT_TRUE(transfer.ReadAllFromDevice(true));
    regs.log.clear();
    grid.ByAddress(130)->SetRawValue(120);
    grid.ByAddress(141)->SetRawValue(5234);
    ASSERT_TRUE(transfer.WriteAllToDevice());
    auto writes = regs.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Request{'w', 7, 130, 1, 120, 300, 3}));
    EXPECT_EQ(writes[1], (Request{'w', 7, 141, 1, 5234, 300, 3}));
    // After a successful write the reference takes the written value.
    EXPECT_TRUE(grid.Marked().empty());
    EXPECT_EQ(grid.ByAddress(130)->GetRefValue(), 120);
    // Nothing changed any more: nothing is written.
    regs.log.clear();
    ASSERT_TRUE(transfer.WriteAllToDevice());
    EXPECT_TRUE(regs.log.empty());
    // Write all, changed or not.
    transfer.m_bWriteOnlyChanged = 0;
    ASSERT_TRUE(transfer.WriteAllToDevice());
    EXPECT_EQ(regs.Writes().size(), 46u);
}

TEST_F(ParamTransferTest, WrittenWordsByKindAndFormat) {
    CustomGrid g;
    auto* neg =
        g.Add(std::make_unique<CMyPropertyInt>(u"I", 0, -100, 100, u"", nullptr), {30, 1, 1, INFO_INT});
    auto* wide = g.Add(std::make_unique<CMyPropertyDouble>(u"D", 0, 0, 100000, 0.1, u"", nullptr),
                       {40, 2, 1, INFO_DOUBLE});
    auto* lst = g.Add(std::make_unique<CMyPropertyList>(u"L", 0, u"a", u"", nullptr), {50, 1, 1, INFO_LIST});
    // -1 goes out as 65535; 196615 at format 2 goes out as high word 3 to 40 and low word 7 to 41;
    // the list index 65535 goes out unchanged.
    neg->SetRawValue(-1);
    wide->SetRawValue(3 * 65536 + 7);
    lst->SetRawValue(65535);
    CParamTransfer t(&g.model, regs, prompt, progress, true, AppSettings);
    ASSERT_TRUE(t.WriteAllToDevice());
    auto w = regs.Writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].reg, 30);
    EXPECT_EQ(w[0].value, 65535);
    EXPECT_EQ(w[1].reg, 40);
    EXPECT_EQ(w[1].value, 3);
    EXPECT_EQ(w[2].reg, 41);
    EXPECT_EQ(w[2].value, 7);
    EXPECT_EQ(w[3].value, 65535);
}

TEST_F(ParamTransferTest, TwoRegisterWriteFailsWhenEitherHalfFails) {
    // A failing half makes the OR of both results negative: no success, and the
    // OR is the code reported. Both halves are always sent.
    for (int failing : {40, 41}) {
        SCOPED_TRACE(failing);
        FakeRegisters link;
        FakePrompt asked;
        CustomGrid g;
        auto* wide = g.Add(std::make_unique<CMyPropertyDouble>(u"D", 0, 0, 100000, 0.1, u"", nullptr),
                           {40, 2, 1, INFO_DOUBLE});
        wide->SetRawValue(70000);
        // The failing half returns MBUS_ERR_TIMEOUT and the other half 1, so the code in the
        // message is their OR.
        link.failWrite[failing] = MBUS_ERR_TIMEOUT;
        CParamTransfer t(&g.model, link, asked, progress, true, AppSettings);
        asked.answers = {PromptAnswer::Cancel};
        EXPECT_FALSE(t.WriteAllToDevice());
        ASSERT_EQ(asked.calls.size(), 1u);
        EXPECT_EQ(asked.Texts()[0],
                  "Write error at register 40:1 [err:" + std::to_string(MBUS_ERR_TIMEOUT | 1) + "].");
        EXPECT_EQ(link.Writes().size(), 2u);
        EXPECT_TRUE(wide->IsModified());
    }
}

TEST_F(ParamTransferTest, AHalfWrittenWithResultZeroIsNoSuccess) {
    struct ZeroLow : FakeRegisters {
        int Write06(int unit, int reg, uint16_t value, int timeout, int retries) override {
            int r = FakeRegisters::Write06(unit, reg, value, timeout, retries);
            // The high half still returns 1; the message shows code 0 all the same, and the item
            // stays changed.
            return reg == 41 ? 0 : r;
        }
    } zero;
    CustomGrid g;
    auto* wide = g.Add(std::make_unique<CMyPropertyDouble>(u"D", 0, 0, 100000, 0.1, u"", nullptr),
                       {40, 2, 1, INFO_DOUBLE});
    wide->SetRawValue(70000);
    CParamTransfer t(&g.model, zero, prompt, progress, true, AppSettings);
    prompt.answers = {PromptAnswer::Cancel};
    EXPECT_FALSE(t.WriteAllToDevice());
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"Write error at register 40:1 [err:0]."}));
    EXPECT_TRUE(wide->IsModified());
}

TEST_F(ParamTransferTest, CancellingAWriteErrorLeavesEarlierItemsWritten) {
    transfer.m_bWriteOnlyChanged = 0;
    for (uint32_t r : {100u, 101u, 102u, 103u})
        grid.ByAddress(r)->SetRawValue(grid.ByAddress(r)->GetRawValue() + 1);
    // With no failTimes entry, 102 fails on every attempt.
    regs.failWrite[102] = -4;
    prompt.answers = {PromptAnswer::Retry, PromptAnswer::Cancel};
    EXPECT_FALSE(transfer.WriteAllToDevice());
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>(2, "Write error at register 102:1 [err:-4].")));
    // 100 and 101 were committed before the error; 102 stays changed and 103 is never sent.
    EXPECT_FALSE(grid.ByAddress(100)->IsModified());
    EXPECT_FALSE(grid.ByAddress(101)->IsModified());
    EXPECT_TRUE(grid.ByAddress(102)->IsModified());
    EXPECT_TRUE(grid.ByAddress(103)->IsModified());
    EXPECT_EQ(regs.Writes().size(), 4u);  // 100, 101, 102 twice
}

TEST_F(ParamTransferTest, WriteAllCommandAsksWritesAndVerifies) {
    // Answered No: nothing is sent.
    prompt.answers = {PromptAnswer::No};
    // The question uses Yes and No buttons and defaults to No.
    transfer.WriteAllCommand();
    EXPECT_TRUE(regs.log.empty());
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.Texts()[0], "MSG_SAVETODEVICE");
    EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompt.calls[0].defaultAnswer, PromptAnswer::No);

    // Nothing changed: no write, still a full verification read and OK.
    prompt.calls.clear();
    prompt.answers = {PromptAnswer::Yes};
    // With Yes but nothing changed there are no writes, 46 reads verify, OK shows with an
    // information icon, and the bar returns to 0.
    transfer.WriteAllCommand();
    EXPECT_TRUE(regs.Writes().empty());
    EXPECT_EQ(regs.Reads(), 46u);
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_SAVETODEVICE", "MSG_SAVETODEVICE_OK"}));
    EXPECT_EQ(prompt.calls[1].icon, PromptIcon::Information);
    EXPECT_EQ(progress.positions.back(), 0);
}

TEST_F(ParamTransferTest, VerificationShowsWhatTheControllerDidNotTake) {
    // A controller that keeps 260 when 255 is written.
    struct Stubborn : FakeRegisters {
        int Write06(int unit, int reg, uint16_t value, int timeout, int retries) override {
            int r = FakeRegisters::Write06(unit, reg, value, timeout, retries);
            // The stored value is replaced after the write succeeded, so the write itself reports
            // success.
            if (reg == 109) regs[reg] = 260;
            return r;
        }
    } stubborn;
    // Copied so that every other verification read matches the grid.
    stubborn.regs = regs.regs;
    CParamTransfer t(&grid.model, stubborn, prompt, progress, true, AppSettings);
    grid.ByAddress(109)->SetRawValue(255);
    prompt.answers = {PromptAnswer::Yes};
    t.WriteAllCommand();
    // Verification reads without commit: raw shows the 260 the controller kept, the reference
    // stays at the written 255, the item is marked, and the command still ends with OK.
    EXPECT_EQ(grid.ByAddress(109)->GetRawValue(), 260);
    EXPECT_EQ(grid.ByAddress(109)->GetRefValue(), 255);
    EXPECT_TRUE(grid.ByAddress(109)->IsModified());
    EXPECT_EQ(prompt.Texts().back(), "MSG_SAVETODEVICE_OK");
}

TEST_F(ParamTransferTest, FailedWriteAsksToRepeatAndFailedCheckIsReported) {
    grid.ByAddress(110)->SetRawValue(240);
    grid.ByAddress(111)->SetRawValue(300);
    regs.failWrite[111] = MBUS_ERR_TIMEOUT;
    regs.failTimes[111] = 1;
    regs.failRead[148] = MBUS_ERR_TIMEOUT;
    // question, Cancel the item, repeat the whole write, then cancel the failing verification read.
    prompt.answers = {PromptAnswer::Yes, PromptAnswer::Cancel, PromptAnswer::Yes, PromptAnswer::Cancel};
    // Yes starts the command; 110 is written and committed; 111 fails once, Cancel ends the run,
    // and MSG_SAVETODEVICE_ERR offers a repeat. Yes repeats it, skipping 110 and writing 111,
    // whose failure is used up. The verification read then fails at 148 every time, and Cancel
    // leads to MSG_SAVETODEVICE_CHK.
    transfer.WriteAllCommand();
    EXPECT_EQ(prompt.Texts(),
              (std::vector<std::string>{"MSG_SAVETODEVICE", "Write error at register 111:1 [err:-100].",
                                        "MSG_SAVETODEVICE_ERR", "Read error at register 148:1 [err:-100].",
                                        "MSG_SAVETODEVICE_CHK"}));
    // The repeat question shows an error icon and defaults to No.
    EXPECT_EQ(prompt.calls[2].icon, PromptIcon::Error);
    EXPECT_EQ(prompt.calls[2].defaultAnswer, PromptAnswer::No);
    // 110 was committed in the first run and skipped in the second.
    auto w = regs.Writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].reg, 110);
    EXPECT_EQ(w[1].reg, 111);
    EXPECT_EQ(w[2].reg, 111);
}

TEST_F(ParamTransferTest, ReadAllCommandRepeatsOnYes) {
    regs.failRead[100] = MBUS_ERR_TIMEOUT;
    regs.failTimes[100] = 1;
    prompt.answers = {PromptAnswer::Cancel, PromptAnswer::Yes};
    // The first read of 100 fails once and Cancel ends the run; MSG_LOADFROMDEVICE_ERR offers a
    // repeat, Yes runs it successfully, OK follows, and the bar returns to 0.
    transfer.ReadAllCommand(false);
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"Read error at register 100:1 [err:-100].",
                                                        "MSG_LOADFROMDEVICE_ERR", "MSG_LOADFROMDEVICE_OK"}));
    EXPECT_EQ(progress.positions.back(), 0);
}

TEST_F(ParamTransferTest, ResetToDefaultsChangesOnlyTheGrid) {
    ASSERT_TRUE(transfer.ReadAllFromDevice(true));
    grid.ByAddress(107)->SetRawValue(200);
    // Committing makes 200 and 6000 the references, so the reset below differs from them.
    grid.ByAddress(107)->CommitRawValue();
    grid.ByAddress(141)->SetRawValue(6000);
    grid.ByAddress(141)->CommitRawValue();
    regs.log.clear();
    prompt.answers = {PromptAnswer::No};
    // No leaves the grid as it was.
    transfer.ResetToDefaults();
    EXPECT_EQ(grid.ByAddress(107)->GetRawValue(), 200);
    prompt.answers = {PromptAnswer::Yes};
    progress.positions.clear();
    transfer.ResetToDefaults();
    // Yes sets raw values to the defaults, 185 and 5100, while the references stay at 200 and
    // 6000, so both items are marked; the reset sends no request, moves no progress and shows no
    // closing message.
    EXPECT_EQ(grid.ByAddress(107)->GetRawValue(), 185);
    EXPECT_EQ(grid.ByAddress(141)->GetRawValue(), 5100);
    EXPECT_EQ(grid.Marked().size(), 2u);
    EXPECT_TRUE(regs.log.empty());
    EXPECT_TRUE(progress.positions.empty());
    EXPECT_EQ(prompt.calls.size(), 2u) << "no message closes the command";
    EXPECT_EQ(prompt.Texts()[1], "MSG_RESETSETTINGS");
}

TEST_F(ParamTransferTest, ResetToDefaultsStopsAtAnItemWithoutInfo) {
    grid.ByAddress(100)->SetRawValue(3);
    grid.ByAddress(103)->SetRawValue(5);
    CPropertyItem* item102 = grid.ByAddress(102);
    CInfoData* saved = InfoOf(item102);
    // Item 102 loses its record; the reset goes item by item and stops there.
    item102->SetData(nullptr);
    prompt.answers = {PromptAnswer::Yes};
    transfer.ResetToDefaults();
    EXPECT_EQ(prompt.Texts().back(), "CMFCPropertyGridProperty not contain CInfoData!");
    EXPECT_EQ(prompt.calls.back().caption, u"ERROR");
    EXPECT_EQ(prompt.calls.back().icon, PromptIcon::Error);
    EXPECT_EQ(grid.ByAddress(100)->GetRawValue(), 0) << "items before keep their defaults";
    EXPECT_EQ(grid.ByAddress(103)->GetRawValue(), 5) << "items after untouched";
    item102->SetData(saved);
    // With the record back but type 9, which is no known type, the reset stops with the other
    // message.
    saved->m_nType = 9;
    prompt.answers = {PromptAnswer::Yes};
    transfer.ResetToDefaults();
    EXPECT_EQ(prompt.Texts().back(), "CInfoData not contain type!");
    // The type is restored afterwards.
    saved->m_nType = INFO_LIST;
}

TEST_F(ParamTransferTest, RestartAsksThenWritesTwoToTheCommandRegister) {
    prompt.answers = {PromptAnswer::No};
    transfer.RestartDevice();
    EXPECT_TRUE(regs.log.empty());
    EXPECT_EQ(prompt.Texts()[0], "MSG_RESTART_ERROR_Q");
    regs.failWrite[AtsRegisters::kCommandRegister] = MBUS_ERR_TIMEOUT;  // not examined
    prompt.answers = {PromptAnswer::Yes};
    // Yes sends exactly one write of 2 to register 199, with unit 7, timeout 300 and 3 retries;
    // its failure brings no further prompt.
    transfer.RestartDevice();
    EXPECT_EQ(regs.log, (std::vector<Request>{{'w', 7, 199, 1, 2, 300, 3}}));
    EXPECT_EQ(prompt.calls.size(), 2u);
}

}  // namespace
