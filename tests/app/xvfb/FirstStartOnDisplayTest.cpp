// The real panel started for the first time (no settings file) under the
// desktop locales people have: its window speaks the chosen language and the
// settings file it writes names that file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../TempExeDir.h"
#include "XvfbInput.h"
#include "base/AppSettings.h"

namespace fs = std::filesystem;

namespace {

// Runs a shell command and returns its standard output without trailing newlines, or an empty
// string if popen fails, which callers treat as no result.
std::string Output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Decodes the language name stored in a settings file: UTF-16 little-endian units from byte 19
// onward, at most 128 of them, stopping at the first NUL. For example, the bytes 'e',0,'n',0 at
// offsets 19 to 22 start the name "en".
std::string StoredLanguage(const fs::path& file) {
    const std::string b = TempExeDir::Read(file);
    std::u16string s;
    // The check i + 1 < size stops before an odd trailing byte that would be only half a unit.
    for (size_t i = 19; i + 1 < b.size() && i < 19 + 256; i += 2) {
        const char16_t c =
            static_cast<char16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return std::string(s.begin(), s.end());  // file names are ASCII
}

// Stops the panel by its own process id, bounded.
void Stop(QProcess& p) {
    // Asks the panel to end, then kills it if it has not finished within five seconds, so the test
    // waits at most about ten.
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// Each locale gets a fresh folder holding copies of the panel and both language tables, so the
// panel starts with no settings file. The test finds the panel's visible window by process id,
// reads its title, and checks which table the written settings name: Russian for ru_RU and C,
// English for de_DE and en_US.
TEST(FirstStartOnDisplay, WindowAndSettingsFollowTheDesktopLanguage) {
    if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
    struct Case {
        const char* lang;
        const char* file;
        const char* title;
    } cases[] = {
        {"ru_RU.UTF-8", "russian.lng", "Панель управления АВР"},
        {"de_DE.UTF-8", "english.lng", "ATS Control Panel"},
        {"en_US.UTF-8", "english.lng", "ATS Control Panel"},
        {"C", "russian.lng", "Панель управления АВР"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        TempExeDir dir;
        fs::create_directories(dir.Path() / "Language");
        for (const char* name : {"english.lng", "russian.lng"})
            fs::copy_file(fs::path(ATS_SOURCE_DIR) / "Language" / name, dir.Path() / "Language" / name);
        const fs::path exe = dir.Path() / "ats-panel";
        fs::copy_file(fs::path(ATS_BIN_DIR) / "ats-panel", exe);

        QProcess panel;
        panel.setStandardInputFile(QProcess::nullDevice());
        panel.setStandardOutputFile(QProcess::nullDevice());
        panel.setStandardErrorFile(QProcess::nullDevice());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL and LC_MESSAGES take precedence over LANG, so they are removed to let LANG
        // decide.
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang));
        // HOME points into the temporary folder, so any per-user location under HOME stays inside
        // it.
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.Str()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        panel.setProcessEnvironment(env);
        panel.start(QString::fromStdString(exe.string()), {});
        ASSERT_TRUE(panel.waitForStarted(5000));
        const std::string pid = std::to_string(panel.processId());
        std::string window;
        // Polls xdotool for up to 20 seconds until a visible window of this process appears.
        const bool shown = WaitFor(
            [&] {
                window = Output("xdotool search --onlyvisible --pid " + pid + " 2>/dev/null | head -1");
                return !window.empty();
            },
            20000);
        const std::string title = shown ? Output("xdotool getwindowname " + window) : std::string();
        // The panel is stopped before any assertion, so a fatal failure below never leaves it
        // running.
        Stop(panel);
        ASSERT_TRUE(shown) << "no window";
        EXPECT_NE(title.find(c.title), std::string::npos) << title;
        // The settings file is expected next to the copied executable.
        const fs::path settings = dir.Path() / CAppSettings::kFileName;
        ASSERT_TRUE(fs::exists(settings));
        EXPECT_EQ(StoredLanguage(settings), c.file);
    }
}

}  // namespace
