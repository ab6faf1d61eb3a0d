// qmPlot: shows the panel's daily log files. One argument: a log folder or a
// log file; --events writes the events of a span of days as CSV and
// --report the monthly report of log folders, without a window. Single instance per user and display: a
// second start hands its argument to the running viewer (see link/ViewerLink.h) and ends.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <iostream>
#include <string>
#include <vector>

#include "base/AppPaths.h"
#include "base/qt/QtLocale.h"
#include "viewer/core/CommandLine.h"
#include "viewer/core/ViewerText.h"
#include "viewer/link/ViewerLink.h"
#include "viewer/ui/MonthReportPdf.h"
#include "viewer/ui/ViewerWindow.h"
#include "viewer/ui/ViewerWindows.h"

int main(int argc, char* argv[]) {
    // The whole command line is read before any Qt object exists: every mode
    // but the window, a wrong line included, runs and ends without a display.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const qmp::CommandLine line = qmp::ParseCommandLine(args);
    if (line.mode != qmp::CommandLine::Mode::Window) {
        qmp::LoadPanelLanguage(AppPaths::Join(AppPaths::ExecutableDir(), "../"), nullptr);
        if (line.mode != qmp::CommandLine::Mode::Report || line.pdf.empty())
            return qmp::RunWithoutWindow(args, std::cout, std::cerr);
        // A PDF needs fonts, not a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return qmp::RunWithoutWindow(
            args, std::cout, std::cerr,
            [](const std::vector<qmp::FolderReport>& report, const std::string& path, std::string& error) {
                QString e;
                const bool ok = SaveMonthReportPdf(report, QString::fromStdString(path), e);
                error = e.toStdString();
                return ok;
            });
    }
    QApplication app(argc, argv);
    QtLocale::UseCNumericLocale();
    QGuiApplication::setDesktopFileName(QStringLiteral("ats-panel-qmplot"));  // its menu entry and icon

    QString target = QString::fromStdString(line.target);
    if (!target.isEmpty()) target = QFileInfo(target).absoluteFilePath();

    QString refused;
    const QString name = ViewerLink::InstanceServerName(&refused);
    if (name.isEmpty()) std::cerr << "qmPlot: " << refused.toStdString() << "; no single instance\n";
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

    ViewerWindows windows;
    ViewerServer server;
    server.Listen(name);  // without it the viewer still works, only not single-instance
    QObject::connect(&server, &ViewerServer::raiseRequested, &windows, &ViewerWindows::RaiseLatest);
    QObject::connect(&server, &ViewerServer::openRequested, &windows,
                     [&windows](const QString& path) { windows.Show(path); });
    windows.Show(target);
    return app.exec();
}
