#pragma once
// The log viewer reached through Qt: a running one over its local socket, a
// new one as a detached process (no shell, so the folder is one argument).
#include <string>

#include "monitor/core/MonitorCommands.h"

class QtViewerLauncher : public IViewerLauncher {
public:
    // The socket of the viewer of this user and display.
    QtViewerLauncher();
    // serverName: the viewer's socket; tests use their own.
    explicit QtViewerLauncher(std::string serverName) : m_serverName(std::move(serverName)) {}
    bool ShowInRunning(const std::string& folder) override;
    bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workDir) override;

private:
    std::string m_serverName;
};
