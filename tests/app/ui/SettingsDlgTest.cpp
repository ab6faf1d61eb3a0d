/*
 * Drives CSettingsDlg through its widgets, looked up by numeric control id, and checks what lands
 * in the global AppSettings, in the settings file and in the FakePrompt's record of message boxes.
 * The fixture loads a small language table, resets AppSettings to defaults and injects Services
 * callbacks for the port list, the folder chooser and the folder opener, so each test steers those
 * answers through the fixture's fields. Helpers emit the signals a user's action would (activated,
 * textEdited, editingFinished), while the ...ByRealKeys tests send real key presses to a shown,
 * active dialog. Tests that need serial devices create pseudo-terminals and symlinks to them in a
 * temporary directory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "../TempExeDir.h"
#include "FakePrompt.h"
#include "app/Globals.h"
#include "base/AppSettings.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "base/qt/DialogUnits.h"
#include "controls/CGroupStatic.h"
#include "settings/CIpAddressEdit.h"
#include "settings/CSettingsDlg.h"

namespace fs = std::filesystem;

namespace {

// Returns the stored text up to the length TextUtil::Length reports within n units, so comparisons
// see only the stored name and not the rest of the array.
std::u16string S(const char16_t* field, size_t n) {
    return std::u16string(field, TextUtil::Length(field, n));
}

// Each test gets a fresh temporary directory; the settings file (see SettingsFile) and the
// Language folder the dialog lists both live inside it.
class SettingsDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two placeholder *.lng files make the language list hold exactly two entries, as
        // LanguageSelectionByPrefix asserts.
        dir.Write("Language/russian.lng", "x=y\n");
        dir.Write("Language/english.lng", "x=y\n");
        // The table supplies only the texts the tests compare; keys it lacks come back as the key
        // itself, which is why IDC_SETTINGS_DB_GROUP, MSG_PORT_NAME_UNUSABLE and
        // MSG_OPEN_FOLDER_FAILED are matched literally.
        std::u16string table = TextUtil::FromUtf8(dir.Write("table.lng",
                                                            "IDD_CPLZELNOR_SETTING_DIALOG=Program settings\n"
                                                            "IDC_SETTINGS_GROUP_CON=Connection\n"
                                                            "IDC_SETTINGS_UID=Unit id:\n"
                                                            "MSG_LANG_CHANGE=Restart now?\n"
                                                            "MSG_TITLE_WARNING=Warning\n")
                                                      .string());
        // Reloaded for every test, so a test that switched to a shipped language file does not
        // carry its texts into the next one.
        CLanguage::LoadFile(table.c_str());
        // AppSettings is a global shared by all tests; resetting it keeps one test's stored port,
        // language or timeout out of the next.
        AppSettings.SetDefaults();
        // Each callback reads a fixture field when called, so a test can change ports,
        // chosenFolder or folderOpens before Open() and the dialog sees the new value.
        services.listPorts = [this] { return ports; };
        services.chooseFolder = [this](QWidget*, const QString&) { return chosenFolder; };
        // Records the URL and reports folderOpens through the completion callback at once, so any
        // failure message is already in prompt.calls when the button click returns.
        services.openFolder = [this](const QUrl& url, std::function<void(bool)> done) {
            openedFolders.push_back(url);
            done(folderOpens);
        };
    }

    // The dialog edits the global AppSettings in place, which is why tests read AppSettings
    // straight after a change; prompt receives every message box it raises.
    std::unique_ptr<CSettingsDlg> Open() {
        return std::make_unique<CSettingsDlg>(AppSettings, nullptr, &prompt, services);
    }

    template <typename T>
    static T* Ctl(CSettingsDlg& d, int id) {
        // A missing control or one of another type records a failure naming the id and yields
        // null.
        auto* w = qobject_cast<T*>(d.Control(id));
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }
    // What the user does: pick an entry, type a text.
    static void Choose(QComboBox* list, const QString& text) {
        // findText needs the shown text exactly; a missing entry ends the helper through ASSERT
        // before any signal is emitted.
        int i = list->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        list->setCurrentIndex(i);
        // setCurrentIndex does not emit activated, the signal Qt reserves for a user's pick, so it
        // is emitted by hand.
        emit list->activated(i);
    }
    static void Type(QLineEdit* edit, const QString& text) {
        // setText does not emit textEdited, so the typing signal the dialog reacts to is emitted
        // explicitly.
        edit->setText(text);
        emit edit->textEdited(text);
    }
    static void Press(QWidget* target, int key) {
        // Sent directly to the given widget regardless of focus, so a key can be tried both on a
        // field and on the dialog itself.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    fs::path SettingsFile() const { return dir.Path() / "CPL-QUORVEL5T.bin"; }

    TempExeDir dir;
    // Records every message box the dialog asks for in calls; tests assert on their count, text,
    // caption, icon and buttons.
    FakePrompt prompt{FakePrompt::Unscripted::Decline};
    CSettingsDlg::Services services;
    // Default list; port tests overwrite it before Open(), because the list is read when the
    // dialog opens.
    std::vector<std::string> ports = {"/dev/ttyS0", "/dev/ttyUSB0"};
    QString chosenFolder;
    std::vector<QUrl> openedFolders;
    // What the injected opener reports; false makes the dialog show its failure message.
    bool folderOpens = true;
};

}  // namespace

TEST_F(SettingsDlgTest, ControlsCarryTheirIdsTextsAndState) {
    auto d = Open();
    for (int id : {1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017,
                   1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029, 1030, 1086}) {
        // The streamed id names whichever control does not resolve.
        EXPECT_NE(d->Control(id), nullptr) << id;
    }
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Program settings"));
    EXPECT_EQ(Ctl<CGroupStatic>(*d, 1018)->GetCaption(), QStringLiteral("Connection"));
    // The database group has no text in the loaded table, so its caption is the key itself.
    EXPECT_EQ(Ctl<CGroupStatic>(*d, 1028)->GetCaption(), QStringLiteral("IDC_SETTINGS_DB_GROUP"));
    EXPECT_EQ(Ctl<CGroupStatic>(*d, 1018)->GetBackColor(), AppSettings.m_clrBack);
    EXPECT_EQ(Ctl<QLabel>(*d, 1026)->text(), QStringLiteral("Unit id:"));
    EXPECT_EQ(Ctl<QPushButton>(*d, 1014)->text(), QStringLiteral("..."));
    // Size and geometry are given in dialog units and converted by DialogUnits::ToPixels, so the
    // check holds whatever pixel scale that conversion applies.
    EXPECT_EQ(d->size(), DialogUnits::ToPixels(0, 0, 365, 185).size());
    EXPECT_EQ(d->Control(1009)->geometry(), DialogUnits::ToPixels(74, 139, 64, 14));

    auto* password = Ctl<QLineEdit>(*d, 1011);
    EXPECT_FALSE(password->isEnabled());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The password field is disabled and masked, and shows the default text from SetDefaults.
    EXPECT_EQ(password->text(), QStringLiteral("kivro"));

    auto entries = [](QComboBox* c) {
        QStringList l;
        for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
        return l.join(u',');
    };
    // The port list is the injected ports followed by the two fixed socket entries.
    EXPECT_EQ(entries(Ctl<QComboBox>(*d, 1003)),
              QStringLiteral("/dev/ttyS0,/dev/ttyUSB0,Modbus TCP,RTU over TCP"));
    EXPECT_EQ(entries(Ctl<QComboBox>(*d, 1004)), QStringLiteral("2400,4800,9600,14400,19200"));
    EXPECT_EQ(entries(Ctl<QComboBox>(*d, 1005)), QStringLiteral("None,Odd,Even"));
    EXPECT_EQ(entries(Ctl<QComboBox>(*d, 1006)), QStringLiteral("1,2"));
    EXPECT_EQ(entries(Ctl<QComboBox>(*d, 1017)), QStringLiteral("RTU,ASCII"));
    EXPECT_EQ(Ctl<QComboBox>(*d, 1004)->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(Ctl<QComboBox>(*d, 1006)->currentText(), QStringLiteral("2"));
    // Address packs the four fields with the first in the highest byte, as IpAddressByRealKeys
    // traces.
    EXPECT_EQ(Ctl<CIpAddressEdit>(*d, 1007)->Address(), 0x7F000001u);
    EXPECT_EQ(Ctl<QLineEdit>(*d, 1008)->text(), QStringLiteral("502"));
    EXPECT_EQ(Ctl<QLineEdit>(*d, 1009)->text(), QStringLiteral("1"));
    EXPECT_TRUE(Ctl<QCheckBox>(*d, 1015)->isChecked());
    // The log folder defaults to DB_Files/ under the temporary directory, ending in a slash.
    EXPECT_EQ(Ctl<QLineEdit>(*d, 1013)->text(), QString::fromStdString(dir.Str() + "DB_Files/"));
    // Opening alone raises no message box.
    EXPECT_TRUE(prompt.calls.empty());
}

// The port list matches the stored name exactly; a stored name that is not
// listed stays, as an entry of its own before the TCP entry. Opening already
// stores the selection.
TEST_F(SettingsDlgTest, PortSelectionMatchesStoredNameExactly) {
    // The first case guards against a prefix match: ttyUSB1 is a prefix of ttyUSB10, listed first,
    // and only an exact match selects the right device.
    struct Case {
        const char* name;
        std::vector<std::string> ports;
        std::u16string stored;
        std::u16string selected;
        const char* entries;
        // clang-format off
    } cases[] = {
        {"exact name, not the longer one listed first", {"/dev/ttyUSB10", "/dev/ttyUSB1"}, u"/dev/ttyUSB1",
         u"/dev/ttyUSB1", "/dev/ttyUSB10,/dev/ttyUSB1,Modbus TCP,RTU over TCP"},
        {"exact name", {"/dev/ttyUSB0", "/dev/ttyUSB1"}, u"/dev/ttyUSB1", u"/dev/ttyUSB1",
         "/dev/ttyUSB0,/dev/ttyUSB1,Modbus TCP,RTU over TCP"},
        {"TCP whatever its case", {"/dev/ttyS0"}, u"modbus tcp", u"Modbus TCP", "/dev/ttyS0,Modbus TCP,RTU over TCP"},
        {"old COM name picks its device", {"/dev/ttyACM0", "/dev/ttyS0"}, u"COM1", u"/dev/ttyS0",
         "/dev/ttyACM0,/dev/ttyS0,Modbus TCP,RTU over TCP"},
        {"absent port kept as its own entry", {"/dev/ttyACM0", "/dev/ttyS0"}, u"COM3", u"COM3",
         "/dev/ttyACM0,/dev/ttyS0,COM3,Modbus TCP,RTU over TCP"},
        {"typed pty path kept", {"/dev/ttyUSB0"}, u"/tmp/ats-pty", u"/tmp/ats-pty",
         "/dev/ttyUSB0,/tmp/ats-pty,Modbus TCP,RTU over TCP"},
        {"no ports at all", {}, u"COM1", u"COM1", "COM1,Modbus TCP,RTU over TCP"},
        {"nothing stored: first entry", {"/dev/ttyS0"}, u"", u"/dev/ttyS0", "/dev/ttyS0,Modbus TCP,RTU over TCP"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before Open(), since listPorts is read when the dialog builds the list.
        ports = c.ports;
        AppSettings.SetDefaults();
        // Writes the stored name into the 64-unit port field before opening.
        TextUtil::CopyToArray(AppSettings.m_szPort, 64, c.stored);
        auto d = Open();
        auto* list = Ctl<QComboBox>(*d, 1003);
        QStringList entries;
        for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
        EXPECT_EQ(entries.join(','), QString::fromLatin1(c.entries));
        EXPECT_EQ(list->currentText().toStdU16String(), c.selected);
        // Opening already writes the selection back, e.g. stored COM1 becomes /dev/ttyS0, and an
        // empty field becomes the first entry.
        EXPECT_EQ(S(AppSettings.m_szPort, 64), c.selected);
    }
}

// A by-id name too long for the settings field is shown whole and stored as a
// name that fits and opens the same device; a typed path is taken as it is.
TEST_F(SettingsDlgTest, LongPortNamesShownWholeAndStoredShort) {
    // A pseudo-terminal supplies a real device node for the links to point at, with no serial
    // hardware.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The slave's path is the short name of the device, the one the dialog must store.
    const std::string pty = ptsname(master);
    const fs::path links = dir.Path() / "by-id";
    fs::create_directories(links);
    // Longer than the 63 characters the 64-unit port field holds, so it cannot be stored as it is.
    const std::string longName =
        (links / "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_3c2b1d0f9a-if00-port0").string();
    fs::create_symlink(pty, longName);
    ASSERT_GT(longName.size(), 63u);
    // A 70-character link to a target that does not exist: too long to store and with no device to
    // resolve to.
    const std::string dead = (links / std::string(70, 'd')).string();
    fs::create_symlink("/nonexistent/tty", dead);
    ports = {"/dev/ttyS0", longName, dead};
    AppSettings.SetDefaults();
    auto d = Open();
    auto* list = Ctl<QComboBox>(*d, 1003);
    // Editable, so a path that is not listed can be typed.
    EXPECT_TRUE(list->isEditable());
    // The dead long link cannot be stored: it is not offered.
    EXPECT_EQ(list->count(), 4);
    const int i = list->findText(QString::fromStdString(longName));
    ASSERT_GE(i, 0);
    // The item data holds the resolved short name, the value that is stored when this entry is
    // picked.
    EXPECT_EQ(list->itemData(i).toString().toStdString(), pty);
    // The popup view is widened to the long name's width so it shows whole.
    EXPECT_GE(list->view()->minimumWidth(),
              list->fontMetrics().horizontalAdvance(QString::fromStdString(longName)));
    Choose(list, QString::fromStdString(longName));
    // Choosing the long entry stores the pty path, not the link.
    EXPECT_EQ(TextUtil::ToUtf8(S(AppSettings.m_szPort, 64)), pty);
    // Opened again with that stored name, the device's own node is listed only
    // through the long name: a stored name unlisted as such becomes its entry.
    // Typing a path takes it; typing the long name again picks its entry.
    list->setEditText(QStringLiteral("/tmp/ats-sim-pty"));
    // The dialog takes a typed path on editingFinished; setEditText alone does not emit it.
    emit list->lineEdit()->editingFinished();
    // A short typed path is stored as it stands, even though it names no listed port.
    EXPECT_EQ(S(AppSettings.m_szPort, 64), u"/tmp/ats-sim-pty");
    EXPECT_EQ(list->currentText(), QStringLiteral("/tmp/ats-sim-pty"));
    list->setEditText(QString::fromStdString(longName));
    emit list->lineEdit()->editingFinished();
    EXPECT_EQ(TextUtil::ToUtf8(S(AppSettings.m_szPort, 64)), pty);
    // A long typed name that leads nowhere is refused with a message, and the
    // stored name stays.
    list->setEditText(QString::fromStdString(dead));
    emit list->lineEdit()->editingFinished();
    EXPECT_EQ(TextUtil::ToUtf8(S(AppSettings.m_szPort, 64)), pty);
    ASSERT_FALSE(prompt.calls.empty());
    // rfind with position 0 checks that the message starts with the untranslated key, whatever the
    // dialog appends after it.
    EXPECT_EQ(prompt.calls.back().text.rfind(u"MSG_PORT_NAME_UNUSABLE", 0), 0u);
    d.reset();
    close(master);
}

// A chosen or typed name that is stored as another name of the same device is
// told before the dialog closes: in the port list's tooltip at once, and in a
// box at the closing check (once: not again while that name is in force). The
// popup grows with every entry, typed ones too.
TEST_F(SettingsDlgTest, LongPortNameIsToldBeforeClosing) {
    // The shipped English file makes the note and the Information caption compare as real texts.
    const std::u16string english = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/english.lng");
    ASSERT_EQ(CLanguage::LoadFile(english.c_str()), 1);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pty = ptsname(master);
    const fs::path links = dir.Path() / "by-id";
    fs::create_directories(links);
    const std::string listed =
        (links / "usb-FTDI_FT232R_USB_UART_A10KXYZW-if00-port0-with-a-long-suffix").string();
    const std::string typed =
        (links / "usb-Prolific_Technology_Inc._USB-Serial_Controller_D_with_an_even_longer_name-if00-port0")
            .string();
    fs::create_symlink(pty, listed);
    fs::create_symlink(pty, typed);
    ASSERT_GT(listed.size(), 63u);
    // Builds the exact English note for a name that is replaced by the pty path when stored.
    const auto note = [&](const std::string& shown) {
        return u"The port name\n" + TextUtil::FromUtf8(shown) +
               u"\nis longer than the 63 characters the settings file holds, so this name of the same device "
               u"is "
               u"stored instead:\n" +
               TextUtil::FromUtf8(pty);
    };
    ports = {"/dev/ttyS0", listed};
    {
        auto d = Open();
        auto* list = Ctl<QComboBox>(*d, 1003);
        // For a name that fits the field the tooltip is just the name.
        EXPECT_EQ(list->toolTip(), QStringLiteral("/dev/ttyS0")) << "a short name: the name alone";
        Choose(list, QString::fromStdString(listed));
        // The note is set both on the combo and, through ToolTipRole, on the chosen item.
        EXPECT_EQ(list->toolTip().toStdU16String(), note(listed));
        EXPECT_EQ(list->itemData(list->currentIndex(), Qt::ToolTipRole).toString().toStdU16String(),
                  note(listed));
        EXPECT_TRUE(prompt.calls.empty()) << "nothing in a box while choosing";
        // TryClose shows the note once as an information box and still closes.
        EXPECT_TRUE(d->TryClose());
        ASSERT_EQ(prompt.calls.size(), 1u);
        EXPECT_EQ(prompt.calls[0].text, note(listed));
        EXPECT_EQ(prompt.calls[0].caption, u"Information");
        EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Information);
        EXPECT_EQ(TextUtil::ToUtf8(S(AppSettings.m_szPort, 64)), pty);
    }
    prompt.calls.clear();
    {
        // Opened again: the stored name is in force already and is not told again.
        auto d = Open();
        auto* list = Ctl<QComboBox>(*d, 1003);
        EXPECT_EQ(list->currentText().toStdString(), listed);
        EXPECT_TRUE(d->TryClose());
        EXPECT_TRUE(prompt.calls.empty());
    }
    // A short name is stored again, so typing the long link below is a change that gets noted.
    TextUtil::CopyToArray(AppSettings.m_szPort, 64, u"/dev/ttyS0");
    {
        auto d = Open();
        auto* list = Ctl<QComboBox>(*d, 1003);
        list->setEditText(QString::fromStdString(typed));
        emit list->lineEdit()->editingFinished();
        EXPECT_EQ(TextUtil::ToUtf8(S(AppSettings.m_szPort, 64)), pty);
        EXPECT_EQ(list->toolTip().toStdU16String(), note(typed));
        // The popup widens for a typed name as well as for listed ones.
        EXPECT_GE(list->view()->minimumWidth(),
                  list->fontMetrics().horizontalAdvance(QString::fromStdString(typed)))
            << "the popup shows the typed name whole";
        EXPECT_TRUE(d->TryClose());
        ASSERT_EQ(prompt.calls.size(), 1u);
        EXPECT_EQ(prompt.calls[0].text, note(typed));
    }
    close(master);
}

// The language list holds the regular *.lng files of Language/ (any case of
// the extension), by name: not other files, not folders, not a bare ".lng".
TEST_F(SettingsDlgTest, LanguageListHoldsOnlyLanguageFiles) {
    // Each of these must be left out: another extension, the extension not at the end, a longer
    // extension, or a name that is nothing but the extension.
    dir.Write("Language/readme.txt", "x=y\n");
    dir.Write("Language/english.lng.bak", "x=y\n");
    dir.Write("Language/notes.lngx", "x=y\n");
    dir.Write("Language/.lng", "x=y\n");
    // Upper- and mixed-case extensions count.
    dir.Write("Language/DEUTSCH.LNG", "x=y\n");
    dir.Write("Language/Polski.Lng", "x=y\n");
    // Directories, a dangling symlink and a FIFO carry the extension but are not regular files, so
    // none is listed.
    fs::create_directories(dir.Path() / "Language" / "x.lng");
    fs::create_directories(dir.Path() / "Language" / "FOLDER.LNG");
    fs::create_symlink(dir.Path() / "Language" / "nowhere", dir.Path() / "Language" / "dangling.lng");
    const int fifo = mkfifo((dir.Path() / "Language" / "pipe.lng").c_str(), 0600);
    ASSERT_EQ(fifo, 0);
    auto d = Open();
    auto* list = Ctl<QComboBox>(*d, 1010);
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    // The expected order ignores letter case: DEUTSCH before english before Polski.
    EXPECT_EQ(entries.join(','), QStringLiteral("DEUTSCH.LNG,english.lng,Polski.Lng,russian.lng"));
}

TEST_F(SettingsDlgTest, LanguageSelectionByPrefix) {
    struct Case {
        const char* name;
        std::u16string stored;
        std::u16string selected;
    } cases[] = {
        {"stored file", u"russian.lng", u"russian.lng"},
        {"prefix ignoring case", u"ENG", u"english.lng"},
        {"absent file: first in the list", u"deutsch.lng", u"english.lng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The language field holds 128 units.
        TextUtil::CopyToArray(AppSettings.m_szLanguage, 128, c.stored);
        auto d = Open();
        auto* list = Ctl<QComboBox>(*d, 1010);
        ASSERT_EQ(list->count(), 2) << "only *.lng files";
        // ENG matches english.lng as a case-insensitive prefix; an absent name falls back to the
        // first entry, english.lng, which sorts before russian.lng.
        EXPECT_EQ(list->currentText().toStdU16String(), c.selected);
        EXPECT_EQ(S(AppSettings.m_szLanguage, 128), c.selected);
    }
    // No language files: the list stays empty and the stored name stays.
    fs::remove_all(dir.Path() / "Language");
    TextUtil::CopyToArray(AppSettings.m_szLanguage, 128, u"deutsch.lng");
    auto d = Open();
    EXPECT_EQ(Ctl<QComboBox>(*d, 1010)->count(), 0);
    EXPECT_EQ(S(AppSettings.m_szLanguage, 128), u"deutsch.lng");
}

TEST_F(SettingsDlgTest, TcpSwitchesTheFieldsAndTheTimeoutAfterClosing) {
    auto d = Open();
    // Shown so the test can check that the close button hides it.
    d->show();
    auto* port = Ctl<QComboBox>(*d, 1003);
    // The line settings go with a serial port, the address and TCP port with the socket entries.
    const int serial[] = {1004, 1005, 1006, 1017};
    const int tcp[] = {1007, 1008};
    for (int id : serial) EXPECT_TRUE(d->Control(id)->isEnabled()) << id;
    for (int id : tcp) EXPECT_FALSE(d->Control(id)->isEnabled()) << id;

    Choose(port, QStringLiteral("Modbus TCP"));
    EXPECT_EQ(S(AppSettings.m_szPort, 64), u"Modbus TCP");
    // The timeout follows the connection kind only when the dialog saves: 500 before, 1000 after
    // saving with Modbus TCP.
    EXPECT_EQ(AppSettings.m_nTimeout, 500) << "changes only when saved";
    for (int id : serial) EXPECT_FALSE(d->Control(id)->isEnabled()) << id;
    for (int id : tcp) EXPECT_TRUE(d->Control(id)->isEnabled()) << id;
    // Unit id and password do not depend on the connection kind.
    EXPECT_TRUE(d->Control(1009)->isEnabled());

    // The close button saves, accepts and hides the dialog.
    Ctl<QPushButton>(*d, 1012)->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(AppSettings.m_nTimeout, 1000);
    // A fresh CAppSettings reads the file, so this proves the values were written and not only
    // held in the global.
    CAppSettings reread;
    ASSERT_EQ(reread.Load(), 1);
    EXPECT_EQ(S(reread.m_szPort, 64), u"Modbus TCP");
    EXPECT_EQ(reread.m_nTimeout, 1000);

    // And back to a serial port.
    auto again = Open();
    Choose(Ctl<QComboBox>(*again, 1003), QStringLiteral("/dev/ttyUSB0"));
    for (int id : serial) EXPECT_TRUE(again->Control(id)->isEnabled()) << id;
    for (int id : tcp) EXPECT_FALSE(again->Control(id)->isEnabled()) << id;
    EXPECT_TRUE(again->TryClose());
    // Closing on a serial port sets the timeout back to 500.
    EXPECT_EQ(AppSettings.m_nTimeout, 500);
}

// RTU over TCP: the address and port of TCP, no line settings (the device
// server has its own), stored as its text, and a serial line's time-out.
TEST_F(SettingsDlgTest, RtuOverTcpTakesTheSocketFieldsAndTheSerialTimeout) {
    auto d = Open();
    d->show();
    Choose(Ctl<QComboBox>(*d, 1003), QStringLiteral("RTU over TCP"));
    for (int id : {1004, 1005, 1006, 1017}) EXPECT_FALSE(d->Control(id)->isEnabled()) << id;
    for (int id : {1007, 1008}) EXPECT_TRUE(d->Control(id)->isEnabled()) << id;
    Ctl<QPushButton>(*d, 1012)->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // RTU over TCP keeps the serial timeout of 500 after saving.
    EXPECT_EQ(AppSettings.m_nTimeout, 500);
    CAppSettings reread;
    ASSERT_EQ(reread.Load(), 1);
    EXPECT_EQ(S(reread.m_szPort, 64), u"RTU over TCP");
    EXPECT_TRUE(reread.IsRtuOverTcp());
    EXPECT_TRUE(reread.UsesSocket());
    EXPECT_FALSE(reread.IsTcp());
    EXPECT_EQ(reread.m_nTimeout, 500);
    // Opened again, the stored entry is chosen, not added as a port.
    auto again = Open();
    EXPECT_EQ(Ctl<QComboBox>(*again, 1003)->currentText(), QStringLiteral("RTU over TCP"));
    // The same entry count as the first dialog shows that the stored text matched the fixed entry
    // instead of being added as a port of its own.
    EXPECT_EQ(Ctl<QComboBox>(*again, 1003)->count(), d->findChild<QComboBox*>("1003")->count());
    EXPECT_TRUE(again->TryClose());
}

TEST_F(SettingsDlgTest, ChangesGoStraightIntoTheSettings) {
    auto d = Open();
    Choose(Ctl<QComboBox>(*d, 1004), QStringLiteral("19200"));
    Choose(Ctl<QComboBox>(*d, 1005), QStringLiteral("Even"));
    Choose(Ctl<QComboBox>(*d, 1006), QStringLiteral("1"));
    Choose(Ctl<QComboBox>(*d, 1017), QStringLiteral("ASCII"));
    Choose(Ctl<QComboBox>(*d, 1010), QStringLiteral("english.lng"));
    auto* ip = Ctl<CIpAddressEdit>(*d, 1007);
    Type(ip->Field(0), QStringLiteral("192"));
    Type(ip->Field(1), QStringLiteral("168"));
    Type(ip->Field(3), QStringLiteral("20"));
    Type(Ctl<QLineEdit>(*d, 1008), QStringLiteral("1502"));
    Type(Ctl<QLineEdit>(*d, 1009), QStringLiteral("17"));
    // The box starts checked by default, so one click clears it and m_bDatabase becomes 0.
    Ctl<QCheckBox>(*d, 1015)->click();

    EXPECT_TRUE(prompt.calls.empty());
    // The lists are stored as indexes: 19200 is index 4 of the five speeds, Even is 2, one stop
    // bit is 0 and ASCII is 1.
    EXPECT_EQ(AppSettings.m_nSpeed, 4);
    EXPECT_EQ(AppSettings.m_nParity, 2);
    EXPECT_EQ(AppSettings.m_nStopBits, 0);
    EXPECT_EQ(AppSettings.m_nProtocol, 1);
    EXPECT_EQ(S(AppSettings.m_szLanguage, 128), u"english.lng");
    EXPECT_EQ(AppSettings.m_dwIpAddress, 0xC0A80014u);
    EXPECT_EQ(AppSettings.m_nTcpPort, 1502);
    EXPECT_EQ(AppSettings.m_nUnitId, 17);
    EXPECT_EQ(AppSettings.m_bDatabase, 0);
    // Every change is in AppSettings at once, but the file appears only when the dialog closes.
    EXPECT_FALSE(fs::exists(SettingsFile())) << "written only on closing";
    EXPECT_TRUE(d->TryClose());
    EXPECT_TRUE(fs::exists(SettingsFile()));
}

TEST_F(SettingsDlgTest, IndexOutsideAListLeavesItUnselectedAndUnchanged) {
    // 7 is past the five speeds and -1 is before any parity, so neither list can select an entry,
    // and closing must not write an index back.
    AppSettings.m_nSpeed = 7;
    AppSettings.m_nParity = -1;
    auto d = Open();
    EXPECT_EQ(Ctl<QComboBox>(*d, 1004)->currentIndex(), -1);
    EXPECT_EQ(Ctl<QComboBox>(*d, 1005)->currentIndex(), -1);
    EXPECT_TRUE(d->TryClose());
    EXPECT_EQ(AppSettings.m_nSpeed, 7);
    EXPECT_EQ(AppSettings.m_nParity, -1);
}

// While typing, an invalid entry is marked in place (the message as the
// field's tooltip) and no box comes, so the next keystrokes still reach the
// field. The closing check shows the message in a box, moves the focus to the
// field and keeps the dialog open; a valid value clears the mark and lets it close.
TEST_F(SettingsDlgTest, InvalidEntryIsMarkedWhileTypingAndRefusedOnClosing) {
    // The unit id range is 1 to 247 and the TCP port range 1 to 65535; an empty field, trailing
    // letters or a number too large to parse give the plain not-an-integer text instead of the
    // range.
    struct Case {
        int id;
        const char* typed;
        std::u16string message;
        const char* valid;
    } cases[] = {
        {1009, "0", u"Введите целое число от 1 до 247.", "247"},
        {1009, "248", u"Введите целое число от 1 до 247.", "1"},
        {1009, "", u"Введите целое число.", "5"},
        {1009, "12a", u"Введите целое число.", "5"},
        {1008, "0", u"Введите целое число от 1 до 65535.", "65535"},
        {1008, "65536", u"Введите целое число от 1 до 65535.", "502"},
        {1008, "99999999999", u"Введите целое число.", "502"},
        {1008, "port", u"Введите целое число.", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " \"" + c.typed + "\"");
        // Reset for each case, because the previous case saved its valid value.
        AppSettings.SetDefaults();
        prompt.calls.clear();
        auto d = Open();
        d->show();
        // The TCP port can be typed only when TCP is chosen.
        if (c.id == 1008) Choose(Ctl<QComboBox>(*d, 1003), QStringLiteral("Modbus TCP"));
        auto* edit = Ctl<QLineEdit>(*d, c.id);
        // kInvalidProperty is the dynamic property the dialog sets on a marked field.
        EXPECT_FALSE(edit->property(CSettingsDlg::kInvalidProperty).toBool());
        EXPECT_TRUE(edit->toolTip().isEmpty());
        Type(edit, QString::fromUtf8(c.typed));
        // No box while typing: the field is marked and tells why.
        EXPECT_TRUE(prompt.calls.empty());
        EXPECT_TRUE(edit->property(CSettingsDlg::kInvalidProperty).toBool());
        EXPECT_EQ(edit->toolTip().toStdU16String(), c.message);
        EXPECT_FALSE(edit->styleSheet().isEmpty()) << "the red frame";
        // The closing check saves, shows the message, focuses the field and
        // does not close.
        EXPECT_FALSE(d->TryClose());
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(prompt.calls.size(), 1u);
        EXPECT_EQ(prompt.calls[0].text, c.message);
        EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Warning);
        EXPECT_EQ(d->focusWidget(), edit);
        // TryClose writes the settings file even though it refuses to close.
        EXPECT_TRUE(fs::exists(SettingsFile()));
        // The close box too.
        EXPECT_FALSE(d->close());
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(prompt.calls.size(), 2u);
        // Typing a valid value clears the mark without raising a box.
        Type(edit, QString::fromUtf8(c.valid));
        EXPECT_EQ(prompt.calls.size(), 2u);
        EXPECT_FALSE(edit->property(CSettingsDlg::kInvalidProperty).toBool());
        EXPECT_TRUE(edit->toolTip().isEmpty());
        EXPECT_TRUE(edit->styleSheet().isEmpty());
        EXPECT_TRUE(d->close());
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(c.id == 1009 ? AppSettings.m_nUnitId : AppSettings.m_nTcpPort,
                  QString::fromUtf8(c.valid).toInt());
    }
}

// A change to one field is taken while another field is invalid, and both
// invalid fields carry their marks; closing names the first one.
TEST_F(SettingsDlgTest, ChangeIsTakenWhileAnotherFieldIsInvalid) {
    auto d = Open();
    d->show();
    Choose(Ctl<QComboBox>(*d, 1003), QStringLiteral("Modbus TCP"));
    auto* port = Ctl<QLineEdit>(*d, 1008);
    auto* unit = Ctl<QLineEdit>(*d, 1009);
    Type(port, QStringLiteral("0"));
    Type(unit, QStringLiteral("17"));
    EXPECT_EQ(AppSettings.m_nUnitId, 17);
    // The typed value goes into AppSettings even when out of range; only closing refuses it.
    EXPECT_EQ(AppSettings.m_nTcpPort, 0) << "taken as typed, refused on closing";
    Type(unit, QStringLiteral("300"));
    EXPECT_TRUE(port->property(CSettingsDlg::kInvalidProperty).toBool());
    EXPECT_TRUE(unit->property(CSettingsDlg::kInvalidProperty).toBool());
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_FALSE(d->TryClose());
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].text, u"Введите целое число от 1 до 65535.");
    // The focus goes to the field the box spoke of.
    EXPECT_EQ(d->focusWidget(), port);
    Type(port, QStringLiteral("1502"));
    EXPECT_FALSE(port->property(CSettingsDlg::kInvalidProperty).toBool());
    EXPECT_TRUE(unit->property(CSettingsDlg::kInvalidProperty).toBool());
    Type(unit, QStringLiteral("18"));
    EXPECT_TRUE(d->TryClose());
    CAppSettings reread;
    ASSERT_EQ(reread.Load(), 1);
    EXPECT_EQ(reread.m_nTcpPort, 1502);
    EXPECT_EQ(reread.m_nUnitId, 18);
}

// A stored value out of range is marked when the dialog opens, without a box.
TEST_F(SettingsDlgTest, InvalidStoredValueIsMarkedOnOpening) {
    // 0 is below the unit id range of 1 to 247.
    AppSettings.m_nUnitId = 0;
    auto d = Open();
    auto* unit = Ctl<QLineEdit>(*d, 1009);
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_TRUE(unit->property(CSettingsDlg::kInvalidProperty).toBool());
    EXPECT_EQ(unit->toolTip().toStdU16String(), u"Введите целое число от 1 до 247.");
    EXPECT_FALSE(d->TryClose());
    EXPECT_EQ(prompt.calls.size(), 1u);
}

TEST_F(SettingsDlgTest, EnterAndEscapeDoNothing) {
    auto d = Open();
    d->show();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        // Each key goes both to a field and to the dialog; neither closes or accepts it.
        Press(d->Control(1009), key);
        Press(d.get(), key);
        EXPECT_TRUE(d->isVisible()) << key;
    }
    EXPECT_TRUE(prompt.calls.empty());
    // Nothing was saved either, since the file is written only on closing.
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(SettingsDlgTest, CloseBoxSavesLikeTheCloseButton) {
    auto d = Open();
    d->show();
    Type(Ctl<QLineEdit>(*d, 1009), QStringLiteral("42"));
    EXPECT_TRUE(d->close());
    CAppSettings reread;
    ASSERT_EQ(reread.Load(), 1);
    // The reread file holds the typed value, so the close box saved it.
    EXPECT_EQ(reread.m_nUnitId, 42);
}

TEST_F(SettingsDlgTest, ChosenLogFolderAlwaysEndsWithASlash) {
    const std::string base = dir.Str() + "logs";
    // The folder field holds 512 units with the terminator: 510 f plus a slash is 511 and fits,
    // while 511 f plus a slash is 512 and leaves no room, so that choice is dropped.
    struct Case {
        const char* name;
        QString chosen;
        QString expected;  // "" means: unchanged
    } cases[] = {
        {"slash appended", QString::fromStdString(base), QString::fromStdString(base + "/")},
        {"slash kept", QString::fromStdString(base + "/"), QString::fromStdString(base + "/")},
        {"cancelled", QString(), QString()},
        {"511 characters with the slash", QString(510, u'f'), QString(510, u'f') + u'/'},
        {"512 characters with the slash: ignored", QString(511, u'f'), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings.SetDefaults();
        // Read after the reset, so unchanged means the default folder.
        const std::u16string before = S(AppSettings.m_szDbFolder, 512);
        chosenFolder = c.chosen;
        auto d = Open();
        // The chooser returns chosenFolder, and an empty QString plays the part of a cancel.
        Ctl<QPushButton>(*d, 1014)->click();
        const QString expected = c.expected.isEmpty() ? QString::fromStdU16String(before) : c.expected;
        EXPECT_EQ(Ctl<QLineEdit>(*d, 1013)->text(), expected);
        EXPECT_EQ(QString::fromStdU16String(S(AppSettings.m_szDbFolder, 512)), expected);
    }
}

TEST_F(SettingsDlgTest, OpenFolderButtonOpensTheShownFolder) {
    chosenFolder = QString::fromStdString(dir.Str() + "logs");
    auto d = Open();
    Ctl<QPushButton>(*d, 1014)->click();
    Ctl<QPushButton>(*d, 1016)->click();
    ASSERT_EQ(openedFolders.size(), 1u);
    // The opened URL carries the slash the dialog appended to the chosen folder.
    EXPECT_EQ(openedFolders[0], QUrl::fromLocalFile(QString::fromStdString(dir.Str() + "logs/")));
}

// The desktop's opener reports failure only through its exit status: a
// failure is said, with the folder; success says nothing.
TEST_F(SettingsDlgTest, OpenFolderSaysWhenTheOpenerFails) {
    chosenFolder = QString::fromStdString(dir.Str() + "logs");
    folderOpens = false;
    auto d = Open();
    Ctl<QPushButton>(*d, 1014)->click();
    Ctl<QPushButton>(*d, 1016)->click();
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].text, u"MSG_OPEN_FOLDER_FAILED\n" + TextUtil::FromUtf8(dir.Str() + "logs/"));
    EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Error);
}

// The real opener is run and its exit status read: a stand-in xdg-open on
// PATH exits as a system without a file manager would (3), or succeeds.
TEST_F(SettingsDlgTest, OpenFolderReadsTheRealOpenersExitStatus) {
    const fs::path bin = dir.Path() / "fakebin";
    fs::create_directories(bin);
    const QByteArray oldPath = qgetenv("PATH");
    // A null openFolder makes the dialog run its own opener, found through PATH.
    services.openFolder = nullptr;  // the dialog's own opener
    chosenFolder = QString::fromStdString(dir.Str() + "logs");
    // 3 and 0 run a script that exits with that code; -1 leaves PATH pointing only at a directory
    // with no opener.
    for (int exitCode : {3, 0, -1}) {
        SCOPED_TRACE(exitCode);
        // Removed each round, so the -1 round finds nothing to run.
        fs::remove(bin / "xdg-open");
        if (exitCode >= 0) {
            // The script writes its first argument to xdg-open.arg, so a success can be checked by
            // the path it was given.
            dir.Write("fakebin/xdg-open",
                      "#!/bin/sh\necho \"$1\" > \"$0.arg\"\nexit " + std::to_string(exitCode) + "\n");
            // owner_all gives the script the execute bit it needs.
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
            qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + oldPath);
        } else {
            qputenv("PATH", QByteArray::fromStdString(bin.string()));  // no opener anywhere
        }
        prompt.calls.clear();
        auto d = Open();
        Ctl<QPushButton>(*d, 1014)->click();
        Ctl<QPushButton>(*d, 1016)->click();
        // Bounded wait for the opener to end.
        for (int i = 0; i < 500 && prompt.calls.empty(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Success brings no box, so the wait ends once the argument file exists, and not
            // before round 51, which gives a late failure box time to appear.
            if (exitCode == 0 && fs::exists(bin / "xdg-open.arg") && i > 50) break;
            usleep(10000);
        }
        if (exitCode == 0) {
            EXPECT_TRUE(prompt.calls.empty());
            std::ifstream arg(bin / "xdg-open.arg");
            std::string line;
            std::getline(arg, line);
            EXPECT_EQ(line, dir.Str() + "logs/");
        } else {
            // Exit 3, or no opener installed at all.
            ASSERT_EQ(prompt.calls.size(), 1u);
            EXPECT_EQ(prompt.calls[0].text.rfind(u"MSG_OPEN_FOLDER_FAILED", 0), 0u);
        }
    }
    // Restores PATH for the rest of the process.
    qputenv("PATH", oldPath);
}

TEST_F(SettingsDlgTest, LanguageChangeOffersTheRestart) {
    struct Case {
        const char* name;
        const char* choose;  // language picked in the dialog
        PromptAnswer answer;
        bool windowEnds;
        bool asked, closed, started;
    } cases[] = {
        {"changed, Yes", "english.lng", PromptAnswer::Yes, true, true, true, true},
        {"changed, No", "english.lng", PromptAnswer::No, true, true, false, false},
        {"changed, Yes, window stays", "english.lng", PromptAnswer::Yes, false, true, true, false},
        {"unchanged", "russian.lng", PromptAnswer::Yes, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings.SetDefaults();
        FakePrompt mainPrompt{FakePrompt::Unscripted::Decline};
        // The restart question goes to mainPrompt; validation messages still go to the fixture's
        // prompt.
        mainPrompt.answers = {c.answer};
        std::vector<std::string> events;
        ProgramSettingsHooks hooks;
        hooks.validationPrompt = &prompt;
        hooks.services = services;
        // Stands in place of the user: picks the language and closes the dialog through its own
        // check.
        hooks.runDialog = [&](CSettingsDlg& d) {
            Choose(Ctl<QComboBox>(d, 1010), QString::fromLatin1(c.choose));
            ASSERT_TRUE(d.TryClose());
        };
        QString startedExe;
        // The first callback asks the main window to close and returns whether it ended; the
        // second starts the executable and reports success.
        RunProgramSettings(
            AppSettings, nullptr, mainPrompt,
            [&] {
                events.push_back("close");
                return c.windowEnds;
            },
            [&](const QString& exe) {
                events.push_back("start");
                startedExe = exe;
                return true;
            },
            hooks);
        ASSERT_EQ(mainPrompt.calls.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(mainPrompt.calls[0].text, u"Restart now?");
            EXPECT_EQ(mainPrompt.calls[0].caption, u"Warning");
            EXPECT_EQ(mainPrompt.calls[0].buttons, PromptButtons::YesNo);
            EXPECT_EQ(mainPrompt.calls[0].icon, PromptIcon::Warning);
        }
        std::vector<std::string> expected;
        // The window is closed before the new instance starts, and a window that stays open means
        // no start.
        if (c.closed) expected.push_back("close");
        if (c.started) expected.push_back("start");
        EXPECT_EQ(events, expected);
        if (c.started) {
            // The restart runs the program's own executable path.
            EXPECT_EQ(startedExe, QString::fromStdString(AppPaths::ExecutablePath()));
        }
        // Either way the file already names the chosen language.
        CAppSettings reread;
        ASSERT_EQ(reread.Load(), 1);
        EXPECT_EQ(QString::fromStdU16String(S(reread.m_szLanguage, 128)), QString::fromLatin1(c.choose));
    }
}

// The validation messages and the parity list speak the language in use; the
// Russian file gives exactly the texts the dialog falls back to.
TEST_F(SettingsDlgTest, ValidationAndParityFollowTheLanguageFile) {
    struct Case {
        const char* file;
        std::u16string range, notInteger;
        QStringList parity;
        // clang-format off
    } cases[] = {
        {"english.lng", u"Enter an integer between 1 and 247.", u"Enter an integer.", {"None", "Odd", "Even"}},
        {"russian.lng", u"Введите целое число от 1 до 247.", u"Введите целое число.",
         {QString::fromUtf8("Нет"), QString::fromUtf8("Нечёт"), QString::fromUtf8("Чёт")}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::u16string path = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/" + c.file);
        // Each shipped file must load before the dialog is built, since the dialog reads its texts
        // on opening.
        ASSERT_EQ(CLanguage::LoadFile(path.c_str()), 1);
        AppSettings.SetDefaults();
        prompt.calls.clear();
        auto d = Open();
        d->show();
        auto* parity = Ctl<QComboBox>(*d, 1005);
        QStringList shown;
        for (int i = 0; i < parity->count(); ++i) shown << parity->itemText(i);
        EXPECT_EQ(shown, c.parity);
        auto* edit = Ctl<QLineEdit>(*d, 1009);
        Type(edit, QStringLiteral("300"));
        EXPECT_EQ(edit->toolTip().toStdU16String(), c.range);
        Type(edit, QStringLiteral("x"));
        EXPECT_EQ(edit->toolTip().toStdU16String(), c.notInteger);
        EXPECT_TRUE(prompt.calls.empty());
        // The last typed value, x, is invalid, so the box shows the not-an-integer text.
        EXPECT_FALSE(d->close());
        ASSERT_EQ(prompt.calls.size(), 1u);
        EXPECT_EQ(prompt.calls[0].text, c.notInteger);
        Type(edit, QStringLiteral("1"));
        EXPECT_TRUE(d->close());
    }
}

namespace {

// Real key presses, each to whichever widget has the focus at that moment, so
// the editors' own focus moves take part.
void TypeKeys(const QString& keys) {
    // toLatin1 turns each character into the key for keyClick, so key strings must be Latin-1.
    for (QChar c : keys) {
        // The target is looked up per key because the address fields move the focus themselves
        // after three digits or a separator.
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "no focus before '" << QString(c).toStdString() << "'";
        QTest::keyClick(target, c.toLatin1());
    }
}

// Real key events need an active window; waits up to 5 seconds and reports whether the dialog
// became active.
bool ShowActive(QWidget& w) {
    w.show();
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w, 5000);
}

}  // namespace

TEST_F(SettingsDlgTest, IpAddressByRealKeys) {
    struct Case {
        const char* keys;
        uint32_t address;
        const char* fields;  // what the four fields show
    } cases[] = {
        {"192.168.1.20", 0xC0A80114u, "192|168|1|20"},
        {"1921681.20", 0xC0A80114u, "192|168|1|20"},          // three digits move on by themselves
        {"192.168.001.020", 0xC0A80114u, "192|168|001|020"},  // leading zeros: still the octet typed
        {"1,2,3,4", 0x01020304u, "1|2|3|4"},                  // a comma moves on too
        {"300.1.2.3", 0x1E010203u, "30|1|2|3"},               // 300 is no octet: the third digit is refused
        {"10.0.0.255", 0x0A0000FFu, "10|0|0|255"},
        {"9.8.7.6.5", 0x09080741u, "9|8|7|65"},  // no fifth field: the last dot does nothing
        {"1..2.3.4", 0x01020304u, "1|2|3|4"},    // a dot in an empty field skips nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        AppSettings.SetDefaults();
        auto d = Open();
        ASSERT_TRUE(ShowActive(*d));
        Choose(Ctl<QComboBox>(*d, 1003), QStringLiteral("Modbus TCP"));
        auto* ip = Ctl<CIpAddressEdit>(*d, 1007);
        // Field 0 is selected so the first key replaces its text, and the others are emptied so
        // they show only what was typed.
        ip->Field(0)->setFocus();
        ip->Field(0)->selectAll();
        for (int i = 1; i < 4; ++i) ip->Field(i)->clear();
        TypeKeys(QString::fromLatin1(c.keys));
        QStringList shown;
        for (int i = 0; i < 4; ++i) shown << ip->Field(i)->text();
        EXPECT_EQ(shown.join('|'), QString::fromLatin1(c.fields));
        EXPECT_EQ(ip->Address(), c.address);
        // Each field goes into AppSettings as it is typed, with no close needed.
        EXPECT_EQ(AppSettings.m_dwIpAddress, c.address) << "each typed field goes into the settings";
        EXPECT_TRUE(prompt.calls.empty());
        EXPECT_TRUE(d->TryClose());
    }
}

TEST_F(SettingsDlgTest, NumberFieldsByRealKeys) {
    const std::u16string unitRange = u"Введите целое число от 1 до 247.";
    const std::u16string portRange = u"Введите целое число от 1 до 65535.";
    const std::u16string notANumber = u"Введите целое число.";
    struct Case {
        int id;
        const char* keys;
        int value;               // the setting afterwards, when no message came
        std::u16string message;  // the field's mark after typing, "" for none
        // clang-format off
    } cases[] = {
        {1009, "17", 17, u""},
        {1009, "247", 247, u""},
        {1009, "248", 0, unitRange},
        {1009, "0", 0, unitRange},
        {1009, "1x", 0, notANumber},
        {1008, "1502", 1502, u""},
        {1008, "65535", 65535, u""},
        {1008, "65536", 0, portRange},
        {1008, "80a", 0, notANumber},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.keys);
        AppSettings.SetDefaults();
        prompt.calls.clear();
        auto d = Open();
        ASSERT_TRUE(ShowActive(*d));
        if (c.id == 1008) Choose(Ctl<QComboBox>(*d, 1003), QStringLiteral("Modbus TCP"));
        auto* edit = Ctl<QLineEdit>(*d, c.id);
        edit->setFocus();
        // Selecting everything lets Delete empty the field.
        edit->selectAll();
        // Emptying the field makes it invalid; the keys after it still reach it.
        QTest::keyClick(edit, Qt::Key_Delete);
        TypeKeys(QString::fromLatin1(c.keys));
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.keys));
        // The focus never left the field, so no box took it while typing.
        EXPECT_EQ(QApplication::focusWidget(), edit);
        EXPECT_TRUE(prompt.calls.empty()) << "no box while typing";
        EXPECT_EQ(edit->toolTip().toStdU16String(), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(c.id == 1009 ? AppSettings.m_nUnitId : AppSettings.m_nTcpPort, c.value);
            EXPECT_TRUE(d->TryClose());
        } else {
            // A marked field makes the closing check refuse and show the field's message.
            EXPECT_FALSE(d->TryClose());
            EXPECT_TRUE(d->isVisible());
            ASSERT_EQ(prompt.calls.size(), 1u);
            EXPECT_EQ(prompt.calls[0].text, c.message);
        }
    }
}
