#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QToolTip>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>

#include "XvfbInput.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "controls/CXProgressCtrl.h"
#include "monitor/ui/CCPLZELNORDlg.h"
#include "sim/SimController.h"

namespace {

// Resting the pointer on a voltage bar or a value shows the value, its limits
// and what the bar's colour means; the tooltip on show follows the value.
class BarTipOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
        const std::u16string lng = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/english.lng");
        ASSERT_EQ(CLanguage::LoadFile(lng.c_str()), 1);
        AppSettings.SetDefaults();
        AppSettings.m_bDatabase = 0;
        AppSettings.m_nTimeout = 200;
        sim.SetSteady(true);
        const int port = sim.StartTcp();
        ASSERT_GT(port, 0);
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, CAppSettings::kTcpPortName);
        AppSettings.m_dwIpAddress = 0x7F000001;
        AppSettings.m_nTcpPort = port;
        sim.SetRegister(106, 0);
        sim.SetRegister(107, 185);
        sim.SetRegister(109, 250);
        sim.SetRegister(11, 231);
        sim.SetRegister(25, 132);

        w = std::make_unique<CCPLZELNORDlg>(AppSettings, g_hModbus);
        w->move(10, 10);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(WaitFor([this] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 10000));
        ASSERT_TRUE(WaitFor([this] { return QApplication::activeWindow() == w.get(); }, 5000));
    }
    void TearDown() override {
        w.reset();
        sim.Stop();
        const std::string empty = "/tmp/ats-no-language-" + std::to_string(getpid()) + ".lng";
        std::fclose(std::fopen(empty.c_str(), "w"));
        CLanguage::LoadFile(TextUtil::FromUtf8(empty).c_str());
        std::remove(empty.c_str());
    }
    // Rests the pointer on w (off its centre by offset) and waits for a tooltip
    // that starts with head.
    bool TipShows(QWidget* target, const QString& head, QPoint offset = {}) {
        if (!Xdo(MoveOnto(target, offset))) return false;
        return WaitFor([&] { return QToolTip::isVisible() && QToolTip::text().startsWith(head); }, 10000);
    }

    atssim::SimController sim;
    std::unique_ptr<CCPLZELNORDlg> w;
};

TEST_F(BarTipOnDisplay, ValueLimitsAndColourFollowTheValue) {
    ASSERT_TRUE(Xdo(ClickAt(w->Item(1000))));
    auto* bar = qobject_cast<CXProgressCtrl*>(w->Item(1089));
    ASSERT_TRUE(WaitFor([&] { return bar->GetValue() == 231; }, 10000));

    ASSERT_TRUE(TipShows(bar, "Input 1, phase voltage L1: 231 V"))
        << "shown: " << QToolTip::isVisible() << " " << QToolTip::text().toStdString();
    EXPECT_EQ(QToolTip::text(),
              "Input 1, phase voltage L1: 231 V\nLimits (the red marks): 185 V and 250 V\n"
              "Green bar: the value is within the limits.");
    // The controller's value climbs over the upper limit while the tooltip shows.
    sim.SetRegister(11, 262);
    EXPECT_TRUE(WaitFor([] { return QToolTip::isVisible() && QToolTip::text().contains("262 V"); }, 10000))
        << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().endsWith("Yellow bar: the value is above the upper limit."));

    // The value beside the bar tells the same; so does the battery's.
    ASSERT_TRUE(TipShows(w->Item(1046), "Input 1, phase voltage L1: 262 V", QPoint(3, 1)));
    ASSERT_TRUE(TipShows(w->Item(1062), "Battery voltage: 13.2 V"));
    EXPECT_EQ(QToolTip::text(),
              "Battery voltage: 13.2 V\nLimits (the red marks): 11.5 V and 14.2 V\n"
              "Green bar: the value is within the limits.");

    // For a person to look at (the help shows one): ATS_TEST_SCREENSHOT=file.png
    const QByteArray shot = qgetenv("ATS_TEST_SCREENSHOT");
    if (!shot.isEmpty()) std::system(("import -window root '" + shot.toStdString() + "'").c_str());

    ASSERT_TRUE(Xdo(ClickAt(w->Item(1000))));
    EXPECT_TRUE(WaitFor([&] { return bar->GetValue() == 0 && bar->toolTip().isEmpty(); }, 10000));
}

}  // namespace
