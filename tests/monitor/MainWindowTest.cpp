/*
 * Tests the monitor's main dialog window (CCPLZELNORDlg) with GoogleTest inside a Qt application.
 * MainWindowLayout builds the window from default settings and checks the static layout, colours,
 * keys, help, tooltips, and how each connection state shows, answering message boxes through a
 * FakePrompt. MainWindowSim starts a simulated controller on a local TCP port and points the
 * shared AppSettings at it. Each of its tests clicks the connect button, waits until the simulator
 * has counted enough poll requests, and calls OnRefresh to move the poller's snapshot onto the
 * controls. Link-check time comes from the fixture's own tick counter, so tests move time by
 * adding to it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FakePrompt.h"
#include "LanguageUtil.h"
#include "PromptChecks.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/DialogUnits.h"
#include "base/qt/HelpWindow.h"
#include "controls/CBitStatus.h"
#include "controls/CGroupStatic.h"
#include "controls/CLabel.h"
#include "controls/CXLed.h"
#include "controls/CXProgressCtrl.h"
#include "controls/CXVisTimerCtrl.h"
#include "controls/ControlPaint.h"
#include "monitor/ui/CCPLZELNORDlg.h"
#include "params/ui/CSettDevDlg.h"
#include "params/ui/PropertyGridCtrl.h"
#include "sim/SimController.h"

namespace {

using namespace std::chrono_literals;

// Looks up a control by its dialog id and casts it to the wanted control type. The check is
// non-fatal: a missing or differently typed control is reported with its id, and nullptr is still
// returned to the caller.
template <typename T>
T* As(CCPLZELNORDlg& w, int id) {
    T* p = qobject_cast<T*>(w.Item(id));
    EXPECT_NE(p, nullptr) << "control " << id;
    return p;
}

// Renders the whole widget into an image on every call and reads one pixel at a point given in the
// widget's own coordinates.
QColor PixelAt(QWidget& w, QPoint p) {
    return w.grab().toImage().pixelColor(p);
}

// AppSettings is a shared global that the window and the tests both read, so every test starts by
// putting it back to its defaults.
class MainWindowLayout : public ::testing::Test {
protected:
    void SetUp() override { AppSettings.SetDefaults(); }
};

// Checks every listed control: it exists, its object name is its id, and its geometry is the
// template's dialog-unit rectangle converted to pixels. Buttons and plain labels that have a text
// are also compared against the expected caption.
TEST_F(MainWindowLayout, ControlsAtTheirPlacesWithIdsAndTexts) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    struct Row {
        int id, x, y, cx, cy;
        const char* text;  // for buttons and plain texts
    };
    // clang-format off
    const Row rows[] = {
        {1000, 518, 261, 135, 24, "IDC_BUT_CONN"},   {1001, 518, 293, 135, 24, "IDC_BUT_SETT"},
        {1002, 518, 325, 135, 24, "IDC_BUT_KLOD_SETT"}, {1031, 518, 357, 135, 24, "IDC_BUT_DB"},
        {1034, 518, 389, 135, 24, "IDC_BUT_EXIT"},   {1139, 71, 368, 105, 14, "IDC_RESET_ERROR_BUT"},
        {1110, 14, 45, 22, 8, "IDC_STATIC_PH1_INP1"}, {1121, 264, 166, 22, 8, "IDC_STATIC_LN3_INP2"},
        {1130, 524, 140, 58, 8, "IDC_STATIC_REL_BATTERY"},
        {1133, 514, 45, 22, 8, "IDC_STATIC_PH1_INP1"}, {1135, 564, 45, 22, 8, "IDC_STATIC_PH2_INP1"},
        {1137, 614, 45, 22, 8, "IDC_STATIC_PH3_INP1"},
        {1046, 183, 42, 58, 14, nullptr}, {1089, 42, 42, 132, 14, nullptr}, {1100, 291, 161, 132, 14, nullptr},
        {1062, 592, 182, 63, 14, nullptr}, {1101, 514, 182, 74, 14, nullptr}, {1063, 515, 223, 141, 20, nullptr},
        {1064, 26, 229, 215, 130, nullptr}, {1065, 276, 229, 215, 160, nullptr}, {1084, 18, 362, 228, 26, nullptr},
        {1108, 79, 4, 110, 20, nullptr}, {1122, 505, 4, 159, 20, nullptr}, {1126, 595, 141, 36, 8, nullptr},
        {1138, 642, 44, 15, 14, nullptr}, {1140, 8, 398, 492, 22, nullptr}, {1105, 8, 220, 493, 174, nullptr},
        {1132, 507, 27, 157, 41, nullptr},
    };
    // clang-format on
    for (const Row& r : rows) {
        // Tags each failure with the control id, because the loop checks many controls in one
        // test.
        SCOPED_TRACE(r.id);
        QWidget* c = w.Item(r.id);
        ASSERT_NE(c, nullptr);
        // The object name is the id in decimal, so findChild by that name must return the same
        // widget that Item returns.
        EXPECT_EQ(c->objectName(), QString::number(r.id));
        EXPECT_EQ(w.findChild<QWidget*>(QString::number(r.id)), c);
        EXPECT_EQ(c->geometry(), DialogUnits::ToPixels(r.x, r.y, r.cx, r.cy));
        // Rows without a text (frames, bars, value labels, lists) are only checked for place and
        // name.
        if (!r.text) continue;
        if (auto* b = qobject_cast<QPushButton*>(c)) {
            EXPECT_EQ(b->text(), QString(r.text));
        }
        if (auto* l = qobject_cast<QLabel*>(c)) {
            EXPECT_EQ(l->text(), QString(r.text));
            // Plain text labels in the template are right-aligned, so the alignment flag must
            // include AlignRight.
            EXPECT_TRUE(l->alignment() & Qt::AlignRight);
        }
    }
    // 5 buttons + reset, 8 frames, 3 headings, 15 values + banner, 13 bars, 7 lamps, 3 lists, timer, 19
    // texts.
    int ids = 0;
    // Item returns null for ids the window does not use, so this counts the controls that have ids
    // anywhere from 1000 to 1140.
    for (int id = 1000; id <= 1140; ++id) ids += w.Item(id) != nullptr;
    // The groups from the comment above add up to 6 + 8 + 3 + 16 + 13 + 7 + 3 + 1 + 19 = 76
    // controls, so any extra or missing id changes the count.
    EXPECT_EQ(ids, 6 + 8 + 3 + 16 + 13 + 7 + 3 + 1 + 19);
}

// Checks the state right after construction: fixed size (minimum equals maximum) of 671 x 426
// dialog units, a minimize button but no maximize button, and the banner and reset button hidden.
// The three alarm lists hold 10, 12 and 1 items, and the timer's position is -1.
TEST_F(MainWindowLayout, WindowFrameTitleAndStartState) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    EXPECT_EQ(w.windowTitle(), QString("IDD_CPLZELNOR_DIALOG"));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.size(), DialogUnits::ToPixels(0, 0, 671, 426).size());
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.Item(1084)->isHidden());
    EXPECT_TRUE(w.Item(1139)->isHidden());
    EXPECT_FALSE(w.Item(1000)->isHidden());
    EXPECT_EQ(As<CBitStatus>(w, 1064)->GetItemCount(), 10);
    EXPECT_EQ(As<CBitStatus>(w, 1065)->GetItemCount(), 12);
    EXPECT_EQ(As<CBitStatus>(w, 1063)->GetItemCount(), 1);
    // Index 11 is the last of the twelve items in list 1065, and list 1063's only item comes right
    // after it in the text numbering.
    EXPECT_EQ(QString::fromUtf16(As<CBitStatus>(w, 1065)->GetItem(11).szText), QString("TEXT_ERROR_11"));
    EXPECT_EQ(QString::fromUtf16(As<CBitStatus>(w, 1063)->GetItem(0).szText), QString("TEXT_ERROR_12"));
    EXPECT_EQ(As<CLabel>(w, 1084)->GetText(), QString("TEXT_BANNER_NOCON"));
    EXPECT_EQ(As<CLabel>(w, 1108)->GetText(), QString("IDC_STATIC_INPUT_1"));
    EXPECT_EQ(As<CLabel>(w, 1109)->GetText(), QString("IDC_STATIC_INPUT_2"));
    EXPECT_EQ(As<CLabel>(w, 1046)->GetUnit(), QString("PREFIX_VOLTAGE"));
    EXPECT_EQ(As<CLabel>(w, 1058)->GetUnit(), QString("PREFIX_FREQUENCY"));
    EXPECT_EQ(As<CGroupStatic>(w, 1102)->GetCaption(), QString("IDC_GROUP_VOLTAGE_PH"));
    EXPECT_TRUE(As<CXLed>(w, 1125)->GetBlink());
    EXPECT_TRUE(As<CXLed>(w, 1126)->GetBlink());
    EXPECT_FALSE(As<CXLed>(w, 1123)->GetBlink());
    // The two lamps report different sizes, 48 x 14 and 18 x 18.
    EXPECT_EQ(As<CXLed>(w, 1123)->OnSize(), QSize(48, 14));
    EXPECT_EQ(As<CXLed>(w, 1134)->OnSize(), QSize(18, 18));
    EXPECT_EQ(As<CXVisTimerCtrl>(w, 1140)->GetPos(), -1);
}

// Walks the focus chain from the connect button and expects the other four main buttons to follow
// in template order.
TEST_F(MainWindowLayout, TabOrderFollowsTemplate) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    const int order[] = {1000, 1001, 1002, 1031, 1034};
    QWidget* c = w.Item(order[0]);
    for (size_t i = 1; i < std::size(order); ++i) {
        QWidget* n = c->nextInFocusChain();
        while (n != w.Item(order[i]) && !qobject_cast<QPushButton*>(n)) n = n->nextInFocusChain();
        EXPECT_EQ(n, w.Item(order[i])) << order[i];
        c = n;
    }
}

// The window must be shown and events processed before grab() gives a painted image of the panel.
TEST_F(MainWindowLayout, DefaultColoursGiveDarkGreyPanel) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    w.show();
    QApplication::processEvents();
    struct Row {
        const char* what;
        QPoint at;
        QColor colour;
    };
    // The banner's rectangle in pixels; the banner is control 1084, which starts hidden.
    const QRect banner = DialogUnits::ToPixels(18, 362, 228, 26);
    const Row rows[] = {
        {"window corner", {2, 2}, QColor(51, 51, 55)},
        {"between frames", DialogUnits::ToPixels(504, 300, 1, 1).topLeft(), QColor(51, 51, 55)},
        {"inside a frame", DialogUnits::ToPixels(120, 100, 1, 1).topLeft(), QColor(51, 51, 55)},
    };
    // The window's corner, the gap between frames and the inside of a frame must all show the same
    // dark panel colour.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(PixelAt(w, r.at), r.colour);
    }
    // The colour getters return RGB() values, so the expected colours are built the same way.
    EXPECT_EQ(As<CLabel>(w, 1046)->GetTextColor(), RGB(57, 135, 214));
    EXPECT_EQ(As<CLabel>(w, 1108)->GetTextColor(), RGB(224, 142, 26));
    EXPECT_EQ(As<CLabel>(w, 1122)->GetTextColor(), RGB(26, 206, 224));
    EXPECT_EQ(As<CLabel>(w, 1084)->GetTextColor(), RGB(200, 10, 10));
    EXPECT_EQ(As<CLabel>(w, 1084)->GetBackColor(), RGB(0, 0, 0));
    EXPECT_EQ(As<CBitStatus>(w, 1064)->GetTextColor(), RGB(218, 218, 218));
    EXPECT_EQ(As<CBitStatus>(w, 1064)->GetBackColor(), RGB(51, 51, 55));
    // Plain text labels take their text colour from the widget palette rather than from a colour
    // getter.
    EXPECT_EQ(w.Item(1110)->palette().color(QPalette::WindowText), QColor(218, 218, 218));

    // The banner: hidden, its place shows the panel; shown, black with red text.
    auto bannerPixels = [&](const QColor& c) {
        // Renders only the banner's rectangle and counts the pixels that exactly match the given
        // colour.
        const QImage img = w.grab(banner).toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == c;
        return n;
    };
    // Two pixels inside the banner's corner, clear of any border line.
    const QPoint inside = banner.topLeft() + QPoint(2, 2);
    EXPECT_EQ(PixelAt(w, inside), QColor(51, 51, 55));
    // While hidden, no pixel of the banner's area carries the banner's red text colour.
    EXPECT_EQ(bannerPixels(QColor(200, 10, 10)), 0);
    w.Item(1084)->show();
    QApplication::processEvents();
    EXPECT_EQ(PixelAt(w, inside), QColor(0, 0, 0));
    // Once shown, more than half of the banner's area is black; the red text must cover more than
    // 20 pixels.
    EXPECT_GT(bannerPixels(QColor(0, 0, 0)), banner.width() * banner.height() / 2);
    EXPECT_GT(bannerPixels(QColor(200, 10, 10)), 20);  // the text
}

// Sends Return, Enter and Escape both to the focused connect button and to the window itself. None
// of them may close the window or start a connect.
TEST_F(MainWindowLayout, EnterAndEscapeLeaveWindowOpen) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    w.show();
    QApplication::processEvents();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        // sendEvent delivers synchronously, and each delivery gets its own event object because
        // the first one may already be accepted.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w.Item(1000), &press);
        QKeyEvent press2(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&w, &press2);
        QApplication::processEvents();
        EXPECT_TRUE(w.isVisible());
    }
    EXPECT_EQ(w.windowTitle(), QString("IDD_CPLZELNOR_DIALOG"));  // nothing connected either
}

// Receives the URLs that QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

// Checks that F1 opens exactly one help window on the main section, that F2 opens nothing, and
// that the main window stays open.
TEST_F(MainWindowLayout, F1KeyOpensTheHelpDocument) {
    // The other tests read the keys themselves: the table is emptied again after.
    // (A file that cannot be opened leaves the table as it is; an empty one empties it.)
    struct EmptyTableAfter {
        // Writes an empty language file and loads it, which empties the global table again. The
        // process id in the file name keeps parallel test runs from sharing the file.
        ~EmptyTableAfter() {
            const std::string path =
                (std::filesystem::temp_directory_path() / ("empty-" + std::to_string(getpid()) + ".lng"))
                    .string();
            std::ofstream(path).close();
            // Widens the path one byte per character for LoadFile's UTF-16 argument.
            const std::u16string wide(path.begin(), path.end());
            CLanguage::LoadFile(wide.c_str());
            std::filesystem::remove(path);
        }
    } emptyAfter;
    const std::u16string lng = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/english.lng");
    // LoadFile returns 1 when the shipped English file is read.
    ASSERT_EQ(CLanguage::LoadFile(lng.c_str()), 1);
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    w.show();
    // The window is activated so key clicks reach it as they would on a desktop.
    w.activateWindow();
    QApplication::processEvents();
    // Collects visible help browsers found under all top-level widgets. Each browser is taken only
    // once, because the help window can be reached both as its own top level and as a child of the
    // main window.
    auto helpBrowsers = [&] {
        std::vector<QTextBrowser*> shown;
        // Windows include the help window, which the main window holds too.
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* b : top->findChildren<QTextBrowser*>(HelpWindow::kBrowserName))
                if (b->isVisible() && std::find(shown.begin(), shown.end(), b) == shown.end())
                    shown.push_back(b);
        return shown;
    };
    // No help window may be open before the key is pressed, otherwise the count below would be
    // off.
    ASSERT_TRUE(helpBrowsers().empty());
    // Pressed on the focused button, it reaches the window's own handling.
    w.Item(1000)->setFocus();
    QTest::keyClick(w.Item(1000), Qt::Key_F1);
    QTest::keyClick(w.Item(1000), Qt::Key_F2);
    QApplication::processEvents();
    const auto shown = helpBrowsers();
    // Both keys have been handled by now, so exactly one browser proves F1 opened help and F2 did
    // not.
    ASSERT_EQ(shown.size(), 1u) << "F1 opens one help window, F2 nothing";
    // The help page is the local English help file, opened at the anchor "main".
    EXPECT_TRUE(shown[0]->source().toLocalFile().endsWith("/Help/help_en.html"))
        << shown[0]->source().toString().toStdString();
    EXPECT_EQ(shown[0]->source().fragment(), "main");
    EXPECT_TRUE(w.isVisible());
    // Closes the help window so it does not show up in later tests' top-level widgets.
    shown[0]->window()->close();
}

// With nothing connected, closing asks no question: the unscripted prompt would decline, yet
// OnClose returns true and the dialog ends as Accepted.
TEST_F(MainWindowLayout, CloseWhileIdleEndsWindowWithoutQuestion) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    FakePrompt prompt{FakePrompt::Unscripted::Decline};
    w.SetPrompt(&prompt);
    w.show();
    EXPECT_TRUE(w.OnClose());
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_EQ(w.result(), QDialog::Accepted);
}

// What each state the connection reports looks like in the window: the
// connect button's caption, the buttons that need an idle link, the refresh
// timer, the title, and the alarm-reset button (hidden by every connect or
// disconnect; the refresh shows it again when there are alarms).
TEST_F(MainWindowLayout, ConnectionStatesShowOnButtonsTitleAndRefresh) {
    // Runs connect, disconnect and failed connect on one window and checks every visible sign of
    // each state.
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    w.show();
    // The title that ShowConnected receives, and the same text that the "connected" row expects.
    const std::u16string connectedTitle = u"IDD_CPLZELNOR_DIALOG [127.0.0.1:502 fw:1.2]";
    struct Row {
        const char* state;
        const char* title;
        const char* caption;  // of the connect button
        bool settings, params, exit;
        int refreshMs;  // 0: no refresh
        bool resetHidden;
    };
    // In this order on one window, as a connect, a disconnect, and a failed connect go.
    // clang-format off
    const Row rows[] = {
        {"connecting", "IDD_CPLZELNOR_DIALOG", "IDC_BUT_WAITCON", false, false, false, 0, false},
        {"connected", "IDD_CPLZELNOR_DIALOG [127.0.0.1:502 fw:1.2]", "IDC_BUT_DISCONN", false, true, false, 300, true},
        {"idle", "IDD_CPLZELNOR_DIALOG", "IDC_BUT_CONN", true, true, true, 0, true},
        {"connecting", "IDD_CPLZELNOR_DIALOG", "IDC_BUT_WAITCON", false, false, false, 0, false},
        {"idle", "IDD_CPLZELNOR_DIALOG", "IDC_BUT_CONN", true, true, true, 0, true},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        // Alarms were showing before; connecting leaves the button as it was.
        w.Item(1139)->show();
        const std::string state = r.state;
        // Only one of the three Show calls runs per row, chosen by the row's state name.
        if (state == "connecting") w.ShowConnecting();
        if (state == "connected") w.ShowConnected(connectedTitle);
        if (state == "idle") w.ShowIdle();
        EXPECT_EQ(w.windowTitle(), QString(r.title));
        EXPECT_EQ(As<QPushButton>(w, 1000)->text(), QString(r.caption));
        EXPECT_EQ(w.Item(1001)->isEnabled(), r.settings);
        EXPECT_EQ(w.Item(1002)->isEnabled(), r.params);
        EXPECT_EQ(w.Item(1034)->isEnabled(), r.exit);
        EXPECT_TRUE(w.Item(1031)->isEnabled());  // the log viewer is always there
        // A refresh period of 300 ms runs only while connected; every other state stops the timer
        // and reports 0.
        EXPECT_EQ(w.RefreshTimerRunning(), r.refreshMs != 0);
        EXPECT_EQ(w.RefreshPeriodMs(), r.refreshMs);
        EXPECT_EQ(w.Item(1139)->isHidden(), r.resetHidden);
    }
}

// A late-answer time in the shared state adds a TEXT_LINK_LATE line to the connect button's
// tooltip and sets the same text as the banner's tooltip.
TEST_F(MainWindowLayout, LateDeviceIsExplainedOnTheConnectButtonAndTheBanner) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    w.show();
    // The button's tooltip says what a press does; the hint is a line of its own.
    auto tips = [&] {
        return std::make_pair(w.Item(1000)->toolTip().split('\n').contains("TEXT_LINK_LATE"),
                              w.Item(1084)->toolTip().toStdString());
    };
    const std::pair<bool, std::string> none{false, ""}, late{true, "TEXT_LINK_LATE"};
    EXPECT_EQ(tips(), none);
    // A connect whose identification failed on a device that answers too late.
    w.ShowConnecting();
    // The late time is stored between ShowConnecting and ShowIdle, so ShowIdle is what reads it
    // and shows the hint.
    w.State().m_nLateAnswerMs.store(2700);
    w.ShowIdle();
    EXPECT_EQ(tips(), late);
    // The hint comes after the idle tooltip, which stays the first line.
    EXPECT_TRUE(w.Item(1000)->toolTip().startsWith("TIP_CONN_IDLE"));
    // The next connect starts afresh; the poller may find the device late.
    w.State().m_nLateAnswerMs.store(0);
    w.ShowConnecting();
    EXPECT_EQ(tips(), none);
    w.ShowConnected(u"IDD_CPLZELNOR_DIALOG [127.0.0.1:502 fw:1.2]");
    // While connected, OnRefresh reads the late time: 0 shows no hint, and 900 ms shows it again.
    w.OnRefresh();
    EXPECT_EQ(tips(), none);
    w.State().m_nLateAnswerMs.store(900);
    w.OnRefresh();
    EXPECT_EQ(tips(), late);
    w.ShowIdle();
}

// Puts one phase voltage and a system type into the snapshot, publishes them and applies the
// decoded view. ShowStopped must then hide the banner, blank every value, empty the bars and zero
// the snapshot.
TEST_F(MainWindowLayout, StoppedLinkBlanksTheDisplayAndTheBanner) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    w.show();
    w.State().m_snapshot.m_nUf1[0].store(231);
    w.State().m_snapshot.m_nSysType.store(3);
    // Marks the snapshot as holding a live cycle; 1234 is only passed through here.
    w.State().PublishLiveWords(1234);
    // Decodes with the banner off, as a live link would have it.
    w.ApplyView(DecodeStatus(w.State().m_snapshot, false));
    ASSERT_EQ(As<CLabel>(w, 1046)->GetText(), QString("231"));
    w.Item(1084)->show();
    w.ShowStopped();
    EXPECT_TRUE(w.Item(1084)->isHidden());
    EXPECT_EQ(As<CLabel>(w, 1046)->GetText(), QString());
    EXPECT_EQ(As<CLabel>(w, 1122)->GetText(), QString());
    EXPECT_EQ(As<CXProgressCtrl>(w, 1089)->GetValue(), 0);
    EXPECT_EQ(w.State().m_snapshot.m_nUf1[0].load(), 0u);
    EXPECT_EQ(w.State().m_snapshot.m_nSysType.load(), 0u);
    // After the stop, the state reports no poll cycle since its reset.
    EXPECT_FALSE(HasCycleSinceReset(w.State()));
}

// ShowError goes through the prompt as one error box with an Ok button. ShowBusy(true) sets a wait
// cursor, and ShowBusy(false) takes it off again.
TEST_F(MainWindowLayout, ConnectErrorIsAnErrorBoxAndBusyIsTheWaitCursor) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    FakePrompt prompt{FakePrompt::Unscripted::Decline};
    w.SetPrompt(&prompt);
    w.ShowError(u"MSG_CON_IDENT_ERR");
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_TRUE(ShowsBox(prompt.calls[0], {.text = u"MSG_CON_IDENT_ERR",
                                           .caption = u"MSG_TITLE_ERROR",
                                           .icon = PromptIcon::Error,
                                           .buttons = PromptButtons::Ok,
                                           .defaultAnswer = PromptAnswer::Ok}));

    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    w.ShowBusy(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    w.ShowBusy(false);
    // After one true and one false, no override cursor may be left, so the two calls must stay
    // paired.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// --- against the simulated controller ---

class MainWindowSim : public ::testing::Test {
protected:
    // Turns the database off and sets a 100 ms timeout. The simulator is made steady, with
    // firmware word 0x0203, which the title shows as fw:2.3. The TCP port name selects the TCP
    // link, and 0x7F000001 is 127.0.0.1. The window is built only after these settings are in
    // place.
    void SetUp() override {
        AppSettings.SetDefaults();
        AppSettings.m_bDatabase = 0;
        AppSettings.m_nTimeout = 100;
        sim.SetSteady(true);
        sim.SetFirmwareVersion(0x0203);
        port = sim.StartTcp();
        ASSERT_GT(port, 0);
        // The port name field holds at most 64 characters.
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, CAppSettings::kTcpPortName);
        AppSettings.m_dwIpAddress = 0x7F000001;
        AppSettings.m_nTcpPort = port;
        w = std::make_unique<CCPLZELNORDlg>(AppSettings, g_hModbus);
        w->SetPrompt(&prompt);
        // The window reads link-check time from the fixture's tick, so a test moves time by adding
        // to tick instead of sleeping.
        w->SetLinkTickSource([this] { return tick; });
        w->show();
        QApplication::processEvents();
    }
    // The window, and with it its connection, goes before the simulator stops.
    void TearDown() override {
        w.reset();
        sim.Stop();
    }
    // Waits (bounded) until the poller has finished `cycles` more full cycles.
    bool WaitCycles(int cycles) {
        // Counts one full poll cycle as 8 requests to the simulator. For example, WaitCycles(2)
        // waits for start + 16 requests, checking every 5 ms for at most 1000 tries (about 5 s),
        // and returns false on timeout.
        const uint64_t start = sim.RequestCount();
        for (int i = 0; i < 1000; ++i) {
            if (sim.RequestCount() >= start + 8u * static_cast<uint64_t>(cycles)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void Click(int id) { As<QPushButton>(*w, id)->click(); }
    // Sets controller registers, connects, and shows what the poller has read.
    void ConnectWith(std::initializer_list<std::pair<int, uint16_t>> registers) {
        // Registers are set before the connect, so the first poll cycles already read them. Two
        // cycles ensure that a whole cycle ran after the connect before OnRefresh copies the
        // snapshot to the controls.
        for (const auto& [reg, value] : registers) sim.SetRegister(reg, value);
        Click(1000);
        ASSERT_TRUE(WaitCycles(2));
        w->OnRefresh();
    }
    QString Text(int id) { return As<CLabel>(*w, id)->GetText(); }

    atssim::SimController sim;
    int port = 0;
    // Starting time for link checks; only differences between ticks matter to the tests.
    uint32_t tick = 100000;
    FakePrompt prompt{FakePrompt::Unscripted::Decline};
    std::unique_ptr<CCPLZELNORDlg> w;
};

// Fills voltages, frequencies, system type, limits, relay and contactor bits, battery and a timer
// with known values, connects, and checks each control. It then disconnects and checks that
// everything is blank again.
TEST_F(MainWindowSim, ConnectShowsControllerStateAndDisconnectBlanks) {
    sim.SetRegister(11, 231);
    sim.SetRegister(14, 228);
    sim.SetRegister(17, 399);
    sim.SetRegister(23, 5000);
    sim.SetRegister(24, 4994);
    sim.SetRegister(100, 3);
    sim.SetRegister(106, 0);
    sim.SetRegister(109, 250);
    sim.SetRegister(107, 185);
    sim.SetRegister(43, 0x0015);  // input 1 relay, generator relay, battery present
    sim.SetRegister(44, 0x0006);  // contactor L1 and L2
    sim.SetRegister(25, 131);
    sim.SetRegister(26, 40);
    sim.SetRegister(125, 100);

    // The click returns with the connect finished: the title, caption and button states are
    // already those of a live link.
    Click(1000);
    ASSERT_TRUE(prompt.calls.empty());
    // Firmware word 0x0203 shows as 2.3, and the title carries the simulator's actual port.
    EXPECT_EQ(w->windowTitle(), QString("IDD_CPLZELNOR_DIALOG [127.0.0.1:%1 fw:2.3]").arg(port));
    EXPECT_EQ(As<QPushButton>(*w, 1000)->text(), QString("IDC_BUT_DISCONN"));
    EXPECT_FALSE(w->Item(1001)->isEnabled());
    EXPECT_FALSE(w->Item(1034)->isEnabled());
    EXPECT_TRUE(w->RefreshTimerRunning());
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();

    EXPECT_EQ(Text(1046), QString::number(sim.GetRegister(11)));
    EXPECT_EQ(Text(1049), QString::number(sim.GetRegister(14)));
    EXPECT_EQ(Text(1052), QString::number(sim.GetRegister(17)));
    // Bar 1089 shows the raw register 11 on a 0..280 scale. Register 106 is 0, so its marks come
    // from registers 109 (upper, 250) and 107 (lower, 185).
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetValue(), sim.GetRegister(11));
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetMax(), 280);
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetUpper(), 250);
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetLower(), 185);
    // With register 106 at 0, the line-voltage bar 1095 carries no marks.
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1095)->GetUpper(), 0);
    // Frequency registers are shown with one decimal: 5000 becomes "50.0" and 4994 becomes "49.9".
    EXPECT_EQ(Text(1058), QString("50.0"));
    EXPECT_EQ(Text(1061), QString("49.9"));
    // Register 25 = 131 is shown as "13.1".
    EXPECT_EQ(Text(1062), QString("13.1"));
    EXPECT_EQ(Text(1122), QString("TEXT_SYSTYPE_3"));
    EXPECT_EQ(Text(1109), QString("IDC_STATIC_INPUT_2_G"));
    EXPECT_EQ(As<CXLed>(*w, 1123)->GetState(), 1);
    EXPECT_EQ(As<CXLed>(*w, 1124)->GetState(), 0);
    EXPECT_EQ(As<CXLed>(*w, 1125)->GetState(), 1);
    EXPECT_EQ(As<CXLed>(*w, 1134)->GetState(), 1);
    EXPECT_EQ(As<CXLed>(*w, 1136)->GetState(), 1);
    EXPECT_EQ(As<CXLed>(*w, 1138)->GetState(), 0);
    EXPECT_EQ(As<CXVisTimerCtrl>(*w, 1140)->GetText(), QString("TEXT_TIMER_TITLE_T1 : 6.0 \u0441"));
    // The timer bar takes its position from register 26 (40) and its maximum from register 125
    // (100).
    EXPECT_EQ(As<CXVisTimerCtrl>(*w, 1140)->GetPos(), 40);
    EXPECT_EQ(As<CXVisTimerCtrl>(*w, 1140)->GetMax(), 100);
    // No alarm bits are set, so the reset button stays hidden.
    EXPECT_TRUE(w->Item(1139)->isHidden());

    // A second click disconnects. Values blank, bars empty, the lamp goes off, the timer returns
    // to -1, the snapshot is zeroed and no worker threads are left.
    Click(1000);
    EXPECT_EQ(w->windowTitle(), QString("IDD_CPLZELNOR_DIALOG"));
    EXPECT_FALSE(w->RefreshTimerRunning());
    EXPECT_TRUE(w->Item(1001)->isEnabled());
    for (int id : {1046, 1049, 1052, 1058, 1061, 1062, 1122}) EXPECT_EQ(Text(id), QString()) << id;
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetValue(), 0);
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetUpper(), 0);
    EXPECT_EQ(As<CXLed>(*w, 1123)->GetState(), 0);
    EXPECT_EQ(As<CXVisTimerCtrl>(*w, 1140)->GetPos(), -1);
    EXPECT_EQ(w->State().m_snapshot.m_nUf1[0].load(), 0u);
    EXPECT_FALSE(w->Connection().HasWorkers());
}

// The connect button's tooltip says what a press does, and during a connect
// which identification read of how many is under way and how to cancel.
TEST_F(MainWindowSim, ConnectTooltipFollowsTheConnect) {
    // Empties the language table when the test ends, however it ends.
    struct ClearLanguage {
        ~ClearLanguage() { test_language::Clear(); }
    } clearAfter;
    ASSERT_TRUE(test_language::LoadShipped("english.lng"));
    auto* button = As<QPushButton>(*w, 1000);
    const QString link = QString("127.0.0.1:%1").arg(port);
    // ShowIdle rebuilds the tooltip from the language that was just loaded, replacing the
    // placeholder keys.
    w->ShowIdle();  // texts of the loaded language
    EXPECT_EQ(button->toolTip(),
              "Connect to the controller at " + link + " (the link is set in the program settings).");

    sim.SetFault(atssim::LinkFault::NoAnswer);
    // A short timeout makes each identification read fail quickly.
    AppSettings.m_nTimeout = 50;  // a read: 4 attempts of 50 ms
    QStringList seen;
    QTimer sampler;
    // Every 10 ms during a connect, records the tooltip each time it changes. Once it reaches read
    // 3 of 10, it cancels the connect. The timer only fires because the click keeps events running
    // until the connect ends.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!w->Connection().IsConnecting()) return;
        if (seen.isEmpty() || seen.back() != button->toolTip()) seen << button->toolTip();
        if (button->toolTip().contains("read 3 of 10")) w->Connection().Cancel();
    });
    sampler.start(10);
    Click(1000);
    sampler.stop();
    ASSERT_GE(seen.size(), 3);
    QStringList reads;
    for (const QString& tip : seen) {
        const QStringList lines = tip.split('\n');
        // Each connecting tooltip has three lines: where it connects, the current step, and how to
        // cancel.
        ASSERT_EQ(lines.size(), 3) << tip.toStdString();
        EXPECT_EQ(lines[0], "Connecting to " + link + ".");
        EXPECT_EQ(lines[2], "Press the button again or Esc to cancel.");
        // Keeps only the identification steps, leaving out the line shown while the link is being
        // opened.
        if (lines[1] != "Opening the link...") reads << lines[1];
    }
    // Only changes are recorded, so each read appears once, in order, and nothing after read 3,
    // where the cancel came.
    EXPECT_EQ(reads, (QStringList{"Identifying the controller: read 1 of 10.",
                                  "Identifying the controller: read 2 of 10.",
                                  "Identifying the controller: read 3 of 10."}));
    // Cancelled: back to what a press does, nothing of the connect left.
    QApplication::processEvents();
    EXPECT_EQ(button->toolTip(),
              "Connect to the controller at " + link + " (the link is set in the program settings).");

    // Without the fault the next connect succeeds, and the tooltip tells how to disconnect.
    sim.SetFault(atssim::LinkFault::None);
    Click(1000);
    ASSERT_TRUE(w->State().m_bRunning.load());
    QApplication::processEvents();
    EXPECT_EQ(button->toolTip(), "Connected to " + link + ". Press the button to disconnect.");

    // Other code adds its own part; the tooltip keeps the order of the parts.
    w->SetConnectTip(CCPLZELNORDlg::ConnectTip::Cancel, "extra");
    EXPECT_EQ(button->toolTip(), "Connected to " + link + ". Press the button to disconnect.\nextra");
    w->SetConnectTip(CCPLZELNORDlg::ConnectTip::Cancel, QString());
    EXPECT_EQ(button->toolTip(), "Connected to " + link + ". Press the button to disconnect.");
    // Disconnects before TearDown.
    Click(1000);
}

// With the simulator stopped, the connect fails with one TCP error box naming host and port. The
// window stays idle, with buttons enabled, no refresh timer, no wait cursor left and nothing
// running.
TEST_F(MainWindowSim, FailedConnectShowsTheErrorBoxAndStaysIdle) {
    sim.Stop();  // nobody listens on the port any more
    Click(1000);
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_TRUE(ShowsBox(prompt.calls[0],
                         {.text = u"MSG_CON_TCP_ERR 127.0.0.1:" + TextUtil::Format("%d", port) + u".",
                          .caption = u"MSG_TITLE_ERROR",
                          .icon = PromptIcon::Error}));
    EXPECT_EQ(w->windowTitle(), QString("IDD_CPLZELNOR_DIALOG"));
    EXPECT_EQ(As<QPushButton>(*w, 1000)->text(), QString("IDC_BUT_CONN"));
    for (int id : {1001, 1002, 1034}) EXPECT_TRUE(w->Item(id)->isEnabled()) << id;
    EXPECT_FALSE(w->RefreshTimerRunning());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w->State().m_bRunning.load(), 0u);
}

TEST_F(MainWindowSim, AlarmShowsItemAndResetButtonAndResetClearsThem) {
    namespace fs = std::filesystem;
    // The folder name includes the process id, and the folder is removed first, so the reset write
    // has to create it.
    const fs::path folder = fs::temp_directory_path() / ("ats-monitor-reset-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(folder.string() + "/"));
    Click(1000);
    ASSERT_TRUE(WaitCycles(1));
    // Bits 0 and 16 activate the first item of list 1064 and the only item of list 1063; nState 0
    // means active.
    sim.RaiseAlarmBit(0);
    sim.RaiseAlarmBit(16);
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();
    auto* in1 = As<CBitStatus>(*w, 1064);
    auto* dev = As<CBitStatus>(*w, 1063);
    EXPECT_EQ(in1->GetItem(0).nState, 0);  // 0 = active
    EXPECT_EQ(in1->GetItem(1).nState, 1);
    EXPECT_EQ(dev->GetItem(0).nState, 0);
    EXPECT_FALSE(w->Item(1139)->isHidden());

    // Answering Yes to the reset question makes the window write 1 to register 199, the last write
    // the simulator saw.
    prompt.answers = {PromptAnswer::Yes};
    Click(1139);
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].text, u"MSG_RESET_ERROR_Q");
    auto writes = sim.Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().reg, 199);
    EXPECT_EQ(writes.back().value, 1);
    // The reset is in the write record, with the link and the firmware word;
    // the folder did not exist and was made for it.
    std::ifstream record(folder / "parameter-writes.log");
    std::string line;
    ASSERT_TRUE(std::getline(record, line));
    // The first 19 characters are skipped; the rest holds the kind of write, the link, the
    // firmware word in decimal (0x0203 = 515), the register and the written and echoed values.
    EXPECT_EQ(line.substr(19),
              "\talarm-reset\t127.0.0.1:" + std::to_string(port) + "\t515\t199\t-\t-\t1\techo 1");
    // The reset wrote exactly one record.
    EXPECT_FALSE(std::getline(record, line));
    fs::remove_all(folder);
    // After the reset, the alarms are gone from the next cycles, so both items go inactive and the
    // button hides again.
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();
    EXPECT_EQ(in1->GetItem(0).nState, 1);
    EXPECT_EQ(dev->GetItem(0).nState, 1);
    EXPECT_TRUE(w->Item(1139)->isHidden());
}

// Applying a view that equals the one already shown must not repaint any control.
TEST_F(MainWindowSim, SameViewTwiceRedrawsNothing) {
    // Every lamp lit, the generator blinking, alarms and a timer running:
    // each kind of control has something to compare.
    ConnectWith({{43, 0x1F}, {44, 0x0E}, {29, 30}, {129, 180}, {41, 0x0003}});
    QApplication::processEvents();
    // The view is decoded with the banner's current visibility, so applying it again changes
    // nothing. The first apply and processEvents settle any pending paints.
    const StatusView view = DecodeStatus(w->State().m_snapshot, w->BannerVisible());
    w->ApplyView(view);
    QApplication::processEvents();
    // Adds up the render counts of all bars, labels, timers, lamps and lists in the window.
    auto renders = [&] {
        int n = 0;
        for (QWidget* c : w->findChildren<QWidget*>()) {
            if (auto* p = qobject_cast<CXProgressCtrl*>(c)) n += p->RenderCount();
            if (auto* l = qobject_cast<CLabel*>(c)) n += l->RenderCount();
            if (auto* t = qobject_cast<CXVisTimerCtrl*>(c)) n += t->RenderCount();
            if (auto* d = qobject_cast<CXLed*>(c)) n += d->RenderCount();
            if (auto* b = qobject_cast<CBitStatus*>(c)) n += b->RenderCount();
        }
        return n;
    };
    // No events run between the two counts, so the blink timers cannot tick:
    // every render counted here would come from applying the view.
    const int before = renders();
    // Two more applies of the same view between the counts must leave the sum unchanged.
    w->ApplyView(view);
    w->ApplyView(view);
    EXPECT_EQ(renders(), before);
}

// After the controller stops answering, the banner appears only at the first link check that is
// due, 5000 ticks after the last one. It blanks the values and hides the reset button; a
// disconnect hides the banner again.
TEST_F(MainWindowSim, LostControllerShowsBannerAtNextLinkCheck) {
    sim.RaiseAlarmBit(0);
    Click(1000);
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();  // first refresh only stores the time
    tick += 5000;
    // 5000 ticks after the stored time, a check runs and finds the link alive.
    w->OnRefresh();  // alive: counters reset
    EXPECT_TRUE(w->Item(1084)->isHidden());
    EXPECT_NE(Text(1058), QString());
    EXPECT_FALSE(w->Item(1139)->isHidden());

    // Waits up to 2000 x 5 ms for failures to outnumber successes since the last check.
    sim.Stop();
    // Until failures outnumber successes since the last check (bounded wait).
    for (int i = 0; i < 2000 && !(w->State().m_nErrCount.load() > w->State().m_nOkCount.load()); ++i)
        std::this_thread::sleep_for(5ms);
    // 4999 ticks are one short of the check period, so nothing changes; one more tick makes the
    // check due and the banner shows.
    tick += 4999;
    w->OnRefresh();
    EXPECT_TRUE(w->Item(1084)->isHidden());  // not yet due
    tick += 1;
    w->OnRefresh();
    EXPECT_FALSE(w->Item(1084)->isHidden());
    // Blank under the banner: zeros of the reset would read as a dead input.
    EXPECT_EQ(Text(1122), QString());
    EXPECT_EQ(Text(1046), QString());
    EXPECT_EQ(Text(1058), QString());
    EXPECT_TRUE(w->Item(1139)->isHidden());

    // The disconnect works even though the controller is gone, and leaves no workers behind.
    Click(1000);  // disconnect after the controller vanished
    EXPECT_TRUE(w->Item(1084)->isHidden());
    EXPECT_EQ(Text(1046), QString());
    EXPECT_FALSE(w->Connection().HasWorkers());
}

// Closing while connected asks with a warning. No keeps the window and the polling running; Yes
// stops the workers and the refresh, blanks the values and ends the dialog as Accepted.
TEST_F(MainWindowSim, CloseWhileConnectedAsksAndStopsWorkers) {
    Click(1000);
    ASSERT_TRUE(WaitCycles(1));
    prompt.answers = {PromptAnswer::No};
    EXPECT_FALSE(w->OnClose());
    EXPECT_EQ(w->State().m_bRunning.load(), 1u);
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_TRUE(
        ShowsBox(prompt.calls[0],
                 {.text = u"MSG_CON_ISACTIVE", .caption = u"MSG_TITLE_ERROR", .icon = PromptIcon::Warning}));
    EXPECT_TRUE(WaitCycles(1));  // polling goes on

    prompt.answers = {PromptAnswer::Yes};
    EXPECT_TRUE(w->OnClose());
    EXPECT_EQ(w->State().m_bRunning.load(), 0u);
    EXPECT_FALSE(w->Connection().HasWorkers());
    EXPECT_FALSE(w->RefreshTimerRunning());
    EXPECT_EQ(Text(1046), QString());
    EXPECT_EQ(w->result(), QDialog::Accepted);
}

TEST_F(MainWindowSim, LoggingOnWritesTheDayFileWhileConnected) {
    namespace fs = std::filesystem;
    // A per-process folder, emptied and created fresh, receives the log files.
    const fs::path folder = fs::temp_directory_path() / ("ats-monitor-log-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    AppSettings.m_bDatabase = 1;
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(folder.string() + "/"));
    Click(1000);
    ASSERT_EQ(w->State().m_bRunning.load(), 1u);
    // Bounded wait for the writer's first records.
    auto logged = [&] {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".qmp" && fs::file_size(e.path()) > 64) return true;
        return false;
    };
    for (int i = 0; i < 600 && !logged(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logged());
    // Disconnecting with logging on asks nothing.
    Click(1000);
    EXPECT_FALSE(w->Connection().HasWorkers());
    EXPECT_TRUE(prompt.calls.empty());
    fs::remove_all(folder);
}

// While connected, the exit button is disabled, but calling its handler goes through the same
// close question as closing the window.
TEST_F(MainWindowSim, ExitButtonIsTheCloseHandling) {
    Click(1000);
    // Exit is disabled while connected; its handler still asks when called.
    EXPECT_FALSE(w->Item(1034)->isEnabled());
    prompt.answers = {PromptAnswer::No};
    w->OnExitButton();
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].text, u"MSG_CON_ISACTIVE");
}

// While the banner is shown, the reset button stays hidden even when alarms arrive again. It
// reappears only at the check that hides the banner.
TEST_F(MainWindowSim, ResetButtonStaysHiddenUnderTheBannerWhileAlarmsArrive) {
    sim.RaiseAlarmBit(0);
    Click(1000);
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();
    tick += 5000;
    // A due check with the link alive: no banner, and the reset button shows for the raised alarm.
    w->OnRefresh();
    ASSERT_TRUE(w->Item(1084)->isHidden());
    ASSERT_FALSE(w->Item(1139)->isHidden());

    // The controller refuses every read until failures outnumber successes.
    sim.SetFault(atssim::LinkFault::Exception);
    for (int i = 0; i < 2000 && !(w->State().m_nErrCount.load() > w->State().m_nOkCount.load()); ++i)
        std::this_thread::sleep_for(5ms);
    tick += 5000;
    w->OnRefresh();
    ASSERT_FALSE(w->Item(1084)->isHidden());

    // It answers again: the alarm is back in the snapshot and shows in its list,
    // but the banner stays until the next check, and with it the button stays hidden.
    sim.SetFault(atssim::LinkFault::None);
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();
    EXPECT_NE(w->State().m_snapshot.m_nAlarms.load(), 0u);
    EXPECT_EQ(As<CBitStatus>(*w, 1064)->GetItem(0).nState, 0);
    EXPECT_FALSE(w->Item(1084)->isHidden());
    EXPECT_TRUE(w->Item(1139)->isHidden());

    // Once the successes have caught up, the next check hides the banner and shows the button.
    for (int i = 0; i < 4000 && w->State().m_nOkCount.load() < w->State().m_nErrCount.load(); ++i)
        std::this_thread::sleep_for(5ms);
    tick += 5000;
    w->OnRefresh();
    EXPECT_TRUE(w->Item(1084)->isHidden());
    EXPECT_FALSE(w->Item(1139)->isHidden());
}

// Each voltage register, the row it must show on, and its limit registers.
struct VoltageRow {
    // reg is the voltage register; bar and label are the control ids; range is the bar's maximum;
    // maxReg and minReg hold the upper and lower marks.
    int reg, bar, label, range, maxReg, minReg;
};
// Phase rows use range 280 with marks from 109/107 (input 1) or 110/108 (input 2); line rows use
// range 500 with marks from 113/111 or 114/112.
constexpr VoltageRow kVoltageRows[12] = {
    {11, 1089, 1046, 280, 109, 107}, {13, 1091, 1048, 280, 109, 107}, {15, 1093, 1050, 280, 109, 107},
    {12, 1090, 1047, 280, 110, 108}, {14, 1092, 1049, 280, 110, 108}, {16, 1094, 1051, 280, 110, 108},
    {17, 1095, 1052, 500, 113, 111}, {19, 1097, 1054, 500, 113, 111}, {21, 1099, 1056, 500, 113, 111},
    {18, 1096, 1053, 500, 114, 112}, {20, 1098, 1055, 500, 114, 112}, {22, 1100, 1057, 500, 114, 112},
};

// Checks every voltage register against its label and bar for both values of register 106, which
// decides which rows carry marks.
TEST_F(MainWindowSim, EveryVoltageShowsOnItsOwnRow) {
    // A different value in every register, so a swapped id shows the wrong number.
    for (const VoltageRow& r : kVoltageRows)
        sim.SetRegister(r.reg, static_cast<uint16_t>(r.range == 280 ? 200 + r.reg : 360 + r.reg));
    // Each limit register gets a different value, so a mark read from the wrong register shows.
    const uint16_t limits[][2] = {{107, 185}, {108, 186}, {109, 250}, {110, 251},
                                  {111, 320}, {112, 321}, {113, 430}, {114, 431}};
    for (const auto& l : limits) sim.SetRegister(l[0], l[1]);
    Click(1000);
    for (uint16_t utype : {0, 1}) {
        SCOPED_TRACE(utype);
        sim.SetRegister(106, utype);
        ASSERT_TRUE(WaitCycles(2));
        w->OnRefresh();
        for (const VoltageRow& r : kVoltageRows) {
            SCOPED_TRACE(r.reg);
            const int volts = sim.GetRegister(r.reg);
            // Value 0 in register 106 marks the 280 rows, and value 1 marks the 500 rows. Example:
            // register 17 (range 500) with value 0 has no marks, so upper and lower are 0.
            const bool marked = (r.range == 280) == (utype == 0);
            auto* bar = As<CXProgressCtrl>(*w, r.bar);
            EXPECT_EQ(Text(r.label), QString::number(volts));
            EXPECT_EQ(bar->GetValue(), volts);
            EXPECT_EQ(bar->GetMax(), r.range);
            EXPECT_EQ(bar->GetUpper(), marked ? sim.GetRegister(r.maxReg) : 0);
            EXPECT_EQ(bar->GetLower(), marked ? sim.GetRegister(r.minReg) : 0);
        }
    }
}

// Each bar and its value carry the tooltip of their own row, whose colour
// words agree with the colour the bar is drawn in; a blank display tells nothing.
TEST_F(MainWindowSim, BarsAndValuesTellTheirValueLimitsAndColour) {
    // Empties the language table when the test ends.
    struct ClearLanguage {
        ~ClearLanguage() { test_language::Clear(); }
    } clearAfter;
    ASSERT_TRUE(test_language::LoadShipped("english.lng"));
    // Expected names of the twelve voltage rows, in the order of kVoltageRows.
    const char* const rows[12] = {
        "Input 1, phase voltage L1",   "Input 1, phase voltage L2",   "Input 1, phase voltage L3",
        "Input 2, phase voltage L1",   "Input 2, phase voltage L2",   "Input 2, phase voltage L3",
        "Input 1, line voltage L1-L2", "Input 1, line voltage L2-L3", "Input 1, line voltage L3-L1",
        "Input 2, line voltage L1-L2", "Input 2, line voltage L2-L3", "Input 2, line voltage L3-L1"};
    // Input 1: L1 inside, L2 on the lower mark, L3 above the upper one.
    sim.SetRegister(106, 0);
    sim.SetRegister(107, 185);
    sim.SetRegister(109, 250);
    sim.SetRegister(11, 231);
    sim.SetRegister(13, 185);
    sim.SetRegister(15, 262);
    // Registers above 15 get distinct values as in EveryVoltageShowsOnItsOwnRow.
    for (const VoltageRow& r : kVoltageRows)
        if (r.reg > 15)
            sim.SetRegister(r.reg, static_cast<uint16_t>(r.range == 280 ? 200 + r.reg : 360 + r.reg));
    // Battery register 25 = 150 reads 15.0 V; 0x0011 in register 43 includes 0x10, the
    // battery-present bit seen in RegistersReachTheirControls.
    ConnectWith({{25, 150}, {43, 0x0011}});
    const QColor green = ControlPaint::ToQColor(CXProgressCtrl::kBar);
    const QColor yellow = ControlPaint::ToQColor(CXProgressCtrl::kAbove);
    for (int i = 0; i < 12; ++i) {
        const VoltageRow& r = kVoltageRows[i];
        SCOPED_TRACE(rows[i]);
        auto* bar = As<CXProgressCtrl>(*w, r.bar);
        const QString tip = bar->toolTip();
        // Value label and bar of a row share one tooltip, which starts with the row's name and
        // value in volts.
        EXPECT_EQ(w->Item(r.label)->toolTip(), tip);
        EXPECT_TRUE(tip.startsWith(QString("%1: %2 V\n").arg(rows[i]).arg(sim.GetRegister(r.reg))))
            << tip.toStdString();
        // The colour a little before the bar's end, clear of the marks' lines.
        const QImage picture = bar->Picture();
        // Samples the bar three pixels before its end at half height, away from the mark lines,
        // and compares with the colour the tooltip names.
        const QColor drawn = picture.pixelColor(bar->BarEnd() - 3, picture.height() / 2);
        if (tip.contains("Yellow bar"))
            EXPECT_EQ(drawn, yellow) << tip.toStdString();
        else
            EXPECT_EQ(drawn, green) << tip.toStdString();
    }
    EXPECT_TRUE(As<CXProgressCtrl>(*w, 1089)->toolTip().endsWith("within the limits."));
    EXPECT_TRUE(As<CXProgressCtrl>(*w, 1091)->toolTip().endsWith("at or below the lower limit."));
    EXPECT_TRUE(As<CXProgressCtrl>(*w, 1093)->toolTip().endsWith("above the upper limit."));
    // Battery 15.0 V: above 14.2 V.
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1101)->toolTip(),
              "Battery voltage: 15.0 V\nLimits (the red marks): 11.5 V and 14.2 V\n"
              "Yellow bar: the value is above the upper limit.");
    EXPECT_EQ(w->Item(1062)->toolTip(), As<CXProgressCtrl>(*w, 1101)->toolTip());

    // After a disconnect, no voltage or battery control keeps a tooltip.
    Click(1000);  // disconnect: blank values, no tooltips
    for (const VoltageRow& r : kVoltageRows) {
        EXPECT_EQ(w->Item(r.bar)->toolTip(), QString());
        EXPECT_EQ(w->Item(r.label)->toolTip(), QString());
    }
    EXPECT_EQ(w->Item(1101)->toolTip(), QString());
}

// One thing the window must show: a label's text or unit, a bar, a lamp, a
// list item, the reset button.
enum class Shown { Text, Unit, Bar, Lamp, Blink, Item, Button };
// One expectation on one control. The meaning of a..d depends on what: bar value, max, upper,
// lower; list item index and active; lamp, blink or button on.
struct Shows {
    Shown what;
    int id;
    QString text = {};
    int a = 0, b = 0, c = 0, d = 0;  // bar: value, max, upper, lower; item: index, active; lamp/button: on
};
// Builders for each kind of expectation; bools land in a or b as 0 or 1, and ItemOf passes the
// list id as id.
Shows TextOf(int id, const char* t) {
    return {Shown::Text, id, QString::fromUtf8(t)};
}
Shows UnitOf(int id, const char* t) {
    return {Shown::Unit, id, QString::fromUtf8(t)};
}
Shows BarOf(int id, int value, int max, int upper, int lower) {
    return {Shown::Bar, id, {}, value, max, upper, lower};
}
Shows LampOf(int id, bool on) {
    return {Shown::Lamp, id, {}, on};
}
Shows BlinkOf(int id, bool on) {
    return {Shown::Blink, id, {}, on};
}
Shows ItemOf(int list, int index, bool active) {
    return {Shown::Item, list, {}, index, active};
}
Shows ButtonOf(int id, bool visible) {
    return {Shown::Button, id, {}, visible};
}

struct Step {
    const char* name;
    std::vector<std::pair<int, uint16_t>> registers;
    std::vector<Shows> shows;
    // -1 skips the count; otherwise the three lists together must have exactly this many active
    // items.
    int onlyActiveItems = -1;  // when set: how many list items may be active in all three lists
};

TEST_F(MainWindowSim, RegistersReachTheirControls) {
    // Expectations for all seven lamps from one mask, where bit i stands for ids[i]. For example,
    // 0b0001000 expects only 1126 on.
    auto lamps = [](int onMask) {
        std::vector<Shows> v;
        const int ids[7] = {1123, 1124, 1125, 1126, 1134, 1136, 1138};
        for (int i = 0; i < 7; ++i) v.push_back(LampOf(ids[i], (onMask >> i) & 1));
        return v;
    };
    // Appends more expectations to a list built by lamps.
    auto with = [](std::vector<Shows> a, std::initializer_list<Shows> b) {
        a.insert(a.end(), b);
        return a;
    };
    // Steps run in order on one connection: what a step leaves is the next one's start.
    // clang-format off
    const std::vector<Step> steps = {
        {"battery present", {{43, 0x10}, {25, 131}, {44, 0}},
         {TextOf(1062, "13.1"), UnitOf(1062, "PREFIX_VOLTAGE"), BarOf(1101, 131, 180, 142, 115)}},
        {"battery gone: bar empty, range and marks kept", {{43, 0x00}},
         {TextOf(1062, "TEXT_NOT"), UnitOf(1062, ""), BarOf(1101, 0, 180, 142, 115)}},
        {"no lamp", {{43, 0x00}, {44, 0x01}}, lamps(0)},
        {"input 1 relay", {{43, 0x01}}, lamps(0b0000001)},
        {"input 2 relay", {{43, 0x02}}, lamps(0b0000010)},
        {"battery relay lights lamp 1126 and it blinks", {{43, 0x08}}, with(lamps(0b0001000), {BlinkOf(1126, true)})},
        {"contactor L1", {{43, 0x00}, {44, 0x02}}, lamps(0b0010000)},
        {"contactor L2", {{44, 0x04}}, lamps(0b0100000)},
        {"contactor L3", {{44, 0x08}}, lamps(0b1000000)},
        {"generator relay, no DON/DOFF: steady", {{44, 0}, {43, 0x04}, {29, 0}, {30, 0}},
         with(lamps(0b0000100), {BlinkOf(1125, false)})},
        {"generator relay while DON runs: blinks", {{29, 30}, {129, 180}}, {LampOf(1125, true), BlinkOf(1125, true)}},
        {"generator relay off: flag kept", {{43, 0x00}, {29, 0}}, {LampOf(1125, false), BlinkOf(1125, true)}},
        {"generator relay while DOFF runs: blinks", {{43, 0x04}, {30, 20}, {130, 60}}, {BlinkOf(1125, true)}},
        {"generator steady again", {{30, 0}}, {LampOf(1125, true), BlinkOf(1125, false)}},
        // Input 2's alarm list, bit by bit; nothing else may light up.
        {"input 2 item 0 (bit 1)", {{43, 0}, {41, 1u << 1}, {42, 0}}, {ItemOf(1065, 0, true), ButtonOf(1139, true)}, 1},
        {"input 2 item 1 (bit 3)", {{41, 1u << 3}}, {ItemOf(1065, 1, true)}, 1},
        {"input 2 item 4 (bit 5)", {{41, 1u << 5}}, {ItemOf(1065, 4, true)}, 1},
        {"input 2 item 5 (bit 7)", {{41, 1u << 7}}, {ItemOf(1065, 5, true)}, 1},
        {"input 2 item 6 (bit 9)", {{41, 1u << 9}}, {ItemOf(1065, 6, true)}, 1},
        {"input 2 item 7 (bit 11)", {{41, 1u << 11}}, {ItemOf(1065, 7, true)}, 1},
        {"input 2 item 10 (bit 13)", {{41, 1u << 13}}, {ItemOf(1065, 10, true)}, 1},
        {"input 2 item 11 (bit 15)", {{41, 1u << 15}}, {ItemOf(1065, 11, true)}, 1},
        {"input 2 item 8 (bit 18)", {{41, 0}, {42, 1u << 2}}, {ItemOf(1065, 8, true)}, 1},
        {"input 2 item 9 (bit 20)", {{42, 1u << 4}}, {ItemOf(1065, 9, true)}, 1},
        {"input 2 item 2 (bit 22)", {{42, 1u << 6}}, {ItemOf(1065, 2, true)}, 1},
        {"input 2 item 3 (bit 24)", {{42, 1u << 8}}, {ItemOf(1065, 3, true)}, 1},
        {"bit 12 has no item but shows the button", {{41, 1u << 12}, {42, 0}}, {ButtonOf(1139, true)}, 0},
        {"all of input 2 at once", {{41, 0xAAAA & ~(1u << 12)}, {42, 0x0154}},
         {ItemOf(1065, 0, true), ItemOf(1065, 11, true), ItemOf(1065, 2, true), ItemOf(1065, 9, true)}, 12},
        {"no alarms", {{41, 0}, {42, 0}}, {ButtonOf(1139, false)}, 0},
    };
    // clang-format on
    Click(1000);
    ASSERT_EQ(w->State().m_bRunning.load(), 1u);
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        // Only the step's own registers change; two full cycles and a refresh then show them.
        for (const auto& [reg, value] : st.registers) sim.SetRegister(reg, value);
        ASSERT_TRUE(WaitCycles(2));
        w->OnRefresh();
        for (const Shows& e : st.shows) {
            SCOPED_TRACE(e.id);
            switch (e.what) {
                case Shown::Text:
                    EXPECT_EQ(Text(e.id), e.text);
                    break;
                case Shown::Unit:
                    EXPECT_EQ(As<CLabel>(*w, e.id)->GetUnit(), e.text);
                    break;
                case Shown::Bar: {
                    auto* bar = As<CXProgressCtrl>(*w, e.id);
                    EXPECT_EQ(bar->GetValue(), e.a);
                    EXPECT_EQ(bar->GetMax(), e.b);
                    EXPECT_EQ(bar->GetUpper(), e.c);
                    EXPECT_EQ(bar->GetLower(), e.d);
                    break;
                }
                case Shown::Lamp:
                    EXPECT_EQ(As<CXLed>(*w, e.id)->GetState(), e.a);
                    break;
                case Shown::Blink:
                    EXPECT_EQ(As<CXLed>(*w, e.id)->GetBlink(), e.a != 0);
                    break;
                case Shown::Item:
                    // Active means nState 0, inactive means 1.
                    EXPECT_EQ(As<CBitStatus>(*w, e.id)->GetItem(e.a).nState, e.b ? 0 : 1) << e.a;
                    break;
                case Shown::Button:
                    EXPECT_EQ(!w->Item(e.id)->isHidden(), e.a != 0);
                    break;
            }
        }
        // Counts active items over lists 1063, 1064 and 1065, so a bit lighting an extra item
        // anywhere fails the step.
        if (st.onlyActiveItems >= 0) {
            int active = 0;
            for (int list : {1063, 1064, 1065}) {
                auto* l = As<CBitStatus>(*w, list);
                for (int i = 0; i < l->GetItemCount(); ++i) active += l->GetItem(i).nState == 0;
            }
            EXPECT_EQ(active, st.onlyActiveItems);
        }
    }
}

TEST_F(MainWindowSim, GeneratorBlinkReachesTheLampPicture) {
    // Generator relay on while register 29 (DON) runs makes lamp 1125 blink.
    ConnectWith({{43, 0x04}, {29, 30}, {129, 180}});
    auto* lamp = As<CXLed>(*w, 1125);
    // Watches the picture the lamp shows on its own timer: blinking, the lit and
    // the dark one both come (bounded wait); steady, over more than a blink period
    // only the lit one.
    auto pictures = [&](int atLeastMs, int atMostMs) {
        bool lit = false, dark = false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < atLeastMs || (!(lit && dark) && t.elapsed() < atMostMs)) {
            QTest::qWait(10);
            (lamp->ShowsOnPicture() ? lit : dark) = true;
        }
        return std::pair{lit, dark};
    };
    // Blinking: both pictures must appear within 10 s.
    auto [lit, dark] = pictures(0, 10000);
    EXPECT_TRUE(lit);
    EXPECT_TRUE(dark);

    // DON at 0 makes the lamp steady; over 1200 ms only the lit picture may appear.
    sim.SetRegister(29, 0);
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();
    std::tie(lit, dark) = pictures(1200, 1200);
    EXPECT_TRUE(lit);
    EXPECT_FALSE(dark);
}

// Runs the device parameter dialog from button 1002 and looks at it while it runs.
struct OpenedDialog {
    // seen tells whether the dialog was found at all; boxes holds the texts of the message boxes
    // that were dismissed while it ran.
    bool seen = false;
    bool readAllEnabled = false;
    bool openingReadPending = false;
    int sysTypeItem = -1;
    std::vector<QString> boxes;
};

// Clicking button 1002 runs the dialog modally and returns only when it closes, so a 20 ms timer
// inspects it from inside that loop. The timer dismisses message boxes, records the dialog's state
// and closes it with its close button.
OpenedDialog ClickDeviceParams(CCPLZELNORDlg& w) {
    OpenedDialog seen;
    int polls = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.boxes.push_back(box->text());
            box->reject();
            return;
        }
        auto* dlg = qobject_cast<CSettDevDlg*>(modal);
        if (!dlg) {
            // Gives up after about 500 polls (about 10 s) if no dialog shows.
            if (++polls > 500) poll.stop();  // bounded: the dialog never came
            return;
        }
        // Give the opening read (timer 1000) time to run first.
        if (dlg->IsOpeningReadPending() && ++polls < 500) return;
        seen.seen = true;
        seen.readAllEnabled = dlg->Control(CSettDevDlg::IDC_READALL)->isEnabled();
        seen.openingReadPending = dlg->IsOpeningReadPending();
        // Raw value of the first property's first sub-item; the test compares it with register
        // 100.
        seen.sysTypeItem = dlg->Grid()->Model().GetProperty(0)->GetSubItem(0)->GetRawValue();
        poll.stop();
        qobject_cast<QPushButton*>(dlg->Control(CSettDevDlg::IDC_CLOSE))->click();
    });
    poll.start();
    As<QPushButton>(w, 1002)->click();
    return seen;
}

// Idle, the dialog opens without touching the controller: no requests, read-all disabled and the
// first item at 0. Connected, its opening read reports one success box, enables read-all and shows
// register 100's value 3, while polling continues.
TEST_F(MainWindowSim, DeviceParamsButtonOpensTheDialogWithTheLinkState) {
    sim.SetRegister(100, 3);
    // Disconnected: the dialog opens without the controller and reads nothing.
    const uint64_t before = sim.RequestCount();
    OpenedDialog idle = ClickDeviceParams(*w);
    EXPECT_TRUE(idle.seen);
    EXPECT_TRUE(idle.boxes.empty());
    EXPECT_FALSE(idle.readAllEnabled);
    EXPECT_FALSE(idle.openingReadPending);
    EXPECT_EQ(idle.sysTypeItem, 0);  // the catalogue default
    EXPECT_EQ(sim.RequestCount(), before);

    // Connected: it reads the controller's values once it shows, while polling goes on.
    Click(1000);
    ASSERT_EQ(w->State().m_bRunning.load(), 1u);
    OpenedDialog live = ClickDeviceParams(*w);
    EXPECT_TRUE(live.seen);
    EXPECT_EQ(live.boxes, std::vector<QString>{"MSG_LOADFROMDEVICE_OK"});  // the opening read's report
    EXPECT_TRUE(live.readAllEnabled);
    EXPECT_FALSE(live.openingReadPending);
    EXPECT_EQ(live.sysTypeItem, 3);
    EXPECT_EQ(w->State().m_bRunning.load(), 1u);
    EXPECT_TRUE(WaitCycles(1));
}

}  // namespace

#include "MainWindowTest.moc"
