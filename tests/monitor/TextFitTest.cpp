// Every text of both language files fits the control that shows it, with the
// fonts the program uses; and no frame caption is covered by another control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <string>
#include <vector>

#include "LanguageUtil.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "controls/CBitStatus.h"
#include "controls/CGroupStatic.h"
#include "controls/CLabel.h"
#include "controls/CXVisTimerCtrl.h"
#include "monitor/ui/CCPLZELNORDlg.h"
#include "params/ui/CSettDevDlg.h"
#include "settings/CSettingsDlg.h"

namespace {

// Each test of the TextFit suite runs once per file here. The test names are taken from these file
// names.
constexpr const char* kLanguages[] = {"english.lng", "russian.lng"};

// ASSERT only ends this helper, not the calling SetUp.
void LoadLanguage(const char* file) {
    ASSERT_TRUE(test_language::LoadShipped(file)) << file;
}

// Looks up a text in the language loaded for the current parameter.
QString Tx(const char16_t* key) {
    return QString::fromUtf16(CLanguage::GetText(key));
}

// Labels a misfit by the widget's object name, or "(no id)" when it has none.
std::string Where(const QWidget* w) {
    return (w->objectName().isEmpty() ? std::string("(no id)") : w->objectName().toStdString());
}

// Room a push button's frame and bevel take from its text, each side.
constexpr int kButtonMargin = 4;

// Adds one line to out when text does not fit room. Width is the widest '\n'-separated line;
// height is the font's line height times the line count. Example: two lines of 80 and 95 pixels at
// height 13 need 95x26. In a 100x24 room that is reported as "... 95x26 in 100x24".
void CheckLines(std::vector<std::string>& out, const QWidget* w, const QString& text, const QFont& font,
                const QRect& room) {
    const QFontMetrics fm(font);
    const QStringList lines = text.split('\n');
    int width = 0;
    for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
    const int height = fm.height() * static_cast<int>(lines.size());
    if (width > room.width() || height > room.height())
        out.push_back(Where(w) + " \"" + text.toStdString() + "\": " + std::to_string(width) + "x" +
                      std::to_string(height) + " in " + std::to_string(room.width()) + "x" +
                      std::to_string(room.height()));
}

// The texts the window shows now, each against its control.
std::vector<std::string> Misfits(QWidget& window) {
    // Each control kind is measured in its own way below. A misfit only adds a line, so one call
    // reports every misfit in the window.
    std::vector<std::string> out;
    // Every descendant is visited, not only direct children, so controls inside nested widgets are
    // checked too.
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty()) continue;
            if (!l->wordWrap()) {
                // Without wrapping, each hard line break starts a new line, so CheckLines measures
                // the text as it stands.
                CheckLines(out, l, l->text(), l->font(), l->contentsRect());
                continue;
            }
            // Wrapped at spaces: no word may be wider than the label, all lines must fit below.
            const QFontMetrics fm(l->font());
            const QRect room = l->contentsRect();
            // boundingRect wraps inside the label's width. A word too long to break shows up as a
            // width larger than the room.
            const QRect need = fm.boundingRect(room, Qt::TextWordWrap, l->text());
            if (need.width() > room.width() || need.height() > room.height())
                out.push_back(Where(l) + " \"" + l->text().toStdString() + "\" does not wrap into its label");
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            // '&' only marks the mnemonic and is not drawn, so it is removed before measuring. The
            // room loses 4 pixels on each side and 2 at top and bottom: a 75x23 button leaves
            // 67x19.
            if (!b->text().isEmpty())
                CheckLines(out, b, QString(b->text()).remove('&'), b->font(),
                           b->rect().adjusted(kButtonMargin, 2, -kButtonMargin, -2));
        } else if (auto* g = qobject_cast<CGroupStatic*>(w)) {
            // CaptionBox is in the frame's own coordinates. A left edge below 0 or a right edge at
            // or past width() means the caption spills out of the frame.
            const QRect box = g->CaptionBox();
            if (!g->GetCaption().isEmpty() && (box.left() < 0 || box.right() >= g->width()))
                out.push_back(Where(g) + " caption \"" + g->GetCaption().toStdString() +
                              "\" wider than its frame");
            // The caption's letters, descenders included, with no control painted over them.
            const QFontMetrics fm(CGroupStatic::CaptionFont());
            const int tw = fm.horizontalAdvance(g->GetCaption());
            // The caption is centred, in the parent's coordinates, and as tall as ascent plus
            // descent. Example: a frame at x 10 and 200 wide, with a 60-pixel caption, gives ink
            // from x 80 to 139.
            const QRect ink(g->x() + (g->width() - tw) / 2, g->y(), tw, fm.ascent() + fm.descent());
            // Only siblings of the frame under the same parent are checked. Hidden controls and
            // other frames are skipped.
            for (QWidget* other : g->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other == g || other->isHidden() || qobject_cast<CGroupStatic*>(other)) continue;
                // A masked control only paints inside its mask; otherwise its whole rectangle
                // counts. Either way it is moved into the parent's coordinates before the test.
                QRegion painted = other->mask().isEmpty() ? QRegion(other->rect()) : other->mask();
                painted.translate(other->pos());
                // An empty caption still walks the siblings but never reports.
                if (!g->GetCaption().isEmpty() && painted.intersects(ink))
                    out.push_back(Where(g) + " caption \"" + g->GetCaption().toStdString() +
                                  "\" covered by " + Where(other));
            }
        } else if (auto* c = qobject_cast<CLabel*>(w)) {
            // Emptiness is judged on GetText, but what gets measured is Line() in LineFont(),
            // across the whole widget.
            if (!c->GetText().isEmpty()) CheckLines(out, c, c->Line(), c->LineFont(), c->rect());
        } else if (auto* s = qobject_cast<CBitStatus*>(w)) {
            // Each item's text rectangle must lie wholly inside the control; there is no inset
            // here.
            for (int i = 0; i < s->GetItemCount(); ++i)
                if (!s->rect().contains(s->TextRect(i)))
                    out.push_back(Where(s) + " item " + std::to_string(i) + " does not fit");
        } else if (auto* t = qobject_cast<CXVisTimerCtrl*>(w)) {
            // The timer text is measured in the class-wide TextFont, with a 2-pixel inset on every
            // side.
            if (!t->GetText().isEmpty())
                CheckLines(out, t, t->GetText(), CXVisTimerCtrl::TextFont(),
                           t->rect().adjusted(2, 2, -2, -2));
        }
    }
    return out;
}

// Puts each misfit on its own indented line, so an empty list joins to "". Comparing against ""
// then prints the whole list when the check fails.
std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "\n  " + x;
    return s;
}

// Parameterised by language file name; see kLanguages.
class TextFit : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Settings go back to their defaults before each language, so the results do not depend on
        // an earlier test.
        AppSettings.SetDefaults();
        LoadLanguage(GetParam());
    }
    // Clears the loaded language so the next parameter starts from none.
    void TearDown() override { test_language::Clear(); }
};

}  // namespace

TEST_P(TextFit, MainWindowTextsFitTheirControls) {
    // First the texts as the window shows them on construction.
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    EXPECT_EQ(Join(Misfits(w)), "");
    // The texts that come and go with the controller's state.
    auto* heading2 = qobject_cast<CLabel*>(w.Item(1109));
    auto* systype = qobject_cast<CLabel*>(w.Item(1122));
    auto* banner = qobject_cast<CLabel*>(w.Item(1084));
    auto* timer = qobject_cast<CXVisTimerCtrl*>(w.Item(1140));
    ASSERT_TRUE(heading2 && systype && banner && timer);
    std::vector<std::string> out;
    // Set once; it stays while the later texts are tried.
    heading2->SetText(Tx(u"IDC_STATIC_INPUT_2_G"));
    // Each system type text is shown in turn, and the whole window is checked after each one.
    for (const char16_t* key : {u"TEXT_SYSTYPE_0", u"TEXT_SYSTYPE_1", u"TEXT_SYSTYPE_2", u"TEXT_SYSTYPE_3",
                                u"TEXT_SYSTYPE_4", u"TEXT_SYSTYPE_5", u"UNKNOWN"}) {
        systype->SetText(Tx(key));
        for (const auto& m : Misfits(w)) out.push_back(m);
    }
    banner->SetText(Tx(u"TEXT_BANNER_NOCON"));
    for (const char16_t* key : {u"TEXT_TIMER_TITLE_T1", u"TEXT_TIMER_TITLE_T2", u"TEXT_TIMER_TITLE_DON",
                                u"TEXT_TIMER_TITLE_DOFF"}) {
        // The title is joined to a fixed reading and a seconds prefix, so the check measures the
        // title together with its number.
        timer->SetTextRange(
            Tx(key) + " : 6553.5 " + QString::fromUtf16(CLanguage::GetTextOr(u"PREFIX_SECOND", u"\u0441")), 0,
            100);
        for (const auto& m : Misfits(w)) out.push_back(m);
    }
    // Widest readings: voltages, frequencies, battery.
    for (int id : {1046, 1058, 1062}) qobject_cast<CLabel*>(w.Item(id))->SetText(QStringLiteral("888.8"));
    for (const auto& m : Misfits(w)) out.push_back(m);
    // Passes repeat the misfits that do not depend on the changed text. Sorting and then unique
    // leaves each one once: a too-narrow label found in all 12 passes is listed once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    EXPECT_EQ(Join(out), "");
}

TEST_P(TextFit, SettingsDialogTextsFitTheirControls) {
    // The port lister returns no names, so the dialog is measured with an empty port list.
    CSettingsDlg d(AppSettings, nullptr, nullptr, {[] { return std::vector<std::string>{}; }, {}, {}});
    EXPECT_EQ(Join(Misfits(d)), "");
}

TEST_P(TextFit, ParameterDialogTextsFitTheirControls) {
    CSettDevDlg d(AppSettings, g_hModbus, nullptr, false);
    EXPECT_EQ(Join(Misfits(d)), "");
}

// The name is the file name up to its first dot: "english.lng" becomes "english".
INSTANTIATE_TEST_SUITE_P(Languages, TextFit, ::testing::ValuesIn(kLanguages), [](const auto& info) {
    return std::string(info.param).substr(0, std::string(info.param).find('.'));
});

// The window as drawn: every frame caption shows exactly as the frame itself
// paints it, so no other control draws over any of its letters.
TEST_P(TextFit, MainWindowShowsEveryCaptionWhole) {
    CCPLZELNORDlg w(AppSettings, g_hModbus);
    // Shown and events processed, so that layout and painting are done before the grab.
    w.show();
    QApplication::processEvents();
    // Converted to RGB32 so that each pixel compares in the same format as the frame's own
    // rendering.
    const QImage shot = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int groups = 0;
    for (CGroupStatic* g : w.findChildren<CGroupStatic*>()) {
        if (g->GetCaption().isEmpty()) continue;
        ++groups;
        // The frame drawn alone. Its caption pixels are the reference for what the window should
        // show there.
        const QImage own = g->Render();
        const QFontMetrics fm(CGroupStatic::CaptionFont());
        const int tw = fm.horizontalAdvance(g->GetCaption());
        // The same centred caption rectangle as in Misfits, but in the frame's own coordinates,
        // matching Render().
        const QRect ink((g->width() - tw) / 2, 0, tw, fm.ascent() + fm.descent());
        int differing = 0, inked = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x) {
                const QRgb mine = own.pixel(x, y);
                // The pixel just left of the caption, on the top row, is taken as background.
                // Pixels that differ from it count as ink.
                inked += mine != own.pixel(ink.left() - 1, 0);
                // g->x() and g->y() move the frame's pixels onto the window grab. Any difference
                // means something else is painted over the caption.
                differing += shot.pixel(g->x() + x, g->y() + y) != mine;
            }
        // Over 20 inked pixels shows that the caption really was drawn, so an empty rendering
        // cannot pass the overdraw check.
        EXPECT_GT(inked, 20) << Where(g) << " draws its caption";
        EXPECT_EQ(differing, 0) << Where(g) << " \"" << g->GetCaption().toStdString() << "\" overdrawn";
    }
    // Makes sure the loop above really ran over the captioned frames and was not skipped.
    EXPECT_GE(groups, 8);
    // A look at it: ATS_SCREENSHOT_DIR=/tmp/shots monitor_tests --gtest_filter=*ShowsEveryCaption*
    if (qEnvironmentVariableIsSet("ATS_SCREENSHOT_DIR")) {
        const QString dir = qEnvironmentVariable("ATS_SCREENSHOT_DIR");
        // One image per window and language, named by the part of the file name before its first
        // dot.
        w.grab().save(dir + "/main-" + QString::fromLatin1(GetParam()).section('.', 0, 0) + ".png");
        CSettingsDlg s(AppSettings, nullptr, nullptr,
                       {[] { return std::vector<std::string>{"/dev/ttyUSB0"}; }, {}, {}});
        s.show();
        s.grab().save(dir + "/settings-" + QString::fromLatin1(GetParam()).section('.', 0, 0) + ".png");
        CSettDevDlg d(AppSettings, g_hModbus, nullptr, false);
        d.show();
        QApplication::processEvents();
        d.grab().save(dir + "/params-" + QString::fromLatin1(GetParam()).section('.', 0, 0) + ".png");
    }
}
