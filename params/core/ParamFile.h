#pragma once
// Saves the grid's values into a ".quorvel5t" INI file and loads them back.
// No Qt: the file dialogs sit behind IParamFileDialog.
#include <ctime>
#include <functional>
#include <string>

#include "ParamGrid.h"
#include "ParamTransfer.h"
#include "UserPrompt.h"

// The save and open dialogs. filter is "description (*.quorvel5t)|*.quorvel5t||";
// defaultExt has no dot. Paths are local 8-bit (UTF-8) paths.
class IParamFileDialog {
public:
    virtual ~IParamFileDialog() = default;
    // Asks before overwriting an existing file. False when cancelled.
    virtual bool AskSavePath(const std::u16string& proposedName, const std::u16string& filter,
                             const std::u16string& defaultExt, std::string& path) = 0;
    // The file must exist. False when cancelled.
    virtual bool AskOpenPath(const std::u16string& filter, const std::u16string& defaultExt,
                             std::string& path) = 0;
};

class CParamFile {
public:
    static constexpr const char16_t* kExtension = u"quorvel5t";
    static constexpr const char* kInfoSection = "Information";
    static constexpr const char* kSettingsSection = "Settings";

    CParamFile(CPropertyGridModel* grid, IParamFileDialog& dialog, IUserPrompt& prompt, IProgress& progress);
    void SetGrid(CPropertyGridModel* grid) { m_pGrid = grid; }

    // 1 saved, 0 cancelled, -1 failed. The clock is read once per save.
    int SaveParameterFile();
    int SaveParameterFile(const std::tm& now);
    // 1 loaded, 0 cancelled, -1 failed (also for a file that holds none of
    // the parameters: then nothing changes and the message says so).
    int LoadParameterFile();

    // The commands: message on success, Yes/No to repeat on failure, bar to 0.
    void SaveCommand();
    void LoadCommand();

    static std::u16string ProposedName(const std::tm& now);  // "2024-03-05.quorvel5t"
    static std::string DateTimeText(const std::tm& now);     // "2024-03-05 14:07:09"
    static std::u16string FilterText();
    static std::string KeyOf(const CInfoData& info);  // "type:format:address"

    // Tests replace the clock.
    std::tm (*m_pfnNow)() = &LocalNow;
    static std::tm LocalNow();

private:
    void RunFileCommand(int (CParamFile::*operation)(), const char16_t* okKey, const char16_t* errorKey);
    // Visits every item with its CInfoData, the bar one step further after
    // each. False at the first item without a known CInfoData, or that visit
    // fails.
    bool ForEachParameter(const std::function<bool(CPropertyItem&, const CInfoData&)>& visit);
    CPropertyGridModel* m_pGrid;
    IParamFileDialog& m_dialog;
    IUserPrompt& m_prompt;
    IProgress& m_progress;
    bool m_bNotParameterFile = false;  // the last load found none of the keys
};
