/*
 * Checks the platform layer's file, clock and system-information helpers against the real file
 * system and kernel, with each file test in its own temporary folder. The file tests cover
 * creation reporting, private permission bits, refusal of symbolic links and repeated folder
 * creation. The clock test swaps the wall clock through its test seam and puts the real one back
 * before reading it.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "support/temp_env.h"

namespace {

// The first append creates the file and sets created; the second finds the file there and clears
// it. Masking st_mode with 0777 keeps only the permission bits, which must be owner read and
// write. A second remove fails because nothing is left, and an empty path is refused.
TEST(Files, AppendCreatesPrivateFileAndReportsCreation) {
    rztest::TempDir dir;
    std::string p = dir.file("log.txt");
    bool created = false;
    ASSERT_TRUE(platform::AppendFile(p, "ab", 2, &created));
    EXPECT_TRUE(created);
    ASSERT_TRUE(platform::AppendFile(p, "cd", 2, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(rztest::ReadFile(p), "abcd");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(platform::RemoveFile(p));
    EXPECT_FALSE(platform::RemoveFile(p));
    EXPECT_FALSE(platform::AppendFile("", "x", 1));
}

TEST(Files, AppendNeverFollowsSymlinks) {
    rztest::TempDir dir;
    std::string target = dir.file("target"), link = dir.file("link"), dangling = dir.file("dangling");
    rztest::WriteFile(target, "orig");
    // One link points at a real file and one at nothing. Both appends must fail, the target keeps
    // its text, and the dangling link's target is never created.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(platform::AppendFile(link, "x", 1));
    EXPECT_FALSE(platform::AppendFile(dangling, "x", 1));
    EXPECT_EQ(rztest::ReadFile(target), "orig");
    EXPECT_FALSE(rztest::Exists(dir.file("nothing")));
}

TEST(Files, DirectoriesAreCreatedPrivateWithParents) {
    rztest::TempDir dir;
    std::string p = dir.file("a/b/c");
    ASSERT_TRUE(platform::CreateDirectoryPath(p));
    ASSERT_TRUE(platform::CreateDirectoryPath(p)) << "existing folder is fine";
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform::EnsurePrivateDirectory(p + "/"));
    std::string open = dir.file("open");
    // mkdir's mode is reduced by the umask, so chmod sets 0777 afterwards to make sure others may
    // write the folder.
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    EXPECT_FALSE(platform::EnsurePrivateDirectory(open)) << "a folder others may write is refused";
    std::string link = dir.file("linkdir");
    ASSERT_EQ(::symlink(p.c_str(), link.c_str()), 0);
    EXPECT_FALSE(platform::EnsurePrivateDirectory(link));
}

TEST(Files, CreationTimeIsNearNow) {
    rztest::TempDir dir;
    std::string p = dir.file("f");
    rztest::WriteFile(p, "x");
    int64_t t = 0;
    ASSERT_TRUE(platform::FileCreationTime(p, &t));
    // Allows five seconds either way between the file's creation time and the current time.
    EXPECT_LE(std::llabs(t - static_cast<int64_t>(::time(nullptr))), 5);
    EXPECT_FALSE(platform::FileCreationTime(dir.file("none"), &t));
}

int64_t Fixed() { return 1234567; }

TEST(Clock, WallClockSeamAndMonotonicClock) {
    platform::SetWallClockForTest(Fixed);
    EXPECT_EQ(platform::WallClockSeconds(), 1234567);
    // Passing nullptr puts the real clock back. The 1.9 ms bound after a 2 ms sleep leaves room
    // for timer rounding.
    platform::SetWallClockForTest(nullptr);
    EXPECT_GT(platform::WallClockSeconds(), 1600000000);
    double a = platform::MonotonicMs();
    ::usleep(2000);
    EXPECT_GE(platform::MonotonicMs() - a, 1.9);
    platform::LocalTime lt = platform::GetLocalTime();
    EXPECT_GE(lt.year, 2024);
    EXPECT_TRUE(lt.month >= 1 && lt.month <= 12);
}

TEST(SysInfo, ReportsKernelMemoryAndProcessors) {
    platform::KernelVersion kv;
    ASSERT_TRUE(platform::GetKernelVersion(&kv));
    EXPECT_GE(kv.major, 3);
    EXPECT_FALSE(kv.release.empty());
    platform::MemoryStatus m;
    ASSERT_TRUE(platform::GetMemoryStatus(&m));
    EXPECT_GT(m.totalPhys, 0u);
    EXPECT_LE(m.availPhys, m.totalPhys);
    EXPECT_LE(m.memoryLoad, 100u);
    EXPECT_NE(platform::AffinityMaskLow8(), 0u);
    EXPECT_FALSE(platform::ModulePath().empty());
}

}  // namespace
