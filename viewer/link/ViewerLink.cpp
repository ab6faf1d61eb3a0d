/*
 * Finds a private folder for the viewer's local socket, names the socket after the display, and
 * runs both ends of the one-line protocol. InstanceServerName chains SocketFolder, DisplayTag and
 * ServerPath into one path, or into an empty one when no folder passes the checks. SendRequest is
 * the client: it blocks until an answer line arrives or a wait times out. ViewerServer listens on
 * the same path, answers each accepted line, and turns it into raiseRequested or openRequested.
 * ParseRequest reads exactly the lines that RaiseLine and OpenLine build.
 */
#include "viewer/link/ViewerLink.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>

namespace ViewerLink {
namespace {

// A folder of uid that nobody else can enter or write.
bool Private(const struct stat& st, uid_t uid) {
    // The mask 077 covers the group and other bits, so 0700 passes and 0750 or 0711 fails. In the
    // runtimeDir case stat follows links; the /tmp case below uses lstat.
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

// Maps each byte, one for one, so a multi-byte UTF-8 character becomes several underscores. A
// slash can never reach the socket's file name: "host/1" gives "host_1".
QString Safe(const QByteArray& text) {
    QString out;
    for (char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_';
        out += keep ? QLatin1Char(c) : QLatin1Char('_');
    }
    return out;
}

}  // namespace

QString SocketFolder(const QByteArray& runtimeDir, const QString& tmpRoot, uid_t uid, QString* why) {
    struct stat st {};
    // A relative or empty runtimeDir (XDG_RUNTIME_DIR unset) fails startsWith and falls through to
    // the /tmp folder.
    if (runtimeDir.startsWith('/') && ::stat(runtimeDir.constData(), &st) == 0 && Private(st, uid))
        return QString::fromLocal8Bit(runtimeDir);
    // For example, uid 1000 with tmpRoot "/tmp" gives "/tmp/qmplot-1000".
    const QString folder = tmpRoot + QStringLiteral("/qmplot-%1").arg(uid);
    const QByteArray path = folder.toLocal8Bit();
    // If chmod fails, the code does not return here; it falls through to the lstat check below
    // like an existing folder.
    if (::mkdir(path.constData(), 0700) == 0) {
        // The umask may have taken more than the others' bits; the folder is ours.
        if (::chmod(path.constData(), 0700) == 0) return folder;
    } else if (errno != EEXIST) {
        if (why) *why = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // Someone may have made it first: lstat, so a link to elsewhere is refused.
    if (::lstat(path.constData(), &st) != 0 || !Private(st, uid)) {
        if (why) *why = QStringLiteral("%1: not a private folder of user %2").arg(folder).arg(uid);
        return {};
    }
    return folder;
}

// WAYLAND_DISPLAY wins even when DISPLAY is also set: "wayland-0" gives "wl-wayland-0". ":0.0" and
// ":0" both give "x-_0". In "host.example:0" the last dot comes before the colon, so nothing is
// cut and the result is "x-host.example_0".
QString DisplayTag(const QByteArray& waylandDisplay, const QByteArray& display) {
    if (!waylandDisplay.isEmpty()) return QStringLiteral("wl-") + Safe(waylandDisplay);
    if (display.isEmpty()) return QStringLiteral("none");
    // "host:N.S": the screen S is part of the same display.
    QByteArray d = display;
    const qsizetype colon = d.lastIndexOf(':');
    const qsizetype dot = d.lastIndexOf('.');
    if (colon >= 0 && dot > colon) d.truncate(dot);
    return QStringLiteral("x-") + Safe(d);
}

// The >= check leaves room for the terminating zero in sun_path. The hashed name keeps the first
// 24 hex digits of the SHA-256 of the tag and drops the "wl-"/"x-" prefix.
QString ServerPath(const QString& folder, const QString& displayTag) {
    if (folder.isEmpty()) return {};
    QString path = folder + QStringLiteral("/qmPlot-") + displayTag;
    // A socket's path has a small limit: a long display name is hashed.
    if (path.toLocal8Bit().size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        path =
            folder + QStringLiteral("/qmPlot-") +
            QString::fromLatin1(
                QCryptographicHash::hash(displayTag.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    return path;
}

QString InstanceServerName(QString* why) {
    // An empty folder makes the name empty; SendRequest and Listen both return false on it.
    const QString folder = SocketFolder(qgetenv("XDG_RUNTIME_DIR"), QStringLiteral("/tmp"), ::getuid(), why);
    return ServerPath(folder, DisplayTag(qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY")));
}

// A trailing "\r" is dropped for clients that end lines with CRLF. "open " with nothing after it,
// or "raise " with a trailing space, stays Invalid. The path is not checked for being absolute
// here.
Request ParseRequest(const QByteArray& line) {
    QByteArray l = line;
    if (l.endsWith('\r')) l.chop(1);
    Request r;
    if (l == "raise") {
        r.kind = Request::Raise;
    } else if (l.startsWith("open ") && l.size() > 5) {
        r.kind = Request::Open;
        r.path = QString::fromUtf8(l.mid(5));
    }
    return r;
}

QByteArray RaiseLine() {
    return "raise\n";
}
QByteArray OpenLine(const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('\n'), QLatin1Char(' '));  // one line per request
    return "open " + p.toUtf8() + "\n";
}

// Each wait may take the full timeoutMs, so the whole call can last several times that. Only an
// answer starting with "ok\n" counts; "error\n", silence or a closed socket all give false.
bool SendRequest(const QString& serverName, const QByteArray& line, int timeoutMs) {
    if (serverName.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) break;
        answer += socket.readAll();
    }
    socket.disconnectFromServer();
    return answer.startsWith("ok\n");
}

}  // namespace ViewerLink

ViewerServer::ViewerServer(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &ViewerServer::OnConnection);
}

ViewerServer::~ViewerServer() = default;

// The probe sends no line, so a running viewer only sees a connection close without a request; no
// signal fires.
bool ViewerServer::Listen(const QString& name) {
    if (name.isEmpty()) return false;
    // Ask first: with owner-only access Qt renames its socket into place, which
    // would silently take the name from a running viewer.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(300)) return false;
    if (m_server->listen(name)) return true;
    // Only AddressInUse leads to removing the old socket; any other listen error is final.
    if (m_server->serverError() != QAbstractSocket::AddressInUseError) return false;
    // Nobody answered: the socket was left by a viewer that died.
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

QString ViewerServer::FullName() const {
    return m_server->fullServerName();
}

// One newConnection signal can stand for several pending sockets, so all of them are taken. Bytes
// that arrived before the readyRead connection was made would not fire it again, hence the direct
// call.
void ViewerServer::OnConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        if (socket->bytesAvailable() > 0) OnReadable(socket);
    }
}

// Until a whole line is in, the data is kept unless it already exceeds kMaxLine. The answer is
// written and the socket closed before the signal is emitted, so the client gets "ok" before the
// window acts. Any bytes after the first line are ignored.
void ViewerServer::OnReadable(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > ViewerLink::kMaxLine) socket->abort();
        return;
    }
    QByteArray line = socket->readLine(ViewerLink::kMaxLine + 1);
    if (line.endsWith('\n')) line.chop(1);
    const ViewerLink::Request r = ViewerLink::ParseRequest(line);
    socket->write(r.kind == ViewerLink::Request::Invalid ? "error\n" : "ok\n");
    socket->flush();
    socket->disconnectFromServer();
    if (r.kind == ViewerLink::Request::Raise) emit raiseRequested();
    if (r.kind == ViewerLink::Request::Open) emit openRequested(r.path);
}
