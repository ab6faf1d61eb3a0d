#pragma once
// The log viewer reached through Qt: a running one over its local socket, a
// new one as a detached process (no shell, so the folder is one argument).
#include <string>

#include "MonitorCommands.h"
#include "ViewerLink.h"

class QtViewerLauncher : public IViewerLauncher {
public:
    // serverName: the viewer's socket; tests use their own.
    explicit QtViewerLauncher(std::string serverName = ViewerLink::kServerName)
        : m_serverName(std::move(serverName)) {}
    bool RaiseRunning() override;
    bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workDir) override;

private:
    std::string m_serverName;
};
