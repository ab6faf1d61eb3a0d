#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "AppSettings.h"
#include "CCPLZELNORDlg.h"
#include "CLanguage.h"
#include "CSettDevDlg.h"
#include "CSettingsDlg.h"
#include "TextUtil.h"
#include "ViewerWindow.h"
#include "XvfbInput.h"

namespace {

QTextBrowser* HelpOf(QWidget* w) {
    auto* b = w->findChild<QTextBrowser*>("HelpWindow", Qt::FindDirectChildrenOnly);
    return b && b->isVisible() ? b : nullptr;
}

// F1 in each window, pressed on the keyboard of a real display server while
// the main window runs modally, opens the program's own help window, and that
// window takes input (a parentless window would be blocked by the modality).
class HelpOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
        AppSettings.SetDefaults();
        const std::u16string lng = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/english.lng");
        ASSERT_EQ(CLanguage::LoadFile(lng.c_str()), 1);
        main = std::make_unique<CCPLZELNORDlg>();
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
    void ExpectHelpFromF1(QWidget* window) {
        ASSERT_TRUE(Exposed(window));
        window->activateWindow();
        ASSERT_TRUE(WaitFor([window] { return QApplication::activeWindow() == window; }, 5000));
        ASSERT_TRUE(Xdo("key F1"));
        ASSERT_TRUE(WaitFor([window] { return HelpOf(window) != nullptr; }, 10000));
        QTextBrowser* help = HelpOf(window);
        EXPECT_TRUE(help->isWindow());
        EXPECT_FALSE(help->toPlainText().isEmpty());
        EXPECT_TRUE(help->source().toLocalFile().endsWith("Help/help_en.html"));
        // Input reaches it: End scrolls the document to its end.
        help->resize(400, 200);
        ASSERT_TRUE(Exposed(help));
        ASSERT_TRUE(WaitFor([help] { return QApplication::activeWindow() == help; }, 5000));
        // Qt lays a long document out in the background after a resize: the
        // end is where End goes once all of it is laid out.
        help->document()->documentLayout()->blockBoundingRect(help->document()->lastBlock());
        ASSERT_GT(help->verticalScrollBar()->maximum(), 0);
        ASSERT_TRUE(Xdo("key End"));
        EXPECT_TRUE(WaitFor(
            [help] { return help->verticalScrollBar()->value() == help->verticalScrollBar()->maximum(); },
            5000));
        // A second F1 reuses the one window.
        window->activateWindow();
        WaitFor([window] { return QApplication::activeWindow() == window; }, 5000);
        Xdo("key F1");
        Pause(300);
        EXPECT_EQ(window->findChildren<QTextBrowser*>("HelpWindow", Qt::FindDirectChildrenOnly).size(), 1);
        help->close();
    }
    std::unique_ptr<CCPLZELNORDlg> main;
};

TEST_F(HelpOnDisplay, MainWindow) {
    ExpectHelpFromF1(main.get());
}

TEST_F(HelpOnDisplay, ProgramSettingsDialog) {
    CSettingsDlg dlg(main.get());
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.show();
    ExpectHelpFromF1(&dlg);
}

TEST_F(HelpOnDisplay, DeviceParameterDialog) {
    CSettDevDlg dlg(main.get(), false);
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.show();
    ExpectHelpFromF1(&dlg);
}

TEST_F(HelpOnDisplay, LogViewerWindow) {
    main.reset();  // the viewer is a program of its own, not under the panel's modality
    ViewerWindow viewer;
    viewer.resize(700, 500);
    viewer.show();
    ExpectHelpFromF1(&viewer);
}

}  // namespace
