// ats-panel: start-up, the modal run of the main window, and the end.
#include <QApplication>
#include <cstring>

#include "app/Globals.h"
#include "app/Startup.h"
#include "base/qt/DialogUnits.h"
#include "base/qt/QtLocale.h"
#include "base/qt/QtUserPrompt.h"
#include "base/version/ProgramVersion.h"
#include "monitor/ui/CCPLZELNORDlg.h"

#ifdef ATS_STARTUP_PROBE
#include "app/StartupProbe.h"  // the start-up benchmark's build only: reports the first paint and quits
#endif

int main(int argc, char* argv[]) {
    // The help speaks the program's language; only --help reads the files for it.
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    if (ProgramVersion::Answer(argc, argv, "ats-panel", help ? Startup::HelpText().c_str() : "")) return 0;
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("ats-panel"));  // its menu entry and icon
    QtLocale::UseCNumericLocale();
    QApplication::setFont(DialogUnits::DialogFont());
#ifdef ATS_STARTUP_PROBE
    StartupProbe probe(app);
#endif

    // Settings, language table and their two fixed messages (no owner window).
    QtUserPrompt ownerless(nullptr);
    Startup::PrepareProcess(ownerless);
    QtLocale::InstallQtTranslations(app, QtLocale::LanguageLocale());

    // The life of the program is the modal run of the main window; it is
    // destroyed (and its worker threads with it) before the application.
    {
        CCPLZELNORDlg dlg(AppSettings, g_hModbus);
        dlg.exec();
    }
    return 0;
}
