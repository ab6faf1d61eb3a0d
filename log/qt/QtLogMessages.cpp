#include "QtLogMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "QtText.h"

namespace {
// How often a waiting writer looks at m_bRunning, which nobody signals.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

struct BoxWait {
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
};
}  // namespace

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

void QtLogMessages::ShowAndWait(const std::u16string& text, const std::u16string& caption,
                                const AtomicWord& running) {
    if (QCoreApplication::instance() == nullptr) return;
    if (QThread::currentThread() == thread()) {
        // Called on the UI thread itself: a queued call would never run while we wait.
        QMessageBox* box = MakeBox(text, caption);
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        box->exec();
        delete box;
        return;
    }
    auto wait = std::make_shared<BoxWait>();
    QMetaObject::invokeMethod(
        this,
        [wait, text, caption] {
            // Owned by the window that runs modally now: Qt blocks input to
            // every other window, a parentless box included, while that runs.
            QMessageBox* box = MakeBox(text, caption, QApplication::activeModalWidget());
            auto release = [wait] {
                std::lock_guard<std::mutex> lock(wait->mutex);
                wait->done = true;
                wait->closed.notify_all();
            };
            QObject::connect(box, &QMessageBox::finished, box, release);
            // Closing the owner takes the box with it; the writer goes on then too.
            QObject::connect(box, &QObject::destroyed, release);
            box->show();
            box->raise();
            box->activateWindow();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(wait->mutex);
    while (!wait->done && running.load() != 0) wait->closed.wait_for(lock, kStopPoll);
}
