// qmPlot's readouts and CSV keep the point under a comma locale.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "CommaLocale.h"
#include "ViewerTestUtil.h"
#include "viewer/core/CsvExport.h"
#include "viewer/core/LogReader.h"

namespace {

// Builds a day of two float columns with two records, at 3600 and 3601 seconds. It fills the plot
// values from the raw bit patterns through ToPlot and returns the CSV that WriteCsv makes for the
// whole day, so each call shows the locale in force at that moment.
std::string DayCsv() {
    qmp::LogDay d;
    d.year = 2025;
    d.month = 1;
    d.day = 9;
    d.columns = {{qmp::kTypeFloat32, u"F", u"Hz"}, {qmp::kTypeFloat32, u"U", u"V"}};
    d.times = {3600, 3601};
    d.raw = {{vt::Bits(49.96f), vt::Bits(50.01f)}, {vt::Bits(12.6f), vt::Bits(0.5f)}};
    d.plot.resize(2);
    for (size_t c = 0; c < 2; ++c)
        for (uint32_t w : d.raw[c]) d.plot[c].push_back(qmp::LogDay::ToPlot(d.columns[c].typeCode, w));
    std::ostringstream out;
    qmp::WriteCsv(d, 0, d.Count(), "2025-01-09", out);
    return out.str();
}

}  // namespace

// The reference CSV and readout are taken in the starting locale. The first assertion pins that
// this reference writes a decimal point, with commas only between fields.
TEST(ViewerNumericLocale, CsvAndReadoutsAreTheSameAsInTheCLocale) {
    const std::string c = DayCsv();
    ASSERT_NE(c.find("49.96,12.6"), std::string::npos) << c;
    const std::string readout = qmp::FloatText(230.5f);
    const int tried = test_locale::ForEachCommaLocale([&](const std::string& name) {
        EXPECT_EQ(DayCsv(), c) << name;
        EXPECT_EQ(qmp::FloatText(230.5f), readout) << name;
    });
    // The skip comes after the loop because only the returned count tells whether any comma locale
    // was tried at all.
    if (tried == 0) GTEST_SKIP() << "no comma locale could be generated";
}
