#pragma once
// The environment of a child process, built before fork(). A test process has
// threads (Qt's, the sanitizers'); after fork only async-signal-safe calls are
// sound in the child, and setenv() allocates: a lock another thread held at the
// fork is never released there, and the child hangs before its exec.
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

// The strings as the null-ended array of pointers that exec takes.
inline char* const* NullEnded(std::vector<std::string>& strings, std::vector<char*>& pointers) {
    pointers.clear();
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

class ChildEnv {
public:
    // This process's environment as it is now.
    ChildEnv() {
        for (char** e = environ; e && *e; ++e) m_entries.emplace_back(*e);
    }
    ChildEnv& Set(const std::string& name, const std::string& value) {
        Unset(name);
        m_entries.push_back(name + "=" + value);
        return *this;
    }
    ChildEnv& Unset(const std::string& name) {
        const std::string prefix = name + "=";
        std::erase_if(m_entries,
                      [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
        return *this;
    }
    // The array for execve(); valid while this object lives and is not changed.
    char* const* Envp() { return NullEnded(m_entries, m_pointers); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

// An argument vector for execv()/execve(), built before fork() as well.
class ChildArgs {
public:
    ChildArgs(std::initializer_list<std::string> args) : m_args(args) {}
    explicit ChildArgs(std::vector<std::string> args) : m_args(std::move(args)) {}
    char* const* Argv() { return NullEnded(m_args, m_pointers); }

private:
    std::vector<std::string> m_args;
    std::vector<char*> m_pointers;
};
