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
#include "ProgramVersion.h"
#include "QtLocale.h"
#include "TextUtil.h"
#include "ViewerLink.h"
#include "ViewerText.h"
#include "ViewerWindow.h"

int main(int argc, char* argv[]) {
    // --help and --events run without a display, before any Qt object exists.
    {
        const std::vector<std::string> plain(argv + 1, argv + argc);
        bool option = false;
        for (const std::string& a : plain) option = option || a.rfind("-", 0) == 0;
        if (option) {
            qmp::LoadPanelLanguage(AppPaths::Join(AppPaths::ExecutableDir(), "../"), nullptr);
            const int code = qmp::RunWithoutWindow(plain, std::cout, std::cerr);
            if (code >= 0) return code;
        }
    }
    if (ProgramVersion::Answer(argc, argv, "qmPlot",
                               "usage: qmPlot [FOLDER | FILE.qmp | --version | --help]\n"
                               "Shows the daily log files of the ATS control panel.\n"))
        return 0;
    QApplication app(argc, argv);
    QtLocale::UseCNumericLocale();
    QGuiApplication::setDesktopFileName(QStringLiteral("ats-panel-qmplot"));  // its menu entry and icon
    const QStringList args = QCoreApplication::arguments().mid(1);

    // The panel passes the folder as one argument; a launcher that split a
    // path with spaces is forgiven when the joined words name something.
    QString target;
    if (args.size() == 1)
        target = args.front();
    else if (args.size() > 1)
        target = QFileInfo::exists(args.join(' ')) ? args.join(' ') : args.front();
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
