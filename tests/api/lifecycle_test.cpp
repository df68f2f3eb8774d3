/*
 * Tests the driver's start and stop exports and the frame that wraps each device export. Each
 * fixture test begins with the driver stopped, the log reset and no simulated scanners. It points
 * SAVEPATH at a fresh temp folder through a temp registry key, then calls RZInitializeDriver and
 * RZTerminateDriver. It checks the global driver pointers, the control id, the library's client
 * count and log settings, and the exact trace lines written to RZDrv.txt. Allocation failures are
 * injected through a global hook driven by g_failAt, and library start failures through
 * QuorvixLibrary::FailNextInitializeForTest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <stdexcept>
#include <thread>

#include "api/driver_lifecycle.h"
#include "api/export_frame.h"
#include "core/debug_print.h"
#include "core/driver_config.h"
#include "core/os_layer.h"
#include "imaging/Interface.h"
#include "imaging/JPGCommon.h"
#include "platform/alloc.h"
#include "sim/scanner_set.h"
#include "support/temp_env.h"

using rztest::ReadFile;

namespace {

// Each test gets its own temp folder and registry key, so logs and settings never leak between
// tests.
class DriverTest : public ::testing::Test {
protected:
    // Stopping first removes whatever an earlier test left running; a stop while already down
    // returns 0, as a later test checks.
    void SetUp() override {
        RZTerminateDriver();
        ResetDriverLogForTest();
        sim::ScannerSet::Instance().Clear();   // no scanner: the traces below hold no device's lines
    }
    // Both failure hooks are cleared before the stop, so the stop and the next test run without a
    // failure left pending by this one.
    void TearDown() override {
        platform::SetAllocFailHook(nullptr);
        QuorvixLibrary::FailNextInitializeForTest(0);
        RZTerminateDriver();
        ResetDriverLogForTest();
    }
    // SAVEPATH always comes first and points at the temp folder; callers append whole value lines
    // ending in CRLF, e.g. "\"DEBUGLEVEL\"=dword:00000001\r\n".
    void Configure(const std::string& values) {
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n" + values);
    }
    std::string Log() const { return ReadFile(dir.file("RZDrv.txt")); }
    // Lines of the log with their prefixes removed (lines without prefixes stay whole).
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        // Matches a prefix such as "1f-2a:12.345 : " (two hex fields, a number, three decimals);
        // lines without this shape pass through unchanged.
        std::regex prefix("^[0-9a-f]+-[0-9a-f]+:[0-9]+\\.[0-9]{3} : ");
        for (auto& l : rztest::SplitCrLf(Log())) out.push_back(std::regex_replace(l, prefix, ""));
        return out;
    }
    // A half-built driver, with some pointers set and some null, satisfies neither DriverDown nor
    // DriverUp.
    static bool DriverDown() { return !g_pDeviceManager && !g_pMemoryPool && !g_pQuorvixLibrary; }
    static bool DriverUp() { return g_pDeviceManager && g_pMemoryPool && g_pQuorvixLibrary; }

    // dir is declared before reg because reg is built from dir, and members initialize in
    // declaration order.
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
};

struct IdCase {
    uint32_t argument;
    uint16_t id;
};

// The id is the low 16 bits unless those are zero, then the high 16 bits: 0x00010000 gives 1,
// 0xABCD0003 gives 3, 0 gives 0.
TEST_F(DriverTest, ControlIdIsTheLowHalfElseTheHighHalf) {
    const IdCase cases[] = {{0x00010000u, 1}, {0xABCD0003u, 3}, {0x00000003u, 3}, {0u, 0},
                            {0xFFFF0000u, 0xFFFF}, {0x1234ABCDu, 0xABCD}};
    for (const IdCase& c : cases) {
        EXPECT_EQ(ControlIdFromArgument(c.argument), c.id);
        // There is no stop between rows, so this also checks that a start while running still
        // updates the id.
        ASSERT_EQ(RZInitializeDriver(c.argument), 0);
        EXPECT_EQ(g_wControlId, c.id) << std::hex << c.argument;
    }
    // Every call sets it again, also without a terminate between.
    ASSERT_EQ(RZInitializeDriver(0x00070000u), 0);
    EXPECT_EQ(g_wControlId, 7);
}

TEST_F(DriverTest, SecondInitializeDoesNotReadTheConfigurationAgain) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    // The key changes while the driver runs; the second start returns 0 but does not read it.
    Configure("\"DEBUGLEVEL\"=dword:00000003\r\n");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    EXPECT_EQ(DebugLevel(), 1u);
    ASSERT_EQ(RZTerminateDriver(), 0);
    ASSERT_EQ(RZInitializeDriver(1), 0);   // after terminate the change takes effect
    EXPECT_EQ(DebugLevel(), 3u);
    ASSERT_EQ(RZTerminateDriver(), 0);

    // Exact matches, including the trailing space after the entry name. Three entries come from
    // three calls, but only the two real starts write a header.
    int headers = 0, entries = 0;
    for (auto& l : Texts()) {
        headers += l == "============Debug Start============";
        entries += l == "=> RZInitializeDriver ";
    }
    EXPECT_EQ(headers, 2) << "one header per driver start";
    EXPECT_EQ(entries, 3);
}

TEST_F(DriverTest, RepeatedInitializeKeepsPoolAndLibrary) {
    ASSERT_EQ(RZInitializeDriver(1), 0);
    MemoryPool* pool = g_pMemoryPool;
    QuorvixLibrary* lib = g_pQuorvixLibrary;
    DeviceManager* manager = g_pDeviceManager;
    // The record is taken before the second start, to show that start neither replaces nor resets
    // the pool.
    void* record = pool->Alloc(32);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(RZInitializeDriver(2), 0);
    EXPECT_EQ(g_pMemoryPool, pool);
    EXPECT_EQ(g_pQuorvixLibrary, lib);
    EXPECT_EQ(g_pDeviceManager, manager) << "the manager enumerates again instead";
    EXPECT_EQ(pool->RowOf(record), 0) << "a record handed out before is still releasable";
    pool->Free(record);
    EXPECT_EQ(pool->Used(), 0u);
}

TEST_F(DriverTest, TerminateTwiceReturnsZeroAndWritesItsLinesEachTime) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    EXPECT_EQ(RZTerminateDriver(), 0);
    EXPECT_TRUE(DriverDown());
    EXPECT_EQ(RZTerminateDriver(), 0);
    EXPECT_TRUE(DriverDown());
    auto t = Texts();
    // The last four lines must be the two entry and exit pairs, in order, with nothing after them.
    ASSERT_GE(t.size(), 4u);
    std::vector<std::string> tail(t.end() - 4, t.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"=> RZTerminateDriver", "<= RZTerminateDriver ret=0",
                                              "=> RZTerminateDriver", "<= RZTerminateDriver ret=0"}));
    // The second pair goes through the direct path: the logger is closed by then.
    EXPECT_NE(Log().find("\r\n=> RZTerminateDriver\r\n<= RZTerminateDriver ret=0\r\n"), std::string::npos);
}

TEST_F(DriverTest, InitializeTracesItsLinesAfterTheHeader) {
    // BUFFERED_LOG is off, so lines reach the file in the order they were traced.
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    ASSERT_EQ(RZInitializeDriver(0x10000), 0);
    ASSERT_EQ(RZTerminateDriver(), 0);
    auto t = Texts();
    // find gives t.size() for a missing line, so the strict chain down to t.size() also proves
    // that all four lines were found.
    auto at = [&](const std::string& s) { return std::find(t.begin(), t.end(), s) - t.begin(); };
    auto start = at("============Debug Start============"), entry = at("=> RZInitializeDriver "),
         lib = at("*** Use Quorvix static library."), exit = at("<= RZInitializeDriver ret=0");
    EXPECT_LT(start, entry);
    EXPECT_LT(entry, lib);
    EXPECT_LT(lib, exit);
    EXPECT_LT(exit, static_cast<long>(t.size()));
}

TEST_F(DriverTest, UnknownHandleGivesNoDeviceWithBothTraceLines) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    bool ran = false;
    // The body only records that it ran; every call below must fail with -2019 without invoking
    // it.
    auto body = [&](DeviceContext&, int32_t&) {
        ran = true;
        return true;
    };
    // SetUp cleared all scanners, so no device has handle 5.
    HDevice h = 5;
    EXPECT_EQ(RunDeviceExport("RZDeviceStatus", &h, body), -2019);
    EXPECT_EQ(RunDeviceExport("RZStartJob", &h, body), -2019);
    EXPECT_EQ(RunDeviceExport("RZShadingCalibration", &h, body), -2019);
    // A null handle pointer is traced as HDevice = 0.
    EXPECT_EQ(RunDeviceExport("RZReadPushButton", nullptr, body), -2019) << "null handle pointer, never read";
    EXPECT_FALSE(ran);
    ASSERT_EQ(RZTerminateDriver(), 0);
    // Driver down: still -2019, except RZTerminateDevice's 0.
    EXPECT_EQ(RunDeviceExport("RZDeviceStatus", &h, body), -2019);
    // Once the driver is down, RZTerminateDevice is the one export shown to return 0 for an
    // unknown handle.
    EXPECT_EQ(RunDeviceExport("RZTerminateDevice", &h, body, true), 0);
    EXPECT_FALSE(ran);

    auto t = Texts();
    // The spacing and wording differ per export (no space after the arrow for RZStartJob, "out =",
    // no RZ on ShadingCalibration), and the match is exact. std::search requires these eight lines
    // to be consecutive.
    std::vector<std::string> want = {"=> RZDeviceStatus -------> HDevice = 5",     "<= RZDeviceStatus ret=-2019",
                                     "=>RZStartJob -------> HDevice = 5",          "<=RZStartJob out = -2019",
                                     "=> ShadingCalibration -------> HDevice = 5", "<= ShadingCalibration ret=-2019",
                                     "=> RZReadPushButton -------> HDevice = 0",   "<= RZReadPushButton ret=-2019"};
    EXPECT_NE(std::search(t.begin(), t.end(), want.begin(), want.end()), t.end());
    std::vector<std::string> down = {"=> RZDeviceStatus -------> HDevice = 5", "<= RZDeviceStatus ret=-2019",
                                     "=> RZTerminateDevice -------> HDevice = 5", "<= RZTerminateDevice ret=0"};
    ASSERT_GE(t.size(), 4u);
    // The calls made while the driver is down must be the last four lines of the log.
    EXPECT_TRUE(std::equal(down.begin(), down.end(), t.end() - 4));
}

// A minimal context holding only the two fields that RunExportBody and GetLastStatus read.
struct Ctx {
    int32_t lLastStatus = 0;
    int32_t lLastMessage = 0;
};

struct BodyCase {
    const char* name;
    int32_t lastStatus, lastMessage;
    // One of the enum values in the test below.
    int kind;   // what the body does
    int32_t want;
};

// The rows fix the precedence of the result. Success gives 0. A negative code set by the body
// wins. Otherwise lLastStatus is used, then lLastMessage, then -2999. For example, status -2015
// with message -3101 and a bare stop gives -2015. std::bad_alloc gives -2006 even when a status is
// set.
TEST(ExportFrame, BodyResultsAndBoundaryCatches) {
    enum { Succeed, StopWithCode, StopBare, ThrowInt, ThrowFailure, ThrowBool, ThrowText, ThrowBadAlloc, ThrowOther,
           StopPositive };
    const BodyCase cases[] = {
        {"success", -5, -6, Succeed, 0},
        {"own code", -2015, 0, StopWithCode, -2005},
        {"last status", -2015, -3101, StopBare, -2015},
        {"last message", 0, -3101, StopBare, -3101},
        {"no reason at all", 0, 0, StopBare, -2999},
        // Nothing in the driver throws these: they are foreign throws like any other.
        {"thrown int", 0, 0, ThrowInt, -2999},
        {"thrown failure without code", -2013, 0, ThrowFailure, -2013},
        {"thrown flag", 0, -2033, ThrowBool, -2999},
        {"thrown text", 0, 0, ThrowText, -2999},
        {"allocation", -2013, 0, ThrowBadAlloc, -2006},
        {"anything else", 0, 0, ThrowOther, -2999},
        {"positive code is no status", 0, 0, StopPositive, -2999},
    };
    for (const BodyCase& c : cases) {
        // Aggregate order: lLastStatus first, then lLastMessage.
        Ctx ctx{c.lastStatus, c.lastMessage};
        int32_t r = RunExportBody(&ctx, [&](Ctx&, int32_t& code) -> bool {
            switch (c.kind) {
            case Succeed: return true;
            case StopWithCode: code = -2005; return false;
            case StopBare: return false;
            case ThrowInt: throw -2001;
            // A DriverFailure carrying code 0 falls back to lLastStatus, as the -2013 row shows.
            case ThrowFailure: throw DriverFailure{0};
            case ThrowBool: throw false;
            case ThrowText: throw "Bad stage";
            case ThrowBadAlloc: throw std::bad_alloc();
            case ThrowOther: throw std::runtime_error("x");
            // Positive codes are ignored; with no status or message set, the result is -2999.
            case StopPositive: code = 123; return false;
            }
            // Reached by no listed kind; it only gives the lambda a return on every path.
            return true;
        });
        EXPECT_EQ(r, c.want) << c.name;
    }
}

// flag is set to 0 when the code comes from lLastStatus and to 1 when it comes from lLastMessage.
// It starts at 9 to prove it gets written.
TEST(ExportFrame, GetLastStatusTellsStatusFromMessage) {
    Ctx ctx{-2015, -3101};
    uint8_t flag = 9;
    int32_t code = 0;
    EXPECT_EQ(GetLastStatus(&ctx, &flag, &code), 1);
    EXPECT_EQ(code, -2015);
    EXPECT_EQ(flag, 0);
    ctx.lLastStatus = 0;
    EXPECT_EQ(GetLastStatus(&ctx, &flag, &code), 1);
    EXPECT_EQ(code, -3101);
    EXPECT_EQ(flag, 1);
    // A null flag pointer still returns 1.
    EXPECT_EQ(GetLastStatus(&ctx, nullptr, &code), 1);
}

// Index of the allocation that FailAt fails; the size argument is ignored. Both allocation tests
// share it.
unsigned long g_failAt;
bool FailAt(size_t, unsigned long n) { return n == g_failAt; }

// Every allocation the start makes, failed in turn, gives -2006 and leaves the
// driver down; the next start then works.
TEST_F(DriverTest, AllocationFailureUndoesEverything) {
    int failures = 0;
    // Each pass fails one allocation further in; once g_failAt passes the number of allocations a
    // start makes, the start succeeds and the loop ends. The cap of 50 bounds the loop.
    for (g_failAt = 0; g_failAt < 50; ++g_failAt) {
        platform::SetAllocFailHook(FailAt);
        int32_t r = RZInitializeDriver(1);
        // The hook is removed at once so the checks and the stop allocate normally.
        platform::SetAllocFailHook(nullptr);
        if (r == 0) break;
        ++failures;
        EXPECT_EQ(r, -2006) << "failing allocation " << g_failAt;
        EXPECT_TRUE(DriverDown()) << "failing allocation " << g_failAt;
        // A stop after a failed start must also return 0.
        EXPECT_EQ(RZTerminateDriver(), 0);
    }
    EXPECT_GE(failures, 3) << "manager, pool and library object";
    EXPECT_TRUE(DriverUp());
    EXPECT_EQ(RZTerminateDriver(), 0);
    ASSERT_EQ(RZInitializeDriver(1), 0);
    EXPECT_TRUE(DriverUp());
}

TEST_F(DriverTest, LoggerThatCannotBeMadeFallsBackToDirectLines) {
    Configure("\"DEBUGLEVEL\"=dword:00000001\r\n");
    // Failing index 0 still lets the start return 0; the log must then hold unprefixed lines.
    g_failAt = 0;   // the ring buffer is the first allocation of the start
    platform::SetAllocFailHook(FailAt);
    int32_t r = RZInitializeDriver(1);
    platform::SetAllocFailHook(nullptr);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(RZTerminateDriver(), 0);
    std::string log = Log();
    // rfind with position 0 tests whether the log begins with the header.
    EXPECT_EQ(log.rfind("============Debug Start============\r\n", 0), 0u) << "no prefixes without a logger";
    EXPECT_NE(log.find("\r\n<= RZInitializeDriver ret=0\r\n"), std::string::npos);
}

// A library that cannot start leaves nothing behind: no driver objects, no library client,
// no library log; the next start works.
TEST_F(DriverTest, LibraryThatCannotStartLeavesTheDriverDown) {
    Configure("\"DEBUGLEVEL\"=dword:00000005\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    // A baseline, since other clients may already be counted in this process.
    const int32_t clients = qxInitializeCount();
    // The library's -4001 becomes -2023 from the driver, and the raw value shows up in the trace.
    QuorvixLibrary::FailNextInitializeForTest(-4001);
    EXPECT_EQ(RZInitializeDriver(1), -2023);
    EXPECT_TRUE(DriverDown());
    EXPECT_EQ(qxInitializeCount(), clients);
    // The failed start leaves the library's log level at 0 and writes no library log file.
    EXPECT_EQ(jpgGetLogLevel(), 0u);
    EXPECT_FALSE(rztest::Exists(dir.file("QXJPGDebugLog.Log")));
    EXPECT_EQ(RZInitializeDriver(1), 0);
    EXPECT_TRUE(DriverUp());
    EXPECT_EQ(qxInitializeCount(), clients + 1);
    ASSERT_EQ(RZTerminateDriver(), 0);
    EXPECT_EQ(qxInitializeCount(), clients);
    auto t = Texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "*** Quorvix initialize fail lRet = -4001"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "<= RZInitializeDriver ret=-2023"), t.end());
}

// The driver's start makes it one client of the library (its stop, and the object's
// destructor after it, count down once) and sets the library's log: the driver's level from
// 5 on, else off; SAVEPATH as its folder; off without a usable SAVEPATH.
TEST_F(DriverTest, LibraryClientAndLogFollowTheDriver) {
    // A second client keeps the library's count above zero, so the checks show that the driver
    // removes only its own client; TerminateLib at the end balances it.
    InitializeLib();  // another client of the library in this process
    const int32_t clients = qxInitializeCount();
    struct Row {
        const char* values;
        uint32_t level;
        bool folder;
    } rows[] = {{"\"DEBUGLEVEL\"=dword:00000004\r\n", 0, true},
                {"\"DEBUGLEVEL\"=dword:00000005\r\n", 5, true},
                {"\"DRIVERLEVEL\"=dword:00000007\r\n", 7, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.values);
        Configure(r.values);
        ASSERT_EQ(RZInitializeDriver(1), 0);
        EXPECT_EQ(qxInitializeCount(), clients + 1);
        EXPECT_EQ(jpgGetLogLevel(), r.level);
        // The folder is SAVEPATH with a trailing slash added.
        EXPECT_EQ(jpgGetLogFolder(), dir.path() + "/");
        ASSERT_EQ(RZTerminateDriver(), 0);
        EXPECT_EQ(qxInitializeCount(), clients) << "one client less, not two";
    }
    // SAVEPATH names a link: the driver writes no files, and the library none either.
    rztest::TempDir other;
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(other.path().c_str(), link.c_str()), 0);
    // Written directly rather than through Configure, which would point SAVEPATH back at dir.
    reg.WriteDriverKey("\"SAVEPATH\"=\"" + link + "\"\r\n\"DEBUGLEVEL\"=dword:00000005\r\n");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    EXPECT_EQ(jpgGetLogLevel(), 0u);
    ASSERT_EQ(RZTerminateDriver(), 0);
    TerminateLib();
}

// Many starts and stops in one process while another thread keeps logging.
TEST_F(DriverTest, ManyCyclesWithConcurrentTraceLines) {
    Configure("\"DEBUGLEVEL\"=dword:00000002\r\n");
    std::atomic<bool> stop{false};
    // The writer traces, registers and unregisters its thread on every pass, across every start
    // and stop below.
    std::thread writer([&] {
        while (!stop) {
            DebugPrint(2, "background line");
            LogRegisterThread(OsCurrentThreadId());
            LogUnregisterThread(OsCurrentThreadId());
        }
    });
    for (int i = 0; i < 20; ++i) {
        // i + 1 gives each cycle a different, non-zero control id.
        ASSERT_EQ(RZInitializeDriver(static_cast<uint32_t>(i + 1)), 0);
        ASSERT_EQ(RZTerminateDriver(), 0);
    }
    stop = true;
    writer.join();
    bool bare = false;
    // The whole log is read after the writer joins; the flag must stay false even with lines
    // written from both threads.
    rztest::SplitCrLf(Log(), &bare);
    EXPECT_FALSE(bare);
}

}  // namespace
