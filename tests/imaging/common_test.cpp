// Library log, allocation with retries, channel positions, SetDebugLog and the life cycle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Interface.h"
#include "imaging/JPGCommon.h"
#include "quorvix.h"
#include "support/temp_env.h"

namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, which the
// tests take to mean nothing was logged there.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own temporary folder; path is where the log lands under its default file name
// when that folder is set.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        dir = tmp.path();
        path = dir + "/QXJPGDebugLog.Log";
    }
    // Turns logging off after every test so no later test writes into this test's folder; as
    // PathRules shows, the empty argument also sets the folder back to "./".
    void TearDown() override { SetDebugLog(0, ""); }
    rztest::TempDir tmp;
    std::string dir, path;
};

// Each row sets a level and asks whether a message of the given level would be written. Under
// level 5, messages 3 and 5 pass and 6 and 7 do not, and level 0 lets nothing through.
TEST_F(LogFolder, LevelTest) {
    struct Row {
        uint32_t logLevel, messageLevel;
        bool written;
    } rows[] = {{5, 0x80000003, true}, {5, 0x80000007, false}, {0x80000001, 0x80000009, true},
                {0, 0x80000001, false}, {5, 0x00000005, true}, {5, 0x00000006, false}};
    for (const Row& r : rows) {
        jpgSetLogLevel(r.logLevel);
        // Printing both values in hex names the failing row.
        EXPECT_EQ(jpgLogWanted(r.messageLevel), r.written) << std::hex << r.logLevel << " " << r.messageLevel;
    }
    // Sets the level back so later tests start quiet.
    jpgSetLogLevel(0);
}

TEST_F(LogFolder, WritesStampedLinesPrivately) {
    // A folder given with its trailing slash is stored unchanged.
    ASSERT_EQ(SetDebugLog(5, (dir + "/").c_str()), 0);
    EXPECT_EQ(jpgGetLogFolder(), dir + "/");
    // The text goes through printf-style formatting; with the empty second argument it goes to the
    // default file in the set folder.
    jpgDebugLog(0x80000003, "", "", "[%s:%d] %s hello %d\n", "Unit", 7, "fn", 42);
    // Level 7 is above the set level 5, so none of this line may reach the file.
    jpgDebugLog(0x80000007, "", "", "hidden\n");
    const std::string text = readFile(path);
    EXPECT_NE(text.find("[Unit:7] fn hello 42\n"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find(" => [Unit:7]"), std::string::npos);  // the time stamp before the message
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: the file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A folder that does not exist yet is created with owner-only access, and a slash is added to the
// stored name.
TEST_F(LogFolder, FolderIsCreatedPrivate) {
    const std::string sub = dir + "/sub";
    ASSERT_EQ(SetDebugLog(5, sub.c_str()), 0);
    EXPECT_EQ(jpgGetLogFolder(), sub + "/");
    struct stat st {};
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Level 0 creates nothing.
    rmdir(sub.c_str());
    SetDebugLog(0, sub.c_str());
    EXPECT_NE(stat(sub.c_str(), &st), 0);
}

// The log file's name is already taken by a symbolic link to another file; logging must not write
// through it, so that file keeps its text.
TEST_F(LogFolder, SymlinkIsNotFollowed) {
    const std::string victim = dir + "/victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    SetDebugLog(5, dir.c_str());
    jpgDebugLog(0x80000001, "", "", "through the link\n");
    EXPECT_EQ(readFile(victim), "keep");
    unlink(victim.c_str());
}

// The folder is held to the rules of the driver's save folder: a real folder (never reached
// through a link) that only its owner may write to, unless it is sticky. A file that is not a
// private one of this user's is not written to.
TEST_F(LogFolder, OnlyAPrivateRealFolderTakesTheLog) {
    const std::string real = dir + "/real", viaLink = dir + "/link", shared = dir + "/open", sticky = dir + "/sticky";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), viaLink.c_str()), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // mkdir's mode is filtered by the umask, so chmod afterwards sets the exact world-writable
    // mode.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
    // 01777 is world-writable with the sticky bit set.
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    struct Row {
        std::string folder, file;
        bool written;
    } rows[] = {{viaLink, real + "/QXJPGDebugLog.Log", false},
                {viaLink + "/", real + "/QXJPGDebugLog.Log", false},
                {shared, shared + "/QXJPGDebugLog.Log", false},
                {sticky, sticky + "/QXJPGDebugLog.Log", true},
                {real, real + "/QXJPGDebugLog.Log", true}};
    for (const Row& r : rows) {
        // SetDebugLog returns 0 even for a refused folder, so a refusal shows only as a missing
        // line in the file.
        ASSERT_EQ(SetDebugLog(5, r.folder.c_str()), 0);
        jpgDebugLog(0x80000001, "", "", "line for %s\n", r.folder.c_str());
        // Each row logs its own folder name, so a line left by an earlier row cannot make a later
        // row pass.
        const bool found = readFile(r.file).find("line for " + r.folder + "\n") != std::string::npos;
        EXPECT_EQ(found, r.written) << r.folder;
    }
    // A second name for the log file (a hard link) is not written through.
    const std::string file = real + "/QXJPGDebugLog.Log", other = dir + "/other";
    // The log file now has a second name and a link count of 2.
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    SetDebugLog(5, real.c_str());
    jpgDebugLog(0x80000001, "", "", "through a second name\n");
    EXPECT_EQ(readFile(file).find("through a second name"), std::string::npos);
    unlink(other.c_str());
}

TEST_F(LogFolder, OverLongFolderIsRefused) {
    const std::string longText = dir + "/" + std::string(200, 'a');
    // The call still returns 0, but logging is switched off (level 0) and nothing is created.
    ASSERT_EQ(SetDebugLog(5, longText.c_str()), 0);
    EXPECT_EQ(jpgGetLogLevel(), 0u);
    struct stat st {};
    EXPECT_NE(stat(longText.c_str(), &st), 0);
    // Nor is a cut-down version of it created.
    EXPECT_NE(stat((dir + "/" + std::string(143 - dir.size() - 1, 'a')).c_str(), &st), 0);
}

// Level 0 changes only the stored folder and creates nothing. In these rows a last part with a dot
// is dropped as a file name, a last part without one is kept and given a slash, and no folder part
// at all gives "./".
TEST(SetDebugLogFolder, PathRules) {
    struct Row {
        const char* in;
        const char* folder;
    } rows[] = {{"/var/tmp/scan.log", "/var/tmp/"},  {"/var/tmp/logs", "/var/tmp/logs/"},
                {"/var/tmp/logs/", "/var/tmp/logs/"}, {"/home/u/.local/state/rzdrv", "/home/u/.local/state/rzdrv/"},
                {"", "./"},                          {"debug.log", "./"},
                {"/x.log", "/"}};
    for (const Row& r : rows) {
        SetDebugLog(0, r.in);
        EXPECT_EQ(jpgGetLogFolder(), r.folder) << r.in;
    }
}

// The second argument names the file logged into. The first write finds that file over-sized,
// empties it and starts it with a notice and a start-time line; the second write only appends.
TEST_F(LogFolder, OversizedLogIsEmptiedOnceThroughTheSameFile) {
    // A sparse 300 MiB file from an earlier run (no real disk use), under a name this process
    // has not logged to yet.
    const std::string big = dir + "/Oversized.Log";
    { std::ofstream(big) << "old"; }
    // Extends the file to 300 << 20 = 314572800 bytes without writing data.
    ASSERT_EQ(truncate(big.c_str(), 300ll << 20), 0);
    SetDebugLog(5, dir.c_str());
    jpgDebugLog(0x80000001, "Oversized.Log", "", "first\n");
    jpgDebugLog(0x80000001, "Oversized.Log", "", "second\n");
    const std::string text = readFile(big);
    // rfind from position 0 tests that the text starts with the notice.
    EXPECT_EQ(text.rfind("Delete the previous log data.\n", 0), 0u);
    EXPECT_NE(text.find("=> Start time:\t"), std::string::npos);
    EXPECT_NE(text.find("first\n"), std::string::npos);
    EXPECT_NE(text.find("second\n"), std::string::npos);
    // Searching only after "first" shows the start-time line was written once, before the first
    // message.
    EXPECT_EQ(text.find("Start time", text.find("first")), std::string::npos);  // one start line
    // Under 4096 bytes shows the old 300 MiB were thrown away, not kept.
    EXPECT_LT(text.size(), 4096u);
    unlink(big.c_str());
}

// ---- allocation with retries ----
int gAttempts = 0, gFailFirst = 0;
std::vector<unsigned> gSleeps;
// Counts every allocation attempt and fails the first gFailFirst of them.
bool failHook(size_t, unsigned long) { return ++gAttempts <= gFailFirst; }
// Records each pause instead of sleeping, so the test does not wait.
void sleepHook(unsigned ms) { gSleeps.push_back(ms); }

// A 4121439-byte request that always fails is tried 51 times with 50 pauses of 50; one byte more
// is tried 11 times with 10 pauses of 200; a small request failing twice succeeds on its third try
// after two pauses.
TEST(AllocateRetry, AttemptsAndPauses) {
    struct Row {
        size_t size;
        int failFirst;
        int attempts;
        size_t sleeps;
        unsigned pause;
        bool ok;
    } rows[] = {{4121439, 1000, 51, 50, 50, false},
                {4121440, 1000, 11, 10, 200, false},
                {100, 2, 3, 2, 50, true},
                {100, 0, 1, 0, 0, true}};
    qxSetSleepHook(sleepHook);
    for (const Row& r : rows) {
        gAttempts = 0;
        gFailFirst = r.failFirst;
        gSleeps.clear();
        // The hook is in place only around this one call, so every counted attempt belongs to it.
        qxSetAllocFailHook(failHook);
        void* p = jpgAllocateRetry(r.size);
        qxSetAllocFailHook(nullptr);
        EXPECT_EQ(p != nullptr, r.ok);
        EXPECT_EQ(gAttempts, r.attempts) << r.size;
        EXPECT_EQ(gSleeps.size(), r.sleeps);
        for (unsigned s : gSleeps) EXPECT_EQ(s, r.pause);
        qxFree(p);
    }
    // Restores real sleeping for later tests.
    qxSetSleepHook(nullptr);
}

// Each row asks where the colour channels sit for a channel count and order code: code 3 with
// three channels gives 2,1,0 and code 5 gives 1,2,3. Two channels and code 6 are refused with -2
// and leave the array alone; one channel fills only the first entry, while three channels also
// write 0 to the fourth.
TEST(ChannelSequence, Positions) {
    struct Row {
        int channels, code, ret;
        int pos[4];
    } rows[] = {{3, 0, 1, {0, 1, 2, 0}}, {3, 1, 1, {0, 1, 2, 0}}, {4, 2, 1, {0, 1, 2, 3}},
                {3, 3, 1, {2, 1, 0, 0}}, {4, 4, 1, {2, 1, 0, 3}}, {3, 5, 1, {1, 2, 3, 0}},
                {1, 3, 1, {0, -1, -1, -1}}, {2, 0, -2, {-1, -1, -1, -1}}, {3, 6, -2, {-1, -1, -1, -1}}};
    for (const Row& r : rows) {
        // Preset to -1 so entries the call does not write stay visible.
        int32_t pos[4] = {-1, -1, -1, -1};
        EXPECT_EQ(jpgGetRGBChannelSequence(r.channels, r.code, pos), r.ret);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pos[i], r.pos[i]) << r.channels << "/" << r.code << " " << i;
    }
    EXPECT_EQ(jpgGetRGBChannelSequence(3, 0, nullptr), -2);
}

// Both allocation pairs give writable memory and report 0 on free, for null too.
TEST(Memory, RoutinesAndNullFree) {
    void* a = AllocateMemory(100);
    void* g = GlobalAllocateMemory(100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(g, nullptr);
    memset(a, 1, 100);
    EXPECT_EQ(FreeMemory(a), 0);
    EXPECT_EQ(GlobalFreeMemory(g), 0);
    EXPECT_EQ(FreeMemory(nullptr), 0);
    EXPECT_EQ(GlobalFreeMemory(nullptr), 0);
}


// Large freed blocks serve the next request of at least half their size; the failure hook still
// decides first, and the library's termination frees what is kept.
TEST(Memory, LargeFreedBlocksServeLikeSizedRequests) {
    // Drops any block an earlier test left kept, so the block reused below is the one freed here.
    qxReleaseKeptBlocks();
    const size_t big = size_t(4) << 20;
    void* a = qxAlloc(big);
    ASSERT_NE(a, nullptr);
    qxFree(a);
    // A large enough kept block exists, yet this request fails: the hook is asked before any kept
    // block is handed out.
    qxSetAllocFailHook([](size_t, unsigned long) { return true; });
    EXPECT_EQ(qxAlloc(big - 1000), nullptr);
    qxSetAllocFailHook(nullptr);
    void* small = qxAlloc(big / 2 - 1);  // under half: fresh memory, the block stays kept
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, a);
    // 4 MiB minus 1000 is at least half the kept block, so that block itself is returned.
    void* b = qxAlloc(big - 1000);
    EXPECT_EQ(b, a);
    memset(b, 7, big - 1000);  // the whole request is usable
    qxFree(small);
    qxFree(b);
    // Leaves nothing kept for later tests.
    qxReleaseKeptBlocks();
}
TEST(RequestRecord, LayoutFromRawBytes) {
    // The record as a caller's raw bytes: little-endian fields at their offsets.
    uint8_t raw[269] = {};
    // Only the bytes set here are non-zero; each expectation reads one field back from its offset.
    raw[29] = 0x84;
    raw[36] = 0x10;
    raw[37] = 0x27;  // Pixel 10000
    raw[185] = 0xF6;
    raw[186] = 0x09;  // ImageWidth 2550
    raw[233] = 0x20;  // JPEGDecodePosY 32
    // DoCrop and OutImage.cropFlags[0] both read back as 1 from this one byte while the bytes
    // around it are zero, so both names cover offset 183.
    raw[183] = 1;
    NiRecord ni;
    // The record is exactly as long as the raw bytes, so copying them in fixes every field at its
    // offset.
    static_assert(sizeof ni == sizeof raw, "size");
    memcpy(&ni, raw, sizeof raw);
    // Packed fields are copied out before comparing (no references to unaligned members).
    const int scanMode = ni.InImage.ScanMode, pixel = ni.InImage.Pixel, width = ni.OutImage.ImageWidth;
    const int posY = ni.Jpeg.JPEGDecodePosY, crop = ni.DoCrop, cropView = ni.OutImage.cropFlags[0];
    EXPECT_EQ(scanMode, 0x84);
    EXPECT_EQ(pixel, 10000);
    EXPECT_EQ(width, 2550);
    EXPECT_EQ(posY, 32);
    EXPECT_EQ(crop, 1);
    EXPECT_EQ(cropView, 1);
}

}  // namespace

namespace {
// Two threads log 2000 lines each at once; every line must come out whole, none may be lost, and
// at most one start-time line may appear.
TEST_F(LogFolder, TwoThreadsWriteWholeLines) {
    SetDebugLog(5, dir.c_str());
    auto work = [](int who) {
        for (int i = 0; i < 2000; ++i) jpgDebugLog(0x80000001, "", "", "[%s:%d] %s line %d of %d\n", "T", who, "f", i, who);
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    SetDebugLog(0, "");
    std::istringstream in(readFile(path));
    std::string line;
    int lines = 0, starts = 0;
    while (std::getline(in, line)) {
        if (line.find("Start time") != std::string::npos) ++starts;
        if (line.find("line ") == std::string::npos) continue;
        ++lines;
        // A whole message: the stamp, then "[T:n] f line i of n" with the same n twice.
        int who = 0, i = 0, who2 = 0;
        // The stamp comes first, so parsing starts at the message's own opening bracket.
        const size_t at = line.find("[T:");
        ASSERT_NE(at, std::string::npos) << line;
        // All three numbers parse only if the line holds one whole message.
        ASSERT_EQ(sscanf(line.c_str() + at, "[T:%d] f line %d of %d", &who, &i, &who2), 3) << line;
        // A line spliced from two threads' messages would show two different thread numbers here.
        EXPECT_EQ(who, who2);
    }
    // 2 threads × 2000 lines each.
    EXPECT_EQ(lines, 4000);
    EXPECT_LE(starts, 1);
}
}  // namespace
