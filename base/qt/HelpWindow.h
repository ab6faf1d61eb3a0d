#pragma once
// The program's own help window: the shipped HTML in a text browser, so help
// works where no web browser is installed and the desktop cannot tell us that
// opening failed. It closes by itself (Esc, Ctrl+W, its Close button), so it
// needs no window manager, and it never opens larger than its screen.
#include <QString>
#include <functional>
#include <string>

class QUrl;
class QWidget;
class QTextBrowser;

namespace HelpWindow {

// Object names: the help window (a direct child of its owner's window) and its browser.
inline constexpr const char* kObjectName = "HelpWindow";
inline constexpr const char* kBrowserName = "HelpBrowser";
// The size it opens at when the screen has room for it.
inline constexpr int kPreferredWidth = 760;
inline constexpr int kPreferredHeight = 600;

// Names the section of the help document (an anchor, "main", "settings"...)
// that F1 in this window opens.
void SetSection(QWidget* window, const char* anchor);
// The section of window's top-level window; empty when none was named.
QString SectionOf(const QWidget* window);

// Shows the document in the help window of owner's top-level window (one per
// window, reused), raised and fitted into the available area of owner's screen.
// The window belongs to the window that is in front, so a modal dialog does not
// block it. Null owner: the active modal widget or window. Returns the help
// window, or null when the file does not exist.
QWidget* Show(const QUrl& document, QWidget* owner = nullptr);

// The browser of a help window.
QTextBrowser* BrowserOf(QWidget* helpWindow);

// Help/ beside the program's folder joined with the text of the key "HLP"
// (the key itself when the table lacks it). "" when that text is not a bare
// file name.
std::string DocumentPath();

// F1 of any window: the program's help document, at the section of owner's
// window (the window in front when owner is null), in its help window, or
// handed to opener where one is given (tests). False when no document is
// named, it does not exist, or the opener refused it.
bool ShowProgramHelp(QWidget* owner = nullptr, const std::function<bool(const QUrl&)>& opener = {});

}  // namespace HelpWindow
