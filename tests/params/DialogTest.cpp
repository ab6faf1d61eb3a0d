// The device parameter dialog on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <utility>

#include "ParamTestSupport.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/qt/DialogUnits.h"
#include "base/qt/QtUserPrompt.h"
#include "controls/CGroupStatic.h"
#include "params/core/WritePreview.h"
#include "params/ui/CSettDevDlg.h"

namespace {

// Fixture for the parameter dialog tests. Each test gets a fresh dialog built on fakes for the
// registers, the prompt and the file dialogs. With no language loaded, every caption and message
// comes out as its bare key, which is what the expectations compare against. TearDown resets the
// shared AppSettings so a test's changes do not reach the next one.
class SettDevDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty language text leaves every string as its key, for example
        // "MSG_LOADFROMDEVICE_OK".
        LoadLanguage("");
        // The write record goes to a folder of the test's own.
        TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(logDir.Path() + "/"));
        // Each catalogue register starts at its default. An opening read therefore yields the
        // defaults unless a test sets a register itself, as the read tests do for 107 and 141.
        for (const auto& group : ParamCatalogue())
            for (const auto& def : group.m_params)
                regs.regs[static_cast<int>(def.m_nAddress)] = static_cast<uint16_t>(def.m_nDefault);
    }
    // Runs the event loop until cond holds (bounded; not a timing check).
    template <class F>
    bool WaitFor(F cond) {
        // The bound is 10 s. The condition is checked once more after the loop, so one that turns
        // true on the last pass still counts.
        QElapsedTimer t;
        t.start();
        while (!cond() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return cond();
    }
    void Key(QWidget* w, int key) {
        // Only a press is sent, with no release. sendEvent delivers it straight to w, whatever has
        // the focus.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
    std::unique_ptr<CSettDevDlg> Make(bool link) {
        // link false builds the dialog without a device link. The fakes are owned by the fixture
        // and outlive the dialog, because each test's dialog is destroyed before the fixture.
        return std::make_unique<CSettDevDlg>(AppSettings, g_hModbus, nullptr, link, &regs, &prompt, &files);
    }

    void TearDown() override { AppSettings.SetDefaults(); }

    TempDir logDir;
    FakeRegisters regs;
    FakePrompt prompt;
    FakeFileDialog files;
};

TEST_F(SettDevDlgTest, WithoutLinkOnlyGridFileAndDefaultsWork) {
    // Without a link, read all, write all, restart and the "write changed only" box (1217) are
    // disabled. Expand, roll, defaults, the two file commands and Close stay enabled.
    auto dlg = Make(false);
    dlg->show();
    QApplication::processEvents();
    for (int id : {1213, 1215, 1212, 1217}) EXPECT_FALSE(dlg->Control(id)->isEnabled()) << id;
    for (int id : {1179, 1138, 1220, 1204, 1206, 1211}) EXPECT_TRUE(dlg->Control(id)->isEnabled()) << id;
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dlg->Control(1217))->isChecked());
    EXPECT_FALSE(dlg->IsOpeningReadPending());
    ASSERT_NE(dlg->Grid(), nullptr);
    // 46 items in all, the same count as the register reads of a full opening read.
    EXPECT_EQ(dlg->Grid()->Model().GetItemCount(), 46);
    // Six groups. A freshly built grid marks no item as modified.
    for (int g = 0; g < 6; ++g)
        for (int i = 0; i < dlg->Grid()->Model().GetProperty(g)->GetSubItemsCount(); ++i)
            EXPECT_FALSE(dlg->Grid()->Model().GetProperty(g)->GetSubItem(i)->IsModified());
    EXPECT_TRUE(regs.log.empty());
    EXPECT_TRUE(prompt.calls.empty());
}

TEST_F(SettDevDlgTest, LayoutCaptionsAndColours) {
    auto dlg = Make(false);
    // The size is given in dialog units and converted, so it follows the dialog font that main
    // sets.
    EXPECT_EQ(dlg->size(), DialogUnits::ToPixels(0, 0, 398, 425).size());
    EXPECT_EQ(dlg->windowTitle(), "IDD_SETT_DEV_DIALOG");
    struct Caption {
        int id;
        const char* key;
    } captions[] = {
        {1179, "IDC_BUT_EXPAND"},      {1138, "IDC_BUT_ROLL"},         {1220, "IDC_DEV_SET_DEFAULT_BUTTON"},
        {1204, "IDC_DEV_WRITETOFILE"}, {1206, "IDC_DEV_READFROMFILE"}, {1215, "IDC_DEV_WRITEALL"},
        {1213, "IDC_DEV_READALL"},     {1211, "IDC_DEV_CLOSE"},        {1212, "IDC_DEV_RESTART"}};
    for (const auto& c : captions) {
        auto* b = qobject_cast<QPushButton*>(dlg->Control(c.id));
        ASSERT_NE(b, nullptr) << c.id;
        // Line breaks are removed before comparing, so a caption wrapped onto two lines still
        // matches its key.
        EXPECT_EQ(b->text().remove('\n'), c.key);
        EXPECT_EQ(b->geometry().isEmpty(), false);
    }
    // Only the restart button's position is pinned; for the other buttons it is enough that they
    // have a size.
    EXPECT_EQ(dlg->Control(1212)->geometry(), DialogUnits::ToPixels(136, 394, 120, 16));
    auto* file = qobject_cast<CGroupStatic*>(dlg->Control(1080));
    auto* rw = qobject_cast<CGroupStatic*>(dlg->Control(1082));
    ASSERT_TRUE(file && rw);
    EXPECT_EQ(file->GetCaption(), "IDC_GRP_SAV_FIL");
    EXPECT_EQ(rw->GetCaption(), "IDC_GROUP_RW");
    EXPECT_EQ(file->GetBackColor(), AppSettings.m_clrBack);
    // The grid lies over the hidden placeholder, its name column 70 %.
    QWidget* frame = dlg->Control(1209);
    // The placeholder only gives the grid its place: hidden, with the grid taking exactly its
    // geometry.
    EXPECT_FALSE(frame->isVisibleTo(dlg.get()));
    EXPECT_EQ(dlg->Grid()->geometry(), frame->geometry());
    // Integer arithmetic: a 333 pixel wide frame gives 333 * 70 / 100 = 233.
    EXPECT_EQ(dlg->Grid()->GetLeftColumnWidth(), frame->width() * 70 / 100);
    EXPECT_FALSE(dlg->Grid()->IsHeaderCtrl());
    EXPECT_TRUE(dlg->Grid()->IsMarkModifiedProperties());
    EXPECT_EQ(dlg->Grid()->GroupBackColor(), QColor(157, 237, 137));
    // Only the RGB bits are compared; the & 0xFFFFFF drops the alpha byte of each QRgb.
    EXPECT_EQ(dlg->palette().color(QPalette::Window).rgb() & 0xFFFFFF,
              QColor(GetRValue(AppSettings.m_clrBack), GetGValue(AppSettings.m_clrBack),
                     GetBValue(AppSettings.m_clrBack))
                      .rgb() &
                  0xFFFFFF);
    auto* bar = qobject_cast<QProgressBar*>(dlg->Control(1142));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(SettDevDlgTest, OpeningReadRunsOnceTheDialogIsVisible) {
    // Set before the dialog exists, so the opening read has a value of its own to bring in.
    regs.regs[107] = 200;
    auto dlg = Make(true);
    EXPECT_TRUE(dlg->IsOpeningReadPending());
    // Not visible yet: ticks pass without a request.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(regs.log.empty());
    dlg->show();
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending() && !prompt.calls.empty(); }));
    // One read per item, and a single OK message at the end.
    EXPECT_EQ(regs.Reads(), 46u);
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_LOADFROMDEVICE_OK"}));
    CPropertyGroup* g2 = dlg->Grid()->Model().GetProperty(1);
    // Group 1, item 1 is register 107. Its read value is taken in without a change mark.
    EXPECT_EQ(g2->GetSubItem(1)->GetRawValue(), 200);
    EXPECT_FALSE(g2->GetSubItem(1)->IsModified());
    // The progress bar goes back to 0 once the read is done.
    EXPECT_EQ(qobject_cast<QProgressBar*>(dlg->Control(1142))->value(), 0);
}

TEST_F(SettDevDlgTest, ButtonsRunTheirCommands) {
    auto dlg = Make(true);
    dlg->show();
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending(); }));
    // The opening read's traffic and message are cleared, so what follows counts the commands
    // only.
    regs.log.clear();
    prompt.calls.clear();
    CPropertyItem* item = dlg->Grid()->Model().GetProperty(0)->GetSubItem(3);  // register 103
    // Register 103 is changed so that write all has exactly one changed item to send.
    item->SetRawValue(4);
    // The check box follows each click.
    qobject_cast<QCheckBox*>(dlg->Control(1217))->click();
    // Each click flips the transfer flag: the box starts ticked (1), one click gives 0, the second
    // gives 1 again.
    EXPECT_EQ(dlg->Transfer().m_bWriteOnlyChanged, 0);
    qobject_cast<QCheckBox*>(dlg->Control(1217))->click();
    EXPECT_EQ(dlg->Transfer().m_bWriteOnlyChanged, 1);
    // Each confirming command consumes one scripted answer, so Yes is queued again before each
    // command.
    prompt.answers = {PromptAnswer::Yes};
    qobject_cast<QPushButton*>(dlg->Control(1215))->click();
    // The box is ticked, so only the changed register 103 is written.
    ASSERT_EQ(regs.Writes().size(), 1u);
    EXPECT_EQ(regs.Writes()[0].reg, 103);
    prompt.answers = {PromptAnswer::Yes};
    qobject_cast<QPushButton*>(dlg->Control(1212))->click();
    // The restart command writes register 199.
    EXPECT_EQ(regs.Writes().back().reg, 199);
    prompt.answers = {PromptAnswer::Yes};
    qobject_cast<QPushButton*>(dlg->Control(1220))->click();
    // Defaults put register 103 back to 2, its catalogue default.
    EXPECT_EQ(item->GetRawValue(), 2);
    qobject_cast<QPushButton*>(dlg->Control(1138))->click();
    for (int g = 0; g < 6; ++g) EXPECT_FALSE(dlg->Grid()->Model().GetProperty(g)->IsExpanded());
    qobject_cast<QPushButton*>(dlg->Control(1179))->click();
    for (int g = 0; g < 6; ++g) EXPECT_TRUE(dlg->Grid()->Model().GetProperty(g)->IsExpanded());
    TempDir dir;
    // Both the save and the open pick the same file, so the open reads back what the save wrote.
    files.paths = {dir.File("a.quorvel5t"), dir.File("a.quorvel5t")};
    qobject_cast<QPushButton*>(dlg->Control(1204))->click();
    qobject_cast<QPushButton*>(dlg->Control(1206))->click();
    EXPECT_EQ(files.saveCalls, 1);
    EXPECT_EQ(files.openCalls, 1);
    // Without a language the lists have one option, so some defaults have none:
    // the message goes on to name them.
    EXPECT_EQ(prompt.Texts().back().rfind("MSG_LOADFROMFILE_OK\n\nMSG_LOADFROMFILE_NO_OPTION\n", 0), 0u);
}

TEST_F(SettDevDlgTest, EnterAndEscapeDoNotCloseButCloseDoes) {
    auto dlg = Make(false);
    dlg->show();
    QApplication::processEvents();
    // Escape and Return, on the dialog and on the Close button, must all leave it open.
    Key(dlg.get(), Qt::Key_Escape);
    Key(dlg.get(), Qt::Key_Return);
    Key(dlg->Control(1211), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(dlg->isVisible());
    qobject_cast<QPushButton*>(dlg->Control(1211))->click();
    EXPECT_FALSE(dlg->isVisible());
    // Close accepts the dialog and drops the grid, so Grid() is null afterwards.
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->Grid(), nullptr);

    auto second = Make(false);
    second->show();
    QApplication::processEvents();
    // Nothing was changed, so close() asks nothing and returns true.
    EXPECT_TRUE(second->close());
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(second->Grid(), nullptr);
}

TEST_F(SettDevDlgTest, CheckBoxIsTickedAtEveryOpening) {
    {
        auto dlg = Make(true);
        // Unticked in the first opening, which then closes.
        qobject_cast<QCheckBox*>(dlg->Control(1217))->click();
        EXPECT_EQ(dlg->Transfer().m_bWriteOnlyChanged, 0);
        dlg->OnClose();
    }
    auto dlg = Make(true);
    // A new dialog starts ticked again, with the flag back at 1; the untick is not carried over.
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dlg->Control(1217))->isChecked());
    EXPECT_EQ(dlg->Transfer().m_bWriteOnlyChanged, 1);
}

TEST_F(SettDevDlgTest, WritesAreRecordedWithTheLinkAndFirmware) {
    // The port name and the firmware version both end up in each line of the write record.
    TextUtil::CopyToArray(AppSettings.m_szPort, 64, u"/dev/ttyUSB7");
    auto dlg = Make(true);
    dlg->SetFirmwareVersion(23);
    dlg->show();
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending(); }));
    dlg->Grid()->Model().GetProperty(1)->GetSubItem(1)->SetRawValue(190);  // register 107
    prompt.answers = {PromptAnswer::Yes};
    qobject_cast<QPushButton*>(dlg->Control(1215))->click();
    // The preview's detail marks the changed item with "* ".
    EXPECT_NE(prompt.LastDetail().find("* "), std::string::npos) << prompt.LastDetail();
    prompt.answers = {PromptAnswer::Yes};
    qobject_cast<QPushButton*>(dlg->Control(1212))->click();
    // The record file lies in the fixture's temporary log folder, set in SetUp.
    const std::string record = ReadFile(logDir.File("parameter-writes.log"));
    // Record fields are tab separated: action, port, firmware, register, name, old value, new
    // value, result. 185 is register 107's catalogue default, read at opening.
    const std::string link = "\t/dev/ttyUSB7\t23\t";
    EXPECT_NE(record.find("\twrite" + link + "107\tPAR_G2_UFMIN1\t185\t190\techo 190\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("\tverify" + link + "107\tPAR_G2_UFMIN1\t185\t190\tmatches\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("\trestart" + link + "199\t-\t-\t2\techo 2\n"), std::string::npos) << record;
    // Exactly three lines: the write, its verification and the restart.
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 3);
}

TEST_F(SettDevDlgTest, AnUnwritableLogFolderIsShownOncePerOpening) {
    // A plain file stands where the folder should be, so the record cannot be written below it.
    const std::string notAFolder = logDir.File("plain");
    WriteFile(notAFolder, "x");
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(notAFolder + "/"));
    for (int opening = 0; opening < 2; ++opening) {
        auto dlg = Make(true);
        dlg->show();
        ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending(); }));
        prompt.calls.clear();
        regs.log.clear();
        // 190 + opening gives each opening a real change (190, then 191), so each one writes.
        dlg->Grid()->Model().GetProperty(1)->GetSubItem(1)->SetRawValue(190 + opening);
        prompt.answers = {PromptAnswer::Yes};
        qobject_cast<QPushButton*>(dlg->Control(1215))->click();
        prompt.answers = {PromptAnswer::Yes};
        qobject_cast<QPushButton*>(dlg->Control(1212))->click();
        // The failing record does not stop the device traffic.
        EXPECT_EQ(regs.Writes().size(), 2u) << "the write and the restart go out";
        // Two record attempts in one opening produce one error message, and the second opening
        // shows it once again.
        EXPECT_EQ(std::count_if(
                      prompt.calls.begin(), prompt.calls.end(),
                      [](const FakePrompt::Call& c) { return c.text.rfind(u"MSG_WRITERECORD_ERR", 0) == 0; }),
                  1)
            << opening;
        dlg->OnClose();
    }
}

// Closing with a value changed and not written asks first: write (the Write
// button's command with its preview; closed only when it wrote), discard
// (closed, nothing written) or stay (the default, also for Escape).
TEST_F(SettDevDlgTest, ClosingWithUnwrittenValuesAsksWriteDiscardOrStay) {
    using A = PromptAnswer;
    struct Case {
        // Each case runs on a fresh dialog against the same controller state.
        const char* name;
        // Answers are consumed in order: the close question first, then the write preview, then
        // anything the failing write asks.
        std::deque<A> answers;  // the question's, then what the write asks
        bool closeBox;          // the window's close box, else the Close button
        bool failWrite;
        bool closes;
        std::vector<std::string> texts;
        bool writes;
    } cases[] = {
        {"stay", {A::Cancel}, false, false, false, {"MSG_DEV_UNWRITTEN_Q"}, false},
        {"stay by the close box", {A::Cancel}, true, false, false, {"MSG_DEV_UNWRITTEN_Q"}, false},
        {"discard", {A::No}, false, false, true, {"MSG_DEV_UNWRITTEN_Q"}, false},
        {"discard by the close box", {A::No}, true, false, true, {"MSG_DEV_UNWRITTEN_Q"}, false},
        {"write, confirmed",
         {A::Yes, A::Yes},
         false,
         false,
         true,
         {"MSG_DEV_UNWRITTEN_Q", "MSG_SAVETODEVICE", "MSG_SAVETODEVICE_OK"},
         true},
        {"write, not confirmed in the preview",
         {A::Yes, A::No},
         true,
         false,
         false,
         {"MSG_DEV_UNWRITTEN_Q", "MSG_SAVETODEVICE"},
         false},
        {"write fails and is not repeated",
         {A::Yes, A::Yes, A::Cancel, A::No},
         false,
         true,
         false,
         {"MSG_DEV_UNWRITTEN_Q", "MSG_SAVETODEVICE", "MSG_WRITEDATATOADDR_ERR", "MSG_SAVETODEVICE_ERR"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regs.failWrite.clear();
        // Reset to 185 so that writes can tell whether 190 reached the controller.
        regs.regs[107] = 185;
        auto dlg = Make(true);
        dlg->show();
        // The opening read must finish first, or its message and traffic would mix into the case's
        // expectations.
        ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending(); }));
        regs.log.clear();
        prompt.calls.clear();
        prompt.labels.clear();
        // Makes the write to register 107 time out for the failing case only.
        if (c.failWrite) regs.failWrite[107] = MBUS_ERR_TIMEOUT;
        CPropertyItem* item = dlg->Grid()->Model().GetProperty(1)->GetSubItem(1);  // register 107
        // Checks the address, so the case does not depend on the item's position going unnoticed.
        ASSERT_EQ(InfoOf(item)->m_nAddress, 107u);
        item->SetRawValue(190);
        ASSERT_TRUE(dlg->HasUnwrittenValues());
        prompt.answers = c.answers;
        // close() reports its own result; for the Close button, whether the dialog is still
        // visible is the result.
        const bool closed =
            c.closeBox ? dlg->close()
                       : (qobject_cast<QPushButton*>(dlg->Control(1211))->click(), !dlg->isVisible());
        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(dlg->isVisible(), !c.closes);
        ASSERT_FALSE(prompt.calls.empty());
        std::vector<std::string> texts = prompt.Texts();
        // Each text is cut at its first space or line break, so only the leading message key is
        // compared.
        for (std::string& t : texts) t = t.substr(0, t.find_first_of(" \n"));
        EXPECT_EQ(texts, c.texts);
        // The first call is always the close question, whatever follows it.
        const FakePrompt::Call& q = prompt.calls[0];
        EXPECT_EQ(q.caption, u"MSG_TITLE_WARNING");
        EXPECT_EQ(q.buttons, PromptButtons::YesNoCancel);
        EXPECT_EQ(q.icon, PromptIcon::Warning);
        EXPECT_EQ(q.defaultAnswer, A::Cancel);
        // Custom button words were recorded for call 0, the question.
        ASSERT_EQ(prompt.labels.count(0), 1u);
        EXPECT_EQ(prompt.labels[0].yes, u"MSG_BUT_WRITE");
        EXPECT_EQ(prompt.labels[0].no, u"MSG_BUT_DISCARD");
        EXPECT_EQ(prompt.labels[0].cancel, u"MSG_BUT_STAY");
        // Only the confirmed write reaches the controller; a failed or unconfirmed write leaves
        // 185.
        EXPECT_EQ(regs.regs[107], c.writes ? 190 : 185) << "what the controller holds";
        if (c.closes) {
            EXPECT_EQ(dlg->Grid(), nullptr);
        } else {
            ASSERT_NE(dlg->Grid(), nullptr);
            // Staying keeps the unwritten edit in the grid.
            EXPECT_TRUE(item->IsModified()) << "the edit is still there";
            EXPECT_EQ(item->GetRawValue(), 190);
            // Nothing changed since: the same question again; now discard.
            prompt.calls.clear();
            regs.failWrite.clear();
            prompt.answers = {A::No};
            // Nothing changed since the first attempt, so the same question comes; No then closes.
            EXPECT_TRUE(dlg->OnClose());
            EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_DEV_UNWRITTEN_Q"}));
        }
    }
}

// No question when nothing is unwritten; a value typed into the open editor
// counts as changed; without a link only discard or stay is offered.
TEST_F(SettDevDlgTest, CloseQuestionOnlyForUnwrittenValues) {
    {
        auto dlg = Make(true);
        dlg->show();
        ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending(); }));
        prompt.calls.clear();
        // Changed and changed back: nothing to write.
        CPropertyItem* item = dlg->Grid()->Model().GetProperty(1)->GetSubItem(1);
        // The read value; going there and back leaves nothing to write.
        const int32_t read = item->GetRawValue();
        item->SetRawValue(read + 1);
        item->SetRawValue(read);
        EXPECT_TRUE(dlg->OnClose());
        // Changed against the read value, not against the edit history: no question.
        EXPECT_TRUE(prompt.calls.empty());
    }
    {
        auto dlg = Make(true);
        dlg->show();
        // Activated so that the click and the typed keys reach the grid's editor.
        dlg->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending(); }));
        prompt.calls.clear();
        CPropertyGridCtrl* grid = dlg->Grid();
        CPropertyItem* item = grid->Model().GetProperty(1)->GetSubItem(1);
        grid->SetCurSel(item);
        // A click on the value column opens the in-place editor for the selected row.
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier,
                          QPoint(grid->GetLeftColumnWidth() + 20, grid->RowRect(item).center().y()));
        auto* edit = qobject_cast<QLineEdit*>(grid->InPlaceEditor());
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, "201");
        prompt.answers = {PromptAnswer::Cancel};
        // Cancel means stay, so OnClose returns false.
        EXPECT_FALSE(dlg->OnClose());
        EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_DEV_UNWRITTEN_Q"}));
        // The typed 201 is taken into the item even though it was never confirmed with Enter.
        EXPECT_EQ(item->GetRawValue(), 201);
    }
    // Without a link no register may be touched; the log is checked empty in each pass.
    regs.log.clear();
    for (PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Yes}) {
        auto dlg = Make(false);
        dlg->show();
        prompt.calls.clear();
        prompt.answers = {PromptAnswer::Yes};
        // Defaults change nothing here: every register already holds its default.
        qobject_cast<QPushButton*>(dlg->Control(1220))->click();  // factory defaults: nothing changes
        dlg->Grid()->Model().GetProperty(0)->GetSubItem(3)->SetRawValue(4);
        prompt.calls.clear();
        prompt.labels.clear();
        prompt.answers = {answer};
        // Without a link, Yes means discard and closes; No means stay.
        EXPECT_EQ(dlg->close(), answer == PromptAnswer::Yes);
        ASSERT_EQ(prompt.calls.size(), 1u);
        const FakePrompt::Call& q = prompt.calls[0];
        EXPECT_EQ(q.text, u"MSG_DEV_UNWRITTEN_NOLINK_Q");
        EXPECT_EQ(q.buttons, PromptButtons::YesNo);
        // Stay is the default answer, so an accidental Enter does not lose the edits.
        EXPECT_EQ(q.defaultAnswer, PromptAnswer::No);
        ASSERT_EQ(prompt.labels.count(0), 1u);
        EXPECT_EQ(prompt.labels[0].yes, u"MSG_BUT_DISCARD");
        EXPECT_EQ(prompt.labels[0].no, u"MSG_BUT_STAY");
        EXPECT_TRUE(regs.log.empty());
    }
}

// The question in a real box: the buttons carry the language's words, Stay is
// the default, and Escape stays.
TEST_F(SettDevDlgTest, CloseQuestionBoxSaysWhatEachButtonDoes) {
    // Words for the three buttons, so the box shows them instead of the keys.
    LoadLanguage("MSG_BUT_WRITE=Write\nMSG_BUT_DISCARD=Discard\nMSG_BUT_STAY=Stay\n");
    auto dlg = Make(false);
    dlg->show();
    QtUserPrompt box(dlg.get());
    QStringList captions;
    QString defaultCaption;
    // A zero timer fires inside the modal box's own event loop, once the box is showing. It reads
    // the buttons and answers with Escape.
    QTimer::singleShot(0, [&] {
        auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!modal) return;
        for (QAbstractButton* b : modal->buttons()) captions << b->text();
        if (modal->defaultButton()) defaultCaption = modal->defaultButton()->text();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(modal, &esc);
    });
    // AskYesNoCancel blocks until the timer's Escape closes the box.
    const PromptAnswer a = AskYesNoCancel(box, u"Write?", {u"Write", u"Discard", u"Stay"});
    // Escape maps to Cancel, which here is Stay.
    EXPECT_EQ(a, PromptAnswer::Cancel);
    // Sorted, because the button order follows the platform's style.
    captions.sort();
    EXPECT_EQ(captions, (QStringList{"Discard", "Stay", "Write"}));
    EXPECT_EQ(defaultCaption, QStringLiteral("Stay"));
}

TEST_F(SettDevDlgTest, TheDetailIsShownOpenInTheDialogsColours) {
    // Distinct colours, so the check cannot pass on a palette default.
    AppSettings.m_clrBack = RGB(10, 20, 30);
    AppSettings.m_clrText = RGB(200, 210, 220);
    auto dlg = Make(false);
    dlg->show();
    QtUserPrompt box(dlg.get());
    QString seen;
    QColor base, text;
    bool visible = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The detail view is found by its object name; without a modal box nothing is recorded,
        // and the expectations below fail.
        auto* view = modal ? modal->findChild<QPlainTextEdit*>(QtUserPrompt::kDetailName) : nullptr;
        if (view) {
            seen = view->toPlainText();
            base = view->palette().color(QPalette::Base);
            text = view->palette().color(QPalette::Text);
            // Requires both that the detail is shown open and that it cannot be edited.
            visible = view->isVisible() && view->isReadOnly();
        }
        if (modal) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(modal, &esc);
        }
    });
    const std::u16string detail = u"* Umin: 185 \u2192 190\n  Mode: On \u2192 On";
    // With Yes and No only, Escape ends the box with No.
    const PromptAnswer a = box.ShowWithDetail(u"Write?", u"Warning", detail, PromptButtons::YesNo,
                                              PromptIcon::Warning, PromptAnswer::No);
    EXPECT_EQ(a, PromptAnswer::No);
    EXPECT_EQ(seen, QString::fromStdU16String(detail));
    EXPECT_TRUE(visible);
    // The view's base and text colours follow m_clrBack and m_clrText.
    EXPECT_EQ(base, QColor(10, 20, 30));
    EXPECT_EQ(text, QColor(200, 210, 220));
}

}  // namespace

namespace {

// WCAG contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    // Relative luminance from gamma-expanded channels with weights 0.2126, 0.7152 and 0.0722; grey
    // 0.5 expands to about 0.214.
    auto lum = [](const QColor& c) {
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    double x = lum(a), y = lum(b);
    // The lighter luminance goes on top, so the ratio is at least 1. White on black gives (1 +
    // 0.05) / (0 + 0.05) = 21.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QPalette LightDesktop() {
    // QPalette built from one colour derives the other roles from it; base and text are then set
    // explicitly.
    QPalette p(QColor(239, 239, 239));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    return p;
}

QPalette DarkDesktop() {
    // Dark base (35,35,35) against text (240,240,240) gives a contrast of about 13.8.
    QPalette p(QColor(53, 53, 53));
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::Text, QColor(240, 240, 240));
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, QColor(240, 240, 240));
    return p;
}

// The grid's editors and the "write changed only" box must read on the light
// and the dark desktop palette alike: text against the base it is drawn on.
TEST_F(SettDevDlgTest, EditorsAndCheckBoxReadableOnLightAndDarkDesktops) {
    // The application palette is global; it is restored at the end so later tests see the
    // original.
    const QPalette saved = QApplication::palette();
    for (const auto& [name, desktop] :
         {std::pair{"light", LightDesktop()}, std::pair{"dark", DarkDesktop()}}) {
        SCOPED_TRACE(name);
        QApplication::setPalette(desktop);
        auto dlg = Make(false);
        dlg->show();
        QApplication::processEvents();
        auto* box = qobject_cast<QCheckBox*>(dlg->Control(1217));
        ASSERT_NE(box, nullptr);
        // 4.5 is the minimum contrast every check here requires.
        EXPECT_GE(Contrast(box->palette().color(QPalette::Base), box->palette().color(QPalette::Text)), 4.5);
        EXPECT_GE(
            Contrast(box->palette().color(QPalette::Window), box->palette().color(QPalette::WindowText)),
            4.5);
        // The tick is drawn: the box's picture holds a dark tick on a light box.
        const QImage pic = box->grab().toImage();
        int dark = 0;
        for (int y = 0; y < pic.height(); ++y)
            for (int x = 0; x < pic.width(); ++x) dark += qGray(pic.pixel(x, y)) < 80;
        EXPECT_GT(dark, 3);

        auto& model = dlg->Grid()->Model();
        for (int g = 0; g < model.GetPropertyCount(); ++g) {
            CPropertyItem* item = model.GetProperty(g)->GetSubItem(0);
            // Opens the first item of each group in turn, so the editor of each group is checked.
            ASSERT_TRUE(dlg->Grid()->BeginEdit(item));
            QWidget* editor = dlg->Grid()->InPlaceEditor();
            ASSERT_NE(editor, nullptr);
            const QPalette p = editor->palette();
            EXPECT_GE(Contrast(p.color(QPalette::Base), p.color(QPalette::Text)), 4.5) << g;
            EXPECT_GE(Contrast(p.color(QPalette::Button), p.color(QPalette::ButtonText)), 4.5) << g;
            // Closes the editor before the next group opens its own.
            dlg->Grid()->EndEdit(false);
        }
    }
    QApplication::setPalette(saved);
}

// The value typed into the open editor counts, also when the user clicks a
// command straight away, without Enter and without leaving the editor first.
TEST_F(SettDevDlgTest, TypedValueCountsWhenACommandIsClickedWithoutLeavingTheEditor) {
    auto dlg = Make(true);
    dlg->show();
    dlg->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending(); }));
    CPropertyGridCtrl* grid = dlg->Grid();
    CPropertyItem* item = nullptr;
    // Searching by address finds register 107 wherever its row lies.
    for (const auto& row : grid->Rows())
        if (row.item && InfoOf(row.item)->m_nAddress == 107) item = row.item;
    ASSERT_NE(item, nullptr);
    auto typeValue = [&](const char* text) -> QLineEdit* {
        grid->SetCurSel(item);
        // Same opening click as above: the value column of the item's row.
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier,
                          QPoint(grid->GetLeftColumnWidth() + 20, grid->RowRect(item).center().y()));
        auto* edit = qobject_cast<QLineEdit*>(grid->InPlaceEditor());
        if (!edit) return nullptr;
        edit->selectAll();
        // Keys go in one by one, so the editor's input filter sees each one.
        QTest::keyClicks(edit, text);
        return edit;
    };

    // Typed with letters among the digits: the editor takes digits and minus only.
    struct Case {
        const char* name;
        const char* typed;
        const char* shown;
        int value;
        int button;
    };
    // The editor accepts only digits and minus, so "2x0y1" shows as "201".
    const Case cases[] = {{"write all", "2x0y1", "201", 201, 1215},
                          {"save to file", "1a9b9", "199", 199, 1204}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regs.log.clear();
        prompt.calls.clear();
        QLineEdit* edit = typeValue(c.typed);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QString(c.shown));
        prompt.answers = {PromptAnswer::Yes};
        // Used only by the save case; write all ignores it.
        files.paths = {dir.File("typed.quorvel5t")};
        // Clicking the command straight away must commit the typed text and close the editor.
        QTest::mouseClick(dlg->Control(c.button), Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(grid->InPlaceEditor(), nullptr);
        EXPECT_EQ(item->GetRawValue(), c.value);
        if (c.button == 1215) {
            // Write all sends only the changed item, with the typed value.
            ASSERT_EQ(regs.Writes().size(), 1u);  // only the changed item
            EXPECT_EQ(regs.Writes()[0].reg, 107);
            EXPECT_EQ(regs.Writes()[0].value, c.value);
        } else {
            const std::string text = ReadFile(dir.File("typed.quorvel5t"));
            // The set file holds one ":register=value" line per item, ended by CR LF.
            EXPECT_NE(text.find(":107=" + std::to_string(c.value) + "\r\n"), std::string::npos) << text;
        }
    }
}

TEST_F(SettDevDlgTest, FailedOpeningReadAnsweredYesReadsAgainFromTheStart) {
    regs.regs[107] = 200;
    regs.regs[141] = 5500;
    // Register 120 fails one time only, so the repeat gets through.
    regs.failRead[120] = MBUS_ERR_TIMEOUT;
    regs.failTimes[120] = 1;
    // The read error: Cancel; the whole read failed: Yes, read again.
    prompt.answers = {PromptAnswer::Cancel, PromptAnswer::Yes};
    auto dlg = Make(true);
    dlg->show();
    // Three calls: the error, the question and the final OK.
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending() && prompt.calls.size() >= 3; }));
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_READDATAFROMADDR_ERR 120:1 [err:-100].",
                                                        "MSG_LOADFROMDEVICE_ERR", "MSG_LOADFROMDEVICE_OK"}));
    // The question whether to read again offers Yes and No, with No as the default.
    EXPECT_EQ(prompt.calls[1].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompt.calls[1].defaultAnswer, PromptAnswer::No);
    int reads100 = 0, reads148 = 0;
    for (const Request& r : regs.log) {
        reads100 += r.fn == 'r' && r.reg == 100;
        reads148 += r.fn == 'r' && r.reg == 148;
    }
    // Register 100 is read twice: the repeat starts again from the first item.
    EXPECT_EQ(reads100, 2);  // the repeat starts again at the first item
    // Register 148 is read once: the first pass stopped at the failure on 120.
    EXPECT_EQ(reads148, 1);  // the first pass never got there
    // Everything read is taken as the controller's state: values in, no change marks.
    for (int g = 0; g < 6; ++g) {
        CPropertyGroup* group = dlg->Grid()->Model().GetProperty(g);
        for (int i = 0; i < group->GetSubItemsCount(); ++i) {
            CPropertyItem* item = group->GetSubItem(i);
            SCOPED_TRACE(InfoOf(item)->m_nAddress);
            EXPECT_FALSE(item->IsModified());
            const uint32_t reg = InfoOf(item)->m_nAddress;
            // 107 and 141 hold what the test set; everything else holds its default.
            EXPECT_EQ(item->GetRawValue(), reg == 107 ? 200 : reg == 141 ? 5500 : item->GetDefaultValue());
        }
    }
    EXPECT_EQ(qobject_cast<QProgressBar*>(dlg->Control(1142))->value(), 0);
}

// Plays a script against the modal windows that open while a command runs: each
// step gets the active modal widget and says whether it did its part; a step
// must not block (this timer does not fire again while it runs). Bounded:
// whatever is still open after the time limit is closed, so no test can hang.
class ModalScript : public QObject {
public:
    using Step = std::function<bool(QWidget*)>;
    // Starts at construction: the script runs during the blocking command that follows.
    explicit ModalScript(std::vector<Step> steps) : m_steps(std::move(steps)) {
        // Every 20 ms the active modal window is offered to the current step.
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_timer.start();
        m_clock.start();
    }
    bool Done() const { return m_next == m_steps.size(); }

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        // Past 15 s, each tick rejects whatever dialog is open until the command returns; Done()
        // then stays false and the test fails instead of hanging.
        if (m_clock.elapsed() > 15000) {
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            return;
        }
        if (!modal || Done()) return;
        // A step that returns false (for example, when the wrong kind of window is active) is
        // tried again on the next tick.
        if (m_steps[m_next](modal)) ++m_next;
    }
    std::vector<Step> m_steps;
    // Index of the next step; it equals the number of steps once all have done their part.
    size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// The real file dialogs (Qt's own widgets, never a desktop one): filter, default
// extension, and the question before a file is overwritten.
TEST_F(SettDevDlgTest, RealFileDialogsFilterExtensionAndOverwrite) {
    // Makes the file dialogs Qt's own widgets, so the script can find "fileNameEdit". The setting
    // is reset at the end of the test.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    TempDir dir;
    // A file of another type lies beside the set files.
    WriteFile(dir.File("notes.txt"), "x");
    // No fake file dialog is passed, so the dialog opens real ones.
    auto dlg = std::make_unique<CSettDevDlg>(AppSettings, g_hModbus, nullptr, false, &regs, &prompt, nullptr);
    dlg->show();
    QApplication::processEvents();
    CPropertyItem* item = dlg->Grid()->Model().GetProperty(1)->GetSubItem(1);  // register 107
    // 201 is the value the first save must hold.
    item->SetRawValue(201);

    QStringList filters;
    QString suffix;
    // Types a name into the file dialog and presses Enter there.
    auto typeName = [&](const QString& name) {
        // name is copied because the outer lambda's parameter dies when it returns; the captured
        // state and dir are kept by reference.
        return [&, name](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (!fd) return false;
            filters = fd->nameFilters();
            suffix = fd->defaultSuffix();
            // Every save and load happens in the test's own folder.
            fd->setDirectory(QString::fromStdString(dir.Path()));
            auto* edit = fd->findChild<QLineEdit*>("fileNameEdit");
            if (!edit) return false;
            edit->clear();
            QTest::keyClicks(edit, name);
            // Enter may open the overwrite question, a modal run of its own:
            // pressed from a fresh timer so that the script goes on meanwhile.
            QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
            return true;
        };
    };
    QString question;
    auto answer = [&](QMessageBox::StandardButton button) {
        // button is copied for the same reason as name.
        return [&, button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return false;
            question = box->text();
            box->button(button)->click();
            return true;
        };
    };
    auto cancel = [](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd) return false;
        // Rejecting the file dialog ends the command with no file chosen.
        fd->reject();
        return true;
    };
    auto clickSave = [&] { qobject_cast<QPushButton*>(dlg->Control(1204))->click(); };
    auto clickLoad = [&] { qobject_cast<QPushButton*>(dlg->Control(1206))->click(); };
    const std::string saved = dir.File("set1.quorvel5t");

    {  // A bare name gets the default extension.
        // "set1" with no extension is saved as set1.quorvel5t through the default suffix.
        ModalScript script({typeName("set1")});
        clickSave();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(suffix, "quorvel5t");
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters[0].endsWith("(*.quorvel5t)")) << filters[0].toStdString();
    // The file holds 201, so the value was written through the real dialog.
    EXPECT_NE(ReadFile(saved).find(":107=201\r\n"), std::string::npos);
    EXPECT_EQ(prompt.Texts().back(), "MSG_SAVETOFILE_OK");

    // The same name again: the dialog asks; No keeps the file and the dialog, then Cancel.
    item->SetRawValue(202);
    prompt.calls.clear();
    {
        // No to the overwrite question keeps the file dialog open, so the cancel step then closes
        // it.
        ModalScript script({typeName("set1"), answer(QMessageBox::No), cancel});
        clickSave();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_FALSE(question.isEmpty());
    // Still the 201 from before: nothing was overwritten.
    EXPECT_NE(ReadFile(saved).find(":107=201\r\n"), std::string::npos);
    EXPECT_TRUE(prompt.calls.empty());  // cancelled: no message
    // Yes replaces it.
    question.clear();
    {
        // Typing the full name leads to the same question; Yes replaces the file.
        ModalScript script({typeName("set1.quorvel5t"), answer(QMessageBox::Yes)});
        clickSave();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_FALSE(question.isEmpty());
    EXPECT_NE(ReadFile(saved).find(":107=202\r\n"), std::string::npos);

    // Opening: the same filter; a bare name finds the file by the default extension.
    item->SetRawValue(150);
    filters.clear();
    {
        ModalScript script({typeName("set1")});
        clickLoad();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_TRUE(filters.size() >= 1 && filters[0].endsWith("(*.quorvel5t)"));
    // The bare name found set1.quorvel5t, which holds 202.
    EXPECT_EQ(item->GetRawValue(), 202);
    EXPECT_EQ(prompt.Texts().back().rfind("MSG_LOADFROMFILE_OK", 0), 0u);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
}

}  // namespace

namespace {

// A typed value that is limited is told in the grid's description pane only:
// no message box.
TEST_F(SettDevDlgTest, ALimitedTypedValueIsToldInThePaneNotInABox) {
    // %1 is the typed value and %2 the limited one.
    LoadLanguage("TEXT_EDIT_CLAMPED=%1 is out of range: set to %2.\n");
    auto dlg = Make(false);
    dlg->show();
    CPropertyGridCtrl* grid = dlg->Grid();
    CPropertyItem* item = nullptr;
    for (const auto& row : grid->Rows())
        if (row.item && InfoOf(row.item)->m_nAddress == 103) item = row.item;  // 0 to 5
    ASSERT_NE(item, nullptr);
    grid->SetCurSel(item);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier,
                      QPoint(grid->GetLeftColumnWidth() + 20, grid->RowRect(item).center().y()));
    auto* edit = qobject_cast<QLineEdit*>(grid->InPlaceEditor());
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, "7");
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    // 7 is limited to the upper bound, 5.
    EXPECT_EQ(item->GetRawValue(), 5);
    // The note fills both placeholders: 7 and 5.
    EXPECT_EQ(grid->EditNote(), "7 is out of range: set to 5.");
    EXPECT_TRUE(prompt.calls.empty());
    // No message box exists among the top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);
    // Closing through OnClose, as the other tests do, before the next test begins.
    dlg->OnClose();
}

}  // namespace
