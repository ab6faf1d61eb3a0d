/*
 * Close and key handling for the main window. Every way of closing goes through OnClose, which
 * asks before stopping a running link. The dialog's accept and reject do nothing, so done() here
 * is the only way it ends.
 */
#include "CCPLZELNORDlg.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <chrono>
#include <thread>

#include "QtText.h"
#include "QtUserPrompt.h"

CCPLZELNORDlg::CCPLZELNORDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(Tr(u"IDD_CPLZELNOR_DIALOG"));
    ResetDisplay();
}

CCPLZELNORDlg::~CCPLZELNORDlg() = default;

void CCPLZELNORDlg::ResetDisplay() { m_snapshot.Clear(); }

// If the link is running, the user is asked first; any answer but Yes keeps the window open and
// returns false.
bool CCPLZELNORDlg::OnClose() {
    if (m_bRunning.load() != 0) {
        QtUserPrompt prompt(this);
        if (prompt.Show(CLanguage::GetText(u"MSG_CON_ISACTIVE"), CLanguage::GetText(u"MSG_TITLE_ERROR"),
                        PromptButtons::YesNo, PromptIcon::Warning, PromptAnswer::No) != PromptAnswer::Yes)
            return false;
        m_bRunning.store(0);
        // The flag is cleared and half a second passes before the display is blanked.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ResetDisplay();
    }
    done(QDialog::Accepted);
    return true;
}

void CCPLZELNORDlg::closeEvent(QCloseEvent* event) {
    // The event is always ignored. OnClose ends the dialog itself with done(), so a declined
    // prompt leaves the window open.
    event->ignore();
    OnClose();
}

void CCPLZELNORDlg::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape close no window here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
