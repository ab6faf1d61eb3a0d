#include "QtViewerLauncher.h"

#include <QProcess>
#include <QStringList>

#include "ViewerLink.h"

namespace {
// A running viewer answers at once; a dead socket fails at once too.
constexpr int kRaiseTimeoutMs = 1000;
}  // namespace

bool QtViewerLauncher::RaiseRunning() {
    return ViewerLink::SendRequest(QString::fromStdString(m_serverName), ViewerLink::RaiseLine(),
                                   kRaiseTimeoutMs);
}

bool QtViewerLauncher::StartDetached(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& workDir) {
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(program), list, QString::fromStdString(workDir));
}
