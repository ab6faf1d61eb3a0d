// The master's own link trace, as a technician reads it in the field: with
// ATS_LINK_TRACE set, every frame it sends and receives and the outcome of
// every failed attempt, one line each on standard error; without it, nothing.
// The variable is read at start-up, so each case runs this program again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "ChildEnv.h"
#include "MbusPeers.h"
#include "link/mbus/mbus.h"

using mbus::Framing;
using mbustest::Chunk;
using mbustest::FakeSlave;
using mbustest::Reply;

namespace {

bool Child() {
    return std::getenv("MBUS_TRACE_CHILD") != nullptr;
}

// Runs this program's MbusTraceChild test with the trace on or off; its
// standard error, or nothing when it did not pass.
std::optional<std::string> RunChild(bool traceOn, const std::string& errPath) {
    ChildEnv env;
    env.Set("MBUS_TRACE_CHILD", "1");
    // A sharded run must not leave the child's one test to another shard.
    env.Unset("GTEST_SHARD_INDEX");
    env.Unset("GTEST_TOTAL_SHARDS");
    if (traceOn)
        env.Set("ATS_LINK_TRACE", "1");
    else
        env.Unset("ATS_LINK_TRACE");
    ChildArgs args{"mbus_tests", "--gtest_filter=MbusTraceChild.*"};
    char* const* envp = env.Envp();
    char* const* argv = args.Argv();
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (err < 0 || null < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
        alarm(60);  // bounded: a hung child dies
        execve("/proc/self/exe", argv, envp);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    unlink(errPath.c_str());
    return text.str();
}

}  // namespace

TEST(MbusTraceChild, ReadsThatAreAnsweredAndOneThatIsNot) {
    if (!Child()) GTEST_SKIP() << "runs in the child of an MbusTrace test";
    // The first request is answered, the second never.
    FakeSlave fake(Framing::Rtu, [](const mbus::Request& r, uint16_t tid, int index) {
        if (index > 0) return Reply{};
        return Reply{{Chunk{FakeSlave::Frame(Framing::Rtu, r.unit, tid, FakeSlave::ReadAnswer(r, 7)), 0}},
                     false};
    });
    MbusSerialLine line;
    line.port = fake.Path();
    MBUS_HANDLE h = Mbus_SerialOpen(line, nullptr);
    ASSERT_NE(h, nullptr);
    uint16_t regs[4] = {};
    ASSERT_EQ(Mbus_Read03(h, 1, 106, 2, regs, 4, 200, 0), 2);
    ASSERT_EQ(Mbus_Read03(h, 1, 108, 1, regs, 4, 100, 1), MBUS_ERR_TIMEOUT);
    Mbus_ComClose(h);
}

TEST(MbusTrace, EachFrameAndEachFailedAttemptIsOneLine) {
    if (Child()) GTEST_SKIP() << "runs in the parent";
    const auto run = RunChild(true, ::testing::TempDir() + "mbus-trace-on.txt");
    ASSERT_TRUE(run.has_value());
    const std::string& err = *run;
    // The request and the answer as bytes on the wire, CRC included.
    EXPECT_NE(err.find("master > rtu 01 03 00 6A 00 02 E4 17\n"), std::string::npos) << err;
    EXPECT_NE(err.find("master < rtu 01 03 04 00 07 00 08"), std::string::npos) << err;
    // The unanswered read: both attempts sent, both reported.
    EXPECT_NE(err.find("master > rtu 01 03 00 6C 00 01"), std::string::npos) << err;
    EXPECT_NE(err.find("attempt 1/2: "), std::string::npos) << err;
    EXPECT_NE(err.find("attempt 2/2: "), std::string::npos) << err;
    // Every line stamped and whole.
    std::istringstream lines(err);
    int count = 0;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("master") == std::string::npos) continue;
        ++count;
        EXPECT_EQ(l.rfind("[", 0), 0u) << l;
        EXPECT_NE(l.find(" ms] master "), std::string::npos) << l;
    }
    EXPECT_GE(count, 5);
}

TEST(MbusTrace, NothingWithoutTheVariable) {
    if (Child()) GTEST_SKIP() << "runs in the parent";
    const auto run = RunChild(false, ::testing::TempDir() + "mbus-trace-off.txt");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->find("master"), std::string::npos) << *run;
}
