#pragma once
// The viewer's command line, read before any Qt object exists: every mode
// except the window (--help, --version, --events and a wrong command line)
// runs and ends without a display.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "viewer/core/MonthReport.h"

namespace qmp {

struct CommandLine {
    enum class Mode { Window, Help, Version, Events, Report, Wrong };
    Mode mode = Mode::Window;
    // Window: the folder or file to show, empty for none.
    std::string target;
    // Events: the folder, the days and the output file. Report: the days,
    // and the files wanted (neither: the table on standard output).
    std::string folder, from, to, csv, pdf;
    // Report: the log folders, one per controller.
    std::vector<std::string> folders;
    // Wrong: the argument that was not understood.
    std::string wrong;
};

// Reads args (without the program name). An argument starting with "-"
// before a lone "--" is an option; an unknown one makes the line Wrong.
// Several plain words are one path with spaces when that path exists (a
// launcher that split it), else the first word is taken.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Writes a report as PDF to path; false with error set when it could not.
using ReportPdfWriter =
    std::function<bool(const std::vector<FolderReport>& report, const std::string& path, std::string& error)>;

// Runs args when they ask for a mode without a window and returns the exit
// code (0 done, 1 failed, 2 wrong command line: usage on err); returns -1
// when the window is wanted. A report's PDF is made by writePdf.
int RunWithoutWindow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const ReportPdfWriter& writePdf = {});

}  // namespace qmp
