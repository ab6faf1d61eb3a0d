// ats-sim: a simulated ATS controller to try the panel against, by hand or
// from scripts. Serves Modbus TCP and/or RTU/ASCII on a serial device or a
// pseudo-terminal; scenarios come from options and from commands on stdin.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "base/version/AtsVersion.h"
#include "sim/SimController.h"
#include "sim/SimModel.h"

using atssim::Framing;
using atssim::LinkFault;
using atssim::SimController;

namespace {

// "set" and "get" reach every register the model holds.
constexpr long kLastRegister = atssim::SimModel::kRegisterCount - 1;

// Printed to stdout for --help and to stderr after a usage error.
const char kUsage[] =
    "usage: ats-sim [options]\n"
    "  --tcp [ADDR:]PORT     serve Modbus TCP (default 127.0.0.1:1502 when nothing else is served)\n"
    "  --rtu-over-tcp [ADDR:]PORT  serve RTU frames on TCP, as a serial device server passes them\n"
    "  --rtu [DEV]           RTU framing; with DEV, serve that serial device\n"
    "  --ascii [DEV]         ASCII framing; with DEV, serve that serial device\n"
    "  --pty PATH            create a pseudo-terminal, symlinked at PATH (framing from --rtu/--ascii)\n"
    "  --baud N              serial speed, and the line speed behind --rtu-over-tcp (default 9600)\n"
    "  --parity none|odd|even  the device's parity (default none)\n"
    "                        with --baud or --parity a serial line answers only requests sent at\n"
    "                        that speed and parity, as a real device does (on a pseudo-terminal\n"
    "                        none and even look alike)\n"
    "  --unit N              unit id (default 1)\n"
    "  --firmware WORD       firmware version word (default 23; also --version WORD)\n"
    "  --steady              no drift of measured values\n"
    "  --clamp               clamp parameter writes out of range instead of exception 03\n"
    "  --restart-silence MS  silence after a restart command (default 3000)\n"
    "  --duration SECONDS    stop by itself after that time\n"
    "  --version             print the program's version\n"
    "  --unpaced             serial and RTU over TCP: pass bytes at once instead of at the line's speed\n"
    "  --latency MS[:MAX]    wait MS (or a random time from MS to MAX) before each answer\n"
    "  --while-busy queue|drop  requests arriving while busy: answer later (default) or ignore\n"
    "  --answer-every N      answer only every N-th request\n"
    "  --busy MS             answer with exception 06 (busy) for the first MS\n"
    "  ATS_LINK_TRACE=1 in the environment prints every frame to stderr\n"
    "  --help\n";

// Printed for "help" and after any command that is not understood.
const char kCommands[] =
    "commands: help | input1-fail on|off | input2-fail on|off | generator on|off |\n"
    "  battery-absent on|off | alarm <bit> | clear | fault none|noanswer|delay <ms>|badcrc|exception "
    "<code>|wrongunit\n"
    "  | clamp on|off | steady on|off | version <word> | set <reg> <value> | get <reg> |\n"
    "  paced on|off | latency <ms> [<max ms>] | while-busy queue|drop | answer-every <n> | busy <ms> |\n"
    "  line | quit\n";

// Base 0 accepts "0x1F" as 31 and reads "010" as octal 8. Trailing text such as "12ms" fails, as
// do empty text and values outside min..max. out is left unchanged on failure.
bool ParseInt(const std::string& s, long min, long max, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // Cleared first so that an overflow (ERANGE) of this call is the one detected.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || *end != 0 || v < min || v > max) return false;
    out = v;
    return true;
}

// "5" or "5:20" (milliseconds).
bool ParseRange(const std::string& s, long& lo, long& hi) {
    auto colon = s.find(':');
    if (colon == std::string::npos) {
        if (!ParseInt(s, 0, 600000, lo)) return false;
        hi = lo;
        return true;
    }
    return ParseInt(s.substr(0, colon), 0, 600000, lo) && ParseInt(s.substr(colon + 1), lo, 600000, hi);
}

// Only on, 1, off and 0 are accepted; for anything else out is left unchanged.
bool OnOff(const std::string& s, bool& out) {
    if (s == "on" || s == "1")
        out = true;
    else if (s == "off" || s == "0")
        out = false;
    else
        return false;
    return true;
}

// "fault KIND [N]"; false when the words name no fault.
bool SetFault(SimController& sim, const std::string& kind, const std::string& number) {
    long n = 0;
    if (kind == "none")
        sim.SetFault(LinkFault::None);
    else if (kind == "noanswer")
        sim.SetFault(LinkFault::NoAnswer);
    else if (kind == "delay" && ParseInt(number, 0, 60000, n))
        sim.SetFault(LinkFault::Delay, static_cast<int>(n));
    else if (kind == "badcrc")
        sim.SetFault(LinkFault::BadChecksum);
    else if (kind == "exception" && ParseInt(number, 1, 127, n))
        sim.SetFault(LinkFault::Exception, 0, static_cast<int>(n));
    else if (kind == "wrongunit")
        sim.SetFault(LinkFault::WrongUnit);
    else
        return false;
    return true;
}

// Runs one stdin command; false for quit.
bool Command(SimController& sim, const std::string& line) {
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    long n = 0, m = 0;
    bool on = false;
    // A blank line is ignored without an answer.
    if (cmd.empty()) return true;
    if (cmd == "quit" || cmd == "exit") return false;
    if (cmd == "help") {
        std::fputs(kCommands, stdout);
    } else if (cmd == "input1-fail" && OnOff(a, on)) {
        sim.SetInput1Failure(on);
    } else if (cmd == "input2-fail" && OnOff(a, on)) {
        sim.SetInput2Failure(on);
    } else if (cmd == "generator" && OnOff(a, on)) {
        sim.SetGeneratorStart(on);
    } else if (cmd == "battery-absent" && OnOff(a, on)) {
        sim.SetBatteryAbsent(on);
    } else if (cmd == "alarm" && ParseInt(a, 0, 31, n)) {
        sim.RaiseAlarmBit(static_cast<int>(n));
    } else if (cmd == "clear") {
        sim.ClearAlarms();
    } else if (cmd == "fault" && SetFault(sim, a, b)) {
        // set; answered "ok" below
    } else if (cmd == "clamp" && OnOff(a, on)) {
        sim.SetClampWrites(on);
    } else if (cmd == "steady" && OnOff(a, on)) {
        sim.SetSteady(on);
    } else if (cmd == "version" && ParseInt(a, 0, 65535, n)) {
        sim.SetFirmwareVersion(static_cast<uint16_t>(n));
    } else if (cmd == "set" && ParseInt(a, 0, kLastRegister, n) && ParseInt(b, -32768, 65535, m)) {
        sim.SetRegister(static_cast<int>(n), static_cast<uint16_t>(m));
    } else if (cmd == "paced" && OnOff(a, on)) {
        sim.SetPaced(on);
    } else if (cmd == "latency" && ParseInt(a, 0, 600000, n) && (b.empty() || ParseInt(b, n, 600000, m))) {
        sim.SetLatency(static_cast<int>(n), static_cast<int>(b.empty() ? n : m));
    } else if (cmd == "while-busy" && (a == "queue" || a == "drop")) {
        sim.SetWhileBusy(a == "queue" ? atssim::WhileBusy::Queue : atssim::WhileBusy::Drop);
    } else if (cmd == "answer-every" && ParseInt(a, 1, 1000000, n)) {
        sim.SetAnswerEvery(static_cast<int>(n));
    } else if (cmd == "busy" && ParseInt(a, 0, 3600000, n)) {
        sim.SetBusyFor(static_cast<int>(n));
    } else if (cmd == "line") {
        atssim::LineSettings line = sim.CurrentLine();
        // The parity code indexes "NOE": 0 none, 1 odd, 2 even, as in SimOptions.
        std::printf("%d baud, %d%c%d, %.3f ms per character\n", line.baud, line.dataBits, "NOE"[line.parity],
                    line.stopBits, line.CharMs());
        std::fflush(stdout);
        return true;
    } else if (cmd == "get" && ParseInt(a, 0, kLastRegister, n)) {
        std::printf("%ld = %u\n", n, sim.GetRegister(static_cast<int>(n)));
        std::fflush(stdout);
        return true;
    } else {
        std::printf("unknown command: %s\n", line.c_str());
        std::fputs(kCommands, stdout);
        std::fflush(stdout);
        return true;
    }
    // Every command that reaches here is acknowledged with "ok", help included; "line" and "get"
    // print their own answer instead.
    std::puts("ok");
    std::fflush(stdout);
    return true;
}

// What the command line asks for.
struct SimOptions {
    std::string tcp, device, ptyPath;
    Framing tcpFraming = Framing::Tcp;  // of --tcp, or RTU for --rtu-over-tcp
    Framing framing = Framing::Rtu;
    long baud = 9600, unit = 1, version = 23, duration = 0, silence = 3000;
    int parity = 0;        // 0 none, 1 odd, 2 even
    bool ownLine = false;  // --baud or --parity given: other settings garble
    // Pacing is on unless --unpaced is given.
    bool steady = false, clamp = false, paced = true;
    long latencyMin = 0, latencyMax = 0, answerEvery = 1, busyMs = 0;
    atssim::WhileBusy whileBusy = atssim::WhileBusy::Queue;
};

// Exit code 2 is used for every usage error.
int BadUsage(const char* what) {
    std::fprintf(stderr, "ats-sim: %s\n%s", what, kUsage);
    return 2;
}

// Fills o from the command line; the exit code when the program ends here
// (help, version, a bad option), -1 to go on.
int ParseOptions(int argc, char** argv, SimOptions& o) {
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        // With optional set, a following word that starts with '-' is left as the next option, so
        // "--rtu --baud 9600" only sets framing. A missing value reads as "", which the parsers
        // reject.
        auto next = [&](bool optional) -> std::string {
            if (i + 1 < argc && (!optional || argv[i + 1][0] != '-')) return argv[++i];
            return "";
        };
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (opt == "--tcp" || opt == "--rtu-over-tcp") {
            // One socket: a Modbus TCP server or a device server, not both.
            if (!o.tcp.empty())
                return BadUsage("--tcp and --rtu-over-tcp serve one socket: give one of them once");
            // The value is taken even when it starts with '-'; its port is checked only in
            // StartLinks.
            o.tcp = next(false);
            o.tcpFraming = opt == "--tcp" ? Framing::Tcp : Framing::Rtu;
            if (o.tcp.empty()) return BadUsage((opt + " needs a port").c_str());
        } else if (opt == "--rtu" || opt == "--ascii") {
            o.framing = opt == "--rtu" ? Framing::Rtu : Framing::Ascii;
            std::string dev = next(true);
            // --rtu or --ascii without a device keeps a device named by an earlier option.
            if (!dev.empty()) o.device = dev;
        } else if (opt == "--pty") {
            o.ptyPath = next(false);
            if (o.ptyPath.empty()) return BadUsage("--pty needs a path");
        } else if (opt == "--baud") {
            if (!ParseInt(next(false), 1200, 115200, o.baud)) return BadUsage("bad --baud");
            o.ownLine = true;
        } else if (opt == "--parity") {
            const std::string p = next(false);
            if (p != "none" && p != "odd" && p != "even") return BadUsage("bad --parity");
            o.parity = p == "none" ? 0 : p == "odd" ? 1 : 2;
            o.ownLine = true;
        } else if (opt == "--unit") {
            if (!ParseInt(next(false), 1, 247, o.unit)) return BadUsage("bad --unit");
        } else if (opt == "--version" && (i + 1 >= argc || argv[i + 1][0] == '-')) {
            std::printf("ats-sim %s\n", ATS_VERSION);
            return 0;
        } else if (opt == "--firmware" || opt == "--version") {
            // "--version WORD" was the firmware option first; scripts keep working.
            if (!ParseInt(next(false), 0, 65535, o.version)) return BadUsage(("bad " + opt).c_str());
        } else if (opt == "--duration") {
            // The limit is one second to a year.
            if (!ParseInt(next(false), 1, 86400 * 365, o.duration)) return BadUsage("bad --duration");
        } else if (opt == "--restart-silence") {
            if (!ParseInt(next(false), 0, 600000, o.silence)) return BadUsage("bad --restart-silence");
        } else if (opt == "--unpaced") {
            o.paced = false;
        } else if (opt == "--latency") {
            if (!ParseRange(next(false), o.latencyMin, o.latencyMax)) return BadUsage("bad --latency");
        } else if (opt == "--while-busy") {
            std::string policy = next(false);
            if (policy != "queue" && policy != "drop") return BadUsage("bad --while-busy");
            o.whileBusy = policy == "queue" ? atssim::WhileBusy::Queue : atssim::WhileBusy::Drop;
        } else if (opt == "--answer-every") {
            if (!ParseInt(next(false), 1, 1000000, o.answerEvery)) return BadUsage("bad --answer-every");
        } else if (opt == "--busy") {
            if (!ParseInt(next(false), 0, 3600000, o.busyMs)) return BadUsage("bad --busy");
        } else if (opt == "--steady") {
            o.steady = true;
        } else if (opt == "--clamp") {
            o.clamp = true;
        } else {
            return BadUsage(("unknown option " + opt).c_str());
        }
    }
    // With no TCP, device or pseudo-terminal asked for, TCP on the local address is served; --rtu
    // or --ascii alone then change nothing served.
    if (o.tcp.empty() && o.device.empty() && o.ptyPath.empty()) o.tcp = "127.0.0.1:1502";
    return -1;
}

// Signals arrive through a descriptor, so threads never see them.
int BlockSignalsIntoDescriptor() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

// The socket line (the speed and parity behind --rtu-over-tcp) is always set. A line of its own,
// which answers only matching requests, is set only when --baud or --parity was given.
void Configure(SimController& sim, const SimOptions& o) {
    sim.SetUnitId(static_cast<int>(o.unit));
    sim.SetFirmwareVersion(static_cast<uint16_t>(o.version));
    sim.SetSteady(o.steady);
    sim.SetClampWrites(o.clamp);
    sim.SetRestartSilenceMs(static_cast<int>(o.silence));
    sim.SetPaced(o.paced);
    atssim::LineSettings socketLine;
    socketLine.baud = static_cast<int>(o.baud);
    socketLine.parity = o.parity;
    sim.SetSocketLine(socketLine);
    if (o.ownLine) {
        atssim::LineSettings own;
        own.baud = static_cast<int>(o.baud);
        own.parity = o.parity;
        sim.SetOwnLine(own);
    }
    sim.SetLatency(static_cast<int>(o.latencyMin), static_cast<int>(o.latencyMax));
    sim.SetWhileBusy(o.whileBusy);
    sim.SetAnswerEvery(static_cast<int>(o.answerEvery));
    // Busy answers are set only for a positive time.
    if (o.busyMs > 0) sim.SetBusyFor(static_cast<int>(o.busyMs));
}

// Opens every link asked for; the exit code when one fails, -1 when all are up.
int StartLinks(SimController& sim, const SimOptions& o) {
    if (!o.tcp.empty()) {
        std::string address = "127.0.0.1";
        std::string portText = o.tcp;
        // The last colon splits address from port, so "1502" alone listens on 127.0.0.1.
        if (auto colon = o.tcp.rfind(':'); colon != std::string::npos) {
            address = o.tcp.substr(0, colon);
            portText = o.tcp.substr(colon + 1);
        }
        long port = 0;
        // Port 0 is accepted. The port printed afterwards is the one StartTcp returns.
        if (!ParseInt(portText, 0, 65535, port)) return BadUsage("bad --tcp port");
        int bound = sim.StartTcp(address, static_cast<int>(port), o.tcpFraming);
        if (bound < 0) {
            std::fprintf(stderr, "ats-sim: cannot listen on %s:%ld: %s\n", address.c_str(), port,
                         std::strerror(errno));
            return 1;
        }
        if (o.tcpFraming == Framing::Tcp)
            std::printf("ats-sim: Modbus TCP on %s:%d, unit %ld\n", address.c_str(), bound, o.unit);
        else
            std::printf("ats-sim: Modbus RTU over TCP on %s:%d, unit %ld, line %s\n", address.c_str(), bound,
                        o.unit, o.paced ? (std::to_string(o.baud) + " baud 8N1").c_str() : "unpaced");
    }
    // Shared by the serial device and the pseudo-terminal, which both use the --rtu or --ascii
    // framing.
    const char* framingName = o.framing == Framing::Rtu ? "RTU" : "ASCII";
    if (!o.device.empty()) {
        if (!sim.StartSerial(o.device, o.framing, static_cast<int>(o.baud))) {
            std::fprintf(stderr, "ats-sim: cannot open %s\n", o.device.c_str());
            return 1;
        }
        std::printf("ats-sim: Modbus %s on %s at %ld baud, unit %ld\n", framingName, o.device.c_str(), o.baud,
                    o.unit);
    }
    if (!o.ptyPath.empty()) {
        std::string slave = sim.StartPty(o.framing, o.ptyPath);
        if (slave.empty()) {
            std::fprintf(stderr, "ats-sim: cannot create a pseudo-terminal\n");
            return 1;
        }
        std::printf("ats-sim: Modbus %s on pseudo-terminal %s (link %s), unit %ld\n", framingName,
                    slave.c_str(), o.ptyPath.c_str(), o.unit);
    }
    return -1;
}

// Serves until a signal, quit on stdin, or the end of the duration (0: none).
void RunCommandLoop(SimController& sim, int sigFd, long duration) {
    // With duration 0, end is now and is never checked.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
    bool stdinOpen = true;
    std::string line;
    for (;;) {
        // The wait is at most 500 ms and shrinks to the time left, e.g. 300 ms left gives a 300 ms
        // wait.
        int timeout = 500;
        if (duration > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            timeout = static_cast<int>(std::min<long long>(left.count(), 500));
        }
        // A negative descriptor makes poll skip the stdin entry once stdin has ended.
        pollfd fds[2] = {{sigFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        // An interrupted poll goes round again; any other failure ends serving.
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        // Any event on the signal descriptor ends serving; the signal itself is not read.
        if (fds[0].revents) break;
        if (fds[1].revents) {
            char buf[512];
            ssize_t r = read(0, buf, sizeof buf);
            if (r <= 0) {
                stdinOpen = false;  // no terminal (CI): serve until a signal
                continue;
            }
            bool quit = false;
            // Bytes are gathered across reads into one line. CR is dropped, characters past 256
            // are dropped, and the command runs at each LF. The rest of the buffer is skipped
            // after quit.
            for (ssize_t k = 0; k < r && !quit; ++k) {
                if (buf[k] == '\n') {
                    quit = !Command(sim, line);
                    line.clear();
                } else if (buf[k] != '\r' && line.size() < 256) {
                    line += buf[k];
                }
            }
            if (quit) break;
        }
    }
}

}  // namespace

// Options are parsed before signals are blocked, so help, version and usage errors exit at once.
int main(int argc, char** argv) {
    SimOptions options;
    if (int rc = ParseOptions(argc, argv, options); rc >= 0) return rc;
    const int sigFd = BlockSignalsIntoDescriptor();

    SimController sim;
    Configure(sim, options);
    // A link that fails to open ends the program with its exit code.
    if (int rc = StartLinks(sim, options); rc >= 0) return rc;
    std::puts("type 'help' for commands");
    std::fflush(stdout);

    RunCommandLoop(sim, sigFd, options.duration);
    // The simulator is stopped once serving ends, whatever ended it.
    sim.Stop();
    std::puts("ats-sim: stopped");
    return 0;
}
