/*
 * Keeps one ViewerWindow per folder, ordered with the last-focused first. Focus changes move the
 * active window to the front. Show either reuses a window whose folder matches by resolved path or
 * creates and tracks a new one, and RaiseLatest raises the front window. Windows delete themselves
 * on close, after which their QPointer entries read null and Windows() skips them.
 */
#include "viewer/ui/ViewerWindows.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "viewer/ui/ViewerWindow.h"

namespace {

// The canonical path resolves links but is empty for a path that does not exist, so the cleaned
// absolute path stands in; for example "/logs/." becomes "/logs".
QString FolderKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

ViewerWindows::ViewerWindows(QObject* parent) : QObject(parent) {
    connect(qApp, &QApplication::focusChanged, this, [this] {
        auto* active = qobject_cast<ViewerWindow*>(QApplication::activeWindow());
        if (!active) return;
        for (qsizetype i = 0; i < m_windows.size(); ++i)
            if (m_windows[i] == active) m_windows.move(i, 0);
    });
}

ViewerWindows::~ViewerWindows() {
    // Closed windows already deleted themselves and read null here.
    for (const QPointer<ViewerWindow>& w : m_windows) delete w.data();
}

bool ViewerWindows::SameFolder(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() && FolderKey(a) == FolderKey(b);
}

QList<ViewerWindow*> ViewerWindows::Windows() const {
    QList<ViewerWindow*> out;
    for (const QPointer<ViewerWindow>& w : m_windows)
        if (w) out << w.data();
    return out;
}

void ViewerWindows::Track(ViewerWindow* w) {
    w->setAttribute(Qt::WA_DeleteOnClose);
    m_windows.prepend(w);
}

ViewerWindow* ViewerWindows::Show(const QString& path) {
    const QFileInfo info(path);
    const bool file = info.isFile();
    // A file's folder is its parent directory; a folder path is used as it is.
    const QString folder = file ? info.absolutePath() : info.absoluteFilePath();
    for (ViewerWindow* w : Windows()) {
        if (!SameFolder(w->Folder(), folder)) continue;
        if (file) w->OpenPath(info.absoluteFilePath());
        w->RaiseMaximised();
        return w;
    }
    auto* w = new ViewerWindow;
    // Beside another one, the title tells which folder a window shows.
    if (!Windows().isEmpty()) w->SetFolderInTitle(true);
    Track(w);
    w->OpenPath(path);
    w->RaiseMaximised();
    return w;
}

void ViewerWindows::RaiseLatest() {
    const QList<ViewerWindow*> open = Windows();
    if (!open.isEmpty()) open.front()->RaiseMaximised();
}
