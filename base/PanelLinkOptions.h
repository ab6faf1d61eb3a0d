#pragma once
// The panel's link options that the 1491-byte settings record has no room
// for: "ats-panel.conf" beside the settings file, key=value lines. The panel
// writes the file only when there is none (every key at its default, with a
// comment), and reads it at each connect; a person edits it.
#include <string>
#include <string_view>
#include <vector>

#include "link/mbus/mbus.h"

struct PanelLinkOptions {
    int turnaroundMs = 0;  // turnaround_ms: wait after each answer, 0..10000
    MbusRs485 rs485;       // rs485, rts_on_send, rts_delay_before_ms, rts_delay_after_ms
    bool operator==(const PanelLinkOptions&) const = default;
};

struct PanelLinkOptionsResult {
    PanelLinkOptions options;
    // "line N: text", in English; with any of them the options are not used.
    std::vector<std::string> errors;
    bool Ok() const { return errors.empty(); }
};

constexpr const char* kPanelLinkOptionsFile = "ats-panel.conf";

// Lines of key=value; blank lines and lines starting with '#' are skipped,
// spaces around keys and values too. Unknown keys, bad values and a key given
// twice are errors.
PanelLinkOptionsResult ParsePanelLinkOptions(std::string_view text);
// The file's text for the options, each key with a comment.
std::string PanelLinkOptionsText(const PanelLinkOptions& options);
// AppPaths::SettingsDir() + kPanelLinkOptionsFile.
std::string PanelLinkOptionsPath();
// Reads the file at path. A missing file gives the defaults and is written
// with them (when the folder takes it); a file that cannot be read, or is
// larger than 64 KiB, is an error.
PanelLinkOptionsResult LoadPanelLinkOptions(const std::string& path);
