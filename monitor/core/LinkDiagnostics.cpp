/*
 * Turns a link handle's counters into the diagnostics figures and their text. Take copies the
 * statistics, the open state and the recent errors into a Snapshot stamped with wall time. Rows
 * orders the counts by purpose and adds a total. Cell, SuccessText, Times and Duration format
 * single values in the loaded language. Text assembles all of these into the copyable report.
 * Everything after Take works on the snapshot alone, without the handle.
 */
#include "monitor/core/LinkDiagnostics.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "monitor/core/LinkWords.h"

namespace LinkDiagnostics {
namespace {

std::u16string Word(const char16_t* key) {
    return CLanguage::GetText(key);
}

// %llu keeps the full 64-bit count.
std::u16string Number(uint64_t n) {
    return TextUtil::Format("%llu", static_cast<unsigned long long>(n));
}

// One decimal below ten units, none above; "1.0" shows as "1".
std::u16string Short(double value) {
    // 0.5 gives "0.5", 2.0 gives "2.0" and then "2", and 12.4 gives "12". A value of 9.96 formats
    // as "10.0" and is trimmed to "10".
    std::u16string s = TextUtil::Format(value < 10 ? "%.1f" : "%.0f", value);
    if (s.size() > 2 && s.ends_with(u".0")) s.resize(s.size() - 2);
    return s;
}

// Never truncates. With right set, the padding goes in front, aligning numbers to the right;
// otherwise it goes behind.
void PadTo(std::u16string& s, size_t width, bool right) {
    if (s.size() >= width) return;
    const std::u16string pad(width - s.size(), u' ');
    s = right ? pad + s : s + pad;
}

void Line(std::u16string& out, const std::u16string& line) {
    out += line;
    out += u'\n';
}

}  // namespace

// The time is stamped first. A null handle or a failed Mbus_GetStats returns zero stats, open
// false and no errors.
Snapshot Take(MBUS_HANDLE handle) {
    Snapshot s;
    s.takenUs = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    if (handle == nullptr || Mbus_GetStats(handle, &s.stats) != 1) return s;
    s.open = Mbus_ComIsOpen(handle) != 0 || Mbus_TcpIsOpen(handle) != 0;
    // The buffer holds kMbusRecentErrors records; a count of zero or less leaves errors empty.
    MbusErrorRecord records[kMbusRecentErrors];
    const int n = Mbus_GetRecentErrors(handle, records, kMbusRecentErrors);
    if (n > 0) s.errors.assign(records, records + n);
    return s;
}

// The -1 sentinel lets callers tell "nothing sent" apart from 0 %. For example, 39 answered of 40
// gives 0.975.
double Row::SuccessRate() const {
    if (requests == 0) return -1;
    return static_cast<double>(answered) / static_cast<double>(requests);
}

// kOrder indexes byPurpose, so it changes only the display order and must name each purpose once.
// The last row is the total, marked kTotalRow.
std::array<Row, kRowCount> Rows(const MbusLinkStats& stats) {
    // Polling first: it is what runs all the time.
    static constexpr int kOrder[MBUS_PURPOSE_COUNT] = {MBUS_PURPOSE_POLL, MBUS_PURPOSE_TRANSFER,
                                                       MBUS_PURPOSE_IDENTIFY, MBUS_PURPOSE_COMMAND,
                                                       MBUS_PURPOSE_OTHER};
    const auto make = [](int purpose, const MbusCounts& c) {
        Row r;
        r.purpose = purpose;
        r.requests = c.requests;
        r.answered = c.answered;
        r.timeouts = c.timeouts;
        r.checksum = c.checksum;
        r.malformed = c.malformed;
        r.foreign = c.foreign;
        r.busy = c.busy;
        r.failed = c.failed;
        r.exceptions = c.ExceptionAnswers();
        r.bytesSent = c.bytesSent;
        r.bytesReceived = c.bytesReceived;
        return r;
    };
    std::array<Row, kRowCount> rows;
    for (int i = 0; i < MBUS_PURPOSE_COUNT; ++i) rows[i] = make(kOrder[i], stats.byPurpose[kOrder[i]]);
    // The total comes from stats.Total(), not from adding up the rows above.
    rows[MBUS_PURPOSE_COUNT] = make(kTotalRow, stats.Total());
    return rows;
}

// kKeys is indexed by the Column enum, so its order must follow the enum. Any column outside the
// enum gets an empty title.
std::u16string ColumnTitle(int column) {
    static constexpr const char16_t* kKeys[ColumnCount] = {
        u"TEXT_DIAG_COL_PURPOSE",   u"TEXT_DIAG_COL_REQUESTS",   u"TEXT_DIAG_COL_ANSWERED",
        u"TEXT_DIAG_COL_SUCCESS",   u"TEXT_DIAG_COL_TIMEOUTS",   u"TEXT_DIAG_COL_CRC",
        u"TEXT_DIAG_COL_MALFORMED", u"TEXT_DIAG_COL_FOREIGN",    u"TEXT_DIAG_COL_BUSY",
        u"TEXT_DIAG_COL_FAILED",    u"TEXT_DIAG_COL_EXCEPTIONS", u"TEXT_DIAG_COL_SENT",
        u"TEXT_DIAG_COL_RECEIVED",
    };
    return column >= 0 && column < ColumnCount ? Word(kKeys[column]) : std::u16string();
}

std::u16string SuccessText(const Row& row) {
    const double rate = row.SuccessRate();
    if (rate < 0) return u"\u2014";
    // "%%" prints a literal percent sign: 0.975 becomes "97.5 %".
    return TextUtil::Format("%.1f %%", rate * 100);
}

std::u16string Cell(const Row& row, int column) {
    switch (column) {
        case ColPurpose:
            // Any purpose other than the total row, unknown ones included, goes through
            // LinkWords::Purpose.
            return row.purpose == kTotalRow ? Word(u"TEXT_DIAG_TOTAL") : LinkWords::Purpose(row.purpose);
        case ColRequests:
            return Number(row.requests);
        case ColAnswered:
            return Number(row.answered);
        case ColSuccess:
            return SuccessText(row);
        case ColTimeouts:
            return Number(row.timeouts);
        case ColChecksum:
            return Number(row.checksum);
        case ColMalformed:
            return Number(row.malformed);
        case ColForeign:
            return Number(row.foreign);
        case ColBusy:
            return Number(row.busy);
        case ColFailed:
            return Number(row.failed);
        case ColExceptions:
            return Number(row.exceptions);
        case ColSent:
            return Number(row.bytesSent);
        case ColReceived:
            return Number(row.bytesReceived);
        default:
            return {};
    }
}

// The answered count is the sum of the histogram buckets. When it is zero, every time stays zero
// and the maximum is not read.
ResponseTimes Times(const MbusCounts& counts) {
    ResponseTimes t;
    for (uint64_t n : counts.histogram) t.answered += n;
    if (t.answered == 0) return t;
    t.maxUs = counts.responseMaxUs;
    // A bucket's bound can lie above every time in it; the longest time seen
    // is then the closer bound.
    const auto at = [&](double fraction) {
        // If the bucket holding the median ends at 5000 µs but the longest answer took 3200 µs,
        // the median shows as 3200.
        return std::min(Mbus_ResponsePercentileUs(counts, fraction), t.maxUs);
    };
    t.medianUs = at(0.5);
    t.p95Us = at(0.95);
    t.p99Us = at(0.99);
    return t;
}

std::u16string TimesText(const ResponseTimes& times) {
    // No answers gives one "none" text instead of four zero durations.
    if (times.answered == 0) return Word(u"TEXT_DIAG_RESPONSE_NONE");
    return TextUtil::Fill(Word(u"TEXT_DIAG_RESPONSE"), {Duration(times.medianUs), Duration(times.p95Us),
                                                        Duration(times.p99Us), Duration(times.maxUs)});
}

// Below 100 µs the time is shown in whole microseconds, below 1 s in milliseconds and below 1 h in
// seconds; beyond that it is shown in hours. For example, 1500 µs gives 1.5 ms, 12000 µs gives 12
// ms, and 5400000000 µs gives 1.5 h.
std::u16string Duration(uint64_t us) {
    // A pseudo-terminal or a fast local server answers within microseconds.
    if (us < 100)
        return TextUtil::Fill(Word(u"TEXT_DIAG_US"), {TextUtil::Format("%u", static_cast<unsigned>(us))});
    if (us < 1000000) return TextUtil::Fill(Word(u"TEXT_DIAG_MS"), {Short(static_cast<double>(us) / 1e3)});
    if (us < 3600000000ULL)
        return TextUtil::Fill(Word(u"TEXT_DIAG_S"), {Short(static_cast<double>(us) / 1e6)});
    return TextUtil::Fill(Word(u"TEXT_DIAG_H"), {Short(static_cast<double>(us) / 3.6e9)});
}

// Buckets run from 0 to kBounds. The last one has no upper bound and is named "over" the bound
// before it; every other bucket is named "up to" its own bound. Anything outside that range gets
// an empty name.
std::u16string BucketName(int bucket) {
    constexpr int kBounds = kMbusResponseBuckets - 1;
    if (bucket < 0 || bucket > kBounds) return {};
    if (bucket == kBounds)
        return TextUtil::Fill(Word(u"TEXT_DIAG_BUCKET_OVER"), {Duration(kMbusResponseBucketUs[kBounds - 1])});
    return TextUtil::Fill(Word(u"TEXT_DIAG_BUCKET_UPTO"), {Duration(kMbusResponseBucketUs[bucket])});
}

std::u16string StatusText(bool open) {
    return Word(open ? u"TEXT_DIAG_CONNECTED" : u"TEXT_DIAG_NOT_CONNECTED");
}

std::u16string Text(const Snapshot& snapshot) {
    std::u16string out;
    // takenUs is UTC, but the header shows it in local time.
    const time_t seconds = static_cast<time_t>(snapshot.takenUs / 1000000);
    tm local{};
    localtime_r(&seconds, &local);
    const std::u16string when =
        TextUtil::Format("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    Line(out, TextUtil::Fill(Word(u"TEXT_DIAG_COPY_HEADER"), {when}));
    Line(out, StatusText(snapshot.open));
    Line(out, {});

    // The table, each column as wide as its widest cell.
    const std::array<Row, kRowCount> rows = Rows(snapshot.stats);
    // Row 0 holds the titles and rows 1 to kRowCount hold the data. Each row gets exactly
    // ColumnCount cells, which the width loop relies on.
    std::vector<std::vector<std::u16string>> cells(kRowCount + 1);
    for (int c = 0; c < ColumnCount; ++c) {
        // The window may break a title over two lines, hyphenated or not; a
        // text line holds it whole.
        std::u16string title;
        // A title broken over two lines is joined back into one. A hyphen before the break is
        // dropped, so "Time-\nouts" becomes "Timeouts"; otherwise the break becomes a space.
        for (char16_t ch : ColumnTitle(c)) {
            if (ch != u'\n')
                title += ch;
            else if (!title.empty() && title.back() == u'-')
                title.pop_back();
            else
                title += u' ';
        }
        cells[0].push_back(title);
    }
    for (int r = 0; r < kRowCount; ++r)
        for (int c = 0; c < ColumnCount; ++c) cells[r + 1].push_back(Cell(rows[r], c));
    std::vector<size_t> widths(ColumnCount, 0);
    for (const auto& line : cells)
        for (int c = 0; c < ColumnCount; ++c) widths[c] = std::max(widths[c], line[c].size());
    for (auto& line : cells) {
        std::u16string text;
        for (int c = 0; c < ColumnCount; ++c) {
            std::u16string cell = line[c];
            // The purpose column is aligned left and the numbers right, with two spaces between
            // columns.
            PadTo(cell, widths[c], c != ColPurpose);
            if (c > 0) text += u"  ";
            text += cell;
        }
        Line(out, text);
    }
    Line(out, {});

    // The exception breakdown, the response times and the histogram all use the total across every
    // purpose.
    const MbusCounts total = snapshot.stats.Total();
    if (total.ExceptionAnswers() > 0) {
        std::u16string codes;
        const auto add = [&](const std::u16string& code, uint64_t count) {
            if (count == 0) return;
            if (!codes.empty()) codes += u", ";
            codes += code + u": " + Number(count);
        };
        // Codes 1 to kMbusExceptionCodes-1 are listed first, each only when its count is non-zero;
        // slot 0 comes last as ">N".
        for (int code = 1; code < kMbusExceptionCodes; ++code)
            add(Number(static_cast<uint64_t>(code)), total.exceptions[code]);
        // Slot 0 holds the codes above the last one counted apart.
        add(u">" + Number(kMbusExceptionCodes - 1), total.exceptions[0]);
        Line(out, TextUtil::Fill(Word(u"TEXT_DIAG_EXCEPTION_CODES"), {codes}));
    }
    Line(out, TimesText(Times(total)));
    Line(out, {});

    Line(out, Word(u"TEXT_DIAG_HISTOGRAM"));
    size_t nameWidth = 0;
    // A first pass finds the widest bucket name so that the counts line up.
    for (int b = 0; b < kMbusResponseBuckets; ++b) nameWidth = std::max(nameWidth, BucketName(b).size());
    for (int b = 0; b < kMbusResponseBuckets; ++b) {
        std::u16string name = BucketName(b);
        PadTo(name, nameWidth, false);
        Line(out, u"  " + name + u"  " + Number(total.histogram[b]));
    }
    Line(out, {});

    Line(out, Word(u"TEXT_DIAG_ERRORS"));
    // With no errors, the "none" line is printed and the loops below do nothing.
    if (snapshot.errors.empty()) Line(out, u"  " + Word(u"TEXT_DIAG_ERRORS_NONE"));
    size_t purposeWidth = 0;
    for (const MbusErrorRecord& e : snapshot.errors)
        purposeWidth = std::max(purposeWidth, LinkWords::Purpose(e.purpose).size());
    // Errors are stored oldest first; walking them backwards prints the newest first.
    for (auto it = snapshot.errors.rbegin(); it != snapshot.errors.rend(); ++it) {
        std::u16string purpose = LinkWords::Purpose(it->purpose);
        PadTo(purpose, purposeWidth, false);
        Line(out, u"  " + LinkWords::TimeOfDay(it->timeUs) + u"  " + purpose + u"  " +
                      LinkWords::Request(it->unit, it->function, it->address, it->value) + u"  " +
                      LinkWords::Outcome(it->code));
    }
    return out;
}

}  // namespace LinkDiagnostics
