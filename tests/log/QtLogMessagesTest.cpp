// The writer's error boxes on the user-interface thread (offscreen platform):
// the writer never waits for a box, and a UI thread that joins the writer
// after clearing m_bRunning never dead-locks, whatever state the box is in.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <atomic>
#include <thread>

#include "LogTestUtil.h"
#include "log/qt/QtLogMessages.h"

using namespace logtest;

namespace {

std::vector<QMessageBox*> VisibleBoxes() {
    std::vector<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) out.push_back(box);
    return out;
}

// Processes UI events until a box is visible (bounded; never a timing assertion).
QMessageBox* WaitForBox() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        auto boxes = VisibleBoxes();
        if (!boxes.empty()) return boxes.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

void CloseAllBoxes() {
    for (auto* b : VisibleBoxes()) b->close();
    QApplication::processEvents();
}

class QtLogMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLanguage(
            {"MSG_DBWRITE_ERR=Cannot write:", "MSG_DBCREATE_ERR=Cannot create:", "MSG_TITLE_ERROR=Error"});
        SetDbFolder(m_dir.Folder());
        m_clock.SetRealSleepUs(200);
        m_clock.OnSleep = [this](FakeClock& c) { StampGoodCycle(m_state, c); };
        StampGoodCycle(m_state, m_clock);
        m_env.clock = &m_clock;
        m_env.files = &m_fs;
    }
    void TearDown() override {
        if (m_writer.joinable()) {
            m_state.m_bRunning = 0;
            m_writer.join();
        }
        CloseAllBoxes();
        LoadLanguage({});
    }
    void StartWriter(ILogMessages* messages) {
        m_state.m_bRunning = 1;
        m_writer = std::thread([this, messages] { LogThread(&m_state, messages, AppSettings, m_env); });
    }

    TempDir m_dir;
    LinkState m_state;
    FakeClock m_clock{2024, 3, 7, 10, 0, 5, 500};
    FaultyFileSystem m_fs;
    LogEnvironment m_env;
    QtLogMessages m_messages;
    std::thread m_writer;
};

TEST_F(QtLogMessagesTest, BoxIsATopmostErrorWithNoOwner) {
    QMessageBox* box = QtLogMessages::MakeBox(u"Cannot write /x/2024-03-07.qmp", u"Error");
    EXPECT_EQ(box->parent(), nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->text(), QStringLiteral("Cannot write /x/2024-03-07.qmp"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
    // Not modal: the main window stays usable, so the user can disconnect.
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
    delete box;
}

TEST_F(QtLogMessagesTest, StopWhileTheBoxIsOpenJoinsWithTheFileClosedAndWhole) {
    m_fs.faults.writesBeforeFailure = 1 + 41 + 2;  // :06 and :07 logged, :08 refused
    StartWriter(&m_messages);
    QMessageBox* box = WaitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Cannot write:")));
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("2024-03-07.qmp")));

    // Join on the UI thread with no event processing: must not wait on us.
    m_state.m_bRunning = 0;
    m_writer.join();
    EXPECT_EQ(m_fs.closes, m_fs.opens);
    EXPECT_EQ(m_fs.flushes, 2);
    const auto bytes = ReadAll(DayFilePath(m_dir.Folder(), 2024, 3, 7));
    EXPECT_EQ(bytes.size(), LogFormat::kDataOffset + 2 * LogFormat::kRecordSize);
    EXPECT_TRUE(LogFormat::IsValidHeader(LogFormat::DecodeHeader(bytes.data()), bytes.size()));
    // The box stays for the user to read.
    EXPECT_TRUE(box->isVisible());
}

TEST_F(QtLogMessagesTest, StopBeforeTheUiThreadShowedTheBox) {
    m_fs.faults.failOpens = 1000;
    EnteredMessages entered(m_messages);
    StartWriter(&entered);
    while (entered.entered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_state.m_bRunning = 0;
    m_writer.join();
    EXPECT_EQ(entered.left, 1);
    // The queued box still arrives afterwards, on its own data.
    QMessageBox* box = WaitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Cannot create:")));
}

// A full disk: the box comes up and nobody closes it. The writer goes on
// trying at every second and logs again the moment the disk takes records,
// with the box still open (it used to wait for the box: minutes of records
// lost after the disk was freed).
TEST_F(QtLogMessagesTest, ABoxLeftOpenDoesNotHoldTheLog) {
    m_fs.faults.writesBeforeFailure = 1 + 41 + 2;  // :06 and :07 logged
    m_fs.faults.failedWritesLeft = 8;              // :08 to :15 refused, then room again
    EnteredMessages entered(m_messages);
    StartWriter(&entered);
    QMessageBox* box = WaitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Cannot write:")));
    const std::string day = DayFilePath(m_dir.Folder(), 2024, 3, 7);
    QElapsedTimer t;
    t.start();
    while (Records(ReadAll(day)).size() < 5 && t.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(Records(ReadAll(day)).size(), 5u);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(entered.left, entered.entered);
    m_state.m_bRunning = 0;
    m_writer.join();
}

// A failure that goes on is reported again every quiet period; while its box
// is still open that raises the box instead of stacking another one. Another
// text is a box of its own.
TEST_F(QtLogMessagesTest, ARepeatedReportRaisesTheOpenBoxInsteadOfStacking) {
    m_messages.Show(u"Cannot write: /a", u"Error");
    m_messages.Show(u"Cannot write: /a", u"Error");
    QApplication::processEvents();
    ASSERT_EQ(VisibleBoxes().size(), 1u);
    m_messages.Show(u"Cannot create: /b", u"Error");
    QApplication::processEvents();
    EXPECT_EQ(VisibleBoxes().size(), 2u);
    CloseAllBoxes();
    QApplication::processEvents();
    // Closed: the next report is a new box.
    m_messages.Show(u"Cannot write: /a", u"Error");
    QApplication::processEvents();
    EXPECT_EQ(VisibleBoxes().size(), 1u);
}

// The box belongs to the window that runs modally when it appears (Qt gives
// no input to any other window then); when that window goes first, the box
// goes with it and the writer is not affected.
TEST_F(QtLogMessagesTest, BoxIsOwnedByTheModalWindowAndGoesWithIt) {
    SetDbFolder(m_dir.Folder() + "missing/");
    auto* modal = new QDialog;
    modal->setWindowModality(Qt::ApplicationModal);
    modal->show();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), modal);
    EnteredMessages entered(m_messages);
    StartWriter(&entered);
    QMessageBox* box = WaitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), modal);
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    QPointer<QMessageBox> watched(box);
    delete modal;  // e.g. a dialog closed while the box was open
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(entered.left, entered.entered);
    m_state.m_bRunning = 0;
    m_writer.join();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
