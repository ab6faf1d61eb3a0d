/*
 * Moves parameter values between the grid's items and the controller through an IRegisterAccess
 * link. When a register read or write fails it asks the user through IUserPrompt, and it advances
 * IProgress group by group. ReadItem and WriteItem handle one item each, looping until the link
 * call succeeds or the user cancels. ReadAllFromDevice and WriteAllToDevice walk every group and
 * item in grid order and stop at the first item that fails. The command methods wrap these walks
 * in confirmation and result messages, and WriteAllCommand reads everything back after writing.
 */
#include "ParamTransfer.h"

#include "AppSettings.h"
#include "CLanguage.h"
#include "TextUtil.h"

namespace {

// Every user message and title here is looked up by language key through this helper.
std::u16string T(const char16_t* key) { return CLanguage::GetText(key); }

}  // namespace

// Forwards to Mbus_Read03 with the stored handle; ReadItem treats a return equal to the requested
// count as success and anything else as an error code.
int CMbusRegisterAccess::Read03(int unit, int startRegister, int count, uint16_t* buffer, int capacity,
                                int timeoutMs, int retries) {
    return Mbus_Read03(m_handle, unit, startRegister, count, buffer, capacity, timeoutMs, retries);
}

int CMbusRegisterAccess::Write06(int unit, int reg, uint16_t value, int timeoutMs, int retries) {
    return Mbus_Write06(m_handle, unit, reg, value, timeoutMs, retries);
}

CParamTransfer::CParamTransfer(CPropertyGridModel* grid, IRegisterAccess& link, IUserPrompt& prompt,
                               IProgress& progress, bool linkOpen)
    : m_pGrid(grid), m_link(link), m_prompt(prompt), m_progress(progress), m_bLinkOpen(linkOpen) {}

// Appends " address:count [err:result]." to the message, e.g. address 117, count 1, result -5
// gives " 117:1 [err:-5].", and returns true only when the user picks Retry, which is also the
// default answer.
bool CParamTransfer::AskRetry(const char16_t* key, const CInfoData& info, int result) {
    std::u16string text = T(key);
    text += TextUtil::Format(" %d:%d [err:%d].", static_cast<int>(info.m_nAddress), static_cast<int>(info.m_nCount),
                             result);
    return m_prompt.Show(text, T(u"MSG_TITLE_ERROR"), PromptButtons::RetryCancel, PromptIcon::Warning,
                         PromptAnswer::Retry) == PromptAnswer::Retry;
}

// Returns 1 after storing the value, 0 when the user declines to retry a failed read, and -1 when
// the count or type has no conversion; with commit the read value also becomes the item's
// committed one.
int CParamTransfer::ReadItem(CPropertyItem* item, const CInfoData& info, bool commit) {
    // Only one- and two-register values exist; anything else has no conversion.
    if (info.m_nCount != 1 && info.m_nCount != 2) return -1;
    if (info.m_nType != INFO_LIST && info.m_nType != INFO_INT && info.m_nType != INFO_DOUBLE) return -1;
    uint16_t regs[kReadCapacity] = {};
    // Repeats the whole read until exactly m_nCount registers come back; declining the retry
    // returns 0 without touching the item.
    for (;;) {
        int n = m_link.Read03(AppSettings.m_nUnitId, static_cast<int>(info.m_nAddress), static_cast<int>(info.m_nCount),
                              regs, kReadCapacity, AppSettings.m_nTimeout, kRetries);
        if (n == static_cast<int>(info.m_nCount)) break;
        if (!AskRetry(u"MSG_READDATAFROMADDR_ERR", info, n)) return 0;
    }
    int32_t v;
    // Two registers form a 32-bit value with the first as the high half, e.g. 0x0001, 0x86A0 give
    // 100000. A single register is unsigned for lists and for fixed-point with format 1, otherwise
    // sign-extended, so 0xFFFF becomes 65535 or -1.
    if (info.m_nCount == 2) {
        v = static_cast<int32_t>((static_cast<uint32_t>(regs[0]) << 16) | regs[1]);
    } else if (info.m_nType == INFO_LIST || (info.m_nType == INFO_DOUBLE && info.m_nFormat == 1)) {
        v = regs[0];
    } else {
        v = static_cast<int16_t>(regs[0]);
    }
    item->SetRawValue(v);
    if (commit) item->CommitRawValue();
    return 1;
}

// Returns 1 after a successful write and commit, 0 when the user declines a retry, and -1 for an
// unknown type. Fixed-point with format above 1 is sent as two writes, high half to the address
// and low half to the next register; everything else sends only the low 16 bits.
int CParamTransfer::WriteItem(CPropertyItem* item, const CInfoData& info) {
    if (info.m_nType != INFO_LIST && info.m_nType != INFO_INT && info.m_nType != INFO_DOUBLE) return -1;
    for (;;) {
        // Read inside the loop, so every retry sends the item's current raw value.
        const int32_t c = item->GetRawValue();
        const int unit = AppSettings.m_nUnitId;
        const int reg = static_cast<int>(info.m_nAddress);
        int result;
        if (info.m_nType == INFO_DOUBLE && info.m_nFormat > 1) {
            int hi = m_link.Write06(unit, reg, static_cast<uint16_t>((c >> 16) & 0xFFFF), kWriteTimeoutMs, kRetries);
            int lo = m_link.Write06(unit, reg + 1, static_cast<uint16_t>(c & 0xFFFF), kWriteTimeoutMs, kRetries);
            // The error text shows both codes or-ed; but a half that failed
            // with code 0 must not pass for written because the other took.
            result = hi | lo;
            // With hi = 1 and lo = 0 the or gives 1, so lo's 0 replaces it; a negative half
            // already makes the or negative and needs no correction.
            if (result > 0 && (hi <= 0 || lo <= 0)) result = hi <= 0 ? hi : lo;
        } else {
            result = m_link.Write06(unit, reg, static_cast<uint16_t>(c & 0xFFFF), kWriteTimeoutMs, kRetries);
        }
        if (result > 0) {
            item->CommitRawValue();
            return 1;
        }
        if (!AskRetry(u"MSG_WRITEDATATOADDR_ERR", info, result)) return 0;
    }
}

// Returns false without a grid or an open link, at an item lacking CInfoData, or as soon as a read
// is cancelled or has no conversion; items read before that keep their new values.
bool CParamTransfer::ReadAllFromDevice(bool commit) {
    if (!m_pGrid || !m_bLinkOpen) return false;
    m_progress.SetRange(0, 100);
    const int groups = m_pGrid->GetPropertyCount();
    for (int g = 0; g < groups; ++g) {
        // The bar moves per group, not per item: with 6 groups it shows 16, 33, 50, 66, 83 and
        // 100.
        m_progress.SetPos(100 * (g + 1) / groups);
        CPropertyGroup* group = m_pGrid->GetProperty(g);
        for (int i = 0; i < group->GetSubItemsCount(); ++i) {
            CPropertyItem* item = group->GetSubItem(i);
            const CInfoData* info = InfoOf(item);
            if (!info) return false;
            if (ReadItem(item, *info, commit) != 1) return false;
        }
    }
    return true;
}

// Walks the grid like ReadAllFromDevice but writes. With m_bWriteOnlyChanged, unmodified items are
// skipped, though they still need CInfoData; items written before a failure stay written.
bool CParamTransfer::WriteAllToDevice() {
    if (!m_pGrid || !m_bLinkOpen) return false;
    m_progress.SetRange(0, 100);
    const int groups = m_pGrid->GetPropertyCount();
    for (int g = 0; g < groups; ++g) {
        m_progress.SetPos(100 * (g + 1) / groups);
        CPropertyGroup* group = m_pGrid->GetProperty(g);
        for (int i = 0; i < group->GetSubItemsCount(); ++i) {
            CPropertyItem* item = group->GetSubItem(i);
            const CInfoData* info = InfoOf(item);
            if (!info) return false;
            if (m_bWriteOnlyChanged && !item->IsModified()) continue;
            if (WriteItem(item, *info) != 1) return false;
        }
    }
    return true;
}

// While the user answers Yes, the whole read starts again from the first group after any failure,
// including a declined item retry; the bar is reset at the end either way.
void CParamTransfer::ReadAllCommand(bool commit) {
    for (;;) {
        if (ReadAllFromDevice(commit)) {
            m_prompt.Show(T(u"MSG_LOADFROMDEVICE_OK"), T(u"MSG_TITLE_INFO"), PromptButtons::Ok,
                          PromptIcon::Information, PromptAnswer::Ok);
            break;
        }
        if (m_prompt.Show(T(u"MSG_LOADFROMDEVICE_ERR"), T(u"MSG_TITLE_ERROR"), PromptButtons::YesNo,
                          PromptIcon::Error, PromptAnswer::No) != PromptAnswer::Yes)
            break;
    }
    m_progress.SetPos(0);
}

// Asks first, defaulting to No. After a full write the values are read back without commit; a
// failed read-back only swaps the message to MSG_SAVETODEVICE_CHK and does not repeat the write.
void CParamTransfer::WriteAllCommand() {
    if (m_prompt.Show(T(u"MSG_SAVETODEVICE"), T(u"MSG_TITLE_WARNING"), PromptButtons::YesNo, PromptIcon::Warning,
                      PromptAnswer::No) != PromptAnswer::Yes)
        return;
    for (;;) {
        if (WriteAllToDevice()) {
            bool verified = ReadAllFromDevice(false);
            m_prompt.Show(T(verified ? u"MSG_SAVETODEVICE_OK" : u"MSG_SAVETODEVICE_CHK"), T(u"MSG_TITLE_INFO"),
                          PromptButtons::Ok, PromptIcon::Information, PromptAnswer::Ok);
            break;
        }
        if (m_prompt.Show(T(u"MSG_SAVETODEVICE_ERR"), T(u"MSG_TITLE_ERROR"), PromptButtons::YesNo, PromptIcon::Error,
                          PromptAnswer::No) != PromptAnswer::Yes)
            break;
    }
    m_progress.SetPos(0);
}

// Resets every item to its default in the grid only; nothing is sent to the device and no open
// link is needed. The first item without CInfoData or with an unknown type stops the loop with an
// untranslated message, and earlier items stay reset.
void CParamTransfer::ResetToDefaults() {
    if (m_prompt.Show(T(u"MSG_RESETSETTINGS"), T(u"MSG_TITLE_WARNING"), PromptButtons::YesNo, PromptIcon::Warning,
                      PromptAnswer::No) != PromptAnswer::Yes)
        return;
    if (!m_pGrid) return;
    for (int g = 0; g < m_pGrid->GetPropertyCount(); ++g) {
        CPropertyGroup* group = m_pGrid->GetProperty(g);
        for (int i = 0; i < group->GetSubItemsCount(); ++i) {
            CPropertyItem* item = group->GetSubItem(i);
            const CInfoData* info = InfoOf(item);
            if (!info) {
                m_prompt.Show(u"CMFCPropertyGridProperty not contain CInfoData!", u"ERROR", PromptButtons::Ok,
                              PromptIcon::Error, PromptAnswer::Ok);
                return;
            }
            if (info->m_nType != INFO_LIST && info->m_nType != INFO_INT && info->m_nType != INFO_DOUBLE) {
                m_prompt.Show(u"CInfoData not contain type!", u"ERROR", PromptButtons::Ok, PromptIcon::Error,
                              PromptAnswer::Ok);
                return;
            }
            item->SetRawValue(item->GetDefaultValue());
        }
    }
}

// Sends kRestartCommand to kCommandRegister once, with no retry prompt; the link's return value is
// ignored, so no message follows either way.
void CParamTransfer::RestartDevice() {
    if (!m_bLinkOpen) return;
    if (m_prompt.Show(T(u"MSG_RESTART_ERROR_Q"), T(u"MSG_TITLE_WARNING"), PromptButtons::YesNo, PromptIcon::Warning,
                      PromptAnswer::No) != PromptAnswer::Yes)
        return;
    m_link.Write06(AppSettings.m_nUnitId, kCommandRegister, kRestartCommand, kWriteTimeoutMs, kRetries);
}
