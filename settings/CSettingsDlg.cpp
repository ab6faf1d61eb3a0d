/*
 * Builds the program's settings dialog: serial port, line parameters, TCP address, unit id,
 * database folder and language, laid out from template numbers and coloured from the settings.
 * Each change handler first reads all edit fields in place, marking invalid ones in red, and then
 * writes the changed value straight into the shared CAppSettings, so those settings follow the
 * dialog while it is open. Closing, by button or by the window's close, saves the settings, then
 * validates with a message box and stays open on an error. Port listing, folder choice, folder
 * opening and prompts can be passed in through Services and the prompt argument, with built-in
 * defaults otherwise. RunProgramSettings runs the dialog and, when the language text has changed,
 * offers to restart the program.
 */
#include "settings/CSettingsDlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "base/AppPaths.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/DialogKeys.h"
#include "base/qt/DialogUnits.h"
#include "base/qt/HelpWindow.h"
#include "base/qt/QtText.h"
#include "base/qt/QtUserPrompt.h"
#include "controls/CGroupStatic.h"
#include "controls/ControlPaint.h"
#include "link/mbus/mbus.h"
#include "settings/CIpAddressEdit.h"
#include "settings/FindControllerDlg.h"

namespace {

QString FieldText(const char16_t* field, size_t size) {
    // Only the first TextUtil::Length(field, size) characters are converted, which is why each
    // caller passes the fixed array's capacity along with it.
    return QString::fromUtf16(field, static_cast<qsizetype>(TextUtil::Length(field, size)));
}

// The selection rule of the lists: the first entry that begins with the
// stored text, ignoring case; else the first entry.
void SelectByPrefix(QComboBox* list, const QString& stored) {
    // An empty list gets -1, meaning no selection. An empty stored text matches the first entry,
    // since every text starts with "".
    int pick = list->count() > 0 ? 0 : -1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i).startsWith(stored, Qt::CaseInsensitive)) {
            pick = i;
            break;
        }
    }
    list->setCurrentIndex(pick);
}

// What is said of a port shown under one name and stored under another.
QString PortNote(const QString& shown, const QString& stored) {
    const QString text = Tr(u"MSG_PORT_NAME_STORED_AS");
    // Without a %2 in the language text, both names are appended on lines of their own, so neither
    // is lost.
    if (!text.contains(QStringLiteral("%2"))) return text + u'\n' + shown + QStringLiteral("\n-> ") + stored;
    return text.arg(shown, stored);
}

// The port list shows a port by the name it was found under (often a long,
// readable by-id name) and stores a name that fits the settings field and
// opens the same device: the item's data. Its tooltip is the whole name, and
// says so when the stored name is another.
void AddPortEntry(QComboBox* list, int at, const QString& shown, const QString& stored) {
    // The stored name becomes the item's Qt::UserRole data, which itemData() and currentData()
    // read back.
    list->insertItem(at, shown, stored);
    list->setItemData(at, shown == stored ? shown : PortNote(shown, stored), Qt::ToolTipRole);
}

// Unlike the other lists, the port list matches the stored name exactly, and a
// stored name that is not listed (typed, or of an unplugged adapter) stays as
// an entry of its own rather than giving way to the first port.
void SelectStoredPort(QComboBox* list, const QString& stored, const QStringList& socketEntries) {
    // An empty stored name takes the first entry, as the other lists do.
    if (stored.isEmpty()) {
        list->setCurrentIndex(list->count() > 0 ? 0 : -1);
        return;
    }
    int pick = -1;
    // Matches are tried from strongest to weakest: data and shown text both equal to the stored
    // name, then data only, then the device path that name maps to, then a socket entry ignoring
    // case. Each loop stops once pick is set.
    for (int i = 0; i < list->count() && pick < 0; ++i)
        if (list->itemData(i).toString() == stored && list->itemText(i) == stored) pick = i;
    for (int i = 0; i < list->count() && pick < 0; ++i)
        if (list->itemData(i).toString() == stored) pick = i;
    // "COMn" of older settings names /dev/ttyS(n-1).
    const QString device = QString::fromStdString(Mbus_PortPath(stored.toStdString().c_str()));
    // The device pass is skipped when the mapping returns the name unchanged, since the pass
    // before has already tried that string.
    for (int i = 0; i < list->count() && pick < 0 && device != stored; ++i)
        if (list->itemData(i).toString() == device) pick = i;
    for (const QString& entry : socketEntries)
        if (pick < 0 && stored.compare(entry, Qt::CaseInsensitive) == 0) pick = list->findData(entry);
    if (pick < 0) {
        // Example: three ports and two socket entries give count 5, so the unlisted name is
        // inserted at index 3, after the ports. It is shown and stored under the same text.
        pick = std::max(0, list->count() - static_cast<int>(socketEntries.size()));  // before the TCP entries
        AddPortEntry(list, pick, stored, stored);
    }
    list->setCurrentIndex(pick);
}

// The desktop's opener (xdg-open) returns at once with success whenever it
// could start something, so QDesktopServices cannot tell a failure; its exit
// status can (3: no program for folders, 4: the action failed). Waited for
// without blocking the dialog.
void OpenFolderWithOpener(const QUrl& folder, std::function<void(bool)> done) {
    // The process has no parent. Each handler below deletes it with deleteLater once an outcome is
    // known.
    auto* opener = new QProcess();
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, done](QProcess::ProcessError e) {
        // Only FailedToStart is answered here, because in that case finished is never emitted.
        // Errors after a start are left to the finished handler.
        if (e != QProcess::FailedToStart) return;
        done(false);
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, done](int code, QProcess::ExitStatus status) {
                         // A crash or any non-zero exit code, such as 3 or 4 above, reports the
                         // folder as not opened.
                         done(status == QProcess::NormalExit && code == 0);
                         opener->deleteLater();
                     });
    // The folder goes to the opener as a single local path argument, not as a URL.
    opener->start(QStringLiteral("xdg-open"), {folder.toLocalFile()});
}

// An index outside the list leaves the list without a selection.
void SelectIndex(QComboBox* list, int index) {
    // Example: a stored index equal to count(), or any negative one, clears the selection rather
    // than being clamped.
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// The default port source when no listPorts service is given; ports come back in the library's
// order.
std::vector<std::string> ListPortsFromLibrary() {
    std::vector<std::string> ports;
    Mbus_ComAvailableList(ports, 255);
    return ports;
}

// Integer text as the validation accepts it: optional spaces, an optional
// sign, digits, optional spaces; nothing else, and within int.
bool ParseInt(const QString& text, int& value) {
    // Example: " +42 " passes with 42, while "4 2", "-" and "1.5" fail.
    QString t = text.trimmed();
    if (t.isEmpty()) return false;
    int i = 0;
    if (t[0] == u'-' || t[0] == u'+') ++i;
    // A lone sign has no digits.
    if (i == t.size()) return false;
    for (int k = i; k < t.size(); ++k) {
        if (t[k] < u'0' || t[k] > u'9') return false;
    }
    bool ok = false;
    // toInt clears ok for a number outside int, such as "99999999999", which the digit check alone
    // lets through.
    value = t.toInt(&ok);
    return ok;
}

}  // namespace

CSettingsDlg::CSettingsDlg(CAppSettings& settings, QWidget* parent, IUserPrompt* validationPrompt,
                           Services services)
    : QDialog(parent), m_settings(settings), m_services(std::move(services)), m_prompt(validationPrompt) {
    // Each missing service is replaced by a default, so later code calls listPorts, chooseFolder
    // and openFolder without checking them.
    if (!m_services.listPorts) m_services.listPorts = ListPortsFromLibrary;
    if (!m_services.chooseFolder) {
        m_services.chooseFolder = [](QWidget* owner, const QString& start) {
            return QFileDialog::getExistingDirectory(owner, Tr(u"IDC_SETTINGS_DB_PATH"), start);
        };
    }
    if (!m_services.openFolder) {
        m_services.openFolder = OpenFolderWithOpener;
    }
    if (!m_prompt) {
        // With no prompt passed in, the dialog owns a QtUserPrompt. m_ownPrompt keeps it alive for
        // as long as m_prompt points at it.
        m_ownPrompt = std::make_unique<QtUserPrompt>(this);
        m_prompt = m_ownPrompt.get();
    }
    // The dialog's object name is its template number, in the same way that the controls are
    // looked up by their numbers in Control and SetTexts.
    setObjectName(QString::number(IDD));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    DialogUnits::SetUpDialog(this, 365, 185);
    // The port text as it was before any change. TellStoredPortName compares against it so that it
    // reports a renamed port only when the stored name is new.
    m_strPortAtOpening = FieldText(m_settings.m_szPort, 64);
    // Order matters: controls must exist before they are connected and coloured, and OnInitDialog
    // fills them from the settings last.
    CreateControls();
    ConnectControls();
    ApplyColors();
    OnInitDialog();
}

CSettingsDlg::~CSettingsDlg() = default;

// Finds a control by its numeric object name; returns null when no child has that id.
QWidget* CSettingsDlg::Control(int id) const {
    return findChild<QWidget*>(QString::number(id));
}

void CSettingsDlg::CreateControls() {
    using DialogUnits::AddControl;
    auto label = [this](int id, int x, int y, int cx, int cy) {
        return AddControl<QLabel>(this, {id, x, y, cx, cy});
    };
    auto list = [this](int id, int x, int y, int cx) {
        // The template's height includes the drop-down part; the box itself is one line.
        auto* c = AddControl<QComboBox>(this, {id, x, y, cx, 12});
        c->setMaxVisibleItems(12);
        return c;
    };
    auto edit = [this](int id, int x, int y, int cx, int cy) {
        return AddControl<QLineEdit>(this, {id, x, y, cx, cy});
    };
    auto button = [this](int id, int x, int y, int cx, int cy) {
        auto* b = AddControl<QPushButton>(this, {id, x, y, cx, cy});
        // No button is default or auto-default, so Enter in an edit field presses none of them.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };

    m_grpCon = AddControl<CGroupStatic>(this, {IDC_GROUP_CON, 7, 7, 141, 171});
    // The bare numbers are label ids that SetTexts pairs with language keys.
    label(1019, 15, 22, 58, 8);
    m_cbPort = list(IDC_PORT, 78, 20, 60);
    label(1020, 17, 37, 68, 8);
    m_cbSpeed = list(IDC_SPEED, 96, 35, 42);
    label(1021, 17, 52, 68, 8);
    m_cbParity = list(IDC_PARITY, 96, 50, 42);
    label(1022, 17, 67, 68, 8);
    m_cbStop = list(IDC_STOP, 96, 65, 42);
    label(1023, 17, 82, 68, 8);
    m_cbProtocol = list(IDC_PROTOCOL, 96, 80, 42);
    label(1024, 14, 99, 16, 8);
    m_ip = AddControl<CIpAddressEdit>(this, {IDC_IP, 38, 96, 100, 15});
    label(1025, 19, 116, 66, 8);
    m_edTcpPort = edit(IDC_TCP_PORT, 96, 114, 42, 14);
    // The separator gets a name of its own instead of a number.
    auto* line = AddControl<QFrame>(this, {0, 14, 132, 129, 1});
    line->setObjectName(QStringLiteral("separator"));
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setFixedHeight(2);
    label(1026, 16, 142, 51, 8);
    m_edUnitId = edit(IDC_UNIT_ID, 74, 139, 64, 14);
    m_edUnitId->setAlignment(Qt::AlignCenter);
    label(1027, 16, 155, 51, 19)->setWordWrap(true);
    m_edPassword = edit(IDC_PASSWORD, 74, 157, 64, 14);
    m_edPassword->setAlignment(Qt::AlignCenter);
    m_edPassword->setEchoMode(QLineEdit::Password);
    m_edPassword->setEnabled(false);  // shows the stored password, takes no input

    m_grpDb = AddControl<CGroupStatic>(this, {IDC_GROUP_DB, 155, 7, 203, 83});
    m_chkDatabase = AddControl<QCheckBox>(this, {IDC_DB_ENABLE, 169, 20, 10, 10});
    label(1086, 181, 20, 159, 8);
    label(1029, 172, 34, 168, 8);
    m_edFolder = edit(IDC_DB_FOLDER, 160, 46, 172, 14);
    // The folder changes only through the choose button, which checks its length.
    m_edFolder->setReadOnly(true);
    m_btnChoose = button(IDC_DB_CHOOSE, 334, 46, 17, 14);
    m_btnOpen = button(IDC_DB_OPEN, 199, 66, 91, 14);
    label(1030, 161, 96, 131, 8);
    m_cbLanguage = list(IDC_LANGUAGE, 160, 107, 172);
    // In the free space below the language, not moving the other controls.
    m_btnFind = button(IDC_FIND, 199, 126, 91, 14);
    m_btnClose = button(IDC_CLOSE, 210, 147, 69, 14);
}

void CSettingsDlg::ConnectControls() {
    // activated fires only on a user's choice, so setCurrentIndex in code never writes the port
    // back. currentIndexChanged fires for both kinds of change and only refreshes the width and
    // tooltip.
    connect(m_cbPort, &QComboBox::activated, this, [this] { OnPortChanged(); });
    connect(m_cbPort, &QComboBox::currentIndexChanged, this, [this] { UpdatePortList(); });
    // A device path can be typed (a pseudo-terminal, a port not listed).
    m_cbPort->setEditable(true);
    // NoInsert keeps Enter from adding typed text as an entry by itself; OnPortTyped decides what
    // is added.
    m_cbPort->setInsertPolicy(QComboBox::NoInsert);
    // editingFinished comes on Enter or when focus leaves the box.
    connect(m_cbPort->lineEdit(), &QLineEdit::editingFinished, this, [this] { OnPortTyped(); });
    // The list handlers store the chosen index itself, so the item order in FillFixedLists is the
    // stored value.
    connect(m_cbSpeed, &QComboBox::activated, this,
            [this] { OnListChanged(m_cbSpeed, m_settings.m_nSpeed); });
    connect(m_cbParity, &QComboBox::activated, this,
            [this] { OnListChanged(m_cbParity, m_settings.m_nParity); });
    connect(m_cbStop, &QComboBox::activated, this,
            [this] { OnListChanged(m_cbStop, m_settings.m_nStopBits); });
    connect(m_cbProtocol, &QComboBox::activated, this,
            [this] { OnListChanged(m_cbProtocol, m_settings.m_nProtocol); });
    connect(m_ip, &CIpAddressEdit::fieldChanged, this, [this] { OnIpChanged(); });
    // textEdited, not textChanged, so text written by UpdateData does not run these handlers.
    connect(m_edTcpPort, &QLineEdit::textEdited, this, [this] { OnTcpPortChanged(); });
    connect(m_edUnitId, &QLineEdit::textEdited, this, [this] { OnUnitIdChanged(); });
    connect(m_edPassword, &QLineEdit::textEdited, this, [this] { OnPasswordChanged(); });
    connect(m_chkDatabase, &QCheckBox::clicked, this, [this] { OnDatabaseClicked(); });
    connect(m_cbLanguage, &QComboBox::activated, this, [this] { OnLanguageChanged(); });
    connect(m_btnChoose, &QPushButton::clicked, this, [this] { OnChooseFolder(); });
    connect(m_btnOpen, &QPushButton::clicked, this, [this] { OnOpenFolder(); });
    connect(m_btnClose, &QPushButton::clicked, this, [this] { TryClose(); });
    connect(m_btnFind, &QPushButton::clicked, this, [this] { OnFindController(); });
}

void CSettingsDlg::OnFindController() {
    // The fields are read and marked first. The search dialog gets m_settings, which the change
    // handlers have already kept current.
    ReadData(Report::InPlace);
    FindControllerDlg dlg(m_settings, this);
    if (dlg.exec() != QDialog::Accepted || !dlg.Chosen()) return;
    // ApplyFoundSettings writes the found values into m_settings. Setting the lists here does not
    // fire activated, so nothing is written back, and the second in-place read re-marks the fields
    // against the new unit id.
    ApplyFoundSettings(*dlg.Chosen(), m_settings);
    m_cbProtocol->setCurrentIndex(m_settings.m_nProtocol);
    m_cbSpeed->setCurrentIndex(m_settings.m_nSpeed);
    m_cbParity->setCurrentIndex(m_settings.m_nParity);
    m_nUnitId = m_settings.m_nUnitId;
    UpdateData(false);
    ReadData(Report::InPlace);
}

void CSettingsDlg::ApplyColors() {
    // Labels, edits and lists in the program's colours; buttons keep the
    // desktop's own.
    QPalette pal = palette();
    const QColor back = ControlPaint::ToQColor(m_settings.m_clrBack);
    const QColor text = ControlPaint::ToQColor(m_settings.m_clrText);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase}) {
        pal.setColor(QPalette::All, role, back);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Active, role, text);
        pal.setColor(QPalette::Inactive, role, text);
        // Disabled text is a darker shade of the text colour, so the disabled password field and
        // the switched-off controls look inactive.
        pal.setColor(QPalette::Disabled, role, text.darker(160));
    }
    setPalette(pal);
    setAutoFillBackground(true);
    for (QPushButton* b : {m_btnChoose, m_btnOpen, m_btnFind, m_btnClose})
        b->setPalette(QApplication::palette(b));
    // The group boxes get the background colour separately from the palette.
    m_grpCon->SetBackColor(m_settings.m_clrBack);
    m_grpDb->SetBackColor(m_settings.m_clrBack);
}

std::vector<QString> CSettingsDlg::LanguageFiles() const {
    namespace fs = std::filesystem;
    std::vector<QString> names;
    std::error_code ec;
    // The .lng files are looked for in a Language folder beside the executable.
    fs::path folder = fs::path(AppPaths::Join(AppPaths::ExecutableDir(), "Language"));
    // With the error_code overloads, a missing folder or a failed step ends the loop with what was
    // found so far, without throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        QString name = QString::fromStdString(it->path().filename().string());
        // size() > 4 leaves out a file named only ".lng".
        if (name.endsWith(QStringLiteral(".lng"), Qt::CaseInsensitive) && name.size() > 4)
            names.push_back(name);
    }
    // Listed by name, as people read a folder, rather than in directory order.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Case-insensitive order comes first; names equal but for case fall back to exact
        // comparison, so the order stays strict. Example: "a.lng" sorts before "B.lng", and
        // "A.lng" before "a.lng".
        int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

void CSettingsDlg::OnInitDialog() {
    SetTexts();
    FillPortList();
    FillFixedLists();
    // SetAddress emits nothing, so setting the address does not write it back into the settings.
    m_ip->SetAddress(m_settings.m_dwIpAddress);
    m_nTcpPort = m_settings.m_nTcpPort;
    m_nUnitId = m_settings.m_nUnitId;
    m_strPassword = FieldText(m_settings.m_szPassword, 16);
    m_bDatabase = m_settings.m_bDatabase;
    m_strDbFolder = FieldText(m_settings.m_szDbFolder, 512);
    for (const QString& name : LanguageFiles()) m_cbLanguage->addItem(name);
    SelectByPrefix(m_cbLanguage, FieldText(m_settings.m_szLanguage, 128));

    // Pushes the members assigned above into the edit fields and the checkbox, so it must follow
    // those assignments.
    UpdateData(false);
    // Stores the selected entry's data as the port and enables the serial or the socket controls.
    // An older "COMn" name matched through its device path is rewritten here to that entry's data.
    OnPortChanged();
    ReadData(Report::InPlace);
    if (m_cbLanguage->currentIndex() >= 0) {
        // The stored language is replaced by the whole file name that the prefix rule picked.
        TextUtil::CopyToArray(m_settings.m_szLanguage, 128, U16(m_cbLanguage->currentText()));
    }
}

void CSettingsDlg::SetTexts() {
    setWindowTitle(Tr(u"IDD_CPLZELNOR_SETTING_DIALOG"));
    HelpWindow::SetSection(this, "settings");
    static const struct {
        int id;
        const char16_t* key;
        // clang-format off
    } kLabels[] = {
        {1019, u"IDC_SETTINGS_FROM"},     {1020, u"IDC_SETTINGS_SPEED"}, {1021, u"IDC_SETTINGS_PARITY"},
        {1022, u"IDC_SETTINGS_STOP"},     {1023, u"IDC_SETTINGS_PROTOCOL"}, {1024, u"IDC_SETTINGS_IP"},
        {1025, u"IDC_SETTINGS_IP_PORT"},  {1026, u"IDC_SETTINGS_UID"},   {1027, u"IDC_SETTINGS_MDBPASW"},
        {1086, u"IDC_STC_SETTINGS_ENABLEDB_CHECK"}, {1029, u"IDC_SETTINGS_DB_PATH"}, {1030, u"IDC_SETTINGS_LANG"},
    };
    // clang-format on
    for (const auto& l : kLabels) {
        // A label id with no matching child is skipped by the null check.
        if (auto* w = findChild<QLabel*>(QString::number(l.id))) w->setText(Tr(l.key));
    }
    m_grpCon->SetCaption(Tr(u"IDC_SETTINGS_GROUP_CON"));
    m_grpDb->SetCaption(Tr(u"IDC_SETTINGS_DB_GROUP"));
    // The choose button's text is fixed rather than translated.
    m_btnChoose->setText(QStringLiteral("..."));
    m_btnOpen->setText(Tr(u"IDC_SETTINGS_OPEN_DB_BUT"));
    m_btnClose->setText(Tr(u"IDC_SETTINGS_CLOSE_BUT"));
    m_btnFind->setText(Tr(u"IDC_SETTINGS_FIND_BUT"));
}

// Ports, then Modbus TCP and RTU over TCP, in the order given (never sorted).
void CSettingsDlg::FillPortList() {
    // Each port appears under the name it was found by, with its stored name as item data.
    for (const std::string& port : m_services.listPorts()) {
        // A name that cannot be stored and opened is never offered.
        const std::string stored = Mbus_ComStoredName(port);
        if (stored.empty()) continue;
        AddPortEntry(m_cbPort, m_cbPort->count(), QString::fromStdString(port),
                     QString::fromStdString(stored));
    }
    // The two socket entries end the list, with their own text as their data. Typed and unlisted
    // ports are inserted before them.
    m_cbPort->addItem(Q(kTcpEntry), Q(kTcpEntry));
    m_cbPort->addItem(Q(kRtuOverTcpEntry), Q(kRtuOverTcpEntry));
    SelectStoredPort(m_cbPort, FieldText(m_settings.m_szPort, 64), {Q(kTcpEntry), Q(kRtuOverTcpEntry)});
    UpdatePortList();
}

void CSettingsDlg::UpdatePortList() {
    // The popup is as wide as the longest name (by-id names read whole),
    // whatever entry was added last.
    int widest = 0;
    for (int i = 0; i < m_cbPort->count(); ++i)
        widest = std::max(widest, m_cbPort->fontMetrics().horizontalAdvance(m_cbPort->itemText(i)));
    // The popup gets room for the widest text plus two average characters and 24 more pixels.
    m_cbPort->view()->setMinimumWidth(widest + 2 * m_cbPort->fontMetrics().averageCharWidth() + 24);
    // The box shows only the start of a long name.
    const int i = m_cbPort->currentIndex();
    m_cbPort->setToolTip(i < 0 ? QString() : m_cbPort->itemData(i, Qt::ToolTipRole).toString());
}

void CSettingsDlg::FillFixedLists() {
    // The speed list follows kMbusLineSpeeds in order, so the selected index is the value m_nSpeed
    // stores.
    for (const MbusLineSpeed& s : kMbusLineSpeeds) m_cbSpeed->addItem(QString::number(s.baud));
    // TrOr gives the English word when the language text has no such key.
    m_cbParity->addItem(TrOr(u"TEXT_PARITY_NONE", u"None"));
    m_cbParity->addItem(TrOr(u"TEXT_PARITY_ODD", u"Odd"));
    m_cbParity->addItem(TrOr(u"TEXT_PARITY_EVEN", u"Even"));
    for (const char* s : {"1", "2"}) m_cbStop->addItem(QString::fromLatin1(s));
    for (const char* s : {"RTU", "ASCII"}) m_cbProtocol->addItem(QString::fromLatin1(s));
    // A stored index outside its list leaves that list unselected.
    SelectIndex(m_cbSpeed, m_settings.m_nSpeed);
    SelectIndex(m_cbParity, m_settings.m_nParity);
    SelectIndex(m_cbStop, m_settings.m_nStopBits);
    SelectIndex(m_cbProtocol, m_settings.m_nProtocol);
}

bool CSettingsDlg::UpdateData(bool saveAndValidate) {
    // With true, the fields are read and validated, and a message box reports the first error.
    // With false, the members are copied into the edit fields and the checkbox, always with
    // success; lists and the address are not touched.
    if (saveAndValidate) return ReadData(Report::Box);
    m_edTcpPort->setText(QString::number(m_nTcpPort));
    m_edUnitId->setText(QString::number(m_nUnitId));
    m_edPassword->setText(m_strPassword);
    m_chkDatabase->setChecked(m_bDatabase != 0);
    m_edFolder->setText(m_strDbFolder);
    return true;
}

bool CSettingsDlg::ReadData(Report report) {
    // Every field is read, so a change is taken even while another field is
    // invalid; each invalid one carries its mark until it is put right.
    QLineEdit* firstInvalid = nullptr;
    QString firstMessage;
    auto check = [&](QLineEdit* field, const QString& message) {
        // MarkField runs for every field, valid ones included, so a field that has been put right
        // loses its red frame.
        MarkField(field, message);
        if (!message.isEmpty() && !firstInvalid) {
            firstInvalid = field;
            firstMessage = message;
        }
    };
    // Ranges: TCP port 1 to 65535, unit id 1 to 247.
    check(m_edTcpPort, ReadInt(m_edTcpPort, 1, 65535, m_nTcpPort));
    check(m_edUnitId, ReadInt(m_edUnitId, 1, 247, m_nUnitId));
    m_strPassword = m_edPassword->text();
    // The limit is 15 characters, one less than the 16-unit settings field the password is copied
    // into.
    check(m_edPassword, m_strPassword.size() > 15
                            ? TrOr(u"MSG_DDX_MAX_CHARS", u"Введите не более %1 знаков.").arg(15)
                            : QString());
    m_bDatabase = m_chkDatabase->isChecked() ? 1 : 0;
    m_strDbFolder = m_edFolder->text();
    // True only when no field is invalid.
    if (!firstInvalid) return true;
    // Only the Box report shows a message and moves focus to the first invalid field. InPlace
    // leaves just the red frames and tooltips.
    if (report == Report::Box) {
        ShowMessage(*m_prompt, U16(firstMessage), U16(QCoreApplication::applicationName()),
                    PromptIcon::Warning);
        firstInvalid->setFocus();
        firstInvalid->selectAll();
    }
    return false;
}

QString CSettingsDlg::ReadInt(QLineEdit* edit, int minValue, int maxValue, int& member) {
    int value = 0;
    // Text that is not an integer returns before the assignment, so the member keeps its previous
    // value.
    if (!ParseInt(edit->text(), value)) return TrOr(u"MSG_DDX_INT", u"Введите целое число.");
    // The value is taken first and checked after, so the change handlers copy
    // even an out-of-range number; closing refuses it.
    member = value;
    // Example: unit id "300" sets m_nUnitId to 300 and returns the range message for 1 to 247.
    if (value < minValue || value > maxValue)
        return TrOr(u"MSG_DDX_INT_RANGE", u"Введите целое число от %1 до %2.").arg(minValue).arg(maxValue);
    return {};
}

void CSettingsDlg::MarkField(QLineEdit* field, const QString& message) {
    const bool invalid = !message.isEmpty();
    // Returns early when neither the state nor the message has changed, so reading on every
    // keystroke does not reapply the style sheet each time.
    if (field->property(kInvalidProperty).toBool() == invalid && field->toolTip() == message) return;
    // The property holds the state that the early-return check compares against.
    field->setProperty(kInvalidProperty, invalid);
    field->setToolTip(message);
    field->setAccessibleDescription(message);
    // A red frame; a style sheet drops the palette, so the field's own
    // colours are named again.
    field->setStyleSheet(invalid ? QStringLiteral("QLineEdit { border: 2px solid rgb(230, 60, 50); "
                                                  "border-radius: 2px; padding: 0px 1px; "
                                                  "background-color: %1; color: %2; }")
                                       .arg(ControlPaint::ToQColor(m_settings.m_clrBack).name(),
                                            ControlPaint::ToQColor(m_settings.m_clrText).name())
                                 : QString());
}

void CSettingsDlg::OnPortChanged() {
    ReadData(Report::InPlace);
    // With no selection, the settings port and the enabled controls stay as they were.
    if (m_cbPort->currentIndex() < 0) return;
    // The item data is stored, not the shown name; for a by-id entry that is the shorter stored
    // name.
    TextUtil::CopyToArray(m_settings.m_szPort, 64, U16(m_cbPort->currentData().toString()));
    // A device server takes its line settings in its own set-up, and passes RTU.
    const bool socket = m_settings.UsesSocket();
    // UsesSocket is asked only after the port has been copied in. Serial line controls and socket
    // controls are then enabled as opposites.
    for (QWidget* w : std::initializer_list<QWidget*>{m_cbSpeed, m_cbParity, m_cbStop, m_cbProtocol})
        w->setEnabled(!socket);
    for (QWidget* w : std::initializer_list<QWidget*>{m_ip, m_edTcpPort}) w->setEnabled(socket);
}

void CSettingsDlg::OnPortTyped() {
    const QString typed = m_cbPort->currentText().trimmed();
    const int listed = m_cbPort->findText(typed);
    // Text that only repeats the current entry's shown name, matched exactly, changes nothing.
    if (listed == m_cbPort->currentIndex() && listed >= 0) return;
    if (listed >= 0) {
        m_cbPort->setCurrentIndex(listed);
    } else {
        const std::string stored = Mbus_ComStoredName(typed.toStdString());
        // An empty entry, or a name that Mbus_ComStoredName turns into an empty string, is refused
        // with an error.
        if (typed.isEmpty() || stored.empty()) {
            // Too long and not resolvable to a device: never store a cut name.
            ShowError(*m_prompt,
                      std::u16string(CLanguage::GetText(u"MSG_PORT_NAME_UNUSABLE")) + u" " + U16(typed));
            // The edit text is put back to the current entry's shown name.
            m_cbPort->setEditText(m_cbPort->itemText(m_cbPort->currentIndex()));
            return;
        }
        // Example: with three ports and the two socket entries, count is 5 and the typed name goes
        // in at index 3.
        const int at = std::max(0, m_cbPort->count() - 2);  // before the TCP entries
        AddPortEntry(m_cbPort, at, typed, QString::fromStdString(stored));
        m_cbPort->setCurrentIndex(at);
        UpdatePortList();
    }
    // Stores the chosen entry's data and sets the enabled controls.
    OnPortChanged();
}

void CSettingsDlg::OnListChanged(QComboBox* list, int32_t& field) {
    ReadData(Report::InPlace);
    // Only a real selection is stored; with none, the field keeps its value.
    if (list->currentIndex() >= 0) field = list->currentIndex();
}

void CSettingsDlg::OnIpChanged() {
    ReadData(Report::InPlace);
    // The whole address is taken on any octet edit. An empty octet counts as 0, and text over 255
    // as 255.
    m_settings.m_dwIpAddress = m_ip->Address();
}

void CSettingsDlg::OnTcpPortChanged() {
    ReadData(Report::InPlace);
    // m_nTcpPort holds the last integer typed, even an out-of-range one, so the settings hold it
    // too until closing refuses it.
    m_settings.m_nTcpPort = m_nTcpPort;
}

void CSettingsDlg::OnUnitIdChanged() {
    ReadData(Report::InPlace);
    m_settings.m_nUnitId = m_nUnitId;
}

void CSettingsDlg::OnPasswordChanged() {
    ReadData(Report::InPlace);
    // Only the first 15 characters reach the 16-unit field, even when the edit holds more and is
    // marked invalid.
    TextUtil::CopyToArray(m_settings.m_szPassword, 16, U16(m_strPassword.left(15)));
}

void CSettingsDlg::OnDatabaseClicked() {
    ReadData(Report::InPlace);
    // m_bDatabase was just read from the checkbox as 0 or 1.
    m_settings.m_bDatabase = m_bDatabase;
}

void CSettingsDlg::OnLanguageChanged() {
    ReadData(Report::InPlace);
    if (m_cbLanguage->currentIndex() >= 0) {
        TextUtil::CopyToArray(m_settings.m_szLanguage, 128, U16(m_cbLanguage->currentText()));
    }
}

void CSettingsDlg::OnChooseFolder() {
    QString folder = m_services.chooseFolder(this, m_edFolder->text());
    if (folder.isEmpty()) return;
    // The trailing slash is added before the length check, so it counts toward the limit.
    if (!folder.endsWith(u'/')) folder += u'/';
    // A folder of kMaxFolderChars characters or more is dropped, leaving the edit, the member and
    // the settings unchanged.
    if (folder.size() >= kMaxFolderChars) return;
    m_edFolder->setText(folder);
    m_strDbFolder = folder;
    // Edit, member and settings are updated together, since the read-only edit has no change
    // handler of its own.
    TextUtil::CopyToArray(m_settings.m_szDbFolder, 512, U16(folder));
}

void CSettingsDlg::OnOpenFolder() {
    const QString folder = m_edFolder->text();
    if (folder.isEmpty()) return;
    // The opener may answer after the dialog is destroyed. The QPointer is then null and no error
    // is shown.
    QPointer<CSettingsDlg> self(this);
    m_services.openFolder(QUrl::fromLocalFile(folder), [self, folder](bool opened) {
        // Success needs no message.
        if (opened || !self) return;
        ShowError(*self->m_prompt,
                  std::u16string(CLanguage::GetText(u"MSG_OPEN_FOLDER_FAILED")) + u"\n" + U16(folder));
    });
}

bool CSettingsDlg::TryClose() {
    // Saved before the check, so the file always holds what is in force.
    m_settings.Save();
    // On an invalid field the dialog stays open and a message box shows the first error.
    if (!ReadData(Report::Box)) return false;
    // The port note is shown before the dialog ends.
    TellStoredPortName();
    // Every successful close ends as Accepted; there is no path that cancels.
    QDialog::done(QDialog::Accepted);
    return true;
}

void CSettingsDlg::TellStoredPortName() {
    const int i = m_cbPort->currentIndex();
    if (i < 0) return;
    const QString shown = m_cbPort->itemText(i), stored = m_cbPort->itemData(i).toString();
    // Nothing is said when the entry shows its own stored name, or when the stored name is the one
    // the settings held at opening, so the note comes only on the close that first stores a new
    // name.
    if (shown == stored || stored == m_strPortAtOpening) return;
    ShowInfo(*m_prompt, U16(PortNote(shown, stored)));
}

void CSettingsDlg::closeEvent(QCloseEvent* event) {
    // The window's close button goes through the same save and check as the Close button, and the
    // close is ignored while a field is invalid.
    if (TryClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void CSettingsDlg::keyPressEvent(QKeyEvent* event) {
    // DialogKeys::Take may consume the key; any key it leaves goes to QDialog's own handling.
    if (!DialogKeys::Take(event)) QDialog::keyPressEvent(event);
}

bool StartOwnExecutable(const QString& exe) {
    // Starts a new instance with no arguments, detached so that it outlives this process.
    return QProcess::startDetached(exe, {});
}

void RunProgramSettings(CAppSettings& settings, QWidget* mainWindow, IUserPrompt& prompt,
                        const std::function<bool()>& closeMainWindow,
                        const std::function<bool(const QString& exe)>& startProcess,
                        const ProgramSettingsHooks& hooks) {
    // The language is captured before the dialog exists, because its handlers write straight into
    // settings.
    const std::u16string before(settings.m_szLanguage, TextUtil::Length(settings.m_szLanguage, 128));
    {
        CSettingsDlg dialog(settings, mainWindow, hooks.validationPrompt, hooks.services);
        // hooks.runDialog, when set, runs the dialog in place of the modal exec.
        if (hooks.runDialog) {
            hooks.runDialog(dialog);
        } else {
            dialog.exec();
        }
    }
    const std::u16string after(settings.m_szLanguage, TextUtil::Length(settings.m_szLanguage, 128));
    if (after == before) return;
    // The default answer is Yes. A No leaves the program running without a restart.
    if (!AskYesNo(prompt, CLanguage::GetText(u"MSG_LANG_CHANGE"), u"MSG_TITLE_WARNING", PromptAnswer::Yes))
        return;
    const QString exe = QString::fromStdString(AppPaths::ExecutablePath());
    // A second instance only when this one really ends.
    if (closeMainWindow && !closeMainWindow()) return;
    if (startProcess) {
        startProcess(exe);
    } else {
        StartOwnExecutable(exe);
    }
}
