/*
 * Tests the viewer's single-instance link: how request lines are parsed and built, how a second
 * start hands its request to a running ViewerServer over a local socket, how a socket file left
 * behind is taken over, which folder the socket may live in, and how the per-display server name
 * is made. Ask runs the blocking client on a worker thread while the test thread pumps Qt events,
 * so a server in the same process can accept and emit its signals. TmpRoot gives each folder case
 * its own root in place of /tmp. The last test sets the display variables to get two names, then
 * puts them back.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QUuid>
#include <functional>
#include <future>
#include <thread>

#include "viewer/link/ViewerLink.h"

namespace {

// A fresh UUID per call keeps tests and runs from meeting one another's servers or socket files.
QString UniqueName() {
    return "qmplot-test-" + QUuid::createUuid().toString(QUuid::Id128);
}

// Runs the blocking client on its own thread while this thread serves events.
bool Ask(const QString& name, const QByteArray& line, int timeoutMs = 3000) {
    // The ViewerServer answers only while this thread processes events, so calling SendRequest
    // here directly would block the very loop that has to answer it.
    auto result =
        std::async(std::launch::async, [=] { return ViewerLink::SendRequest(name, line, timeoutMs); });
    QElapsedTimer t;
    t.start();
    // Polls every 5 ms and stops pumping after 10 s; result.get() still waits for the client to
    // end by its own timeout.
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
        // From the cases: a trailing carriage return is accepted, a path may hold spaces and
        // UTF-8, and an empty path, an upper-case verb or an empty line gives Invalid.
        const auto r = ViewerLink::ParseRequest(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line.constData();
        EXPECT_EQ(r.path, c.path);
    }
    // OpenLine turns a newline inside the path into a space and ends with a single newline, so one
    // path can never split into two requests.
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
    // An unknown verb gets a refusal: SendRequest returns false and neither signal fires, as the
    // counts below show.
    EXPECT_FALSE(Ask(name, "delete everything\n"));
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(opened, QStringList{"/logs/with space/"});

    // A second viewer cannot take the name while the first one answers.
    ViewerServer second;
    EXPECT_FALSE(second.Listen(name));
}

TEST(ViewerLinkHandOver, NobodyListeningMeansFalse) {
    // With no listener SendRequest returns false; the 300 ms timeout keeps the test short.
    EXPECT_FALSE(Ask(UniqueName(), ViewerLink::RaiseLine(), 300));
}

TEST(ViewerLinkHandOver, SocketLeftByADeadViewerIsTakenOver) {
    const QString name = UniqueName();
    // A bound and closed Unix socket that nobody unlinked, as after a crash.
    const QString path = QDir::tempPath() + "/" + name;
    // Binding creates the socket file, and closing the descriptor leaves that file behind with
    // nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    // The path must leave room for its terminating zero; addr is zero-initialised, so the copy
    // stays terminated.
    ASSERT_LT(size_t(p.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));

    ViewerServer server;
    // A plain bind on an existing path fails, so Listen has to notice that nobody answers there
    // and replace the file.
    ASSERT_TRUE(server.Listen(name));
    int raises = 0;
    QObject::connect(&server, &ViewerServer::raiseRequested, [&] { ++raises; });
    EXPECT_TRUE(Ask(name, ViewerLink::RaiseLine()));
    EXPECT_EQ(raises, 1);
}

namespace {

// A private folder standing in for /tmp, removed afterwards.
struct TmpRoot {
    QString path;
    TmpRoot() {
        QByteArray t = (QDir::tempPath() + "/qmplot-root-XXXXXX").toLocal8Bit();
        // mkdtemp rewrites the trailing XXXXXX in t in place, so t has to stay a writable buffer
        // until the name is read back.
        path = QString::fromLocal8Bit(::mkdtemp(t.data()));
    }
    ~TmpRoot() { QDir(path).removeRecursively(); }
    QString Sub(const QString& name) const { return path + "/" + name; }
};

QString Mine(const TmpRoot& root) {
    // The fallback folder expected for the current user, named by the uid just as SocketFolder is
    // asked to name it.
    return root.Sub(QStringLiteral("qmplot-%1").arg(::getuid()));
}

int ModeOf(const QString& path) {
    struct stat st {};
    // lstat reports a symbolic link's own mode, not its target's; the 07777 mask drops the file
    // type bits and keeps permission and special bits; -1 means nothing is there.
    return ::lstat(path.toLocal8Bit().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

// The socket's folder: the runtime folder when it is ours alone, else a 0700
// folder in /tmp named by the user id, never one someone else could enter or
// had put there for us.
TEST(ViewerLinkPlace, SocketFolderIsPrivateOrRefused) {
    const uid_t me = ::getuid();
    struct Case {
        const char* what;
        std::function<QByteArray(const TmpRoot&)> prepare;  // returns XDG_RUNTIME_DIR
        uid_t uid;
        // Runtime expects the runtime folder itself, Fallback the 0700 uid folder under the root,
        // Refused an empty result together with a reason.
        enum { Runtime, Fallback, Refused } expect;
    };
    // runtime(mode) returns a prepare step that makes root/run with that mode; for example
    // runtime(0755) gives a folder others can read, which must lead to the fallback.
    const auto runtime = [](mode_t mode) {
        return [mode](const TmpRoot& r) {
            QDir().mkpath(r.Sub("run"));
            ::chmod(r.Sub("run").toLocal8Bit().constData(), mode);
            return r.Sub("run").toLocal8Bit();
        };
    };
    // clang-format off
    const Case cases[] = {
        {"private runtime folder", runtime(0700), me, Case::Runtime},
        {"runtime folder others can read", runtime(0755), me, Case::Fallback},
        {"no runtime folder", [](const TmpRoot&) { return QByteArray(); }, me, Case::Fallback},
        {"relative runtime folder", [](const TmpRoot&) { return QByteArray("run"); }, me, Case::Fallback},
        {"runtime folder missing", [](const TmpRoot& r) { return r.Sub("gone").toLocal8Bit(); }, me, Case::Fallback},
        {"runtime folder of another user", runtime(0700), me + 4242, Case::Refused},
        {"fallback already there and private", [](const TmpRoot& r) {
             QDir().mkpath(Mine(r)); ::chmod(Mine(r).toLocal8Bit().constData(), 0700); return QByteArray(); },
         me, Case::Fallback},
        {"fallback open to all", [](const TmpRoot& r) {
             QDir().mkpath(Mine(r)); ::chmod(Mine(r).toLocal8Bit().constData(), 0777); return QByteArray(); },
         me, Case::Refused},
        {"fallback a link to a private folder", [](const TmpRoot& r) {
             QDir().mkpath(r.Sub("elsewhere")); ::chmod(r.Sub("elsewhere").toLocal8Bit().constData(), 0700);
             // The link points at a 0700 folder, yet the case expects a refusal, so the check has
             // to look at the path itself and not follow it.
             QFile::link(r.Sub("elsewhere"), Mine(r)); return QByteArray(); },
         me, Case::Refused},
        {"fallback a file", [](const TmpRoot& r) {
             QFile f(Mine(r)); f.open(QIODevice::WriteOnly); return QByteArray(); },
         me, Case::Refused},
    };
    // clang-format on
    for (const Case& c : cases) {
        TmpRoot root;
        const QByteArray runtimeDir = c.prepare(root);
        if (c.uid != me)  // someone else's folder: made by us, asked for as theirs
            QDir().mkpath(root.Sub(QStringLiteral("qmplot-%1").arg(c.uid)));
        QString why;
        // Arguments: the XDG_RUNTIME_DIR value, the folder standing in for /tmp, the uid the
        // folder must belong to, and where the reason goes.
        const QString got = ViewerLink::SocketFolder(runtimeDir, root.path, c.uid, &why);
        switch (c.expect) {
            case Case::Runtime:
                EXPECT_EQ(got, QString::fromLocal8Bit(runtimeDir)) << c.what;
                break;
            case Case::Fallback:
                EXPECT_EQ(got, Mine(root)) << c.what << " " << why.toStdString();
                EXPECT_EQ(ModeOf(got), 0700) << c.what;
                break;
            case Case::Refused:
                EXPECT_TRUE(got.isEmpty()) << c.what << " gave " << got.toStdString();
                EXPECT_FALSE(why.isEmpty()) << c.what;
                break;
        }
    }
}

TEST(ViewerLinkPlace, FallbackFolderIsPrivateWhateverTheUmask) {
    TmpRoot root;
    // A umask of 0277 turns a mkdir with mode 0700 into 0400 (0700 & ~0277), so ending at 0700
    // shows that SocketFolder sets the mode itself.
    const mode_t old = ::umask(0277);
    const QString got = ViewerLink::SocketFolder(QByteArray(), root.path, ::getuid());
    ::umask(old);
    EXPECT_EQ(got, Mine(root));
    EXPECT_EQ(ModeOf(got), 0700);
}

TEST(ViewerLinkPlace, NameCarriesTheDisplay) {
    struct Case {
        QByteArray wayland, x;
        QString tag;
    };
    // clang-format off
    const Case cases[] = {
        {"", ":0", "x-_0"},
        {"", ":0.0", "x-_0"},
        {"", ":1", "x-_1"},
        {"", "localhost:10.0", "x-localhost_10"},
        {"", "/tmp/launch-x/org.x:0", "x-_tmp_launch-x_org.x_0"},
        {"wayland-0", ":0", "wl-wayland-0"},
        {"/run/user/1000/wayland-1", "", "wl-_run_user_1000_wayland-1"},
        {"", "", "none"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(ViewerLink::DisplayTag(c.wayland, c.x), c.tag) << c.x.constData();
    // The tags above drop the X screen number (":0.0" gives the same tag as ":0"), replace ':' and
    // '/' with '_', prefer Wayland over X and give "none" when neither is set; ServerPath prefixes
    // the tag with "qmPlot-" and gives nothing for an empty folder.
    EXPECT_EQ(ViewerLink::ServerPath("/run/user/7", "x-_0"), "/run/user/7/qmPlot-x-_0");
    EXPECT_TRUE(ViewerLink::ServerPath(QString(), "x-_0").isEmpty());
    // A name too long for a socket address is shortened, still one per display.
    const QString longA = ViewerLink::ServerPath("/run/user/7", "wl-" + QString(200, 'a'));
    const QString longB = ViewerLink::ServerPath("/run/user/7", "wl-" + QString(200, 'b'));
    EXPECT_LT(longA.toLocal8Bit().size(), qsizetype(sizeof(sockaddr_un::sun_path)));
    EXPECT_NE(longA, longB);
}

// Two displays of one user: each viewer listens, and each is reached only
// through its own display's name.
TEST(ViewerLinkPlace, ViewersOfTwoDisplaysEachKeepTheirOwnSocket) {
    TmpRoot root;
    QDir().mkpath(root.Sub("run"));
    ::chmod(root.Sub("run").toLocal8Bit().constData(), 0700);
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedDisplay = qgetenv("DISPLAY"),
                     savedWayland = qgetenv("WAYLAND_DISPLAY");
    // InstanceServerName reads the environment when called, so each name is taken right after
    // DISPLAY changes; ":91" and ":92.0" must give different names.
    qputenv("XDG_RUNTIME_DIR", root.Sub("run").toLocal8Bit());
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", ":91");
    const QString nameA = ViewerLink::InstanceServerName();
    qputenv("DISPLAY", ":92.0");
    const QString nameB = ViewerLink::InstanceServerName();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("DISPLAY", savedDisplay);
    if (!savedWayland.isEmpty()) qputenv("WAYLAND_DISPLAY", savedWayland);
    // The private runtime folder is accepted, so both names lie inside it.
    EXPECT_TRUE(nameA.startsWith(root.Sub("run") + "/"));
    EXPECT_NE(nameA, nameB);

    // Both servers listening at once shows the names do not clash; a raise sent to A must reach A
    // alone.
    ViewerServer a, b;
    ASSERT_TRUE(a.Listen(nameA));
    ASSERT_TRUE(b.Listen(nameB));
    int raisedA = 0, raisedB = 0;
    QObject::connect(&a, &ViewerServer::raiseRequested, [&] { ++raisedA; });
    QObject::connect(&b, &ViewerServer::raiseRequested, [&] { ++raisedB; });
    EXPECT_TRUE(Ask(nameA, ViewerLink::RaiseLine()));
    EXPECT_EQ(raisedA, 1);
    EXPECT_EQ(raisedB, 0);
}
