// The simulated controller through the master, as the panel sees it, and the
// ats-sim program run as a person or a script would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "ChildEnv.h"
#include "link/mbus/mbus.h"
#include "params/core/ParamCatalogue.h"
#include "sim/SimController.h"

using atssim::SimController;

namespace {

class SimOverTcp : public ::testing::Test {
protected:
    void SetUp() override {
        sim.SetSteady(true);
        // StartTcp returns the port it listens on; the fixture needs a positive port, then
        // connects to it with a 2000 ms open time-out.
        int port = sim.StartTcp();
        ASSERT_GT(port, 0);
        h = Mbus_TcpOpen("127.0.0.1", port, 2000);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { Mbus_TcpClose(h); }

    // Members are destroyed in reverse order, so sim outlives the handle closed in TearDown.
    SimController sim;
    MBUS_HANDLE h = nullptr;
    // Shared reply buffer; its 128 words are passed as the size to each read.
    uint16_t buf[128] = {};
};

// Every catalogue parameter is read with its own one-register request, and each must come back as
// its catalogue default.
TEST_F(SimOverTcp, ParameterDialogReadsEachParameterAlone) {
    int n = 0;
    for (const ParamGroup& g : ParamCatalogue()) {
        for (const ParamDef& p : g.m_params) {
            // Across these tests the arguments are unit, start register, count, reply buffer, its
            // size in words, time-out in ms, then a last small number; the return is the count of
            // registers read.
            ASSERT_EQ(Mbus_Read03(h, 1, static_cast<int>(p.m_nAddress), 1, buf, 128, 1000, 3), 1)
                << p.m_nAddress;
            EXPECT_EQ(buf[0], static_cast<uint16_t>(p.m_nDefault)) << p.m_nAddress;
            ++n;
        }
    }
    // The groups hold 46 parameters together, so adding or removing one in the catalogue changes
    // this count.
    EXPECT_EQ(n, 46);
    // 105, 127 and 128 are holes between parameters; the read gets -2, matching exception 2 from
    // the model for the same addresses.
    for (int hole : {105, 127, 128}) EXPECT_EQ(Mbus_Read03(h, 1, hole, 1, buf, 128, 1000, 3), -2) << hole;
}

TEST_F(SimOverTcp, WriteOutOfRangeIsRefusedOrClamped) {
    // The refusal is reported as -3, matching the model's exception 3, and register 109 keeps 250.
    EXPECT_EQ(Mbus_Write06(h, 1, 109, 300, 300, 3), -3);
    EXPECT_EQ(sim.GetRegister(109), 250);
    // With clamping on, the same 300 is stored as 260, the top of 109's range, and the write
    // succeeds.
    sim.SetClampWrites(true);
    EXPECT_GT(Mbus_Write06(h, 1, 109, 300, 300, 3), 0);
    EXPECT_EQ(sim.GetRegister(109), 260);
    // Only the accepted write is recorded, and with the clamped value, not the requested 300.
    ASSERT_EQ(sim.Writes().size(), 1u);
    EXPECT_EQ(sim.Writes()[0].value, 260);
    sim.ClearWrites();
    EXPECT_TRUE(sim.Writes().empty());
}

TEST_F(SimOverTcp, AlarmResetCommand) {
    // Bit 0 lands in register 41 as 0x0001, bit 21 in register 42 as 1 << (21 - 16) = 0x0020.
    sim.RaiseAlarmBit(0);
    sim.RaiseAlarmBit(21);
    ASSERT_EQ(Mbus_Read03(h, 1, 41, 4, buf, 64, 1000, 2), 4);
    EXPECT_EQ(buf[0], 0x0001);
    EXPECT_EQ(buf[1], 0x0020);
    // Command 1 written to register 199 clears both alarm registers.
    EXPECT_GT(Mbus_Write06(h, 1, 199, 1, 300, 3), 0);
    ASSERT_EQ(Mbus_Read03(h, 1, 41, 2, buf, 64, 1000, 2), 2);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
}

TEST_F(SimOverTcp, RestartGoesSilentThenComesBackWithItsParameters) {
    sim.SetRestartSilenceMs(1500);
    // A parameter is changed first so the restart can be shown to keep it.
    ASSERT_GT(Mbus_Write06(h, 1, 107, 199, 300, 3), 0);
    // Command 2 to register 199 restarts the simulated controller, which then stays silent for the
    // 1500 ms set above.
    EXPECT_GT(Mbus_Write06(h, 1, 199, 2, 300, 3), 0);
    // A read with a 100 ms time-out straight after the restart falls inside the silence.
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 100, 0), MBUS_ERR_TIMEOUT);
    // Back within a generous bound; not a timing assertion, just no hang.
    int result = 0;
    // Up to 100 reads of 100 ms each, about 10 s, against a 1500 ms silence.
    for (int i = 0; i < 100 && result != 1; ++i) result = Mbus_Read03(h, 1, 107, 1, buf, 64, 100, 0);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(buf[0], 199);
}

TEST_F(SimOverTcp, UnitIdMustMatch) {
    // Over TCP a request for the wrong unit is answered, reported as -11, rather than ignored as
    // on a serial line below.
    sim.SetUnitId(7);
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 300, 0), -11);
    EXPECT_EQ(Mbus_Read03(h, 7, 0, 2, buf, 64, 300, 0), 2);
}

TEST_F(SimOverTcp, ServesSeveralClientsAtOnce) {
    int port = 0;
    // A second, non-steady controller of its own serves these clients; only the fixture's buf is
    // shared.
    SimController other;
    port = other.StartTcp();
    std::vector<MBUS_HANDLE> handles;
    // All four connections are open together before any is read, so the server must hold them at
    // once.
    for (int i = 0; i < 4; ++i) handles.push_back(Mbus_TcpOpen("127.0.0.1", port, 2000));
    for (MBUS_HANDLE x : handles) {
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(Mbus_Read03(x, 1, 0, 2, buf, 64, 1000, 0), 2);
    }
    for (MBUS_HANDLE x : handles) Mbus_TcpClose(x);
    other.Stop();
    other.Stop();  // idempotent
}

TEST(SimServing, ServesAgainAfterStop) {
    SimController sim;
    // Two rounds show that a stopped controller can start listening again.
    for (int round = 0; round < 2; ++round) {
        int port = sim.StartTcp();
        ASSERT_GT(port, 0);
        EXPECT_EQ(sim.StartTcp(), -1);  // one listener at a time
        MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", port, 2000);
        uint16_t buf[4];
        EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 4, 1000, 0), 2) << round;
        // Stop ends the server while this client is still connected.
        sim.Stop();
        // After Stop the read fails with zero or a negative code instead of an answer.
        EXPECT_LE(Mbus_Read03(h, 1, 0, 2, buf, 4, 1000, 0), 0);
        Mbus_TcpClose(h);
    }
}

TEST(SimPty, StableLinkPathAndSerialFraming) {
    // The pid in the name keeps test processes running side by side from sharing a link path.
    std::string link = ::testing::TempDir() + "ats-sim-tty-" + std::to_string(getpid());
    SimController sim;
    // StartPty returns the pty's slave path and makes link a symbolic link to it; empty means it
    // failed.
    std::string slave = sim.StartPty(atssim::Framing::Rtu, link);
    ASSERT_FALSE(slave.empty());
    char target[256] = {};
    // readlink does not terminate the string, so the buffer is zeroed and one byte is held back.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(slave, target);
    // The protocol is chosen with no handle, before Mbus_ComOpen opens the port.
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
    MBUS_HANDLE h = Mbus_ComOpen(link.c_str());
    ASSERT_NE(h, nullptr);
    uint16_t buf[64];
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 500, 3), 2);
    // Register 0 holds 25 at power-up, as in the model tests.
    EXPECT_EQ(buf[0], 25);
    // A request for another unit is not answered on a serial line.
    EXPECT_EQ(Mbus_Read03(h, 9, 0, 2, buf, 64, 100, 0), MBUS_ERR_TIMEOUT);
    Mbus_ComClose(h);
    sim.Stop();
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link goes with the simulator
}

TEST(SimPty, NeverReplacesAFileAtTheLinkPath) {
    std::string path = ::testing::TempDir() + "ats-sim-file-" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
    SimController sim;
    // The return is ignored; what counts is that the regular file at the path survives start and
    // stop.
    sim.StartPty(atssim::Framing::Ascii, path);
    sim.Stop();
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    unlink(path.c_str());
}

// ats-sim as a child process with pipes on stdin and stdout.
class SimProgram {
public:
    // With traceTo, the program runs with the link trace on and its standard
    // error goes to that file.
    explicit SimProgram(std::vector<std::string> args, bool pipeStdin, const std::string& traceTo = "") {
        // The environment and argument arrays are built before fork, so the child only calls dup2,
        // open, close, execve and _exit.
        ChildEnv env;
        // Unsetting the variable keeps a value inherited from the test's own environment from
        // turning the trace on.
        if (traceTo.empty())
            env.Unset("ATS_LINK_TRACE");
        else
            env.Set("ATS_LINK_TRACE", "1");
        const std::string exe = std::string(ATS_BIN_DIR) + "/ats-sim";
        args.insert(args.begin(), exe);
        ChildArgs childArgs(std::move(args));
        char* const* envp = env.Envp();
        char* const* argv = childArgs.Argv();
        int in[2], out[2];
        // On pipe failure no child is started: m_in stays -1 and m_out null, so Line returns
        // empty.
        if (pipe(in) != 0 || pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // Without piped input the child's standard input is /dev/null and it sees end of input
            // at once.
            if (pipeStdin) {
                dup2(in[0], 0);
            } else {
                int devnull = open("/dev/null", O_RDONLY);
                dup2(devnull, 0);
            }
            dup2(out[1], 1);
            if (!traceTo.empty()) {
                // O_TRUNC makes each traced run start with an empty file.
                int err = open(traceTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(err, 2);
            }
            // The child closes the write end of its input so that it sees end of file once the
            // parent closes m_in.
            close(in[1]);
            close(out[0]);
            execve(exe.c_str(), argv, envp);
            // Reached only if execve fails; Wait then reports 127.
            _exit(127);
        }
        // With out[1] closed in the parent, fgets on m_out sees end of file when the child exits.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = fdopen(out[0], "r");
    }
    // A child still running is killed and reaped; after a successful Wait m_pid is -1 and this is
    // skipped.
    ~SimProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_in >= 0) close(m_in);
        if (m_out) std::fclose(m_out);
    }
    // One line of the child's output with its newline kept, or empty at end of file; a line over
    // 511 characters comes back in pieces.
    std::string Line() {
        char buf[512];
        if (!m_out || !std::fgets(buf, sizeof buf, m_out)) return "";
        return buf;
    }
    // One write call; the result is not checked.
    void Send(const std::string& s) { [[maybe_unused]] ssize_t w = write(m_in, s.data(), s.size()); }
    // Exit status, waiting at most about 20 s.
    int Wait() {
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A death by signal gives 128 plus its number, so SIGKILL (9) gives 137; -1 means
                // it was still running after 2000 polls of 10 ms.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    pid_t Pid() const { return m_pid; }

private:
    // -1 when there is no child, either because fork was not reached or Wait has reaped it.
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
};

int PortFrom(const std::string& line) {
    auto colon = line.rfind(':', line.find(", unit"));
    // No colon gives -1 and non-digits after it give 0, both failing the callers' ASSERT_GT.
    return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
}

TEST(SimProgram, ServesTcpWithoutStdinUntilSigterm) {
    // Input is /dev/null, so the program must keep serving after end of input; --version sets the
    // second word of the identification read.
    SimProgram p({"--tcp", "127.0.0.1:0", "--version", "258", "--duration", "60"}, false);
    std::string first = p.Line();
    int port = PortFrom(first);
    ASSERT_GT(port, 0) << first;
    MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", port, 2000);
    ASSERT_NE(h, nullptr);
    uint16_t buf[64];
    ASSERT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 1000, 3), 2);
    EXPECT_EQ(buf[0], 25);
    EXPECT_EQ(buf[1], 258);
    Mbus_TcpClose(h);
    // SIGTERM ends it with status 0.
    kill(p.Pid(), SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
}

// A serial device server: RTU frames on the socket, read by the master as
// one, and one socket only.
TEST(SimProgram, ServesRtuOverTcp) {
    // --firmware sets the same identification word that --version sets above.
    SimProgram p({"--rtu-over-tcp", "127.0.0.1:0", "--firmware", "301", "--duration", "60"}, false);
    const std::string first = p.Line();
    EXPECT_NE(first.find("RTU over TCP"), std::string::npos) << first;
    const int port = PortFrom(first);
    ASSERT_GT(port, 0) << first;
    // This handle is closed with Mbus_TcpClose like a plain TCP one.
    MBUS_HANDLE h = Mbus_RtuOverTcpOpen("127.0.0.1", port, 2000);
    ASSERT_NE(h, nullptr);
    uint16_t buf[64];
    ASSERT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 1000, 3), 2);
    EXPECT_EQ(buf[0], 25);
    EXPECT_EQ(buf[1], 301);
    Mbus_TcpClose(h);
    kill(p.Pid(), SIGTERM);
    EXPECT_EQ(p.Wait(), 0);

    // Asking for both socket transports at once is refused with status 2, as the bad options below
    // are.
    SimProgram both({"--tcp", "127.0.0.1:0", "--rtu-over-tcp", "127.0.0.1:0"}, false);
    EXPECT_EQ(both.Wait(), 2);
}

TEST(SimProgram, CommandsOnStdin) {
    SimProgram p({"--tcp", "127.0.0.1:0", "--steady", "--duration", "60"}, true);
    int port = PortFrom(p.Line());
    ASSERT_GT(port, 0);
    p.Line();  // the hint about help
    // Each command gets one reply line, read before the next command so replies stay in step with
    // requests.
    p.Send("set 41 5\n");
    EXPECT_EQ(p.Line(), "ok\n");
    p.Send("get 41\n");
    EXPECT_EQ(p.Line(), "41 = 5\n");
    // The device answers reads with exception 4, reported as -4, until fault none.
    p.Send("fault exception 4\n");
    EXPECT_EQ(p.Line(), "ok\n");
    MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", port, 2000);
    uint16_t buf[64];
    EXPECT_EQ(Mbus_Read03(h, 1, 41, 1, buf, 64, 1000, 0), -4);
    p.Send("fault none\n");
    EXPECT_EQ(p.Line(), "ok\n");
    EXPECT_EQ(Mbus_Read03(h, 1, 41, 1, buf, 64, 1000, 0), 1);
    EXPECT_EQ(buf[0], 5);
    Mbus_TcpClose(h);
    // An unknown command is echoed back in the reply.
    p.Send("bogus\n");
    EXPECT_EQ(p.Line(), "unknown command: bogus\n");
    p.Send("quit\n");
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, AsciiOnAPty) {
    std::string link = ::testing::TempDir() + "ats-sim-prog-" + std::to_string(getpid());
    SimProgram p({"--ascii", "--pty", link, "--duration", "60"}, false);
    std::string first = p.Line();
    ASSERT_NE(first.find("ASCII"), std::string::npos) << first;
    Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_ASCII);
    MBUS_HANDLE h = Mbus_ComOpen(link.c_str());
    ASSERT_NE(h, nullptr);
    uint16_t buf[64];
    // Fifteen registers from 11, that is 11 through 25, in one request.
    EXPECT_EQ(Mbus_Read03(h, 1, 11, 15, buf, 64, 1000, 3), 15);
    Mbus_ComClose(h);
    kill(p.Pid(), SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, DurationStopsItByItself) {
    const auto started = std::chrono::steady_clock::now();
    // --duration is in seconds; the run must end by itself and not before about 900 ms.
    SimProgram p({"--tcp", "127.0.0.1:0", "--duration", "1"}, false);
    ASSERT_GT(PortFrom(p.Line()), 0);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

TEST(SimProgram, RefusesBadOptions) {
    // Each list is bad on its own: unit 300, --tcp with no address, an unknown option, latencies
    // "50:10" and "-1", an unknown while-busy mode, answer-every 0 and a non-numeric busy.
    for (std::vector<std::string> args : {std::vector<std::string>{"--unit", "300"},
                                          {"--tcp"},
                                          {"--what"},
                                          {"--latency", "50:10"},
                                          {"--latency", "-1"},
                                          {"--while-busy", "maybe"},
                                          {"--answer-every", "0"},
                                          {"--busy", "x"}}) {
        SimProgram p(args, false);
        EXPECT_EQ(p.Wait(), 2) << args[0];
    }
}

TEST(SimProgram, DeviceBehavioursFromOptionsAndPrompt) {
    SimProgram p({"--tcp", "127.0.0.1:0", "--steady", "--latency", "150", "--duration", "60"}, true);
    int port = PortFrom(p.Line());
    ASSERT_GT(port, 0);
    p.Line();  // the hint about help
    MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", port, 2000);
    ASSERT_NE(h, nullptr);
    uint16_t buf[64];
    // Late by 150 ms: a 50 ms time-out misses it, a longer one gets it.
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 50, 0), MBUS_ERR_TIMEOUT);
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 2000, 0), 2);
    EXPECT_EQ(buf[0], 25);
    p.Send("latency 0\n");
    EXPECT_EQ(p.Line(), "ok\n");
    // With answer-every 2 the next request goes unanswered and the one after it is answered, as
    // the two reads show.
    p.Send("answer-every 2\n");
    EXPECT_EQ(p.Line(), "ok\n");
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 100, 0), MBUS_ERR_TIMEOUT);
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 1000, 0), 2);
    p.Send("answer-every 1\n");
    EXPECT_EQ(p.Line(), "ok\n");
    // busy 60000 makes reads fail with -6 until busy 0.
    p.Send("busy 60000\n");
    EXPECT_EQ(p.Line(), "ok\n");
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 1000, 0), -6);
    p.Send("busy 0\n");
    EXPECT_EQ(p.Line(), "ok\n");
    EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 1000, 0), 2);
    // Each setting is accepted; latency also takes a pair of values.
    for (const char* cmd : {"while-busy drop\n", "while-busy queue\n", "paced off\n", "latency 1 5\n"}) {
        p.Send(cmd);
        EXPECT_EQ(p.Line(), "ok\n") << cmd;
    }
    // With the pair reversed the line is refused and the command list follows.
    p.Send("latency 5 1\n");
    EXPECT_EQ(p.Line(), "unknown command: latency 5 1\n");
    p.Line();  // the command list, two lines
    p.Line();
    p.Line();
    Mbus_TcpClose(h);
    p.Send("quit\n");
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, TraceGoesToStandardErrorOnlyWhenAskedFor) {
    std::string trace = ::testing::TempDir() + "ats-sim-trace-" + std::to_string(getpid());
    // The traced run comes first; the untraced run checks only that the program still serves and
    // exits 0.
    for (bool on : {true, false}) {
        std::string link = ::testing::TempDir() + "ats-sim-trace-tty-" + std::to_string(getpid());
        std::vector<std::string> args{"--rtu", "--pty", link, "--duration", "60"};
        // Only with the trace path does the constructor set ATS_LINK_TRACE and send standard error
        // to that file.
        std::unique_ptr<SimProgram> p =
            on ? std::make_unique<SimProgram>(args, false, trace) : std::make_unique<SimProgram>(args, false);
        ASSERT_NE(p->Line().find("RTU"), std::string::npos);
        Mbus_SetProtocol(nullptr, MBUS_PROTOCOL_RTU);
        MBUS_HANDLE h = Mbus_ComOpen(link.c_str());
        ASSERT_NE(h, nullptr);
        uint16_t buf[64];
        EXPECT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 1000, 3), 2);
        Mbus_ComClose(h);
        kill(p->Pid(), SIGTERM);
        EXPECT_EQ(p->Wait(), 0);
        if (!on) continue;
        FILE* f = std::fopen(trace.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string text;
        char line[512];
        while (std::fgets(line, sizeof line, f)) text += line;
        std::fclose(f);
        unlink(trace.c_str());
        // The trace must hold one line for the request received (<) and one for the answer sent
        // (>), each after a stamp ending " ms]"; the answer is matched by its start only.
        EXPECT_NE(text.find(" ms] sim < rtu 01 03 00 00 00 02 C4 0B\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" ms] sim > rtu 01 03 04 00 19 00 17"), std::string::npos) << text;
    }
}

}  // namespace

TEST(SimProgram, FirmwareOptionSetsTheIdentificationWord) {
    SimProgram p({"--tcp", "127.0.0.1:0", "--firmware", "301", "--duration", "60"}, false);
    int port = PortFrom(p.Line());
    ASSERT_GT(port, 0);
    MBUS_HANDLE h = Mbus_TcpOpen("127.0.0.1", port, 2000);
    ASSERT_NE(h, nullptr);
    uint16_t buf[64];
    ASSERT_EQ(Mbus_Read03(h, 1, 0, 2, buf, 64, 1000, 3), 2);
    EXPECT_EQ(buf[1], 301);
    Mbus_TcpClose(h);
    kill(p.Pid(), SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
}
