#pragma once
// Saves the grid's values into a ".quorvel5t" INI file and loads them back.
// No Qt: the file dialogs sit behind IParamFileDialog.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/UserPrompt.h"
#include "params/core/ParamGrid.h"
#include "params/core/ParamTransfer.h"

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

// What a load did beyond taking the file's values, item by item in grid order.
struct ParamLoadNotes {
    std::vector<std::u16string> missing;   // names: no key, or no number (back to the reference value)
    std::vector<std::u16string> clamped;   // "name: file value, arrow, value taken"
    std::vector<std::u16string> noOption;  // "name: index" of a list index without an option
    bool Empty() const { return missing.empty() && clamped.empty() && noOption.empty(); }
};

class CParamFile {
public:
    // Entries of each list named in the message; the rest are counted.
    static constexpr size_t kMaxNamed = 10;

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
    // A load's message goes on with LoadNotesText of its notes.
    void SaveCommand();
    void LoadCommand();

    // The notes of the last LoadParameterFile.
    const ParamLoadNotes& LastLoadNotes() const { return m_loadNotes; }
    // The notes as the lines below the "loaded" message: a blank line, then
    // each list that is not empty under its heading, at most kMaxNamed entries
    // and a count of the rest. Empty when there is nothing to say.
    static std::u16string LoadNotesText(const ParamLoadNotes& notes);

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
    // The item's value as the notes show it: a list index without an option
    // as its number, the password masked.
    static std::u16string NoteValue(const CPropertyItem& item, int32_t raw);
    void NoteLoadedValue(const CPropertyItem& item, int32_t fromFile);
    bool m_bNotParameterFile = false;  // the last load found none of the keys
    ParamLoadNotes m_loadNotes;
};
