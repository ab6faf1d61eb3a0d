#pragma once
// Locales whose decimal point is a comma (de_DE.UTF-8, ru_RU.UTF-8), for tests
// that check numbers keep their point whatever the user's locale. A locale the
// system lacks is compiled once with localedef into a private folder per user
// and found through LOCPATH, so no root and no system change is needed.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_locale {

inline bool HasCommaPoint(const char* name) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    bool comma = false;
    if (std::setlocale(LC_NUMERIC, name)) {
        const std::lconv* lc = std::localeconv();
        comma = lc && lc->decimal_point && std::string(lc->decimal_point) == ",";
    }
    std::setlocale(LC_NUMERIC, before.c_str());
    return comma;
}

// The comma locales the tests run under.
inline const char* const kCommaLanguages[] = {"de_DE", "ru_RU"};

// When the system lacks one of the comma locales, compiles all of them into
// the private folder (LOCPATH replaces the system's folder) before any is
// looked up there: the C library remembers a failed look-up for the process.
inline void GenerateMissing() {
    static const bool done = [] {
        bool all = true;
        for (const char* language : kCommaLanguages)
            all = all && HasCommaPoint((std::string(language) + ".UTF-8").c_str());
        if (all) return true;
        namespace fs = std::filesystem;
        const fs::path dir = fs::temp_directory_path() / ("ats-test-locales-" + std::to_string(getuid()));
        std::error_code ec;
        fs::create_directories(dir, ec);
        for (const char* language : kCommaLanguages) {
            const std::string name = std::string(language) + ".UTF-8";
            const fs::path target = dir / name;
            if (fs::exists(target / "LC_NUMERIC")) continue;
            // Built beside the target and renamed, so parallel tests never see half a locale.
            const fs::path part = dir / (name + ".part" + std::to_string(getpid()));
            const std::string cmd = "localedef -c -i " + std::string(language) + " -f UTF-8 '" +
                                    part.string() + "' >/dev/null 2>&1";
            (void)std::system(cmd.c_str());
            if (fs::exists(part / "LC_NUMERIC")) fs::rename(part, target, ec);
            fs::remove_all(part, ec);
        }
        setenv("LOCPATH", dir.c_str(), 1);
        return true;
    }();
    (void)done;
}

// The name ("de_DE.UTF-8") when that locale can be used, else empty.
inline std::string Available(const char* language) {
    const std::string name = std::string(language) + ".UTF-8";
    GenerateMissing();
    return HasCommaPoint(name.c_str()) ? name : std::string();
}

class Scoped;

// Runs body(name) with the whole locale switched to each comma locale that can
// be had; returns how many ran (0: the caller skips).
template <typename Body>
int ForEachCommaLocale(Body body);

// Switches the whole C library locale (all categories) for a scope.
class Scoped {
public:
    explicit Scoped(const std::string& name) : m_before(std::setlocale(LC_ALL, nullptr)) {
        m_ok = !name.empty() && std::setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    ~Scoped() { std::setlocale(LC_ALL, m_before.c_str()); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_before;
    bool m_ok = false;
};

template <typename Body>
int ForEachCommaLocale(Body body) {
    int ran = 0;
    for (const char* language : kCommaLanguages) {
        const std::string name = Available(language);
        if (name.empty()) continue;
        Scoped scope(name);
        if (!scope.ok()) continue;
        body(name);
        ++ran;
    }
    return ran;
}

}  // namespace test_locale
