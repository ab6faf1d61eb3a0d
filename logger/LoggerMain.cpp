// ats-logger: logs one or many switch controllers round the clock, without a
// desktop. Stops on SIGTERM / SIGINT with every file whole; SIGHUP re-reads
// the configuration (a faulty one is refused and the running one kept).
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "base/AppPaths.h"
#include "base/version/AtsVersion.h"
#include "logger/LoggerConfig.h"
#include "logger/Messages.h"
#include "logger/Scan.h"
#include "logger/Service.h"
#include "logger/WebAuth.h"

namespace {

// Printed by --help on standard output, and after every usage error on standard error.
const char* kUsage =
    "usage: ats-logger --config FILE [--check]\n"
    "       ats-logger --scan SERIAL_DEVICE [--units A-B]\n"
    "       ats-logger --scan-tcp HOST:PORT [--units A-B] [--rtu]\n"
    "       ats-logger --hash-password USER\n"
    "  --config FILE   the TOML configuration\n"
    "  --check         only check the configuration and exit\n"
    "  --scan DEVICE   find the controllers on a serial line (every speed, parity and framing)\n"
    "  --scan-tcp HOST:PORT  find the controllers behind a Modbus TCP address\n"
    "  --units A-B     the unit ids to try (1-247)\n"
    "  --rtu           with --scan-tcp: a serial device server passing RTU frames\n"
    "  --hash-password USER  read a password and print the auth_file line of USER\n"
    "  --version       print the program's version\n";

// Configuration and descriptors, or false with every error reported.
bool Load(const std::string& path, logger::IMessageSink& messages, logger::LoggerConfig& config,
          std::vector<logger::LinkWorker::Controller>& out, std::vector<logger::WebLanguage>& web) {
    // Language files are looked up beside the executable, not in the working directory, so the
    // result does not depend on where the service starts.
    const std::string languageDir = AppPaths::Join(AppPaths::ExecutableDir(), "Language");
    logger::ConfigResult result = logger::LoadConfigFile(path, languageDir);
    // A copy, so the errors from building languages and controllers join those of the file itself,
    // and one check at the end decides.
    std::vector<std::string> errors = result.errors;
    // Languages and controllers are built only from a file that loaded without errors; a failed
    // file reports only its own errors.
    if (result.Ok()) {
        logger::BuildWebLanguages(result.config, languageDir, web, errors);
        logger::BuildControllers(result.config, out, errors);
    }
    // The configuration is handed back even when loading failed; callers go by the return value
    // before using it.
    config = result.config;
    // Warnings are reported first, then errors, each as its own message; warnings alone never make
    // the load fail.
    for (const auto& w : result.warnings) messages.Message(logger::Severity::Warning, w);
    for (const auto& e : errors) messages.Message(logger::Severity::Error, e);
    return errors.empty();
}

// ParseArguments fills this, and main picks one of three modes from it: password hash, scan, or
// logging with a configuration.
struct Arguments {
    std::string hashUser;
    std::string configPath;
    bool checkOnly = false;
    bool scan = false;
    logger::ScanRequest scanRequest;
};

// Exit code 2 marks a wrong command line, the same code main returns for a refused configuration.
int UsageError(const std::string& why) {
    std::cerr << "ats-logger: " << why << "\n" << kUsage;
    return 2;
}

// The exit code when the program ends here (version, help, a bad argument),
// -1 to go on.
int ParseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        // An option that needs a value but comes last fails the i + 1 < argc test and falls
        // through to the unknown-argument branch.
        if (opt == "--config" && i + 1 < argc) {
            args.configPath = argv[++i];
        } else if (opt == "--check") {
            args.checkOnly = true;
        } else if (opt == "--scan" && i + 1 < argc) {
            args.scan = true;
            args.scanRequest.device = argv[++i];
        } else if (opt == "--scan-tcp" && i + 1 < argc) {
            args.scan = true;
            args.scanRequest.socket = true;
            // An empty reason means host and port were parsed; otherwise the reason is quoted in
            // the usage error.
            const std::string why =
                logger::ParseEndpoint(argv[++i], args.scanRequest.host, args.scanRequest.port);
            if (!why.empty()) return UsageError("--scan-tcp takes HOST:PORT: " + why);
        } else if (opt == "--units" && i + 1 < argc) {
            // On failure argv[i] is the range text itself, since i was already advanced.
            if (!logger::ParseUnitRange(argv[++i], args.scanRequest.firstUnit, args.scanRequest.lastUnit))
                return UsageError(std::string("--units takes a range A-B within 1-247, not \"") + argv[i] +
                                  "\"");
        } else if (opt == "--hash-password" && i + 1 < argc) {
            args.hashUser = argv[++i];
        } else if (opt == "--rtu") {
            args.scanRequest.rtu = true;
        } else if (opt == "--version") {
            std::cout << "ats-logger " << ATS_VERSION << "\n";
            return 0;
        } else if (opt == "--help" || opt == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "ats-logger: unknown argument \"" << opt << "\"\n" << kUsage;
            return 2;
        }
    }
    // The mode checks run after every argument is read, so the order of the options does not
    // matter.
    if (!args.hashUser.empty()) {
        if (args.scan || !args.configPath.empty() || args.checkOnly)
            return UsageError("--hash-password goes alone");
        return -1;
    }
    if (args.scan) {
        if (!args.configPath.empty() || args.checkOnly) return UsageError("--scan does not go with --config");
        if (args.scanRequest.rtu && !args.scanRequest.socket) return UsageError("--rtu goes with --scan-tcp");
        return -1;
    }
    // Any unit range other than 1-247, and any --rtu, counts as given and is refused without a
    // scan.
    if (args.scanRequest.rtu || args.scanRequest.firstUnit != 1 || args.scanRequest.lastUnit != 247)
        return UsageError("--units and --rtu go with --scan or --scan-tcp");
    // Logging is the only mode left, and it cannot run without a file.
    if (args.configPath.empty()) {
        std::cerr << "ats-logger: --config FILE is required\n" << kUsage;
        return 2;
    }
    return -1;
}

// The signals are taken by sigwait only; every thread started from here on
// inherits the mask.
void BlockSignals(sigset_t& signals) {
    // Only these three signals are blocked, and sigwait in ServeUntilStopped is the one place they
    // are handled.
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, a write to a socket whose peer has gone returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
}

// A socket per link and a file per controller: a large fleet needs more than
// the usual soft limit of 1024 descriptors.
void RaiseFileLimit() {
    struct rlimit files {};
    // Only the soft limit is raised, up to the hard one; if either call fails, the limit stays as
    // it was and nothing is reported.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

// Reloads the configuration on SIGHUP; returns on SIGINT or SIGTERM with the
// service stopped.
void ServeUntilStopped(logger::Service& service, const sigset_t& signals, const std::string& configPath,
                       logger::IMessageSink& messages) {
    for (;;) {
        int sig = 0;
        // A failed sigwait is simply retried.
        if (sigwait(&signals, &sig) != 0) continue;
        if (sig == SIGHUP) {
            // Fresh objects, so a refused file leaves the running service and its configuration
            // untouched.
            logger::LoggerConfig freshConfig;
            std::vector<logger::LinkWorker::Controller> fresh;
            std::vector<logger::WebLanguage> web;
            if (!Load(configPath, messages, freshConfig, fresh, web)) {
                messages.Message(logger::Severity::Error,
                                 "configuration not reloaded; the running one stays");
                continue;
            }
            // Reached only after Load succeeded; the link count reported next is read from the
            // service after the restart.
            service.Start(freshConfig, std::move(fresh), std::move(web));
            messages.Message(
                logger::Severity::Info,
                "configuration reloaded: " + std::to_string(service.Workers().size()) + " link(s)");
            continue;
        }
        // Any signal but SIGHUP is SIGINT or SIGTERM, the only others in the set.
        messages.Message(logger::Severity::Info,
                         std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
        service.Stop();
        messages.Message(logger::Severity::Info, "stopped; every log file closed");
        return;
    }
}

// One line of standard input, without echo when it is a terminal.
bool ReadSecret(const char* prompt, std::string& out) {
    // The prompt and the echo change apply only to a terminal, so a piped password is read as one
    // plain line.
    const bool terminal = ::isatty(0);
    termios saved{};
    if (terminal) {
        std::cerr << prompt << std::flush;
        ::tcgetattr(0, &saved);
        termios quiet = saved;
        // Echo is switched off, and TCSAFLUSH also drops any input typed before the prompt.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    // An empty line still counts as read; end of input gives false.
    const bool ok = static_cast<bool>(std::getline(std::cin, out));
    // Echo is restored whether or not a line was read; the newline stands in for the one the user
    // typed unseen.
    if (terminal) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    // A line ending in CR LF would otherwise keep the CR inside the password.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return ok;
}

// Prints the auth_file line of user for a password read from standard input.
int HashPassword(const std::string& user) {
    std::string password, again;
    // An empty password is refused just like a missing one.
    if (!ReadSecret("Password: ", password) || password.empty()) {
        std::cerr << "ats-logger: no password given\n";
        return 2;
    }
    // The second entry is asked for only on a terminal; piped input gives the password once.
    if (::isatty(0) && (!ReadSecret("Again: ", again) || again != password)) {
        std::cerr << "ats-logger: the passwords differ\n";
        return 2;
    }
    // An empty line back means the user name was refused.
    const std::string line = logger::MakeAuthLine(user, password);
    if (line.empty()) {
        std::cerr << "ats-logger: a user name is letters, digits, '-', '_', '.' and '@' (at most 64)\n";
        return 2;
    }
    std::cout << line << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    // Version, help and usage errors end here, each with its own exit code.
    if (int rc = ParseArguments(argc, argv, args); rc >= 0) return rc;
    // Hashing and scanning run before the signals are blocked, so Ctrl-C stops them the usual way.
    if (!args.hashUser.empty()) return HashPassword(args.hashUser);
    if (args.scan) return logger::RunScan(args.scanRequest, std::cout, std::cerr);
    sigset_t signals;
    // This must come before Service starts any thread, so every thread inherits the mask and the
    // signals reach only sigwait.
    BlockSignals(signals);
    RaiseFileLimit();

    logger::StderrSink messages;
    logger::LoggerConfig config;
    std::vector<logger::LinkWorker::Controller> controllers;
    std::vector<logger::WebLanguage> web;
    // A refused configuration at startup ends the program with 2, whereas on SIGHUP the running
    // one is kept instead.
    if (!Load(args.configPath, messages, config, controllers, web)) return 2;
    // --check runs the whole Load, languages and controllers included, but starts nothing.
    if (args.checkOnly) {
        messages.Message(logger::Severity::Info, args.configPath + ": configuration is valid");
        return 0;
    }

    logger::Service service(messages);
    service.Start(config, std::move(controllers), std::move(web));
    messages.Message(logger::Severity::Info, "started with " + std::to_string(service.Workers().size()) +
                                                 " link(s) from " + args.configPath);
    // Blocks until SIGINT or SIGTERM; the service is stopped before main returns 0.
    ServeUntilStopped(service, signals, args.configPath, messages);
    return 0;
}
