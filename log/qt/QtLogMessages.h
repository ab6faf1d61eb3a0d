#pragma once
// The log writer's error boxes, shown on the user-interface thread.
//
// The writer thread posts the box to this object's thread (queued call) and
// returns at once: it never waits for the user, so a box left open costs no
// record. The box is not modal (the user can still disconnect while one is
// open), stays on top and deletes itself when closed. While a box with the
// same text is still open, a repeated report raises it instead of stacking a
// second one. Its owner is the window running modally when it appears (the
// main window runs so for the whole program): a window outside that one would
// get no input at all.
#include <QObject>
#include <QPointer>
#include <map>

#include "log/LogThread.h"

class QMessageBox;
class QWidget;

class QtLogMessages : public QObject, public ILogMessages {
    Q_OBJECT
public:
    // Create on the user-interface thread; must outlive every writer using it.
    explicit QtLogMessages(QObject* parent = nullptr);

    void Show(const std::u16string& text, const std::u16string& caption) override;

    // The box as shown: error icon, OK, topmost, owned by owner (may be null).
    static QMessageBox* MakeBox(const std::u16string& text, const std::u16string& caption,
                                QWidget* owner = nullptr);

private:
    void ShowOnUiThread(const std::u16string& text, const std::u16string& caption);

    // The open boxes by text; an entry goes null when its box is closed.
    std::map<std::u16string, QPointer<QMessageBox>> m_open;
};
