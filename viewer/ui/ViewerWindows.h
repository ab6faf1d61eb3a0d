#pragma once
// The viewer's windows, one per log folder asked for: the program's first
// argument, a second start's argument and the panel's log folder all come here.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class ViewerWindow;

class ViewerWindows : public QObject {
    Q_OBJECT
public:
    explicit ViewerWindows(QObject* parent = nullptr);
    ~ViewerWindows() override;

    // Shows path (a log folder or a log file) maximised and in front. A window
    // that shows its folder is raised as it is, or shows the file when one is
    // named; another folder opens in a window of its own, so nobody finds the
    // folder they were looking at replaced without notice.
    ViewerWindow* Show(const QString& path);
    // The window used last comes to the front.
    void RaiseLatest();
    // The open windows, the one used last first.
    QList<ViewerWindow*> Windows() const;

    // True when a and b name the same folder (links and "/." resolved).
    static bool SameFolder(const QString& a, const QString& b);

private:
    void Track(ViewerWindow* w);

    QList<QPointer<ViewerWindow>> m_windows;
};
