#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "XvfbInput.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/HelpWindow.h"
#include "monitor/ui/CCPLZELNORDlg.h"
#include "params/ui/CSettDevDlg.h"
#include "settings/CSettingsDlg.h"
#include "viewer/ui/ViewerWindow.h"

namespace {

QWidget* HelpOf(QWidget* w) {
    auto* h = w->findChild<QWidget*>(HelpWindow::kObjectName, Qt::FindDirectChildrenOnly);
    return h && h->isVisible() ? h : nullptr;
}

// The first line the browser shows at its top.
QString TopLine(QTextBrowser* b) {
    return b->cursorForPosition(QPoint(4, 4)).block().text();
}

// F1 in each window, pressed on the keyboard of a real display server while
// the main window runs modally, opens the program's own help window at that
// window's section, inside the screen, and that window takes input (a
// parentless window would be blocked by the modality). The server runs no
// window manager, so the help window must close by itself. The suite also
// runs on a 1024x600 screen (ATS_XVFB_SCREEN).
class HelpOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
        AppSettings.SetDefaults();
        const std::u16string lng = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/english.lng");
        ASSERT_EQ(CLanguage::LoadFile(lng.c_str()), 1);
        main = std::make_unique<CCPLZELNORDlg>(AppSettings, g_hModbus);
        main->setWindowModality(Qt::ApplicationModal);
        main->move(10, 10);
        main->show();
        ASSERT_TRUE(Exposed(main.get()));
    }
    void TearDown() override {
        main.reset();
        // The other tests of this run expect no language table (texts are keys).
        const std::string empty = "/tmp/ats-no-language-" + std::to_string(getpid()) + ".lng";
        std::fclose(std::fopen(empty.c_str(), "w"));
        CLanguage::LoadFile(TextUtil::FromUtf8(empty).c_str());
        std::remove(empty.c_str());
    }
    static bool Exposed(QWidget* w) {
        w->activateWindow();
        return WaitFor([w] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 10000);
    }
    // F1 in window; returns the help window it opened at section, whose
    // heading is the first line shown.
    QWidget* ExpectHelpFromF1(QWidget* window, const char* section, const QString& heading) {
        if (!Exposed(window)) return nullptr;
        window->activateWindow();
        if (!WaitFor([window] { return QApplication::activeWindow() == window; }, 5000)) return nullptr;
        EXPECT_TRUE(Xdo("key F1"));
        if (!WaitFor([window] { return HelpOf(window) != nullptr; }, 10000)) {
            ADD_FAILURE() << "no help window";
            return nullptr;
        }
        QWidget* help = HelpOf(window);
        QTextBrowser* browser = HelpWindow::BrowserOf(help);
        EXPECT_TRUE(help->isWindow());
        EXPECT_FALSE(browser->toPlainText().isEmpty());
        EXPECT_TRUE(browser->source().toLocalFile().endsWith("Help/help_en.html"));
        EXPECT_EQ(browser->source().fragment(), QString(section));
        EXPECT_TRUE(Exposed(help));
        EXPECT_TRUE(WaitFor([&] { return TopLine(browser) == heading; }, 5000))
            << "top line: " << TopLine(browser).toStdString();
        ExpectInsideScreen(help);
        return help;
    }
    static void ExpectInsideScreen(QWidget* help) {
        const QRect avail = help->screen()->availableGeometry();
        EXPECT_TRUE(avail.contains(help->frameGeometry()))
            << "help at " << help->frameGeometry().x() << "," << help->frameGeometry().y() << " "
            << help->frameGeometry().width() << "x" << help->frameGeometry().height() << " on a screen of "
            << avail.width() << "x" << avail.height();
        // As large as it wants where the screen has room.
        EXPECT_EQ(help->width(), std::min(HelpWindow::kPreferredWidth, avail.width()));
    }
    void ExpectTakesInputAndIsReused(QWidget* window, QWidget* help) {
        QTextBrowser* browser = HelpWindow::BrowserOf(help);
        // Input reaches it: End scrolls the document to its end.
        help->resize(400, 200);
        ASSERT_TRUE(Exposed(help));
        ASSERT_TRUE(WaitFor([help] { return QApplication::activeWindow() == help; }, 5000));
        // Qt lays a long document out in the background after a resize: the
        // end is where End goes once all of it is laid out.
        browser->document()->documentLayout()->blockBoundingRect(browser->document()->lastBlock());
        ASSERT_GT(browser->verticalScrollBar()->maximum(), 0);
        ASSERT_TRUE(Xdo("key End"));
        EXPECT_TRUE(WaitFor(
            [browser] {
                return browser->verticalScrollBar()->value() == browser->verticalScrollBar()->maximum();
            },
            5000));
        // A second F1 reuses the one window and goes back to the section.
        window->activateWindow();
        WaitFor([window] { return QApplication::activeWindow() == window; }, 5000);
        Xdo("key F1");
        EXPECT_TRUE(WaitFor(
            [browser] {
                return browser->verticalScrollBar()->value() < browser->verticalScrollBar()->maximum();
            },
            5000));
        EXPECT_EQ(window->findChildren<QWidget*>(HelpWindow::kObjectName, Qt::FindDirectChildrenOnly).size(),
                  1);
        help->close();
    }
    std::unique_ptr<CCPLZELNORDlg> main;
};

TEST_F(HelpOnDisplay, MainWindow) {
    QWidget* help = ExpectHelpFromF1(main.get(), "main", "Main window");
    ASSERT_NE(help, nullptr);
    ExpectTakesInputAndIsReused(main.get(), help);
}

TEST_F(HelpOnDisplay, ProgramSettingsDialog) {
    CSettingsDlg dlg(AppSettings, main.get());
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.show();
    QWidget* help = ExpectHelpFromF1(&dlg, "settings", "Program settings");
    ASSERT_NE(help, nullptr);
    ExpectTakesInputAndIsReused(&dlg, help);
}

TEST_F(HelpOnDisplay, DeviceParameterDialog) {
    CSettDevDlg dlg(AppSettings, g_hModbus, main.get(), false);
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.show();
    QWidget* help = ExpectHelpFromF1(&dlg, "params", "Device parameters");
    ASSERT_NE(help, nullptr);
    ExpectTakesInputAndIsReused(&dlg, help);
}

TEST_F(HelpOnDisplay, LogViewerWindow) {
    main.reset();  // the viewer is a program of its own, not under the panel's modality
    ViewerWindow viewer;
    viewer.resize(700, 500);
    viewer.show();
    QWidget* help = ExpectHelpFromF1(&viewer, "events", "Events in the viewer");
    ASSERT_NE(help, nullptr);
    ExpectTakesInputAndIsReused(&viewer, help);
}

// Each way out closes the help window with no window manager to ask, and
// leaves the window it helps open and in front.
TEST_F(HelpOnDisplay, ClosesWithEscapeCtrlWAndItsButton) {
    struct Way {
        const char* name;
        std::function<std::string(QWidget*)> input;
    } ways[] = {
        {"Escape", [](QWidget*) { return std::string("key Escape"); }},
        {"Ctrl+W", [](QWidget*) { return std::string("key ctrl+w"); }},
        {"Close button", [](QWidget* help) { return ClickAt(help->findChild<QPushButton*>("HelpClose")); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        QPointer<QWidget> help = ExpectHelpFromF1(main.get(), "main", "Main window");
        ASSERT_TRUE(help);
        help->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == help; }, 5000));
        ASSERT_TRUE(Xdo(way.input(help)));
        EXPECT_TRUE(WaitFor([&] { return help.isNull() || !help->isVisible(); }, 5000));
        EXPECT_TRUE(main->isVisible());
        EXPECT_EQ(HelpOf(main.get()), nullptr);
    }
}

}  // namespace
