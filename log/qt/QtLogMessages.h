#pragma once
// The log writer's error boxes, shown on the user-interface thread.
//
// The writer thread posts the box to this object's thread (queued call) and
// waits on a condition variable until the box is closed (or its owner goes) or
// the connection's m_bRunning reads 0. The box is not modal (the writer's boxes
// never blocked the main window, so the user can still disconnect while one is
// open), stays on top and deletes itself when closed. Its owner is the window
// running modally when it appears (the main window runs so for the whole
// program): a window outside that one would get no input at all. The writer
// never needs the UI thread to return, so the UI thread may join it at any time.
#include <QObject>

#include "LogThread.h"

class QMessageBox;
class QWidget;

class QtLogMessages : public QObject, public ILogMessages {
    Q_OBJECT
public:
    // Create on the user-interface thread; must outlive every writer using it.
    explicit QtLogMessages(QObject* parent = nullptr);

    void ShowAndWait(const std::u16string& text, const std::u16string& caption,
                     const AtomicWord& running) override;

    // The box as shown: error icon, OK, topmost, owned by owner (may be null).
    static QMessageBox* MakeBox(const std::u16string& text, const std::u16string& caption,
                                QWidget* owner = nullptr);
};
