#pragma once
// The device parameter dialog: the parameter grid, the transfers to and from
// the controller, parameter files, factory defaults and restart.
#include <QDialog>
#include <QIcon>
#include <memory>

#include "log/ParamWriteRecord.h"
#include "params/core/ParamFile.h"
#include "params/core/ParamTransfer.h"
#include "params/ui/PropertyGridCtrl.h"

class QCheckBox;
class QFrame;
class QProgressBar;
class QPushButton;
class CGroupStatic;

class CSettDevDlg : public QDialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 197,
        IDC_GRP_FILE = 1080,
        IDC_STC_PROGRESS = 1081,
        IDC_GRP_RW = 1082,
        IDC_STC_WRITETYPE = 1087,
        IDC_BUT_ROLL = 1138,
        IDC_PROGRESS = 1142,
        IDC_BUT_EXPAND = 1179,
        IDC_WRITETOFILE = 1204,
        IDC_READFROMFILE = 1206,
        IDC_GRID_FRAME = 1209,
        IDC_CLOSE = 1211,
        IDC_RESTART = 1212,
        IDC_READALL = 1213,
        IDC_WRITEALL = 1215,
        IDC_WRITETYPE = 1217,
        IDC_SET_DEFAULT = 1220,
    };
    static constexpr int kOpenReadTimer = 1000;  // the opening read, every 100 ms until it starts
    static constexpr int kOpenReadPeriodMs = 100;

    // linkOpen: the main window's m_bRunning when the dialog is made. The
    // controller is reached through handle with the settings' unit id and
    // time-out; both must outlive the dialog.
    CSettDevDlg(const CAppSettings& settings, MBUS_HANDLE const& handle, QWidget* parent, bool linkOpen);
    // Tests put in their own register access, prompt and file dialog (null:
    // the real ones).
    CSettDevDlg(const CAppSettings& settings, MBUS_HANDLE const& handle, QWidget* parent, bool linkOpen,
                IRegisterAccess* link, IUserPrompt* prompt, IParamFileDialog* files);
    ~CSettDevDlg() override;

    // Fills the grid from the catalogue (done by the initialisation).
    void BuildParameterGrid();
    CPropertyGridCtrl* Grid() const { return m_pGrid; }
    CParamTransfer& Transfer() { return m_transfer; }
    CParamFile& File() { return m_file; }
    QWidget* Control(int id) const;
    bool IsOpeningReadPending() const { return m_nOpenTimer != 0; }
    // The identified controller's firmware word, written into the write record
    // (the main window sets it before the modal run).
    void SetFirmwareVersion(uint32_t version);
    // The record of this dialog's writes: a failure to write it is shown once
    // per opening of the dialog.
    CParamWriteRecord& WriteRecord() { return m_record; }

    // Closing: with values changed and not written, first asks whether to
    // write them (then closes only when they were), discard them or stay.
    // Then CInfoData freed, items removed, grid destroyed, modal run ends.
    // False when the dialog stays open.
    bool OnClose();
    // True while an item's value differs from its reference: the value read
    // from or written to the controller (without a link, the default).
    bool HasUnwrittenValues() const;

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void accept() override {}
    void reject() override {}

private:
    class Progress;
    void OnInitDialog();
    void CreateControls();
    void SetTexts();
    void ConnectCommands();
    QPushButton* Button(int id) const;
    // The question of closing with unwritten values; true to close.
    bool MayCloseWithUnwrittenValues();

    const CAppSettings& m_settings;
    bool m_bLinkOpen;
    std::unique_ptr<IRegisterAccess> m_pOwnLink;
    std::unique_ptr<IUserPrompt> m_pOwnPrompt;
    std::unique_ptr<IParamFileDialog> m_pOwnFiles;
    IUserPrompt& m_prompt;
    std::unique_ptr<Progress> m_pProgress;
    QFrame* m_pGridFrame = nullptr;
    QCheckBox* m_pWriteType = nullptr;
    QProgressBar* m_pProgressBar = nullptr;
    CGroupStatic* m_pGrpFile = nullptr;
    CGroupStatic* m_pGrpRw = nullptr;
    CPropertyGridCtrl* m_pGrid = nullptr;
    CParamWriteRecord m_record;
    CParamTransfer m_transfer;
    CParamFile m_file;
    QIcon m_hIcon;
    int m_nOpenTimer = 0;
};
