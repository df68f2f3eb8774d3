// Duplex sheets that the scanner never ends, and sides longer than the job's pipes may hold
// (page mode, raw road, pages of unknown length). A rear side waits in its pipe for the sheet's
// end, so the pipe grows: only within the job's limits (memory up to its memory limit, then a
// temporary file, then the sheet fails with -2006), and a sheet that only the scanner can end
// fails with -2006 once it is longer than the job can hold. The calls that end a page or the
// job return (the scenario's watchdog turns a hang into a failure), the process's memory stays
// near the job's limits (the application keeps nothing: it checks each block as it comes), and
// a page with a success status is whole.
#include "scan_e2e_fixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <sys/resource.h>

#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

constexpr uint32_t kPixels = 2544;   // gray: 2544 bytes a line
const std::string kTraced = "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n";
// A cache size that caps each pipe of a duplex job at 8 MiB of memory (half of it): the rear
// side may take 12 MiB (its pipe of 8 MiB plus a 4 MiB page), the sheet twice that.
constexpr uint32_t kSmallCache = 16 << 20;
// The largest cache size: the sheet may take 512 MiB before the job takes it as endless.
constexpr uint32_t kLargestCache = 0x20000000;
constexpr uint64_t kMiB = 1 << 20;

// A field of /proc/self/status in KiB: VmRSS now, VmHWM at its peak.
uint64_t StatusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

// One page as the application sees it: every block is compared with the side's paper as it
// comes, and nothing is kept.
struct Page {
    const std::vector<uint8_t>* paper = nullptr;
    uint64_t stopAfter = 0;   // the callback ends the page once this many bytes came (0: never)
    std::atomic<uint64_t> bytes{0};   // read by another thread while the page runs
    uint64_t firstWrong = UINT64_MAX;   // within the paper; bytes past it are not compared
    bool ended = false;                 // an end of page came
    std::vector<int32_t> failures;      // events other than the end of page
    int32_t start = 0, stop = 0;
    std::mutex m;
    std::condition_variable cv;
    bool over = false;                  // the callback answered other than 0
    bool Whole() const { return ended && bytes == paper->size() && firstWrong == UINT64_MAX; }
};
Page*& Current() {
    static Page* page = nullptr;
    return page;
}

int32_t PageCallback(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    Page& p = *Current();
    if (buffer && size != 0xFFFFFFFFu) {
        const uint64_t n = std::min<uint64_t>(size, p.paper->size() > p.bytes ? p.paper->size() - p.bytes : 0);
        if (p.firstWrong == UINT64_MAX && std::memcmp(buffer, p.paper->data() + p.bytes, size_t(n)) != 0) {
            uint64_t k = 0;
            while (k < n && buffer[k] == (*p.paper)[p.bytes + k]) ++k;
            p.firstWrong = p.bytes + k;
        }
        p.bytes += size;
    }
    int32_t answer = 0;
    for (int32_t e : status->lEvent) {
        if (e == kEndOfPage) p.ended = true;
        else if (e != 0) p.failures.push_back(e);
        if (e == kEndOfPage || e == kEndOfScan || (e < 0 && e != RZ_MSG_MULTI_FEED && e != RZ_MSG_BLANK_PAGE)) answer = 1;
    }
    if (p.stopAfter && p.bytes >= p.stopAfter) answer = 1;
    if (answer) {
        std::lock_guard<std::mutex> g(p.m);
        p.over = true;
        p.cv.notify_all();
    }
    return answer;
}

// Starts the page; `during` runs once the callback has ended it (or at once with waitForEnd
// false), then RZStopScan.
void ScanPage(HDevice& h, Page& p, bool waitForEnd = true, const std::function<void()>& during = nullptr) {
    Current() = &p;
    p.start = RZStartScan(7, &h, PageCallback, 256 * 1024);
    if (p.start != 0) return;
    if (waitForEnd) {
        std::unique_lock<std::mutex> g(p.m);
        p.cv.wait(g, [&] { return p.over; });
    }
    if (during) during();
    p.stop = RZStopScan(7, &h, 0);
}

// A driver whose rear pipe grew with the sheet would take the machine's memory within
// seconds: the scenario's process gets an allocation failure instead (not where a sanitizer
// reserves its own address space).
void LimitAddressSpace() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit r{4ull << 30, 4ull << 30};
    setrlimit(RLIMIT_AS, &r);
#endif
}

void SetUpJob(App& app, uint32_t cacheSize) {
    LimitAddressSpace();
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(2, kPixels, -1, 4);
    sp.CtrlMode = 1;   // page mode
    sp.CacheSize = cacheSize;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
}

std::string Description(int kind, uint64_t sheetLines) {
    return "count = 1\nserial = ENDLESS\nsheets = 2\nsheet-lines = " + std::to_string(sheetLines) +
           "\nduplex-mode = " + std::to_string(kind) + "\n";
}

bool LogHas(const std::string& dir, const std::string& text) {
    return rztest::ReadFile(dir + "/RZDrv.txt").find(text) != std::string::npos;
}

constexpr uint64_t kEndless = 4000000000u;

// The driver's own memory: a rear pipe of 8 MiB and the job's other pipes and buffers, far
// below what a rear side that grew with the sheet took (gigabytes within seconds).
constexpr uint64_t kMemoryBoundKb = 96 * 1024;

struct EndlessCase {
    const char* name;
    int kind;   // 6 end of file, 7 packed, 1 line-interleaved
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }
class EndlessSheet : public ::testing::TestWithParam<EndlessCase> {};

}  // namespace

// The callback stops the front page after 2 MiB, then RZStopScan: the sheet never ends, so it
// fails with -2006 once it passes what the job holds (its rear side never arrives), and the
// call returns. The next job starts with the next sheet.
TEST_P(EndlessSheet, StopScanOfTheFrontPageReturnsAndTheSheetFails) {
    const EndlessCase& c = GetParam();
    RunScenario(Description(c.kind, kEndless), [&](const std::string& dir) {
        App app;
        ASSERT_NO_FATAL_FAILURE(SetUpJob(app, kSmallCache));
        const std::vector<uint8_t> front = ExpectedPage(0, 0, kPixels, 1000, 1);
        const uint64_t before = StatusKb("VmRSS");
        Page p;
        p.paper = &front;
        p.stopAfter = 2 * kMiB;
        ScanPage(app.h, p);
        ASSERT_EQ(p.start, 0);
        EXPECT_EQ(p.stop, RZ_ERR_NO_MEMORY);
        EXPECT_GE(p.bytes, 2 * kMiB);
        EXPECT_EQ(p.firstWrong, UINT64_MAX) << "the front page is the front side's start";
        EXPECT_FALSE(JobRunning(app));
        EXPECT_LT(StatusKb("VmHWM") - before, kMemoryBoundKb) << "KiB above the start";
        EXPECT_TRUE(LogHas(dir, "IOThread: the sheet passed") || LogHas(dir, "rear pipe cannot grow"));
        EXPECT_EQ(sim::ScannerSet::Instance().At(0)->SheetsFed(), 1u);

        // The next job: the next sheet's front side.
        const std::vector<uint8_t> next = ExpectedPage(1, 0, kPixels, 100, 1);
        Page q;
        q.paper = &next;
        q.stopAfter = 64 * 1024;
        ScanPage(app.h, q);
        ASSERT_EQ(q.start, 0);
        EXPECT_EQ(q.firstWrong, UINT64_MAX);
        EXPECT_EQ(q.stop, RZ_ERR_NO_MEMORY);
        EXPECT_EQ(RZStopJob(0, &app.h), 0);
    },
                60, kTraced);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EndlessSheet,
                         ::testing::Values(EndlessCase{"eof_kind6", 6}, EndlessCase{"packed_kind7", 7},
                                           EndlessCase{"interleaved_kind1", 1}),
                         [](const ::testing::TestParamInfo<EndlessCase>& i) { return std::string(i.param.name); });

namespace {
enum class Outside { StopJob, ResetDevice, TerminateDriver };
struct OutsideCase {
    const char* name;
    Outside call;
    bool duringStopScan;   // while the application's RZStopScan waits for the sheet's end; else
                           // while the page's callback still takes the endless front page
    int32_t answer;        // of the call: a stop that cancels a running page says so, and a
                           // reset then stops there
};
void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }
class StopFromAnotherThread : public ::testing::TestWithParam<OutsideCase> {};

int32_t CallFromOutside(Outside call, HDevice& h) {
    switch (call) {
    case Outside::StopJob: return RZStopJob(0, &h);
    case Outside::ResetDevice: return RZResetDevice(0, &h);
    case Outside::TerminateDriver: return RZTerminateDriver();
    }
    return -1;
}
}  // namespace

// An EOF-duplex sheet that never ends, with the largest cache (the job would read 512 MiB of it
// before taking it as endless): RZStopJob, RZResetDevice or RZTerminateDriver from another
// thread end it at once, while the application's RZStopScan of the stopped front page waits for
// the sheet's end, or while its callback still takes the front page. Each call returns, the
// sheet is answered as cancelled, and once the call has returned no device command follows
// (the IO thread reads no more).
TEST_P(StopFromAnotherThread, TheCallsReturnAndTheIoThreadReadsNoMore) {
    const OutsideCase& c = GetParam();
    RunScenario(Description(6, kEndless), [&](const std::string& dir) {
        App app;
        ASSERT_NO_FATAL_FAILURE(SetUpJob(app, kLargestCache));
        auto vs = sim::ScannerSet::Instance().At(0);
        const std::vector<uint8_t> front = ExpectedPage(0, 0, kPixels, 1000, 1);
        Page p;
        p.paper = &front;
        p.stopAfter = c.duringStopScan ? kMiB : 0;
        std::atomic<int32_t> outside{1};
        std::thread other([&] {
            if (c.duringStopScan) {
                // Once the application's stop waits for the sheet's end.
                while (!LogHas(dir, "EndPage wait release unit packet.")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } else {
                for (;;) {
                    {
                        std::lock_guard<std::mutex> g(p.m);
                        if (p.over) break;
                    }
                    if (p.bytes >= kMiB) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            outside = CallFromOutside(c.call, app.h);
            vs->ClearCapture();
        });
        ScanPage(app.h, p, true, [&] {
            if (!c.duringStopScan) other.join();
        });
        if (other.joinable()) other.join();
        ASSERT_EQ(p.start, 0);
        EXPECT_EQ(p.firstWrong, UINT64_MAX);
        EXPECT_EQ(outside, c.answer);
        if (c.duringStopScan) {
            EXPECT_EQ(p.stop, RZ_ERR_READ_ABORTED) << "the stop from outside cut the sheet";
        } else {
            EXPECT_EQ(p.failures, std::vector<int32_t>{RZ_ERR_READ_ABORTED}) << "the page ends with its error form";
        }
        EXPECT_FALSE(LogHas(dir, "IOThread: the sheet passed")) << "cut by the stop, not by the job's limit";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(vs->Commands().empty()) << "a device command after the call returned";
        if (c.call != Outside::TerminateDriver) {
            EXPECT_FALSE(JobRunning(app));
        }
    },
                60, kTraced);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StopFromAnotherThread,
    ::testing::Values(OutsideCase{"stopjob_during_stopscan", Outside::StopJob, true, 0},
                      OutsideCase{"reset_during_stopscan", Outside::ResetDevice, true, 0},
                      OutsideCase{"terminate_during_stopscan", Outside::TerminateDriver, true, 0},
                      OutsideCase{"stopjob_during_callback", Outside::StopJob, false, RZ_ERR_READ_ABORTED},
                      OutsideCase{"reset_during_callback", Outside::ResetDevice, false, RZ_ERR_READ_ABORTED},
                      OutsideCase{"terminate_during_callback", Outside::TerminateDriver, false, 0}),
    [](const ::testing::TestParamInfo<OutsideCase>& i) { return std::string(i.param.name); });

namespace {
struct LargeCase {
    const char* name;
    int kind;
    uint32_t lines;   // of each side: 4000 lines (10 MB) pass the 8 MiB memory limit but fit the
                      // 12 MiB the side may take; 5500 lines (14 MB) do not
    bool whole;
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }
class SideBeyondTheMemoryLimit : public ::testing::TestWithParam<LargeCase> {};
}  // namespace

// A finite sheet whose rear side is longer than the memory a pipe of the job may hold: the rear
// side goes on in a temporary file and both pages arrive whole, or, past what the job lets a
// side take, the sheet fails with -2006. Either way the memory stays within the job's limits.
TEST_P(SideBeyondTheMemoryLimit, ArrivesWholeThroughAFileOrFailsWithNoMemory) {
    const LargeCase& c = GetParam();
    RunScenario(Description(c.kind, c.lines), [&](const std::string& dir) {
        App app;
        ASSERT_NO_FATAL_FAILURE(SetUpJob(app, kSmallCache));
        const std::vector<uint8_t> sides[2] = {ExpectedPage(0, 0, kPixels, c.lines, 1),
                                               ExpectedPage(0, 1, kPixels, c.lines, 1)};
        const uint64_t before = StatusKb("VmRSS");
        Page front;
        front.paper = &sides[0];
        ScanPage(app.h, front);
        ASSERT_EQ(front.start, 0);
        // A page whose delivery and stop report no failure is whole.
        if (front.failures.empty() && front.stop == 0) {
            EXPECT_TRUE(front.Whole()) << front.bytes << " bytes";
        }
        if (c.whole) {
            EXPECT_EQ(front.stop, 0);
            EXPECT_TRUE(front.failures.empty());
            Page rear;
            rear.paper = &sides[1];
            ScanPage(app.h, rear);
            ASSERT_EQ(rear.start, 0);
            EXPECT_EQ(rear.stop, 0);
            EXPECT_TRUE(rear.failures.empty());
            EXPECT_TRUE(rear.Whole()) << rear.bytes << " bytes, first wrong " << rear.firstWrong;
            EXPECT_TRUE(LogHas(dir, "rear pipe past its memory limit, now a temporary file of 12582912 bytes"));
            EXPECT_EQ(RZStopJob(0, &app.h), 0) << "the job waits for the next page";
        } else {
            const bool failed = front.stop == RZ_ERR_NO_MEMORY ||
                                std::find(front.failures.begin(), front.failures.end(), RZ_ERR_NO_MEMORY) != front.failures.end();
            EXPECT_TRUE(failed) << "the sheet fails with -2006";
            EXPECT_TRUE(LogHas(dir, "IOThread: rear pipe cannot grow") || LogHas(dir, "IOThread: the sheet passed"));
            EXPECT_FALSE(JobRunning(app));
        }
        EXPECT_LT(StatusKb("VmHWM") - before, kMemoryBoundKb) << "KiB above the start";
    },
                60, kTraced);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SideBeyondTheMemoryLimit,
                         ::testing::Values(LargeCase{"eof_kind6_in_a_file", 6, 4000, true},
                                           LargeCase{"packed_kind7_in_a_file", 7, 4000, true},
                                           LargeCase{"eof_kind6_past_the_limit", 6, 5500, false},
                                           LargeCase{"packed_kind7_past_the_limit", 7, 5500, false}),
                         [](const ::testing::TestParamInfo<LargeCase>& i) { return std::string(i.param.name); });
