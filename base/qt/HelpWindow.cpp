#include "base/qt/HelpWindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <algorithm>

#include "base/AppPaths.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/QtText.h"

namespace HelpWindow {

namespace {

constexpr const char* kSectionProperty = "atsHelpSection";
// Before the first show the window manager's frame is unknown: room for a
// title bar and thin borders. Without a window manager there is none.
const QMargins kFrameAllowance(4, 30, 4, 4);

// A closed help window is deleted a moment later; until then F1 must not find it.
class HelpFrame : public QWidget {
public:
    explicit HelpFrame(QWidget* owner) : QWidget(owner, Qt::Window) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        setObjectName(QString());
        QWidget::closeEvent(event);
    }
};

QWidget* CreateWindow(QWidget* owner) {
    QWidget* window = new HelpFrame(owner);
    window->setObjectName(kObjectName);
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* browser = new QTextBrowser(window);
    browser->setObjectName(kBrowserName);
    browser->setOpenExternalLinks(false);
    browser->setOpenLinks(true);
    auto* close = new QPushButton(Tr(u"IDC_HELP_CLOSE_BUT"), window);
    close->setObjectName(QStringLiteral("HelpClose"));
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(browser);
    layout->addLayout(buttons);
    // Closing must not depend on a window manager's close box.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    QObject::connect(browser, &QTextBrowser::sourceChanged, window,
                     [window, browser] { window->setWindowTitle(browser->documentTitle()); });
    browser->setFocus();
    return window;
}

QMargins FrameOf(const QWidget* window) {
    if (!window->isVisible()) return kFrameAllowance;
    const QRect f = window->frameGeometry(), g = window->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

// Sizes and places the window inside the available area of owner's screen: a
// new one at its preferred size centred over its owner, a shown one only when
// it no longer fits (the user may have moved it).
void FitIntoScreen(QWidget* window, const QWidget* owner, bool fresh) {
    QScreen* screen = owner ? owner->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    const QMargins frame = FrameOf(window);
    if (!fresh && avail.contains(window->frameGeometry())) return;
    const QSize room = avail.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    const QSize size = (fresh ? QSize(kPreferredWidth, kPreferredHeight) : window->size()).boundedTo(room);
    window->resize(size);
    const QSize outer = window->size().grownBy(frame);
    const QPoint centre = owner ? owner->frameGeometry().center() : avail.center();
    QPoint topLeft = centre - QPoint(outer.width() / 2, outer.height() / 2);
    topLeft.setX(
        std::clamp(topLeft.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - outer.width())));
    topLeft.setY(
        std::clamp(topLeft.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - outer.height())));
    window->move(topLeft);
}

QWidget* OwnerOr(QWidget* owner) {
    if (!owner) owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    // F1 in the help window itself belongs to the window it helps.
    if (owner && owner->window()->objectName() == QLatin1String(kObjectName) &&
        owner->window()->parentWidget())
        owner = owner->window()->parentWidget();
    return owner ? owner->window() : nullptr;
}

}  // namespace

void SetSection(QWidget* window, const char* anchor) {
    if (window) window->setProperty(kSectionProperty, QString::fromLatin1(anchor));
}

QString SectionOf(const QWidget* window) {
    return window ? window->window()->property(kSectionProperty).toString() : QString();
}

QTextBrowser* BrowserOf(QWidget* helpWindow) {
    return helpWindow ? helpWindow->findChild<QTextBrowser*>(kBrowserName) : nullptr;
}

QWidget* Show(const QUrl& document, QWidget* owner) {
    if (!document.isLocalFile() || !QFileInfo(document.toLocalFile()).isFile()) return nullptr;
    owner = OwnerOr(owner);
    // A child of the window in front: Qt's modality blocks parentless windows.
    QWidget* window = owner ? owner->findChild<QWidget*>(kObjectName, Qt::FindDirectChildrenOnly) : nullptr;
    const bool fresh = window == nullptr;
    if (fresh) window = CreateWindow(owner);
    QTextBrowser* browser = BrowserOf(window);
    browser->setSource(document);
    window->setWindowTitle(browser->documentTitle());
    FitIntoScreen(window, owner, fresh);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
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
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    owner = OwnerOr(owner);
    const QString section = SectionOf(owner);
    if (!section.isEmpty()) url.setFragment(section);
    if (opener) return opener(url);
    return Show(url, owner) != nullptr;
}

}  // namespace HelpWindow
