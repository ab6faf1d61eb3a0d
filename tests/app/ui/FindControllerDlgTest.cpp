// "Find controller" against the simulated controller on a pseudo-terminal: it
// finds the device only at its own speed and parity, hands those settings
// over, and a cancel ends the search before another probe goes out.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "EventWait.h"
#include "SimOnLine.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"
#include "settings/FindControllerDlg.h"
#include "sim/SimController.h"

namespace {

class FindControllerDlgTest : public ::testing::Test {
protected:
    // RTU at 9600, no parity, unit 1: each setting differs from what the simulated line serves, so
    // the values handed over can only come from the search.
    void SetUp() override {
        settings.SetDefaults();
        settings.m_nProtocol = 0;
        settings.m_nSpeed = 2;  // 9600
        settings.m_nParity = 0;
        settings.m_nUnitId = 1;
    }
    void UsePort(const std::string& path) {
        // The path is copied into the fixed 64-character port field.
        TextUtil::CopyToArray(settings.m_szPort, 64, TextUtil::FromUtf8(path));
    }
    CAppSettings settings;
    atssim::SimController sim;
};

TEST_F(FindControllerDlgTest, FindsTheControllerAtItsOwnSettingsAndHandsThemOver) {
    // The served line answers as unit 2 at 4800 with odd parity, which the expected probe below
    // spells out.
    const std::string path = ServeOwnLine(sim, 2, 4800, 1);
    ASSERT_FALSE(path.empty());
    UsePort(path);
    FindControllerDlg dlg(settings);
    // A short latency keeps the walk through all settings within the 120-second wait.
    dlg.findChild<QSpinBox*>(QStringLiteral("FindLatency"))->setValue(20);
    dlg.Start();
    ASSERT_TRUE(WaitWithEvents([&] { return !dlg.Running(); }, 120000));
    ASSERT_EQ(dlg.Found().size(), 1u);
    const FoundDevice found = dlg.Found()[0];
    EXPECT_TRUE(found.controller);
    EXPECT_EQ(found.probe, (SearchProbe{{MBUS_PROTOCOL_RTU, 4800, MBUS_COM_PARITY_ODD}, 2}));
    auto* results = dlg.findChild<QTableWidget*>(QStringLiteral("FindResults"));
    ASSERT_EQ(results->rowCount(), 1);
    EXPECT_EQ(results->item(0, 1)->text(), QStringLiteral("4800"));
    EXPECT_EQ(results->item(0, 3)->text(), QStringLiteral("2"));
    EXPECT_EQ(results->item(0, 5)->text(), QStringLiteral("2.3"));

    auto* use = dlg.findChild<QPushButton*>(QStringLiteral("FindUse"));
    ASSERT_TRUE(use->isEnabled());
    use->click();
    ASSERT_TRUE(dlg.Chosen().has_value());
    // ApplyFoundSettings stores indexes, not values, so 4800 becomes speed index 1 and odd parity
    // becomes 1.
    ApplyFoundSettings(*dlg.Chosen(), settings);
    EXPECT_EQ(settings.m_nProtocol, 0);
    EXPECT_EQ(settings.m_nSpeed, 1);  // 4800
    EXPECT_EQ(settings.m_nParity, 1);
    EXPECT_EQ(settings.m_nUnitId, 2);
    sim.Stop();
}

TEST_F(FindControllerDlgTest, ACancelEndsTheSearchBeforeTheNextProbe) {
    const std::string path = ServeSilentLine(sim);
    ASSERT_FALSE(path.empty());
    UsePort(path);
    FindControllerDlg dlg(settings);
    // A 3-second latency leaves the first probe waiting for its reply when Cancel arrives.
    dlg.findChild<QSpinBox*>(QStringLiteral("FindLatency"))->setValue(3000);
    dlg.Start();
    ASSERT_TRUE(WaitWithEvents([&] { return sim.ReceivedCount() >= 1; }, 10000));
    dlg.Cancel();
    ASSERT_TRUE(WaitWithEvents([&] { return !dlg.Running(); }, 10000));
    const uint64_t sent = sim.ReceivedCount();
    // At most the probe in flight and one more went out.
    EXPECT_LE(sent, 2u);
    // Runs the event loop for 300 ms with a condition that never holds, then checks that no
    // further probe reached the line.
    WaitWithEvents([] { return false; }, 300);
    EXPECT_EQ(sim.ReceivedCount(), sent);
    EXPECT_TRUE(dlg.Found().empty());
    EXPECT_FALSE(dlg.findChild<QLabel*>(QStringLiteral("FindStatus"))->text().isEmpty());
    sim.Stop();
}

TEST_F(FindControllerDlgTest, TheEstimateFollowsTheLatency) {
    UsePort("/dev/null");
    FindControllerDlg dlg(settings);
    auto* latency = dlg.findChild<QSpinBox*>(QStringLiteral("FindLatency"));
    latency->setValue(20);
    // Only the latency changes between the two Options() reads, so the difference below comes from
    // it alone.
    const int64_t quick = SearchWorstCaseMs(dlg.Options());
    latency->setValue(500);
    const int64_t slow = SearchWorstCaseMs(dlg.Options());
    // 30 settings x 247 units, each 480 ms longer.
    EXPECT_EQ(slow - quick, 30LL * 247 * 480);
}

}  // namespace
