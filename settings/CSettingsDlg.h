#pragma once
// The program settings dialog: how to reach the controller, the measurement
// log and the language. Every change goes straight into the settings record
// it is given; the file is written when the dialog closes.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/AppSettings.h"
#include "base/UserPrompt.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QUrl;
class CGroupStatic;
class CIpAddressEdit;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    // Dialog template 130 and its control ids.
    static constexpr int IDD = 130;
    static constexpr int IDC_PORT = 1003, IDC_SPEED = 1004, IDC_PARITY = 1005, IDC_STOP = 1006, IDC_IP = 1007,
                         IDC_TCP_PORT = 1008, IDC_UNIT_ID = 1009, IDC_LANGUAGE = 1010, IDC_PASSWORD = 1011,
                         IDC_CLOSE = 1012, IDC_DB_FOLDER = 1013, IDC_DB_CHOOSE = 1014, IDC_DB_ENABLE = 1015,
                         IDC_DB_OPEN = 1016, IDC_PROTOCOL = 1017, IDC_GROUP_CON = 1018, IDC_GROUP_DB = 1028,
                         IDC_FIND = 1200;
    static constexpr const char16_t* kTcpEntry = CAppSettings::kTcpPortName;
    static constexpr const char16_t* kRtuOverTcpEntry = CAppSettings::kRtuOverTcpPortName;
    static constexpr int kMaxFolderChars = 512;  // a longer chosen folder is ignored

    // What the dialog asks of the desktop; each may be replaced in tests.
    struct Services {
        // Serial ports in the order the link library lists them.
        std::function<std::vector<std::string>()> listPorts;
        // Folder chooser; "" when cancelled.
        std::function<QString(QWidget* owner, const QString& startFolder)> chooseFolder;
        // Opens a folder with the desktop's handler and calls done with
        // whether that worked (it may call it later, or never once the
        // dialog is gone).
        std::function<void(const QUrl& folder, std::function<void(bool opened)> done)> openFolder;
    };

    // validationPrompt shows the validation messages; null means message
    // boxes owned by this dialog.
    // settings is the record the dialog shows and, on OK, changes and saves.
    explicit CSettingsDlg(CAppSettings& settings, QWidget* parent = nullptr,
                          IUserPrompt* validationPrompt = nullptr, Services services = {});
    ~CSettingsDlg() override;

    // Moves the dialog data into the controls (false) or reads it back with
    // validation (true), as the closing check does: the first invalid field's
    // message is shown in a box, the field gets the focus, and false is
    // returned.
    bool UpdateData(bool saveAndValidate);

    // Button 1012 and the close box: save, then validate; ends the dialog
    // only when every field is valid. Before it ends, says so when the port
    // is stored under another name than the one chosen (a name too long for
    // the settings). Returns true when it ended.
    bool TryClose();

    // The dynamic property that marks an invalid field while the user types
    // (true); its tooltip then holds the message.
    static constexpr const char* kInvalidProperty = "invalid";

    // The control with this dialog id (also its object name).
    QWidget* Control(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Enter and Escape close nothing.
    void accept() override {}
    void reject() override {}

private:
    void CreateControls();
    void ConnectControls();
    void ApplyColors();
    void OnInitDialog();
    void SetTexts();
    void FillPortList();
    void FillFixedLists();
    std::vector<QString> LanguageFiles() const;
    // How an invalid field is told: in place while the user types (a box would
    // take the next keystrokes), in a box at the closing check.
    enum class Report { InPlace, Box };
    // Reads every field back; each invalid one is marked in place, and with
    // Report::Box the first one's message is shown and it gets the focus.
    // False when a field is invalid.
    bool ReadData(Report report);
    // The field's value into member (also when out of range); the message of
    // what is wrong with it, "" when nothing is.
    QString ReadInt(QLineEdit* edit, int minValue, int maxValue, int& member);
    void MarkField(QLineEdit* field, const QString& message);
    // The port list's popup as wide as its longest entry, and its own tooltip
    // the whole name of the entry shown.
    void UpdatePortList();
    void TellStoredPortName();

    void OnPortChanged();
    void OnPortTyped();
    void OnListChanged(QComboBox* list, int32_t& field);
    void OnIpChanged();
    void OnTcpPortChanged();
    void OnUnitIdChanged();
    void OnPasswordChanged();
    void OnDatabaseClicked();
    void OnLanguageChanged();
    void OnChooseFolder();
    void OnOpenFolder();
    // "Find controller": searches the port or address for it and takes the
    // settings it answered at.
    void OnFindController();

    CAppSettings& m_settings;
    Services m_services;
    std::unique_ptr<IUserPrompt> m_ownPrompt;
    IUserPrompt* m_prompt;

    CGroupStatic* m_grpCon = nullptr;
    CGroupStatic* m_grpDb = nullptr;
    QComboBox* m_cbPort = nullptr;
    QComboBox* m_cbSpeed = nullptr;
    QComboBox* m_cbParity = nullptr;
    QComboBox* m_cbStop = nullptr;
    QComboBox* m_cbProtocol = nullptr;
    QComboBox* m_cbLanguage = nullptr;
    CIpAddressEdit* m_ip = nullptr;
    QLineEdit* m_edTcpPort = nullptr;
    QLineEdit* m_edUnitId = nullptr;
    QLineEdit* m_edPassword = nullptr;
    QLineEdit* m_edFolder = nullptr;
    QCheckBox* m_chkDatabase = nullptr;
    QPushButton* m_btnChoose = nullptr;
    QPushButton* m_btnOpen = nullptr;
    QPushButton* m_btnFind = nullptr;
    QPushButton* m_btnClose = nullptr;

    // The dialog data exchanged with the edits and the check box.
    int m_nTcpPort = 0;
    int m_nUnitId = 0;
    QString m_strPassword;
    int m_bDatabase = 0;
    QString m_strDbFolder;
    // The port stored when the dialog opened: a long name's stored name that
    // is in force already is not told again.
    QString m_strPortAtOpening;
};

// The main window's program settings button: runs the dialog modally and, when
// the language changed, offers the restart ("MSG_LANG_CHANGE"). On Yes it runs
// the main window's close handling and, when that ended the window, starts the
// own executable again (startProcess, by default QProcess::startDetached with
// no shell). runDialog replaces the modal run in tests.
struct ProgramSettingsHooks {
    std::function<void(CSettingsDlg& dialog)> runDialog;
    IUserPrompt* validationPrompt = nullptr;
    CSettingsDlg::Services services;
};
void RunProgramSettings(CAppSettings& settings, QWidget* mainWindow, IUserPrompt& prompt,
                        const std::function<bool()>& closeMainWindow,
                        const std::function<bool(const QString& exe)>& startProcess,
                        const ProgramSettingsHooks& hooks = {});

// Starts the program at exe again, detached, without a shell.
bool StartOwnExecutable(const QString& exe);
