// Many jobs in one process: what the driver (and the virtual scanner beside it) keeps
// between jobs must not grow with their number.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "scan_e2e_fixture.h"
#include "support/resident_set.h"

using namespace scane2e;
using rztest::ResidentKiB;
using rztest::UnderSanitizer;

// After a warm-up, the resident set stays level over further jobs. The virtual scanner's
// histories (its capture log, the gamma tables and gain blocks it received) are bounded:
// kept whole, these jobs grew it by 7 KB each.
TEST(MemoryOverJobsE2E, ResidentSetLevelsOffOverAThousandJobs) {
    // The sanitizers keep freed memory in quarantine and their own records: no measure there.
    if (UnderSanitizer()) GTEST_SKIP() << "resident set not meaningful under a sanitizer";
    RunScenario(
        "count = 1\nserial = MANYJOBS\nsheets = 5000\n",
        [](const std::string&) {
            App app;
            OpenFirst(app);
            const int kJobs = 1000, kWarmUp = 200;
            long atWarmUp = 0;
            for (int job = 1; job <= kJobs; ++job) {
                ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                ScanParameter sp = Record(2, 64, 32, 1);
                sp.CtrlMode = 1;   // one sheet per job: the job waits before a further one
                ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                PageResult page = ScanPage(app, 4096);
                ASSERT_EQ(page.startResult, 0) << job;
                ASSERT_EQ(page.bytes.size(), 64u * 32u) << job;
                ASSERT_EQ(RZStopJob(0, &app.h), 0) << job;
                if (job == kWarmUp) atWarmUp = ResidentKiB();
            }
            const long grown = ResidentKiB() - atWarmUp;
            std::printf("grown from job %d to %d: %ld KiB\n", kWarmUp, kJobs, grown);
            EXPECT_LT(grown, 2048);
        },
        300);
}

namespace {
// Counts a page's bytes and keeps none, so the resident set shows only the driver's memory.
struct CountingPage {
    std::mutex m;
    std::condition_variable cv;
    uint64_t bytes = 0;
    bool done = false;
};
CountingPage* g_counting = nullptr;

int32_t CountBlock(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    CountingPage& p = *g_counting;
    if (buffer && size != 0xFFFFFFFFu) p.bytes += size;
    bool end = false;
    for (int32_t e : status->lEvent)
        if (e == kEndOfPage || e == kEndOfScan || (e < 0 && e != RZ_MSG_MULTI_FEED)) end = true;
    if (!end) return 0;
    std::lock_guard<std::mutex> g(p.m);
    p.done = true;
    p.cv.notify_all();
    return 1;
}

uint64_t CountOnePage(App& app) {
    CountingPage page;
    g_counting = &page;
    const int32_t started = RZStartScan(7, &app.h, CountBlock, 256 * 1024);
    EXPECT_EQ(started, 0);
    if (started == 0) {
        std::unique_lock<std::mutex> g(page.m);
        page.cv.wait(g, [&] { return page.done; });
    }
    EXPECT_EQ(RZStopScan(7, &app.h, 0), 0);
    g_counting = nullptr;
    return page.bytes;
}
}  // namespace

// A device closed and opened again (or reset) between jobs makes present the ring blocks
// the last job touched: the first job after it, a Letter page at 300 dpi in colour, faults
// at most one more block in while the application keeps up (without it: 6 to 16 MiB). A
// fresh process's first open makes nothing present, and a closed device holds none of it.
// A loaded machine can hold the application back so the ring runs further ahead: the
// least of three jobs counts, each after its own reopening.
TEST(MemoryOverJobsE2E, ADeviceOpenedAgainFindsItsRingResidentAndClosingGivesItBack) {
    if (UnderSanitizer()) GTEST_SKIP() << "resident set not meaningful under a sanitizer";
    RunScenario(
        "count = 1\nserial = FIRSTJOB\nsheets = 20\n",
        [](const std::string&) {
            App app;
            const long beforeOpen = ResidentKiB();
            OpenFirst(app);
            const long atOpen = ResidentKiB() - beforeOpen;
            std::printf("the first open grew the resident set by %ld KiB\n", atOpen);
            EXPECT_LT(atOpen, 4096);
            std::string address;
            {
                DeviceListHead* list = nullptr;
                uint32_t count = 0;
                ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
                address = list->pFirst->pszAddress;
                RZMemFree(0, list);
            }
            const uint32_t pixels = 2544, lines = 3300;
            auto jobGrowth = [&] {
                const long before = ResidentKiB();
                EXPECT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                ScanParameter sp = Record(4, pixels, int32_t(lines), 1);
                sp.CtrlMode = 1;   // one sheet per job: the next job finds the rest
                EXPECT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                EXPECT_EQ(CountOnePage(app), uint64_t(pixels) * 3 * lines);
                EXPECT_EQ(RZStopJob(0, &app.h), 0);
                return ResidentKiB() - before;
            };
            const long first = jobGrowth();
            std::printf("the first job grew it by %ld KiB\n", first);

            long leastReopened = LONG_MAX, leastReset = LONG_MAX;
            for (int round = 0; round < 3; ++round) {
                const long open = ResidentKiB();
                ASSERT_EQ(RZTerminateDevice(0, &app.h), 0);
                const long released = open - ResidentKiB();
                std::printf("closing gave back %ld KiB\n", released);
                // What the ring kept resident goes with the device.
                EXPECT_GE(released, 4096);
                ASSERT_EQ(RZInitializeDevice(0, address.c_str(), &app.h), 0);
                const long grown = jobGrowth();
                std::printf("a job after opening again grew it by %ld KiB\n", grown);
                leastReopened = std::min(leastReopened, grown);
            }
            for (int round = 0; round < 3; ++round) {
                ASSERT_EQ(RZResetDevice(0, &app.h), 0);
                const long grown = jobGrowth();
                std::printf("a job after a reset grew it by %ld KiB\n", grown);
                leastReset = std::min(leastReset, grown);
            }
            EXPECT_LT(leastReopened, 5120);
            EXPECT_LT(leastReset, 5120);
        },
        60);
}
