#pragma once
// Start-up of the process before the main window runs: settings, language
// table, and the fixed English messages when either fails.
#include <string>

#include "base/UserPrompt.h"

namespace Startup {

// Loads the settings (message on a wrong header, or on a file that is there
// but could not be read), clears the link handle and loads the language file
// the settings name (message "<name> ERROR." when that fails). The messages
// have no owner, caption "ERROR" and the error icon.
void PrepareProcess(IUserPrompt& prompt);

// Full path of the language file the settings name, or "" when the stored
// name is not a bare file name (it must not reach outside Language/).
std::string LanguageFilePath();

// What "ats-panel --help" prints, in the language the program would start in
// (see CAppSettings::StartLanguage); loads that language table and writes
// no file.
std::string HelpText();

}  // namespace Startup
