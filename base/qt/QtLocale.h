#pragma once
// The process's locale set-up around the toolkit: numbers always with a point,
// Qt's own texts (standard buttons and dialogs) in the language in use.
#include <QString>

class QCoreApplication;

namespace QtLocale {

// Call right after the application object is made: it has adopted the
// desktop's LC_NUMERIC, which C formatting and parsing would follow.
void UseCNumericLocale();

// Loads Qt's translations for the locale a language file names with its
// "LOCALE" key ("ru", "de"...); nothing for English or an empty name.
// Returns true when a translation was installed.
bool InstallQtTranslations(QCoreApplication& app, const QString& locale);

// The "LOCALE" text of the loaded language table; empty when the file lacks it.
QString LanguageLocale();

}  // namespace QtLocale
