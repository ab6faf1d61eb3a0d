#pragma once
// A program a test runs: started with posix_spawn (a test process has
// threads, so no fork), its standard streams in files (/dev/null by default),
// stopped and reaped by its own pid, and never left behind: one still running
// when the object goes is killed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    // args[0] is looked up on PATH unless it holds a "/". envp: the child's
    // environment (this process's by default). passFd, when given, is the
    // child's descriptor 3 (a pipe a server reports on).
    ChildProcess(std::vector<std::string> args, const std::string& stdoutPath = "/dev/null",
                 const std::string& stderrPath = "/dev/null", const std::string& stdinPath = "/dev/null",
                 char* const* envp = environ, int passFd = -1)
        : m_stdout(stdoutPath), m_stderr(stderrPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A descriptor that is 3 already goes by way of a copy: a dup2 onto
        // itself would leave its close-on-exec flag set.
        const int pass = passFd == 3 ? ::fcntl(passFd, F_DUPFD_CLOEXEC, 4) : passFd;
        if (pass >= 0) posix_spawn_file_actions_adddup2(&actions, pass, 3);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pass >= 0 && pass != passFd) ::close(pass);
    }
    ~ChildProcess() { Stop(SIGKILL); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    void Signal(int sig) {
        if (m_pid > 0 && !m_exited) ::kill(m_pid, sig);
    }
    // True while it has not ended.
    bool Running() {
        if (m_pid <= 0 || m_exited) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_exited = true;
        m_status = Status(status);
        return false;
    }
    // Sends sig and waits until it has ended.
    void Stop(int sig = SIGTERM) {
        if (m_pid <= 0 || m_exited) return;
        ::kill(m_pid, sig);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_exited = true;
        m_status = Status(status);
    }
    // Exit status (128 + signal when killed), -1 when it did not end in time.
    int Wait(std::chrono::seconds bound = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (Running()) {
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_status;
    }
    std::string Stdout() const { return Read(m_stdout); }
    std::string Stderr() const { return Read(m_stderr); }

    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static int Status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
    std::string m_stdout, m_stderr;
};
