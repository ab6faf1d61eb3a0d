// qmPlot: shows the panel's daily log files. One argument: a log folder or a
// log file; --events writes the events of a span of days as CSV, without a
// window. Single instance: a second start hands its argument to the running
// viewer (see link/ViewerLink.h) and ends.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <iostream>
#include <string>
#include <vector>

#include "AppPaths.h"
#include "CommandLine.h"
#include "QtLocale.h"
#include "ViewerLink.h"
#include "ViewerText.h"
#include "ViewerWindow.h"

int main(int argc, char* argv[]) {
    // The whole command line is read before any Qt object exists: every mode
    // but the window, a wrong line included, runs and ends without a display.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const qmp::CommandLine line = qmp::ParseCommandLine(args);
    if (line.mode != qmp::CommandLine::Mode::Window) {
        qmp::LoadPanelLanguage(AppPaths::Join(AppPaths::ExecutableDir(), "../"), nullptr);
        return qmp::RunWithoutWindow(args, std::cout, std::cerr);
    }
    QApplication app(argc, argv);
    QtLocale::UseCNumericLocale();
    QGuiApplication::setDesktopFileName(QStringLiteral("ats-panel-qmplot"));  // its menu entry and icon

    QString target = QString::fromStdString(line.target);
    if (!target.isEmpty()) target = QFileInfo(target).absoluteFilePath();

    const QString name = QString::fromLatin1(ViewerLink::kServerName);
    const QByteArray request = target.isEmpty() ? ViewerLink::RaiseLine() : ViewerLink::OpenLine(target);
    if (ViewerLink::SendRequest(name, request, 1000)) return 0;

    // The panel's folder is the one above ours: its settings pick the language.
    const QString panelDir = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..") + "/";
    std::u16string dbFolder;
    qmp::LoadPanelLanguage(panelDir.toStdString(), &dbFolder);
    QtLocale::InstallQtTranslations(app, QtLocale::LanguageLocale());
    if (target.isEmpty()) {
        const QString stored = QString::fromStdU16String(dbFolder);
        target = !stored.isEmpty() && QFileInfo(stored).isDir() ? stored : QDir::currentPath();
    }

    ViewerWindow window;
    ViewerServer server;
    server.Listen(name);  // without it the viewer still works, only not single-instance
    QObject::connect(&server, &ViewerServer::raiseRequested, &window, &ViewerWindow::RaiseMaximised);
    QObject::connect(&server, &ViewerServer::openRequested, &window, [&window](const QString& path) {
        window.OpenPath(path);
        window.RaiseMaximised();
    });
    window.OpenPath(target);
    window.showMaximized();
    return app.exec();
}
