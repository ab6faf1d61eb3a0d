#include "AppPaths.h"

#include <unistd.h>

#include <climits>

namespace AppPaths {
namespace {
std::string g_overrideDir;

std::string ReadSelfExe() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}
}  // namespace

std::string ExecutablePath() { return ReadSelfExe(); }

const std::string& ExecutableDir() {
    static const std::string realDir = [] {
        std::string exe = ReadSelfExe();
        auto slash = exe.rfind('/');
        return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
    }();
    return g_overrideDir.empty() ? realDir : g_overrideDir;
}

void SetExecutableDirForTesting(const std::string& dir) {
    g_overrideDir = dir;
    if (!g_overrideDir.empty() && g_overrideDir.back() != '/') g_overrideDir += '/';
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    std::string out = dir;
    while (!out.empty() && out.back() == '/') out.pop_back();
    size_t start = 0;
    while (start < name.size() && name[start] == '/') ++start;
    return out + "/" + name.substr(start);
}

}  // namespace AppPaths
