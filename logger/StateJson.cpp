#include "StateJson.h"

#include <cstdio>

#include "TextUtil.h"

namespace logger {

const std::array<const char*, LogFormat::kColumnCount>& ColumnKeys() {
    // clang-format off
    static const std::array<const char*, LogFormat::kColumnCount> keys = {
        "in1_u_l1", "in1_u_l2", "in1_u_l3", "in1_u_l1_l2", "in1_u_l2_l3", "in1_u_l3_l1", "in1_frequency",
        "in1_relay", "in1_voltage_high", "in1_voltage_low", "in1_phase_loss", "in1_phase_sequence",
        "in1_frequency_high", "in1_frequency_low", "in1_imbalance", "in1_phases_shorted",
        "in1_contactor_close_failed", "in1_contactor_open_failed",
        "in2_u_l1", "in2_u_l2", "in2_u_l3", "in2_u_l1_l2", "in2_u_l2_l3", "in2_u_l3_l1", "in2_frequency",
        "in2_relay", "in2_voltage_high", "in2_voltage_low", "in2_phase_loss", "in2_phase_sequence",
        "in2_frequency_high", "in2_frequency_low", "in2_imbalance", "in2_phases_shorted",
        "in2_contactor_close_failed", "in2_contactor_open_failed", "in2_generator_start_failed",
        "in2_generator_stop_failed", "battery_voltage", "generator_relay", "battery_relay"};
    // clang-format on
    return keys;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string StateJson(const std::string& controller, const LocalTime& t, uint32_t firmware,
                      const LogFormat::LogRecord& record, const DayLog::Descriptors& columns) {
    char time[32];
    std::snprintf(time, sizeof time, "%04u-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string out = "{\"controller\":" + JsonString(controller) + ",\"time\":\"" + time +
                      "\",\"firmware\":" + std::to_string(firmware) + ",\"values\":{";
    for (size_t k = 0; k < LogFormat::kColumnCount; ++k) {
        const uint16_t type = LogFormat::Columns()[k].type;
        std::string value;
        if (type == LogFormat::kTypeFlag) {
            value = record.GetFlag(k) ? "true" : "false";
        } else if (type == LogFormat::kTypeFloat32) {
            // "%g" follows no locale here: the program never calls setlocale.
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6g", double(record.GetFloat(k)));
            value = buf;
        } else {
            value = std::to_string(record.GetUInt(k));
        }
        if (k) out += ',';
        out += '"';
        out += ColumnKeys()[k];
        out += "\":{\"value\":" + value + ",\"unit\":" + JsonString(TextUtil::ToUtf8(columns[k].Unit())) +
               ",\"name\":" + JsonString(TextUtil::ToUtf8(columns[k].Name())) + "}";
    }
    return out + "}}";
}

}  // namespace logger
