/*
 * Records the Modbus master's frames in a fixed ring of entries under one mutex, and turns each
 * entry into a line of words for the traffic monitor. Watch() registers the static Observe as the
 * master's observer with this log as its context, so every reported frame reaches Add(), which
 * overwrites the oldest slot once the ring is full. Readers poll with TakeSince(), passing the
 * last seq they hold; they get the newer entries and a count of those already overwritten.
 * DescribeTraffic() builds the columns from the recorded fields and, for answers, foreign and
 * dropped frames, from the frame's own kept bytes, decoded by framing.
 */
#include "monitor/core/TrafficLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/CLanguage.h"
#include "base/TextArgs.h"
#include "base/TextUtil.h"
#include "link/mbus/MbusFrame.h"
#include "monitor/core/LinkWords.h"

// Requests are never errors and answers only when result is zero or negative; every other kind
// counts as an error, including no answer, foreign and dropped.
bool TrafficEntry::IsError() const {
    switch (kind) {
        case MBUS_TRAFFIC_REQUEST:
            return false;
        case MBUS_TRAFFIC_ANSWER:
            return result <= 0;  // an exception answer
        default:
            return true;
    }
}

// The capacity is clamped to at least 1, so the modulo in Add() and TakeSince() never divides by
// zero.
TrafficLog::TrafficLog(size_t capacity) : m_ring(std::max<size_t>(capacity, 1)) {}

TrafficLog::~TrafficLog() {
    Unwatch();
}

void TrafficLog::Watch() {
    Mbus_SetTrafficObserver(&TrafficLog::Observe, this);
    m_watching = true;
}

// A log that never watched returns here and leaves the process's observer as it is.
void TrafficLog::Unwatch() {
    if (!m_watching) return;
    // Returns once no frame is being added: the log may go after it.
    Mbus_SetTrafficObserver(nullptr, nullptr);
    m_watching = false;
}

// self is the log that Watch() passed along with this function.
void TrafficLog::Observe(const MbusTrafficEvent& event, void* self) {
    static_cast<TrafficLog*>(self)->Add(event);
}

// The clock is read before the lock, so waiting on the mutex does not shift the timestamp. The
// slot is picked before the increment, so seq s always lands in slot (s - 1) % size, the slot
// TakeSince() reads. With 5000 slots, seq 5001 goes to slot 0 and overwrites seq 1.
void TrafficLog::Add(const MbusTrafficEvent& event) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::lock_guard lock(m_mutex);
    TrafficEntry& e = m_ring[m_lastSeq % m_ring.size()];
    e.seq = ++m_lastSeq;
    e.timeUs = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    e.kind = event.kind;
    e.framing = event.framing;
    e.purpose = event.purpose;
    e.result = event.result;
    e.unit = event.unit;
    e.function = event.function;
    e.address = event.address;
    e.value = event.value;
    // A null byte pointer records a length of 0, whatever length the event claims.
    e.length = event.bytes != nullptr ? event.length : 0;
    // Only the first KeptLength() bytes are copied, but length keeps the size on the wire, so
    // BytesText can tell how many bytes were cut.
    if (e.length > 0) std::copy_n(event.bytes, e.KeptLength(), e.bytes.begin());
}

// Example with 5000 slots, m_lastSeq 7000 and after 1000: oldest is 2001, so 5000 entries from
// 2001 to 7000 are appended and 1000 is returned as lost. With after at or past m_lastSeq nothing
// is appended and 0 is returned.
uint64_t TrafficLog::TakeSince(uint64_t after, std::vector<TrafficEntry>& out) const {
    std::lock_guard lock(m_mutex);
    if (after >= m_lastSeq) return 0;
    const uint64_t oldest = m_lastSeq > m_ring.size() ? m_lastSeq - m_ring.size() + 1 : 1;
    const uint64_t first = std::max(after + 1, oldest);
    for (uint64_t seq = first; seq <= m_lastSeq; ++seq) out.push_back(m_ring[(seq - 1) % m_ring.size()]);
    return first - (after + 1);
}

uint64_t TrafficLog::LastSeq() const {
    std::lock_guard lock(m_mutex);
    return m_lastSeq;
}

namespace {

std::u16string Text(const char16_t* key) {
    return CLanguage::GetText(key);
}

std::u16string Number(long long n) {
    return TextUtil::FromUtf8(std::to_string(n));
}

// ASCII framing prints printable characters as they are, CR and LF as escapes and other bytes as
// \xNN; every other framing gives space-separated hex. A frame cut to 515 bytes ends with an
// ellipsis and the count left out, e.g. "(+85)" for 600 bytes.
std::u16string BytesText(const TrafficEntry& e) {
    std::string text;
    const size_t n = e.KeptLength();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = e.bytes[i];
        if (e.framing == MBUS_FRAMING_ASCII) {
            if (b == '\r') {
                text += "\\r";
            } else if (b == '\n') {
                text += "\\n";
            } else if (b >= 0x20 && b < 0x7F) {
                text += static_cast<char>(b);
            } else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", b);
                text += esc;
            }
        } else {
            char hex[3] = {};
            mbus::HexByte(b, hex);
            if (i > 0) text += ' ';
            text += hex;
        }
    }
    if (e.length > n) text += " \xE2\x80\xA6 (+" + std::to_string(e.length - n) + ")";
    return TextUtil::FromUtf8(text);
}

// The frame's unit and PDU (function code onwards), without its envelope and
// checksum; empty when it is too short or not a frame of its framing.
std::vector<uint8_t> UnitAndPdu(const TrafficEntry& e) {
    // RTU drops the two trailing CRC bytes. TCP skips the first six header bytes, so the unit byte
    // comes first. ASCII decodes hex pairs after the colon until the first pair that is not hex,
    // such as the CR, and needs unit, function and LRC before it drops the LRC.
    const size_t n = e.KeptLength();
    const uint8_t* b = e.bytes.data();
    switch (e.framing) {
        case MBUS_FRAMING_RTU:
            if (n >= 4) return {b, b + n - 2};
            break;
        case MBUS_FRAMING_TCP:
            if (n >= 8) return {b + 6, b + n};
            break;
        case MBUS_FRAMING_ASCII: {
            if (n < 1 || b[0] != ':') break;
            std::vector<uint8_t> out;
            for (size_t i = 1; i + 1 < n; i += 2) {
                const int hi = mbus::HexDigit(b[i]);
                const int lo = mbus::HexDigit(b[i + 1]);
                if (hi < 0 || lo < 0) break;
                out.push_back(static_cast<uint8_t>(hi * 16 + lo));
            }
            if (out.size() >= 3) {
                out.pop_back();  // the LRC
                return out;
            }
            break;
        }
    }
    return {};
}

constexpr size_t kValuesShown = 16;

// "values: 1, 2, 3" of a read's answer.
std::u16string ValuesText(const std::vector<uint8_t>& unitPdu) {
    // Only a function 3 answer qualifies; an exception answer has bit 7 set and fails the test.
    // The byte count is clipped to the bytes present, and each value is big-endian. Example: {1,
    // 3, 4, 0x00, 0x0A, 0x01, 0x00} gives count 2 and "10, 256".
    if (unitPdu.size() < 3 || unitPdu[1] != 3) return {};
    const size_t count = std::min<size_t>(unitPdu[2], unitPdu.size() - 3) / 2;
    std::string list;
    for (size_t i = 0; i < count && i < kValuesShown; ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(unitPdu[3 + 2 * i] << 8 | unitPdu[4 + 2 * i]);
    }
    if (count > kValuesShown) list += ", \xE2\x80\xA6";
    return TextUtil::Substitute(Text(u"TEXT_TRAFFIC_VALUES"), {TextUtil::FromUtf8(list)});
}

std::u16string FrameText(const std::vector<uint8_t>& unitPdu) {
    if (unitPdu.size() < 2) return {};
    // Masking with 0x7F strips the exception bit, so an exception frame shows the function it
    // answers.
    return TextUtil::Substitute(Text(u"TEXT_TRAFFIC_FRAME"), {Number(unitPdu[0]), Number(unitPdu[1] & 0x7F)});
}

}  // namespace

// Only requests get the right arrow; every other kind is shown as received.
TrafficLine DescribeTraffic(const TrafficEntry& e) {
    TrafficLine line;
    line.time = LinkWords::TimeOfDay(e.timeUs);
    line.direction = e.kind == MBUS_TRAFFIC_REQUEST ? u"\u2192" : u"\u2190";
    line.bytes = BytesText(e);
    const std::u16string request = LinkWords::Request(e.unit, e.function, e.address, e.value);
    switch (e.kind) {
        case MBUS_TRAFFIC_REQUEST:
            line.summary = request;
            break;
        case MBUS_TRAFFIC_ANSWER: {
            // The request is on the line above: a read's answer shows its values.
            line.summary = request;
            // If the values cannot be decoded, the summary stays the request text.
            if (e.result > 0 && e.function == 3) {
                const std::u16string values = ValuesText(UnitAndPdu(e));
                if (!values.empty()) line.summary = values;
            }
            line.outcome = LinkWords::Outcome(e.result);
            break;
        }
        case MBUS_TRAFFIC_NO_ANSWER:
            line.summary = request;
            line.outcome = LinkWords::Outcome(e.result);
            break;
        // The summary comes from the frame's own bytes, not from the recorded request fields.
        case MBUS_TRAFFIC_FOREIGN:
            line.summary = FrameText(UnitAndPdu(e));
            line.outcome = LinkWords::Outcome(MBUS_ERR_UNIT);
            break;
        case MBUS_TRAFFIC_DROPPED:
            line.summary = FrameText(UnitAndPdu(e));
            line.outcome = LinkWords::Dropped();
            break;
    }
    return line;
}

// The columns are tab-separated in the order time, direction, outcome, summary, bytes.
std::u16string TrafficLineText(const TrafficLine& line) {
    return line.time + u'\t' + line.direction + u'\t' + line.outcome + u'\t' + line.summary + u'\t' +
           line.bytes;
}
