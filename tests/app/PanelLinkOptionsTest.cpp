// The link options file beside the settings: what it takes, what it refuses,
// and that a missing one is written with the defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "base/PanelLinkOptions.h"

namespace {

TEST(PanelLinkOptions, ParsesEachKeyAndRefusesWhatItCannotUse) {
    PanelLinkOptions full;
    full.turnaroundMs = 25;
    full.rs485.enabled = true;
    full.rs485.rtsOnSend = false;
    full.rs485.delayBeforeMs = 2;
    full.rs485.delayAfterMs = 1000;
    struct Row {
        const char* text;
        PanelLinkOptions expected;
        const char* firstError;  // null: none
    };
    const Row rows[] = {
        {"", PanelLinkOptions{}, nullptr},
        {"# only a comment\n\n   \n", PanelLinkOptions{}, nullptr},
        {" turnaround_ms = "
         "25\r\nrs485=yes\nrts_on_send=false\nrts_delay_before_ms=2\nrts_delay_after_ms=1000",
         full, nullptr},
        {"turnaround_ms=10001", PanelLinkOptions{}, "line 1: turnaround_ms must be a number from 0 to 10000"},
        {"turnaround_ms=-1", PanelLinkOptions{}, "line 1: turnaround_ms must be a number from 0 to 10000"},
        {"turnaround_ms=5ms", PanelLinkOptions{}, "line 1: turnaround_ms must be a number from 0 to 10000"},
        {"\nrs485=on", PanelLinkOptions{}, "line 2: rs485 must be true or false"},
        {"rts_delay_after_ms=1001", PanelLinkOptions{},
         "line 1: rts_delay_after_ms must be a number from 0 to 1000"},
        {"rs485", PanelLinkOptions{}, "line 1: expected key=value"},
        {"rs485=true\nrs485=false", PanelLinkOptions{}, "line 2: rs485 is given twice"},
        {"baud=9600", PanelLinkOptions{}, "line 1: unknown key baud"},
    };
    for (const Row& row : rows) {
        const PanelLinkOptionsResult r = ParsePanelLinkOptions(row.text);
        EXPECT_TRUE(r.options == row.expected) << row.text;
        if (row.firstError == nullptr) {
            EXPECT_TRUE(r.Ok()) << row.text << ": " << (r.errors.empty() ? "" : r.errors[0]);
        } else {
            ASSERT_FALSE(r.Ok()) << row.text;
            EXPECT_EQ(r.errors[0], row.firstError);
        }
    }
    // The text the panel writes reads back as what it was written from.
    EXPECT_TRUE(ParsePanelLinkOptions(PanelLinkOptionsText(full)).options == full);
}

TEST(PanelLinkOptions, AMissingFileIsWrittenWithTheDefaultsAndOtherwiseLeftAlone) {
    TempDir dir;
    const std::string path = dir.File("ats-panel.conf");
    PanelLinkOptionsResult r = LoadPanelLinkOptions(path);
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(r.options == PanelLinkOptions{});
    std::stringstream written;
    written << std::ifstream(path).rdbuf();
    EXPECT_EQ(written.str(), PanelLinkOptionsText(PanelLinkOptions{}));
    // A person's file is read, never rewritten.
    std::ofstream(path) << "turnaround_ms=7\n";
    r = LoadPanelLinkOptions(path);
    EXPECT_EQ(r.options.turnaroundMs, 7);
    std::stringstream kept;
    kept << std::ifstream(path).rdbuf();
    EXPECT_EQ(kept.str(), "turnaround_ms=7\n");
    // A folder in its place, or a folder that does not take the file.
    EXPECT_FALSE(LoadPanelLinkOptions(dir.Path()).Ok());
    EXPECT_TRUE(LoadPanelLinkOptions(dir.File("no/such/folder/ats-panel.conf")).Ok());
}

}  // namespace
