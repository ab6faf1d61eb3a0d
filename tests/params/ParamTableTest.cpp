// The parameter table in data/parameters.csv is written down apart from the
// catalogue in the code. Every row is checked against the catalogue, the grid
// built from it, the simulated controller and both shipped language files, so
// a slip in the code's table no longer passes the tests built from that table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ParamTestSupport.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "params/core/ParamCatalogue.h"
#include "params/core/ParamGrid.h"
#include "sim/SimController.h"
#include "sim/SimModel.h"

namespace {

// One data row of parameters.csv after parsing. For lists min and max stay 0 and options holds the
// number of choices; for the other kinds options stays 0.
struct TableRow {
    std::string group;
    uint32_t reg = 0;
    std::string stem;
    INFO_TYPE kind = INFO_TEXT;
    // As the register holds them: fixed-point values times the scale.
    int32_t def = 0, min = 0, max = 0;
    // Register units per unit of value, taken from the step column, or 1 when that column is
    // empty.
    int32_t scale = 1;
    int options = 0;  // lists only
    std::string nameKey, descKey, optionsKey;
};

// getline drops a trailing empty field, so the last step adds it back. "a,b," gives three parts,
// "a,,b" keeps its empty middle part, and an empty string gives no parts.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

// A decimal text ("50.10") in units of 1/scale, exactly: the integer part of
// scale times the number, with no binary rounding on the way.
int32_t Scaled(const std::string& text, int32_t scale) {
    // The sign is removed first because the whole part of "-0.5" is 0, which cannot carry it; the
    // result is negated at the end.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    const size_t point = digits.find('.');
    int64_t whole = std::stoll(digits.substr(0, point));
    int64_t value = whole * scale;
    // Each fraction digit adds the digit times a unit that shrinks tenfold. "50.10" at scale 100
    // gives 5000 + 1*10 + 0*1 = 5010. Digits finer than the scale end the loop once the unit
    // reaches 0, so "0.55" at scale 10 gives 5.
    if (point != std::string::npos) {
        int64_t unit = scale;
        for (char c : digits.substr(point + 1)) {
            unit /= 10;
            if (unit == 0) break;
            value += (c - '0') * unit;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// The integer part of 1 / step, for a step given as a decimal text.
int32_t ScaleOfStep(const std::string& step) {
    // The step becomes a whole number of 10^-digits units. "0.25" is 25 hundredths, so the scale
    // is 100 / 25 = 4; "0.01" is 1 hundredth, giving 100; a step with no point, such as "1", gives
    // 1.
    const size_t point = step.find('.');
    const std::string fraction = point == std::string::npos ? "" : step.substr(point + 1);
    int64_t power = 1;
    for (size_t i = 0; i < fraction.size(); ++i) power *= 10;
    const int64_t units =
        std::stoll(step.substr(0, point)) * power + (fraction.empty() ? 0 : std::stoll(fraction));
    return static_cast<int32_t>(power / units);
}

// Maps the kind column onto the catalogue's types. An unknown word is recorded as a failure and
// becomes INFO_TEXT, which then also fails the kind counts.
INFO_TYPE KindOf(const std::string& kind) {
    if (kind == "list") return INFO_LIST;
    if (kind == "integer") return INFO_INT;
    if (kind == "fixed") return INFO_DOUBLE;
    ADD_FAILURE() << "unknown kind " << kind;
    return INFO_TEXT;
}

std::vector<TableRow> LoadTable() {
    std::vector<TableRow> rows;
    // The path comes from ATS_SOURCE_DIR, so the file is found whatever the working directory. If
    // it fails to open, the failure is recorded and an empty table comes back, so the later count
    // checks fail too.
    std::ifstream in(std::string(ATS_SOURCE_DIR) + "/tests/params/data/parameters.csv");
    EXPECT_TRUE(in.is_open());
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // A trailing carriage return is removed so that a file saved with CRLF endings parses the
        // same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank and '#' lines are skipped before the header check, so comments may come before the
        // header line.
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        // Columns in order: group, register, key stem, kind, default, min, max, step, option
        // count, name key, description key, options key.
        const auto f = Split(line, ',');
        if (f.size() != 12) {
            ADD_FAILURE() << "12 fields expected: " << line;
            continue;
        }
        TableRow r;
        r.group = f[0];
        r.reg = static_cast<uint32_t>(std::stoul(f[1]));
        r.stem = f[2];
        r.kind = KindOf(f[3]);
        // The scale is worked out first because the default, min and max are converted with it.
        r.scale = f[7].empty() ? 1 : ScaleOfStep(f[7]);
        r.def = Scaled(f[4], r.scale);
        // Limits are not read for lists; their range is given by the option count.
        if (r.kind != INFO_LIST) {
            r.min = Scaled(f[5], r.scale);
            r.max = Scaled(f[6], r.scale);
        }
        r.options = f[8].empty() ? 0 : std::stoi(f[8]);
        r.nameKey = f[9];
        r.descKey = f[10];
        r.optionsKey = f[11];
        rows.push_back(r);
    }
    return rows;
}

// Parsed on the first call and shared by all tests; any parse failure is reported in whichever
// test calls it first.
const std::vector<TableRow>& Table() {
    static const std::vector<TableRow> rows = LoadTable();
    return rows;
}

// Has ParamKey build the def's key with the given suffix, and returns it as UTF-8 for comparison
// with the table's text columns.
std::string Key(const ParamDef& def, const char16_t* suffix) {
    char16_t key[64];
    ParamKey(def, suffix, key);
    return U8(key);
}

// Names the row in SCOPED_TRACE output, so a failure points to its register and stem.
std::string Where(const TableRow& r) {
    return "register " + std::to_string(r.reg) + " " + r.stem;
}

// The table itself, against the totals it must add up to, so that a row lost
// or doubled while copying it shows here and not as a puzzling mismatch below.
TEST(ParamTable, RowsAddUpToTheCatalogueTotals) {
    const auto& rows = Table();
    ASSERT_EQ(rows.size(), 46u);

    // Counts runs of the same group in a row, so a group whose rows are split apart shows up as
    // two pairs and fails. The six counts add up to 46.
    std::vector<std::pair<std::string, int>> groups;
    for (const auto& r : rows) {
        if (groups.empty() || groups.back().first != r.group) groups.emplace_back(r.group, 0);
        ++groups.back().second;
    }
    EXPECT_EQ(
        groups,
        (std::vector<std::pair<std::string, int>>{
            {"PAR_G1", 5}, {"PAR_G2", 11}, {"PAR_G3", 10}, {"PAR_G4", 3}, {"PAR_G5", 7}, {"PAR_G6", 10}}));

    // Registers 100 to 148 are 49 numbers; leaving out 105, 127 and 128 gives 46. Comparing them
    // as a sequence also demands ascending register order.
    std::vector<uint32_t> expected;
    for (uint32_t reg = 100; reg <= 148; ++reg)
        if (reg != 105 && reg != 127 && reg != 128) expected.push_back(reg);
    std::vector<uint32_t> regs;
    for (const auto& r : rows) regs.push_back(r.reg);
    EXPECT_EQ(regs, expected);

    // 11 lists, 18 integers and 17 fixed-point rows make 46.
    std::map<INFO_TYPE, int> kinds;
    for (const auto& r : rows) ++kinds[r.kind];
    EXPECT_EQ(kinds[INFO_LIST], 11);
    EXPECT_EQ(kinds[INFO_INT], 18);
    EXPECT_EQ(kinds[INFO_DOUBLE], 17);

    // If every key differed, 6 group keys, 46 name keys, 46 description keys and 11 options keys
    // would fill the set to 109, so 108 allows a single repeat among them.
    std::set<std::string> keys;
    for (const auto& r : rows) {
        keys.insert(r.group);
        keys.insert(r.nameKey);
        keys.insert(r.descKey);
        if (!r.optionsKey.empty()) keys.insert(r.optionsKey);
    }
    EXPECT_EQ(keys.size(), 108u);

    for (const auto& r : rows) {
        SCOPED_TRACE(Where(r));
        EXPECT_EQ(r.nameKey, r.stem + "_N");
        // A list default is an option index, so it must be at least 0 and below the option count:
        // with 3 options the default may be 0, 1 or 2.
        if (r.kind == INFO_LIST) {
            EXPECT_EQ(r.optionsKey, r.stem + "_L");
            EXPECT_GT(r.options, r.def) << "the default must be one of the options";
            EXPECT_GE(r.def, 0);
        } else {
            EXPECT_TRUE(r.optionsKey.empty());
            EXPECT_EQ(r.options, 0);
            EXPECT_LE(r.min, r.def);
            EXPECT_LE(r.def, r.max);
        }
    }
}

// Worked conversions that LoadTable relies on; "50.1" and "50.10" must give the same register
// value.
TEST(ParamTable, StepAndDecimalTextsGiveExactRegisterValues) {
    EXPECT_EQ(ScaleOfStep("0.1"), 10);
    EXPECT_EQ(ScaleOfStep("0.01"), 100);
    EXPECT_EQ(Scaled("50.10", 100), 5010);
    EXPECT_EQ(Scaled("50.1", 100), 5010);
    EXPECT_EQ(Scaled("7.0", 10), 70);
    EXPECT_EQ(Scaled("900.0", 10), 9000);
    EXPECT_EQ(Scaled("0.5", 10), 5);
    EXPECT_EQ(Scaled("547", 1), 547);
}

TEST(ParamTable, CodeCatalogueMatchesEveryRow) {
    const auto& rows = Table();
    size_t n = 0;
    // Walks the catalogue in group, then parameter order, pairing it with the rows in file order.
    // Both must therefore share the same order, not merely the same content.
    for (const ParamGroup& group : ParamCatalogue()) {
        for (const ParamDef& def : group.m_params) {
            // Checked before indexing, so a longer catalogue stops here instead of reading past
            // the table.
            ASSERT_LT(n, rows.size()) << "the catalogue has more parameters than the table";
            const TableRow& r = rows[n++];
            SCOPED_TRACE(Where(r));
            EXPECT_EQ(U8(group.m_szKey), r.group);
            EXPECT_EQ(def.m_nAddress, r.reg);
            EXPECT_EQ(U8(def.m_szKeyStem), r.stem);
            EXPECT_EQ(def.m_nType, r.kind);
            EXPECT_EQ(def.m_nDefault, r.def);
            EXPECT_EQ(def.m_nMin, r.min);
            EXPECT_EQ(def.m_nMax, r.max);
            EXPECT_EQ(def.m_nScale, r.scale);

            // Each parameter's info record describes one register at its address, with format and
            // count both 1.
            const CInfoData info = def.Info();
            EXPECT_EQ(info.m_nAddress, r.reg);
            EXPECT_EQ(info.m_nFormat, 1u);
            EXPECT_EQ(info.m_nCount, 1u);
            EXPECT_EQ(info.m_nType, static_cast<uint32_t>(r.kind));

            EXPECT_EQ(Key(def, u"_N"), r.nameKey);
            char16_t desc[64];
            ParamDescriptionKey(def, desc);
            EXPECT_EQ(U8(desc), r.descKey);
            if (r.kind == INFO_LIST) {
                EXPECT_EQ(Key(def, u"_L"), r.optionsKey);
            }

            // FindParam must return this very definition, compared by address, not an equal copy.
            EXPECT_EQ(FindParam(r.reg), &def);
        }
    }
    EXPECT_EQ(n, rows.size()) << "the catalogue has fewer parameters than the table";
    // Numbers below, between and above the catalogue's registers, the three gaps included, find
    // nothing. 199 is the register that the restart command writes in ParamTransferTest.
    for (uint32_t reg : {0u, 99u, 105u, 127u, 128u, 149u, 199u}) EXPECT_EQ(FindParam(reg), nullptr) << reg;
}

// The items the grid makes from the catalogue hold the table's values and
// limits, in register units.
TEST(ParamTable, GridItemsHoldEveryRowsDefaultAndLimits) {
    // The language is global state; reloading kTestLanguage keeps the grid independent of whatever
    // an earlier test left loaded.
    LoadLanguage(kTestLanguage);
    CatalogueGrid grid;
    const auto items = grid.Items();
    ASSERT_EQ(items.size(), Table().size());
    // Items come out in table order, so index i pairs an item with its row.
    for (size_t i = 0; i < items.size(); ++i) {
        const TableRow& r = Table()[i];
        CPropertyItem* item = items[i];
        SCOPED_TRACE(Where(r));
        ASSERT_NE(InfoOf(item), nullptr);
        EXPECT_EQ(InfoOf(item)->m_nAddress, r.reg);
        // A fresh grid holds the default as raw, default and reference value, so nothing is marked
        // modified.
        EXPECT_EQ(item->GetDefaultValue(), r.def);
        EXPECT_EQ(item->GetRawValue(), r.def);
        EXPECT_EQ(item->GetRefValue(), r.def);
        EXPECT_FALSE(item->IsModified());
        // The kind decides the item class. Min, max and scale are compared in register units, so a
        // fixed row with step 0.01 expects scale 100.
        switch (r.kind) {
            case INFO_LIST:
                EXPECT_NE(dynamic_cast<CMyPropertyList*>(item), nullptr);
                break;
            case INFO_INT: {
                auto* it = dynamic_cast<CMyPropertyInt*>(item);
                ASSERT_NE(it, nullptr);
                EXPECT_EQ(it->GetMin(), r.min);
                EXPECT_EQ(it->GetMax(), r.max);
                break;
            }
            default: {
                auto* it = dynamic_cast<CMyPropertyDouble*>(item);
                ASSERT_NE(it, nullptr);
                EXPECT_EQ(it->GetMin(), r.min);
                EXPECT_EQ(it->GetMax(), r.max);
                EXPECT_EQ(it->GetScale(), static_cast<uint32_t>(r.scale));
                break;
            }
        }
        // One unit beyond each limit is refused and the limits themselves are accepted. List
        // ranges depend on the loaded language and are checked with the shipped files.
        if (r.kind != INFO_LIST) {
            EXPECT_FALSE(item->IsInRange(r.min - 1));
            EXPECT_TRUE(item->IsInRange(r.min));
            EXPECT_TRUE(item->IsInRange(r.max));
            EXPECT_FALSE(item->IsInRange(r.max + 1));
        }
    }
}

// What the simulated controller answers to a write of one register.
enum class Answer { Taken, Refused };
// gtest calls this to print an Answer in failure messages as a word instead of raw bytes.
void PrintTo(Answer a, std::ostream* os) {
    *os << (a == Answer::Taken ? "taken" : "refused");
}

Answer WriteToSim(atssim::SimModel& model, uint32_t reg, uint16_t word) {
    // Modbus request PDU for function 6, write single register: the function code, then the
    // register and the value, each high byte first.
    const uint8_t pdu[5] = {6, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                            static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    // 253 bytes is the largest Modbus PDU.
    uint8_t out[253] = {};
    std::vector<atssim::WriteRecord> writes;
    bool restart = false;
    const size_t n = model.Serve(pdu, sizeof pdu, out, writes, restart);
    // A parameter write must never ask for a restart.
    EXPECT_FALSE(restart);
    // Success is the request echoed back unchanged. Anything else must be the exception reply:
    // function 6 with its high bit set (0x86) and exception code 3.
    if (n == 5 && std::equal(pdu, pdu + 5, out)) return Answer::Taken;
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[0], 0x86);
    EXPECT_EQ(out[1], 3) << "an out-of-range value is an illegal data value";
    return Answer::Refused;
}

uint16_t ReadFromSim(atssim::SimModel& model, uint32_t reg) {
    // Function 3 reading one register; the reply is the function code, a byte count and the value
    // high byte first, 4 bytes in all.
    const uint8_t pdu[5] = {3, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0, 1};
    uint8_t out[253] = {};
    std::vector<atssim::WriteRecord> writes;
    bool restart = false;
    const size_t n = model.Serve(pdu, sizeof pdu, out, writes, restart);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(out[0], 3);
    return static_cast<uint16_t>(out[2] << 8 | out[3]);
}

// The register word of a value: integers travel signed, the rest unsigned.
uint16_t Word(const TableRow& r, int32_t value) {
    return r.kind == INFO_INT ? static_cast<uint16_t>(static_cast<int16_t>(value))
                              : static_cast<uint16_t>(value);
}

TEST(ParamTable, SimulatorStartsAtTheDefaultsAndKeepsTheLimits) {
    for (const TableRow& r : Table()) {
        SCOPED_TRACE(Where(r));
        // A new model for each row, so writes made for one row cannot affect the next.
        atssim::SimModel model(atssim::SimModel::Clock::now());
        // The start value is checked directly and through a read request, and the two must agree.
        EXPECT_EQ(model.Get(static_cast<int>(r.reg)), Word(r, r.def));
        EXPECT_EQ(ReadFromSim(model, r.reg), Word(r, r.def));
        if (r.kind == INFO_LIST) {
            // Every option index must be accepted and then read back.
            for (int option = 0; option < r.options; ++option) {
                EXPECT_EQ(WriteToSim(model, r.reg, static_cast<uint16_t>(option)), Answer::Taken) << option;
                EXPECT_EQ(ReadFromSim(model, r.reg), option);
            }
            continue;
        }
        // Order matters: the refused min - 1 must leave the default in place, and the refused max
        // + 1 must leave the max written just before.
        const struct {
            int32_t value;
            Answer answer;
        } cases[] = {{r.min - 1, Answer::Refused},
                     {r.min, Answer::Taken},
                     {r.max, Answer::Taken},
                     {r.max + 1, Answer::Refused}};
        for (const auto& c : cases) {
            // The value before each write is kept, so a refused write can be shown to leave the
            // register unchanged.
            const uint16_t before = model.Get(static_cast<int>(r.reg));
            EXPECT_EQ(WriteToSim(model, r.reg, Word(r, c.value)), c.answer) << c.value;
            const uint16_t expected = c.answer == Answer::Taken ? Word(r, c.value) : before;
            EXPECT_EQ(ReadFromSim(model, r.reg), expected) << c.value;
        }
    }
}

// The shipped language files, loaded by the program's own reader.
class ParamTableLanguage : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string path = std::string(ATS_SOURCE_DIR) + "/Language/" + GetParam();
        // CLanguage::LoadFile must return 1; if it does not, the test stops before its body runs.
        ASSERT_EQ(CLanguage::LoadFile(TextUtil::FromUtf8(path).c_str()), 1) << path;
    }
    // Puts kTestLanguage back so later tests do not see a shipped file's texts.
    void TearDown() override { LoadLanguage(kTestLanguage); }

    // Collects every loaded key that starts with "PAR_" (rfind at position 0 is a prefix test),
    // with its UTF-8 text; other keys are ignored.
    static std::map<std::string, std::string> ParameterTexts() {
        std::map<std::string, std::string> texts;
        for (const auto& item : CLanguage::Items()) {
            const std::string key = U8(item.szKey);
            if (key.rfind("PAR_", 0) == 0) texts[key] = U8(item.szText);
        }
        return texts;
    }
};

TEST_P(ParamTableLanguage, HoldsExactlyTheTableKeysWithTexts) {
    // The file's PAR_ keys must match the table's key set exactly, so a missing key fails as well
    // as an extra one.
    std::set<std::string> expected;
    for (const TableRow& r : Table()) {
        expected.insert(r.group);
        expected.insert(r.nameKey);
        expected.insert(r.descKey);
        if (!r.optionsKey.empty()) expected.insert(r.optionsKey);
    }
    const auto texts = ParameterTexts();
    std::set<std::string> present;
    for (const auto& [key, text] : texts) {
        present.insert(key);
        EXPECT_FALSE(text.empty()) << key;
    }
    EXPECT_EQ(present, expected);
}

TEST_P(ParamTableLanguage, ListsHaveTheTableNumberOfOptions) {
    const auto texts = ParameterTexts();
    for (const TableRow& r : Table()) {
        if (r.kind != INFO_LIST) continue;
        SCOPED_TRACE(Where(r));
        const auto found = texts.find(r.optionsKey);
        ASSERT_NE(found, texts.end());
        // The options text is split at '|'. A trailing or doubled '|' gives an empty option,
        // caught below, and the count must equal the row's.
        const auto options = Split(found->second, '|');
        EXPECT_EQ(static_cast<int>(options.size()), r.options) << found->second;
        for (const auto& option : options) EXPECT_FALSE(option.empty()) << found->second;
    }
}

// The grid shows the file's texts and offers exactly the file's options.
TEST_P(ParamTableLanguage, GridShowsTheTextsAndOptionsOfEveryRow) {
    // Built after SetUp, so every text comes from the shipped file just loaded.
    CatalogueGrid grid;
    const auto items = grid.Items();
    ASSERT_EQ(items.size(), Table().size());
    // Group keys in first-seen order, one per run of rows, each matching one grid group.
    std::vector<std::string> groups;
    for (const TableRow& r : Table())
        if (groups.empty() || groups.back() != r.group) groups.push_back(r.group);
    ASSERT_EQ(grid.model.GetPropertyCount(), static_cast<int>(groups.size()));
    for (int g = 0; g < grid.model.GetPropertyCount(); ++g) {
        const std::string& key = groups[static_cast<size_t>(g)];
        EXPECT_EQ(grid.model.GetProperty(g)->GetName(), CLanguage::GetText(TextUtil::FromUtf8(key).c_str()));
        // A name equal to its own key is taken as a text missing from the file.
        EXPECT_NE(U8(grid.model.GetProperty(g)->GetName()), key) << "the file has no text for the group";
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const TableRow& r = Table()[i];
        CPropertyItem* item = items[i];
        SCOPED_TRACE(Where(r));
        EXPECT_EQ(item->GetName(), CLanguage::GetText(TextUtil::FromUtf8(r.nameKey).c_str()));
        EXPECT_EQ(item->GetDescription(), CLanguage::GetText(TextUtil::FromUtf8(r.descKey).c_str()));
        EXPECT_NE(U8(item->GetName()), r.nameKey) << "the file has no text for the name";
        if (r.kind != INFO_LIST) continue;
        // A list's range is 0 to option count - 1: with 5 options, 4 is accepted while 5 and -1
        // are refused.
        EXPECT_EQ(item->GetOptionCount(), r.options);
        EXPECT_TRUE(item->IsInRange(r.options - 1));
        EXPECT_FALSE(item->IsInRange(r.options));
        EXPECT_FALSE(item->IsInRange(-1));
    }
}

// Runs each language test for both files. The name generator drops the extension because gtest
// names may hold only letters, digits and underscores, leaving english and russian.
INSTANTIATE_TEST_SUITE_P(ShippedFiles, ParamTableLanguage, ::testing::Values("english.lng", "russian.lng"),
                         [](const auto& info) {
                             const std::string file = info.param;
                             return file.substr(0, file.find('.'));
                         });

}  // namespace
