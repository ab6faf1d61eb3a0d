#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QUuid>
#include <future>
#include <thread>

#include "ViewerLink.h"

namespace {

QString UniqueName() {
    return "qmplot-test-" + QUuid::createUuid().toString(QUuid::Id128);
}

// Runs the blocking client on its own thread while this thread serves events.
bool Ask(const QString& name, const QByteArray& line, int timeoutMs = 3000) {
    auto result =
        std::async(std::launch::async, [=] { return ViewerLink::SendRequest(name, line, timeoutMs); });
    QElapsedTimer t;
    t.start();
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

}  // namespace

TEST(ViewerLinkProtocol, ParsesRequestLines) {
    struct Case {
        QByteArray line;
        ViewerLink::Request::Kind kind;
        QString path;
    };
    // clang-format off
    const Case cases[] = {
        {"raise", ViewerLink::Request::Raise, {}},
        {"raise\r", ViewerLink::Request::Raise, {}},
        {"open /var/log/ats/DB Files/", ViewerLink::Request::Open, "/var/log/ats/DB Files/"},
        {"open /\xD0\x96/2024-03-07.qmp", ViewerLink::Request::Open, QString::fromUtf8("/\xD0\x96/2024-03-07.qmp")},
        {"open ", ViewerLink::Request::Invalid, {}},
        {"RAISE", ViewerLink::Request::Invalid, {}},
        {"", ViewerLink::Request::Invalid, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto r = ViewerLink::ParseRequest(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line.constData();
        EXPECT_EQ(r.path, c.path);
    }
    EXPECT_EQ(ViewerLink::OpenLine("/a\nb"), QByteArray("open /a b\n"));
}

TEST(ViewerLinkHandOver, SecondStartHandsItsArgumentToTheRunningViewer) {
    const QString name = UniqueName();
    ViewerServer server;
    ASSERT_TRUE(server.Listen(name));
    int raises = 0;
    QStringList opened;
    QObject::connect(&server, &ViewerServer::raiseRequested, [&] { ++raises; });
    QObject::connect(&server, &ViewerServer::openRequested, [&](const QString& p) { opened << p; });

    EXPECT_TRUE(Ask(name, ViewerLink::RaiseLine()));
    EXPECT_TRUE(Ask(name, ViewerLink::OpenLine("/logs/with space/")));
    EXPECT_FALSE(Ask(name, "delete everything\n"));
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(opened, QStringList{"/logs/with space/"});

    // A second viewer cannot take the name while the first one answers.
    ViewerServer second;
    EXPECT_FALSE(second.Listen(name));
}

TEST(ViewerLinkHandOver, NobodyListeningMeansFalse) {
    EXPECT_FALSE(Ask(UniqueName(), ViewerLink::RaiseLine(), 300));
}

TEST(ViewerLinkHandOver, SocketLeftByADeadViewerIsTakenOver) {
    const QString name = UniqueName();
    // A bound and closed Unix socket that nobody unlinked, as after a crash.
    const QString path = QDir::tempPath() + "/" + name;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    ASSERT_LT(size_t(p.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));

    ViewerServer server;
    ASSERT_TRUE(server.Listen(name));
    int raises = 0;
    QObject::connect(&server, &ViewerServer::raiseRequested, [&] { ++raises; });
    EXPECT_TRUE(Ask(name, ViewerLink::RaiseLine()));
    EXPECT_EQ(raises, 1);
}
