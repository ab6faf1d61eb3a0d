// The list shown before a write to the controller, and the record of what the
// write sent, against registers held in a map.
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "log/ParamWriteRecord.h"
#include "params/core/WritePreview.h"

namespace {

// Appended to kTestLanguage in SetUp so that the preview and record texts come out as readable
// English; TearDown loads kTestLanguage alone again.
const char* kPreviewLanguage =
    "MSG_WRITE_PREVIEW_CHANGED=Changed:\nMSG_WRITE_PREVIEW_UNCHANGED=Sent unchanged:\n"
    "MSG_WRITE_PREVIEW_NONE=Nothing to send.\nTEXT_WRITE_PREVIEW_NOT_READ=not read\n"
    "TEXT_WRITE_PREVIEW_OUT_OF_RANGE=out of range\nMSG_WRITERECORD_ERR=No record:\n"
    "MSG_WRITEDATATOADDR_ERR=Write error at register\n";

// Four items in one group, in this order: a list (register 100), an integer
// (107, range 140..230), a fixed-point value (141, scale 100, range
// 0.00..99.99) and the password (101).
struct SmallGrid {
    CPropertyGridModel model;
    // The first field of each entry is the register the item maps to; the items keep pointers into
    // this array, so it must live as long as the grid.
    CInfoData infos[4] = {
        {100, 1, 1, INFO_LIST}, {107, 1, 1, INFO_INT}, {141, 1, 1, INFO_DOUBLE}, {101, 1, 1, INFO_INT}};
    // Raw pointers taken by Add before ownership moves into the group; they stay valid as long as
    // model holds the group.
    CPropertyItem* list;
    CPropertyItem* integer;
    CPropertyItem* fixed;
    CPropertyItem* password;
    SmallGrid() {
        auto group = std::make_unique<CPropertyGroup>(u"G");
        // Group order is list, integer, fixed, password, and the preview keeps this order within
        // its changed and unchanged parts.
        list = Add(*group, std::make_unique<CMyPropertyList>(u"Mode", 0, u"Off|On|Auto", u"", &infos[0]));
        // Umin starts at 185 within 140..230, so the 500 read from the controller is clamped to
        // 230 in the grid.
        integer = Add(*group, std::make_unique<CMyPropertyInt>(u"Umin", 185, 140, 230, u"", &infos[1]));
        // With scale 100, raw 1234 shows as "12.34", raw 1500 as "15.00", and the default 1.0 as
        // "1.00".
        fixed =
            Add(*group, std::make_unique<CMyPropertyDouble>(u"Delay", 1.0, 0.0, 99.99, 0.01, u"", &infos[2]));
        password = Add(*group, std::make_unique<CMyPropertyInt>(u"Password", 547, 0, 999, u"", &infos[3]));
        // A secret item shows as "*****" on both sides of the preview and as "*" in the write
        // record.
        password->SetSecret(true);
        model.AddGroup(std::move(group));
        for (auto* item : {list, integer, fixed, password}) item->SetOwner(&model);
    }
    // The pointer is taken before the move, because the unique_ptr is empty once the group owns
    // the item.
    static CPropertyItem* Add(CPropertyGroup& group, std::unique_ptr<CPropertyItem> item) {
        CPropertyItem* raw = item.get();
        group.AddSubItem(std::move(item));
        return raw;
    }
};

// A fixed Now gives every record line the same timestamp, the one held in head; TickMs and SleepMs
// do nothing, so nothing in these tests waits.
class FixedClock : public ILogClock {
public:
    LocalTime Now() override { return {2026, 12, 16, 10, 20, 30}; }
    uint32_t TickMs() override { return 0; }
    void SleepMs(uint32_t) override {}
};

class WritePreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLanguage(std::string(kTestLanguage) + kPreviewLanguage);
        // The controller: option 1, 500 V (outside the grid's range), 12.34 s, password 547.
        regs.regs = {{100, 1}, {107, 500}, {141, 1234}, {101, 547}};
        // The values read here become the device side of every preview row and the old-value
        // column of the record.
        ASSERT_TRUE(transfer.ReadAllFromDevice(true));
        // This edit marks Delay as changed (15.00), while the clamp at 107 leaves Umin unmarked.
        grid.fixed->SetRawValue(1500);  // the operator's edit
        // SetLink's port path and 23 appear in every record line, as the link field below.
        record.SetFolder(dir.Path());
        record.SetLink("/dev/ttyUSB0", 23);
    }
    void TearDown() override {
        // AppSettings is a shared global handed to transfer, so its defaults are restored for the
        // tests that follow.
        LoadLanguage(kTestLanguage);
        AppSettings.SetDefaults();
    }
    // Splits only on '\n', so a file that ends with a newline gives no trailing empty element.
    std::vector<std::string> RecordLines() const {
        std::vector<std::string> lines;
        std::string all = ReadFile(record.Path()), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        // Text after the last newline means a line was written without its end, and the test
        // fails.
        EXPECT_TRUE(line.empty()) << "the record ends with a whole line";
        return lines;
    }

    // The fields every line of these tests starts with.
    const std::string head = "2026-12-16T10:20:30\t";
    // The fields between the action word and the register number: the link path and 23, as set by
    // SetLink.
    const std::string link = "\t/dev/ttyUSB0\t23\t";
    SmallGrid grid;
    FakeRegisters regs;
    FakePrompt prompt;
    FakeProgress progress;
    // Members are built in declaration order, so grid, regs, prompt and progress exist before
    // transfer receives them, and dir and clock exist before record.
    CParamTransfer transfer{&grid.model, regs, prompt, progress, true, AppSettings};
    TempDir dir;
    FixedClock clock;
    // The record reports its own errors through prompt, which is why "No record:" shows up among
    // the prompt texts in the last test.
    CParamWriteRecord record{&prompt, clock};
};

// One expected preview row: the displayed name, the device text and the new text, then the
// changed, deviceKnown and deviceOutOfRange flags.
struct PreviewRowCase {
    std::string name, device, now;
    bool changed, known, outOfRange;
};

void ExpectRows(const WritePreview& p, const std::vector<PreviewRowCase>& rows) {
    // The sizes are asserted first, so the loop cannot index past the end of p.rows.
    ASSERT_EQ(p.rows.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(U8(p.rows[i].name), rows[i].name);
        EXPECT_EQ(U8(p.rows[i].deviceText), rows[i].device);
        EXPECT_EQ(U8(p.rows[i].newText), rows[i].now);
        EXPECT_EQ(p.rows[i].changed, rows[i].changed);
        EXPECT_EQ(p.rows[i].deviceKnown, rows[i].known);
        EXPECT_EQ(p.rows[i].deviceOutOfRange, rows[i].outOfRange);
    }
}

TEST_F(WritePreviewTest, WriteAllListsChangedFirstThenTheUnchangedWithTheirCount) {
    // The clamped integer shows unmarked in the grid, but the controller holds
    // 500, not the 230 that goes out: the preview calls it a change.
    EXPECT_FALSE(grid.integer->IsModified());
    // false lists every item; true (next test) lists only the marked ones.
    const WritePreview p = BuildWritePreview(grid.model, false);
    // Umin counts as a change because the device holds 500 and 230 goes out, and as out of range
    // because 500 is above 230; Mode reads "On" because option 1 of "Off|On|Auto" is On.
    ExpectRows(p, {{"Umin", "500", "230", true, true, true},
                   {"Delay", "12.34", "15.00", true, true, false},
                   {"Mode", "On", "On", false, true, false},
                   {"Password", "*****", "*****", false, true, false}});
    EXPECT_EQ(p.changedCount, 2);
    EXPECT_EQ(p.unchangedCount, 2);
    // The text has the changed heading with its count, rows starting "* " with "(out of range)"
    // after the device value, a blank line, then the unchanged heading and rows indented by two
    // spaces.
    EXPECT_EQ(U8(WritePreviewText(p)),
              "Changed: 2\n"
              "* Umin: 500 (out of range) \u2192 230\n"
              "* Delay: 12.34 \u2192 15.00\n"
              "\n"
              "Sent unchanged: 2\n"
              "  Mode: On \u2192 On\n"
              "  Password: ***** \u2192 *****");
}

TEST_F(WritePreviewTest, WriteChangedOnlyListsTheMarkedItems) {
    const WritePreview p = BuildWritePreview(grid.model, true);
    // Umin is absent because the clamp left it unmarked, although the full preview above counts it
    // as changed.
    ExpectRows(p, {{"Delay", "12.34", "15.00", true, true, false}});
    EXPECT_EQ(U8(WritePreviewText(p)), "Changed: 1\n* Delay: 12.34 \u2192 15.00");
}

TEST_F(WritePreviewTest, DefaultsAndSavingChangeTheGridButNotWhatTheControllerHolds) {
    // Saving commits the grid (no changed marks), the controller still holds 12.34.
    grid.fixed->CommitRawValue();
    EXPECT_TRUE(BuildWritePreview(grid.model, true).rows.empty());
    EXPECT_EQ(U8(WritePreviewText(BuildWritePreview(grid.model, true))), "Nothing to send.");
    ExpectRows(BuildWritePreview(grid.model, false), {{"Umin", "500", "230", true, true, true},
                                                      {"Delay", "12.34", "15.00", true, true, false},
                                                      {"Mode", "On", "On", false, true, false},
                                                      {"Password", "*****", "*****", false, true, false}});
    // Factory defaults change only the grid; their effect shows at the next write.
    prompt.answers = {PromptAnswer::Yes};
    // The Yes confirms the reset; the empty Writes() shows the defaults go only into the grid.
    transfer.ResetToDefaults();
    EXPECT_TRUE(regs.Writes().empty());
    // The defaults are 0 ("Off"), 185 and 1.00; the password's default equals the 547 read, so it
    // is not marked and not listed.
    ExpectRows(BuildWritePreview(grid.model, true), {{"Mode", "On", "Off", true, true, false},
                                                     {"Umin", "500", "185", true, true, true},
                                                     {"Delay", "12.34", "1.00", true, true, false}});
}

TEST_F(WritePreviewTest, AnItemNeverReadShowsNotRead) {
    SmallGrid fresh;
    // The fresh grid was never read, so deviceKnown is false, the device text is empty and the
    // text shows "(not read)".
    fresh.integer->SetRawValue(200);
    const WritePreview p = BuildWritePreview(fresh.model, true);
    ExpectRows(p, {{"Umin", "", "200", true, false, false}});
    EXPECT_EQ(U8(WritePreviewText(p)), "Changed: 1\n* Umin: (not read) \u2192 200");
}

TEST_F(WritePreviewTest, TheWriteQuestionCarriesThePreviewAndNoStillSendsNothing) {
    prompt.answers = {PromptAnswer::No};
    transfer.WriteAllCommand();
    // The question is asked once, with the key MSG_SAVETODEVICE; its detail equals the
    // changed-only preview, which matches this fixture's transfer.
    ASSERT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_SAVETODEVICE"}));
    EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompt.calls[0].defaultAnswer, PromptAnswer::No);
    EXPECT_EQ(prompt.LastDetail(), U8(WritePreviewText(BuildWritePreview(grid.model, true))));
    EXPECT_TRUE(regs.Writes().empty());
}

TEST_F(WritePreviewTest, AWriteMakesTheValueSentTheControllersValue) {
    prompt.answers = {PromptAnswer::Yes};
    transfer.WriteAllCommand();
    // Only Delay was marked, so exactly one register goes out.
    ASSERT_EQ(regs.Writes().size(), 1u);
    // After the write, the value sent becomes the device value, so Delay is no longer a change.
    EXPECT_EQ(grid.fixed->GetDeviceValue(), 1500);
    EXPECT_TRUE(BuildWritePreview(grid.model, true).rows.empty());
    // Umin still counts, because the device holds 500 and nothing has sent 230 yet.
    EXPECT_EQ(BuildWritePreview(grid.model, false).changedCount, 1) << "only the clamped integer remains";
}

TEST_F(WritePreviewTest, TheRecordHoldsOneLinePerRegisterWrittenAndReadBack) {
    transfer.SetWriteRecord(&record);
    // With 0 every item is written, so all four registers appear in the record.
    transfer.m_bWriteOnlyChanged = 0;
    // 107 is refused once, then taken on Retry; the password is written back unchanged.
    regs.failWrite[107] = -3;
    regs.failTimes[107] = 1;
    prompt.answers = {PromptAnswer::Yes, PromptAnswer::Retry};
    transfer.WriteAllCommand();
    EXPECT_EQ(prompt.Texts(),
              (std::vector<std::string>{"MSG_SAVETODEVICE", "Write error at register 107:1 [err:-3].",
                                        "MSG_SAVETODEVICE_OK"}));
    // Fields are timestamp, action, link, register, key stem, device value, sent value and result.
    // Each attempt gets its own line, including the failed one, then one verify line per register;
    // the password shows "*".
    EXPECT_EQ(RecordLines(), (std::vector<std::string>{
                                 head + "write" + link + "100\tPAR_G1_TYPE\t1\t1\techo 1",
                                 head + "write" + link + "107\tPAR_G2_UFMIN1\t500\t230\terror -3",
                                 head + "write" + link + "107\tPAR_G2_UFMIN1\t500\t230\techo 230",
                                 head + "write" + link + "141\tPAR_G6_FU1\t1234\t1500\techo 1500",
                                 head + "write" + link + "101\tPAR_G1_PASSW\t*\t*\techo *",
                                 head + "verify" + link + "100\tPAR_G1_TYPE\t1\t1\tmatches",
                                 head + "verify" + link + "107\tPAR_G2_UFMIN1\t500\t230\tmatches",
                                 head + "verify" + link + "141\tPAR_G6_FU1\t1234\t1500\tmatches",
                                 head + "verify" + link + "101\tPAR_G1_PASSW\t*\t*\tmatches",
                             }));
}

TEST_F(WritePreviewTest, DefaultsRestartAndAReadBackThatDiffersAreRecordedAsSuch) {
    transfer.SetWriteRecord(&record);
    prompt.answers = {PromptAnswer::Yes};
    // The reset writes nothing; the defaults go out with the next write and are recorded as
    // "defaults". Delay, edited afterwards, is recorded as "write".
    transfer.ResetToDefaults();
    grid.fixed->SetRawValue(2000);  // edited after the defaults: an ordinary write
    prompt.answers = {PromptAnswer::Yes};
    transfer.WriteAllCommand();
    auto lines = RecordLines();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         head + "defaults" + link + "100\tPAR_G1_TYPE\t1\t0\techo 0",
                         head + "defaults" + link + "107\tPAR_G2_UFMIN1\t500\t185\techo 185",
                         head + "write" + link + "141\tPAR_G6_FU1\t1234\t2000\techo 2000",
                         head + "verify" + link + "100\tPAR_G1_TYPE\t1\t0\tmatches",
                         head + "verify" + link + "107\tPAR_G2_UFMIN1\t500\t185\tmatches",
                         head + "verify" + link + "141\tPAR_G6_FU1\t1234\t2000\tmatches",
                     }));

    // A controller that stores one more than it was sent for 107 and whose
    // register 141 cannot be read back (the read is cancelled).
    struct Mangling : IRegisterAccess {
        // The wrapper forwards to regs but stores value+1 for 107, and fails every read that
        // starts at 141 with MBUS_ERR_TIMEOUT.
        FakeRegisters& inner;
        explicit Mangling(FakeRegisters& r) : inner(r) {}
        int Read03(int unit, int start, int count, uint16_t* buf, int cap, int timeout,
                   int retries) override {
            if (start == 141) return MBUS_ERR_TIMEOUT;
            return inner.Read03(unit, start, count, buf, cap, timeout, retries);
        }
        int Write06(int unit, int reg, uint16_t value, int timeout, int retries) override {
            return inner.Write06(unit, reg, reg == 107 ? uint16_t(value + 1) : value, timeout, retries);
        }
    } mangling(regs);
    // A second transfer over the wrapper shares grid, prompt and record; the earlier write's 185
    // and 2000 are now the old values.
    CParamTransfer t(&grid.model, mangling, prompt, progress, true, AppSettings);
    t.SetWriteRecord(&record);
    grid.integer->SetRawValue(190);
    grid.fixed->SetRawValue(2500);
    // Cancel answers the failed read-back of 141, and the last prompt is MSG_SAVETODEVICE_CHK.
    prompt.answers = {PromptAnswer::Yes, PromptAnswer::Cancel};
    t.WriteAllCommand();
    EXPECT_EQ(prompt.Texts().back(), "MSG_SAVETODEVICE_CHK");
    lines = RecordLines();
    // Six lines from the first write, plus two writes and two verifies, make 10. The write echoes
    // 190, but the verify reads 191, so it "differs".
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
              (std::vector<std::string>{
                  head + "write" + link + "107\tPAR_G2_UFMIN1\t185\t190\techo 190",
                  head + "write" + link + "141\tPAR_G6_FU1\t2000\t2500\techo 2500",
                  head + "verify" + link + "107\tPAR_G2_UFMIN1\t185\t190\tdiffers 191",
                  head + "verify" + link + "141\tPAR_G6_FU1\t2000\t2500\terror -100",
              }));

    prompt.answers = {PromptAnswer::Yes};
    // The restart is recorded as register 199 with "-" for stem and old value, sent value 2.
    t.RestartDevice();
    lines = RecordLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[10], head + "restart" + link + "199\t-\t-\t2\techo 2");
}

TEST_F(WritePreviewTest, AnUnwritableRecordNeverStopsTheWriteAndIsShownOnce) {
    // A plain file stands where the folder should be, so parameter-writes.log cannot be created
    // under it.
    const std::string notAFolder = dir.File("plain");
    WriteFile(notAFolder, "x");
    record.SetFolder(notAFolder);
    transfer.SetWriteRecord(&record);
    transfer.m_bWriteOnlyChanged = 0;
    prompt.answers = {PromptAnswer::Yes};
    transfer.WriteAllCommand();
    // All four registers are still written although the record fails.
    EXPECT_EQ(regs.Writes().size(), 4u);
    const auto texts = prompt.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "MSG_SAVETODEVICE");
    // rfind with position 0 returns 0 only when texts[1] starts with the message and the log path.
    EXPECT_EQ(texts[1].rfind("No record: " + notAFolder + "/parameter-writes.log", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2], "MSG_SAVETODEVICE_OK");
    // Restart in the same dialog: the command goes out, no second message.
    prompt.answers = {PromptAnswer::Yes};
    transfer.RestartDevice();
    EXPECT_EQ(regs.Writes().size(), 5u);
    // The restart adds one write and one prompt (its question); the record error is not shown
    // again.
    EXPECT_EQ(prompt.Texts().size(), 4u);
}

}  // namespace
