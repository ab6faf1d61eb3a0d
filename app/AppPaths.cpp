/*
 * Finds the folder of the running executable through /proc/self/exe and caches it on first use. A
 * test override, once set, takes its place. Join and IsPlainFileName build and check paths that
 * are relative to that folder.
 */
#include "AppPaths.h"

#include <unistd.h>

#include <climits>

namespace AppPaths {
namespace {
// Function-local so that the settings record, built during static
// initialisation, never reads it before it exists.
std::string& OverrideDir() {
    static std::string dir;
    return dir;
}

std::string ReadSelfExe() {
    char buf[PATH_MAX];
    // readlink writes no NUL, so n is used as the length; a failure gives "", and ExecutableDir
    // then falls back to "./".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}
}  // namespace

std::string ExecutablePath() { return ReadSelfExe(); }

const std::string& ExecutableDir() {
    // Computed once, on the first call; "/opt/ats/ats-panel" gives "/opt/ats/".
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
    over = dir;
    // Ends the override with "/" like the real folder, so "/tmp/x" becomes "/tmp/x/".
    if (!over.empty() && over.back() != '/') over += '/';
}

std::string Join(const std::string& dir, const std::string& name) {
    // Join("/a//", "/b") trims both sides and gives "/a/b".
    if (dir.empty()) return name;
    std::string out = dir;
    while (!out.empty() && out.back() == '/') out.pop_back();
    size_t start = 0;
    while (start < name.size() && name[start] == '/') ++start;
    return out + "/" + name.substr(start);
}

bool IsPlainFileName(const std::string& name) {
    // An embedded NUL would cut the path short once it is passed on as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace AppPaths
