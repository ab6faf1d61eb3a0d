// Shows every display control in its states. With "--screenshot FILE" it saves
// the window as a PNG after 1.3 s of blinking (active alarms lit) and exits.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "base/qt/QtLocale.h"
#include "controls/CBitStatus.h"
#include "controls/CGroupStatic.h"
#include "controls/CLabel.h"
#include "controls/CXLed.h"
#include "controls/CXProgressCtrl.h"
#include "controls/CXVisTimerCtrl.h"
#include "controls/Icons.h"

namespace {

// kBack is the same grey as the window palette set in main, so controls painted with it blend into
// the window.
constexpr COLORREF kBack = RGB(51, 51, 55);
constexpr COLORREF kText = RGB(218, 218, 218);
constexpr COLORREF kValue = RGB(57, 135, 214);

CGroupStatic* Group(QWidget* parent, const QRect& r, const QString& caption) {
    auto* g = new CGroupStatic(parent);
    g->setGeometry(r);
    g->SetBackColor(kBack);
    g->SetCaption(caption);
    // lower() puts the frame at the bottom of its siblings' stacking order, so controls placed
    // inside its rectangle stay above it whatever order they were created in.
    g->lower();
    return g;
}

QLabel* Caption(QWidget* parent, int x, int y, const QString& text) {
    auto* l = new QLabel(text, parent);
    // The transparent background lets the window's dark fill show through; the text colour equals
    // kText.
    l->setStyleSheet(QStringLiteral("color: rgb(218,218,218); background: transparent;"));
    l->move(x, y);
    return l;
}

// By default an 18-pixel font with a blue value on kBack; the title lines pass their own size and
// colours.
CLabel* Value(QWidget* parent, const QRect& r, const QString& text, const QString& unit, int font = 18,
              COLORREF color = kValue, COLORREF back = kBack) {
    auto* l = new CLabel(parent);
    l->setGeometry(r);
    l->SetLabelFont(font);
    l->SetColors(color, back);
    l->SetUnit(unit);
    l->SetText(text);
    return l;
}

struct BarRow {
    const char* caption;
    // A zero upper or lower value means no mark, as SetMarks takes it.
    int range, value, upper, lower;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QtLocale::UseCNumericLocale();
    QString shot;
    // Stopping at argc - 1 ignores a trailing "--screenshot" without a file name; when the flag
    // appears more than once, the last one wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--screenshot"))
            shot = QString::fromLocal8Bit(argv[i + 1]);

    QWidget win;
    win.setWindowTitle(QStringLiteral("Display controls"));
    win.setWindowIcon(Icons::LoadIconSet(Icons::IDI_PROGRAM));
    win.setFixedSize(900, 600);
    QPalette pal = win.palette();
    pal.setColor(QPalette::Window, QColor(51, 51, 55));
    win.setPalette(pal);
    win.setAutoFillBackground(true);

    Value(&win, QRect(20, 8, 300, 28), QStringLiteral("Display controls"), QString(), 22, RGB(224, 142, 26));
    Value(&win, QRect(560, 8, 320, 28), QStringLiteral("NO CONNECTION"), QString(), 22, RGB(200, 10, 10),
          RGB(0, 0, 0));

    // Bars: every colour rule of the segment table, with and without marks.
    Group(&win, QRect(10, 44, 430, 230), QStringLiteral("Bar gauges"));
    // With range 280 and marks at 250 and 185, the values sit at zero, on the lower mark, between
    // the marks and above the upper one; other rows have only one mark or none. 400 exceeds the
    // range to show the fill clipped at the width; the last row uses its own range of 180.
    const BarRow rows[] = {
        {"0", 280, 0, 250, 185},      {"185", 280, 185, 250, 185},  {"231", 280, 231, 250, 185},
        {"251", 280, 251, 250, 185},  {"260 up", 280, 260, 250, 0}, {"120 low", 280, 120, 0, 185},
        {"200 none", 280, 200, 0, 0}, {"400 max", 280, 400, 0, 0},  {"27 bat", 180, 27, 29, 21},
    };
    // The rows are 22 pixels apart: the ninth starts at 72 + 8 * 22 = 248, inside the group that
    // ends at 274.
    int y = 72;
    for (const BarRow& r : rows) {
        Caption(&win, 20, y, QString::fromLatin1(r.caption));
        auto* bar = new CXProgressCtrl(&win);
        bar->setGeometry(90, y, 200, 18);
        bar->SetRange(r.range);
        bar->SetValue(r.value);
        bar->SetMarks(r.upper, r.lower);
        Value(&win, QRect(300, y - 2, 120, 22), QString::number(r.value), QStringLiteral("V"));
        y += 22;
    }

    // Lamps: on, off, blinking, both sizes.
    Group(&win, QRect(450, 44, 440, 130), QStringLiteral("Lamps"));
    struct LedSpec {
        const char* caption;
        // on and off are icon numbers (146/147 the green bar lamps, 150/151 the amber ones), and w
        // and h give the lamp's size.
        int on, off, w, h;
        bool state, blink;
    };
    // clang-format off
    const LedSpec leds[] = {
        {"Input 1 on", 146, 147, 48, 14, true, false},   {"Input 2 off", 146, 147, 48, 14, false, false},
        {"Gen. blinking", 150, 151, 48, 14, true, true}, {"Battery off", 150, 151, 48, 14, false, true},
    };
    // clang-format on
    for (int i = 0; i < 4; ++i) {
        // Two columns 210 pixels apart and two rows 26 apart: i = 3 gives x = 675 and ly = 102.
        const int x = 465 + (i % 2) * 210, ly = 76 + (i / 2) * 26;
        Caption(&win, x, ly, QString::fromLatin1(leds[i].caption));
        auto* led = new CXLed(&win);
        led->setGeometry(x + 110, ly, leds[i].w, leds[i].h);
        led->SetIcons(leds[i].on, leds[i].off, leds[i].w, leds[i].h);
        led->SetState(leds[i].state);
        led->SetBlink(leds[i].blink);
    }
    for (int i = 0; i < 3; ++i) {
        Caption(&win, 465 + i * 70, 134, QStringLiteral("L%1").arg(i + 1));
        auto* led = new CXLed(&win);
        led->setGeometry(490 + i * 70, 131, 18, 18);
        // 159 is the round lamp lit and 158 unlit; only the middle lamp (i = 1) is off.
        led->SetIcons(159, 158, 18, 18);
        led->SetState(i != 1);
    }
    for (int i = 0; i < 2; ++i) {
        auto* icon = new QLabel(&win);
        icon->setPixmap(Icons::LoadIcon(i == 0 ? Icons::IDI_PROGRAM : Icons::IDI_DEVICE_PARAMS, 40, 40));
        icon->setGeometry(720 + i * 60, 120, 40, 40);
    }

    // Alarm list with active (blinking) and normal items.
    Group(&win, QRect(10, 284, 430, 200), QStringLiteral("Input alarms"));
    auto* list = new CBitStatus(&win);
    list->setGeometry(24, 300, 400, 176);
    const char* alarms[] = {"Phase L1 lost",    "Phase L2 lost",          "Phase L3 lost",  "Voltage too low",
                            "Voltage too high", "Frequency out of range", "Phase sequence", "Asymmetry"};
    for (const char* a : alarms) list->AddItem(QString::fromLatin1(a));
    // Items 1 and 4 ("Phase L2 lost" and "Voltage too high") blink; the explicit Redraw comes
    // after the colours are set.
    list->SetItemActive(1, true);
    list->SetItemActive(4, true);
    list->SetColors(kText, kBack);
    list->Redraw();

    // Frames with and without caption, labels with and without unit.
    Group(&win, QRect(450, 184, 440, 80), QString());
    Value(&win, QRect(470, 200, 120, 24), QStringLiteral("49.98"), QStringLiteral("Hz"));
    Value(&win, QRect(600, 200, 120, 24), QStringLiteral("50.0"), QString());
    Value(&win, QRect(730, 200, 140, 24), QString(), QStringLiteral("V"));
    Caption(&win, 470, 234, QStringLiteral("empty caption / value without unit / empty value"));

    Group(&win, QRect(450, 274, 200, 60), QStringLiteral("A caption far too wide for its frame"));
    Group(&win, QRect(660, 274, 230, 60), QStringLiteral("Relay states"));

    // Timer visual idle and running.
    Group(&win, QRect(450, 344, 440, 140), QStringLiteral("Timer visual"));
    // Colours are only stored, so DrawTimer runs after setting them. The position stays kIdle, so
    // the text set next is never drawn.
    auto* idle = new CXVisTimerCtrl(&win);
    idle->setGeometry(465, 376, 410, 30);
    idle->SetBackColor(kBack);
    idle->SetBarColor(RGB(46, 75, 211));
    idle->DrawTimer();
    idle->SetTextRange(QStringLiteral("Idle text is not shown"), 0, 100);
    auto* running = new CXVisTimerCtrl(&win);
    running->setGeometry(465, 420, 410, 30);
    running->SetBackColor(kBack);
    running->SetBarColor(RGB(46, 75, 211));
    running->DrawTimer();
    running->SetTextRange(QStringLiteral("Transfer to input 2: 1350 s"), 0, 1800);
    // 450 of 0..1800 fills a quarter of the 410-pixel width, 102 pixels.
    running->SetPos(450);

    // Without any Set call or DrawTimer these show the sunken edge of an undrawn control.
    auto* fresh = new CXVisTimerCtrl(&win);  // never drawn: sunken edge
    fresh->setGeometry(10, 500, 430, 24);
    auto* bar = new CXProgressCtrl(&win);  // never drawn: sunken edge
    bar->setGeometry(10, 534, 430, 18);
    Caption(&win, 10, 560, QStringLiteral("before their first drawing"));

    win.show();
    if (!shot.isEmpty()) {
        // The lambda captures win and app by reference; both outlive it because they live until
        // exec returns, and quit ends that loop after the grab is saved.
        QTimer::singleShot(1300, &win, [&] {
            win.grab().save(shot);
            app.quit();
        });
    }
    return app.exec();
}
