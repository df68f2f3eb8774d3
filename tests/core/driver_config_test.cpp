/*
 * Tests how ReadDriverConfig turns the driver key of a temporary registry file into savePath,
 * logPath, debug level, buffering and the DELETELOG day count. XDG_STATE_HOME points inside the
 * temporary folder, so the default save folder is state/rzdrv/ there. A table covers a missing
 * key, an empty key, level merging, SAVEPATH separators and wrong value types. Further cases check
 * the mode of the default folder, an overlong SAVEPATH, and a default folder that others can
 * write.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "support/temp_env.h"

namespace {

struct ConfigCase {
    const char* name;
    // Besides the values listed, the sentinel "NOKEY" writes only an unrelated key, so no driver
    // key exists.
    const char* registry;   // "" = no driver key; otherwise the value lines; @DIR@ replaced by the folder
    const char* savePath;   // expected; "@DIR@/" = the folder plus '/', "DEFAULT" = per-user default
    uint32_t level;
    bool buffered;
    uint32_t deleteDays;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigTest : public ::testing::TestWithParam<ConfigCase> {
protected:
    // The "logs" folder serves the SeparatorAppended and SeparatorKept rows, whose SAVEPATH must
    // name a folder that exists.
    void SetUp() override {
        ::setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
        ::mkdir(dir.file("logs").c_str(), 0700);   // a folder named by SAVEPATH must exist
    }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
};

std::string Replace(std::string s, const std::string& what, const std::string& with) {
    // Every occurrence is replaced, for example each @DIR@ in a SAVEPATH line.
    for (size_t p; (p = s.find(what)) != std::string::npos;) s.replace(p, what.size(), with);
    return s;
}

TEST_P(ConfigTest, ResolvesValuesAndDefaults) {
    const ConfigCase c = GetParam();
    std::string values = Replace(c.registry, "@DIR@", dir.path());
    if (std::string(c.registry) == "NOKEY")
        reg.Write("[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"DEBUGLEVEL\"=dword:00000009\r\n");
    else
        reg.WriteDriverKey(values);
    DriverConfig cfg = ReadDriverConfig();
    std::string want = c.savePath;
    if (want == "DEFAULT") want = dir.file("state") + "/rzdrv/";
    want = Replace(want, "@DIR@", dir.path());
    EXPECT_EQ(cfg.savePath, want);
    // logPath is savePath plus RZDrv.txt, or empty when there is no savePath.
    EXPECT_EQ(cfg.logPath, want.empty() ? "" : want + "RZDrv.txt");
    EXPECT_EQ(cfg.debugLevel, c.level);
    EXPECT_EQ(cfg.buffered, c.buffered);
    EXPECT_EQ(cfg.deleteLogDays, c.deleteDays);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigTest,
    ::testing::Values(
        ConfigCase{"KeyMissing", "NOKEY", "/", 0, true, 0},
        ConfigCase{"KeyWithoutValues", "", "DEFAULT", 0, true, 0},
        ConfigCase{"LargerLevelWins", "\"DEBUGLEVEL\"=dword:00000002\r\n\"DRIVERLEVEL\"=dword:00000005\r\n", "DEFAULT",
                   5, true, 0},
        ConfigCase{"LevelsCompareUnsigned", "\"DEBUGLEVEL\"=dword:ffffffff\r\n\"DRIVERLEVEL\"=dword:00000005\r\n",
                   "DEFAULT", 0xFFFFFFFFu, true, 0},
        ConfigCase{"Unbuffered", "\"BUFFERED_LOG\"=dword:00000000\r\n", "DEFAULT", 0, false, 0},
        ConfigCase{"SeparatorAppended", "\"SAVEPATH\"=\"@DIR@/logs\"\r\n\"DELETELOG\"=dword:00000007\r\n", "@DIR@/logs/",
                   0, true, 7},
        ConfigCase{"SeparatorKept", "\"SAVEPATH\"=\"@DIR@/logs/\"\r\n", "@DIR@/logs/", 0, true, 0},
        ConfigCase{"EmptySavePath", "\"SAVEPATH\"=\"\"\r\n", "/", 0, true, 0},
        ConfigCase{"StringWhereNumberExpected", "\"DEBUGLEVEL\"=\"3\"\r\n", "DEFAULT", 0, true, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ConfigTest, DefaultFolderIsCreatedPrivate) {
    reg.WriteDriverKey("\"DEBUGLEVEL\"=dword:00000001\r\n");
    DriverConfig cfg = ReadDriverConfig();
    struct stat st;
    ASSERT_EQ(::stat(cfg.savePath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The default folder is created with owner-only access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ConfigTest, OverlongSavePathMeansNoLogFile) {
    // A 300-character path component gives no save path and no log file, but the level is still
    // read.
    reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "/" + std::string(300, 'd') + "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n");
    DriverConfig cfg = ReadDriverConfig();
    EXPECT_TRUE(cfg.savePath.empty());
    EXPECT_TRUE(cfg.logPath.empty());
    EXPECT_EQ(cfg.debugLevel, 1u);
}

}  // namespace

namespace {
TEST_F(ConfigTest, DefaultFolderOthersCanWriteIsNotUsed) {
    std::string folder = dir.file("state") + "/rzdrv";
    ASSERT_EQ(::mkdir(dir.file("state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // chmod sets the exact mode, because mkdir's mode is reduced by the umask.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    reg.WriteDriverKey("\"DEBUGLEVEL\"=dword:00000001\r\n");
    DriverConfig cfg = ReadDriverConfig();
    // A default folder that others can write is refused outright, so both paths stay empty.
    EXPECT_TRUE(cfg.logPath.empty());
    EXPECT_TRUE(cfg.savePath.empty());
}
}  // namespace
