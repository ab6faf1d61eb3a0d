/*
 * Two main-window commands, made testable by routing prompts through IUserPrompt and program
 * starts through IViewerLauncher. ResetAllAlarms asks the user, writes the reset command, records
 * the write and warns on failure. OpenLogViewer prefers a viewer that is already running and
 * starts a new one only when none answers.
 */
#include "monitor/core/MonitorCommands.h"

#include "base/AppPaths.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "link/AtsRegisters.h"
#include "link/LinkState.h"

namespace {
using AtsRegisters::kCommandRegister;
using AtsRegisters::kCommandResetAlarms;
constexpr int kResetTimeoutMs = 300;
constexpr int kResetRetries = 3;
}  // namespace

bool ResetAllAlarms(MBUS_HANDLE link, const CAppSettings& settings, uint32_t fwVersion, IUserPrompt& prompt,
                    CParamWriteRecord* record) {
    // With no identified controller, it returns false without asking and without writing.
    if (fwVersion == 0) return false;
    if (!AskYesNo(prompt, CLanguage::GetText(u"MSG_RESET_ERROR_Q"))) return false;
    // purpose lives until the function returns, so it covers the write below.
    const MbusPurposeScope purpose(MBUS_PURPOSE_COMMAND);
    const int result = Mbus_Write06(link, settings.m_nUnitId, kCommandRegister, kCommandResetAlarms,
                                    kResetTimeoutMs, kResetRetries);
    // The write is recorded whether it succeeded or not: an echo of the command on success, the
    // error code otherwise.
    if (record) {
        record->UseSettings(settings, fwVersion);
        record->Append({{WriteRecord::kAlarmReset, kCommandRegister, std::string(), -1, kCommandResetAlarms,
                         result > 0 ? WriteRecord::Echo(kCommandResetAlarms) : WriteRecord::Error(result)}});
    }
    // Any result of zero or less counts as failure.
    if (result <= 0) {
        ShowWarning(prompt, CLanguage::GetText(u"MSG_RESET_ERROR"));
        return false;
    }
    return true;
}

std::string ViewerProgramPath() {
    // For example, an executable in /opt/app gives /opt/app/qmPlot/qmPlot.
    return AppPaths::Join(AppPaths::Join(AppPaths::ExecutableDir(), "qmPlot"), "qmPlot");
}

void OpenLogViewer(const CAppSettings& settings, IViewerLauncher& launcher, IUserPrompt& prompt) {
    const std::string folder = TextUtil::ToUtf8(settings.m_szDbFolder);
    // A running viewer that answers ends the command; a new one starts only otherwise, with the
    // folder as both its argument and its working directory.
    if (launcher.ShowInRunning(folder)) return;
    if (!launcher.StartDetached(ViewerProgramPath(), {folder}, folder))
        ShowError(prompt, CLanguage::GetText(u"MSG_NOFILEQMPLOT"));
}
