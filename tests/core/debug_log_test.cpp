/*
 * Tests the driver's debug log from start to finish. Each test writes a driver key whose SAVEPATH
 * is a temporary folder, opens the log with LoadDriverConfig, writes with DebugPrint or
 * DebugHexDump, closes with CloseDriverLog and reads RZDrv.txt back. The fixture resets the log
 * state around every test and removes any injected clock, so no open log, level or fake time
 * carries from one test into the next. The checks cover the exact line format, filtering by level,
 * returned byte counts, the 256-byte line cap, indentation for registered threads, ring
 * wrap-around under concurrent writers, hex dumps, file safety, registry errors and DELETELOG
 * ageing.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "core/os_layer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/temp_env.h"

using rztest::ReadFile;
using rztest::SplitCrLf;

namespace {

// Lowercase hex with no leading zeros, the form the log prefix uses for process and thread ids;
// for example, 4660 becomes "1234".
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

class LogTest : public ::testing::Test {
protected:
    // Resetting first matters because the configuration is read only once per start, as
    // ConfigurationIsReadOncePerStart shows.
    void SetUp() override { ResetDriverLogForTest(); }
    void TearDown() override {
        ResetDriverLogForTest();
        // DeleteLogTest injects FakeNow as the wall clock, and later tests must see real time
        // again.
        platform::SetWallClockForTest(nullptr);
    }
    // Driver key with SAVEPATH = the temporary folder plus the given values.
    void Configure(const std::string& values) {
        // SAVEPATH comes first so that RZDrv.txt and any dump files land in this test's temporary
        // folder.
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n" + values);
    }
    std::string LogPath() const { return dir.file("RZDrv.txt"); }
    // Lines written after the start header (and registry notes).
    std::vector<std::string> BodyLines() {
        bool bare = false;
        // SplitCrLf sets bare when any line lacks CR LF, and BodyLines checks that at once.
        auto lines = SplitCrLf(ReadFile(LogPath()), &bare);
        EXPECT_FALSE(bare) << "every line ends in CR LF";
        std::vector<std::string> out;
        bool afterHeader = false;
        for (auto& l : lines) {
            if (afterHeader) out.push_back(l);
            // The header ends at the "CPU frequency : " line. Everything after it is body, so
            // registry notes written before that line are not counted.
            if (l.find("CPU frequency : ") != std::string::npos) afterHeader = true;
        }
        // Skip the optional driver-module line.
        if (!out.empty() && out[0].find("Driver dll (") != std::string::npos) out.erase(out.begin());
        return out;
    }
    // The prefix of a line of this thread, level-independent.
    std::string PrefixRe(int blanks = 0) const {
        // The pattern is pid-tid, then seconds with three decimal places, " : " and the indent.
        // For example, "^4d2-4d3:[0-9]+\.[0-9]{3} : " with no blanks. Only lines from the calling
        // thread match.
        return "^" + Hex(OsCurrentProcessId()) + "-" + Hex(OsCurrentThreadId()) + ":[0-9]+\\.[0-9]{3} : " +
               std::string(blanks, ' ');
    }
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
};

// One parameter row: the DEBUGLEVEL to write, and whether BUFFERED_LOG is 1 or 0.
struct LevelCase {
    uint32_t level;
    bool buffered;
};

// gtest uses this to print a row in failure messages, for example "2 buffered".
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.level << (c.buffered ? " buffered" : " direct"); }

class LogLevelTest : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelTest, WritesExactLineFormatUpToItsLevel) {
    const LevelCase c = GetParam();
    // Only one digit is appended after seven zeros, so the level must be from 0 to 9 to keep the
    // dword at eight hex digits.
    Configure("\"DEBUGLEVEL\"=dword:0000000" + std::to_string(c.level) + "\r\n\"BUFFERED_LOG\"=dword:0000000" +
              (c.buffered ? "1" : "0") + "\r\n");
    LoadDriverConfig();
    EXPECT_EQ(DebugLevel(), c.level);
    // DebugPrint returns the bytes it wrote, or 0 when the message's level is above the configured
    // one.
    int n1 = DebugPrint(1, "one %d", 1);
    int n2 = DebugPrint(2, "two %s", "x");
    int n3 = DebugPrint(3, "three");
    CloseDriverLog();

    if (c.level == 0) {
        EXPECT_EQ(n1, 0);
        EXPECT_FALSE(rztest::Exists(LogPath())) << "level 0 touches no file";
        return;
    }
    std::string all = ReadFile(LogPath());
    auto head = SplitCrLf(all);
    ASSERT_GE(head.size(), 2u);
    // Both header lines carry the same prefix as normal lines.
    EXPECT_TRUE(std::regex_search(head[0], std::regex(PrefixRe() + "============Debug Start============$")));
    EXPECT_TRUE(std::regex_search(head[1], std::regex(PrefixRe() + "Date: [0-9]+/[0-9]+/[0-9]+ [0-9]{2}:[0-9]{2}:[0-9]{2}$")));

    auto body = BodyLines();
    std::vector<std::string> want = {"one 1"};
    if (c.level >= 2) want.push_back("two x");
    ASSERT_EQ(body.size(), want.size()) << all;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(std::regex_match(body[i], std::regex(PrefixRe() + want[i]))) << body[i];
    // The count includes the prefixes and CR LF.
    size_t firstLen = body[0].size() + 2;
    // For example, with a prefix of 24 characters, "one 1" gives 29 characters plus CR LF, so n1
    // is 31.
    EXPECT_EQ(n1, static_cast<int>(firstLen));
    // The exact size of n2 is not checked here, only that level 2 lets the second line through.
    EXPECT_EQ(n2 != 0, c.level >= 2);
    EXPECT_EQ(n3, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLevelTest,
                         ::testing::Values(LevelCase{0, true}, LevelCase{0, false}, LevelCase{1, true},
                                           LevelCase{1, false}, LevelCase{2, true}, LevelCase{2, false}),
                         [](const auto& i) {
                             return "Level" + std::to_string(i.param.level) + (i.param.buffered ? "Buffered" : "Direct");
                         });

TEST_F(LogTest, HeaderListsMachineFacts) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    LoadDriverConfig();
    CloseDriverLog();
    std::string all = ReadFile(LogPath());
    for (const char* item : {"Process ID: ", "Linux: Version ", "MemoryStatus.dwMemoryLoad : ",
                             "MemoryStatus.ullTotalPhys : ", "MemoryStatus.ullAvailExtendedVirtual : ",
                             "CPU Family ", "CPU count : ", "CPU frequency : "})
        EXPECT_NE(all.find(item), std::string::npos) << item;
    // The process id appears in hex and is followed directly by CR LF.
    EXPECT_NE(all.find("Process ID: " + Hex(OsCurrentProcessId()) + "\r\n"), std::string::npos);
}

TEST_F(LogTest, LongLineIsCutToTheLineBudgetInBothModes) {
    for (const char* buffered : {"1", "0"}) {
        // Each mode starts from a fresh log state and a removed file, so the second pass reads
        // only its own two lines.
        ResetDriverLogForTest();
        platform::RemoveFile(LogPath());
        Configure(std::string("\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:0000000") + buffered + "\r\n");
        LoadDriverConfig();
        std::string big(1000, 'q');
        int n = DebugPrint(1, "GetLockName, Input=%s", big.c_str());
        DebugPrint(1, "after");
        CloseDriverLog();
        auto body = BodyLines();
        ASSERT_EQ(body.size(), 2u) << buffered;
        // 1000 'q' characters overflow the budget. The line is cut so that prefix, text and CR LF
        // fill exactly 256 bytes, and DebugPrint returns 256.
        EXPECT_EQ(body[0].size() + 2, 256u) << "cut line keeps CR LF within 256 bytes";
        EXPECT_EQ(n, 256);
        EXPECT_TRUE(std::regex_match(body[0], std::regex(PrefixRe() + "GetLockName, Input=q+")));
        EXPECT_TRUE(std::regex_match(body[1], std::regex(PrefixRe() + "after")));
    }
}

TEST_F(LogTest, RegisteredThreadsGetFourBlanksPerSlot) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    LoadDriverConfig();
    // Seven helper threads take slots 1..7 in turn; the eighth finds none.
    std::vector<std::thread> threads;
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    bool release = false;
    std::vector<std::string> prefix(9);
    bool eighthRegistered = true;
    for (int i = 1; i <= 8; ++i) {
        threads.emplace_back([&, i] {
            // Each thread waits under m for its turn (step == i-1), so registration and printing
            // happen strictly in the order 1 to 8.
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return step == i - 1; });
            uint32_t id = OsCurrentThreadId();
            bool ok = LogRegisterThread(id);
            if (i == 8) eighthRegistered = ok;
            prefix[i] = Hex(OsCurrentProcessId()) + "-" + Hex(id) + ":";
            DebugPrint(1, "thread %d", i);
            ++step;
            cv.notify_all();
            // Threads keep their slots until every thread has printed, so no freed slot can be
            // handed to a later thread.
            cv.wait(g, [&] { return release; });
            LogUnregisterThread(id);
        });
    }
    {
        std::unique_lock<std::mutex> g(m);
        // Release the threads only after all eight lines are written.
        cv.wait(g, [&] { return step == 8; });
        release = true;
        cv.notify_all();
    }
    for (auto& t : threads) t.join();
    // By now every thread has unregistered, and the main thread was never registered, so its line
    // has no indent.
    DebugPrint(1, "main");
    CloseDriverLog();
    EXPECT_FALSE(eighthRegistered);

    auto body = BodyLines();
    ASSERT_EQ(body.size(), 9u);
    for (int i = 1; i <= 8; ++i) {
        // Slot n indents by 4n blanks, so thread 7 has 28 blanks. The eighth thread's registration
        // fails, and its line gets no indent.
        int blanks = i <= 7 ? 4 * i : 0;
        std::regex re("^" + prefix[i] + "[0-9]+\\.[0-9]{3} : " + std::string(blanks, ' ') + "thread " +
                      std::to_string(i) + "$");
        EXPECT_TRUE(std::regex_match(body[i - 1], re)) << body[i - 1];
    }
    EXPECT_TRUE(std::regex_match(body[8], std::regex(PrefixRe() + "main")));
}

TEST_F(LogTest, SmallRingWrapsWithoutLosingOrReorderingLines) {
    Configure("\"DEBUGLEVEL\"=dword:00000002\r\n");
    // The ring is set before LoadDriverConfig opens the log. With 4 threads writing 400 lines of
    // about 60 bytes each, it wraps many times.
    SetLogRingSizeForTest(1024);   // wraps every few lines
    LoadDriverConfig();
    constexpr int kThreads = 4, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) DebugPrint(2, "T%d line %05d %s", t, i, "padding-padding-padding");
        });
    for (auto& th : threads) th.join();
    CloseDriverLog();

    int next[kThreads] = {};
    // Any pid-tid is allowed, because the lines come from four different threads.
    std::regex re("^[0-9a-f]+-[0-9a-f]+:[0-9]+\\.[0-9]{3} : T([0-9]) line ([0-9]{5}) padding-padding-padding$");
    for (auto& l : BodyLines()) {
        std::smatch mt;
        ASSERT_TRUE(std::regex_match(l, mt, re)) << "torn or foreign line: " << l;
        int t = std::stoi(mt[1]), i = std::stoi(mt[2]);
        // Each thread's numbers must run 0, 1, 2 and on with no gap. A dropped, repeated or
        // reordered line stops the check here.
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    // All 400 lines from every thread must have arrived.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST_F(LogTest, HexDumpWritesSixteenBytesPerLine) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    LoadDriverConfig();
    uint8_t data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    // 20 bytes give one full line of 16 at offset 0000, then 4 bytes at offset 0010, which is 16
    // in hex. Each byte is followed by one blank, the last one included.
    DebugHexDump(1, data, 20);
    DebugHexDump(2, data, 20);   // above the level: nothing
    CloseDriverLog();
    auto body = BodyLines();
    ASSERT_EQ(body.size(), 2u);
    EXPECT_TRUE(std::regex_match(body[0], std::regex(PrefixRe() +
                                                     "0000 : a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af ")));
    EXPECT_TRUE(std::regex_match(body[1], std::regex(PrefixRe() + "0010 : b0 b1 b2 b3 ")));
}

TEST_F(LogTest, WithoutLoggerLinesAreAppendedBare) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    LoadDriverConfig();
    CloseDriverLog();   // the level stays; lines now go straight to the file
    std::string before = ReadFile(LogPath());
    // 8 is the six characters of "late 7" plus CR LF, with no prefix.
    EXPECT_EQ(DebugPrint(1, "late %d", 7), 8);
    EXPECT_EQ(ReadFile(LogPath()), before + "late 7\r\n");
}

TEST_F(LogTest, ConfigurationIsReadOncePerStart) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    LoadDriverConfig();
    Configure("\"DEBUGLEVEL\"=dword:00000004\r\n");
    // The log is still open, so this second load keeps the level read first.
    LoadDriverConfig();
    EXPECT_EQ(DebugLevel(), 1u);
    CloseDriverLog();
    // After CloseDriverLog, the next load reads the registry again and gets 4.
    LoadDriverConfig();
    EXPECT_EQ(DebugLevel(), 4u);
}

TEST_F(LogTest, LogAndDumpFilesArePrivateAndNeverFollowSymlinks) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    std::string target = dir.file("victim");
    rztest::WriteFile(target, "keep");
    // Both the log path and the dump path are links to the same file, which must keep "keep".
    ASSERT_EQ(::symlink(target.c_str(), LogPath().c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), dir.file("dump.bin").c_str()), 0);
    LoadDriverConfig();
    DebugPrint(1, "x");
    // Each link is replaced by a private file of its own; what it pointed at stays.
    EXPECT_EQ(AppendDumpFile("dump.bin", "abc", 3), 1);
    CloseDriverLog();
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_EQ(ReadFile(dir.file("dump.bin")), "abc");
    struct stat ls;
    ASSERT_EQ(::lstat(LogPath().c_str(), &ls), 0);
    EXPECT_TRUE(S_ISREG(ls.st_mode));

    EXPECT_EQ(AppendDumpFile("cal.bin", "ab", 2), 1);
    // A second append to the same name adds to the end of the file rather than replacing it.
    EXPECT_EQ(AppendDumpFile("cal.bin", "cd", 2), 1);
    EXPECT_EQ(ReadFile(dir.file("cal.bin")), "abcd");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("cal.bin").c_str(), &st), 0);
    // Dump files are created readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(DeleteDumpFile("cal.bin"), 1);
    EXPECT_FALSE(rztest::Exists(dir.file("cal.bin")));
    // Deleting a name that no longer exists returns 0.
    EXPECT_EQ(DeleteDumpFile("cal.bin"), 0);
    // SAVEPATH + name beyond the path budget is refused, not cut.
    EXPECT_EQ(AppendDumpFile(std::string(600, 'n').c_str(), "x", 1), 0);
}

TEST_F(LogTest, SkippedRegistryLinesAreReported) {
    reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\nbroken line\r\n");
    LoadDriverConfig();
    CloseDriverLog();
    // The unparsable line is reported with its line number in the registry file and then skipped.
    // DEBUGLEVEL, read before it, still takes effect, so the log is written.
    EXPECT_NE(ReadFile(LogPath()).find("line 6: bad value line skipped"), std::string::npos);
}

// DELETELOG: the creation day against an injected "now".
int64_t g_now;
// Returns g_now, which each test sets before it installs this function with SetWallClockForTest.
int64_t FakeNow() { return g_now; }

// One ageing case: how far the injected now is from the log's creation time, the level, and
// whether the old log should be gone.
struct AgeCase {
    const char* name;
    int64_t offsetSeconds;   // now - creation
    uint32_t level;
    bool deleted;
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

class DeleteLogTest : public LogTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(DeleteLogTest, AgesTheLogByCreationDay) {
    const AgeCase c = GetParam();
    Configure("\"DEBUGLEVEL\"=dword:0000000" + std::to_string(c.level) + "\r\n\"DELETELOG\"=dword:00000007\r\n");
    // The existing log's "old line" shows whether the start kept the file or began a new one.
    rztest::WriteFile(LogPath(), "old line\r\n");
    int64_t created = 0;
    ASSERT_TRUE(platform::FileCreationTime(LogPath(), &created));
    // The offset is whole days from the creation time itself. A negative offset puts now before
    // the creation time.
    g_now = created + c.offsetSeconds;
    platform::SetWallClockForTest(FakeNow);
    LoadDriverConfig();
    CloseDriverLog();
    // Deleted means the old text is gone. Either no file exists, or a new log was started without
    // it.
    bool stillThere = rztest::Exists(LogPath()) && ReadFile(LogPath()).find("old line") != std::string::npos;
    EXPECT_EQ(stillThere, !c.deleted);
}

// Day numbers count whole UTC days, so compare against the creation day's start.
int64_t DayStartOffset(int days) { return days * 86400LL; }

// With DELETELOG = 7: 7 or 30 days old is deleted, and 6 days is kept. Level 0 keeps the file even
// at 7 days. A creation time 3 days in the future is not treated as old.
INSTANTIATE_TEST_SUITE_P(Ages, DeleteLogTest,
                         ::testing::Values(AgeCase{"SevenDays", DayStartOffset(7), 1, true},
                                           AgeCase{"SixDays", DayStartOffset(6), 1, false},
                                           AgeCase{"SevenDaysLevelZero", DayStartOffset(7), 0, false},
                                           AgeCase{"CreatedInTheFuture", -DayStartOffset(3), 1, false},
                                           AgeCase{"ThirtyDays", DayStartOffset(30), 2, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(LogTest, DeleteLogCountsCalendarDaysNotHours) {
    rztest::WriteFile(LogPath(), "x");
    int64_t created = 0;
    ASSERT_TRUE(platform::FileCreationTime(LogPath(), &created));
    // For example, with created = 100·86400 + 80000, dayStart is 8640000, the start of creation
    // day 100 in UTC.
    int64_t dayStart = created - created % 86400;
    bool older = true;
    // Created late on day D: at the very start of day D+7 the log is 7 days old.
    g_now = dayStart + 7 * 86400;
    platform::SetWallClockForTest(FakeNow);
    ASSERT_TRUE(IsFileOlderThanDays(LogPath(), 7, &older));
    EXPECT_TRUE(older);
    // One second earlier is still day D+6, so the log is not yet 7 days old, even though almost 7
    // days have passed.
    g_now = dayStart + 7 * 86400 - 1;
    ASSERT_TRUE(IsFileOlderThanDays(LogPath(), 7, &older));
    EXPECT_FALSE(older);
    // For a missing file the call fails and sets older to false.
    EXPECT_FALSE(IsFileOlderThanDays(dir.file("missing"), 7, &older));
    EXPECT_FALSE(older);
}

}  // namespace
