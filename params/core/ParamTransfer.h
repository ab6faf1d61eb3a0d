#pragma once
// Moves the parameter set between the grid model and the controller, and the
// commands around it (read all, write all with read-back, factory defaults,
// restart). No Qt: questions go through IUserPrompt, the bar through IProgress,
// the registers through IRegisterAccess.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/UserPrompt.h"
#include "link/LinkState.h"
#include "log/ParamWriteRecord.h"
#include "params/core/ParamGrid.h"

// One Modbus request each; results as the link library gives them (> 0 ok).
class IRegisterAccess {
public:
    virtual ~IRegisterAccess() = default;
    virtual int Read03(int unit, int startRegister, int count, uint16_t* buffer, int capacity, int timeoutMs,
                       int retries) = 0;
    virtual int Write06(int unit, int reg, uint16_t value, int timeoutMs, int retries) = 0;
};

// Through a link handle variable, read at each call (the program's one handle).
class CMbusRegisterAccess : public IRegisterAccess {
public:
    explicit CMbusRegisterAccess(MBUS_HANDLE const& handle) : m_handle(handle) {}
    int Read03(int unit, int startRegister, int count, uint16_t* buffer, int capacity, int timeoutMs,
               int retries) override;
    int Write06(int unit, int reg, uint16_t value, int timeoutMs, int retries) override;

private:
    MBUS_HANDLE const& m_handle;
};

// The dialog's transfer progress bar.
class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void SetRange(int lower, int upper) = 0;
    virtual void SetPos(int pos) = 0;
};

class CParamTransfer {
public:
    static constexpr int kWriteTimeoutMs = 300;
    static constexpr int kRetries = 3;
    static constexpr int kReadCapacity = 128;

    // grid may be null (no grid: every transfer fails at once). The unit id
    // and time-out are the settings' at each transfer; settings must outlive
    // the transfer.
    CParamTransfer(CPropertyGridModel* grid, IRegisterAccess& link, IUserPrompt& prompt, IProgress& progress,
                   bool linkOpen, const CAppSettings& settings);

    void SetGrid(CPropertyGridModel* grid) {
        m_pGrid = grid;
        m_defaultsSet.clear();
        m_written.clear();
    }
    // Every register write (and its read-back) is appended there; null: none.
    void SetWriteRecord(CParamWriteRecord* record) { m_pRecord = record; }
    bool IsLinkOpen() const { return m_bLinkOpen; }

    // True when every item was read; with commit each value read also becomes
    // the item's reference value.
    bool ReadAllFromDevice(bool commit);
    // True when every item concerned (all, or the changed ones) was written.
    bool WriteAllToDevice();

    // The commands with their questions and messages; each leaves the bar at 0.
    void ReadAllCommand(bool commit);
    void WriteAllCommand();
    void ResetToDefaults();
    void RestartDevice();

    // Bound to the write-only-changed check box; on when the dialog opens.
    int m_bWriteOnlyChanged = 1;

private:
    // A register written during the current write-all command, awaiting its
    // read-back line in the record.
    struct WrittenRegister {
        const CPropertyItem* item;
        int reg;
        std::string key;
        int32_t oldWord;
        uint16_t word;
        bool secret;
    };

    // sync false: the command syncs the record once at its end.
    void Record(const std::vector<WriteRecord::Line>& lines, bool sync = true);
    // The verification read's result of an item's written registers.
    void NoteReadBack(const CPropertyItem* item, int baseReg, const uint16_t* regs, int result);
    void RecordReadBack();

    // Runs transfer on every item with its CInfoData, the bar at each group's
    // share; false at once without a grid or link, at an item without
    // CInfoData, or at the first transfer that fails.
    bool TransferEachItem(const std::function<bool(CPropertyItem&, const CInfoData&)>& transfer);
    // Read or write one item, asking Retry/Cancel on failure. 1 done, 0
    // cancelled, -1 the item cannot be handled.
    int ReadItem(CPropertyItem* item, const CInfoData& info, bool commit);
    int WriteItem(CPropertyItem* item, const CInfoData& info);
    // One try at writing an item, recorded; a value written becomes the
    // reference. The link's result (> 0 written).
    int WriteOnce(CPropertyItem* item, const CInfoData& info, const std::string& key);

    CPropertyGridModel* m_pGrid;
    IRegisterAccess& m_link;
    IUserPrompt& m_prompt;
    IProgress& m_progress;
    const CAppSettings& m_settings;
    bool m_bLinkOpen;
    CParamWriteRecord* m_pRecord = nullptr;
    // Items set to their factory default and not written since: their writes
    // are recorded as the defaults.
    std::map<const CPropertyItem*, int32_t> m_defaultsSet;
    std::vector<WrittenRegister> m_written;
    std::map<int, std::string> m_readBack;  // register -> verify result
    bool m_bVerifying = false;
};
