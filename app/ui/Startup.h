#pragma once
// Start-up of the process before the main window runs: settings, language
// table, and the two fixed English messages when either fails.
#include "UserPrompt.h"

namespace Startup {

// Steps 3 to 8: load the settings (message on a wrong header), load the
// language file the settings name (message "%s ERROR." when that fails).
void PrepareProcess(IUserPrompt& prompt);

// F1: opens the help document named by the language key "HLP" in Help/.
std::string HelpDocumentPath();

}  // namespace Startup
