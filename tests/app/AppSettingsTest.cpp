#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "AppPaths.h"
#include "AppSettings.h"

namespace fs = std::filesystem;

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("ats-settings-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        AppPaths::SetExecutableDirForTesting(dir.string());
    }
    void TearDown() override {
        AppPaths::SetExecutableDirForTesting("");
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(AppSettingsTest, FirstStartWritesDefaults) {
    CAppSettings s;
    EXPECT_EQ(s.Load(), 1);
    fs::path file = dir / "CPL-QUORVEL5T.bin";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 1491u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::u16string(s.m_szLanguage), u"russian.lng");
    EXPECT_EQ(std::u16string(s.m_szPort), u"COM1");
    EXPECT_EQ(s.m_nTimeout, 500);
}
