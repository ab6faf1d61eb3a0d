/*
 * Marks Enter, Return and Escape as handled so no window closes on them, and opens the program's
 * help on F1 before taking it.
 */
#include "base/qt/DialogKeys.h"

#include <QKeyEvent>

#include "base/qt/HelpWindow.h"

namespace DialogKeys {

bool Take(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return true;
        case Qt::Key_F1:
            HelpWindow::ShowProgramHelp();
            event->accept();
            return true;
        default:
            return false;
    }
}

}  // namespace DialogKeys
