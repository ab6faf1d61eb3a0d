/*
 * Tests the CSV export of a day's log. WriteCsv is checked byte for byte on a small four-column
 * day. The header is Time plus each column's name with its unit in brackets, then one CRLF-ended
 * line per record in the asked range. A date is put before the times only when one is given, and a
 * column of unknown type gets no column at all. CsvField, FloatText and DayDate are then checked
 * on their own. ExportCsvFile is checked for writing through a .part file, refusing to write over
 * a log and failing on a missing folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "ViewerTestUtil.h"
#include "viewer/core/CsvExport.h"

namespace {

// Three records, at 00:00:00, 12:45:10 (45910 s) and 23:59:59. The raw words hold the full
// unsigned 32-bit maximum, a NaN frequency and a column of unknown type 99. Plot values are
// derived from the raw words through ToPlot.
qmp::LogDay SmallDay() {
    qmp::LogDay d;
    d.year = 2024;
    d.month = 3;
    d.day = 7;
    d.columns = {{qmp::kTypeUInt32, u"Voltage, L1", u"\u0412"},
                 {qmp::kTypeFloat32, u"=F", u"Hz"},
                 {qmp::kTypeFlag, u"Relay \"A\"", u""},
                 {99, u"unknown", u""}};
    d.times = {0, 45910, 86399};
    d.raw = {{230, 0, 4294967295u}, {vt::Bits(49.96f), vt::Bits(NAN), vt::Bits(0.1f)}, {1, 0, 1}, {7, 7, 7}};
    d.plot.resize(d.columns.size());
    for (size_t c = 0; c < d.columns.size(); ++c)
        for (uint32_t w : d.raw[c]) d.plot[c].push_back(qmp::LogDay::ToPlot(d.columns[c].typeCode, w));
    return d;
}

std::string Csv(const qmp::LogDay& d, size_t a, size_t b, const std::string& date) {
    std::ostringstream out;
    qmp::WriteCsv(d, a, b, date, out);
    return out.str();
}

}  // namespace

TEST(CsvExport, WholeDayToTheByte) {
    // The name with a comma is quoted; =F gets a leading apostrophe; inner quotes are doubled. The
    // flag column has no unit and so no brackets. NaN prints as an empty field, and column 99 is
    // absent.
    EXPECT_EQ(Csv(SmallDay(), 0, 3, "2024-03-07"),
              "\xEF\xBB\xBF"
              "Time,\"Voltage, L1 [\xD0\x92]\",'=F [Hz],\"Relay \"\"A\"\"\"\r\n"
              "2024-03-07T00:00:00,230,49.96,1\r\n"
              "2024-03-07T12:45:10,0,,0\r\n"
              "2024-03-07T23:59:59,4294967295,0.1,1\r\n");
}

TEST(CsvExport, VisibleRangeWithoutADate) {
    EXPECT_EQ(Csv(SmallDay(), 1, 2, ""),
              "\xEF\xBB\xBF"
              "Time,\"Voltage, L1 [\xD0\x92]\",'=F [Hz],\"Relay \"\"A\"\"\"\r\n"
              "12:45:10,0,,0\r\n");
    // A range past the end is cut to the records there are.
    EXPECT_EQ(Csv(SmallDay(), 3, 10, "").find("\r\n") + 2, Csv(SmallDay(), 3, 10, "").size());
}

TEST(CsvExport, FieldsAndFloats) {
    struct Case {
        std::string in, out;
    };
    // Fields with a comma, quote or newline are quoted, with inner quotes doubled. A leading =, +,
    // - or @ gets an apostrophe, inside the quotes when both apply; an empty field stays empty.
    const Case fields[] = {{"plain", "plain"},
                           {"a,b", "\"a,b\""},
                           {"say \"x\"", "\"say \"\"x\"\"\""},
                           {"two\nlines", "\"two\nlines\""},
                           {"+1", "'+1"},
                           {"-x", "'-x"},
                           {"@a", "'@a"},
                           {"=1,2", "\"'=1,2\""},
                           {"", ""}};
    for (const Case& c : fields) EXPECT_EQ(qmp::CsvField(c.in), c.out) << c.in;
    EXPECT_EQ(qmp::FloatText(49.96f), "49.96");
    EXPECT_EQ(qmp::FloatText(13.5f), "13.5");
    EXPECT_EQ(qmp::FloatText(0.0f), "0");
    // Trailing zeros are dropped, zero prints as 0, and infinity gives an empty field.
    EXPECT_EQ(qmp::FloatText(INFINITY), "");
}

TEST(CsvExport, DateFromNameThenHeader) {
    qmp::LogDay d;
    EXPECT_EQ(qmp::DayDate(d, "/logs/2023-12-31.qmp"), "2023-12-31");
    EXPECT_EQ(qmp::DayDate(d, "/logs/copy.qmp"), "");
    d.year = 2024;
    d.month = 2;
    d.day = 29;
    EXPECT_EQ(qmp::DayDate(d, "/logs/copy.qmp"), "2024-02-29");
    // 2023 is not a leap year, so the name's date is rejected and the header's is used.
    EXPECT_EQ(qmp::DayDate(d, "2023-02-29.qmp"), "2024-02-29");  // not a real date: the header's
    d.year = 2023;
    // The header now reads 2023-02-29, also not a real date, and the name has no date, so the
    // result is empty.
    EXPECT_EQ(qmp::DayDate(d, "x.qmp"), "");
}

TEST(CsvExportFile, WritesRefusesAndFailsCleanly) {
    TempDir dir;
    const qmp::LogDay d = SmallDay();
    const std::string source = dir.File("2024-03-07.qmp");
    vt::WriteBytes(source, {1, 2, 3});
    std::string error;

    const std::string out = dir.File("day.csv");
    ASSERT_EQ(qmp::ExportCsvFile(d, 0, 3, "2024-03-07", out, source, error), qmp::ExportResult::Written);
    EXPECT_EQ(vt::ReadAll(out), Csv(d, 0, 3, "2024-03-07"));
    // The file is written through a .part file, which must be gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));

    // Never over a log file, whatever its name.
    EXPECT_EQ(qmp::ExportCsvFile(d, 0, 3, "", dir.File("other.QMP"), source, error),
              qmp::ExportResult::Refused);
    // The .QMP target above is refused by its extension, whatever its case. A symlink to the
    // source log is refused too, and the source's three bytes stay as written.
    std::filesystem::create_symlink(source, dir.File("link.csv"));
    EXPECT_EQ(qmp::ExportCsvFile(d, 0, 3, "", dir.File("link.csv"), source, error),
              qmp::ExportResult::Refused);
    EXPECT_EQ(vt::ReadAll(source), std::string("\x01\x02\x03", 3));

    // A target in a missing folder fails and leaves an error text.
    EXPECT_EQ(qmp::ExportCsvFile(d, 0, 3, "", dir.File("no/such/folder.csv"), source, error),
              qmp::ExportResult::Failed);
    EXPECT_FALSE(error.empty());
}
