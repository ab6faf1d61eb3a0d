#pragma once
// The viewer's command-line modes that need no window: --help and --events.
#include <ostream>
#include <string>
#include <vector>

namespace qmp {

// Runs args (without the program name) when they ask for a mode without a
// window and returns the exit code (0 done, 1 failed, 2 wrong command line);
// returns -1 when the window is wanted.
int RunWithoutWindow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qmp
