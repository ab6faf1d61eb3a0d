/*
 * Takes its folder from a TempDir and points three things inside it: the AppPaths executable
 * folder and the XDG_CONFIG_HOME and XDG_DATA_HOME variables. The constructor keeps each
 * variable's earlier value. The destructor clears the folder override, resets the program-folder
 * test setting to -1, and restores each variable or unsets it if it was absent before.
 */
#pragma once
// A fresh folder per test that stands in for the executable's folder. The
// user's XDG folders point inside it too, so no test touches the real home.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "base/AppPaths.h"

class TempExeDir {
public:
    // m_dir is initialised from m_temp.Path(), which works because m_temp is declared before m_dir
    // and members are built in declaration order.
    TempExeDir() : m_dir(m_temp.Path()) {
        AppPaths::SetExecutableDirForTesting(m_dir.string());
        // Environment variables are process-wide, so code on any thread sees these XDG folders
        // until the destructor runs.
        SaveAndSet("XDG_CONFIG_HOME", m_savedConfig, (m_dir / "xdg-config").string());
        SaveAndSet("XDG_DATA_HOME", m_savedData, (m_dir / "xdg-data").string());
    }
    ~TempExeDir() {
        AppPaths::SetExecutableDirForTesting("");
        // The constructor never sets this flag, but a test may set it, so it is reset here.
        AppPaths::SetUsesProgramFolderForTesting(-1);
        Restore("XDG_CONFIG_HOME", m_savedConfig);
        Restore("XDG_DATA_HOME", m_savedData);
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
    static void SaveAndSet(const char* name, std::optional<std::string>& saved, const std::string& value) {
        // saved stays empty when the variable was unset, so Restore can unset it again instead of
        // leaving it as an empty value.
        if (const char* old = ::getenv(name)) saved = old;
        ::setenv(name, value.c_str(), 1);
    }
    static void Restore(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

    // Must stay declared above m_dir.
    TempDir m_temp;
    std::filesystem::path m_dir;
    std::optional<std::string> m_savedConfig;
    std::optional<std::string> m_savedData;
};
