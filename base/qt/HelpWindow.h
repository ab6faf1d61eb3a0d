#pragma once
// The program's own help window: the shipped HTML in a text browser, so help
// works where no web browser is installed and the desktop cannot tell us that
// opening failed.
#include <functional>
#include <string>

class QUrl;
class QWidget;
class QTextBrowser;

namespace HelpWindow {

// Shows the document in the help window of owner's top-level window (one per
// window, reused), raised. The window belongs to the window that is in front,
// so a modal dialog does not block it. Null owner: the active modal widget or
// window. Returns the browser, or null when the file does not exist.
QTextBrowser* Show(const QUrl& document, QWidget* owner = nullptr);

// Help/ beside the program's folder joined with the text of the key "HLP"
// (the key itself when the table lacks it). "" when that text is not a bare
// file name.
std::string DocumentPath();

// F1 of any window: the program's help document in its help window, or
// handed to opener where one is given (tests). False when no document is
// named, it does not exist, or the opener refused it.
bool ShowProgramHelp(QWidget* owner = nullptr, const std::function<bool(const QUrl&)>& opener = {});

}  // namespace HelpWindow
