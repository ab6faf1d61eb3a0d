#pragma once
// Start-up of the process before the main window runs: settings, language
// table, and the two fixed English messages when either fails. Also the help
// document that F1 opens.
#include <functional>
#include <string>

#include "UserPrompt.h"

class QUrl;

namespace Startup {

// Loads the settings (message on a wrong header), clears the link handle and
// loads the language file the settings name (message "<name> ERROR." when that
// fails). Both messages have no owner, caption "ERROR" and the error icon.
void PrepareProcess(IUserPrompt& prompt);

// Full path of the language file the settings name, or "" when the stored
// name is not a bare file name (it must not reach outside Language/).
std::string LanguageFilePath();

// Help/ beside the executable joined with the text of the key "HLP" (the key
// itself when the table lacks it). "" when that text is not a bare file name.
std::string HelpDocumentPath();

// F1: shows the help document in the program's own help window, which works
// without a web browser. The opener is injectable for tests. Returns false
// when no document could be named or the opener could not show it.
bool OpenHelp(const std::function<bool(const QUrl&)>& opener = {});

}  // namespace Startup
