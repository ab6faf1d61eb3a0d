#pragma once
// The main window's commands that talk to the controller or start programs,
// kept free of Qt so every rule is tested without a window.
#include <cstdint>
#include <string>
#include <vector>

#include "base/AppSettings.h"
#include "base/UserPrompt.h"
#include "link/mbus/mbus.h"
#include "log/ParamWriteRecord.h"

// Asks, then writes the reset command over link to the settings' unit. Does
// nothing while no controller is identified (fwVersion 0). Returns true when
// the command was written. The write, taken or not, is appended to record
// when one is given.
bool ResetAllAlarms(MBUS_HANDLE link, const CAppSettings& settings, uint32_t fwVersion, IUserPrompt& prompt,
                    CParamWriteRecord* record = nullptr);

// How the log viewer is reached: a running one (of this user and display) is
// asked to show the log folder, otherwise a new one is started without a shell.
class IViewerLauncher {
public:
    virtual ~IViewerLauncher() = default;
    // True when a running viewer answered: it comes forward maximised, in a
    // window of its own when it showed another folder.
    virtual bool ShowInRunning(const std::string& folder) = 0;
    // Starts program with args in workDir, detached. False when it could not start.
    virtual bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workDir) = 0;
};

// Path of the viewer beside the program: <exe dir>/qmPlot/qmPlot.
std::string ViewerProgramPath();

// Shows the settings' log folder in a running viewer, or starts one on it
// (its one argument and its working directory, unquoted); "MSG_NOFILEQMPLOT"
// when that fails.
void OpenLogViewer(const CAppSettings& settings, IViewerLauncher& launcher, IUserPrompt& prompt);
