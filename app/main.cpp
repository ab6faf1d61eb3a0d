// ats-panel: start-up, the modal run of the main window, and the end.
#include <QApplication>

#include "CCPLZELNORDlg.h"
#include "DialogUnits.h"
#include "QtLocale.h"
#include "QtUserPrompt.h"
#include "Startup.h"

#ifdef ATS_STARTUP_PROBE
#include "StartupProbe.h"  // benchmark build only: reports the first paint and quits
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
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
        CCPLZELNORDlg dlg;
        dlg.exec();
    }
    return 0;
}
