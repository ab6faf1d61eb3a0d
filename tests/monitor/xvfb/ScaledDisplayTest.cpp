#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>
#include <QtMath>
#include <memory>

#include "XvfbInput.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/qt/DialogUnits.h"
#include "controls/CBitStatus.h"
#include "controls/CXLed.h"
#include "controls/CXProgressCtrl.h"
#include "controls/CXVisTimerCtrl.h"
#include "monitor/ui/CCPLZELNORDlg.h"
#include "settings/CIpAddressEdit.h"

namespace {

// The pixel ratio the run asks for (QT_SCALE_FACTOR), 1 without it.
qreal WantedRatio() {
    bool ok = false;
    const qreal f = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && f > 0 ? f : 1.0;
}

QSize DevicePixels(QSize logical, qreal ratio) {
    return {qCeil(logical.width() * ratio), qCeil(logical.height() * ratio)};
}

// True when every aligned k x k block of the area is one colour: what a 1x
// picture enlarged k times looks like.
bool MadeOfBlocks(const QImage& img, const QRect& area, int k) {
    for (int y = area.top(); y + k <= area.bottom() + 1; y += k)
        for (int x = area.left(); x + k <= area.right() + 1; x += k)
            for (int dy = 0; dy < k; ++dy)
                for (int dx = 0; dx < k; ++dx)
                    if (img.pixel(x + dx, y + dy) != img.pixel(x, y)) return false;
    return true;
}

// The main window on a screen scaled as a user scales it (the suite runs again
// with QT_SCALE_FACTOR=2): the lamps, lists, bars and the timer draw their
// pictures at the screen's pixels instead of enlarging 1x pictures.
class OnScaledDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = DisplayUnavailable()) GTEST_SKIP() << why;
        AppSettings.SetDefaults();
        w = std::make_unique<CCPLZELNORDlg>(AppSettings, g_hModbus);
        w->move(0, 0);
        w->show();
        ASSERT_TRUE(WaitFor([this] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 10000));
    }
    std::unique_ptr<CCPLZELNORDlg> w;
};

TEST_F(OnScaledDisplay, PicturesHaveTheScreensPixels) {
    const qreal ratio = WantedRatio();
    ASSERT_EQ(w->devicePixelRatioF(), ratio);
    for (int id : {1123, 1124, 1125, 1126, 1134, 1136, 1138}) {
        SCOPED_TRACE(id);
        auto* lamp = qobject_cast<CXLed*>(w->Item(id));
        ASSERT_NE(lamp, nullptr);
        for (const QImage* picture : {&lamp->OnPicture(), &lamp->OffPicture()}) {
            EXPECT_EQ(picture->devicePixelRatio(), ratio);
            EXPECT_EQ(picture->size(), DevicePixels(lamp->OnSize(), ratio));
        }
    }
    for (int id : {1063, 1064, 1065}) {
        auto* list = qobject_cast<CBitStatus*>(w->Item(id));
        EXPECT_EQ(list->Picture().devicePixelRatio(), ratio) << id;
        EXPECT_EQ(list->Picture().size(), DevicePixels(list->size(), ratio)) << id;
    }
    for (int id : {1089, 1100, 1101}) {
        auto* bar = qobject_cast<CXProgressCtrl*>(w->Item(id));
        EXPECT_EQ(bar->Picture().devicePixelRatio(), ratio) << id;
        EXPECT_EQ(bar->Picture().size(), DevicePixels(bar->size(), ratio)) << id;
    }
    auto* timer = qobject_cast<CXVisTimerCtrl*>(w->Item(1140));
    EXPECT_EQ(timer->Picture().devicePixelRatio(), ratio);
}

// What reaches the screen: a lit round lamp and an alarm lamp with its text
// show detail finer than the logical pixel.
TEST_F(OnScaledDisplay, LampsAndListTextOnScreenAreNotEnlargedPixels) {
    const qreal ratio = WantedRatio();
    if (ratio < 2.0) GTEST_SKIP() << "needs QT_SCALE_FACTOR of 2 or more";
    auto* lamp = qobject_cast<CXLed*>(w->Item(1134));
    lamp->SetState(true);
    auto* list = qobject_cast<CBitStatus*>(w->Item(1064));
    list->SetItemActive(0, false);
    list->Redraw();
    QApplication::processEvents();
    Pause(300);
    const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
    const int k = qFloor(ratio);
    auto onShot = [&](QWidget* c, const QRect& part) {
        const QRect logical = part.translated(c->mapTo(w.get(), QPoint(0, 0)));
        return QRect(qRound(logical.x() * ratio), qRound(logical.y() * ratio),
                     qRound(logical.width() * ratio), qRound(logical.height() * ratio));
    };
    EXPECT_FALSE(MadeOfBlocks(shot, onShot(lamp, QRect(QPoint(0, 0), lamp->OnSize())), k));
    EXPECT_FALSE(MadeOfBlocks(shot, onShot(list, CBitStatus::LampRect(0)), k));
    EXPECT_FALSE(MadeOfBlocks(shot, onShot(list, list->TextRect(0)), k));
}

// The address field draws its whole frame: the octet fields, which meet the
// frame at a scaled screen's fractional pixels, must not paint over it, so the
// frame's rows look the same above an octet as above a dot.
TEST_F(OnScaledDisplay, IpAddressFieldKeepsItsWholeFrame) {
    CIpAddressEdit edit;
    edit.setGeometry(DialogUnits::ToPixels(0, 0, 100, 15));
    edit.SetAddress(0x7F000001);
    edit.show();
    ASSERT_TRUE(WaitFor([&] { return edit.windowHandle() && edit.windowHandle()->isExposed(); }, 10000));
    const QImage img = edit.grab().toImage();
    const qreal ratio = img.devicePixelRatio();
    EXPECT_EQ(ratio, WantedRatio());
    auto deviceX = [&](QWidget* part) { return qRound(part->geometry().center().x() * ratio); };
    const QWidget* dot = nullptr;
    for (QWidget* child : edit.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLineEdit*>(child)) dot = child;
    ASSERT_NE(dot, nullptr);
    const int dotX = qRound(dot->geometry().center().x() * ratio);
    // The frame and the margin inside it: a few logical pixels at the top and the bottom.
    const int band = qCeil(3 * ratio);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int octetX = deviceX(edit.Field(i));
        for (int y = 0; y < img.height(); ++y) {
            if (y == band) y = img.height() - band;  // the text's rows between
            EXPECT_EQ(img.pixelColor(octetX, y), img.pixelColor(dotX, y)) << "device row " << y;
        }
    }
}

}  // namespace
