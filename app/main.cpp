// ats-panel: start-up, the modal run of the main window, and the end.
#include <QApplication>

#include "CCPLZELNORDlg.h"
#include "DialogUnits.h"
#include "QtUserPrompt.h"
#include "Startup.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setFont(DialogUnits::DialogFont());

    QtUserPrompt ownerless(nullptr);
    Startup::PrepareProcess(ownerless);

    // The life of the program is the modal run of the main window.
    CCPLZELNORDlg dlg;
    dlg.exec();
    return 0;
}
