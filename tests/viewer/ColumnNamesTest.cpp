// Columns of the panel's own format are named in the viewer's language, by
// their place in the file; any other file keeps its own names.
#include <gtest/gtest.h>

#include "ViewerTestUtil.h"
#include "base/TextUtil.h"
#include "viewer/core/LogReader.h"

namespace {

void LoadShippedLanguage(const char* file) {
    // The language file is taken from the source tree's Language folder; LoadFile returns 1 when
    // the file loaded.
    const std::u16string path = TextUtil::FromUtf8(std::string(ATS_SOURCE_DIR) + "/Language/" + file);
    ASSERT_EQ(CLanguage::LoadFile(path.c_str()), 1) << file;
}

std::u16string Lang(const char16_t* key) {
    return CLanguage::GetText(key);
}

// A day's file made while `madeIn` was the panel's language.
std::string MakeFile(const TempDir& dir, const char* madeIn, uint16_t device) {
    // The madeIn language is loaded first, as the panel's language at the time the file is made.
    // The file name joins language and device code, so each variant gets its own file.
    LoadShippedLanguage(madeIn);
    std::vector<uint8_t> bytes = vt::HeaderAndDescriptors(device);
    const auto r = vt::RecordBytes(3600, 1);
    bytes.insert(bytes.end(), r.begin(), r.end());
    const std::string path = dir.File(std::string(madeIn) + std::to_string(device) + ".qmp");
    vt::WriteBytes(path, bytes);
    return path;
}

std::vector<qmp::ColumnInfo> Columns(const std::string& path) {
    qmp::LogReader reader;
    // A failed Open is reported, but the reader's columns are still returned to the caller.
    EXPECT_TRUE(reader.Open(path));
    return reader.Day().columns;
}

}  // namespace

TEST(ColumnNames, KnownFormatIsShownInTheCurrentLanguage) {
    TempDir dir;
    struct Row {
        const char* madeIn;
        const char* shownIn;
    } rows[] = {
        {"russian.lng", "english.lng"}, {"english.lng", "russian.lng"}, {"russian.lng", "russian.lng"}};
    // Each row makes the file in one language and reads it in another, or in the same one. Every
    // name must be the shown language's text for that column's key, and units are checked only
    // where the format defines a unit key.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.madeIn) + " shown in " + row.shownIn);
        const std::string path = MakeFile(dir, row.madeIn, LogFormat::kDeviceCode);
        LoadShippedLanguage(row.shownIn);
        const auto cols = Columns(path);
        ASSERT_EQ(cols.size(), LogFormat::kColumnCount);
        for (size_t c = 0; c < cols.size(); ++c) {
            const LogFormat::ColumnDef& def = LogFormat::kColumns[c];
            EXPECT_EQ(cols[c].name, Lang(def.nameKey)) << c;
            if (def.unitKey) {
                EXPECT_EQ(cols[c].unit, Lang(def.unitKey)) << c;
            }
        }
    }
    // Clears the loaded language so the tests that follow start without one.
    vt::ClearLanguage();
}

TEST(ColumnNames, OtherFilesAndMissingTextsKeepTheFilesNames) {
    TempDir dir;
    // Device code one past the panel's: the same layout, but not the panel's own format, so the
    // names stored in it must stay.
    const std::string foreign = MakeFile(dir, "russian.lng", LogFormat::kDeviceCode + 1);
    const std::string own = MakeFile(dir, "russian.lng", LogFormat::kDeviceCode);
    const auto russian = Columns(own);
    // Baseline: read under Russian, the panel's first column carries the Russian text for its key.
    ASSERT_EQ(russian[0].name, Lang(u"DB_PARAM_00"));

    LoadShippedLanguage("english.lng");
    EXPECT_EQ(Columns(foreign)[0].name, russian[0].name) << "another device's file";
    EXPECT_EQ(Columns(foreign)[0].unit, russian[0].unit);

    vt::ClearLanguage();  // a language without the column texts
    // With no texts to look up, the panel's own file falls back to the names and units stored in
    // it, here the Russian ones.
    const auto kept = Columns(own);
    for (size_t c = 0; c < kept.size(); ++c) {
        EXPECT_EQ(kept[c].name, russian[c].name) << c;
        EXPECT_EQ(kept[c].unit, russian[c].unit) << c;
    }
}
