#pragma once
// The viewer is single-instance: the running qmPlot listens on a local socket
// named "qmPlot" (QLocalServer, owner-only access).
//
// Protocol: a client connects and writes one request line in UTF-8 ending in
// "\n"; the viewer acts on it and writes back "ok\n", then closes.
//   "raise\n"         show the window maximised and bring it to the front
//   "open <path>\n"   show the folder or log file <path> (absolute), then raise
// Anything else is answered "error\n". A line over 64 KiB closes the connection.
//
// The panel's log-viewer button sends "raise" through SendRequest first and
// starts qmPlot/qmPlot beside itself (the log folder as its one argument)
// only when no viewer answered.
#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace ViewerLink {

inline constexpr const char* kServerName = "qmPlot";
inline constexpr int kMaxLine = 64 * 1024;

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
