// The ats-logger program end to end: simulated controllers on loopback TCP,
// the program run as its own process with a configuration file, its day files
// read back with the viewer's reader, and its messages read from stderr.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "FreePort.h"
#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "link/mbus/mbus.h"
#include "sim/SimController.h"
#include "viewer/core/LogReader.h"

namespace {

using namespace loggertest;

// ats-logger with its stderr in a file.
class LoggerProcess : public ChildProcess {
public:
    LoggerProcess(const std::string& config, const std::string& stderrPath)
        : ChildProcess({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config}, "/dev/null",
                       stderrPath) {}
};

size_t RecordsIn(const std::string& folder) {
    const std::string f = DayFilePath(folder);
    if (f.empty()) return 0;
    std::error_code ec;
    const auto size = std::filesystem::file_size(f, ec);
    return ec || size < LogFormat::kDataOffset ? 0 : (size - LogFormat::kDataOffset) / LogFormat::kRecordSize;
}

void ExpectServed(const qmp::LogDay& d, uint16_t base, const std::string& who) {
    for (size_t i = 0; i < d.times.size(); ++i) {
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(d.raw[0 + p][i], base + 2u * p) << who;       // Uf1: registers 11, 13, 15
            EXPECT_EQ(d.raw[18 + p][i], base + 2u * p + 1) << who;  // Uf2: 12, 14, 16
            EXPECT_EQ(d.raw[3 + p][i], base + 6u + 2u * p) << who;  // Ul1: 17, 19, 21
        }
        EXPECT_FLOAT_EQ(d.plot[6][i], 49.90f) << who;
        EXPECT_FLOAT_EQ(d.plot[24][i], 50.10f) << who;
        EXPECT_FLOAT_EQ(d.plot[38][i], 13.1f) << who;
        EXPECT_EQ(d.raw[7][i], 1u) << who;   // relay bit 0
        EXPECT_EQ(d.raw[25][i], 0u) << who;  // relay bit 1
        EXPECT_EQ(d.raw[39][i], 1u) << who;  // relay bit 2
        EXPECT_EQ(d.raw[8][i], 1u) << who;   // alarm bit 0
    }
}

TEST(LoggerSim, ControllersLogEverySecondAndAStoppedOneResumes) {
    TempDir dir;
    atssim::SimController simA, simB;
    const int portA = ServeTcp(simA, 210);
    const int portB = ServeTcp(simB, 310);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    const std::string config = dir.Folder() + "logger.toml";
    // "gone" shares A's connection as a unit nobody answers for.
    WriteFile(config, TcpController("a", portA, 1, 300, dir.Folder() + "a") +
                          TcpController("b", portB, 1, 300, dir.Folder() + "b") +
                          TcpController("gone", portA, 9, 200, dir.Folder() + "gone"));

    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] {
        return RecordsIn(dir.Folder() + "a") >= 2 && RecordsIn(dir.Folder() + "b") >= 2;
    })) << logger.Stderr();

    simB.Stop();
    ASSERT_TRUE(WaitFor([&] { return logger.Stderr().find("b: offline") != std::string::npos; }))
        << logger.Stderr();
    const size_t bAtStop = RecordsIn(dir.Folder() + "b");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(RecordsIn(dir.Folder() + "b"), bAtStop);
    ASSERT_EQ(simB.StartTcp("127.0.0.1", portB), portB);
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "b") >= bAtStop + 2; })) << logger.Stderr();

    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    const std::string err = logger.Stderr();

    // The others went on every second, without a gap, while b was away.
    qmp::LogReader a, b;
    ASSERT_TRUE(a.Open(DayFilePath(dir.Folder() + "a")));
    ASSERT_TRUE(b.Open(DayFilePath(dir.Folder() + "b")));
    EXPECT_TRUE(a.Day().notes.empty());
    EXPECT_TRUE(b.Day().notes.empty());
    const auto& ta = a.Day().times;
    ASSERT_GE(ta.size(), 7u);
    for (size_t i = 1; i < ta.size(); ++i) EXPECT_EQ(ta[i], ta[i - 1] + 1) << "record " << i;
    ExpectServed(a.Day(), 210, "a");
    ExpectServed(b.Day(), 310, "b");
    // b has a gap where it was stopped, and records on both sides of it.
    const auto& tb = b.Day().times;
    size_t gaps = 0;
    for (size_t i = 1; i < tb.size(); ++i) gaps += tb[i] > tb[i - 1] + 1;
    EXPECT_EQ(gaps, 1u);
    EXPECT_FALSE(std::filesystem::exists(DayFilePath(dir.Folder() + "gone")) &&
                 RecordsIn(dir.Folder() + "gone") > 0);

    // Each change of state once.
    EXPECT_EQ(Count(err, "b: offline"), 1u) << err;
    EXPECT_EQ(Count(err, "b: online"), 2u) << err;
    EXPECT_EQ(Count(err, "gone: offline"), 1u) << err;
    EXPECT_EQ(Count(err, "a: offline"), 0u) << err;
    EXPECT_EQ(Count(err, "link tcp:127.0.0.1:" + std::to_string(portB) + " down"), 1u) << err;
    // One line per message.
    for (size_t at = 0, next; (next = err.find('\n', at)) != std::string::npos; at = next + 1)
        EXPECT_LT(next - at, 300u);
}

TEST(LoggerSim, SerialLineSharedWithAMissingUnit) {
    TempDir dir;
    atssim::SimController sim;
    Serve(sim, 120);
    const std::string device = sim.StartPty(atssim::Framing::Rtu, dir.Folder() + "ttyATS");
    ASSERT_FALSE(device.empty());
    const auto serial = [&](const std::string& name, int unit, int timeoutMs) {
        return "[[controller]]\nname = \"" + name + "\"\nserial = \"" + dir.Folder() +
               "ttyATS\"\nprotocol = \"rtu\"\n" +
               "speed = 9600\nparity = \"none\"\nstop_bits = 1\nunit = " + std::to_string(unit) +
               "\ntimeout_ms = " + std::to_string(timeoutMs) + "\nlog_folder = \"" + dir.Folder() + name +
               "\"\n";
    };
    const std::string config = dir.Folder() + "logger.toml";
    // Unit 9 is on the same line but nobody answers for it.
    WriteFile(config, serial("bus1", 1, 500) + serial("bus9", 9, 200));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "bus1") >= 6; })) << logger.Stderr();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    const std::string err = logger.Stderr();

    qmp::LogReader bus1;
    ASSERT_TRUE(bus1.Open(DayFilePath(dir.Folder() + "bus1")));
    const auto& t = bus1.Day().times;
    ASSERT_GE(t.size(), 6u);
    // Until the missing unit is given up its time-outs share the line, so a
    // busy machine may cost a second here; that every second is kept once it
    // is given up is MissingUnitCostsItsNeighbourNoRecords.
    for (size_t i = 1; i < t.size(); ++i) EXPECT_GT(t[i], t[i - 1]) << "record " << i << "\n" << err;
    ExpectServed(bus1.Day(), 120, "bus1");
    EXPECT_EQ(RecordsIn(dir.Folder() + "bus9"), 0u);
    EXPECT_EQ(Count(err, "link serial:" + dir.Folder() + "ttyATS up"), 1u) << err;
    EXPECT_EQ(Count(err, "bus9: offline"), 1u) << err;
    EXPECT_EQ(Count(err, "bus1: offline"), 0u) << err;
}

// A unit nobody answers for shares a 9600 baud line with one that answers,
// both at a 300 ms time-out. Once the missing one has been given up, its
// neighbour keeps a record every second: as many records as seconds its own
// timestamps span.
TEST(LoggerSim, MissingUnitCostsItsNeighbourNoRecords) {
    TempDir dir;
    atssim::SimController sim;
    Serve(sim, 130);
    sim.SetPaced(true);
    ASSERT_FALSE(sim.StartPty(atssim::Framing::Rtu, dir.Folder() + "ttyATS").empty());
    const auto serial = [&](const std::string& name, int unit) {
        return "[[controller]]\nname = \"" + name + "\"\nserial = \"" + dir.Folder() +
               "ttyATS\"\nprotocol = \"rtu\"\nspeed = 9600\nunit = " + std::to_string(unit) +
               "\ntimeout_ms = 300\nlog_folder = \"" + dir.Folder() + name + "\"\n";
    };
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, serial("near", 1) + serial("far", 9));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] { return logger.Stderr().find("far: offline") != std::string::npos; }))
        << logger.Stderr();
    // The second in progress when it was given up may still come late.
    const size_t from = RecordsIn(dir.Folder() + "near") + 1;
    constexpr size_t kSpan = 12;
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "near") >= from + kSpan; }, 60000))
        << logger.Stderr();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    const std::string err = logger.Stderr();

    qmp::LogReader near;
    ASSERT_TRUE(near.Open(DayFilePath(dir.Folder() + "near")));
    const auto& t = near.Day().times;
    ASSERT_GE(t.size(), from + kSpan);
    std::string missed;
    for (size_t i = from + 1; i < t.size(); ++i)
        for (auto s = t[i - 1] + 1; s < t[i]; ++s) missed += " " + std::to_string(s);
    EXPECT_EQ(t.size() - from, size_t(t.back() - t[from] + 1)) << "seconds without a record:" << missed;
    ExpectServed(near.Day(), 130, "near");
    EXPECT_EQ(RecordsIn(dir.Folder() + "far"), 0u);
    EXPECT_EQ(Count(err, "far: offline"), 1u) << err;
    EXPECT_EQ(Count(err, "near: offline"), 0u) << err;
}

TEST(LoggerSim, SlowControllerAndUnwritableFolderDelayNoOtherLink) {
    TempDir dir;
    atssim::SimController fast, slow, blocked;
    const int portFast = ServeTcp(fast, 140);
    Serve(slow, 240);
    slow.SetFault(atssim::LinkFault::Delay, 700);  // answers, but a cycle takes over 5 s
    const int portSlow = slow.StartTcp("127.0.0.1", 0);
    const int portBlocked = ServeTcp(blocked, 340);
    ASSERT_GT(portFast, 0);
    ASSERT_GT(portSlow, 0);
    ASSERT_GT(portBlocked, 0);
    // A file where the folder should be: that controller cannot log at all.
    WriteFile(dir.Folder() + "blocker", "x");
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, TcpController("fast", portFast, 1, 300, dir.Folder() + "fast") +
                          TcpController("slow", portSlow, 1, 2000, dir.Folder() + "slow") +
                          TcpController("blocked", portBlocked, 1, 300, dir.Folder() + "blocker/sub"));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "fast") >= 8; })) << logger.Stderr();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    const std::string err = logger.Stderr();

    qmp::LogReader reader;
    ASSERT_TRUE(reader.Open(DayFilePath(dir.Folder() + "fast")));
    const auto& t = reader.Day().times;
    // Until the missing unit is given up its time-outs share the line, so a
    // busy machine may cost a second here; that every second is kept once it
    // is given up is MissingUnitCostsItsNeighbourNoRecords.
    for (size_t i = 1; i < t.size(); ++i) EXPECT_GT(t[i], t[i - 1]) << "record " << i << "\n" << err;
    ExpectServed(reader.Day(), 140, "fast");
    // The slow one is slow, not offline, and the unwritable folder is said once.
    EXPECT_EQ(Count(err, "slow: offline"), 0u) << err;
    EXPECT_EQ(Count(err, "blocked: cannot create folder"), 1u) << err;
    EXPECT_EQ(Count(err, "blocked: offline"), 0u) << err;
}

TEST(LoggerSim, HangupReloadsAndAFaultyFileIsRefused) {
    TempDir dir;
    atssim::SimController simA, simB;
    const int portA = ServeTcp(simA, 220);
    const int portB = ServeTcp(simB, 320);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    const std::string config = dir.Folder() + "logger.toml";
    const std::string first = TcpController("a", portA, 1, 300, dir.Folder() + "a");
    WriteFile(config, first);
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "a") >= 1; })) << logger.Stderr();

    // A broken file: refused, and the running controller keeps logging.
    WriteFile(config, first + "[[controller]]\nname = \"b\"\ntcp = \"nowhere\"\n");
    logger.Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return logger.Stderr().find("not reloaded") != std::string::npos; }))
        << logger.Stderr();
    EXPECT_NE(logger.Stderr().find("logger.toml:9: tcp must be"), std::string::npos) << logger.Stderr();
    const size_t aBefore = RecordsIn(dir.Folder() + "a");
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "a") >= aBefore + 2; })) << logger.Stderr();

    // A good one: the new controller starts, the old one carries on in the same file.
    WriteFile(config, first + TcpController("b", portB, 1, 300, dir.Folder() + "b"));
    logger.Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "b") >= 2; })) << logger.Stderr();
    const size_t aAfter = RecordsIn(dir.Folder() + "a");
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "a") >= aAfter + 1; })) << logger.Stderr();

    logger.Signal(SIGINT);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    qmp::LogReader a, b;
    ASSERT_TRUE(a.Open(DayFilePath(dir.Folder() + "a")));
    ASSERT_TRUE(b.Open(DayFilePath(dir.Folder() + "b")));
    EXPECT_TRUE(a.Day().notes.empty());
    ExpectServed(a.Day(), 220, "a");
    ExpectServed(b.Day(), 320, "b");
}

TEST(LoggerSim, FaultyConfigurationStopsAtStartWithItsLine) {
    TempDir dir;
    const std::string config = dir.Folder() + "bad.toml";
    WriteFile(
        config,
        "[[controller]]\nname = \"a\"\ntcp = \"127.0.0.1:1502\"\nunit = 999\nlog_folder = \"/tmp/x\"\n");
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    EXPECT_EQ(logger.Wait(), 2);
    EXPECT_NE(logger.Stderr().find(config + ":4: unit must be a whole number from 0 to 255"),
              std::string::npos)
        << logger.Stderr();
}

TEST(LoggerSim, StopsPromptlyWhileAControllerNeverAnswers) {
    TempDir dir;
    atssim::SimController sim;
    Serve(sim, 100);
    sim.SetFault(atssim::LinkFault::NoAnswer);
    const int port = sim.StartTcp("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, TcpController("mute", port, 1, 2000, dir.Folder() + "mute"));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] { return logger.Stderr().find("link tcp:") != std::string::npos; }))
        << logger.Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    logger.Signal(SIGTERM);
    // At most the request in progress (time-out and one retry) stands in the way.
    EXPECT_EQ(logger.Wait(std::chrono::seconds(15)), 0) << logger.Stderr();
    EXPECT_EQ(RecordsIn(dir.Folder() + "mute"), 0u);
}

// --- Device servers, host names and line settings ---

// A controller table with any link lines (tcp or serial and their keys).
std::string Controller(const std::string& name, const std::string& link, int unit, int timeoutMs,
                       const std::string& folder) {
    return "[[controller]]\nname = \"" + name + "\"\n" + link + "unit = " + std::to_string(unit) +
           "\ntimeout_ms = " + std::to_string(timeoutMs) + "\nlog_folder = \"" + folder + "\"\n";
}

std::string RtuOverTcp(int port) {
    return "tcp = \"127.0.0.1:" + std::to_string(port) + "\"\nprotocol = \"rtu\"\n";
}

// Serves sim's values as a serial device server does: RTU frames on a socket.
int ServeRtuOverTcp(atssim::SimController& sim, uint16_t base, int port = 0) {
    Serve(sim, base);
    return sim.StartTcp("127.0.0.1", port, atssim::Framing::Rtu);
}

// Two controllers behind one device server that takes a single client: one
// connection carries both, so the one that answers logs every cycle and the
// unit nobody answers for is said offline; a second connection would have
// been closed by the device server at once.
TEST(LoggerDeviceServer, UnitsBehindOneDeviceServerShareItsOneConnection) {
    TempDir dir;
    atssim::SimController sim;
    sim.SetMaxTcpClients(1);
    const int port = ServeRtuOverTcp(sim, 150);
    ASSERT_GT(port, 0);
    const std::string config = dir.Folder() + "logger.toml";
    const std::string link = RtuOverTcp(port) + "turnaround_ms = 5\n";
    WriteFile(config, Controller("u1", link, 1, 300, dir.Folder() + "u1") +
                          Controller("u2", link, 2, 200, dir.Folder() + "u2"));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] {
        return RecordsIn(dir.Folder() + "u1") >= 4 &&
               logger.Stderr().find("u2: offline") != std::string::npos;
    })) << logger.Stderr();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    const std::string err = logger.Stderr();

    qmp::LogReader u1;
    ASSERT_TRUE(u1.Open(DayFilePath(dir.Folder() + "u1")));
    ASSERT_GE(u1.Day().times.size(), 4u);
    ExpectServed(u1.Day(), 150, "u1");
    EXPECT_EQ(RecordsIn(dir.Folder() + "u2"), 0u);
    const std::string name = "link rtu-over-tcp:127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(Count(err, name + " up"), 1u) << err;
    EXPECT_EQ(Count(err, name + " down"), 0u) << err;
    EXPECT_EQ(Count(err, "closed the connection"), 0u) << err;
    EXPECT_EQ(Count(err, "u1: offline"), 0u) << err;
    EXPECT_EQ(Count(err, "u2: offline"), 1u) << err;
    // Asked on the same connection, where nobody answers for it.
    EXPECT_EQ(Count(err, std::string("u2: offline: ") + Mbus_ErrorText(MBUS_ERR_TIMEOUT)), 1u) << err;
}

// A device server that drops the connection (a restart, or another client
// taken instead) is said to have closed it, and logging resumes once it is back.
TEST(LoggerDeviceServer, DroppedConnectionIsSaidAndLoggingResumes) {
    TempDir dir;
    atssim::SimController sim;
    const int port = ServeRtuOverTcp(sim, 160);
    ASSERT_GT(port, 0);
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, Controller("ds", RtuOverTcp(port), 1, 300, dir.Folder() + "ds"));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "ds") >= 2; })) << logger.Stderr();

    sim.Stop();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const std::string down = "link rtu-over-tcp:" + where + " down: " + where + " closed the connection";
    ASSERT_TRUE(WaitFor([&] { return logger.Stderr().find(down) != std::string::npos; })) << logger.Stderr();
    const size_t atStop = RecordsIn(dir.Folder() + "ds");
    ASSERT_EQ(ServeRtuOverTcp(sim, 160, port), port);
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "ds") >= atStop + 2; })) << logger.Stderr();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    const std::string err = logger.Stderr();

    qmp::LogReader ds;
    ASSERT_TRUE(ds.Open(DayFilePath(dir.Folder() + "ds")));
    ExpectServed(ds.Day(), 160, "ds");
    EXPECT_EQ(Count(err, "link rtu-over-tcp:" + where + " up"), 2u) << err;
    EXPECT_EQ(Count(err, "link rtu-over-tcp:" + where + " down"), 1u) << err;
    EXPECT_EQ(Count(err, "ds: online"), 2u) << err;
}

// Nobody listens yet: the refusal names the address, and the connect is
// retried until the device server is there.
TEST(LoggerDeviceServer, RefusedConnectionNamesTheAddressAndIsRetried) {
    TempDir dir;
    const int port = FreePort();
    ASSERT_GT(port, 0);
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, Controller("ds", RtuOverTcp(port), 1, 300, dir.Folder() + "ds"));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const std::string down = "link rtu-over-tcp:" + where + " down: " + where + " refused the connection";
    ASSERT_TRUE(WaitFor([&] { return logger.Stderr().find(down) != std::string::npos; })) << logger.Stderr();

    atssim::SimController sim;
    ASSERT_EQ(ServeRtuOverTcp(sim, 170, port), port);
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "ds") >= 2; })) << logger.Stderr();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    qmp::LogReader ds;
    ASSERT_TRUE(ds.Open(DayFilePath(dir.Folder() + "ds")));
    ExpectServed(ds.Day(), 170, "ds");
    EXPECT_EQ(Count(logger.Stderr(), down), 1u) << logger.Stderr();
}

// A device server that takes one client and is busy with another program:
// it accepts the logger and closes at once, which is said, and the logger
// gets its turn once the other client leaves.
TEST(LoggerDeviceServer, BusyWithAnotherClientIsSaidAndRetried) {
    TempDir dir;
    atssim::SimController sim;
    sim.SetMaxTcpClients(1);
    const int port = ServeRtuOverTcp(sim, 180);
    ASSERT_GT(port, 0);
    // The other program's connection.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, Controller("ds", RtuOverTcp(port), 1, 300, dir.Folder() + "ds"));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    const std::string where = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(WaitFor([&] {
        return logger.Stderr().find(where +
                                    " closed the connection (a device server that takes one client") !=
               std::string::npos;
    })) << logger.Stderr();
    EXPECT_EQ(RecordsIn(dir.Folder() + "ds"), 0u);
    ::close(other);
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "ds") >= 2; })) << logger.Stderr();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
}

// Addresses given by host name and in IPv6 brackets reach their controllers,
// Modbus TCP and RTU over TCP alike; a name that does not resolve is said,
// and keeps no other controller from logging nor the program from stopping.
TEST(LoggerHostNames, NamesAndIpv6ReachTheirControllersAndAnUnknownNameIsSaid) {
    TempDir dir;
    atssim::SimController byName, byIpv6;
    const int namePort = ServeTcp(byName, 410);
    ASSERT_GT(namePort, 0);
    Serve(byIpv6, 420);
    const int v6Port = byIpv6.StartTcp("::1", 0, atssim::Framing::Rtu);
    if (v6Port < 0) GTEST_SKIP() << "no IPv6 loopback here";
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(
        config,
        Controller("named", "tcp = \"localhost:" + std::to_string(namePort) + "\"\n", 1, 300,
                   dir.Folder() + "named") +
            Controller("v6", "tcp = \"[::1]:" + std::to_string(v6Port) + "\"\nprotocol = \"rtu\"\n", 1, 300,
                       dir.Folder() + "v6") +
            Controller("nowhere", "tcp = \"no-such-host.invalid:502\"\n", 1, 3000, dir.Folder() + "nowhere"));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    ASSERT_TRUE(WaitFor([&] {
        return RecordsIn(dir.Folder() + "named") >= 3 && RecordsIn(dir.Folder() + "v6") >= 3 &&
               logger.Stderr().find("link tcp:no-such-host.invalid:502 down") != std::string::npos;
    })) << logger.Stderr();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(std::chrono::seconds(15)), 0) << logger.Stderr();
    const std::string err = logger.Stderr();

    qmp::LogReader named, v6;
    ASSERT_TRUE(named.Open(DayFilePath(dir.Folder() + "named")));
    ASSERT_TRUE(v6.Open(DayFilePath(dir.Folder() + "v6")));
    ExpectServed(named.Day(), 410, "named");
    ExpectServed(v6.Day(), 420, "v6");
    EXPECT_EQ(Count(err, "link tcp:localhost:" + std::to_string(namePort) + " up"), 1u) << err;
    EXPECT_EQ(Count(err, "link rtu-over-tcp:[::1]:" + std::to_string(v6Port) + " up"), 1u) << err;
    EXPECT_EQ(Count(err,
                    "link tcp:no-such-host.invalid:502 down: the host name no-such-host.invalid does not "
                    "resolve"),
              1u)
        << err;
    EXPECT_EQ(RecordsIn(dir.Folder() + "nowhere"), 0u);
}

// How many times path is opened while the watch lasts.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~OpenWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    int Opens() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(m_fd, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                m_opens += (e->mask & IN_OPEN) != 0;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        return m_opens;
    }

private:
    int m_fd = -1;
    int m_opens = 0;
};

// A pseudo-terminal has no RS-485 mode: the port and the setting are named,
// the port is opened again after the pause, and nothing is polled on it.
TEST(LoggerSerialLine, RefusedRs485ModeIsNamedAndRetried) {
    TempDir dir;
    atssim::SimController sim;
    Serve(sim, 190);
    const std::string link = dir.Folder() + "ttyATS";
    const std::string pty = sim.StartPty(atssim::Framing::Rtu, link);
    ASSERT_FALSE(pty.empty());
    OpenWatch watch(pty);
    ASSERT_TRUE(watch.Ok());
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, Controller("rs", "serial = \"" + link + "\"\nrs485 = true\nrts_delay_after_ms = 1\n", 1,
                                 300, dir.Folder() + "rs"));
    LoggerProcess logger(config, dir.Folder() + "stderr.txt");
    ASSERT_TRUE(logger.Started());
    const std::string down = "link serial:" + link + " down: the port refused the RS-485 mode (";
    ASSERT_TRUE(WaitFor([&] { return logger.Stderr().find(down) != std::string::npos; })) << logger.Stderr();
    // The first open and two more after the pauses of 1 and 2 s.
    EXPECT_TRUE(WaitFor([&] { return watch.Opens() >= 3; })) << watch.Opens();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    const std::string err = logger.Stderr();
    EXPECT_EQ(Count(err, down), 1u) << err;
    EXPECT_EQ(Count(err, "link serial:" + link + " up"), 0u) << err;
    EXPECT_EQ(sim.ReceivedCount(), 0u);
    EXPECT_EQ(RecordsIn(dir.Folder() + "rs"), 0u);
}

}  // namespace
