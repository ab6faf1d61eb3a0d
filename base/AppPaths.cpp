#include "base/AppPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace AppPaths {
namespace {
// Function-local so that the settings record, built during static
// initialisation, never reads it before it exists.
std::string& OverrideDir() {
    static std::string dir;
    return dir;
}

int& UsesProgramFolderOverride() {
    static int uses = -1;
    return uses;
}

std::string ReadSelfExe() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    // A session without HOME (a service, su without -l) still has a passwd entry.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    // Nowhere to keep anything: saving then fails quietly, as for any
    // unwritable folder, rather than landing in a shared one like /tmp.
    return "/nonexistent";
}

// The XDG rule: a relative value is invalid and is ignored.
std::string XdgHome(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return WithSlash(value);
    return WithSlash(Join(HomeDir(), fallbackUnderHome));
}
}  // namespace

std::string ExecutablePath() {
    return ReadSelfExe();
}

const std::string& ExecutableDir() {
    static const std::string realDir = [] {
        std::string exe = ReadSelfExe();
        auto slash = exe.rfind('/');
        return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
    }();
    const std::string& over = OverrideDir();
    return over.empty() ? realDir : over;
}

void SetExecutableDirForTesting(const std::string& dir) {
    std::string& over = OverrideDir();
    over = WithSlash(dir);
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    std::string out = dir;
    while (!out.empty() && out.back() == '/') out.pop_back();
    size_t start = 0;
    while (start < name.size() && name[start] == '/') ++start;
    return out + "/" + name.substr(start);
}

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsSystemFolder(const std::string& dir) {
    return dir.rfind("/usr/", 0) == 0;
}

bool UsesProgramFolder() {
    if (int over = UsesProgramFolderOverride(); over >= 0) return over != 0;
    const std::string& dir = ExecutableDir();
    return !IsSystemFolder(dir) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

void SetUsesProgramFolderForTesting(int uses) {
    UsesProgramFolderOverride() = uses < 0 ? -1 : (uses != 0);
}

std::string UserConfigHome() {
    return XdgHome("XDG_CONFIG_HOME", ".config");
}

std::string UserDataHome() {
    return XdgHome("XDG_DATA_HOME", ".local/share");
}

std::string SettingsDir() {
    if (UsesProgramFolder()) return ExecutableDir();
    return WithSlash(Join(UserConfigHome(), kUserFolderName));
}

std::string DefaultDbDir() {
    if (UsesProgramFolder()) return Join(ExecutableDir(), "DB_Files/");
    return Join(Join(UserDataHome(), kUserFolderName), "DB_Files/");
}

bool MakeFolders(const std::string& dir, mode_t mode) {
    if (dir.empty()) return false;
    struct stat st {};
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), mode) == 0) continue;
        // An existing folder may sit in a parent we cannot write: that is fine.
        if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace AppPaths
