#pragma once
// The viewer is single-instance per user and display: the running qmPlot
// listens on a local socket (QLocalServer, owner-only access) in a folder
// only its user can enter, named after the display it shows on, so a panel
// reaches the viewer of its own display and never one of another session.
//
// Protocol: a client connects and writes one request line in UTF-8 ending in
// "\n"; the viewer acts on it and writes back "ok\n", then closes.
//   "raise\n"         show the window maximised and bring it to the front
//   "open <path>\n"   show the folder or log file <path> (absolute): a window
//                     that shows its folder is raised (and shows the file);
//                     another folder opens in a window of its own
// Anything else is answered "error\n". A line over 64 KiB closes the connection.
//
// The panel's log-viewer button sends "open <log folder>" through SendRequest
// first and starts qmPlot/qmPlot beside itself (the log folder as its one
// argument) only when no viewer answered.
#include <sys/types.h>

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace ViewerLink {

inline constexpr int kMaxLine = 64 * 1024;

// The folder of the socket: runtimeDir ($XDG_RUNTIME_DIR) when it is a folder
// of uid that nobody else may enter; else <tmpRoot>/qmplot-<uid>, made with
// mode 0700 when missing. An existing one must be a real folder (no link) of
// uid with no access for others, or it is refused: then the result is empty
// and why says what was wrong.
QString SocketFolder(const QByteArray& runtimeDir, const QString& tmpRoot, uid_t uid, QString* why = nullptr);
// The display's part of the socket's name, from WAYLAND_DISPLAY when set,
// else DISPLAY (":0" and ":0.0" are one display); only [A-Za-z0-9._-].
QString DisplayTag(const QByteArray& waylandDisplay, const QByteArray& display);
// <folder>/qmPlot-<display tag>, or empty when folder is.
QString ServerPath(const QString& folder, const QString& displayTag);
// The socket of this process's user and display ("/tmp" as tmpRoot), or
// empty when no safe folder exists (the viewer then runs on its own; why
// says what was refused).
QString InstanceServerName(QString* why = nullptr);

struct Request {
    enum Kind { Invalid, Raise, Open } kind = Invalid;
    QString path;
};
// Parses one line (without its "\n").
Request ParseRequest(const QByteArray& line);
QByteArray RaiseLine();
QByteArray OpenLine(const QString& path);

// Sends one request line to the server and waits for its "ok". True when a
// viewer answered within timeoutMs. Blocking; needs no event loop.
bool SendRequest(const QString& serverName, const QByteArray& line, int timeoutMs);

}  // namespace ViewerLink

// The viewer's end of the socket.
class ViewerServer : public QObject {
    Q_OBJECT
public:
    explicit ViewerServer(QObject* parent = nullptr);
    ~ViewerServer() override;

    // Listens on name. A socket left behind by a viewer that died is removed
    // (only when nobody answers on it). False when another viewer is running
    // or the socket cannot be made.
    bool Listen(const QString& name);
    QString FullName() const;

signals:
    void raiseRequested();
    void openRequested(const QString& path);

private:
    void OnConnection();
    void OnReadable(QLocalSocket* socket);

    QLocalServer* m_server;
};
