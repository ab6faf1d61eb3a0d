// Feeds arbitrary bytes as the settings file to CAppSettings::Load and checks
// the record that comes out: strings end inside their arrays, the time-out
// follows the port, a rejected file has been rewritten in full.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"

namespace {
const std::string& FuzzDir() {
    static const std::string dir = [] {
        std::string d = "/dev/shm/ats-settings-fuzz-" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0700);
        AppPaths::SetExecutableDirForTesting(d);
        return d;
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = AppPaths::Join(FuzzDir(), CAppSettings::kFileName);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    CAppSettings s;
    int result = s.Load();
    if (TextUtil::Length(s.m_szLanguage, 128) > 127 || TextUtil::Length(s.m_szPort, 64) > 63 ||
        TextUtil::Length(s.m_szPassword, 16) > 15 || TextUtil::Length(s.m_szDbFolder, 512) > 511) {
        std::abort();
    }
    if (s.m_szDbFolder[0] == 0) std::abort();
    if (s.m_nTimeout != (s.IsTcp() ? 1000 : 500)) std::abort();
    if (s.m_clrBack != RGB(51, 51, 55)) std::abort();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) std::abort();
    if (result == 0 && st.st_size != static_cast<off_t>(CAppSettings::kFileSize)) std::abort();
    if (result == 1 && st.st_size != static_cast<off_t>(size)) std::abort();
    return 0;
}
