// Qt's own texts (standard buttons) follow the language file's locale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "../TempExeDir.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/QtLocale.h"

namespace {

// Finds translators through qApp's children, so it reaches only those installed with the
// application as parent; each is uninstalled first and then deleted.
void RemoveQtTranslations() {
    for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

// Builds a new box on each call, so the button text reflects whichever translators are installed
// at that moment.
QString YesButtonText() {
    QMessageBox box(QMessageBox::Warning, "t", "q", QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

}  // namespace

TEST(QtLocale, ShippedLanguageFilesNameTheirLocale) {
    struct Row {
        const char* file;
        const char* locale;
    } rows[] = {{"russian.lng", "ru"}, {"english.lng", "en"}};
    for (const Row& r : rows) {
        const std::u16string path = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/" + r.file);
        // Each shipped file must load (result 1) before LanguageLocale can read the locale key it
        // carries.
        ASSERT_EQ(CLanguage::LoadFile(path.c_str()), 1);
        EXPECT_EQ(QtLocale::LanguageLocale(), QString::fromLatin1(r.locale)) << r.file;
    }
    TempExeDir dir;
    // A file with a single unrelated key has no locale key, so the locale must come back empty
    // rather than keep the previous file's value.
    const std::u16string bare = TextUtil::FromUtf8(dir.Write("old.lng", "HLP=x\n").string());
    ASSERT_EQ(CLanguage::LoadFile(bare.c_str()), 1);
    EXPECT_TRUE(QtLocale::LanguageLocale().isEmpty()) << "an older file without the key";
}

TEST(QtLocale, RussianTranslationsTranslateTheStandardButtons) {
    const QString english = YesButtonText();
    if (!QtLocale::InstallQtTranslations(*qApp, QStringLiteral("ru")))
        GTEST_SKIP() << "Qt's Russian translations are not installed (qt6-translations-l10n)";
    QString russian = YesButtonText();
    // Removed before the checks, so a failing expectation does not leave Russian texts installed
    // for the tests that follow.
    RemoveQtTranslations();
    // The ampersand is stripped because the translated text may carry a mnemonic marker.
    EXPECT_EQ(russian.remove('&'), QString::fromUtf8("Да"));
    EXPECT_EQ(YesButtonText(), english);
    // English needs nothing, and an unknown locale installs nothing.
    EXPECT_FALSE(QtLocale::InstallQtTranslations(*qApp, QStringLiteral("en")));
    EXPECT_FALSE(QtLocale::InstallQtTranslations(*qApp, QString()));
    EXPECT_FALSE(QtLocale::InstallQtTranslations(*qApp, QStringLiteral("xx")));
    // The calls that returned false left no translator among qApp's children.
    EXPECT_TRUE(qApp->findChildren<QTranslator*>().isEmpty());
}
