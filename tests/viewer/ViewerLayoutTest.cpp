// The viewer on a small screen: the plots fit the window, every relay and
// alarm row can be read and told apart, in the window and in both exports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "LayoutChecks.h"
#include "ViewerTestUtil.h"
#include "base/qt/QtText.h"

namespace {

struct Day {
    const char* name;
    bool busy;
};
const Day kDays[] = {{"quiet day", false}, {"busy day", true}};
const char* const kLanguages[] = {"english.lng", "russian.lng"};

// A window of the given size showing one day written in the loaded language.
struct Shown {
    TempDir dir;
    ViewerWindow w;
    Shown(bool busy, QSize size) {
        const auto times = vt::Seconds(36000, 1200);
        vt::WriteBytes(dir.File("2024-03-07.qmp"), busy ? vt::BusyLogBytes(times) : vt::LogBytes(times));
        w.resize(size);
        w.OpenPath(QString::fromStdString(dir.Path()));
        w.show();
        QCoreApplication::processEvents();
    }
};

}  // namespace

// The window of a 1366x768 screen and of a 1024x600 one, less a title bar.
TEST(ViewerLayout, PlotsFitTheWindowWithTheAxisAndEveryRowReachable) {
    for (const char* language : kLanguages) {
        ASSERT_TRUE(vt::LoadLanguage(language));
        for (const Day& day : kDays) {
            for (const QSize size : {QSize(1366, 740), QSize(1024, 572)}) {
                Shown s(day.busy, size);
                const std::string where = std::string(language) + ", " + day.name + ", " +
                                          std::to_string(size.width()) + "x" + std::to_string(size.height());
                vt::ExpectPlotsFit(s.w, where);
                const PlotArea::Geometry g = s.w.Plot()->GeometryFor(s.w.Plot()->size());
                vt::ExpectDistinguishable(g.rows, s.w.Plot(), {}, where);
            }
        }
    }
    vt::ClearLanguage();
}

// Each row label of a PNG and of a PDF can be told from the others; the PDF's
// text holds every whole label.
TEST(ViewerLayout, ExportsNameEveryRowDistinctly) {
    for (const char* language : kLanguages) {
        ASSERT_TRUE(vt::LoadLanguage(language));
        Shown s(true, QSize(1366, 740));
        const std::vector<size_t> lanes = vt::LaneColumns(*s.w.Plot());
        ASSERT_FALSE(lanes.empty());
        for (const bool pdf : {false, true}) {
            const std::string where = std::string(language) + (pdf ? ", PDF" : ", PNG");
            const QString path = QString::fromStdString(s.dir.File(pdf ? "report.pdf" : "picture.png"));
            s.w.SetExportPathForTesting(path);
            ASSERT_TRUE(s.w.ExportPicture(pdf)) << where;
            if (qEnvironmentVariableIsSet("QMPLOT_TEST_IMAGES"))  // for a look
                QFile::copy(path,
                            QStringLiteral("/tmp/qmplot-export-%1.%2")
                                .arg(QString::fromLatin1(language).section('.', 0, 0), pdf ? "pdf" : "png"));
            const auto& drawn = s.w.Plot()->LastRenderLabels();
            EXPECT_EQ(drawn.size(), lanes.size()) << where << ": every row is in the export";
            vt::ExpectDistinguishable(drawn, nullptr, s.w.Plot()->LastRenderLegend(), where);
            if (!pdf) continue;
            QProcess text;
            text.start(QStringLiteral("pdftotext"),
                       {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                        path, QStringLiteral("-")});
            ASSERT_TRUE(text.waitForFinished(30000));
            const QString page =
                QString::fromUtf8(text.readAllStandardOutput()).simplified().remove(QChar(0x00AD));
            for (size_t c : lanes) {
                const QString name = Q(s.w.Plot()->Columns()[c].name).simplified();
                EXPECT_TRUE(page.contains(name)) << where << ": " << name.toStdString();
            }
        }
    }
    vt::ClearLanguage();
}
