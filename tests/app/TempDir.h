/*
 * Gives each object a new empty folder under the system temp directory and points the AppPaths
 * executable folder at it while the object lives. Write puts bytes into a file there, and Read
 * returns a file's bytes. The destructor clears the override and removes the folder. Copying is
 * deleted because two owners would both remove the same folder.
 */
#pragma once
// A fresh folder per test that stands in for the executable's folder.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppPaths.h"

class TempExeDir {
public:
    TempExeDir() {
        // The process id keeps parallel test processes apart, and the shared atomic counter keeps
        // objects in one process apart, so pid 4321 gives ats-app-4321-0 and then ats-app-4321-1.
        static std::atomic<int> counter{0};
        m_dir = std::filesystem::temp_directory_path() /
                ("ats-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // A folder left by an earlier run with the same pid is emptied first.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        AppPaths::SetExecutableDirForTesting(m_dir.string());
    }
    ~TempExeDir() {
        AppPaths::SetExecutableDirForTesting("");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_dir, ec);
    }
    TempExeDir(const TempExeDir&) = delete;
    TempExeDir& operator=(const TempExeDir&) = delete;

    const std::filesystem::path& Path() const { return m_dir; }
    std::string Str() const { return m_dir.string() + "/"; }

    std::filesystem::path Write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::path p = m_dir / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_dir;
};
