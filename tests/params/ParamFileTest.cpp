/*
 * Tests of CParamFile, which saves the parameter grid's items to an INI-style text file and loads
 * them back, and of CIniFile, the text reader and writer it uses. The fixtures build a catalogue
 * grid with a fake file dialog, prompt and progress. The dialog hands out queued paths, one per
 * call, and an empty path stands for a cancelled dialog. Save and load return 1 on success, 0 on
 * cancel and -1 on failure, and the Command wrappers turn these results into prompts that offer a
 * retry. A second fixture checks the notes that the load message adds for missing, limited and
 * optionless values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ParamTestSupport.h"
#include "params/core/IniFile.h"

namespace {

// A fixed clock, installed as the file's time source, so the DateTime line and the proposed file
// name are the same on every run; tm_year counts from 1900 and tm_mon from zero.
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 4;
    t.tm_min = 7;
    t.tm_sec = 9;
    return t;
}

class ParamFileTest : public ::testing::Test {
protected:
    // The time source is replaced before any save, because the saved header and the proposed name
    // are read from it.
    void SetUp() override {
        LoadLanguage(kTestLanguage);
        file.m_pfnNow = &FixedTime;
    }
    // Loads a file of the given content into the grid; returns the result.
    int LoadText(const std::string& content) {
        // Every load in a test reuses this one path, so the content written here replaces the
        // previous case's file.
        std::string path = dir.File("in.quorvel5t");
        WriteFile(path, content);
        dialog.paths.push_back(path);
        return file.LoadParameterFile();
    }
    // Moves some items off their reference values and commits them, so a
    // fall-back to the reference is told apart from a fall-back to the default.
    void CommitSome() {
        grid.ByAddress(107)->SetRawValue(200);
        grid.ByAddress(100)->SetRawValue(2);
        grid.ByAddress(117)->SetRawValue(55);
        // All items are committed, not just the three, so every reference equals the current
        // value; the load tests then move the values away from it.
        for (auto* item : grid.Items()) item->CommitRawValue();
    }

    // Before the grid: its list items take their options from the language.
    struct TestLanguage {
        // Members are constructed in declaration order, so this one is built before grid and the
        // language is loaded by the time the grid's list items read their options.
        TestLanguage() { LoadLanguage(kTestLanguage); }
    } language;
    TempDir dir;
    CatalogueGrid grid;
    FakeFileDialog dialog;
    FakePrompt prompt;
    FakeProgress progress;
    // Built last, because it takes the grid's model and the three fakes that it drives.
    CParamFile file{&grid.model, dialog, prompt, progress};
};

// Saves the grid, then reads the raw file text to check the header lines, keys of the form
// kind:1:register, CRLF line ends, plain ASCII, and the effects on progress and marks.
TEST_F(ParamFileTest, SavedFileHasBothSectionsInCatalogueOrder) {
    grid.ByAddress(100)->SetRawValue(1);
    grid.ByAddress(130)->SetRawValue(120);
    grid.ByAddress(131)->SetRawValue(1);
    grid.ByAddress(101)->SetRawValue(-5);  // clamped to 0
    std::string path = dir.File("out.quorvel5t");
    dialog.paths.push_back(path);
    ASSERT_EQ(file.SaveParameterFile(), 1);
    // The dialog was offered a name built from the fixed clock, together with the filter and the
    // default extension.
    EXPECT_EQ(U8(dialog.proposed[0]), "2024-03-05.quorvel5t");
    EXPECT_EQ(U8(dialog.filters[0]), "Parameter files (*.quorvel5t)|*.quorvel5t||");
    EXPECT_EQ(U8(dialog.exts[0]), "quorvel5t");
    const std::string text = ReadFile(path);
    // The header is [Information] with Version and DateTime, followed by [Settings] with items in
    // catalogue order; 101's -5 is written as 0 because SetRawValue clamped it.
    std::string expectedStart =
        "[Information]\r\nVersion=1.0\r\nDateTime=2024-03-05 "
        "04:07:09\r\n[Settings]\r\n0:1:100=1\r\n2:1:101=0\r\n";
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    // A run of consecutive lines checks both the order and the edited values 120 and 1, next to
    // neighbours left at their defaults.
    EXPECT_NE(text.find("\r\n2:1:129=180\r\n2:1:130=120\r\n0:1:131=1\r\n0:1:132=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n3:1:141=5100\r\n"), std::string::npos);
    // The file ends with register 148; 12 is the length of "3:1:148=50\r\n", so nothing follows
    // that line.
    EXPECT_EQ(text.substr(text.size() - 12), "3:1:148=50\r\n");
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // Four header lines ([Information], Version, DateTime, [Settings]) plus one line for each of
    // the 46 items.
    EXPECT_EQ(lines, 4u + 46u);
    // Every byte must be below 0x80 and every LF must follow a CR; text[i - 1] exists here because
    // the first byte is '[' and not a newline.
    for (size_t i = 0; i < text.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80u);
        if (text[i] == '\n') {
            ASSERT_EQ(text[i - 1], '\r');
        }
    }
    // The progress range covers the 46 items, and the position ends on the last one.
    EXPECT_EQ(progress.ranges.back(), std::make_pair(0, 46));
    EXPECT_EQ(progress.positions.back(), 46);
    EXPECT_TRUE(grid.Marked().empty()) << "saving commits every item";
    // The saved value has become the reference.
    EXPECT_EQ(grid.ByAddress(130)->GetRefValue(), 120);
}

// The sections and keys of an existing file do not survive: the save writes a whole new file
// instead of merging keys into the old one.
TEST_F(ParamFileTest, SavingOverAFileReplacesItCompletely) {
    std::string path = dir.File("old.quorvel5t");
    WriteFile(path, "[Settings]\r\n9:9:999=1\r\n[Other]\r\nx=y\r\n");
    dialog.paths.push_back(path);
    ASSERT_EQ(file.SaveParameterFile(), 1);
    std::string text = ReadFile(path);
    EXPECT_EQ(text.find("9:9:999"), std::string::npos);
    EXPECT_EQ(text.find("Other"), std::string::npos);
    // rfind starting at position 0 can only match at the very start, so this checks that the file
    // begins with the header.
    EXPECT_EQ(text.rfind("[Information]", 0), 0u);
}

// Checks the result of each way a save can end without success; each attempt uses up one queued
// dialog path.
TEST_F(ParamFileTest, SaveFailures) {
    // Cancelled: nothing happens.
    dialog.paths.push_back("");
    EXPECT_EQ(file.SaveParameterFile(), 0);
    // A folder of the chosen name is not deleted.
    std::filesystem::create_directory(dir.File("folder"));
    dialog.paths.push_back(dir.File("folder"));
    // A directory at the chosen path makes the save return -1, and the directory is still there
    // afterwards.
    EXPECT_EQ(file.SaveParameterFile(), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
    // A file in a folder that does not exist.
    dialog.paths.push_back(dir.File("missing/x.quorvel5t"));
    EXPECT_EQ(file.SaveParameterFile(), -1);
    // An item without CInfoData: items up to it are committed.
    grid.ByAddress(100)->SetRawValue(3);
    grid.ByAddress(103)->SetRawValue(4);
    CPropertyItem* item102 = grid.ByAddress(102);
    // The item's data is kept here and put back after the save, so the grid is whole again for the
    // checks that follow.
    CInfoData* info = InfoOf(item102);
    item102->SetData(nullptr);
    dialog.paths.push_back(dir.File("partial.quorvel5t"));
    // The save stops at the item with no data and reports failure, but what came before it stays
    // written and committed: 100 is no longer marked, 103 after the gap still is, and the partial
    // file holds 101 at its default of 547.
    EXPECT_EQ(file.SaveParameterFile(), -1);
    item102->SetData(info);
    EXPECT_FALSE(grid.ByAddress(100)->IsModified());
    EXPECT_TRUE(grid.ByAddress(103)->IsModified());
    EXPECT_NE(ReadFile(dir.File("partial.quorvel5t")).find("2:1:101=547"), std::string::npos);
}

// Every item is moved one above its starting value, saved, reset to committed defaults and loaded
// again; the loaded values must match the saved ones, and the marks must follow the references.
TEST_F(ParamFileTest, RoundTripAndMarks) {
    for (auto* item : grid.Items()) item->SetRawValue(item->GetRawValue() + 1);
    std::vector<int32_t> saved;
    for (auto* item : grid.Items()) saved.push_back(item->GetRawValue());
    dialog.paths.push_back(dir.File("set.quorvel5t"));
    ASSERT_EQ(file.SaveParameterFile(), 1);
    ASSERT_TRUE(grid.Marked().empty());
    // Back to the defaults, committed, then the file loaded.
    for (auto* item : grid.Items()) {
        item->SetRawValue(item->GetDefaultValue());
        item->CommitRawValue();
    }
    // Register 101 gets the value it had at save time, one above its default of 547, and is
    // committed, so after the load it equals its reference and stays unmarked.
    grid.ByAddress(101)->SetRawValue(548);
    grid.ByAddress(101)->CommitRawValue();  // equals the file's value
    dialog.paths.push_back(dir.File("set.quorvel5t"));
    ASSERT_EQ(file.LoadParameterFile(), 1);
    std::vector<int32_t> loaded;
    for (auto* item : grid.Items()) loaded.push_back(item->GetRawValue());
    EXPECT_EQ(loaded, saved);
    // An item is marked exactly when its loaded value differs from its reference, and the load
    // leaves the reference as it was.
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(grid.Items()[i]->IsModified(), saved[i] != grid.Items()[i]->GetRefValue()) << i;
    EXPECT_GT(grid.Marked().size(), 40u);
    EXPECT_FALSE(grid.ByAddress(101)->IsModified());
    // 185 is 107's committed default; the load set the value but did not make it the reference.
    EXPECT_EQ(grid.ByAddress(107)->GetRefValue(), 185) << "loading commits nothing";
}

// Each case loads one file and checks one register. A missing value or one that is not a number
// falls back to the reference set by CommitSome, a value that starts with a number uses that
// number, and out-of-range numbers are clamped.
TEST_F(ParamFileTest, LoadFallsBackToReferenceValues) {
    CommitSome();
    for (auto* item : grid.Items()) item->SetRawValue(item->GetRawValue() == item->GetDefaultValue() ? 1 : 0);
    // In the cases, the -7 of "-7 volts" is below 107's minimum of 140 and is clamped. List 100
    // keeps the low 16 bits of its value, so -1 becomes 65535 and 65541 becomes 65541 - 65536 = 5.
    // The 14-digit value for 117 is clamped to its raw maximum of 100.
    struct Case {
        const char* name;
        std::string content;
        uint32_t reg;
        int expected;
    } cases[] = {
        {"other version", "[Information]\r\nVersion=7.3\r\n[Settings]\r\n2:1:107=150\r\n", 107, 150},
        {"no information", "[Settings]\r\n2:1:107=150\r\n", 107, 150},
        {"not a number", "[Settings]\r\n2:1:107=abc\r\n", 107, 200},
        {"trailing text", "[Settings]\r\n2:1:107=-7 volts\r\n", 107, 140},
        {"plain number", "[Settings]\r\n2:1:107=  222  \r\n", 107, 222},
        {"empty value", "[Settings]\r\n2:1:107=\r\n", 107, 200},
        {"list index", "[Settings]\r\n0:1:100=-1\r\n", 100, 65535},
        {"list too big", "[Settings]\r\n0:1:100=65541\r\n", 100, 5},
        {"fixed point", "[Settings]\r\n3:1:117=99\r\n", 117, 99},
        {"fixed over max", "[Settings]\r\n3:1:117=99999999999999\r\n", 117, 100},
        {"first key wins", "[Settings]\r\n2:1:107=150\r\n2:1:107=160\r\n", 107, 150},
        {"case and blanks", "  [ settings ]  \n 2:1:107 = 151 \n", 107, 151},
        {"LF only and no final newline", "[Settings]\n2:1:107=210", 107, 210},
    };
    for (const auto& c : cases) {
        // Before each case the register is set to a value that no case expects (4 for the list, 1
        // otherwise), so a load that did not touch it would show.
        grid.ByAddress(c.reg)->SetRawValue(c.reg == 100 ? 4 : 1);
        ASSERT_EQ(LoadText(c.content), 1) << c.name;
        EXPECT_EQ(grid.ByAddress(c.reg)->GetRawValue(), c.expected) << c.name;
    }
    // None of these loads raised a prompt; messages come from the command wrappers tested below.
    EXPECT_TRUE(prompt.calls.empty());
}

// A file with none of the parameter keys is no parameter file: the load fails
// and every item keeps the value it had, changed marks included.
TEST_F(ParamFileTest, FileWithoutAnyParameterKeyChangesNothing) {
    CommitSome();
    for (auto* item : grid.Items()) item->SetRawValue(item->GetRawValue() == item->GetDefaultValue() ? 1 : 0);
    std::vector<int32_t> before;
    for (auto* item : grid.Items()) before.push_back(item->GetRawValue());
    // Marks are counted before the cases, so each failed load can be shown to leave them
    // unchanged.
    const size_t marked = grid.Marked().size();
    // "other format" puts 2 instead of 1 in the key's middle field, so no catalogue key matches
    // it. The last case places the only real key just past kMaxFileBytes characters of comment,
    // where the reader no longer sees it.
    struct Case {
        const char* name;
        std::string content;
        // clang-format off
    } cases[] = {
        {"empty file", ""},
        {"empty settings", "[Information]\r\nVersion=1.0\r\n[Settings]\r\n"},
        {"other format", "[Settings]\r\n3:2:117=10\r\n"},
        {"key in another section", "[Other]\r\n2:1:107=150\r\n"},
        {"not ini at all", std::string("\x7f" "ELF\x01\x02\0\0garbage=\xff\xfe", 18)},
        {"lines before any section", "2:1:107=150\n[Settings]\n"},
        {"beyond the size the reader takes",
         "[Settings]\r\n" + std::string(CIniFile::kMaxFileBytes, ';') + "\r\n2:1:107=151\r\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The result is -1 even for files that were read without error, because none of their keys
        // names a parameter.
        EXPECT_EQ(LoadText(c.content), -1) << c.name;
        std::vector<int32_t> after;
        for (auto* item : grid.Items()) after.push_back(item->GetRawValue());
        EXPECT_EQ(after, before) << c.name;
        EXPECT_EQ(grid.Marked().size(), marked) << c.name;
    }
    // The command names the reason and offers to pick another file.
    WriteFile(dir.File("notes.txt"), "shopping list\r\n");
    // Two paths are queued: the file that fails, then an empty one that ends the retry requested
    // by the Yes answer.
    dialog.paths = {dir.File("notes.txt"), ""};
    prompt.answers = {PromptAnswer::Yes};
    file.LoadCommand();
    // A file that reads without error but has no parameter key gets its own message, with Yes and
    // No to choose another file.
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_LOADFROMFILE_NOT_PARAMS"}));
    EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Error);
    // A plain failure afterwards keeps its own text.
    prompt.calls.clear();
    dialog.paths = {dir.File("none")};
    prompt.answers = {PromptAnswer::No};
    file.LoadCommand();
    // A file that cannot be opened gets the general load error text.
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_LOADFROMFILE_ERR"}));
}

// With a umask of 022 a new file would be 0644, and the older file was 0644 as well; the expected
// 0600 shows that the saved file gets owner-only rights.
TEST_F(ParamFileTest, SavedFileIsTheOwnersOnly) {
    const mode_t old = umask(0022);
    const std::string path = dir.File("secret.quorvel5t");
    WriteFile(path, "old");
    chmod(path.c_str(), 0644);  // an older file of that name is replaced, not reused
    dialog.paths.push_back(path);
    ASSERT_EQ(file.SaveParameterFile(), 1);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; 07777 masks off the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// -1 is stored as 65535 in the list's 16 bits, an index past every option, so the grid shows an
// empty text and the item is marked.
TEST_F(ParamFileTest, AnIndexWithoutOptionShowsEmpty) {
    ASSERT_EQ(LoadText("[Settings]\r\n0:1:100=-1\r\n"), 1);
    EXPECT_EQ(grid.ByAddress(100)->FormatProperty(), u"");
    EXPECT_TRUE(grid.ByAddress(100)->IsModified());
}

// A value of 100 000 digits, 50 000 unrelated keys and a repeated [Settings] section all stay
// within what the reader takes.
TEST_F(ParamFileTest, HugeAndLongFilesLoad) {
    std::string huge = "[Settings]\r\n2:1:107=150\r\n";
    huge += "2:1:108=" + std::string(100000, '7') + "\r\n";  // a 100 000 digit value
    std::string filler;
    for (int i = 0; i < 50000; ++i) filler += "k" + std::to_string(i) + "=v\r\n";
    huge += filler;
    huge += "[Settings]\r\n2:1:109=255\r\n";  // a second section of the same name is not read
    ASSERT_EQ(LoadText(huge), 1);
    EXPECT_EQ(grid.ByAddress(107)->GetRawValue(), 150);
    // The long number counts as above the range and is limited to 108's maximum of 230.
    EXPECT_EQ(grid.ByAddress(108)->GetRawValue(), 230) << "clamped";
    // Only the first [Settings] section is read, so 109 does not take the 255 from the second one.
    EXPECT_EQ(grid.ByAddress(109)->GetRawValue(), 250);
    // Beyond the size the reader takes, nothing is seen: no parameter file.
    std::string tooBig = "[Settings]\r\n" + std::string(CIniFile::kMaxFileBytes, ';') + "\r\n2:1:107=151\r\n";
    // The only key lies beyond kMaxFileBytes, so the file counts as having no parameter keys and
    // 107 keeps the 150 from the previous load.
    ASSERT_EQ(LoadText(tooBig), -1);
    EXPECT_EQ(grid.ByAddress(107)->GetRawValue(), 150);
}

// Load results for a cancelled dialog (0) and for files that cannot be read (-1).
TEST_F(ParamFileTest, LoadFailures) {
    dialog.paths.push_back("");
    EXPECT_EQ(file.LoadParameterFile(), 0);
    dialog.paths.push_back(dir.File("gone.quorvel5t"));
    // A path that does not exist is a read failure, not a file without parameter keys.
    EXPECT_EQ(file.LoadParameterFile(), -1) << "a vanished file is no file of missing keys";
    std::filesystem::create_directory(dir.File("d"));
    dialog.paths.push_back(dir.File("d"));
    EXPECT_EQ(file.LoadParameterFile(), -1);
    // Skipped when running as root, because root can read a file even with mode 0.
    if (geteuid() != 0) {
        WriteFile(dir.File("locked"), "[Settings]\r\n2:1:107=150\r\n");
        chmod(dir.File("locked").c_str(), 0);
        dialog.paths.push_back(dir.File("locked"));
        EXPECT_EQ(file.LoadParameterFile(), -1);
        // The unreadable file changed nothing; 185 is 107's default.
        EXPECT_EQ(grid.ByAddress(107)->GetRawValue(), 185);
    }
    // An item without CInfoData: the items before it are loaded.
    CPropertyItem* item102 = grid.ByAddress(102);
    CInfoData* info = InfoOf(item102);
    item102->SetData(nullptr);
    // The load stops at 102, which has no data: 100, before it, takes 2 from the file, while 103,
    // after it, keeps 2 instead of the file's 4.
    EXPECT_EQ(LoadText("[Settings]\r\n0:1:100=2\r\n2:1:103=4\r\n"), -1);
    item102->SetData(info);
    EXPECT_EQ(grid.ByAddress(100)->GetRawValue(), 2);
    EXPECT_EQ(grid.ByAddress(103)->GetRawValue(), 2);
}

// Exercises the command wrappers: the message text, buttons, icon and default answer after each
// outcome, and the retry through the dialog.
TEST_F(ParamFileTest, CommandsReportAndRepeat) {
    // Save: fails, Yes repeats from the file dialog, which is then cancelled.
    dialog.paths = {dir.File("no/such/folder.x"), ""};
    prompt.answers = {PromptAnswer::Yes};
    file.SaveCommand();
    // Yes reopened the save dialog; the second, empty path cancelled it, and that cancel added no
    // message.
    EXPECT_EQ(dialog.saveCalls, 2);
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_SAVETOFILE_ERR"}));
    EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Error);
    EXPECT_EQ(prompt.calls[0].defaultAnswer, PromptAnswer::No);
    // The progress position is set back to 0 after the failed save.
    EXPECT_EQ(progress.positions.back(), 0);
    // Save and load that succeed.
    prompt.calls.clear();
    // The same path serves the save and then the load, so the load reads what was just written.
    dialog.paths = {dir.File("ok.quorvel5t"), dir.File("ok.quorvel5t")};
    file.SaveCommand();
    file.LoadCommand();
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_SAVETOFILE_OK", "MSG_LOADFROMFILE_OK"}));
    // The load success message uses the information icon, not the error icon.
    EXPECT_EQ(prompt.calls[1].icon, PromptIcon::Information);
    // Load of a missing file, answered No.
    prompt.calls.clear();
    dialog.paths = {dir.File("none")};
    prompt.answers = {PromptAnswer::No};
    file.LoadCommand();
    EXPECT_EQ(prompt.Texts(), (std::vector<std::string>{"MSG_LOADFROMFILE_ERR"}));
    // Cancelled: no message at all.
    prompt.calls.clear();
    file.LoadCommand();
    file.SaveCommand();
    EXPECT_TRUE(prompt.calls.empty());
}

// DateTimeText and ProposedName pad each field to two digits and the year to four; a tm_mon of 11
// prints as 12.
TEST(ParamFileTextTest, DateNamesAreZeroPadded) {
    std::tm t = FixedTime();
    EXPECT_EQ(CParamFile::DateTimeText(t), "2024-03-05 04:07:09");
    EXPECT_EQ(TextUtil::ToUtf8(CParamFile::ProposedName(t)), "2024-03-05.quorvel5t");
    t.tm_year = 2031 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 0;
    EXPECT_EQ(CParamFile::DateTimeText(t), "2031-12-31 23:59:00");
    // KeyOf puts the item's kind first and the register last, with a 1 between them; INFO_DOUBLE
    // gives 3.
    EXPECT_EQ(CParamFile::KeyOf({117, 1, 1, INFO_DOUBLE}), "3:1:117");
}

// Parse and lookup rules of the INI text: section and key names match regardless of case, values
// are trimmed, lines starting with ';' are not keys, and only the first of repeated section names
// is used.
TEST(CIniFileTest, ProfileSemantics) {
    CIniFile ini;
    ini.Parse("[A]\r\nx=1\r\n\r\n[b]\r\nY = two words \r\n; comment=no\r\n[a]\r\nx=3\r\nz=4\r\n");
    bool found = false;
    EXPECT_EQ(ini.GetString("a", "X", 128, &found), "1");
    EXPECT_TRUE(found);
    // Blanks around the key and the value are dropped when reading, so "Y = two words " reads as
    // "two words".
    EXPECT_EQ(ini.GetString("B", "y"), "two words");
    EXPECT_EQ(ini.GetString("B", "; comment"), "");
    EXPECT_EQ(ini.GetString("a", "z", 128, &found), "") << "only the first section of a name is read";
    EXPECT_FALSE(found);
    // A new key goes after the section's last key line and ahead of the comment line; an existing
    // key is replaced in the first section of that name; an unknown section is added at the end.
    ini.SetString("b", "new", "5");
    ini.SetString("A", "x", "9");
    ini.SetString("C", "k", "v");
    EXPECT_EQ(ini.Text(),
              "[A]\r\nx=9\r\n\r\n[b]\r\nY = two words \r\nnew=5\r\n; "
              "comment=no\r\n[a]\r\nx=3\r\nz=4\r\n[C]\r\nk=v\r\n");
    CIniFile cut;
    cut.Parse("[S]\nk=" + std::string(300, '9') + "\n");
    // The size argument counts room for a terminator: the default of 128 gives at most 127
    // characters, and 4 gives 3.
    EXPECT_EQ(cut.GetString("S", "k").size(), 127u);
    EXPECT_EQ(cut.GetString("S", "k", 4), "999");
}

// WriteProfileString creates the file, adds a missing section, and replaces a key found without
// regard to case; the key is then written in the case it was given.
TEST(CIniFileTest, WriteProfileStringCreatesAndUpdates) {
    TempDir dir;
    std::string path = dir.File("p.ini");
    ASSERT_TRUE(CIniFile::WriteProfileString(path, "Information", "Version", "1.0"));
    ASSERT_TRUE(CIniFile::WriteProfileString(path, "Settings", "0:1:100", "1"));
    ASSERT_TRUE(CIniFile::WriteProfileString(path, "information", "VERSION", "2.0"));
    EXPECT_EQ(ReadFile(path), "[Information]\r\nVERSION=2.0\r\n[Settings]\r\n0:1:100=1\r\n");
    // It returns false when the folder does not exist.
    EXPECT_FALSE(CIniFile::WriteProfileString(dir.File("no/dir.ini"), "S", "k", "v"));
}

}  // namespace

namespace {

// Texts of the load notes (the items are named by their keys).
const std::string kNotesLanguage = std::string(kTestLanguage) +
                                   "MSG_LOADFROMFILE_OK=Loaded.\n"
                                   "MSG_LOADFROMFILE_MISSING=Missing:\n"
                                   "MSG_LOADFROMFILE_CLAMPED=Out of range:\n"
                                   "MSG_LOADFROMFILE_NO_OPTION=No option:\n"
                                   "TEXT_AND_MORE=and %1 more\n";

// The "Settings" section of a file with every parameter at its catalogue
// default, in catalogue order.
std::string DefaultsFile() {
    // Keys and defaults come straight from the catalogue, and every line ends in CRLF, which
    // WithValue relies on.
    std::string text = "[Information]\r\nVersion=1.0\r\n[Settings]\r\n";
    for (const ParamGroup& g : ParamCatalogue())
        for (const ParamDef& p : g.m_params)
            text += CParamFile::KeyOf(p.Info()) + "=" + std::to_string(p.m_nDefault) + "\r\n";
    return text;
}

// The defaults file with one line's value replaced.
std::string WithValue(std::string text, const std::string& key, const std::string& value) {
    // Searching with a leading LF and a trailing '=' matches only a whole key at the start of a
    // line.
    const size_t at = text.find("\n" + key + "=");
    EXPECT_NE(at, std::string::npos) << key;
    // For key 2:1:107 the value starts 1 + 7 + 1 = 9 characters after the LF that was found.
    const size_t begin = at + 1 + key.size() + 1;
    // Everything up to the line's CRLF is replaced, so an empty value removes the old digits and
    // keeps the key.
    return text.replace(begin, text.find("\r\n", begin) - begin, value);
}

std::string CutAfter(const std::string& text, const std::string& piece) {
    const size_t at = text.find(piece);
    EXPECT_NE(at, std::string::npos) << piece;
    // Keeps the text up to and including the piece, which may end inside a key or right after an
    // '='.
    return text.substr(0, at + piece.size());
}

// The names of the catalogue's items from the one at register `from` on, as
// the notes list them (key as the name where the language has none).
std::string NamesFrom(uint32_t from, int count) {
    std::string names;
    for (const ParamGroup& g : ParamCatalogue())
        for (const ParamDef& p : g.m_params) {
            // Items below `from` are skipped, and once `count` names have been taken the loop goes
            // on without adding any.
            if (p.m_nAddress < from || count == 0) continue;
            char16_t key[64];
            // The name is looked up under the item's key with the _N suffix; in these tests the
            // lookup returns the key itself, as the expected messages show.
            ParamKey(p, u"_N", key);
            const std::string name = TextUtil::ToUtf8(CLanguage::GetText(key));
            names += "\n- " + name;
            --count;
        }
    return names;
}

class ParamFileNotesTest : public ParamFileTest {
protected:
    void SetUp() override {
        ParamFileTest::SetUp();
        // Loaded after the base SetUp, so the notes texts are present for these tests.
        LoadLanguage(kNotesLanguage);
    }
    // Runs the load command on a file of this content; the message it showed.
    std::string LoadMessage(const std::string& content) {
        const std::string path = dir.File("notes.quorvel5t");
        WriteFile(path, content);
        dialog.paths = {path};
        // Old calls are cleared, so the one call checked below comes from this load.
        prompt.calls.clear();
        file.LoadCommand();
        EXPECT_EQ(prompt.calls.size(), 1u);
        // Without exactly one call there is no prompt text to return, so the helper returns an
        // empty string and lets the failed expectation report it.
        if (prompt.calls.size() != 1) return {};
        EXPECT_EQ(U8(prompt.calls[0].caption), "MSG_TITLE_INFO") << "the loaded box stays what it was";
        EXPECT_EQ(prompt.calls[0].icon, PromptIcon::Information);
        EXPECT_EQ(prompt.calls[0].buttons, PromptButtons::Ok);
        return U8(prompt.calls[0].text);
    }
};

}  // namespace

// A load that had to leave parameters at their old values, limit values or
// take list indexes that name no option says so below the "loaded" message.
TEST_F(ParamFileNotesTest, LoadedMessageNamesWhatWasMissingLimitedOrHasNoOption) {
    // Each case starts from committed defaults and loads one variant of the full defaults file;
    // the message lists missing, limited and optionless items in that order, each list after a
    // blank line.
    const std::string full = DefaultsFile();
    // "truncated in a value" ends the file at 2:1:103= with no value, so 103 and every later
    // register are missing: 46 less the 3 before it gives 43, of which ten are named and 33
    // counted. Cutting inside 3:1:141 loses 141 to 148, eight names, so no count line follows.
    // 65537 keeps its low 16 bits, 1, and is listed as limited to option B.
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"complete file: the message alone", full, "Loaded."},
        {"out of range", WithValue(WithValue(full, "2:1:103", "7"), "2:1:107", "-7 volts"),
         "Loaded.\n\nOut of range:\n- PAR_G1_AR_CNT_N: 7 \u2192 5\n- PAR_G2_UFMIN1_N: -7 \u2192 140"},
        {"fixed point out of range", WithValue(full, "3:1:117", "-3"),
         "Loaded.\n\nOut of range:\n- PAR_G3_CUL_N: -0.3 \u2192 0.0"},
        {"index with no option", WithValue(WithValue(full, "0:1:100", "7"), "0:1:137", "-1"),
         "Loaded.\n\nNo option:\n- PAR_G1_TYPE_N: 7\n- PAR_G5_RSS_N: 65535"},
        {"index beyond 16 bits lands on an option", WithValue(full, "0:1:100", "65537"),
         "Loaded.\n\nOut of range:\n- PAR_G1_TYPE_N: 65537 \u2192 B"},
        {"not a number is missing", WithValue(full, "2:1:107", "abc"),
         "Loaded.\n\nMissing:\n- PAR_G2_UFMIN1_N"},
        {"empty value is missing", WithValue(full, "2:1:107", ""), "Loaded.\n\nMissing:\n- PAR_G2_UFMIN1_N"},
        {"truncated in a value: 43 missing, ten named", CutAfter(full, "2:1:103="),
         "Loaded.\n\nMissing:" + NamesFrom(103, 10) + "\nand 33 more"},
        {"truncated in a key", CutAfter(full, "3:1:14"), "Loaded.\n\nMissing:" + NamesFrom(141, 8)},
        {"all three at once",
         WithValue(WithValue(CutAfter(full, "2:1:140=10\r\n"), "2:1:103", "6"), "0:1:102", "9"),
         "Loaded.\n\nMissing:" + NamesFrom(141, 8) +
             "\n\nOut of range:\n- PAR_G1_AR_CNT_N: 6 \u2192 5\n\nNo option:\n- PAR_G1_SHOWU_N: 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto* item : grid.Items()) {
            // Values and references are reset to the defaults before every case, so nothing from
            // one case reaches the next.
            item->SetRawValue(item->GetDefaultValue());
            item->CommitRawValue();
        }
        EXPECT_EQ(LoadMessage(c.content), c.expected);
    }
}

// Many limited values: ten named, the rest counted, in each list.
TEST_F(ParamFileNotesTest, EachListIsCutAfterTenNames) {
    // Every non-list item gets its maximum plus one and is limited to its maximum; the expected
    // text names the first ten in catalogue order.
    std::string content = DefaultsFile();
    int limited = 0;
    std::string expected = "Loaded.\n\nOut of range:";
    for (const ParamGroup& g : ParamCatalogue())
        for (const ParamDef& p : g.m_params) {
            // Lists are skipped because a list value past its options is reported under "No
            // option", not as limited.
            if (p.m_nType == INFO_LIST) continue;
            content = WithValue(content, CParamFile::KeyOf(p.Info()), std::to_string(p.m_nMax + 1));
            // Counting goes on past ten so the last line can give the rest: 18 integer and 17
            // fixed-point items make 35, so 25 more.
            if (++limited > 10) continue;
            CPropertyItem* item = grid.ByAddress(p.m_nAddress);
            // The password's values are not shown.
            auto shown = [&](int32_t raw) {
                // A secret item shows asterisks in place of both values.
                return item->IsSecret() ? "*****" : U8(item->FormatRawValue(raw));
            };
            expected +=
                "\n- " + U8(item->GetName()) + ": " + shown(p.m_nMax + 1) + " \u2192 " + shown(p.m_nMax);
        }
    expected += "\nand " + std::to_string(limited - 10) + " more";
    EXPECT_EQ(LoadMessage(content), expected);
    // The next load starts afresh.
    EXPECT_EQ(LoadMessage(DefaultsFile()), "Loaded.");
}
