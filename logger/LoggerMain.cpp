// ats-logger: logs one or many switch controllers round the clock, without a
// desktop. Stops on SIGTERM / SIGINT with every file whole; SIGHUP re-reads
// the configuration (a faulty one is refused and the running one kept).
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <iostream>
#include <string>

#include "base/AppPaths.h"
#include "base/version/AtsVersion.h"
#include "logger/LoggerConfig.h"
#include "logger/Messages.h"
#include "logger/Service.h"

namespace {

const char* kUsage =
    "usage: ats-logger --config FILE [--check]\n"
    "  --config FILE   the TOML configuration\n"
    "  --check         only check the configuration and exit\n"
    "  --version       print the program's version\n";

// Configuration and descriptors, or false with every error reported.
bool Load(const std::string& path, logger::IMessageSink& messages, logger::LoggerConfig& config,
          std::vector<logger::LinkWorker::Controller>& out) {
    const std::string languageDir = AppPaths::Join(AppPaths::ExecutableDir(), "Language");
    logger::ConfigResult result = logger::LoadConfigFile(path, languageDir);
    std::vector<std::string> errors = result.errors;
    if (result.Ok()) logger::BuildControllers(result.config, out, errors);
    config = result.config;
    for (const auto& w : result.warnings) messages.Message(logger::Severity::Warning, w);
    for (const auto& e : errors) messages.Message(logger::Severity::Error, e);
    return errors.empty();
}

struct Arguments {
    std::string configPath;
    bool checkOnly = false;
};

// The exit code when the program ends here (version, help, a bad argument),
// -1 to go on.
int ParseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--config" && i + 1 < argc) {
            args.configPath = argv[++i];
        } else if (opt == "--check") {
            args.checkOnly = true;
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
    if (args.configPath.empty()) {
        std::cerr << "ats-logger: --config FILE is required\n" << kUsage;
        return 2;
    }
    return -1;
}

// The signals are taken by sigwait only; every thread started from here on
// inherits the mask.
void BlockSignals(sigset_t& signals) {
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// A socket per link and a file per controller: a large fleet needs more than
// the usual soft limit of 1024 descriptors.
void RaiseFileLimit() {
    struct rlimit files {};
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
        if (sigwait(&signals, &sig) != 0) continue;
        if (sig == SIGHUP) {
            logger::LoggerConfig freshConfig;
            std::vector<logger::LinkWorker::Controller> fresh;
            if (!Load(configPath, messages, freshConfig, fresh)) {
                messages.Message(logger::Severity::Error,
                                 "configuration not reloaded; the running one stays");
                continue;
            }
            service.Start(freshConfig, std::move(fresh));
            messages.Message(
                logger::Severity::Info,
                "configuration reloaded: " + std::to_string(service.Workers().size()) + " link(s)");
            continue;
        }
        messages.Message(logger::Severity::Info,
                         std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
        service.Stop();
        messages.Message(logger::Severity::Info, "stopped; every log file closed");
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (int rc = ParseArguments(argc, argv, args); rc >= 0) return rc;
    sigset_t signals;
    BlockSignals(signals);
    RaiseFileLimit();

    logger::StderrSink messages;
    logger::LoggerConfig config;
    std::vector<logger::LinkWorker::Controller> controllers;
    if (!Load(args.configPath, messages, config, controllers)) return 2;
    if (args.checkOnly) {
        messages.Message(logger::Severity::Info, args.configPath + ": configuration is valid");
        return 0;
    }

    logger::Service service(messages);
    service.Start(config, std::move(controllers));
    messages.Message(logger::Severity::Info, "started with " + std::to_string(service.Workers().size()) +
                                                 " link(s) from " + args.configPath);
    ServeUntilStopped(service, signals, args.configPath, messages);
    return 0;
}
