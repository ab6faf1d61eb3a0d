/*
 * Sets up the process locale around Qt: C numeric formatting, Qt's own translated texts, and the
 * locale named by the language table.
 */
#include "base/qt/QtLocale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "base/CLanguage.h"
#include "base/TextUtil.h"

namespace QtLocale {

void UseCNumericLocale() {
    TextUtil::UseCNumericLocale();
}

bool InstallQtTranslations(QCoreApplication& app, const QString& locale) {
    // English or empty names install nothing and return false.
    if (locale.isEmpty() || locale.startsWith(QLatin1String("en"))) return false;
    auto* translator = new QTranslator(&app);
    // "qt_" bundles qtbase and the other modules' catalogues where Debian ships it.
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Tries qtbase_ then qt_ in Qt's translations folder. The application owns an installed
    // translator, and one that fails to load is deleted.
    if (translator->load(QStringLiteral("qtbase_") + locale, dir) ||
        translator->load(QStringLiteral("qt_") + locale, dir)) {
        QCoreApplication::installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

QString LanguageLocale() {
    // A missing LOCALE key gives an empty string, which installs nothing.
    const char16_t* text = CLanguage::GetTextOr(u"LOCALE", u"");
    return QString::fromUtf16(text).trimmed();
}

}  // namespace QtLocale
