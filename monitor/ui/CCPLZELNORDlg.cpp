/*
 * Runs the monitor's main window: builds its controls from a layout table in dialog units, owns
 * the connection object that runs the workers, and carries out the IConnectionView calls that the
 * connection makes as it connects, identifies, runs and stops. While connected, a 300 ms timer
 * calls OnRefresh(). It runs the 5-second link check, blanks the display and shows the
 * no-connection banner when the link is dead, then decodes the shared snapshot into a StatusView
 * and applies it to the widgets. The connect button's tooltip is built from separate parts that
 * different calls set and clear. Context menu actions open the link diagnostics and traffic
 * monitor windows as children of this window.
 */
#include "monitor/ui/CCPLZELNORDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QTimerEvent>
#include <QToolTip>
#include <thread>

#include "base/TextUtil.h"
#include "base/qt/DialogKeys.h"
#include "base/qt/DialogUnits.h"
#include "base/qt/HelpWindow.h"
#include "base/qt/QtText.h"
#include "base/qt/QtUserPrompt.h"
#include "controls/CBitStatus.h"
#include "controls/CGroupStatic.h"
#include "controls/CLabel.h"
#include "controls/CXLed.h"
#include "controls/CXProgressCtrl.h"
#include "controls/CXVisTimerCtrl.h"
#include "controls/ControlPaint.h"
#include "controls/Icons.h"
#include "log/LogThread.h"
#include "log/qt/QtLogMessages.h"
#include "monitor/ui/LinkDiagnosticsWindow.h"
#include "monitor/ui/QtViewerLauncher.h"
#include "monitor/ui/TrafficMonitorWindow.h"
#include "params/ui/CSettDevDlg.h"
#include "settings/CSettingsDlg.h"

namespace {

// The kind chooses the widget class in CreateControl and how BuildControls treats the row. Text
// and buttons get their language text, groups get a caption and are lowered, and HiddenButton and
// Banner rows start hidden.
enum class Kind {
    Button,
    HiddenButton,
    Text,
    Value,
    Bar,
    Separator,
    Group,
    Heading,
    Led,
    List,
    Banner,
    Timer
};

// key is the language key of the caption and is read only for Text, Button, HiddenButton and Group
// rows. Rows with id 0 are not entered in m_items, so they cannot be looked up.
struct LayoutRow {
    int id;  // 0: no id
    Kind kind;
    int x, y, w, h;
    const char16_t* key;
};

// The window's controls in template (tab) order, in dialog units.
const LayoutRow kLayout[] = {
    {MonitorIds::kConnectButton, Kind::Button, 518, 261, 135, 24, u"IDC_BUT_CONN"},
    {MonitorIds::kSettingsButton, Kind::Button, 518, 293, 135, 24, u"IDC_BUT_SETT"},
    {MonitorIds::kDeviceParamsButton, Kind::Button, 518, 325, 135, 24, u"IDC_BUT_KLOD_SETT"},
    {MonitorIds::kLogViewerButton, Kind::Button, 518, 357, 135, 24, u"IDC_BUT_DB"},
    {MonitorIds::kExitButton, Kind::Button, 518, 389, 135, 24, u"IDC_BUT_EXIT"},
    {1102, Kind::Group, 8, 27, 493, 78, u"IDC_GROUP_VOLTAGE_PH"},
    {1110, Kind::Text, 14, 45, 22, 8, u"IDC_STATIC_PH1_INP1"},
    {1111, Kind::Text, 14, 64, 22, 8, u"IDC_STATIC_PH2_INP1"},
    {1112, Kind::Text, 14, 85, 22, 8, u"IDC_STATIC_PH3_INP1"},
    {MonitorIds::kVoltageLabels[0], Kind::Value, 183, 42, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[0], Kind::Bar, 42, 42, 132, 14, nullptr},
    {0, Kind::Separator, 256, 40, 1, 55, nullptr},
    {1113, Kind::Text, 263, 45, 22, 8, u"IDC_STATIC_PH1_INP2"},
    {1114, Kind::Text, 263, 64, 22, 8, u"IDC_STATIC_PH2_INP2"},
    {1115, Kind::Text, 263, 85, 22, 8, u"IDC_STATIC_PH3_INP2"},
    {MonitorIds::kVoltageLabels[3], Kind::Value, 432, 42, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[3], Kind::Bar, 291, 42, 132, 14, nullptr},
    {MonitorIds::kVoltageLabels[1], Kind::Value, 183, 61, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[1], Kind::Bar, 42, 61, 132, 14, nullptr},
    {MonitorIds::kVoltageLabels[4], Kind::Value, 432, 61, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[4], Kind::Bar, 291, 61, 132, 14, nullptr},
    {MonitorIds::kVoltageLabels[2], Kind::Value, 183, 81, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[2], Kind::Bar, 42, 81, 132, 14, nullptr},
    {MonitorIds::kVoltageLabels[5], Kind::Value, 432, 81, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[5], Kind::Bar, 291, 81, 132, 14, nullptr},
    {1103, Kind::Group, 8, 109, 493, 75, u"IDC_GROUP_VOLTAGE_LN"},
    {1116, Kind::Text, 14, 126, 22, 8, u"IDC_STATIC_LN1_INP1"},
    {1117, Kind::Text, 14, 145, 22, 8, u"IDC_STATIC_LN2_INP1"},
    {1118, Kind::Text, 14, 166, 22, 8, u"IDC_STATIC_LN3_INP1"},
    {MonitorIds::kVoltageLabels[6], Kind::Value, 183, 123, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[6], Kind::Bar, 42, 123, 132, 14, nullptr},
    {0, Kind::Separator, 256, 121, 1, 55, nullptr},
    {1119, Kind::Text, 264, 126, 22, 8, u"IDC_STATIC_LN1_INP2"},
    {1120, Kind::Text, 264, 145, 22, 8, u"IDC_STATIC_LN2_INP2"},
    {1121, Kind::Text, 264, 166, 22, 8, u"IDC_STATIC_LN3_INP2"},
    {MonitorIds::kVoltageLabels[9], Kind::Value, 432, 123, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[9], Kind::Bar, 291, 123, 132, 14, nullptr},
    {MonitorIds::kVoltageLabels[7], Kind::Value, 183, 142, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[7], Kind::Bar, 42, 142, 132, 14, nullptr},
    {MonitorIds::kVoltageLabels[10], Kind::Value, 432, 142, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[10], Kind::Bar, 291, 142, 132, 14, nullptr},
    {MonitorIds::kVoltageLabels[8], Kind::Value, 183, 161, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[8], Kind::Bar, 42, 161, 132, 14, nullptr},
    {MonitorIds::kVoltageLabels[11], Kind::Value, 432, 161, 58, 14, nullptr},
    {MonitorIds::kVoltageBars[11], Kind::Bar, 291, 161, 132, 14, nullptr},
    {1104, Kind::Group, 8, 188, 493, 31, u"IDC_GROUP_FREQENCY"},
    {0, Kind::Separator, 256, 199, 1, 17, nullptr},
    {MonitorIds::kFreq1Label, Kind::Value, 94, 199, 58, 14, nullptr},
    {MonitorIds::kFreq2Label, Kind::Value, 361, 199, 58, 14, nullptr},
    {1105, Kind::Group, 8, 220, 493, 174, u"IDC_GROUP_FAULTS_INP"},
    {1106, Kind::Group, 508, 73, 157, 87, u"IDC_GROUP_REL_STATE"},
    {1127, Kind::Text, 524, 89, 58, 8, u"IDC_STATIC_REL_INP1"},
    {1128, Kind::Text, 524, 106, 58, 8, u"IDC_STATIC_REL_INP2"},
    {1129, Kind::Text, 524, 123, 58, 8, u"IDC_STATIC_REL_GENERATOR"},
    {1130, Kind::Text, 524, 140, 58, 8, u"IDC_STATIC_REL_BATTERY"},
    {1107, Kind::Group, 508, 164, 157, 41, u"IDC_GROUP_VOLTAGE_BAT"},
    {MonitorIds::kBatteryLabel, Kind::Value, 592, 182, 63, 14, nullptr},
    {MonitorIds::kBatteryBar, Kind::Bar, 514, 182, 74, 14, nullptr},
    {MonitorIds::kDeviceList, Kind::List, 515, 223, 141, 20, nullptr},
    {MonitorIds::kInput1Heading, Kind::Heading, 79, 4, 110, 20, nullptr},
    {MonitorIds::kInput2Heading, Kind::Heading, 330, 4, 110, 20, nullptr},
    {MonitorIds::kSysTypeHeading, Kind::Heading, 505, 4, 159, 20, nullptr},
    {MonitorIds::kLeds[0], Kind::Led, 595, 90, 36, 10, nullptr},
    {MonitorIds::kLeds[1], Kind::Led, 595, 107, 36, 10, nullptr},
    {MonitorIds::kLeds[2], Kind::Led, 595, 124, 36, 10, nullptr},
    {MonitorIds::kLeds[3], Kind::Led, 595, 141, 36, 8, nullptr},
    {MonitorIds::kBanner, Kind::Banner, 18, 362, 228, 26, nullptr},
    {MonitorIds::kInput1List, Kind::List, 26, 229, 215, 130, nullptr},
    {0, Kind::Separator, 256, 232, 1, 156, nullptr},
    {MonitorIds::kInput2List, Kind::List, 276, 229, 215, 160, nullptr},
    {1131, Kind::Group, 508, 210, 157, 41, u"IDC_GROUP_FAULTS_DEV"},
    {1132, Kind::Group, 507, 27, 157, 41, u"IDC_GROUP_CONTAKTOR_STATE"},
    {1133, Kind::Text, 514, 45, 22, 8, u"IDC_STATIC_PH1_INP1"},
    {MonitorIds::kLeds[4], Kind::Led, 542, 44, 15, 14, nullptr},
    {1135, Kind::Text, 564, 45, 22, 8, u"IDC_STATIC_PH2_INP1"},
    {MonitorIds::kLeds[5], Kind::Led, 592, 44, 15, 14, nullptr},
    {1137, Kind::Text, 614, 45, 22, 8, u"IDC_STATIC_PH3_INP1"},
    {MonitorIds::kLeds[6], Kind::Led, 642, 44, 15, 14, nullptr},
    {MonitorIds::kResetButton, Kind::HiddenButton, 71, 368, 105, 14, u"IDC_RESET_ERROR_BUT"},
    {MonitorIds::kTimerVisual, Kind::Timer, 8, 398, 492, 22, nullptr},
};

// The window size in dialog units, the same units as the layout rows; SetUpDialog turns it into
// pixels.
constexpr int kDialogWidthDu = 671;
constexpr int kDialogHeightDu = 426;

// These colours are fixed and do not follow the user's colour settings: the banner is red on
// black, the input headings amber and the system type cyan.
constexpr COLORREF kBannerText = RGB(200, 10, 10);
constexpr COLORREF kBannerBack = RGB(0, 0, 0);
constexpr COLORREF kInputHeading = RGB(224, 142, 26);
constexpr COLORREF kSysTypeHeading = RGB(26, 206, 224);
constexpr COLORREF kTimerBar = RGB(46, 75, 211);
constexpr int kBigFont = 22;
constexpr int kValueFont = 18;

// Icon ids and their pixel size for each lamp. When blink is set, SetUpControls starts that lamp
// blinking; the generator lamp's blink is later changed by each refresh.
struct LampIcons {
    int on, off, cx, cy;
    bool blink;
};
// In the order of MonitorIds::kLeds.
constexpr LampIcons kLampIcons[7] = {
    {Icons::IDI_BAR_GREEN_ON, Icons::IDI_BAR_GREEN_OFF, 48, 14, false},
    {Icons::IDI_BAR_GREEN_ON, Icons::IDI_BAR_GREEN_OFF, 48, 14, false},
    {Icons::IDI_BAR_AMBER_ON, Icons::IDI_BAR_AMBER_OFF, 48, 14, true},
    {Icons::IDI_BAR_AMBER_ON, Icons::IDI_BAR_AMBER_OFF, 48, 14, true},
    {Icons::IDI_ROUND_GREEN_ON, Icons::IDI_ROUND_GREEN_OFF, 18, 18, false},
    {Icons::IDI_ROUND_GREEN_ON, Icons::IDI_ROUND_GREEN_OFF, 18, 18, false},
    {Icons::IDI_ROUND_GREEN_ON, Icons::IDI_ROUND_GREEN_OFF, 18, 18, false},
};

// A language text with its places filled (a missing key shows as the key).
QString TrFill(const char16_t* key, const QString& a, const QString& b = QString()) {
    // Both places are always passed; an unused second argument fills as an empty string.
    const std::u16string ua = U16(a), ub = U16(b);
    return Q(TextUtil::Fill(CLanguage::GetText(key), {ua, ub}));
}

// Sets w's tooltip when it changed. A tooltip on show keeps the text it was
// shown with: news for the widget under the pointer must reach it too.
void SetToolTipLive(QWidget* w, const QString& tip) {
    // The refresh calls this every 300 ms. Without this return, an unchanged tooltip that is on
    // show would be shown again on every tick.
    if (w->toolTip() == tip) return;
    w->setToolTip(tip);
    // When the tooltip is on show over this widget, the new text replaces it at the cursor, or an
    // empty text hides it.
    if (QToolTip::isVisible() && w->underMouse()) {
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(QCursor::pos(), tip, w);
    }
}

QString AlarmText(Alarm::List list, int item) {
    return Tr(Alarm::ItemKey({list, item}));
}

// A control reaching into a frame's caption (the alarm lists start a few
// pixels under it) gives up that corner, which it leaves blank anyway, so
// the caption's descenders stay visible.
void KeepCaptionsVisible(QWidget* dialog, const std::vector<QWidget*>& groups) {
    // For each group, the caption box is moved into dialog coordinates. Every other direct child
    // that is not a group and overlaps it gets a mask: its own rectangle minus the caption, taken
    // in the child's own coordinates.
    for (QWidget* g : groups) {
        const QRect caption = static_cast<CGroupStatic*>(g)->CaptionBox().translated(g->pos());
        for (QWidget* other : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == g || qobject_cast<CGroupStatic*>(other) || !other->geometry().intersects(caption))
                continue;
            const QRegion kept = QRegion(other->rect()) - QRegion(caption.translated(-other->pos()));
            other->setMask(kept);
        }
    }
}

// A control of the given kind, not yet placed.
QWidget* CreateControl(Kind kind, QWidget* parent, const QPalette& buttonPalette) {
    // Buttons have autoDefault off, so focus never makes one of them the default button. Static
    // texts are aligned right and top, against the control beside them. A kind missing from the
    // switch gives nullptr.
    switch (kind) {
        case Kind::Button:
        case Kind::HiddenButton: {
            auto* b = new QPushButton(parent);
            b->setAutoDefault(false);
            b->setPalette(buttonPalette);
            return b;
        }
        case Kind::Text: {
            auto* l = new QLabel(parent);
            l->setAlignment(Qt::AlignRight | Qt::AlignTop);
            return l;
        }
        case Kind::Separator: {
            auto* f = new QFrame(parent);
            f->setFrameShape(QFrame::VLine);
            f->setFrameShadow(QFrame::Sunken);
            return f;
        }
        case Kind::Value:
        case Kind::Heading:
        case Kind::Banner:
            return new CLabel(parent);
        case Kind::Bar:
            return new CXProgressCtrl(parent);
        case Kind::Group:
            return new CGroupStatic(parent);
        case Kind::Led:
            return new CXLed(parent);
        case Kind::List:
            return new CBitStatus(parent);
        case Kind::Timer:
            return new CXVisTimerCtrl(parent);
    }
    return nullptr;
}

}  // namespace

// The connection gets this window as its view before any control exists. BuildControls must come
// first, because SetUpControls and ResetDisplay use the member pointers it fills in, and
// ShowLinkTip(false) gives the connect button its idle tooltip.
CCPLZELNORDlg::CCPLZELNORDlg(CAppSettings& settings, MBUS_HANDLE& link, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_settings(settings),
      m_link(link) {
    DialogUnits::SetUpDialog(this, kDialogWidthDu, kDialogHeightDu);
    setWindowIcon(Icons::LoadIconSet(Icons::IDI_PROGRAM));
    m_logMessages = std::make_unique<QtLogMessages>();
    m_connection =
        std::make_unique<CConnection>(m_linkState, static_cast<IConnectionView&>(*this), m_settings, m_link);
    m_connection->SetLogWorker(
        [this](LinkState* state) { return LogThread(state, m_logMessages.get(), m_settings); });

    BuildControls();
    SetUpControls();
    ResetDisplay();
    ShowLinkTip(false);
}

// The child windows go first, then the connection with its workers. Only after that is the refresh
// timer stopped.
CCPLZELNORDlg::~CCPLZELNORDlg() {
    // They read the link through this window.
    delete m_diagnostics.data();
    delete m_traffic.data();
    // The workers read the snapshot and may show log boxes: end them first.
    m_connection.reset();
    StopRefreshTimer();
}

// Controls are created, placed and registered in template order, which is also the tab order.
// Lowering the groups and masking their captions wait until every control has its place, and
// FindMembers needs m_items to be complete.
void CCPLZELNORDlg::BuildControls() {
    ApplyWindowColours();
    const QPalette buttonPalette = QApplication::palette("QPushButton");
    std::vector<QWidget*> groups;
    for (const LayoutRow& row : kLayout) {
        QWidget* w = CreateControl(row.kind, this, buttonPalette);
        DialogUnits::PlaceControl(w, {row.id, row.x, row.y, row.w, row.h});
        if (row.id != 0) m_items[row.id] = w;
        if (row.kind == Kind::Text || row.kind == Kind::Button || row.kind == Kind::HiddenButton)
            SetItemText(row.id, CLanguage::GetText(row.key));
        if (row.kind == Kind::Group) {
            static_cast<CGroupStatic*>(w)->SetCaption(Tr(row.key));
            groups.push_back(w);
        }
        // The reset button and the banner stay hidden until the refresh or the link check shows
        // them.
        if (row.kind == Kind::HiddenButton || row.kind == Kind::Banner) w->hide();
    }
    // Frames are drawn behind the controls they hold, whatever their template
    // position: a frame paints its whole inside.
    for (QWidget* g : groups) g->lower();
    KeepCaptionsVisible(this, groups);

    FindMembers();
    ConnectButtons();
    BuildMenuActions();
    setWindowTitle(Tr(u"IDD_CPLZELNOR_DIALOG"));
    HelpWindow::SetSection(this, "main");
}

// The background and text colours of the settings for the dialog and every
// static text; buttons keep the desktop's colours.
void CCPLZELNORDlg::ApplyWindowColours() {
    // setAutoFillBackground makes the window actually paint the Window colour from the settings.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ControlPaint::ToQColor(m_settings.m_clrBack));
    pal.setColor(QPalette::WindowText, ControlPaint::ToQColor(m_settings.m_clrText));
    setPalette(pal);
    setAutoFillBackground(true);
}

// The cached pointers are what ResetDisplay and ApplyView use on every refresh; each id listed
// here must have a row in kLayout.
void CCPLZELNORDlg::FindMembers() {
    for (int i = 0; i < 12; ++i) {
        m_pVoltLabels[i] = Member<CLabel>(MonitorIds::kVoltageLabels[i]);
        m_pVoltBars[i] = Member<CXProgressCtrl>(MonitorIds::kVoltageBars[i]);
    }
    m_pFreq[0] = Member<CLabel>(MonitorIds::kFreq1Label);
    m_pFreq[1] = Member<CLabel>(MonitorIds::kFreq2Label);
    m_pBatteryLabel = Member<CLabel>(MonitorIds::kBatteryLabel);
    m_pBatteryBar = Member<CXProgressCtrl>(MonitorIds::kBatteryBar);
    m_pHeadings[0] = Member<CLabel>(MonitorIds::kInput1Heading);
    m_pHeadings[1] = Member<CLabel>(MonitorIds::kInput2Heading);
    m_pHeadings[2] = Member<CLabel>(MonitorIds::kSysTypeHeading);
    m_pBanner = Member<CLabel>(MonitorIds::kBanner);
    for (int i = 0; i < 7; ++i) m_pLeds[i] = Member<CXLed>(MonitorIds::kLeds[i]);
    m_pDeviceList = Member<CBitStatus>(MonitorIds::kDeviceList);
    m_pInput1List = Member<CBitStatus>(MonitorIds::kInput1List);
    m_pInput2List = Member<CBitStatus>(MonitorIds::kInput2List);
    m_pTimer = Member<CXVisTimerCtrl>(MonitorIds::kTimerVisual);
    m_pResetButton = Item(MonitorIds::kResetButton);
}

void CCPLZELNORDlg::ConnectButtons() {
    // Each button id is paired with its slot; the reset button starts hidden but is connected like
    // the others.
    const std::pair<int, void (CCPLZELNORDlg::*)()> handlers[] = {
        {MonitorIds::kConnectButton, &CCPLZELNORDlg::OnConnectButton},
        {MonitorIds::kSettingsButton, &CCPLZELNORDlg::OnSettingsButton},
        {MonitorIds::kDeviceParamsButton, &CCPLZELNORDlg::OnDeviceParamsButton},
        {MonitorIds::kLogViewerButton, &CCPLZELNORDlg::OnLogViewerButton},
        {MonitorIds::kExitButton, &CCPLZELNORDlg::OnExitButton},
        {MonitorIds::kResetButton, &CCPLZELNORDlg::OnResetAlarmsButton},
    };
    for (const auto& [id, handler] : handlers)
        connect(Member<QPushButton>(id), &QPushButton::clicked, this, handler);
}

// Value labels use the settings' value colour on the settings' background. Each alarm list gets
// one item per index, in the order ApplyView uses when it sets items active by index. The device
// list has only its one fault item.
void CCPLZELNORDlg::SetUpControls() {
    const COLORREF back = m_settings.m_clrBack;
    const COLORREF text = m_settings.m_clrText;
    const COLORREF value = m_settings.m_clrValue;

    m_pBanner->SetLabelFont(kBigFont);
    m_pBanner->SetColors(kBannerText, kBannerBack);
    m_pBanner->SetText(Tr(u"TEXT_BANNER_NOCON"));

    m_pHeadings[0]->SetColors(kInputHeading, back);
    m_pHeadings[0]->SetText(Tr(u"IDC_STATIC_INPUT_1"));
    m_pHeadings[0]->SetLabelFont(kBigFont);
    m_pHeadings[1]->SetColors(kInputHeading, back);
    m_pHeadings[1]->SetText(Tr(u"IDC_STATIC_INPUT_2"));
    m_pHeadings[1]->SetLabelFont(kBigFont);
    m_pHeadings[2]->SetColors(kSysTypeHeading, back);
    m_pHeadings[2]->SetLabelFont(kValueFont);

    for (const LayoutRow& row : kLayout)
        if (row.kind == Kind::Group) static_cast<CGroupStatic*>(Item(row.id))->SetBackColor(back);
    // Every value label gets the same font, colours and a unit text from the language.
    auto setUpValue = [&](CLabel* l, const char16_t* unitKey) {
        l->SetLabelFont(kValueFont);
        l->SetColors(value, back);
        l->SetUnit(Tr(unitKey));
    };
    for (CLabel* l : m_pVoltLabels) setUpValue(l, u"PREFIX_VOLTAGE");
    for (CLabel* l : m_pFreq) setUpValue(l, u"PREFIX_FREQUENCY");
    setUpValue(m_pBatteryLabel, u"PREFIX_VOLTAGE");

    for (int i = 0; i < 7; ++i) {
        const LampIcons& li = kLampIcons[i];
        m_pLeds[i]->SetIcons(li.on, li.off, li.cx, li.cy);
        if (li.blink) m_pLeds[i]->SetBlink(true);
    }

    for (int n = 0; n < Alarm::kInput1Items; ++n) m_pInput1List->AddItem(AlarmText(Alarm::List::Input1, n));
    m_pInput1List->SetColors(text, back);
    m_pInput1List->Redraw();
    for (int n = 0; n < Alarm::kInput2Items; ++n) m_pInput2List->AddItem(AlarmText(Alarm::List::Input2, n));
    m_pInput2List->SetColors(text, back);
    m_pInput2List->Redraw();
    m_pDeviceList->AddItem(AlarmText(Alarm::List::Device, Alarm::kDeviceFault));
    m_pDeviceList->SetColors(text, back);
    m_pDeviceList->Redraw();

    m_pTimer->SetBackColor(back);
    m_pTimer->SetBarColor(kTimerBar);
    m_pTimer->DrawTimer();
}

// An unknown id gives nullptr. EnableIdleCommands, ShowConnected and SetConnectTip use the result
// without checking, so their ids must be in the layout.
QWidget* CCPLZELNORDlg::Item(int id) const {
    auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}

// isHidden tracks the banner's own hide and show, so the answer is right even while the window
// itself is not shown.
bool CCPLZELNORDlg::BannerVisible() const {
    return !m_pBanner->isHidden();
}

// A prompt set with SetPrompt takes precedence. Otherwise the window creates one QtUserPrompt on
// first use and keeps it.
IUserPrompt& CCPLZELNORDlg::Prompt() {
    if (m_pPrompt) return *m_pPrompt;
    if (!m_defaultPrompt) m_defaultPrompt = std::make_unique<QtUserPrompt>(this);
    return *m_defaultPrompt;
}

// The window only keeps the pointer; it does not own the prompt. Null brings back the window's own
// prompt.
void CCPLZELNORDlg::SetPrompt(IUserPrompt* prompt) {
    m_pPrompt = prompt;
}

void CCPLZELNORDlg::SetViewerLauncher(IViewerLauncher* launcher) {
    m_pLauncher = launcher;
}

// Bars return to 0 with no marks, labels are blanked, lamps go off, the timer goes idle and every
// alarm item is cleared. ResetDisplay runs at construction, when the link check finds the link
// dead, and from ShowStopped.
void CCPLZELNORDlg::ResetDisplay() {
    m_pHeadings[2]->SetText(QString());
    for (int i = 0; i < 12; ++i) {
        m_pVoltBars[i]->SetValue(0);
        m_pVoltBars[i]->SetMarks(0, 0);
        m_pVoltLabels[i]->SetText(QString());
        // No value, nothing to tell about it.
        SetToolTipLive(m_pVoltBars[i], QString());
        SetToolTipLive(m_pVoltLabels[i], QString());
    }
    m_pFreq[0]->SetText(QString());
    m_pFreq[1]->SetText(QString());
    m_pBatteryBar->SetValue(0);
    m_pBatteryBar->SetMarks(0, 0);
    m_pBatteryLabel->SetText(QString());
    SetToolTipLive(m_pBatteryBar, QString());
    SetToolTipLive(m_pBatteryLabel, QString());
    for (CXLed* led : m_pLeds) led->SetState(false);
    m_pTimer->SetPos(CXVisTimerCtrl::kIdle);
    for (int i = 0; i < m_pDeviceList->GetItemCount(); ++i) m_pDeviceList->SetItemActive(i, false);
    for (int i = 0; i < m_pInput1List->GetItemCount(); ++i) m_pInput1List->SetItemActive(i, false);
    for (int i = 0; i < m_pInput2List->GetItemCount(); ++i) m_pInput2List->SetItemActive(i, false);
    // The zeros are no reading: the writer logs again only after a whole new
    // cycle, and a cycle under way now is void.
    m_linkState.VoidCycles();
    m_linkState.m_snapshot.Clear();
}

// Every field of the view is applied on each refresh. Without a battery, the bar drops to 0 but
// keeps its range and marks. The timer is set idle only when it is not idle already.
void CCPLZELNORDlg::ApplyView(const StatusView& v) {
    m_pHeadings[2]->SetText(Q(v.sysTypeText));
    m_pHeadings[1]->SetText(Q(v.input2Heading));
    for (int i = 0; i < 12; ++i) {
        const VoltageView& vv = v.voltages[i];
        m_pVoltBars[i]->SetRange(vv.rangeMax);
        m_pVoltBars[i]->SetValue(static_cast<int>(vv.value));
        m_pVoltBars[i]->SetMarks(static_cast<int>(vv.markHigh), static_cast<int>(vv.markLow));
        m_pVoltLabels[i]->SetText(Q(vv.text));
        SetToolTipLive(m_pVoltBars[i], Q(vv.toolTip));
        SetToolTipLive(m_pVoltLabels[i], Q(vv.toolTip));
    }
    m_pFreq[0]->SetText(Q(v.freq1Text));
    m_pFreq[1]->SetText(Q(v.freq2Text));
    if (v.battery.present) {
        m_pBatteryBar->SetRange(v.battery.rangeMax);
        m_pBatteryBar->SetValue(static_cast<int>(v.battery.value));
        m_pBatteryBar->SetMarks(static_cast<int>(v.battery.markHigh), static_cast<int>(v.battery.markLow));
    } else {
        m_pBatteryBar->SetValue(0);
    }
    m_pBatteryLabel->SetText(Q(v.battery.text));
    m_pBatteryLabel->SetUnit(Q(v.battery.unit));
    SetToolTipLive(m_pBatteryBar, Q(v.battery.toolTip));
    SetToolTipLive(m_pBatteryLabel, Q(v.battery.toolTip));
    for (int i = 0; i < 7; ++i) m_pLeds[i]->SetState(v.leds[i]);
    if (v.generatorBlinkSet) m_pLeds[MonitorIds::kGeneratorLed]->SetBlink(v.generatorBlink);
    for (int i = 0; i < 10; ++i) m_pInput1List->SetItemActive(i, v.input1Alarms[i]);
    for (int i = 0; i < 12; ++i) m_pInput2List->SetItemActive(i, v.input2Alarms[i]);
    m_pDeviceList->SetItemActive(0, v.deviceAlarms[0]);
    if (!v.timer.idle) {
        m_pTimer->SetTextRange(Q(v.timer.text), 0, v.timer.rangeMax);
        m_pTimer->SetPos(v.timer.pos);
    } else if (m_pTimer->GetPos() != CXVisTimerCtrl::kIdle) {
        m_pTimer->SetPos(CXVisTimerCtrl::kIdle);
    }
    // The visibility is touched only when it differs from the view: a hidden button (isHidden
    // true) that should be shown (true) gets shown.
    if (m_pResetButton->isHidden() == v.resetButtonVisible) m_pResetButton->setVisible(v.resetButtonVisible);
}

// A dead link calls ResetDisplay first, which clears the snapshot and voids the cycles.
// HasCycleSinceReset then reports no reading, so the decode shows blanks until a whole new cycle.
// The banner state passed in makes the decode drop the tooltips and keep the reset button hidden.
void CCPLZELNORDlg::OnRefresh() {
    switch (m_linkCheck.Check(m_linkState)) {
        case CLinkCheck::Result::Alive:
            if (BannerVisible()) m_pBanner->hide();
            break;
        case CLinkCheck::Result::Dead:
            ResetDisplay();
            if (!BannerVisible()) m_pBanner->show();
            break;
        case CLinkCheck::Result::NotDue:
            break;
    }
    ApplyView(DecodeStatus(m_linkState.m_snapshot, BannerVisible(), HasCycleSinceReset(m_linkState)));
    ApplyLinkHint(LinkHintText(m_linkState.m_nLateAnswerMs.load()));
}

// The same hint goes to the banner's tooltip and to the Late part of the connect button's tooltip;
// an empty hint removes that part.
void CCPLZELNORDlg::ApplyLinkHint(const std::u16string& hint) {
    const QString tip = Q(hint);
    if (m_pBanner->toolTip() != tip) m_pBanner->setToolTip(tip);
    SetConnectTip(ConnectTip::Late, tip);
}

// Only the refresh timer's id is handled here; m_nRefreshTimer is 0 when no refresh timer runs,
// and other timer events go to QDialog.
void CCPLZELNORDlg::timerEvent(QTimerEvent* event) {
    if (m_nRefreshTimer != 0 && event->timerId() == m_nRefreshTimer)
        OnRefresh();
    else
        QDialog::timerEvent(event);
}

// Returns false, and the window stays open, when the user declines to stop a running connection.
// After StopWorkers, ShowStopped blanks the display and hides the banner before the window ends
// through done().
bool CCPLZELNORDlg::OnClose() {
    if (m_linkState.m_bRunning.load() != 0) {
        if (!AskYesNo(Prompt(), CLanguage::GetText(u"MSG_CON_ISACTIVE"), u"MSG_TITLE_ERROR")) return false;
        // Clears the flag, pauses, and waits for the workers to leave.
        m_connection->StopWorkers();
        ShowStopped();
    }
    StopRefreshTimer();
    done(QDialog::Accepted);
    return true;
}

// The close event is always ignored; the window ends only through done() in OnClose. During a
// connect, the close is deferred: OnConnectButton sees the flag and closes once the connect
// returns.
void CCPLZELNORDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (m_connection->IsConnecting()) {
        // The connect handler is still on the stack: let it end first.
        m_bCloseAfterConnect = true;
        m_connection->Cancel();
        return;
    }
    OnClose();
}

// The context menu adds windows without a place in the layout: its commands
// are the window's actions, so their shortcuts work without the menu.
void CCPLZELNORDlg::BuildMenuActions() {
    // WindowShortcut context plus addAction on the window make Ctrl+D and Ctrl+T work anywhere in
    // the window without opening the menu.
    auto add = [this](const char16_t* key, const QKeySequence& keys, const char* name, auto handler) {
        auto* action = new QAction(Tr(key), this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    m_diagnosticsAction = add(u"MENU_LINK_DIAGNOSTICS", QKeySequence(Qt::CTRL | Qt::Key_D),
                              "LinkDiagnosticsAction", &CCPLZELNORDlg::OnLinkDiagnostics);
    m_trafficAction = add(u"MENU_TRAFFIC_MONITOR", QKeySequence(Qt::CTRL | Qt::Key_T), "TrafficMonitorAction",
                          &CCPLZELNORDlg::OnTrafficMonitor);
    // F1 itself is taken with the other dialog keys; the menu only shows it.
    m_helpAction = new QAction(Tr(u"MENU_HELP"), this);
    m_helpAction->setObjectName(QStringLiteral("HelpAction"));
    m_helpAction->setShortcut(QKeySequence(Qt::Key_F1));
    // The help action is not added to the window, only to the menu, so F1 pressed on the window
    // goes through DialogKeys.
    m_helpAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_helpAction, &QAction::triggered, this, [] { HelpWindow::ShowProgramHelp(); });
}

LinkDiagnosticsWindow* CCPLZELNORDlg::LinkDiagnostics() const {
    return m_diagnostics.data();
}

TrafficMonitorWindow* CCPLZELNORDlg::TrafficMonitor() const {
    return m_traffic.data();
}

// The actions are returned in the order the context menu shows them.
QList<QAction*> CCPLZELNORDlg::MenuActions() const {
    return {m_diagnosticsAction, m_trafficAction, m_helpAction};
}

// popup() returns at once, and WA_DeleteOnClose frees the menu when it closes, so each right-click
// builds a fresh one.
void CCPLZELNORDlg::contextMenuEvent(QContextMenuEvent* event) {
    // Not exec(): the handler returns at once, and the menu goes when closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("MainContextMenu"));
    menu->addAction(m_diagnosticsAction);
    menu->addAction(m_trafficAction);
    menu->addSeparator();
    menu->addAction(m_helpAction);
    menu->popup(event->globalPos());
}

// Children of this window, which runs modally: Qt lets a modal window's own
// windows take input.
void CCPLZELNORDlg::OnLinkDiagnostics() {
    // One window is kept and raised on later calls. Once it closes it deletes itself, and the next
    // call creates a new one. The lambda reads m_link at each call, so the window always sees the
    // current handle.
    if (!m_diagnostics) {
        m_diagnostics = new LinkDiagnosticsWindow([this] { return m_link; }, this);
        m_diagnostics->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_diagnostics->show();
    m_diagnostics->raise();
    m_diagnostics->activateWindow();
}

// Created once, deleted on close, and created again on the next call, like the diagnostics window.
void CCPLZELNORDlg::OnTrafficMonitor() {
    if (!m_traffic) {
        m_traffic = new TrafficMonitorWindow(this);
        m_traffic->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_traffic->show();
    m_traffic->raise();
    m_traffic->activateWindow();
}

// Cancel is called on every Escape before DialogKeys gets the key; keys DialogKeys does not take
// go to QDialog.
void CCPLZELNORDlg::keyPressEvent(QKeyEvent* event) {
    // Escape ends a connect that still waits for the controller.
    if (event->key() == Qt::Key_Escape) m_connection->Cancel();
    if (!DialogKeys::Take(event)) QDialog::keyPressEvent(event);
}

// --- commands ---

void CCPLZELNORDlg::OnConnectButton() {
    // A second press during a connect cancels it. Otherwise a new alarm session starts before the
    // connection handles the press. A close asked for while that call ran is carried out once it
    // returns.
    if (m_connection->IsConnecting()) {
        m_connection->Cancel();
        return;
    }
    m_alarmRecord.NewSession();
    m_connection->OnConnectButton();
    if (m_bCloseAfterConnect) {
        m_bCloseAfterConnect = false;
        OnClose();
    }
}

void CCPLZELNORDlg::OnSettingsButton() {
    // The settings dialog can close this window through OnClose, and it can start the program
    // again.
    RunProgramSettings(
        m_settings, this, Prompt(), [this] { return OnClose(); }, StartOwnExecutable);
    // The settings name the link a press connects to.
    if (!m_connection->IsConnecting() && m_linkState.m_bRunning.load() == 0) ShowLinkTip(false);
}

void CCPLZELNORDlg::OnDeviceParamsButton() {
    // The dialog is told whether a connection runs, and is given the firmware version last read.
    CSettDevDlg dlg(m_settings, m_link, this, m_linkState.m_bRunning.load() != 0);
    dlg.SetFirmwareVersion(m_linkState.m_nFwVersion.load());
    dlg.exec();
}

void CCPLZELNORDlg::OnLogViewerButton() {
    // An injected launcher takes precedence; otherwise one QtViewerLauncher is created on first
    // use and kept.
    if (!m_pLauncher && !m_defaultLauncher) m_defaultLauncher = std::make_unique<QtViewerLauncher>();
    OpenLogViewer(m_settings, m_pLauncher ? *m_pLauncher : *m_defaultLauncher, Prompt());
}

void CCPLZELNORDlg::OnExitButton() {
    OnClose();
}

void CCPLZELNORDlg::OnResetAlarmsButton() {
    // The alarm record gets the current prompt before the reset runs with the same prompt.
    m_alarmRecord.SetPrompt(&Prompt());
    ResetAllAlarms(m_link, m_settings, m_linkState.m_nFwVersion.load(), Prompt(), &m_alarmRecord);
}

// --- IConnectionView ---

void CCPLZELNORDlg::ShowConnecting() {
    // Settings, device parameters and exit are disabled while connecting. The tooltip gets its
    // action, progress and cancel parts, plus the late-answer hint.
    SetItemText(MonitorIds::kConnectButton, CLanguage::GetText(u"IDC_BUT_WAITCON"));
    EnableIdleCommands(false);
    SetConnectTip(ConnectTip::Action,
                  TrFill(u"TIP_CONN_CONNECTING", QString::fromStdString(LinkText(m_settings))));
    SetConnectTip(ConnectTip::Progress, Tr(u"TIP_CONN_OPENING"));
    SetConnectTip(ConnectTip::Cancel, Tr(u"TIP_CONN_CANCEL"));
    ApplyLinkHint(LinkHintText(m_linkState.m_nLateAnswerMs.load()));
}

// The call is queued, so the tooltip changes on the window's thread, whichever thread made the
// report.
void CCPLZELNORDlg::ShowIdentifying(int attempt, int total) {
    QMetaObject::invokeMethod(
        this,
        [this, attempt, total] {
            // A report that arrives after the connect has ended is old news.
            if (!m_connection->IsConnecting()) return;
            SetConnectTip(ConnectTip::Progress,
                          TrFill(u"TIP_CONN_IDENTIFY", QString::number(attempt), QString::number(total)));
        },
        Qt::QueuedConnection);
}

// Only the action part is kept; the progress and cancel parts are cleared.
void CCPLZELNORDlg::ShowLinkTip(bool connected) {
    const QString link = QString::fromStdString(LinkText(m_settings));
    SetConnectTip(ConnectTip::Action, TrFill(connected ? u"TIP_CONN_CONNECTED" : u"TIP_CONN_IDLE", link));
    SetConnectTip(ConnectTip::Progress, QString());
    SetConnectTip(ConnectTip::Cancel, QString());
}

// An empty text removes its part. The whole tooltip is rebuilt from the parts that remain after
// each change.
void CCPLZELNORDlg::SetConnectTip(ConnectTip part, const QString& text) {
    if (text.isEmpty())
        m_connectTip.erase(part);
    else
        m_connectTip[part] = text;
    SetToolTipLive(Item(MonitorIds::kConnectButton), ConnectToolTip());
}

// The remaining parts are joined, one line each, in the container's iteration order.
QString CCPLZELNORDlg::ConnectToolTip() const {
    QStringList lines;
    for (const auto& [part, text] : m_connectTip) lines << text;
    return lines.join(QLatin1Char('\n'));
}

// While connected, only device parameters stays enabled of the three idle commands. The title
// comes from the connection, and the refresh timer starts.
void CCPLZELNORDlg::ShowConnected(const std::u16string& title) {
    setWindowTitle(Q(title));
    SetItemText(MonitorIds::kConnectButton, CLanguage::GetText(u"IDC_BUT_DISCONN"));
    Item(MonitorIds::kSettingsButton)->setEnabled(false);
    Item(MonitorIds::kExitButton)->setEnabled(false);
    Item(MonitorIds::kDeviceParamsButton)->setEnabled(true);
    ShowLinkTip(true);
    StartRefreshTimer();
    // The refresh shows it again when there are alarms.
    m_pResetButton->hide();
}

// The refresh timer stops, so the display keeps its last state until something resets it.
void CCPLZELNORDlg::ShowIdle() {
    setWindowTitle(Tr(u"IDD_CPLZELNOR_DIALOG"));
    SetItemText(MonitorIds::kConnectButton, CLanguage::GetText(u"IDC_BUT_CONN"));
    EnableIdleCommands(true);
    ShowLinkTip(false);
    StopRefreshTimer();
    m_pResetButton->hide();
    // After a connect that failed because the device answers too late, the
    // button says so.
    ApplyLinkHint(LinkHintText(m_linkState.m_nLateAnswerMs.load()));
}

// ShowStopped runs from OnClose after the workers have stopped.
void CCPLZELNORDlg::ShowStopped() {
    ResetDisplay();
    m_pBanner->hide();
}

void CCPLZELNORDlg::ShowError(const std::u16string& text) {
    ::ShowError(Prompt(), text);
}

// Qt stacks override cursors, so each busy call must be matched by one call that ends it.
void CCPLZELNORDlg::ShowBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Quit is posted as a queued call, so even when work ends before exec() starts, the loop still
// receives it and returns. join() comes before the function returns, so the captured references
// stay valid while the worker runs.
void CCPLZELNORDlg::RunBlocking(const std::function<void()>& work) {
    // The window keeps painting and taking input while the worker waits on
    // the controller; the connect button, Escape and the close box cancel.
    QEventLoop loop;
    std::thread worker([&work, &loop] {
        work();
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

// Other widget types, and ids with no widget, are ignored; the casts give null for them.
void CCPLZELNORDlg::SetItemText(int id, const std::u16string& text) {
    QWidget* w = Item(id);
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        b->setText(Q(text));
        // The handler blocks the event loop while it connects: show it now.
        if (b->isVisible()) b->repaint();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(Q(text));
    }
}

// Settings, device parameters and exit change together.
void CCPLZELNORDlg::EnableIdleCommands(bool enable) {
    for (int id : {MonitorIds::kSettingsButton, MonitorIds::kDeviceParamsButton, MonitorIds::kExitButton})
        Item(id)->setEnabled(enable);
}

// The old timer is stopped first, so a second start never leaves two refresh timers running.
void CCPLZELNORDlg::StartRefreshTimer() {
    StopRefreshTimer();
    m_nRefreshTimer = startTimer(MonitorIds::kRefreshPeriodMs);
    m_nRefreshPeriodMs = MonitorIds::kRefreshPeriodMs;
}

// Clearing the id to 0 also tells timerEvent that no refresh timer runs.
void CCPLZELNORDlg::StopRefreshTimer() {
    if (m_nRefreshTimer != 0) killTimer(m_nRefreshTimer);
    m_nRefreshTimer = 0;
}
