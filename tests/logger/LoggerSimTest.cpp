// The ats-logger program end to end: simulated controllers on loopback TCP,
// the program run as its own process with a configuration file, its day files
// read back with the viewer's reader, and its messages read from stderr.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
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

}  // namespace
