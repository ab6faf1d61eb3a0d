// Events told live by the logger: the message of each, its times with the
// offset that held, the queue that waits for an absent broker, and end to
// end a scripted outage on the simulator that reaches a real broker in order
// and equals what qmPlot finds in the day file afterwards.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "link/AtsRegisters.h"
#include "logger/EventWatch.h"
#include "logger/MqttPublisher.h"

using namespace loggertest;

namespace {

QJsonObject Parse(const std::string& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

// kDay is the day number of 2026-03-29. kChangeEpoch is the UTC second of the change: local 02:00
// at UTC+1 is 01:00 UTC, so kChangeEpoch is kDay * 86400 + 3600.
const int64_t kDay = qmp::DayNumber(2026, 3, 29);
// Local 02:00 became 03:00 that night (UTC+1 to UTC+2).
const int64_t kChangeEpoch = (kDay * 86400 + 2 * 3600) - 3600;

// Notes twenty seconds around the change. Each call gives the epoch shifted by the offset that
// held, with the epoch itself: 3600 for epochs before kChangeEpoch and 7200 from it on. The tests
// below read these offsets back by shifted time.
logger::UtcOffsets AcrossTheChange() {
    logger::UtcOffsets o;
    for (int64_t epoch = kChangeEpoch - 10; epoch < kChangeEpoch + 10; ++epoch)
        o.Note(epoch + (epoch < kChangeEpoch ? 3600 : 7200), epoch);
    return o;
}

}  // namespace

TEST(EventJson, EachFieldAsDocumented) {
    // Loaded with nullptr here and again at 105. The Russian texts checked at 112 can then come
    // only from the copy captured at 104, not from the table loaded when EventJson runs.
    CLanguage::LoadFile(nullptr);
    const logger::UtcOffsets offsets = AcrossTheChange();
    const int64_t before = kDay * 86400 + 2 * 3600 - 5;  // 01:59:55, UTC+1
    const int64_t after = kDay * 86400 + 3 * 3600 + 5;   // 03:00:05, UTC+2
    // With no captured texts, the English strings expected below come from the table loaded at 49.
    logger::EventLanguage english{nullptr, {}};

    qmp::Event lost;
    lost.kind = qmp::EventKind::InputLost;
    lost.input = 1;
    lost.start = before;
    lost.end = after;
    // The third argument chooses the message: true gives the "begin" one, false the "end" one.
    // Both are built from the same Event.
    const QJsonObject begin = Parse(logger::EventJson("boiler-1", lost, true, offsets, english));
    EXPECT_EQ(begin["kind"].toString(), "input_lost");
    EXPECT_EQ(begin["state"].toString(), "begin");
    EXPECT_EQ(begin["controller"].toString(), "boiler-1");
    EXPECT_EQ(begin["start"].toString(), "2026-03-29T01:59:55+01:00");
    // A begin message carries a null end even though lost.end is set.
    EXPECT_TRUE(begin["end"].isNull());
    EXPECT_FALSE(begin.contains("seconds"));
    EXPECT_EQ(begin["input"].toInt(), 1);
    EXPECT_EQ(begin["detail"].toString(), "Input 1");
    EXPECT_EQ(begin["text"].toString(), "Input lost: Input 1");
    const QJsonObject end = Parse(logger::EventJson("boiler-1", lost, false, offsets, english));
    EXPECT_EQ(end["id"], begin["id"]) << "the id pairs the two messages";
    EXPECT_EQ(end["state"].toString(), "end");
    EXPECT_EQ(end["start"], begin["start"]);
    EXPECT_EQ(end["end"].toString(), "2026-03-29T03:00:05+02:00");
    // The two times differ by 3610 on the shifted clock (01:59:55 to 03:00:05). Subtracting the
    // extra 3600 of the later offset leaves 10 real seconds.
    EXPECT_EQ(end["seconds"].toInt(), 10) << "an hour skipped by the clock is no time passing";

    qmp::Event transfer;
    transfer.kind = qmp::EventKind::Transfer;
    // A transfer has the same start and end. Only its end message is built below.
    transfer.start = transfer.end = before;
    transfer.from = qmp::Source::Input1;
    transfer.to = qmp::Source::Generator;
    transfer.withoutSupply = 12;
    const QJsonObject t = Parse(logger::EventJson("a", transfer, false, offsets, english));
    EXPECT_EQ(t["kind"].toString(), "transfer_completed");
    // input was never set on this event, so the field is present but null.
    EXPECT_TRUE(t["input"].isNull());
    EXPECT_EQ(t["from"].toString(), "input1");
    EXPECT_EQ(t["to"].toString(), "generator");
    EXPECT_EQ(t["seconds_without_supply"].toInt(), 12);
    // withoutSupply of 12 is written as 0:00:12 in the text and as the number 12 in its own field.
    EXPECT_EQ(t["text"].toString(), "Transfer completed: Input 1 -> Generator, 0:00:12 without supply");

    // Two alarms of one second are two events; ids tell them apart.
    qmp::Event a1, a2;
    // The two alarms share kind, start and input and differ only in the alarm index. That index
    // alone must make the ids differ.
    a1.kind = a2.kind = qmp::EventKind::Alarm;
    a1.start = a2.start = before;
    a1.alarm = 0;
    a2.alarm = 1;
    a1.input = a2.input = 1;
    EXPECT_NE(Parse(logger::EventJson("a", a1, true, offsets, english))["id"],
              Parse(logger::EventJson("a", a2, true, offsets, english))["id"]);

    // A controller told in Russian while the loaded table is another.
    ASSERT_TRUE(CLanguage::LoadFile(
        TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/russian.lng").c_str()));
    logger::EventLanguage russian{std::make_shared<const qmp::EventTexts>(qmp::EventTexts::Capture()), {}};
    CLanguage::LoadFile(nullptr);
    qmp::Event failed;
    failed.kind = qmp::EventKind::TransferFailed;
    failed.input = 2;
    failed.start = after;
    // The texts come from the captured copy in russian, not from the table now loaded.
    const QJsonObject f = Parse(logger::EventJson("a", failed, true, offsets, russian));
    EXPECT_EQ(f["kind"].toString(), "transfer_failed");
    EXPECT_EQ(f["text"].toString(), QString::fromUtf8("Переключение не удалось: Ввод 2"));
    EXPECT_EQ(f["input"].toInt(), 2);
}

// IsoTime formats the given seconds as they are and appends the offset. The offset is never added
// to the time.
TEST(EventJson, OffsetsAndTimesOfAnyZone) {
    EXPECT_EQ(logger::IsoTime(0, 0), "1970-01-01T00:00:00+00:00");
    // The offset -(3 * 3600 + 1800) = -12600 is written as -03:30. The seconds of 01:00 are
    // printed as 01:00, unshifted.
    EXPECT_EQ(logger::IsoTime(qmp::DayNumber(2026, 7, 1) * 86400 + 3600, -(3 * 3600 + 1800)),
              "2026-07-01T01:00:00-03:30");
    // 5 * 3600 + 2700 = 20700 seconds is written as +05:45, a zone with a quarter-hour offset.
    EXPECT_EQ(logger::IsoTime(qmp::DayNumber(2026, 7, 1) * 86400, 5 * 3600 + 2700),
              "2026-07-01T00:00:00+05:45");
    const logger::UtcOffsets o = AcrossTheChange();
    // kDay * 86400 + 3600 is 01:00 on the shifted clock, earlier than every noted time. It gets
    // 3600, the offset of the earliest notes.
    EXPECT_EQ(o.At(kDay * 86400 + 3600), 3600);
    // kDay * 86400 + 3 * 3600 is 03:00 shifted, the first noted time after the jump.
    EXPECT_EQ(o.At(kDay * 86400 + 3 * 3600), 7200);
    // With nothing noted, the offset is 0.
    EXPECT_EQ(logger::UtcOffsets().At(12345), 0);
}

// The broker is away: events wait in order, the oldest beyond the bound are
// dropped and said once, and all that waited arrive when it comes.
TEST(LoggerEvents, EventsWaitForTheBrokerBoundedAndInOrder) {
    if (!HaveMosquitto()) GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed";
    TempDir dir;
    const int port = FreePort();
    {
        // A first broker on this folder and port, in which the watcher subscribes once to the
        // event topic. The scope ends it, so the publisher below starts with no broker to reach.
        Broker broker(dir.Folder(), port, true);
        ASSERT_TRUE(broker.Up());
        TakeAsSession(dir.Folder(), port, "watcher", "ats/q/event", 1, 1);
    }
    RecordingSink messages;
    logger::MqttConfig config;
    config.enabled = true;
    config.port = port;
    config.clientId = "queue-test";
    // Publishes the events of "q" under ats/q/event, as the lines read back at 160 show.
    logger::MqttPublisher publisher(config, "q", {}, messages);
    // Start succeeds although no broker is listening. Events are then only queued.
    ASSERT_TRUE(publisher.Start());
    // Five events more than the queue holds, numbered from 1 at 147.
    const size_t sent = logger::kEventQueueLimit + 5;
    for (size_t i = 1; i <= sent; ++i) publisher.OnEvent("{\"n\":" + std::to_string(i) + "}");
    // The five oldest, numbers 1 to 5, are the ones dropped.
    EXPECT_EQ(publisher.EventsDropped(), 5u);
    // The warning is written once, not once per dropped event.
    EXPECT_EQ(Count(messages.Text(), "events wait for the broker; the oldest are dropped"), 1u)
        << messages.Text();

    // A broker on the same folder and port as the first, so the watcher subscribed there is served
    // again.
    Broker broker(dir.Folder(), port, true);
    ASSERT_TRUE(broker.Up());
    const std::string got =
        TakeAsSession(dir.Folder(), port, "watcher", "ats/q/event", int(logger::kEventQueueLimit), 60);
    std::istringstream lines(got);
    std::string line;
    // Numbering starts at 6 because 1 to 5 were dropped. Every line must then follow the one
    // before it.
    size_t expected = 6, n = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line, "ats/q/event {\"n\":" + std::to_string(expected) + "}");
        ++expected;
        ++n;
    }
    EXPECT_EQ(n, logger::kEventQueueLimit);
    // After reconnecting, the publisher reports how many were dropped.
    EXPECT_TRUE(WaitFor([&] {
        return Count(messages.Text(), "5 events were dropped while the broker was away");
    })) << messages.Text();
}

namespace {

// The source of the last record in the newest day file of folder.
qmp::Source LastSource(const std::string& folder) {
    // An empty path means no day file yet, so the WaitFor calls below keep polling.
    const std::string path = DayFilePath(folder);
    if (path.empty()) return qmp::Source::None;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file with less than the header and one whole record gives None until the first record is
    // written.
    if (bytes.size() < LogFormat::kDataOffset + LogFormat::kRecordSize) return qmp::Source::None;
    // The last kRecordSize bytes of the file are its last record.
    const auto* last = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - LogFormat::kRecordSize);
    return qmp::SourceOf(qmp::SampleFromRecord(last, 0).flags);
}

// The rows of a CSV file as written by the events export (BOM, CRLF, quotes).
std::vector<std::vector<std::string>> CsvRows(const std::string& path) {
    // Read as raw bytes so that the BOM and CR characters are seen and handled below.
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Drops the UTF-8 byte order mark if the file starts with one.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // Rows are built in place: the current row is rows.back() and the current field is its last
    // string.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one quote character. The second one is
            // skipped by ++i.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                rows.back().back() += text[++i];
            else if (c == '"')
                quoted = false;
            else
                rows.back().back() += c;
        } else if (c == '"') {
            // An opening quote adds nothing to the field. Commas and newlines after it stay in the
            // field until the closing quote.
            quoted = true;
        } else if (c == ',') {
            // A comma outside quotes starts the next field of the same row.
            rows.back().emplace_back();
        } else if (c == '\r') {
        } else if (c == '\n') {
            // A newline outside quotes starts a new row holding one empty field. CR characters are
            // skipped, so CRLF ends a row the same way.
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    // A file ending in a newline leaves one empty row at the end, and it is removed here.
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

// qmPlot's events of folder from day to day as CSV rows, header first.
std::vector<std::vector<std::string>> ViewerEvents(const std::string& dir, const std::string& folder,
                                                   const std::string& from, const std::string& to) {
    // qmPlot writes the CSV here, and the file is parsed after qmPlot exits.
    const std::string csv = dir + "events.csv";
    ChildProcess qmplot({std::string(ATS_BIN_DIR) + "/qmPlot/qmPlot", "--events", folder, "--from", from,
                         "--to", to, "--csv", csv},
                        "/dev/null", dir + "qmplot.err");
    // A non-zero exit is reported with qmPlot's stderr, and the CSV is still read.
    EXPECT_EQ(qmplot.Wait(), 0) << qmplot.Stderr();
    return CsvRows(csv);
}

// The language qmPlot tells events in here (the panel's, whatever its
// settings say), so that the logger can be given the same.
std::string ViewerLanguage(const std::string& dir) {
    // An empty folder, so the export holds only the header row.
    std::filesystem::create_directories(dir + "none");
    const auto rows = ViewerEvents(dir, dir + "none", "2026-01-01", "2026-01-01");
    // A header starting with "Kind" means English. Any other header, or no rows at all, is taken
    // as Russian.
    return !rows.empty() && rows[0][0] == "Kind" ? "english" : "russian";
}

// A null field and a missing one both give an empty string. A begin's null end therefore compares
// as "".
std::string Field(const QJsonObject& o, const char* key) {
    return o[key].isNull() ? std::string() : o[key].toString().toStdString();
}

}  // namespace

// Input 1 fails, the load goes to input 2, the broker goes away, input 1
// comes back and the load returns, the broker comes back, the alarm is reset:
// every event arrives once, in order, begin before end, and the whole equals
// what qmPlot finds in the day file the logger wrote.
TEST(LoggerEvents, AScriptedOutageReachesTheBrokerInOrderAndEqualsTheDayFilesEvents) {
    if (!HaveMosquitto()) GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed";
    TempDir dir;
    const int brokerPort = FreePort();
    // Held by pointer so the broker can be destroyed at 269 and started again at 272 on the same
    // port and folder.
    auto broker = std::make_unique<Broker>(dir.Folder(), brokerPort, true);
    ASSERT_TRUE(broker->Up());
    // The watcher subscribes before the logger runs, so that its later read at 285 can include
    // every event.
    TakeAsSession(dir.Folder(), brokerPort, "watcher", "ats/a/event", 1, 1);

    atssim::SimController sim;
    sim.SetRegister(AtsRegisters::kSetTimeT1, 30);      // 3 s before the transfer
    sim.SetRegister(AtsRegisters::kSetTimeT1 + 1, 30);  // and 3 s before the return
    // Port 0 lets the simulator pick a free port, and StartTcp returns it.
    const int port = sim.StartTcp("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string folder = dir.Folder() + "a";
    const std::string config = dir.Folder() + "logger.toml";
    // The language line is added after the controller's block. It matches the language qmPlot
    // uses, so the texts can be compared at 337.
    WriteFile(config, "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(brokerPort) +
                          "\nclient_id = \"events\"\n\n" + TcpController("a", port, 1, 300, folder) +
                          "language = \"" + ViewerLanguage(dir.Folder()) + "\"\n");
    ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config}, "/dev/null",
                        dir.Folder() + "logger.err");
    ASSERT_TRUE(logger.Started());
    // The first record showing Input1 means the logger is logging before the failure starts.
    ASSERT_TRUE(WaitFor([&] { return LastSource(folder) == qmp::Source::Input1; })) << logger.Stderr();

    // Failing input 1 starts the alarm, the lost input and, after T1, the transfer to input 2.
    sim.SetInput1Failure(true);
    ASSERT_TRUE(WaitFor([&] { return LastSource(folder) == qmp::Source::Input2; }, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the transfer's messages reach the broker
    // From here on, the return to input 1 must be queued in the logger until the broker is back.
    broker.reset();
    sim.SetInput1Failure(false);
    ASSERT_TRUE(WaitFor([&] { return LastSource(folder) == qmp::Source::Input1; }, std::chrono::seconds(20)));
    broker = std::make_unique<Broker>(dir.Folder(), brokerPort, true);
    ASSERT_TRUE(broker->Up());
    // Resetting the alarm gives the last expected event, "alarm end".
    sim.ClearAlarms();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Two connections are expected: the first one and the one after the broker came back.
    ASSERT_TRUE(WaitFor([&] { return Count(logger.Stderr(), "a: mqtt: connected to") == 2; },
                        std::chrono::seconds(40)))
        << logger.Stderr();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // SIGTERM must end the logger with exit code 0.
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();

    // What arrived, in order.
    std::vector<QJsonObject> got;
    // Takes up to 100 messages, waiting up to 5 seconds.
    std::istringstream lines(TakeAsSession(dir.Folder(), brokerPort, "watcher", "ats/a/event", 100, 5));
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind("ats/a/event {", 0), 0u) << line;
        // The JSON is everything after the first space, which follows the topic.
        got.push_back(Parse(line.substr(line.find(' ') + 1)));
    }
    std::vector<std::string> sequence;
    for (const QJsonObject& o : got) sequence.push_back(Field(o, "kind") + " " + Field(o, "state"));
    // The return to input 1 shows as a second transfer_completed pair. input_lost ends before it
    // begins, and the alarm ends last, after 274.
    const std::vector<std::string> expected = {
        "alarm begin",    "input_lost begin",         "transfer_completed begin", "transfer_completed end",
        "input_lost end", "transfer_completed begin", "transfer_completed end",   "alarm end"};
    ASSERT_EQ(sequence, expected) << logger.Stderr();
    // Maps each id to the index of its begin, so that each end can be checked against it.
    std::map<std::string, size_t> begun;
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string id = Field(got[i], "id");
        if (Field(got[i], "state") == "begin") {
            EXPECT_TRUE(begun.emplace(id, i).second) << "one begin per id: " << id;
        } else {
            ASSERT_EQ(begun.count(id), 1u) << "an end without its begin: " << id;
            // An end must carry the same start as its begin.
            EXPECT_EQ(Field(got[i], "start"), Field(got[begun[id]], "start"));
        }
    }
    // got[3] is the first "transfer_completed end" in the expected sequence.
    EXPECT_EQ(Field(got[3], "from"), "input1");
    EXPECT_EQ(Field(got[3], "to"), "input2");
    // T1 delays the transfer by 3 seconds, so at least 2 seconds without supply must be counted.
    EXPECT_GE(got[3]["seconds_without_supply"].toInt(), 2) << "the load stayed on the dead input";
    // got[1] is "input_lost begin".
    EXPECT_EQ(got[1]["input"].toInt(), 1);

    // The same events from the day files, by qmPlot: a run across midnight
    // reads both days as one span, as the live watch saw them.
    std::string first = "9999", last;
    for (const auto& f : std::filesystem::directory_iterator(folder))
        if (f.path().extension() == ".qmp") {
            first = std::min(first, f.path().stem().string());
            last = std::max(last, f.path().stem().string());
        }
    const auto rows = ViewerEvents(dir.Folder(), folder, first, last);
    ASSERT_GE(rows.size(), 1u);
    // The header must have the six columns indexed below.
    ASSERT_EQ(rows[0].size(), 6u);
    // Live, as the file has them: (text, start, end); an event still going on has no end.
    std::multiset<std::tuple<std::string, std::string, std::string>> live, logged;
    for (const QJsonObject& o : got) {
        const std::string id = Field(o, "id");
        // Whether any message with this id is an end.
        const bool ended = std::any_of(got.begin(), got.end(), [&](const QJsonObject& e) {
            return Field(e, "id") == id && Field(e, "state") == "end";
        });
        // Each event is kept once. An ended event is taken from its end message, which holds both
        // times; an unended one is taken from its begin.
        if (Field(o, "state") == "end" || !ended)
            live.emplace(Field(o, "text"), Field(o, "start").substr(0, 19), Field(o, "end").substr(0, 19));
    }
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 6u);
        // The CSV text is column 0 with ": " and column 5 added when column 5 is not empty. This
        // rebuilds a text in the JSON form "Input lost: Input 1".
        logged.emplace(rows[r][0] + (rows[r][5].empty() ? "" : ": " + rows[r][5]), rows[r][1], rows[r][2]);
    }
    EXPECT_EQ(logged.size(), 4u) << "the alarm, the lost input and two transfers";
    EXPECT_EQ(live, logged);
}

namespace {

// The samples of a scrape, "name{labels}" to value, of the families the rules use.
std::map<std::string, std::string> RuleSamples(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Blank lines and the # HELP and # TYPE lines carry no samples.
        if (line.empty() || line[0] == '#') continue;
        // The value is after the last space, so spaces inside label values stay in the series
        // name.
        const size_t space = line.rfind(' ');
        const std::string series = line.substr(0, space);
        for (const char* family :
             {"ats_up{", "ats_load_source{", "ats_alarm{", "ats_battery_volts{", "ats_events_total{"})
            if (series.rfind(family, 0) == 0) out[series] = line.substr(space + 1);
    }
    return out;
}

}  // namespace

// The rules on what the logger really served: before the failure nothing
// fires; with input 1 failed and the load on the generator, the generator and
// the alarm rules fire, and no other.
TEST(LoggerEvents, AFailureOnTheSimulatorFiresTheRulesOnWhatTheLoggerServed) {
    const char* promtool = "/usr/bin/promtool";
    // The rules are checked with promtool. Without it the test is skipped.
    if (!std::filesystem::exists(promtool)) GTEST_SKIP() << "promtool (package prometheus) is not installed";
    TempDir dir;
    atssim::SimController sim;
    sim.SetRegister(AtsRegisters::kSetTimeT1, 20);
    sim.SetRegister(AtsRegisters::kSetTimeDon, 1);
    const int port = sim.StartTcp("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const int metricsPort = FreePort();
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, "[prometheus]\nlisten = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n\n" +
                          TcpController("a", port, 1, 300, dir.Folder() + "a"));
    ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config}, "/dev/null",
                        dir.Folder() + "logger.err");
    ASSERT_TRUE(logger.Started());
    std::map<std::string, std::string> before, during;
    // before holds the last scrape taken before the failure, once the load source reads 1.
    ASSERT_TRUE(WaitFor([&] {
        before = RuleSamples(HttpGet(metricsPort, "/metrics"));
        return before["ats_load_source{controller=\"a\"}"] == "1";
    })) << logger.Stderr();

    // The generator is started with the failure, so the load moves to the generator and not to
    // input 2.
    sim.SetGeneratorStart(true);
    sim.SetInput1Failure(true);
    ASSERT_TRUE(WaitFor(
        [&] {
            during = RuleSamples(HttpGet(metricsPort, "/metrics"));
            // during holds the first scrape in which the load source has moved away from input 1.
            return during["ats_load_source{controller=\"a\"}"] == "3";
        },
        std::chrono::seconds(20)))
        << logger.Stderr();
    // One transfer and one lost input have been counted by the time of that scrape.
    EXPECT_EQ(during["ats_events_total{controller=\"a\",kind=\"transfer_completed\"}"], "1");
    EXPECT_EQ(during["ats_events_total{controller=\"a\",kind=\"input_lost\"}"], "1");

    // Scraped every 15 s: once before, then the failure for two minutes.
    std::string tests = "rule_files:\n  - " + std::string(ATS_SOURCE_DIR) +
                        "/logger/alerts/ats-logger.rules.yml\nevaluation_interval: 15s\ntests:\n"
                        "  - interval: 15s\n    input_series:\n";
    for (const auto& [series, value] : during) {
        // A series missing before the failure starts with "_", promtool's empty sample.
        const std::string first = before.count(series) ? before[series] : "_";
        // "v x8" repeats v after the first sample, so the failure values cover 15 s through 2 m 15
        // s. Every eval_time below falls inside them.
        tests += "      - series: '" + series + "'\n        values: '" + first + " " + value + "x8'\n";
    }
    tests += R"(    alert_rule_test:
      - {eval_time: 0s, alertname: AtsLoadOnGenerator, exp_alerts: []}
      - {eval_time: 0s, alertname: AtsAlarmActive, exp_alerts: []}
      - eval_time: 1m
        alertname: AtsLoadOnGenerator
        exp_alerts:
          - exp_labels: {severity: warning, controller: a}
            exp_annotations: {summary: "a: the load is on the generator"}
      - eval_time: 1m
        alertname: AtsAlarmActive
        exp_alerts:
          - exp_labels: {severity: warning, controller: a, alarm: in1_phase_loss}
            exp_annotations: {summary: "a: alarm in1_phase_loss"}
      - {eval_time: 2m, alertname: AtsControllerDown, exp_alerts: []}
      - {eval_time: 2m, alertname: AtsTransferFailed, exp_alerts: []}
      - {eval_time: 2m, alertname: AtsBatteryLow, exp_alerts: []}
)";
    // promtool only reads rule tests from a file.
    WriteFile(dir.Folder() + "scraped.test.yml", tests);
    ChildProcess check({promtool, "test", "rules", dir.Folder() + "scraped.test.yml"}, dir.Folder() + "p.out",
                       dir.Folder() + "p.err");
    // On failure, the generated test text is shown with promtool's output.
    EXPECT_EQ(check.Wait(), 0) << check.Stdout() << check.Stderr() << tests;
}
