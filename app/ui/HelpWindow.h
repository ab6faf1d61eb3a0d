#pragma once
// The program's own help window: the shipped HTML in a text browser, so help
// works where no web browser is installed and the desktop cannot tell us that
// opening failed.
class QUrl;
class QWidget;
class QTextBrowser;

namespace HelpWindow {

// Shows the document in the help window of owner's top-level window (one per
// window, reused), raised. The window belongs to the window that is in front,
// so a modal dialog does not block it. Null owner: the active modal widget or
// window. Returns the browser, or null when the file does not exist.
QTextBrowser* Show(const QUrl& document, QWidget* owner = nullptr);

}  // namespace HelpWindow
