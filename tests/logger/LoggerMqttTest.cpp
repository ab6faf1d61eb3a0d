// MQTT end to end: a real broker (mosquitto on a private loopback port), the
// ats-logger program, and mosquitto_sub reading what arrived, including the
// last will when the logger is killed. Plus the state JSON itself.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <set>

#include "LogTestUtil.h"
#include "LoggerTestUtil.h"
#include "logger/StateJson.h"

using namespace loggertest;

namespace {

// discovery = true is what the first MQTT test needs for its homeassistant/# configs.
std::string MqttSection(int port) {
    return "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) +
           "\nclient_id = \"test\"\ndiscovery = true\n\n";
}

size_t RecordsIn(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;
    // The error code makes a missing folder count as 0 records. Each .qmp file adds (size -
    // kDataOffset) / kRecordSize records.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".qmp")
            n += (std::filesystem::file_size(e.path()) - LogFormat::kDataOffset) / LogFormat::kRecordSize;
    return n;
}

QJsonObject Parse(const std::string& json) {
    // Invalid JSON yields an empty object, which the tests catch with isEmpty.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    return doc.object();
}

TEST(StateJson, CarriesTheRecordWithNamesAndUnits) {
    logger::DayLog::Descriptors columns;
    for (size_t k = 0; k < columns.size(); ++k)
        columns[k] =
            LogFormat::ColumnDescriptor::Make(LogFormat::kColumns[k].type, u"Вход \"1\"", k < 6 ? u"В" : u"");
    LogFormat::LogRecord r;
    r.SetUInt(0, 231);
    r.SetFloat(6, 49.99f);
    r.SetFlag(7, true);
    r.SetFloat(38, 13.7f);
    LocalTime t;
    // The time fields are expected back zero-padded, as year-month-dayThh:mm:ss.
    t.year = 2026, t.month = 1, t.day = 2, t.hour = 3, t.minute = 4, t.second = 5;
    const std::string json = logger::StateJson("ats-1", t, 23, r, columns);
    const QJsonObject o = Parse(json);
    ASSERT_FALSE(o.isEmpty()) << json;
    EXPECT_EQ(o["controller"].toString(), "ats-1");
    EXPECT_EQ(o["time"].toString(), "2026-01-02T03:04:05");
    EXPECT_EQ(o["firmware"].toInt(), 23);
    const QJsonObject v = o["values"].toObject();
    // One entry per column, 41 in all. The discovery test's 82 messages are these 41 times two
    // controllers.
    EXPECT_EQ(v.size(), 41);
    EXPECT_EQ(v["in1_u_l1"].toObject()["value"].toInt(), 231);
    EXPECT_EQ(v["in1_u_l1"].toObject()["unit"].toString(), QString::fromUtf8("В"));
    EXPECT_EQ(v["in1_u_l1"].toObject()["name"].toString(), QString::fromUtf8("Вход \"1\""));
    EXPECT_NEAR(v["in1_frequency"].toObject()["value"].toDouble(), 49.99, 1e-4);
    // Flags must be JSON booleans, not 0 or 1.
    EXPECT_TRUE(v["in1_relay"].toObject()["value"].isBool());
    EXPECT_TRUE(v["in1_relay"].toObject()["value"].toBool());
    EXPECT_FALSE(v["in2_relay"].toObject()["value"].toBool());
    EXPECT_NEAR(v["battery_voltage"].toObject()["value"].toDouble(), 13.7, 1e-4);
}

TEST(StateJson, KeysAreUniqueAndPlain) {
    std::set<std::string> seen;
    for (const LogFormat::ColumnDef& c : LogFormat::kColumns) {
        const char* k = c.key;
        // Keys go into topics and object ids such as ats_a_in1_u_l1, hence unique and limited to
        // lowercase letters, digits and underscores.
        EXPECT_TRUE(seen.insert(k).second) << k;
        for (const char* c = k; *c; ++c)
            EXPECT_TRUE((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_') << k;
    }
    EXPECT_EQ(logger::JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(LoggerMqtt, StateAvailabilityDiscoveryAndTheWill) {
    if (!HaveMosquitto()) GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed";
    TempDir dir;
    const int brokerPort = FreePort();
    Broker broker(dir.Folder(), brokerPort);
    ASSERT_TRUE(broker.Up());
    atssim::SimController simA, simB;
    const int portA = ServeTcp(simA, 210);
    const int portB = ServeTcp(simB, 310);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, MqttSection(brokerPort) + TcpController("a", portA, 1, 300, dir.Folder() + "a") +
                          TcpController("b", portB, 1, 300, dir.Folder() + "b"));
    ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config}, "/dev/null",
                        dir.Folder() + "logger.err");
    ASSERT_TRUE(logger.Started());

    // Availability must be online before the state is read, so a state message has been published.
    ASSERT_TRUE(WaitFor([&] { return Availability(dir.Folder(), brokerPort, "a") == "online"; }))
        << logger.Stderr();
    const std::string line = Take(dir.Folder(), brokerPort, "ats/a/state", 1, 10);
    // Each received line is the topic, a space, then the payload.
    ASSERT_EQ(line.rfind("ats/a/state {", 0), 0u) << line;
    const QJsonObject state = Parse(line.substr(line.find(' ') + 1));
    const QJsonObject v = state["values"].toObject();
    EXPECT_EQ(state["controller"].toString(), "a");
    EXPECT_EQ(state["firmware"].toInt(), 23);
    // Base 210: in2's L1 is base + 1 = 211, and line L1-L2 is base + 6 = 216.
    EXPECT_EQ(v["in1_u_l1"].toObject()["value"].toInt(), 210);
    EXPECT_EQ(v["in2_u_l1"].toObject()["value"].toInt(), 211);
    EXPECT_EQ(v["in1_u_l1_l2"].toObject()["value"].toInt(), 216);
    // Without names or units in the configuration, the descriptors give these defaults.
    EXPECT_EQ(v["in1_u_l1"].toObject()["unit"].toString(), "V");
    EXPECT_EQ(v["in1_u_l1"].toObject()["name"].toString(), "Input 1: U L1");
    EXPECT_NEAR(v["in1_frequency"].toObject()["value"].toDouble(), 49.90, 1e-4);
    EXPECT_NEAR(v["battery_voltage"].toObject()["value"].toDouble(), 13.1, 1e-4);
    EXPECT_TRUE(v["in1_relay"].toObject()["value"].toBool());
    EXPECT_TRUE(v["in1_voltage_high"].toObject()["value"].toBool());
    EXPECT_FALSE(v["in2_relay"].toObject()["value"].toBool());

    // Discovery: one retained config per column and controller.
    const std::string discovery = Take(dir.Folder(), brokerPort, "homeassistant/#", 82, 3);
    EXPECT_EQ(Count(discovery, "\n"), 82u);
    EXPECT_NE(discovery.find("homeassistant/sensor/ats_a_in1_u_l1/config {"), std::string::npos);
    EXPECT_NE(discovery.find("homeassistant/binary_sensor/ats_b_battery_relay/config {"), std::string::npos);
    EXPECT_NE(discovery.find("\"availability_topic\":\"ats/b/availability\""), std::string::npos);

    // A controller that goes away and comes back.
    ASSERT_TRUE(WaitFor([&] { return Availability(dir.Folder(), brokerPort, "b") == "online"; }));
    // Only b goes offline; a's availability must stay online meanwhile.
    simB.Stop();
    ASSERT_TRUE(WaitFor([&] { return Availability(dir.Folder(), brokerPort, "b") == "offline"; }))
        << logger.Stderr();
    EXPECT_EQ(Availability(dir.Folder(), brokerPort, "a"), "online");
    ASSERT_EQ(simB.StartTcp("127.0.0.1", portB), portB);
    ASSERT_TRUE(WaitFor([&] { return Availability(dir.Folder(), brokerPort, "b") == "online"; }))
        << logger.Stderr();

    // The logger dies: the broker sends each controller's will.
    logger.Signal(SIGKILL);
    // A kill gives no clean stop, so offline can only come from the will the broker holds for each
    // controller.
    EXPECT_EQ(logger.Wait(), 128 + SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return Availability(dir.Folder(), brokerPort, "a") == "offline"; },
                        std::chrono::seconds(10)));
    EXPECT_TRUE(WaitFor([&] { return Availability(dir.Folder(), brokerPort, "b") == "offline"; },
                        std::chrono::seconds(10)));
}

TEST(LoggerMqtt, BrokerLateOrRestartedNeverStopsTheLog) {
    if (!HaveMosquitto()) GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed";
    TempDir dir;
    const int brokerPort = FreePort();
    atssim::SimController sim;
    const int port = ServeTcp(sim, 150);
    ASSERT_GT(port, 0);
    const std::string config = dir.Folder() + "logger.toml";
    WriteFile(config, MqttSection(brokerPort) + TcpController("a", port, 1, 300, dir.Folder() + "a"));
    ChildProcess logger({std::string(ATS_BIN_DIR) + "/ats-logger", "--config", config}, "/dev/null",
                        dir.Folder() + "logger.err");
    ASSERT_TRUE(logger.Started());
    // No broker yet: the log goes on regardless.
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "a") >= 2; })) << logger.Stderr();

    auto broker = std::make_unique<Broker>(dir.Folder(), brokerPort);
    ASSERT_TRUE(broker->Up());
    ASSERT_TRUE(WaitFor([&] { return Availability(dir.Folder(), brokerPort, "a") == "online"; },
                        std::chrono::seconds(60)))
        << logger.Stderr();

    // A restarted broker keeps nothing (no persistence): the logger says it again.
    broker.reset();
    const size_t during = RecordsIn(dir.Folder() + "a");
    ASSERT_TRUE(WaitFor([&] { return RecordsIn(dir.Folder() + "a") >= during + 2; })) << logger.Stderr();
    // The new broker starts empty, so online appearing again means the logger published it again.
    broker = std::make_unique<Broker>(dir.Folder(), brokerPort);
    ASSERT_TRUE(broker->Up());
    ASSERT_TRUE(WaitFor([&] { return Availability(dir.Folder(), brokerPort, "a") == "online"; },
                        std::chrono::seconds(60)))
        << logger.Stderr();

    // A clean stop says "offline" itself.
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(), 0) << logger.Stderr();
    // After a clean stop the logger must have set offline itself, and the broker still holds it.
    EXPECT_EQ(Availability(dir.Folder(), brokerPort, "a"), "offline");
    const std::string err = logger.Stderr();
    // Retrying an absent broker is reported only once, and there are two connects: one to the
    // first broker and one to the restarted one.
    EXPECT_EQ(Count(err, "a: mqtt: broker 127.0.0.1:" + std::to_string(brokerPort) + " not reachable yet"),
              1u)
        << err;
    EXPECT_EQ(Count(err, "a: mqtt: connection to the broker lost"), 1u) << err;
    EXPECT_EQ(Count(err, "a: mqtt: connected to"), 2u) << err;
}

}  // namespace
