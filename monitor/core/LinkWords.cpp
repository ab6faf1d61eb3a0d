/*
 * Maps purposes, attempt result codes and requests to texts from the language table, and formats
 * wall-clock instants as local time of day. Each call reads the table again, so the words follow
 * whichever language is loaded at that moment.
 */
#include "monitor/core/LinkWords.h"

#include <ctime>

#include "base/CLanguage.h"
#include "base/TextArgs.h"
#include "base/TextUtil.h"

namespace LinkWords {
namespace {

std::u16string Text(const char16_t* key) {
    return CLanguage::GetText(key);
}

// to_string yields only ASCII digits and '-', so widening each char keeps the text intact.
std::u16string Number(long long n) {
    const std::string s = std::to_string(n);
    return {s.begin(), s.end()};
}

}  // namespace

// Any purpose not listed, MBUS_PURPOSE_OTHER included, gets the "other" text.
std::u16string Purpose(int purpose) {
    switch (purpose) {
        case MBUS_PURPOSE_POLL:
            return Text(u"TEXT_LINK_PURPOSE_POLL");
        case MBUS_PURPOSE_TRANSFER:
            return Text(u"TEXT_LINK_PURPOSE_TRANSFER");
        case MBUS_PURPOSE_IDENTIFY:
            return Text(u"TEXT_LINK_PURPOSE_IDENTIFY");
        case MBUS_PURPOSE_COMMAND:
            return Text(u"TEXT_LINK_PURPOSE_COMMAND");
        default:
            return Text(u"TEXT_LINK_PURPOSE_OTHER");
    }
}

// The result code is first classified by Mbus_OutcomeOf. An exception shows -code, so code -2
// reads as exception 2. A failed outcome, and any outcome not listed, falls through to the
// "failed" text.
std::u16string Outcome(int code) {
    switch (Mbus_OutcomeOf(code)) {
        case MBUS_OUTCOME_ANSWERED:
            return Text(u"TEXT_LINK_OUTCOME_ANSWERED");
        case MBUS_OUTCOME_EXCEPTION:
            return TextUtil::Substitute(Text(u"TEXT_LINK_OUTCOME_EXCEPTION"), {Number(-code)});
        case MBUS_OUTCOME_TIMEOUT:
            return Text(u"TEXT_LINK_OUTCOME_TIMEOUT");
        case MBUS_OUTCOME_CHECKSUM:
            return Text(u"TEXT_LINK_OUTCOME_CHECKSUM");
        case MBUS_OUTCOME_MALFORMED:
            return Text(u"TEXT_LINK_OUTCOME_MALFORMED");
        case MBUS_OUTCOME_FOREIGN:
            return Text(u"TEXT_LINK_OUTCOME_FOREIGN");
        case MBUS_OUTCOME_BUSY:
            return Text(u"TEXT_LINK_OUTCOME_BUSY");
        case MBUS_OUTCOME_FAILED:
            break;
    }
    return Text(u"TEXT_LINK_OUTCOME_FAILED");
}

std::u16string TimeOfDay(int64_t us) {
    // Milliseconds come from the remainder: 1700000000123456 µs shows ".123" after the local time.
    const time_t seconds = static_cast<time_t>(us / 1000000);
    tm local{};
    localtime_r(&seconds, &local);
    return TextUtil::Format("%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                            static_cast<int>(us % 1000000 / 1000));
}

std::u16string Dropped() {
    return Text(u"TEXT_LINK_OUTCOME_DROPPED");
}

std::u16string Request(int unit, int function, int address, int value) {
    // Function 3 picks the read text and 6 the write text; anything else gets the generic one. All
    // four numbers are always passed, as unit, address, value, function, and each text uses the
    // ones it needs.
    const char16_t* key = function == 3   ? u"TEXT_LINK_REQUEST_READ"
                          : function == 6 ? u"TEXT_LINK_REQUEST_WRITE"
                                          : u"TEXT_LINK_REQUEST_OTHER";
    return TextUtil::Substitute(Text(key), {Number(unit), Number(address), Number(value), Number(function)});
}

}  // namespace LinkWords
