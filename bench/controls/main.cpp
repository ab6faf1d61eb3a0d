// Redraw cost of each display control's picture, and how many redraws and
// repaints a refresh with unchanged values causes (the goal is none).
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>

#include "controls/CBitStatus.h"
#include "controls/CGroupStatic.h"
#include "controls/CLabel.h"
#include "controls/CXLed.h"
#include "controls/CXProgressCtrl.h"
#include "controls/CXVisTimerCtrl.h"
#include "controls/Icons.h"

namespace {

// Each timed picture gets this many timed calls, plus the one warm-up call that MeanMicros adds.
constexpr int kRenders = 2000;

// Mean microseconds of one call of `draw`, `n` times (one warm-up call first).
double MeanMicros(int n, const std::function<void(int)>& draw) {
    // The warm-up passes -1, which every lambda below masks (for example -1 & 127 = 127, so the
    // bar gets 277), so the warm-up stays inside the same value ranges as the timed calls.
    draw(-1);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) draw(i);
    // Elapsed nanoseconds over n calls, in microseconds: 40,000,000 ns over 2000 calls gives 20 µs
    // per call. n must be above zero.
    return double(t.nsecsElapsed()) / 1000.0 / n;
}

// Several passes of the event loop, so that events posted while earlier ones are handled also get
// processed before counters are read.
void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is forced only when none is set, so the bench runs without a display
    // but keeps a platform the caller chose.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The main window's sizes: bars 132 x 14 dialog units (about 198 x 23 pixels),
    // lists 215 x 160, timer 492 x 22, labels 58 x 14.
    QWidget win;
    win.resize(1000, 700);
    auto* bar = new CXProgressCtrl(&win);
    bar->setGeometry(10, 10, 198, 23);
    bar->SetRange(280);
    bar->SetMarks(250, 185);
    auto* list = new CBitStatus(&win);
    list->setGeometry(10, 40, 322, 260);
    for (int i = 0; i < 12; ++i) list->AddItem(QStringLiteral("Alarm text number %1").arg(i));
    list->SetColors(RGB(218, 218, 218), RGB(51, 51, 55));
    list->Redraw();
    auto* timer = new CXVisTimerCtrl(&win);
    timer->setGeometry(10, 310, 738, 36);
    timer->SetBackColor(RGB(51, 51, 55));
    timer->SetBarColor(RGB(46, 75, 211));
    timer->DrawTimer();
    auto* label = new CLabel(&win);
    label->setGeometry(10, 360, 87, 23);
    label->SetLabelFont(18);
    label->SetUnit(QStringLiteral("V"));
    auto* group = new CGroupStatic(&win);
    group->setGeometry(10, 400, 740, 127);
    group->SetCaption(QStringLiteral("Phase voltages"));
    auto* led = new CXLed(&win);
    led->setGeometry(10, 540, 48, 14);
    led->SetIcons(Icons::IDI_BAR_GREEN_ON, Icons::IDI_BAR_GREEN_OFF, 48, 14);
    led->SetState(true);
    // Showing and pumping before any timing lets the first paints happen outside the measurements.
    win.show();
    Pump();

    std::printf("Redraw of one picture (mean of %d, microseconds)\n", kRenders);
    // (i & 127) cycles the value through 150 to 277, so consecutive calls always set a different
    // value.
    std::printf("  CXProgressCtrl::DrawBar        %8.2f\n",
                MeanMicros(kRenders, [&](int i) { bar->SetValue(150 + (i & 127)); }));
    std::printf("  CBitStatus::DrawList (12 rows) %8.2f\n", MeanMicros(kRenders, [&](int i) {
                    // Rows 0 to 7 of the 12 are toggled, the active flag following the low bit of
                    // i.
                    list->SetItemActive(i & 7, i & 1);
                    list->DrawList();
                }));
    std::printf("  CXVisTimerCtrl::DrawTimer      %8.2f\n", MeanMicros(kRenders, [&](int i) {
                    // The text cycles through 1024 different second counts, so consecutive calls
                    // differ.
                    timer->SetTextRange(QStringLiteral("Transfer: %1 s").arg(i & 1023), 0, 1800);
                }));
    std::printf("  CLabel render                  %8.2f\n", MeanMicros(kRenders, [&](int i) {
                    label->SetText(QString::number(200 + (i & 63)));
                    (void)label->Render();
                }));
    std::printf("  CGroupStatic render            %8.2f\n",
                MeanMicros(kRenders, [&](int) { (void)group->Render(); }));
    std::printf("  CXLed render                   %8.2f\n",
                MeanMicros(kRenders, [&](int) { (void)led->Render(); }));
    // Timed over 200 calls rather than kRenders, each rendering the icon at 256 by 256 pixels.
    std::printf("  Icons::RenderIcon(128, 256)    %8.2f\n",
                MeanMicros(200, [&](int) { (void)Icons::RenderIcon(Icons::IDI_PROGRAM, 256, 256); }));

    // The main window's refresh pattern with unchanged values, 100 times over.
    bar->SetValue(231);
    // Each control is set once to the values the loop repeats and then pumped, so the baseline
    // counts below are taken after those changes have drawn.
    timer->SetTextRange(QStringLiteral("Transfer: 30 s"), 0, 1800);
    timer->SetPos(450);
    label->SetText(QStringLiteral("231"));
    led->SetBlink(false);
    Pump();
    // Order is bar, timer, label, lamp, matching names[] and r1/p1.
    const int r0[] = {bar->RenderCount(), timer->RenderCount(), label->RenderCount(), led->RenderCount()};
    const int p0[] = {bar->PaintCount(), timer->PaintCount(), label->PaintCount(), led->PaintCount()};
    for (int i = 0; i < 100; ++i) {
        bar->SetRange(280);
        bar->SetValue(231);
        bar->SetMarks(250, 185);
        timer->SetTextRange(QStringLiteral("Transfer: 30 s"), 0, 1800);
        timer->SetPos(450);
        label->SetText(QStringLiteral("231"));
        label->SetUnit(QStringLiteral("V"));
        // The label's own current colours are passed back, an unchanged setting like the others.
        label->SetColors(label->GetTextColor(), label->GetBackColor());
        led->SetState(true);
        led->SetBlink(false);
        // With blinking off, a tick alone should cause no redraw of the steady lamp.
        led->OnTimerTick();
        Pump();
    }
    std::printf("\n100 refreshes with unchanged values: redraws / repaints\n");
    const char* names[] = {"CXProgressCtrl", "CXVisTimerCtrl", "CLabel", "CXLed (steady)"};
    const int r1[] = {bar->RenderCount(), timer->RenderCount(), label->RenderCount(), led->RenderCount()};
    const int p1[] = {bar->PaintCount(), timer->PaintCount(), label->PaintCount(), led->PaintCount()};
    for (int i = 0; i < 4; ++i) std::printf("  %-16s %4d / %4d\n", names[i], r1[i] - r0[i], p1[i] - p0[i]);

    // The lists redraw on their own 300 ms tick, and a blinking lamp every 300 ms:
    // 3 seconds of simulated ticks.
    const int lr = list->RenderCount();
    // Ticks are called directly, with no timer and no pump, so only redraw counts are compared
    // here, not repaints.
    for (int i = 0; i < 10; ++i) list->OnTimerTick();
    led->SetBlink(true);
    const int br = led->RenderCount();
    // Thirty direct ticks with blinking on; the printed count shows how many of them redrew the
    // lamp.
    for (int i = 0; i < 30; ++i) led->OnTimerTick();
    std::printf("\n3 s of ticks: CBitStatus %d redraws (one per 300 ms), blinking CXLed %d redraws\n",
                list->RenderCount() - lr, led->RenderCount() - br);
    return 0;
}
