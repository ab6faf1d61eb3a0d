/*
 * Moves parameter values between grid items and the controller through IRegisterAccess, and
 * records every register write. ReadItem and WriteItem each wrap one try in RepeatUntilDone with a
 * Retry question. TransferEachItem runs one of them over every grid item while moving the progress
 * bar. WriteAllCommand shows a preview, writes, then reads everything back with m_bVerifying set,
 * so NoteReadBack can compare each register kept in m_written with what came back. ResetToDefaults
 * changes only grid values and notes them in m_defaultsSet, so their later writes are recorded as
 * defaults.
 */
#include "params/core/ParamTransfer.h"

#include <algorithm>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "link/AtsRegisters.h"
#include "params/core/WritePreview.h"

namespace {

std::u16string T(const char16_t* key) {
    return CLanguage::GetText(key);
}

// Empty when no parameter is defined at that address, so the record line then carries no key.
std::string ParamKeyText(uint32_t address) {
    const ParamDef* def = FindParam(address);
    return def ? TextUtil::ToUtf8(def->m_szKeyStem) : std::string();
}

// "<text of key> address:count [err:result]."
std::u16string AccessErrorText(const char16_t* key, const CInfoData& info, int result) {
    return T(key) + TextUtil::Format(" %d:%d [err:%d].", static_cast<int>(info.m_nAddress),
                                     static_cast<int>(info.m_nCount), result);
}

}  // namespace

int CMbusRegisterAccess::Read03(int unit, int startRegister, int count, uint16_t* buffer, int capacity,
                                int timeoutMs, int retries) {
    const MbusPurposeScope purpose(MBUS_PURPOSE_TRANSFER);
    return Mbus_Read03(m_handle, unit, startRegister, count, buffer, capacity, timeoutMs, retries);
}

int CMbusRegisterAccess::Write06(int unit, int reg, uint16_t value, int timeoutMs, int retries) {
    const MbusPurposeScope purpose(MBUS_PURPOSE_TRANSFER);
    return Mbus_Write06(m_handle, unit, reg, value, timeoutMs, retries);
}

CParamTransfer::CParamTransfer(CPropertyGridModel* grid, IRegisterAccess& link, IUserPrompt& prompt,
                               IProgress& progress, bool linkOpen, const CAppSettings& settings)
    : m_pGrid(grid),
      m_link(link),
      m_prompt(prompt),
      m_progress(progress),
      m_settings(settings),
      m_bLinkOpen(linkOpen) {}

int CParamTransfer::ReadItem(CPropertyItem* item, const CInfoData& info, bool commit) {
    // Only one- and two-register values exist; anything else has no conversion.
    if (info.m_nCount != 1 && info.m_nCount != 2) return -1;
    // Other types have no register conversion: -1 tells the caller the item cannot be handled, and
    // no request is made.
    if (info.m_nType != INFO_LIST && info.m_nType != INFO_INT && info.m_nType != INFO_DOUBLE) return -1;
    uint16_t regs[kReadCapacity] = {};
    int n = 0;
    // The first lambda makes one request and the second asks Retry/Cancel after a failed one; when
    // the loop ends without a full read the item returns 0.
    const bool read = RepeatUntilDone(
        [&] {
            n = m_link.Read03(m_settings.m_nUnitId, static_cast<int>(info.m_nAddress),
                              static_cast<int>(info.m_nCount), regs, kReadCapacity, m_settings.m_nTimeout,
                              kRetries);
            // Anything but exactly the requested count fails, a short read included; n is then
            // shown in the error text.
            if (n == static_cast<int>(info.m_nCount)) return true;
            // During the verification read each failed try marks this item's written registers
            // with the error n; a later successful try overwrites those marks.
            if (m_bVerifying) NoteReadBack(item, static_cast<int>(info.m_nAddress), nullptr, n);
            return false;
        },
        [&] { return AskRetry(m_prompt, AccessErrorText(u"MSG_READDATAFROMADDR_ERR", info, n)); });
    if (!read) return 0;
    if (m_bVerifying) NoteReadBack(item, static_cast<int>(info.m_nAddress), regs, 0);
    int32_t v;
    if (info.m_nCount == 2) {
        // Two registers form one value, high word first: regs {1, 2} give 65538.
        v = static_cast<int32_t>((static_cast<uint32_t>(regs[0]) << 16) | regs[1]);
    } else if (info.m_nType == INFO_LIST || (info.m_nType == INFO_DOUBLE && info.m_nFormat == 1)) {
        // A list index or a format-1 double is unsigned, so 0xFFFF reads as 65535; any other
        // single register is sign-extended, so 0xFFFF reads as -1.
        v = regs[0];
    } else {
        v = static_cast<int16_t>(regs[0]);
    }
    // The value read becomes both the controller's known value and the item's current one; only
    // with commit does it also become the reference.
    item->SetDeviceValue(v);
    item->SetRawValue(v);
    if (commit) item->CommitRawValue();
    return 1;
}

int CParamTransfer::WriteItem(CPropertyItem* item, const CInfoData& info) {
    if (info.m_nType != INFO_LIST && info.m_nType != INFO_INT && info.m_nType != INFO_DOUBLE) return -1;
    const std::string key = ParamKeyText(info.m_nAddress);
    int result = 0;
    // Each try writes and records the whole item again; result keeps the last try's code for the
    // Retry question.
    const bool written = RepeatUntilDone(
        [&] {
            result = WriteOnce(item, info, key);
            return result > 0;
        },
        [&] { return AskRetry(m_prompt, AccessErrorText(u"MSG_WRITEDATATOADDR_ERR", info, result)); });
    return written ? 1 : 0;
}

int CParamTransfer::WriteOnce(CPropertyItem* item, const CInfoData& info, const std::string& key) {
    const int32_t c = item->GetRawValue();
    const int unit = m_settings.m_nUnitId;
    const int reg = static_cast<int>(info.m_nAddress);
    // kDefaults applies only while the item still holds the default stored by ResetToDefaults; an
    // item edited after the reset is recorded as an ordinary write.
    const auto fromDefaults = m_defaultsSet.find(item);
    const char* action = fromDefaults != m_defaultsSet.end() && fromDefaults->second == c
                             ? WriteRecord::kDefaults
                             : WriteRecord::kWrite;
    const bool known = item->HasDeviceValue();
    const int32_t dev = item->GetDeviceValue();
    std::vector<WriteRecord::Line> lines;
    auto note = [&](int r, int32_t oldWord, uint16_t word, int result) {
        lines.push_back({action, r, key, known ? oldWord : -1, word,
                         result > 0 ? WriteRecord::Echo(word) : WriteRecord::Error(result),
                         item->IsSecret()});
    };
    int result;
    // A double of format above 1 is two registers sent as two requests, the high half to reg and
    // the low half to reg + 1: c = 70000 sends 1 and 4464.
    if (info.m_nType == INFO_DOUBLE && info.m_nFormat > 1) {
        const auto hiWord = static_cast<uint16_t>((c >> 16) & 0xFFFF),
                   loWord = static_cast<uint16_t>(c & 0xFFFF);
        int hi = m_link.Write06(unit, reg, hiWord, kWriteTimeoutMs, kRetries);
        note(reg, (dev >> 16) & 0xFFFF, hiWord, hi);
        int lo = m_link.Write06(unit, reg + 1, loWord, kWriteTimeoutMs, kRetries);
        note(reg + 1, dev & 0xFFFF, loWord, lo);
        // The error text shows both codes or-ed; but a half that failed
        // with code 0 must not pass for written because the other took.
        result = hi | lo;
        // For example hi = 1, lo = 0: hi | lo is 1, but the failed half makes result 0.
        if (result > 0 && (hi <= 0 || lo <= 0)) result = hi <= 0 ? hi : lo;
        // Half a value taken: the controller holds a mix of old and new.
        if (result <= 0 && known && (hi > 0 || lo > 0))
            item->SetDeviceValue(static_cast<int32_t>(
                hi > 0 ? (static_cast<uint32_t>(c) & 0xFFFF0000u) | (static_cast<uint32_t>(dev) & 0xFFFFu)
                       : (static_cast<uint32_t>(dev) & 0xFFFF0000u) | (static_cast<uint32_t>(c) & 0xFFFFu)));
    } else {
        const auto word = static_cast<uint16_t>(c & 0xFFFF);
        result = m_link.Write06(unit, reg, word, kWriteTimeoutMs, kRetries);
        note(reg, dev & 0xFFFF, word, result);
    }
    // Appended without sync, failed tries included; WriteAllCommand syncs after a failed pass and
    // at its end.
    Record(lines, false);
    if (result > 0) {
        // Once written, the controller holds c, the value becomes the reference, and a later write
        // is no longer a defaults write.
        item->SetDeviceValue(c);
        item->CommitRawValue();
        m_defaultsSet.erase(item);
        for (const auto& line : lines) {
            // One entry per register: a register written again in this command, e.g. on a repeated
            // pass, keeps the old word from before the command and takes the latest new word.
            auto same = std::find_if(m_written.begin(), m_written.end(),
                                     [&](const WrittenRegister& w) { return w.reg == line.reg; });
            if (same != m_written.end())
                same->word = line.newWord;  // written again: the first old value stays
            else
                m_written.push_back({item, line.reg, key, line.oldWord, line.newWord, line.secret});
        }
    }
    return result;
}

void CParamTransfer::Record(const std::vector<WriteRecord::Line>& lines, bool sync) {
    if (m_pRecord) m_pRecord->Append(lines, sync);
}

// Only registers this item wrote are touched. A null regs means the read failed and result is its
// error; otherwise offset picks the word, e.g. base 100 and written register 101 give regs[1].
void CParamTransfer::NoteReadBack(const CPropertyItem* item, int baseReg, const uint16_t* regs, int result) {
    for (const auto& w : m_written) {
        if (w.item != item) continue;
        const int offset = w.reg - baseReg;
        if (!regs || offset < 0 || offset >= kReadCapacity)
            m_readBack[w.reg] = WriteRecord::Error(result);
        else
            m_readBack[w.reg] =
                regs[offset] == w.word ? WriteRecord::Matches() : WriteRecord::Differs(regs[offset]);
    }
}

// One verify line per written register; a register whose item the verification never reached gets
// NotRead. Both lists are then cleared so the next command starts empty.
void CParamTransfer::RecordReadBack() {
    std::vector<WriteRecord::Line> lines;
    for (const auto& w : m_written) {
        auto r = m_readBack.find(w.reg);
        lines.push_back({WriteRecord::kVerify, w.reg, w.key, w.oldWord, w.word,
                         r != m_readBack.end() ? r->second : WriteRecord::NotRead(), w.secret});
    }
    Record(lines, false);
    m_written.clear();
    m_readBack.clear();
}

bool CParamTransfer::TransferEachItem(const std::function<bool(CPropertyItem&, const CInfoData&)>& transfer) {
    if (!m_pGrid || !m_bLinkOpen) return false;
    // Positions are percentages of the groups done: with 3 groups the bar goes to 33, 66 and 100.
    m_progress.SetRange(0, 100);
    const int groups = m_pGrid->GetPropertyCount();
    return m_pGrid->ForEachItem(
        [&](CPropertyItem& item) {
            const CInfoData* info = InfoOf(&item);
            return info && transfer(item, *info);
        },
        [&](int group) { m_progress.SetPos(100 * (group + 1) / groups); });
}

bool CParamTransfer::ReadAllFromDevice(bool commit) {
    return TransferEachItem(
        [&](CPropertyItem& item, const CInfoData& info) { return ReadItem(&item, info, commit) == 1; });
}

bool CParamTransfer::WriteAllToDevice() {
    return TransferEachItem([&](CPropertyItem& item, const CInfoData& info) {
        if (m_bWriteOnlyChanged && !item.IsModified()) return true;
        return WriteItem(&item, info) == 1;
    });
}

void CParamTransfer::ReadAllCommand(bool commit) {
    // The grid now shows what the controller holds, not the defaults.
    m_defaultsSet.clear();
    // A failed pass can be repeated from the first item; the info message comes only after a full
    // pass, and the bar returns to 0 either way.
    if (RepeatUntilDone([&] { return ReadAllFromDevice(commit); },
                        [&] { return AskRepeat(m_prompt, T(u"MSG_LOADFROMDEVICE_ERR")); }))
        ShowInfo(m_prompt, T(u"MSG_LOADFROMDEVICE_OK"));
    m_progress.SetPos(0);
}

void CParamTransfer::WriteAllCommand() {
    std::u16string detail;
    // Same filter as WriteAllToDevice, so the preview lists what the write will send; without a
    // grid the detail stays empty.
    if (m_pGrid) detail = WritePreviewText(BuildWritePreview(*m_pGrid, m_bWriteOnlyChanged != 0));
    if (!AskYesNoWithDetail(m_prompt, T(u"MSG_SAVETODEVICE"), detail)) return;
    // Cleared before the first pass; a repeated pass adds to the same lists, which WriteOnce
    // merges per register.
    m_written.clear();
    m_readBack.clear();
    const bool written = RepeatUntilDone(
        [&] {
            if (WriteAllToDevice()) return true;
            if (m_pRecord) m_pRecord->Sync();
            return false;
        },
        [&] { return AskRepeat(m_prompt, T(u"MSG_SAVETODEVICE_ERR")); });
    if (written) {
        // Verification is a read without commit, with m_bVerifying set so each ReadItem feeds
        // NoteReadBack; verified false gives the check message instead of success.
        m_bVerifying = true;
        bool verified = ReadAllFromDevice(false);
        m_bVerifying = false;
        RecordReadBack();
        if (m_pRecord) m_pRecord->Sync();
        ShowInfo(m_prompt, T(verified ? u"MSG_SAVETODEVICE_OK" : u"MSG_SAVETODEVICE_CHK"));
    }
    m_progress.SetPos(0);
}

void CParamTransfer::ResetToDefaults() {
    if (!AskYesNo(m_prompt, T(u"MSG_RESETSETTINGS"))) return;
    if (!m_pGrid) return;
    m_pGrid->ForEachItem([&](CPropertyItem& item) {
        const CInfoData* info = InfoOf(&item);
        if (!info) {
            ShowMessage(m_prompt, u"CMFCPropertyGridProperty not contain CInfoData!", u"ERROR",
                        PromptIcon::Error);
            return false;
        }
        if (info->m_nType != INFO_LIST && info->m_nType != INFO_INT && info->m_nType != INFO_DOUBLE) {
            ShowMessage(m_prompt, u"CInfoData not contain type!", u"ERROR", PromptIcon::Error);
            return false;
        }
        item.SetRawValue(item.GetDefaultValue());
        // The default is stored so WriteOnce can tell whether the item still holds it.
        m_defaultsSet[&item] = item.GetRawValue();
        return true;
    });
}

void CParamTransfer::RestartDevice() {
    if (!m_bLinkOpen) return;
    if (!AskYesNo(m_prompt, T(u"MSG_RESTART_ERROR_Q"))) return;
    using AtsRegisters::kCommandRegister;
    using AtsRegisters::kCommandRestart;
    const int result =
        m_link.Write06(m_settings.m_nUnitId, kCommandRegister, kCommandRestart, kWriteTimeoutMs, kRetries);
    // Recorded and synced at once, with no key and an old word of -1.
    Record({{WriteRecord::kRestart, kCommandRegister, std::string(), -1, kCommandRestart,
             result > 0 ? WriteRecord::Echo(kCommandRestart) : WriteRecord::Error(result)}});
}
