/*
 * Parameter dialog: places its controls in dialog units, builds the property grid, and hands that
 * grid to CParamTransfer for controller reads and writes and to the file object for saving and
 * loading. Objects not passed to the constructor are created and owned here, and one prompt serves
 * the transfer, the files and the write record. With an open link a timer starts the first,
 * committed read once the dialog is visible. Each command button ends any open edit before
 * running. Closing asks about unwritten values, then detaches the grid from transfer and files
 * before freeing it.
 */
#include "params/ui/CSettDevDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>

#include "base/CLanguage.h"
#include "base/qt/DialogKeys.h"
#include "base/qt/DialogUnits.h"
#include "base/qt/HelpWindow.h"
#include "base/qt/QtText.h"
#include "base/qt/QtUserPrompt.h"
#include "controls/CGroupStatic.h"
#include "controls/ControlPaint.h"
#include "controls/Icons.h"
#include "params/ui/QtParamFileDialog.h"

namespace {

using DialogUnits::AddControl;

QFrame* MakeLine(QWidget* parent, QFrame::Shape shape, int x, int y, int w, int h) {
    auto* line = AddControl<QFrame>(parent, {0, x, y, w, h});
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A caption on two lines when one is too wide for the button.
QString TwoLines(const QPushButton* button, const QString& text) {
    // A caption with its own line break is left as written.
    if (text.contains(QLatin1Char('\n'))) return text;
    QFontMetrics fm(button->font());
    if (fm.horizontalAdvance(text) <= button->width() - 8) return text;
    // Otherwise the break goes at the space nearest the middle: "Write all to device" (19
    // characters, middle 9, spaces at 5, 9 and 12) becomes "Write all" over "to device". Without a
    // space the caption stays on one line.
    int mid = static_cast<int>(text.size() / 2), best = -1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == QLatin1Char(' ') && (best < 0 || std::abs(i - mid) < std::abs(best - mid)))
            best = static_cast<int>(i);
    if (best < 0) return text;
    return text.left(best) + QLatin1Char('\n') + text.mid(best + 1);
}

}  // namespace

// Forwards the transfer's progress to the bar; until CreateControls sets m_bar, calls do nothing.
class CSettDevDlg::Progress : public IProgress {
public:
    void SetRange(int lower, int upper) override {
        if (m_bar) m_bar->setRange(lower, upper);
    }
    void SetPos(int pos) override {
        if (m_bar) m_bar->setValue(pos);
    }
    QProgressBar* m_bar = nullptr;
};

CSettDevDlg::CSettDevDlg(const CAppSettings& settings, MBUS_HANDLE const& handle, QWidget* parent,
                         bool linkOpen)
    : CSettDevDlg(settings, handle, parent, linkOpen, nullptr, nullptr, nullptr) {}

// Link, prompt and file dialog are each created and owned here only when the caller passes none;
// otherwise the caller's object is used and must outlive the dialog. Transfer and files start
// without a grid until BuildParameterGrid.
CSettDevDlg::CSettDevDlg(const CAppSettings& settings, MBUS_HANDLE const& handle, QWidget* parent,
                         bool linkOpen, IRegisterAccess* link, IUserPrompt* prompt, IParamFileDialog* files)
    : QDialog(parent),
      m_settings(settings),
      m_bLinkOpen(linkOpen),
      m_pOwnLink(link ? nullptr : new CMbusRegisterAccess(handle)),
      m_pOwnPrompt(prompt ? nullptr : new QtUserPrompt(this)),
      m_pOwnFiles(files ? nullptr : new QtParamFileDialog(this)),
      m_prompt(prompt ? *prompt : *m_pOwnPrompt),
      m_pProgress(new Progress()),
      m_record(prompt ? prompt : m_pOwnPrompt.get()),
      m_transfer(nullptr, link ? *link : *m_pOwnLink, prompt ? *prompt : *m_pOwnPrompt, *m_pProgress,
                 linkOpen, settings),
      m_file(nullptr, files ? *files : *m_pOwnFiles, prompt ? *prompt : *m_pOwnPrompt, *m_pProgress) {
    setObjectName(QString::number(IDD));
    m_hIcon = Icons::LoadIconSet(Icons::IDI_DEVICE_PARAMS);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    DialogUnits::SetUpDialog(this, 398, 425);
    // The record uses firmware version 0 until SetFirmwareVersion supplies one.
    m_record.UseSettings(m_settings, 0);
    // Every register write and read-back of the transfer is appended to this record.
    m_transfer.SetWriteRecord(&m_record);
    OnInitDialog();
}

void CSettDevDlg::SetFirmwareVersion(uint32_t version) {
    m_record.UseSettings(m_settings, version);
}

// Info data is freed while the items still lead to it, then the items are removed and the control
// deleted, as in OnClose.
CSettDevDlg::~CSettDevDlg() {
    // Closed without OnClose (the dialog destroyed by its owner): same order.
    if (m_pGrid) {
        FreeParameterInfoData(m_pGrid->Model());
        m_pGrid->Model().RemoveAll();
        delete m_pGrid;
        m_pGrid = nullptr;
    }
}

QWidget* CSettDevDlg::Control(int id) const {
    // Looks up a child by object name, the id written as a number; Button casts without checking,
    // so the id must belong to a button.
    return findChild<QWidget*>(QString::number(id));
}

QPushButton* CSettDevDlg::Button(int id) const {
    return static_cast<QPushButton*>(Control(id));
}

void CSettDevDlg::OnInitDialog() {
    CreateControls();
    // The check box starts from the transfer's flag, which is on when the dialog opens.
    m_pWriteType->setChecked(m_transfer.m_bWriteOnlyChanged != 0);
    m_pProgressBar->setRange(0, 100);
    m_pProgressBar->setValue(0);
    setWindowIcon(m_hIcon);
    SetTexts();
    BuildParameterGrid();
    // The opening read waits for the timer. Without a link the device commands and the check box
    // are disabled, while the file buttons stay usable.
    if (m_bLinkOpen) {
        m_nOpenTimer = startTimer(kOpenReadPeriodMs);
    } else {
        m_pWriteType->setEnabled(false);
        for (int id : {IDC_WRITEALL, IDC_READALL, IDC_RESTART}) Button(id)->setEnabled(false);
    }
    ConnectCommands();
    Button(IDC_BUT_EXPAND)->setFocus();
}

void CSettDevDlg::CreateControls() {
    const QColor back = ControlPaint::ToQColor(m_settings.m_clrBack),
                 text = ControlPaint::ToQColor(m_settings.m_clrText);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, back);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    setPalette(pal);
    setAutoFillBackground(true);

    // The frame stays hidden: it only gives BuildParameterGrid the grid's place and size.
    m_pGridFrame = AddControl<QFrame>(this, {IDC_GRID_FRAME, 3, 4, 390, 304});
    m_pGridFrame->hide();
    AddControl<QPushButton>(this, {IDC_BUT_EXPAND, 16, 309, 70, 14});
    AddControl<QPushButton>(this, {IDC_BUT_ROLL, 94, 309, 75, 14});
    MakeLine(this, QFrame::VLine, 184, 308, 1, 16);
    AddControl<QPushButton>(this, {IDC_SET_DEFAULT, 201, 309, 186, 14});
    MakeLine(this, QFrame::HLine, 3, 327, 394, 1);
    m_pGrpFile = AddControl<CGroupStatic>(this, {IDC_GRP_FILE, 3, 334, 122, 73});
    AddControl<QPushButton>(this, {IDC_WRITETOFILE, 11, 346, 109, 26});
    AddControl<QPushButton>(this, {IDC_READFROMFILE, 11, 376, 109, 26});
    m_pGrpRw = AddControl<CGroupStatic>(this, {IDC_GRP_RW, 130, 334, 263, 56});
    m_pWriteType = AddControl<QCheckBox>(this, {IDC_WRITETYPE, 138, 343, 11, 14});
    {
        // The box and its tick in fixed colours: the dialog's light text would
        // vanish on a light theme's white box, the theme's tick on our back.
        QPalette box = m_pWriteType->palette();
        box.setColor(QPalette::Base, QColor(255, 255, 255));
        box.setColor(QPalette::Text, QColor(0, 0, 0));
        box.setColor(QPalette::Window, back);
        box.setColor(QPalette::WindowText, text);
        m_pWriteType->setPalette(box);
    }
    AddControl<QLabel>(this, {IDC_STC_WRITETYPE, 154, 346, 229, 8});
    AddControl<QPushButton>(this, {IDC_WRITEALL, 144, 359, 105, 26});
    AddControl<QPushButton>(this, {IDC_READALL, 269, 359, 105, 26});
    AddControl<QPushButton>(this, {IDC_RESTART, 136, 394, 120, 16});
    AddControl<QPushButton>(this, {IDC_CLOSE, 316, 393, 58, 16});
    AddControl<QLabel>(this, {IDC_STC_PROGRESS, 5, 412, 88, 8});
    m_pProgressBar = AddControl<QProgressBar>(this, {IDC_PROGRESS, 98, 412, 294, 9});
    m_pProgressBar->setTextVisible(false);
    m_pProgress->m_bar = m_pProgressBar;
    // Frames behind the controls they hold.
    m_pGrpFile->lower();
    m_pGrpRw->lower();

    // Only buttons already created are reached, so this loop must stay after the last AddControl
    // of a button.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        // Enter presses no button of its own accord: it closes nothing here.
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::StrongFocus);
        // An empty palette drops the dialog colours set above.
        b->setPalette(QPalette());  // buttons keep the platform's colours
    }
    m_pWriteType->setFocusPolicy(Qt::StrongFocus);
}

void CSettDevDlg::SetTexts() {
    setWindowTitle(Tr(u"IDD_SETT_DEV_DIALOG"));
    HelpWindow::SetSection(this, "params");
    Button(IDC_BUT_EXPAND)->setText(Tr(u"IDC_BUT_EXPAND"));
    Button(IDC_BUT_ROLL)->setText(Tr(u"IDC_BUT_ROLL"));
    Button(IDC_SET_DEFAULT)->setText(Tr(u"IDC_DEV_SET_DEFAULT_BUTTON"));
    // The tall buttons break a long caption over two lines.
    static const struct {
        int id;
        const char16_t* key;
    } kTallButtons[] = {
        {IDC_WRITETOFILE, u"IDC_DEV_WRITETOFILE"},
        {IDC_READFROMFILE, u"IDC_DEV_READFROMFILE"},
        {IDC_WRITEALL, u"IDC_DEV_WRITEALL"},
        {IDC_READALL, u"IDC_DEV_READALL"},
    };
    // TwoLines measures against the button's width, so CreateControls must run first.
    for (const auto& b : kTallButtons) Button(b.id)->setText(TwoLines(Button(b.id), Tr(b.key)));
    static_cast<QLabel*>(Control(IDC_STC_WRITETYPE))->setText(Tr(u"IDC_STC_DEV_WRITETYPE"));
    Button(IDC_CLOSE)->setText(Tr(u"IDC_DEV_CLOSE"));
    Button(IDC_RESTART)->setText(Tr(u"IDC_DEV_RESTART"));
    static_cast<QLabel*>(Control(IDC_STC_PROGRESS))->setText(Tr(u"IDC_PROGRESS_RW"));
    m_pGrpFile->SetCaption(Tr(u"IDC_GRP_SAV_FIL"));
    m_pGrpRw->SetCaption(Tr(u"IDC_GROUP_RW"));
    m_pGrpFile->SetBackColor(m_settings.m_clrBack);
    m_pGrpRw->SetBackColor(m_settings.m_clrBack);
}

void CSettDevDlg::ConnectCommands() {
    connect(Button(IDC_BUT_EXPAND), &QPushButton::clicked, this, [this] {
        if (m_pGrid) m_pGrid->ExpandAll(true);
    });
    connect(Button(IDC_BUT_ROLL), &QPushButton::clicked, this, [this] {
        if (m_pGrid) m_pGrid->ExpandAll(false);
    });
    // A value still in the open editor is taken before a command runs: the
    // editor's own commit on losing the focus comes only later, queued.
    auto command = [this](int id, auto run) {
        connect(Button(id), &QPushButton::clicked, this, [this, run] {
            if (m_pGrid) m_pGrid->EndEdit(true);
            run();
        });
    };
    command(IDC_SET_DEFAULT, [this] { m_transfer.ResetToDefaults(); });
    command(IDC_WRITETOFILE, [this] { m_file.SaveCommand(); });
    command(IDC_READFROMFILE, [this] { m_file.LoadCommand(); });
    // The check box changes the transfer's filter directly, with no edit to end.
    connect(m_pWriteType, &QCheckBox::clicked, this,
            [this](bool checked) { m_transfer.m_bWriteOnlyChanged = checked ? 1 : 0; });
    command(IDC_WRITEALL, [this] { m_transfer.WriteAllCommand(); });
    // The Read button reads without commit; only the opening read makes the values read the
    // reference.
    command(IDC_READALL, [this] { m_transfer.ReadAllCommand(false); });
    command(IDC_RESTART, [this] { m_transfer.RestartDevice(); });
    connect(Button(IDC_CLOSE), &QPushButton::clicked, this, [this] { OnClose(); });
}

void CSettDevDlg::BuildParameterGrid() {
    // Built once; a second call leaves the existing grid.
    if (m_pGrid) return;
    const QRect rc = m_pGridFrame->geometry();
    m_pGrid = new CPropertyGridCtrl(this);
    m_pGrid->setObjectName(QStringLiteral("-1"));
    m_pGrid->setGeometry(rc);
    // Names take 70% of the grid's width, values the rest.
    m_pGrid->SetLeftColumnWidth(rc.width() * 70 / 100);
    m_pGrid->EnableHeaderCtrl(false);
    m_pGrid->EnableDescriptionArea(true);
    m_pGrid->SetDescriptionRows(7);
    m_pGrid->SetVSDotNetLook(true);
    m_pGrid->MarkModifiedProperties(true);
    m_pGrid->SetAlphabeticMode(false);
    m_pGrid->SetCustomColors(QColor(255, 245, 214), QColor(3, 75, 155), QColor(157, 237, 137),
                             QColor(29, 66, 18), QColor(227, 255, 234), QColor(3, 75, 155),
                             QColor(64, 125, 237));
    // Filled before SetGrid, which in CParamTransfer also clears the defaults and written lists.
    FillParameterGrid(m_pGrid->Model());
    m_pGrid->show();
    m_transfer.SetGrid(&m_pGrid->Model());
    m_file.SetGrid(&m_pGrid->Model());
}

void CSettDevDlg::timerEvent(QTimerEvent* event) {
    // Other timers go to QDialog; a zero id means the opening read has already started or been
    // stopped.
    if (event->timerId() != m_nOpenTimer || m_nOpenTimer == 0) {
        QDialog::timerEvent(event);
        return;
    }
    // While the dialog is not yet shown the timer keeps running and a later tick tries again, so
    // the read and its messages appear over the visible dialog.
    if (!isVisible()) return;
    // Stopped before the read, so a tick during the read's questions cannot start a second one.
    killTimer(m_nOpenTimer);
    m_nOpenTimer = 0;
    m_transfer.ReadAllCommand(true);
}

// True when some item's raw value differs from its reference; ForEachItem stops at the first such
// item. Without a grid the result is false.
bool CSettDevDlg::HasUnwrittenValues() const {
    // The values themselves: an item set back to what the controller holds
    // has nothing to write, whatever its mark says.
    return m_pGrid && !m_pGrid->Model().ForEachItem(
                          [](CPropertyItem& item) { return item.GetRawValue() == item.GetRefValue(); });
}

bool CSettDevDlg::MayCloseWithUnwrittenValues() {
    // A value still in the open editor counts, as it does for the buttons.
    if (m_pGrid) m_pGrid->EndEdit(true);
    if (!HasUnwrittenValues()) return true;
    const std::u16string discard = CLanguage::GetText(u"MSG_BUT_DISCARD");
    const std::u16string stay = CLanguage::GetText(u"MSG_BUT_STAY");
    if (!m_transfer.IsLinkOpen()) {
        // Nothing can be written: discard (Yes) or stay (No, the default).
        return m_prompt.ShowLabelled(CLanguage::GetText(u"MSG_DEV_UNWRITTEN_NOLINK_Q"),
                                     CLanguage::GetText(u"MSG_TITLE_WARNING"), PromptButtons::YesNo,
                                     PromptIcon::Warning, PromptAnswer::No,
                                     {discard, stay, {}}) == PromptAnswer::Yes;
    }
    // Three answers: Yes writes, No discards and closes, and anything else keeps the dialog open.
    switch (AskYesNoCancel(m_prompt, CLanguage::GetText(u"MSG_DEV_UNWRITTEN_Q"),
                           {CLanguage::GetText(u"MSG_BUT_WRITE"), discard, stay})) {
        case PromptAnswer::Yes:
            // The Write button's own command, preview and confirmation
            // included; closed only when nothing is left unwritten.
            m_transfer.WriteAllCommand();
            // A write that was cancelled or failed at any item leaves values unwritten, so the
            // dialog stays.
            return !HasUnwrittenValues();
        case PromptAnswer::No:
            return true;
        default:
            return false;
    }
}

// False when the operator chose to stay; the dialog is then left untouched.
bool CSettDevDlg::OnClose() {
    if (!MayCloseWithUnwrittenValues()) return false;
    if (m_nOpenTimer) {
        killTimer(m_nOpenTimer);
        m_nOpenTimer = 0;
    }
    // Transfer and files drop their grid pointers before the grid is deleted; SetGrid(nullptr)
    // also clears the transfer's defaults and written lists.
    m_transfer.SetGrid(nullptr);
    m_file.SetGrid(nullptr);
    if (m_pGrid) {
        FreeParameterInfoData(m_pGrid->Model());
        m_pGrid->Model().RemoveAll();
        delete m_pGrid;
        m_pGrid = nullptr;
    }
    m_hIcon = QIcon();
    // The check box's state goes back to the transfer before the dialog ends.
    m_transfer.m_bWriteOnlyChanged = m_pWriteType->isChecked() ? 1 : 0;
    done(QDialog::Accepted);
    return true;
}

void CSettDevDlg::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open when the operator chose to stay.
    if (OnClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void CSettDevDlg::keyPressEvent(QKeyEvent* event) {
    // Keys that DialogKeys does not take go to QDialog's own handling.
    if (!DialogKeys::Take(event)) QDialog::keyPressEvent(event);
}
