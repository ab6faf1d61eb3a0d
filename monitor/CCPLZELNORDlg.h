#pragma once
// The main monitoring window. It holds the live status that the worker threads
// reach through it, so it must outlive them.
#include <QDialog>

#include "LinkState.h"

class CCPLZELNORDlg : public QDialog, public LinkState {
    Q_OBJECT
public:
    explicit CCPLZELNORDlg(QWidget* parent = nullptr);
    ~CCPLZELNORDlg() override;

    // The close handling shared by the close box, the Exit button and the
    // restart after a language change. Returns true when the window ended.
    bool OnClose();

    // Blanks every indication and zeroes the snapshot.
    void ResetDisplay();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void accept() override {}
    void reject() override {}
};
