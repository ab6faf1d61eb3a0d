#include "HelpWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

#include "AppPaths.h"
#include "CLanguage.h"
#include "TextUtil.h"

namespace HelpWindow {

namespace {
constexpr const char* kObjectName = "HelpWindow";
}

QTextBrowser* Show(const QUrl& document, QWidget* owner) {
    if (!document.isLocalFile() || !QFileInfo(document.toLocalFile()).isFile()) return nullptr;
    if (!owner) owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    if (owner) owner = owner->window();
    // A child of the window in front: Qt's modality blocks parentless windows.
    QTextBrowser* browser =
        owner ? owner->findChild<QTextBrowser*>(kObjectName, Qt::FindDirectChildrenOnly) : nullptr;
    if (!browser) {
        browser = new QTextBrowser(owner);
        browser->setObjectName(kObjectName);
        browser->setWindowFlags(Qt::Window);
        browser->setAttribute(Qt::WA_DeleteOnClose);
        browser->setOpenExternalLinks(false);
        browser->setOpenLinks(true);
        browser->resize(760, 600);
        QObject::connect(browser, &QTextBrowser::sourceChanged, browser,
                         [browser] { browser->setWindowTitle(browser->documentTitle()); });
    }
    browser->setSource(document);
    browser->setWindowTitle(browser->documentTitle());
    browser->show();
    browser->raise();
    browser->activateWindow();
    return browser;
}

std::string DocumentPath() {
    std::string name = TextUtil::ToUtf8(CLanguage::GetText(u"HLP"));
    // The name comes from a language file: it may only name a file in Help/.
    if (!AppPaths::IsPlainFileName(name)) return {};
    return AppPaths::Join(AppPaths::Join(AppPaths::ExecutableDir(), "Help"), name);
}

bool ShowProgramHelp(QWidget* owner, const std::function<bool(const QUrl&)>& opener) {
    const std::string path = DocumentPath();
    if (path.empty()) return false;
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    if (opener) return opener(url);
    return Show(url, owner) != nullptr;
}

}  // namespace HelpWindow
