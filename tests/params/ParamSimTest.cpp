// Transfers against the simulated controller over Modbus TCP on loopback (and
// the main path through a serial device server, RTU over TCP).
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "sim/SimController.h"

namespace {

// Test fixture that gives each test its own simulated controller on a loopback TCP port, a Modbus
// handle opened to it, and the link, prompt and progress fakes that the tests hand to
// CParamTransfer.
class ParamSimTransferTest : public ::testing::Test {
protected:
    // rtuOverTcp: the controller behind a serial device server.
    explicit ParamSimTransferTest(bool rtuOverTcp = false) : rtuOverTcp(rtuOverTcp) {}
    // Settings go back to defaults before the timeout is set, so each test starts from the same
    // values with only the timeout changed.
    void SetUp() override {
        LoadLanguage(kTestLanguage);
        AppSettings.SetDefaults();
        AppSettings.m_nTimeout = 300;
        sim.SetSteady(true);
        // Port 0 lets the simulator pick a free port, and the returned port is the one the client
        // must open. A value of 0 or below means the start failed, and the ASSERT then stops the
        // test before any transfer is tried.
        port = sim.StartTcp("127.0.0.1", 0, rtuOverTcp ? atssim::Framing::Rtu : atssim::Framing::Tcp);
        ASSERT_GT(port, 0);
        // The open call has to match the simulator's framing: RTU framing pairs with
        // Mbus_RtuOverTcpOpen, and TCP framing pairs with Mbus_TcpOpen.
        handle =
            rtuOverTcp ? Mbus_RtuOverTcpOpen("127.0.0.1", port, 2000) : Mbus_TcpOpen("127.0.0.1", port, 2000);
        ASSERT_NE(handle, nullptr);
    }
    // Mbus_TcpClose closes both kinds of handle. Settings are reset again so that the shortened
    // timeout does not carry over into later tests.
    void TearDown() override {
        Mbus_TcpClose(handle);
        sim.Stop();
        AppSettings.SetDefaults();
    }
    std::vector<atssim::WriteRecord> Writes() const { return sim.Writes(); }
    void CheckReadThenOneChangedItemWrittenAndReadBack();

    bool rtuOverTcp;
    atssim::SimController sim;
    MBUS_HANDLE handle = nullptr;
    int port = 0;
    // Declared after handle so that handle is initialised first. It is built while handle is still
    // nullptr, before SetUp opens the connection.
    CMbusRegisterAccess link{handle};
    FakePrompt prompt;
    FakeProgress progress;
};

// Runs the same checks against a simulator that speaks RTU framing inside TCP.
class ParamSimThroughDeviceServer : public ParamSimTransferTest {
protected:
    ParamSimThroughDeviceServer() : ParamSimTransferTest(true) {}
};

TEST_F(ParamSimTransferTest, OpeningReadThenOneChangedItemWrittenAndReadBack) {
    CheckReadThenOneChangedItemWrittenAndReadBack();
}

TEST_F(ParamSimThroughDeviceServer, OpeningReadThenOneChangedItemWrittenAndReadBack) {
    CheckReadThenOneChangedItemWrittenAndReadBack();
}

// Reads the whole catalogue and checks that each item took its own register as both raw and
// reference value. It then edits one item and checks that the write sends only that register,
// followed by a read-back of every item.
void ParamSimTransferTest::CheckReadThenOneChangedItemWrittenAndReadBack() {
    sim.SetRegister(107, 200);
    sim.SetRegister(141, 5555);
    CatalogueGrid grid;
    CParamTransfer t(&grid.model, link, prompt, progress, true, AppSettings);
    t.ReadAllCommand(true);
    // A clean read shows nothing but the success message.
    ASSERT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_LOADFROMDEVICE_OK"}));
    for (auto* item : grid.Items()) {
        const uint32_t reg = InfoOf(item)->m_nAddress;
        int32_t word = sim.GetRegister(static_cast<int>(reg));
        // INFO_INT items sign-extend the 16-bit word, so a register holding 0xFFFF compares as -1,
        // not 65535.
        if (InfoOf(item)->m_nType == INFO_INT) word = static_cast<int16_t>(word);
        EXPECT_EQ(item->GetRawValue(), word) << reg;
        EXPECT_EQ(item->GetRefValue(), word) << reg;
    }
    // Raw and reference values are equal after the read, so no item is marked as changed.
    EXPECT_TRUE(grid.Marked().empty());
    EXPECT_EQ(grid.ByAddress(107)->GetRawValue(), 200);
    // Register 141 holds 5555 and is shown as "55.55", so this item formats with two decimals.
    EXPECT_EQ(grid.ByAddress(141)->FormatProperty(), u"55.55");

    FakeEditor editor;
    CPropertyItem* item = grid.ByAddress(129);
    item->AttachEditor(&editor);
    editor.text = u"240";
    // The new value is taken from the fake editor's text, the way a user edit is taken from the
    // grid.
    item->OnUpdateValue();
    item->DetachEditor();
    ASSERT_TRUE(item->IsModified());

    // The write log is cleared and the request count saved, so that only the traffic of
    // WriteAllCommand below is counted. The single Yes answers the save question.
    sim.ClearWrites();
    const uint64_t before = sim.RequestCount();
    prompt.calls.clear();
    prompt.answers = {PromptAnswer::Yes};
    t.WriteAllCommand();
    auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].reg, 129);
    EXPECT_EQ(writes[0].value, 240);
    // 47 requests in all: the single changed item is written once, then each of the 46 catalogue
    // items is read back to verify.
    EXPECT_EQ(sim.RequestCount() - before, 1u + 46u) << "one write, then every item read back";
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_SAVETODEVICE", "MSG_SAVETODEVICE_OK"}));
    EXPECT_TRUE(grid.Marked().empty());
}

// An item whose grid range is wider than the controller's, so a value the
// controller will not take can be sent.
struct WideItem {
    // One-item model whose item sits on register 107, starts at 185 and accepts 0 to 1000, which
    // is wider than the range the simulator takes.
    CPropertyGridModel model;
    CInfoData info{107, 1, 1, INFO_INT};
    CPropertyItem* item;
    WideItem() {
        auto group = std::make_unique<CPropertyGroup>(u"G");
        auto owned = std::make_unique<CMyPropertyInt>(u"U", 185, 0, 1000, u"", &info);
        item = owned.get();
        group->AddSubItem(std::move(owned));
        model.AddGroup(std::move(group));
    }
};

// With clamping on, the simulator stores 230 instead of 300. The read-back puts 230 into the raw
// value while the reference keeps 300, so the item stays modified even though the save reports
// success.
TEST_F(ParamSimTransferTest, AValueStoredClampedShowsChangedAfterTheCheck) {
    sim.SetClampWrites(true);
    WideItem w;
    CParamTransfer t(&w.model, link, prompt, progress, true, AppSettings);
    w.item->SetRawValue(300);
    prompt.answers = {PromptAnswer::Yes};
    t.WriteAllCommand();
    EXPECT_EQ(sim.GetRegister(107), 230);
    EXPECT_EQ(w.item->GetRawValue(), 230);
    EXPECT_EQ(w.item->GetRefValue(), 300);
    EXPECT_TRUE(w.item->IsModified());
    EXPECT_EQ(prompt.Texts().back(), "MSG_SAVETODEVICE_OK");
}

// Without clamping, the simulator refuses 300, which gives error -3. The answers are Yes to the
// save question and Cancel to the retry question; the register keeps 185 and the refused write is
// not logged.
TEST_F(ParamSimTransferTest, ARefusedValueAsksRetryOrCancel) {
    WideItem w;
    CParamTransfer t(&w.model, link, prompt, progress, true, AppSettings);
    w.item->SetRawValue(300);
    prompt.answers = {PromptAnswer::Yes, PromptAnswer::Cancel, PromptAnswer::No};
    t.WriteAllCommand();
    EXPECT_EQ(prompt.Texts(),
              (std::vector<std::string>{"MSG_SAVETODEVICE", "Write error at register 107:1 [err:-3].",
                                        "MSG_SAVETODEVICE_ERR"}));
    EXPECT_EQ(prompt.calls[1].buttons, PromptButtons::RetryCancel);
    EXPECT_TRUE(w.item->IsModified());
    EXPECT_EQ(sim.GetRegister(107), 185);
    EXPECT_TRUE(Writes().empty());
}

// Silencing wraps the real link and counts reads. Because items are read one request at a time in
// grid order, the eleventh item is the first one to time out.
TEST_F(ParamSimTransferTest, AControllerThatStopsAnsweringGivesTheRetryQuestion) {
    // The controller goes silent after the first ten requests.
    struct Silencing : IRegisterAccess {
        IRegisterAccess& inner;
        atssim::SimController& sim;
        int reads = 0;
        Silencing(IRegisterAccess& i, atssim::SimController& s) : inner(i), sim(s) {}
        int Read03(int unit, int start, int count, uint16_t* buf, int cap, int timeout,
                   int retries) override {
            // Pre-increment makes reads equal 11 on the eleventh call, so the first ten calls get
            // answers and the eleventh meets a silent controller.
            if (++reads == 11) sim.SetFault(atssim::LinkFault::NoAnswer);
            return inner.Read03(unit, start, count, buf, cap, timeout, retries);
        }
        int Write06(int unit, int reg, uint16_t value, int timeout, int retries) override {
            return inner.Write06(unit, reg, value, timeout, retries);
        }
    } silencing(link, sim);
    CatalogueGrid grid;
    CParamTransfer t(&grid.model, silencing, prompt, progress, true, AppSettings);
    // First question: Retry after the link is back; the read then completes.
    prompt.onShow = [&](const FakePrompt::Call&) { sim.SetFault(atssim::LinkFault::None); };
    prompt.answers = {PromptAnswer::Retry};
    EXPECT_TRUE(t.ReadAllFromDevice(true));
    ASSERT_EQ(prompt.calls.size(), 1u);
    const CInfoData* eleventh = InfoOf(grid.Items()[10]);
    EXPECT_EQ(prompt.Texts()[0], "Read error at register " + std::to_string(eleventh->m_nAddress) +
                                     ":1 [err:" + std::to_string(MBUS_ERR_TIMEOUT) + "].");
    EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::RetryCancel);

    // Silent for good and cancelled: the read fails, earlier items keep their values.
    prompt.onShow = nullptr;
    prompt.calls.clear();
    // Resetting the counter makes the fault return at the eleventh read of the second pass.
    // Without onShow it stays in place, and Cancel ends the read with false.
    silencing.reads = 0;
    prompt.answers = {PromptAnswer::Cancel};
    EXPECT_FALSE(t.ReadAllFromDevice(false));
    EXPECT_EQ(prompt.calls.size(), 1u);
    // Lifts the fault so the simulator is not left silent for TearDown.
    sim.SetFault(atssim::LinkFault::None);
}

// Reads the record's lines without their time field.
std::vector<std::string> RecordedLines(const std::string& path) {
    // Splits the file on '\n' and drops everything up to and including each line's first tab. For
    // example, "T\twrite\t..." becomes "write\t...". A line with no tab is kept whole, and text
    // after the last newline is dropped.
    std::vector<std::string> lines;
    std::string all = ReadFile(path), line;
    for (char c : all) {
        if (c != '\n') {
            line += c;
            continue;
        }
        const auto tab = line.find('\t');
        lines.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        line.clear();
    }
    return lines;
}

TEST_F(ParamSimTransferTest, TheWriteRecordShowsEachRegisterAndARefusedWriteAsFailed) {
    TempDir dir;
    CParamWriteRecord record(&prompt);
    record.SetFolder(dir.Path());
    // The address text and the 23 given here reappear as the second and third fields of every
    // record line.
    record.SetLink("127.0.0.1:" + std::to_string(port), 23);
    sim.SetRegister(107, 200);
    sim.SetRegister(129, 180);
    sim.SetRegister(141, 5100);
    CatalogueGrid grid;
    CParamTransfer t(&grid.model, link, prompt, progress, true, AppSettings);
    t.SetWriteRecord(&record);
    t.ReadAllCommand(true);
    grid.ByAddress(129)->SetRawValue(240);
    grid.ByAddress(141)->SetRawValue(6000);
    grid.ByAddress(107)->SetRawValue(210);
    // First a grid whose range for 107 is wider than the controller's: the
    // controller refuses 300 with exception 03.
    WideItem wide;
    CParamTransfer forced(&wide.model, link, prompt, progress, true, AppSettings);
    forced.SetWriteRecord(&record);
    // The forced grid reads 107 first, so its record line can show 200 as the old value.
    ASSERT_TRUE(forced.ReadAllFromDevice(true));
    wide.item->SetRawValue(300);
    prompt.calls.clear();
    prompt.answers = {PromptAnswer::Yes, PromptAnswer::Cancel, PromptAnswer::No};
    forced.WriteAllCommand();
    EXPECT_EQ(prompt.Texts(),
              (std::vector<std::string>{"MSG_SAVETODEVICE", "Write error at register 107:1 [err:-3].",
                                        "MSG_SAVETODEVICE_ERR"}));
    // The refused write leaves the controller's 200 in place, and the record logs it as "error
    // -3".
    EXPECT_EQ(sim.GetRegister(107), 200);
    // Then the catalogue's grid.
    prompt.answers = {PromptAnswer::Yes};
    // The edits were made in the order 129, 141, 107, yet the record lists every write and then
    // every verify in register order 107, 129, 141.
    t.WriteAllCommand();
    EXPECT_EQ(prompt.Texts().back(), "MSG_SAVETODEVICE_OK");
    EXPECT_EQ(sim.GetRegister(107), 210);
    EXPECT_EQ(sim.GetRegister(129), 240);
    EXPECT_EQ(sim.GetRegister(141), 6000);

    const std::string head = "127.0.0.1:" + std::to_string(port) + "\t23\t";
    EXPECT_EQ(RecordedLines(record.Path()), (std::vector<std::string>{
                                                "write\t" + head + "107\tPAR_G2_UFMIN1\t200\t300\terror -3",
                                                "write\t" + head + "107\tPAR_G2_UFMIN1\t200\t210\techo 210",
                                                "write\t" + head + "129\tPAR_G4_DON\t180\t240\techo 240",
                                                "write\t" + head + "141\tPAR_G6_FU1\t5100\t6000\techo 6000",
                                                "verify\t" + head + "107\tPAR_G2_UFMIN1\t200\t210\tmatches",
                                                "verify\t" + head + "129\tPAR_G4_DON\t180\t240\tmatches",
                                                "verify\t" + head + "141\tPAR_G6_FU1\t5100\t6000\tmatches",
                                            }));
}

// Without SetLink the record shows "-" and 0 for the link fields, and "-" for the old value
// because nothing was read. The write's answer echoes 300, but the verify read finds 230 and
// records "differs 230".
TEST_F(ParamSimTransferTest, AClampingControllerShowsAsDiffersInTheRecord) {
    TempDir dir;
    CParamWriteRecord record(&prompt);
    record.SetFolder(dir.Path());
    sim.SetClampWrites(true);
    WideItem w;
    CParamTransfer t(&w.model, link, prompt, progress, true, AppSettings);
    t.SetWriteRecord(&record);
    w.item->SetRawValue(300);
    prompt.answers = {PromptAnswer::Yes};
    t.WriteAllCommand();
    EXPECT_EQ(RecordedLines(record.Path()),
              (std::vector<std::string>{"write\t-\t0\t107\tPAR_G2_UFMIN1\t-\t300\techo 300",
                                        "verify\t-\t0\t107\tPAR_G2_UFMIN1\t-\t300\tdiffers 230"}));
}

// The record folder is a plain file, so the record cannot be written. The failure produces one Ok
// message between the save question and the success message, and the registers are still written.
TEST_F(ParamSimTransferTest, AnUnwritableRecordLetsTheWriteGoOnWithOneMessage) {
    TempDir dir;
    const std::string notAFolder = dir.File("plain");
    WriteFile(notAFolder, "x");
    CParamWriteRecord record(&prompt);
    record.SetFolder(notAFolder);
    CatalogueGrid grid;
    CParamTransfer t(&grid.model, link, prompt, progress, true, AppSettings);
    t.SetWriteRecord(&record);
    t.ReadAllCommand(true);
    grid.ByAddress(129)->SetRawValue(240);
    grid.ByAddress(107)->SetRawValue(190);
    prompt.calls.clear();
    prompt.answers = {PromptAnswer::Yes};
    t.WriteAllCommand();
    EXPECT_EQ(sim.GetRegister(129), 240);
    EXPECT_EQ(sim.GetRegister(107), 190);
    const auto texts = prompt.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1].rfind("MSG_WRITERECORD_ERR " + notAFolder, 0), 0u) << texts[1];
    EXPECT_EQ(prompt.calls[1].buttons, PromptButtons::Ok);
    EXPECT_EQ(texts[2], "MSG_SAVETODEVICE_OK");
    prompt.answers = {PromptAnswer::Yes};
    // A restart after the failed record adds only its own question, with no second record error,
    // and its write goes to register 199.
    t.RestartDevice();
    EXPECT_EQ(prompt.Texts().size(), 4u) << "the restart question, no second message";
    EXPECT_EQ(Writes().back().reg, 199);
}

// The restart is a single write of 2 to register 199, with no reads of the catalogue.
TEST_F(ParamSimTransferTest, RestartReachesTheCommandRegister) {
    CatalogueGrid grid;
    CParamTransfer t(&grid.model, link, prompt, progress, true, AppSettings);
    prompt.answers = {PromptAnswer::Yes};
    t.RestartDevice();
    auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].reg, 199);
    EXPECT_EQ(writes[0].value, 2);
}

}  // namespace
