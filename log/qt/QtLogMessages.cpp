#include "log/qt/QtLogMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "base/qt/QtText.h"

QtLogMessages::QtLogMessages(QObject* parent) : QObject(parent) {}

QMessageBox* QtLogMessages::MakeBox(const std::u16string& text, const std::u16string& caption,
                                    QWidget* owner) {
    auto* box = new QMessageBox(QMessageBox::Critical, Q(caption), Q(text), QMessageBox::Ok, owner);
    box->setWindowModality(Qt::NonModal);
    // After the modality: setting that drops the stays-on-top hint.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("LogErrorBox"));
    return box;
}

void QtLogMessages::Show(const std::u16string& text, const std::u16string& caption) {
    if (QCoreApplication::instance() == nullptr) return;
    if (QThread::currentThread() == thread()) {
        ShowOnUiThread(text, caption);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, text, caption] { ShowOnUiThread(text, caption); }, Qt::QueuedConnection);
}

void QtLogMessages::ShowOnUiThread(const std::u16string& text, const std::u16string& caption) {
    std::erase_if(m_open, [](const auto& entry) { return entry.second.isNull(); });
    QPointer<QMessageBox>& open = m_open[text];
    if (open && open->isVisible()) {
        open->raise();
        return;
    }
    // Owned by the window that runs modally now: Qt blocks input to every
    // other window, a parentless box included, while that runs.
    QMessageBox* box = MakeBox(text, caption, QApplication::activeModalWidget());
    open = box;
    box->show();
    box->raise();
    box->activateWindow();
}
