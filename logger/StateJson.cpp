/*
 * Turns one log record into the JSON text published for a controller. JsonString makes a quoted,
 * escaped string literal. StateJson walks the LogFormat column table in order and writes each
 * column's value beside the unit and name from the matching entry of columns, both converted to
 * UTF-8.
 */
#include "logger/StateJson.h"

#include <cstdio>

#include "base/TextUtil.h"

namespace logger {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Bytes are read as unsigned, so bytes of 0x80 and above, such as UTF-8 sequences, reach the
    // default branch and pass through unchanged rather than being taken as control characters.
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
    // columns is indexed with the same k as LogFormat::kColumns, so it must hold at least
    // kColumnCount entries in that order.
    for (size_t k = 0; k < LogFormat::kColumnCount; ++k) {
        const uint16_t type = LogFormat::kColumns[k].type;
        std::string value;
        if (type == LogFormat::kTypeFlag) {
            value = record.GetFlag(k) ? "true" : "false";
        } else if (type == LogFormat::kTypeFloat32) {
            // "%g" follows no locale here: the program never calls setlocale.
            char buf[32];
            // With six significant digits a value of 1234567 prints as 1.23457e+06, and 230.5
            // stays 230.5.
            std::snprintf(buf, sizeof buf, "%.6g", double(record.GetFloat(k)));
            value = buf;
        } else {
            value = std::to_string(record.GetUInt(k));
        }
        // A comma goes before every entry but the first, which keeps the values object valid JSON.
        if (k) out += ',';
        out += '"';
        out += LogFormat::kColumns[k].key;
        out += "\":{\"value\":" + value + ",\"unit\":" + JsonString(TextUtil::ToUtf8(columns[k].Unit())) +
               ",\"name\":" + JsonString(TextUtil::ToUtf8(columns[k].Name())) + "}";
    }
    return out + "}}";
}

}  // namespace logger
