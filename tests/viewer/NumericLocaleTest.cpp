// qmPlot's readouts and CSV keep the point under a comma locale.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "CommaLocale.h"
#include "CsvExport.h"
#include "LogReader.h"

namespace {

uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

std::string DayCsv() {
    qmp::LogDay d;
    d.year = 2025;
    d.month = 1;
    d.day = 9;
    d.columns = {{qmp::kTypeFloat32, u"F", u"Hz"}, {qmp::kTypeFloat32, u"U", u"V"}};
    d.times = {3600, 3601};
    d.raw = {{Bits(49.96f), Bits(50.01f)}, {Bits(12.6f), Bits(0.5f)}};
    d.plot.resize(2);
    for (size_t c = 0; c < 2; ++c)
        for (uint32_t w : d.raw[c]) d.plot[c].push_back(qmp::LogDay::ToPlot(d.columns[c].typeCode, w));
    std::ostringstream out;
    qmp::WriteCsv(d, 0, d.Count(), "2025-01-09", out);
    return out.str();
}

}  // namespace

TEST(ViewerNumericLocale, CsvAndReadoutsAreTheSameAsInTheCLocale) {
    const std::string c = DayCsv();
    ASSERT_NE(c.find("49.96,12.6"), std::string::npos) << c;
    const std::string readout = qmp::FloatText(230.5f);
    int tried = 0;
    for (const char* language : test_locale::kCommaLanguages) {
        const std::string name = test_locale::Available(language);
        if (name.empty()) continue;
        test_locale::Scoped scope(name);
        ASSERT_TRUE(scope.ok());
        EXPECT_EQ(DayCsv(), c) << name;
        EXPECT_EQ(qmp::FloatText(230.5f), readout) << name;
        ++tried;
    }
    if (tried == 0) GTEST_SKIP() << "no comma locale could be generated";
}
