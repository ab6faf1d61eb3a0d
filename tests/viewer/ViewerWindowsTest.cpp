// The viewer's windows: the folder a window shows is never replaced by a
// request for another one; that one opens beside it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTreeWidget>

#include "ViewerTestUtil.h"
#include "viewer/ui/PlotArea.h"
#include "viewer/ui/ViewerWindow.h"
#include "viewer/ui/ViewerWindows.h"

namespace {

QString Folder(const TempDir& d) {
    return QString::fromStdString(d.Path());
}

}  // namespace

TEST(ViewerWindowsTest, SameFolderOnlyComesForwardAnotherOpensBeside) {
    vt::ClearLanguage();
    TempDir a, b;
    vt::WriteBytes(a.File("2024-03-07.qmp"), vt::LogBytes(vt::Seconds(36000, 600)));
    vt::WriteBytes(b.File("2024-03-06.qmp"), vt::LogBytes(vt::Seconds(100, 50)));
    vt::WriteBytes(b.File("2024-03-07.qmp"), vt::LogBytes(vt::Seconds(200, 50)));
    ViewerWindows windows;
    ViewerWindow* first = windows.Show(Folder(a));
    ASSERT_EQ(windows.Windows().size(), 1);
    EXPECT_EQ(first->windowTitle(), "qmPlot");
    first->Plot()->SetView(36100, 36200);  // someone is looking closely

    // The panel asks for the same folder, written another way: nothing changes but the raise.
    for (const QString& same :
         {Folder(a) + "/", Folder(a) + "/./",
          QString(Folder(a) + "/../" +
                  QString::fromStdString(std::filesystem::path(a.Path()).filename().string()))}) {
        EXPECT_EQ(windows.Show(same), first) << same.toStdString();
        EXPECT_EQ(windows.Windows().size(), 1);
        EXPECT_TRUE(first->Plot()->IsZoomed());
        EXPECT_DOUBLE_EQ(first->Plot()->ViewStart(), 36100);
    }
    // Through a link to it, too.
    const QString link = QString::fromStdString(b.File("link-to-a"));
    ASSERT_TRUE(QFile::link(Folder(a), link));
    EXPECT_EQ(windows.Show(link), first);

    // Another folder: a window of its own, named by its folder; the first keeps its own.
    ViewerWindow* second = windows.Show(Folder(b));
    ASSERT_NE(second, first);
    EXPECT_EQ(windows.Windows().size(), 2);
    EXPECT_EQ(windows.Windows().front(), second);
    EXPECT_TRUE(second->windowTitle().contains(Folder(b))) << second->windowTitle().toStdString();
    EXPECT_EQ(first->Folder(), Folder(a));
    EXPECT_EQ(first->Reader().Path(), a.File("2024-03-07.qmp"));
    EXPECT_EQ(second->Reader().Path(), b.File("2024-03-07.qmp"));

    // A file of a shown folder is shown in that folder's window.
    EXPECT_EQ(windows.Show(QString::fromStdString(b.File("2024-03-06.qmp"))), second);
    EXPECT_EQ(second->Reader().Path(), b.File("2024-03-06.qmp"));
    EXPECT_EQ(windows.Windows().size(), 2);

    // A closed window is gone from the set; the rest go on.
    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.Windows().size(), 1);
    windows.RaiseLatest();
    EXPECT_TRUE(first->isVisible());
}

// The main window fits a small screen: it can be made as small as 1024x600.
TEST(ViewerWindowsTest, WindowCanBeAsSmallAsASmallScreen) {
    for (const char* language : {"english.lng", "russian.lng"}) {
        ASSERT_TRUE(vt::LoadLanguage(language));
        ViewerWindow w;
        EXPECT_LE(w.minimumSizeHint().width(), 1024) << language;
        EXPECT_LE(w.minimumSizeHint().height(), 560) << language;
    }
    vt::ClearLanguage();
}
