#include "monitor/ui/QtViewerLauncher.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include "viewer/link/ViewerLink.h"

namespace {
// A running viewer answers at once; a dead socket fails at once too.
constexpr int kAnswerTimeoutMs = 1000;
}  // namespace

QtViewerLauncher::QtViewerLauncher() : m_serverName(ViewerLink::InstanceServerName().toStdString()) {}

bool QtViewerLauncher::ShowInRunning(const std::string& folder) {
    // The viewer compares folders: the same one only comes forward.
    const QString path = QDir(QString::fromStdString(folder)).absolutePath();
    return ViewerLink::SendRequest(QString::fromStdString(m_serverName), ViewerLink::OpenLine(path),
                                   kAnswerTimeoutMs);
}

bool QtViewerLauncher::StartDetached(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& workDir) {
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(program), list, QString::fromStdString(workDir));
}
