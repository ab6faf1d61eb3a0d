// The device parameter dialog on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <functional>

#include "AppSettings.h"
#include "CGroupStatic.h"
#include "CSettDevDlg.h"
#include "DialogUnits.h"
#include "ParamTestSupport.h"

namespace {

class SettDevDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLanguage("");
        for (const auto& group : ParamCatalogue())
            for (const auto& def : group.m_params)
                regs.regs[static_cast<int>(def.m_nAddress)] = static_cast<uint16_t>(def.m_nDefault);
    }
    // Runs the event loop until cond holds (bounded; not a timing check).
    template <class F>
    bool WaitFor(F cond) {
        QElapsedTimer t;
        t.start();
        while (!cond() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return cond();
    }
    void Key(QWidget* w, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
    std::unique_ptr<CSettDevDlg> Make(bool link) {
        return std::make_unique<CSettDevDlg>(nullptr, link, &regs, &prompt, &files);
    }

    FakeRegisters regs;
    FakePrompt prompt;
    FakeFileDialog files;
};

TEST_F(SettDevDlgTest, WithoutLinkOnlyGridFileAndDefaultsWork) {
    auto dlg = Make(false);
    dlg->show();
    QApplication::processEvents();
    for (int id : {1213, 1215, 1212, 1217}) EXPECT_FALSE(dlg->Control(id)->isEnabled()) << id;
    for (int id : {1179, 1138, 1220, 1204, 1206, 1211}) EXPECT_TRUE(dlg->Control(id)->isEnabled()) << id;
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dlg->Control(1217))->isChecked());
    EXPECT_FALSE(dlg->IsOpeningReadPending());
    ASSERT_NE(dlg->Grid(), nullptr);
    EXPECT_EQ(dlg->Grid()->Model().GetItemCount(), 46);
    for (int g = 0; g < 6; ++g)
        for (int i = 0; i < dlg->Grid()->Model().GetProperty(g)->GetSubItemsCount(); ++i)
            EXPECT_FALSE(dlg->Grid()->Model().GetProperty(g)->GetSubItem(i)->IsModified());
    EXPECT_TRUE(regs.log.empty());
    EXPECT_TRUE(prompt.calls.empty());
}

TEST_F(SettDevDlgTest, LayoutCaptionsAndColours) {
    auto dlg = Make(false);
    EXPECT_EQ(dlg->size(), DialogUnits::ToPixels(0, 0, 398, 425).size());
    EXPECT_EQ(dlg->windowTitle(), "IDD_SETT_DEV_DIALOG");
    struct Caption {
        int id;
        const char* key;
    } captions[] = {{1179, "IDC_BUT_EXPAND"},      {1138, "IDC_BUT_ROLL"},    {1220, "IDC_DEV_SET_DEFAULT_BUTTON"},
                    {1204, "IDC_DEV_WRITETOFILE"}, {1206, "IDC_DEV_READFROMFILE"}, {1215, "IDC_DEV_WRITEALL"},
                    {1213, "IDC_DEV_READALL"},     {1211, "IDC_DEV_CLOSE"},   {1212, "IDC_DEV_RESTART"}};
    for (const auto& c : captions) {
        auto* b = qobject_cast<QPushButton*>(dlg->Control(c.id));
        ASSERT_NE(b, nullptr) << c.id;
        EXPECT_EQ(b->text().remove('\n'), c.key);
        EXPECT_EQ(b->geometry().isEmpty(), false);
    }
    EXPECT_EQ(dlg->Control(1212)->geometry(), DialogUnits::ToPixels(136, 394, 120, 16));
    auto* file = qobject_cast<CGroupStatic*>(dlg->Control(1080));
    auto* rw = qobject_cast<CGroupStatic*>(dlg->Control(1082));
    ASSERT_TRUE(file && rw);
    EXPECT_EQ(file->GetCaption(), "IDC_GRP_SAV_FIL");
    EXPECT_EQ(rw->GetCaption(), "IDC_GROUP_RW");
    EXPECT_EQ(file->GetBackColor(), AppSettings.m_clrBack);
    // The grid lies over the hidden placeholder, its name column 70 %.
    QWidget* frame = dlg->Control(1209);
    EXPECT_FALSE(frame->isVisibleTo(dlg.get()));
    EXPECT_EQ(dlg->Grid()->geometry(), frame->geometry());
    EXPECT_EQ(dlg->Grid()->GetLeftColumnWidth(), frame->width() * 70 / 100);
    EXPECT_FALSE(dlg->Grid()->IsHeaderCtrl());
    EXPECT_TRUE(dlg->Grid()->IsMarkModifiedProperties());
    EXPECT_EQ(dlg->Grid()->GroupBackColor(), QColor(157, 237, 137));
    EXPECT_EQ(dlg->palette().color(QPalette::Window).rgb() & 0xFFFFFF,
              QColor(GetRValue(AppSettings.m_clrBack), GetGValue(AppSettings.m_clrBack),
                     GetBValue(AppSettings.m_clrBack)).rgb() & 0xFFFFFF);
    auto* bar = qobject_cast<QProgressBar*>(dlg->Control(1142));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(SettDevDlgTest, OpeningReadRunsOnceTheDialogIsVisible) {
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
    EXPECT_EQ(regs.Reads(), 46u);
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_LOADFROMDEVICE_OK"}));
    CPropertyGroup* g2 = dlg->Grid()->Model().GetProperty(1);
    EXPECT_EQ(g2->GetSubItem(1)->GetRawValue(), 200);
    EXPECT_FALSE(g2->GetSubItem(1)->IsModified());
    EXPECT_EQ(qobject_cast<QProgressBar*>(dlg->Control(1142))->value(), 0);
}

TEST_F(SettDevDlgTest, ButtonsRunTheirCommands) {
    auto dlg = Make(true);
    dlg->show();
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending(); }));
    regs.log.clear();
    prompt.calls.clear();
    CPropertyItem* item = dlg->Grid()->Model().GetProperty(0)->GetSubItem(3);  // register 103
    item->SetRawValue(4);
    // The check box follows each click.
    qobject_cast<QCheckBox*>(dlg->Control(1217))->click();
    EXPECT_EQ(dlg->Transfer().m_bWriteOnlyChanged, 0);
    qobject_cast<QCheckBox*>(dlg->Control(1217))->click();
    EXPECT_EQ(dlg->Transfer().m_bWriteOnlyChanged, 1);
    prompt.answers = {PromptAnswer::Yes};
    qobject_cast<QPushButton*>(dlg->Control(1215))->click();
    ASSERT_EQ(regs.Writes().size(), 1u);
    EXPECT_EQ(regs.Writes()[0].reg, 103);
    prompt.answers = {PromptAnswer::Yes};
    qobject_cast<QPushButton*>(dlg->Control(1212))->click();
    EXPECT_EQ(regs.Writes().back().reg, 199);
    prompt.answers = {PromptAnswer::Yes};
    qobject_cast<QPushButton*>(dlg->Control(1220))->click();
    EXPECT_EQ(item->GetRawValue(), 2);
    qobject_cast<QPushButton*>(dlg->Control(1138))->click();
    for (int g = 0; g < 6; ++g) EXPECT_FALSE(dlg->Grid()->Model().GetProperty(g)->IsExpanded());
    qobject_cast<QPushButton*>(dlg->Control(1179))->click();
    for (int g = 0; g < 6; ++g) EXPECT_TRUE(dlg->Grid()->Model().GetProperty(g)->IsExpanded());
    TempDir dir;
    files.paths = {dir.File("a.quorvel5t"), dir.File("a.quorvel5t")};
    qobject_cast<QPushButton*>(dlg->Control(1204))->click();
    qobject_cast<QPushButton*>(dlg->Control(1206))->click();
    EXPECT_EQ(files.saveCalls, 1);
    EXPECT_EQ(files.openCalls, 1);
    EXPECT_EQ(prompt.Texts().back(), "MSG_LOADFROMFILE_OK");
}

TEST_F(SettDevDlgTest, EnterAndEscapeDoNotCloseButCloseDoes) {
    auto dlg = Make(false);
    dlg->show();
    QApplication::processEvents();
    Key(dlg.get(), Qt::Key_Escape);
    Key(dlg.get(), Qt::Key_Return);
    Key(dlg->Control(1211), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(dlg->isVisible());
    qobject_cast<QPushButton*>(dlg->Control(1211))->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->Grid(), nullptr);

    auto second = Make(false);
    second->show();
    QApplication::processEvents();
    EXPECT_TRUE(second->close());
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(second->Grid(), nullptr);
}

TEST_F(SettDevDlgTest, CheckBoxIsTickedAtEveryOpening) {
    {
        auto dlg = Make(true);
        qobject_cast<QCheckBox*>(dlg->Control(1217))->click();
        EXPECT_EQ(dlg->Transfer().m_bWriteOnlyChanged, 0);
        dlg->OnClose();
    }
    auto dlg = Make(true);
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dlg->Control(1217))->isChecked());
    EXPECT_EQ(dlg->Transfer().m_bWriteOnlyChanged, 1);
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
    for (const auto& row : grid->Rows())
        if (row.item && InfoOf(row.item)->m_nAddress == 107) item = row.item;
    ASSERT_NE(item, nullptr);
    auto typeValue = [&](const char* text) -> QLineEdit* {
        grid->SetCurSel(item);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier,
                          QPoint(grid->GetLeftColumnWidth() + 20, grid->RowRect(item).center().y()));
        auto* edit = qobject_cast<QLineEdit*>(grid->InPlaceEditor());
        if (!edit) return nullptr;
        edit->selectAll();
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
    const Case cases[] = {{"write all", "2x0y1", "201", 201, 1215}, {"save to file", "1a9b9", "199", 199, 1204}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regs.log.clear();
        prompt.calls.clear();
        QLineEdit* edit = typeValue(c.typed);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QString(c.shown));
        prompt.answers = {PromptAnswer::Yes};
        files.paths = {dir.File("typed.quorvel5t")};
        QTest::mouseClick(dlg->Control(c.button), Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(grid->InPlaceEditor(), nullptr);
        EXPECT_EQ(item->GetRawValue(), c.value);
        if (c.button == 1215) {
            ASSERT_EQ(regs.Writes().size(), 1u);  // only the changed item
            EXPECT_EQ(regs.Writes()[0].reg, 107);
            EXPECT_EQ(regs.Writes()[0].value, c.value);
        } else {
            const std::string text = ReadFile(dir.File("typed.quorvel5t"));
            EXPECT_NE(text.find(":107=" + std::to_string(c.value) + "\r\n"), std::string::npos) << text;
        }
    }
}

TEST_F(SettDevDlgTest, FailedOpeningReadAnsweredYesReadsAgainFromTheStart) {
    regs.regs[107] = 200;
    regs.regs[141] = 5500;
    regs.failRead[120] = MBUS_ERR_TIMEOUT;
    regs.failTimes[120] = 1;
    // The read error: Cancel; the whole read failed: Yes, read again.
    prompt.answers = {PromptAnswer::Cancel, PromptAnswer::Yes};
    auto dlg = Make(true);
    dlg->show();
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsOpeningReadPending() && prompt.calls.size() >= 3; }));
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_READDATAFROMADDR_ERR 120:1 [err:-100].",
                                                         "MSG_LOADFROMDEVICE_ERR", "MSG_LOADFROMDEVICE_OK"}));
    EXPECT_EQ(prompt.calls[1].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompt.calls[1].def, PromptAnswer::No);
    int reads100 = 0, reads148 = 0;
    for (const Request& r : regs.log) {
        reads100 += r.fn == 'r' && r.reg == 100;
        reads148 += r.fn == 'r' && r.reg == 148;
    }
    EXPECT_EQ(reads100, 2);  // the repeat starts again at the first item
    EXPECT_EQ(reads148, 1);  // the first pass never got there
    // Everything read is taken as the controller's state: values in, no change marks.
    for (int g = 0; g < 6; ++g) {
        CPropertyGroup* group = dlg->Grid()->Model().GetProperty(g);
        for (int i = 0; i < group->GetSubItemsCount(); ++i) {
            CPropertyItem* item = group->GetSubItem(i);
            SCOPED_TRACE(InfoOf(item)->m_nAddress);
            EXPECT_FALSE(item->IsModified());
            const uint32_t reg = InfoOf(item)->m_nAddress;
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
    explicit ModalScript(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_timer.start();
        m_clock.start();
    }
    bool Done() const { return m_next == m_steps.size(); }

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (m_clock.elapsed() > 15000) {
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            return;
        }
        if (!modal || Done()) return;
        if (m_steps[m_next](modal)) ++m_next;
    }
    std::vector<Step> m_steps;
    size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// The real file dialogs (Qt's own widgets, never a desktop one): filter, default
// extension, and the question before a file is overwritten.
TEST_F(SettDevDlgTest, RealFileDialogsFilterExtensionAndOverwrite) {
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    TempDir dir;
    WriteFile(dir.File("notes.txt"), "x");
    auto dlg = std::make_unique<CSettDevDlg>(nullptr, false, &regs, &prompt, nullptr);
    dlg->show();
    QApplication::processEvents();
    CPropertyItem* item = dlg->Grid()->Model().GetProperty(1)->GetSubItem(1);  // register 107
    item->SetRawValue(201);

    QStringList filters;
    QString suffix;
    // Types a name into the file dialog and presses Enter there.
    auto typeName = [&](const QString& name) {
        return [&, name](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (!fd) return false;
            filters = fd->nameFilters();
            suffix = fd->defaultSuffix();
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
        fd->reject();
        return true;
    };
    auto clickSave = [&] { qobject_cast<QPushButton*>(dlg->Control(1204))->click(); };
    auto clickLoad = [&] { qobject_cast<QPushButton*>(dlg->Control(1206))->click(); };
    const std::string saved = dir.File("set1.quorvel5t");

    {  // A bare name gets the default extension.
        ModalScript script({typeName("set1")});
        clickSave();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(suffix, "quorvel5t");
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters[0].endsWith("(*.quorvel5t)")) << filters[0].toStdString();
    EXPECT_NE(ReadFile(saved).find(":107=201\r\n"), std::string::npos);
    EXPECT_EQ(prompt.Texts().back(), "MSG_SAVETOFILE_OK");

    // The same name again: the dialog asks; No keeps the file and the dialog, then Cancel.
    item->SetRawValue(202);
    prompt.calls.clear();
    {
        ModalScript script({typeName("set1"), answer(QMessageBox::No), cancel});
        clickSave();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_FALSE(question.isEmpty());
    EXPECT_NE(ReadFile(saved).find(":107=201\r\n"), std::string::npos);
    EXPECT_TRUE(prompt.calls.empty());  // cancelled: no message
    // Yes replaces it.
    question.clear();
    {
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
    EXPECT_EQ(item->GetRawValue(), 202);
    EXPECT_EQ(prompt.Texts().back(), "MSG_LOADFROMFILE_OK");
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
}

}  // namespace
