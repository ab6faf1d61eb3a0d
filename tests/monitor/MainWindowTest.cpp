#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AppSettings.h"
#include "CBitStatus.h"
#include "CCPLZELNORDlg.h"
#include "CGroupStatic.h"
#include "CLabel.h"
#include "CXLed.h"
#include "CXProgressCtrl.h"
#include "CXVisTimerCtrl.h"
#include "DialogUnits.h"
#include "SimController.h"
#include "TestPrompt.h"
#include "TextUtil.h"

namespace {

using namespace std::chrono_literals;

template <typename T>
T* As(CCPLZELNORDlg& w, int id) {
    T* p = qobject_cast<T*>(w.Item(id));
    EXPECT_NE(p, nullptr) << "control " << id;
    return p;
}

QColor PixelAt(QWidget& w, QPoint p) { return w.grab().toImage().pixelColor(p); }

class MainWindowLayout : public ::testing::Test {
protected:
    void SetUp() override { AppSettings.SetDefaults(); }
};

TEST_F(MainWindowLayout, ControlsAtTheirPlacesWithIdsAndTexts) {
    CCPLZELNORDlg w;
    struct Row {
        int id, x, y, cx, cy;
        const char* text;  // for buttons and plain texts
    };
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
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        QWidget* c = w.Item(r.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->objectName(), QString::number(r.id));
        EXPECT_EQ(w.findChild<QWidget*>(QString::number(r.id)), c);
        EXPECT_EQ(c->geometry(), DialogUnits::ToPixels(r.x, r.y, r.cx, r.cy));
        if (!r.text) continue;
        if (auto* b = qobject_cast<QPushButton*>(c)) {
            EXPECT_EQ(b->text(), QString(r.text));
        }
        if (auto* l = qobject_cast<QLabel*>(c)) {
            EXPECT_EQ(l->text(), QString(r.text));
            EXPECT_TRUE(l->alignment() & Qt::AlignRight);
        }
    }
    // 5 buttons + reset, 8 frames, 3 headings, 15 values + banner, 13 bars, 7 lamps, 3 lists, timer, 19 texts.
    int ids = 0;
    for (int id = 1000; id <= 1140; ++id) ids += w.Item(id) != nullptr;
    EXPECT_EQ(ids, 6 + 8 + 3 + 16 + 13 + 7 + 3 + 1 + 19);
}

TEST_F(MainWindowLayout, WindowFrameTitleAndStartState) {
    CCPLZELNORDlg w;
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
    EXPECT_EQ(As<CXLed>(w, 1123)->OnSize(), QSize(48, 14));
    EXPECT_EQ(As<CXLed>(w, 1134)->OnSize(), QSize(18, 18));
    EXPECT_EQ(As<CXVisTimerCtrl>(w, 1140)->GetPos(), -1);
}

TEST_F(MainWindowLayout, TabOrderFollowsTemplate) {
    CCPLZELNORDlg w;
    const int order[] = {1000, 1001, 1002, 1031, 1034};
    QWidget* c = w.Item(order[0]);
    for (size_t i = 1; i < std::size(order); ++i) {
        QWidget* n = c->nextInFocusChain();
        while (n != w.Item(order[i]) && !qobject_cast<QPushButton*>(n)) n = n->nextInFocusChain();
        EXPECT_EQ(n, w.Item(order[i])) << order[i];
        c = n;
    }
}

TEST_F(MainWindowLayout, DefaultColoursGiveDarkGreyPanel) {
    CCPLZELNORDlg w;
    w.show();
    QApplication::processEvents();
    struct Row {
        const char* what;
        QPoint at;
        QColor colour;
    };
    const QRect banner = DialogUnits::ToPixels(18, 362, 228, 26);
    const Row rows[] = {
        {"window corner", {2, 2}, QColor(51, 51, 55)},
        {"between frames", DialogUnits::ToPixels(504, 300, 1, 1).topLeft(), QColor(51, 51, 55)},
        {"inside a frame", DialogUnits::ToPixels(120, 100, 1, 1).topLeft(), QColor(51, 51, 55)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(PixelAt(w, r.at), r.colour);
    }
    EXPECT_EQ(As<CLabel>(w, 1046)->GetTextColor(), RGB(57, 135, 214));
    EXPECT_EQ(As<CLabel>(w, 1108)->GetTextColor(), RGB(224, 142, 26));
    EXPECT_EQ(As<CLabel>(w, 1122)->GetTextColor(), RGB(26, 206, 224));
    EXPECT_EQ(As<CLabel>(w, 1084)->GetTextColor(), RGB(200, 10, 10));
    EXPECT_EQ(As<CLabel>(w, 1084)->GetBackColor(), RGB(0, 0, 0));
    EXPECT_EQ(As<CBitStatus>(w, 1064)->GetTextColor(), RGB(218, 218, 218));
    EXPECT_EQ(As<CBitStatus>(w, 1064)->GetBackColor(), RGB(51, 51, 55));
    EXPECT_EQ(w.Item(1110)->palette().color(QPalette::WindowText), QColor(218, 218, 218));
    (void)banner;
}

TEST_F(MainWindowLayout, EnterAndEscapeLeaveWindowOpen) {
    CCPLZELNORDlg w;
    w.show();
    QApplication::processEvents();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w.Item(1000), &press);
        QKeyEvent press2(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&w, &press2);
        QApplication::processEvents();
        EXPECT_TRUE(w.isVisible());
    }
    EXPECT_EQ(w.windowTitle(), QString("IDD_CPLZELNOR_DIALOG"));  // nothing connected either
}

TEST_F(MainWindowLayout, CloseWhileIdleEndsWindowWithoutQuestion) {
    CCPLZELNORDlg w;
    ScriptedPrompt prompt;
    w.SetPrompt(&prompt);
    w.show();
    EXPECT_TRUE(w.OnClose());
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(w.result(), QDialog::Accepted);
}

// --- against the simulated controller ---

class MainWindowSim : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings.SetDefaults();
        AppSettings.m_bDatabase = 0;
        AppSettings.m_nTimeout = 100;
        sim.SetSteady(true);
        sim.SetFirmwareVersion(0x0203);
        port = sim.StartTcp();
        ASSERT_GT(port, 0);
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, CAppSettings::kTcpPortName);
        AppSettings.m_dwIpAddress = 0x7F000001;
        AppSettings.m_nTcpPort = port;
        w = std::make_unique<CCPLZELNORDlg>();
        w->SetPrompt(&prompt);
        w->SetLinkTickSource([this] { return tick; });
        w->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        w.reset();
        sim.Stop();
    }
    // Waits (bounded) until the poller has finished `cycles` more full cycles.
    bool WaitCycles(int cycles) {
        const uint64_t start = sim.RequestCount();
        for (int i = 0; i < 1000; ++i) {
            if (sim.RequestCount() >= start + 8u * static_cast<uint64_t>(cycles)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void Click(int id) { As<QPushButton>(*w, id)->click(); }
    QString Text(int id) { return As<CLabel>(*w, id)->GetText(); }

    atssim::SimController sim;
    int port = 0;
    uint32_t tick = 100000;
    ScriptedPrompt prompt;
    std::unique_ptr<CCPLZELNORDlg> w;
};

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

    Click(1000);
    ASSERT_TRUE(prompt.messages.empty());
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
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetValue(), sim.GetRegister(11));
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetMax(), 280);
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetUpper(), 250);
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetLower(), 185);
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1095)->GetUpper(), 0);
    EXPECT_EQ(Text(1058), QString("50.0"));
    EXPECT_EQ(Text(1061), QString("49.9"));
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
    EXPECT_EQ(As<CXVisTimerCtrl>(*w, 1140)->GetPos(), 40);
    EXPECT_EQ(As<CXVisTimerCtrl>(*w, 1140)->GetMax(), 100);
    EXPECT_TRUE(w->Item(1139)->isHidden());

    Click(1000);
    EXPECT_EQ(w->windowTitle(), QString("IDD_CPLZELNOR_DIALOG"));
    EXPECT_FALSE(w->RefreshTimerRunning());
    EXPECT_TRUE(w->Item(1001)->isEnabled());
    for (int id : {1046, 1049, 1052, 1058, 1061, 1062, 1122}) EXPECT_EQ(Text(id), QString()) << id;
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetValue(), 0);
    EXPECT_EQ(As<CXProgressCtrl>(*w, 1089)->GetUpper(), 0);
    EXPECT_EQ(As<CXLed>(*w, 1123)->GetState(), 0);
    EXPECT_EQ(As<CXVisTimerCtrl>(*w, 1140)->GetPos(), -1);
    EXPECT_EQ(w->m_snapshot.m_nUf1[0].load(), 0u);
    EXPECT_FALSE(w->Connection().HasWorkers());
}

TEST_F(MainWindowSim, AlarmShowsItemAndResetButtonAndResetClearsThem) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("ats-monitor-reset-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(folder.string() + "/"));
    Click(1000);
    ASSERT_TRUE(WaitCycles(1));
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

    prompt.answers = {PromptAnswer::Yes};
    Click(1139);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, u"MSG_RESET_ERROR_Q");
    auto writes = sim.Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().reg, 199);
    EXPECT_EQ(writes.back().value, 1);
    // The reset is in the write record, with the link and the firmware word;
    // the folder did not exist and was made for it.
    std::ifstream record(folder / "parameter-writes.log");
    std::string line;
    ASSERT_TRUE(std::getline(record, line));
    EXPECT_EQ(line.substr(19), "\talarm-reset\t127.0.0.1:" + std::to_string(port) + "\t515\t199\t-\t-\t1\techo 1");
    EXPECT_FALSE(std::getline(record, line));
    fs::remove_all(folder);
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();
    EXPECT_EQ(in1->GetItem(0).nState, 1);
    EXPECT_EQ(dev->GetItem(0).nState, 1);
    EXPECT_TRUE(w->Item(1139)->isHidden());
}

TEST_F(MainWindowSim, SameViewTwiceRedrawsNothing) {
    Click(1000);
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();
    QApplication::processEvents();
    const StatusView view = DecodeStatus(w->m_snapshot, w->BannerVisible());
    w->ApplyView(view);
    QApplication::processEvents();
    auto renders = [&] {
        int n = 0;
        for (QWidget* c : w->findChildren<QWidget*>()) {
            if (auto* p = qobject_cast<CXProgressCtrl*>(c)) n += p->RenderCount();
            if (auto* l = qobject_cast<CLabel*>(c)) n += l->RenderCount();
            if (auto* t = qobject_cast<CXVisTimerCtrl*>(c)) n += t->RenderCount();
            if (auto* d = qobject_cast<CXLed*>(c)) n += d->RenderCount() - d->GetBlink();  // blinking lamps tick
        }
        return n;
    };
    const int before = renders();
    w->ApplyView(view);
    w->ApplyView(view);
    EXPECT_EQ(renders(), before);
}

TEST_F(MainWindowSim, LostControllerShowsBannerAtNextLinkCheck) {
    Click(1000);
    ASSERT_TRUE(WaitCycles(2));
    w->OnRefresh();  // first refresh only stores the time
    tick += 5000;
    w->OnRefresh();  // alive: counters reset
    EXPECT_TRUE(w->Item(1084)->isHidden());
    EXPECT_NE(Text(1058), QString());

    sim.Stop();
    // Until failures outnumber successes since the last check (bounded wait).
    for (int i = 0; i < 2000 && !(w->m_nErrCount.load() > w->m_nOkCount.load()); ++i)
        std::this_thread::sleep_for(5ms);
    tick += 4999;
    w->OnRefresh();
    EXPECT_TRUE(w->Item(1084)->isHidden());  // not yet due
    tick += 1;
    w->OnRefresh();
    EXPECT_FALSE(w->Item(1084)->isHidden());
    EXPECT_EQ(Text(1122), QString("TEXT_SYSTYPE_0"));  // zeroed snapshot under the banner
    EXPECT_EQ(Text(1046), QString("0"));
    EXPECT_TRUE(w->Item(1139)->isHidden());

    Click(1000);  // disconnect after the controller vanished
    EXPECT_TRUE(w->Item(1084)->isHidden());
    EXPECT_EQ(Text(1046), QString());
    EXPECT_FALSE(w->Connection().HasWorkers());
}

TEST_F(MainWindowSim, CloseWhileConnectedAsksAndStopsWorkers) {
    Click(1000);
    ASSERT_TRUE(WaitCycles(1));
    prompt.answers = {PromptAnswer::No};
    EXPECT_FALSE(w->OnClose());
    EXPECT_EQ(w->m_bRunning.load(), 1u);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, u"MSG_CON_ISACTIVE");
    EXPECT_EQ(prompt.messages[0].caption, u"MSG_TITLE_ERROR");
    EXPECT_EQ(prompt.messages[0].icon, PromptIcon::Warning);
    EXPECT_TRUE(WaitCycles(1));  // polling goes on

    prompt.answers = {PromptAnswer::Yes};
    EXPECT_TRUE(w->OnClose());
    EXPECT_EQ(w->m_bRunning.load(), 0u);
    EXPECT_FALSE(w->Connection().HasWorkers());
    EXPECT_FALSE(w->RefreshTimerRunning());
    EXPECT_EQ(Text(1046), QString());
    EXPECT_EQ(w->result(), QDialog::Accepted);
}

TEST_F(MainWindowSim, LoggingOnWritesTheDayFileWhileConnected) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("ats-monitor-log-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    AppSettings.m_bDatabase = 1;
    TextUtil::CopyToArray(AppSettings.m_szDbFolder, 512, TextUtil::FromUtf8(folder.string() + "/"));
    Click(1000);
    ASSERT_EQ(w->m_bRunning.load(), 1u);
    // Bounded wait for the writer's first records.
    auto logged = [&] {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".qmp" && fs::file_size(e.path()) > 64) return true;
        return false;
    };
    for (int i = 0; i < 600 && !logged(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logged());
    Click(1000);
    EXPECT_FALSE(w->Connection().HasWorkers());
    EXPECT_TRUE(prompt.messages.empty());
    fs::remove_all(folder);
}

TEST_F(MainWindowSim, ExitButtonIsTheCloseHandling) {
    Click(1000);
    // Exit is disabled while connected; its handler still asks when called.
    EXPECT_FALSE(w->Item(1034)->isEnabled());
    prompt.answers = {PromptAnswer::No};
    w->OnExitButton();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, u"MSG_CON_ISACTIVE");
}

}  // namespace
