#include "ViewerLink.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace ViewerLink {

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

bool SendRequest(const QString& serverName, const QByteArray& line, int timeoutMs) {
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

bool ViewerServer::Listen(const QString& name) {
    // Ask first: with owner-only access Qt renames its socket into place, which
    // would silently take the name from a running viewer.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(300)) return false;
    if (m_server->listen(name)) return true;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError) return false;
    // Nobody answered: the socket was left by a viewer that died.
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

QString ViewerServer::FullName() const {
    return m_server->fullServerName();
}

void ViewerServer::OnConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        if (socket->bytesAvailable() > 0) OnReadable(socket);
    }
}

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
