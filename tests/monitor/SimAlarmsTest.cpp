// The simulator's alarms, the window's alarm items, the log's column names and
// both language files all mean the same thing by each alarm bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "link/AlarmTable.h"
#include "log/LogFormat.h"
#include "monitor/core/StatusView.h"
#include "sim/SimModel.h"

namespace {

using atssim::SimModel;

// The language table is process-wide; the other tests of this run expect
// none (texts are their keys), so each test here empties it again.
class SimulatorAlarms : public ::testing::Test {
protected:
    void TearDown() override {
        const std::string empty =
            std::filesystem::temp_directory_path() / ("ats-empty-" + std::to_string(getpid()) + ".lng");
        std::ofstream(empty).close();
        CLanguage::LoadFile(TextUtil::FromUtf8(empty).c_str());
        std::filesystem::remove(empty);
        EXPECT_EQ(std::u16string(CLanguage::GetText(u"TEXT_ERROR_0")), u"TEXT_ERROR_0");
    }
};

bool LoadLanguage(const char* name) {
    const std::u16string path = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/" + name);
    return CLanguage::LoadFile(path.c_str()) == 1;
}

QString Text(const char16_t* key) {
    return QString::fromStdU16String(CLanguage::GetText(key));
}

// The texts of the items a model's alarm word lights in the window.
std::set<QString> LitItems(const SimModel& model) {
    StatusSnapshot s;
    s.m_nAlarms.store(model.Get(41) | static_cast<uint32_t>(model.Get(42)) << 16);
    const StatusView v = DecodeStatus(s, false);
    std::set<QString> lit;
    for (int i = 0; i < Alarm::kInput1Items; ++i)
        if (v.input1Alarms[i]) lit.insert("1: " + Text(Alarm::ItemKey({Alarm::List::Input1, i})));
    for (int i = 0; i < Alarm::kInput2Items; ++i)
        if (v.input2Alarms[i]) lit.insert("2: " + Text(Alarm::ItemKey({Alarm::List::Input2, i})));
    if (v.deviceAlarms[0]) lit.insert("device: " + Text(Alarm::ItemKey({Alarm::List::Device, 0})));
    return lit;
}

// All three phase voltages of input i (0 or 1) at one value.
void SetPhases(SimModel& m, int input, uint16_t volts) {
    for (int p = 0; p < 3; ++p) m.Set(11 + 2 * p + input, volts);
    // The phases went there one by one: drop what the steps in between latched.
    m.ClearAlarms();
}

TEST_F(SimulatorAlarms, EachScenarioLightsTheItemThatNamesIt) {
    ASSERT_TRUE(LoadLanguage("english.lng"));
    struct Row {
        const char* scenario;
        std::function<void(SimModel&)> apply;
        std::set<QString> lit;  // input list and English item text
    };
    const Row rows[] = {
        {"input 1 failure", [](SimModel& m) { m.SetInputFailure(0, true); }, {"1: Phase loss"}},
        {"input 2 failure", [](SimModel& m) { m.SetInputFailure(1, true); }, {"2: Phase loss"}},
        {"input 1 one phase dead", [](SimModel& m) { m.Set(13, 0); }, {"1: Phase loss"}},
        {"input 1 under voltage", [](SimModel& m) { SetPhases(m, 0, 180); }, {"1: Voltage too low"}},
        {"input 2 under voltage", [](SimModel& m) { SetPhases(m, 1, 180); }, {"2: Voltage too low"}},
        {"input 1 over voltage", [](SimModel& m) { SetPhases(m, 0, 255); }, {"1: Voltage too high"}},
        {"input 2 over voltage", [](SimModel& m) { SetPhases(m, 1, 255); }, {"2: Voltage too high"}},
        {"input 1 frequency high", [](SimModel& m) { m.Set(23, 5150); }, {"1: Frequency too high"}},
        {"input 2 frequency low", [](SimModel& m) { m.Set(24, 4850); }, {"2: Frequency too low"}},
        {"input 1 phase imbalance",
         [](SimModel& m) {
             m.Set(11, 212);  // within the limits, 36 V apart
             m.Set(13, 248);
         },
         {"1: Phase voltage imbalance"}},
        {"manual device fault bit",
         [](SimModel& m) { m.RaiseAlarmBit(16); },
         {"device: Internal controller fault"}},
        {"manual generator start bit",
         [](SimModel& m) { m.RaiseAlarmBit(13); },
         {"2: Generator failed to start"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scenario);
        SimModel model(std::chrono::steady_clock::time_point{});
        model.SetSteady(true);
        ASSERT_TRUE(LitItems(model).empty());
        r.apply(model);
        EXPECT_EQ(LitItems(model), r.lit);
    }
}

// Every item of the window is lit by exactly one bit, and every bit that
// lights an item names a text in both languages.
TEST_F(SimulatorAlarms, TableCoversEveryItemOnce) {
    int in1[Alarm::kInput1Items] = {}, in2[Alarm::kInput2Items] = {}, dev = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const Alarm::ItemRef r = Alarm::BitItem(bit);
        if (r.list == Alarm::List::Input1) ++in1[r.item];
        if (r.list == Alarm::List::Input2) ++in2[r.item];
        if (r.list == Alarm::List::Device) ++dev;
        EXPECT_EQ(Alarm::ItemKey(r) == nullptr, r.list == Alarm::List::None) << bit;
    }
    for (int n : in1) EXPECT_EQ(n, 1);
    for (int n : in2) EXPECT_EQ(n, 1);
    EXPECT_EQ(dev, 1);
}

// The log viewer's alarm columns read "<input>: <item text>" in each language,
// so a column and the window's item can never mean different alarms.
TEST_F(SimulatorAlarms, LogColumnsNameTheWindowsItems) {
    for (const char* file : {"english.lng", "russian.lng"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(LoadLanguage(file));
        using LogFormat::ColumnOf;
        using LogFormat::Source;
        struct Input {
            int input;
            Alarm::List list;
            int items;
            uint8_t relayBit;
        };
        for (const Input& in :
             {Input{1, Alarm::List::Input1, Alarm::kInput1Items, LogFormat::RelayBit::kInput1},
              Input{2, Alarm::List::Input2, Alarm::kInput2Items, LogFormat::RelayBit::kInput2}}) {
            // The input's own prefix, as its relay column shows it.
            const QString relay = Text(LogFormat::kColumns[ColumnOf(Source::Relay, 0, in.relayBit)].nameKey);
            const QString prefix = relay.left(relay.indexOf(": ") + 2);
            ASSERT_GT(prefix.size(), 2);
            for (int i = 0; i < in.items; ++i) {
                const QString item = Text(Alarm::ItemKey({in.list, i}));
                const QString column =
                    Text(LogFormat::kColumns[ColumnOf(Source::Alarm, in.input, i)].nameKey);
                EXPECT_EQ(column, prefix + item.left(1).toLower() + item.mid(1)) << i;
            }
        }
    }
}

}  // namespace
