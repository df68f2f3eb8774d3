// Misuse of the job calls and faults at job start: every call ends, statuses are
// failures where the job failed, and a second job runs afterwards.
#include <atomic>

#include "scan_e2e_fixture.h"
#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

constexpr uint32_t kPixels = 512, kLines = 300;

void StartJob(App& app, uint16_t ctrlMode, uint32_t controlId = 1) {
    OpenFirst(app, controlId);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(2, kPixels, kLines, 1);
    sp.CtrlMode = ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
}

std::vector<uint8_t> Sheet(uint32_t sheet, uint32_t side = 0) { return ExpectedPage(sheet, side, kPixels, kLines, 1); }

}  // namespace

// A page that RZStopScan ended is not ended again: the repeated stop returns at once and
// the next page is the next sheet, whether the job waits before each sheet or not.
TEST(JobRobustnessE2E, RepeatedStopScanEndsAndTheJobGoesOn) {
    for (uint16_t ctrlMode : {uint16_t(1), uint16_t(0)}) {
        SCOPED_TRACE(ctrlMode);
        RunScenario("count = 1\nserial = RESTOP" + std::to_string(ctrlMode) + "\nsheets = 3\n", [&](const std::string&) {
            App app;
            StartJob(app, ctrlMode);
            PageResult first = ScanPage(app, 32768);
            EXPECT_EQ(first.stopResult, 0);
            EXPECT_TRUE(first.bytes == Sheet(0));
            EXPECT_EQ(RZStopScan(7, &app.h, 0), 0);
            EXPECT_EQ(RZStopScan(7, &app.h, 0), 0);
            EXPECT_TRUE(JobRunning(app));
            PageResult second = ScanPage(app, 32768);
            EXPECT_EQ(second.stopResult, 0);
            EXPECT_TRUE(second.bytes == Sheet(1));
            const int32_t stopped = RZStopJob(0, &app.h);
            EXPECT_EQ(stopped, EndAnswer(sim::ScannerSet::Instance().At(0)->SheetsFed(), 2));
            EXPECT_FALSE(JobRunning(app));
        });
    }
}

// A cancel after the page has ended ends the job (its IO thread ends it either way): the
// next page starts a new job and is a whole sheet, never an empty page of the ended one.
TEST(JobRobustnessE2E, CancelAfterThePageEndedEndsTheJob) {
    for (uint16_t ctrlMode : {uint16_t(1), uint16_t(0)}) {
        SCOPED_TRACE(ctrlMode);
        RunScenario("count = 1\nserial = RECANCEL" + std::to_string(ctrlMode) + "\nsheets = 4\n", [&](const std::string&) {
            App app;
            StartJob(app, ctrlMode);
            PageResult first = ScanPage(app, 32768);
            EXPECT_EQ(first.stopResult, 0);
            EXPECT_TRUE(first.bytes == Sheet(0));
            auto scanner = sim::ScannerSet::Instance().At(0);
            // The cancel says whether it dropped sheets the job had read ahead.
            const int32_t cancelled = RZStopScan(7, &app.h, 1);
            EXPECT_EQ(cancelled, EndAnswer(scanner->SheetsFed(), 1));
            EXPECT_FALSE(JobRunning(app));
            // A job that scans ahead may have read (and the cancel dropped) every sheet left:
            // one more sheet makes the next page's sheet known.
            if (scanner->PaperLeft() == 0) scanner->LoadPaper(1);
            const uint32_t sheet = scanner->SheetsFed();
            if (ctrlMode == 1) {
                EXPECT_EQ(sheet, 1u);   // a job waiting before each sheet fed no other
            }
            PageResult next = ScanPage(app, 32768);
            EXPECT_EQ(next.startResult, 0);
            EXPECT_EQ(next.stopResult, 0);
            EXPECT_TRUE(next.bytes == Sheet(sheet));
            const int32_t stopped = RZStopJob(0, &app.h);
            EXPECT_EQ(stopped, EndAnswer(scanner->SheetsFed(), sheet + 1));
            EXPECT_FALSE(JobRunning(app));
        });
    }
}

// Re-enumeration with another control ID during a job stops the job, whether the IO
// thread waits before its next sheet (page mode) or scans ahead; the new handle scans a
// second job with the new control ID.
TEST(JobRobustnessE2E, ReinitializeWithAnotherControlIdDuringAJobEnds) {
    for (uint16_t ctrlMode : {uint16_t(1), uint16_t(0)}) {
        SCOPED_TRACE(ctrlMode);
        RunScenario("count = 1\nserial = REINIT" + std::to_string(ctrlMode) + "\nsheets = 40\n", [&](const std::string&) {
            App app;
            StartJob(app, ctrlMode);
            // The page is taken in one block and not stopped before the driver starts again.
            PageResult first;
            app.page = &first;
            CurrentApp() = &app;
            ASSERT_EQ(RZStartScan(7, &app.h, Callback, 0x7fffffff), 0);
            {
                std::unique_lock<std::mutex> g(app.m);
                app.cv.wait(g, [&] { return app.done; });
            }
            EXPECT_TRUE(first.bytes == Sheet(0));
            ASSERT_EQ(RZInitializeDriver(0x1234), 0);
            App again;
            StartJob(again, 1, 0x1234);
            PageResult next = ScanPage(again, 32768);
            ASSERT_EQ(next.startResult, 0);
            EXPECT_EQ(next.stopResult, 0);
            // A job that scanned ahead took some sheets with it: the next page is a later sheet.
            bool match = false;
            for (uint32_t sheet = 1; sheet < 40 && !match; ++sheet) match = next.bytes == Sheet(sheet);
            EXPECT_TRUE(match);
            if (ctrlMode == 1) {
                EXPECT_TRUE(next.bytes == Sheet(1));
            }
            EXPECT_EQ(RZStopJob(0, &again.h), 0);
        });
    }
}

// RZStopJob from the application's thread while the read path records the page's
// failure: the last status is shared between them (the thread checker watches it).
TEST(JobRobustnessE2E, StopJobWhileThePageFailsOnTheCallbackThread) {
    RunScenario("count = 1\nserial = RACE\nsheets = 2\nfault = gone op=read type=0 sheet=0 skip=1\n",
                [](const std::string&) {
                    App app;
                    StartJob(app, 0);
                    // Relaxed flags only: nothing orders the two threads but the driver itself.
                    static std::atomic<bool> failed{false}, release{false};
                    const RZImageCallback waitOnFailure = [](uint32_t, HDevice*, uint8_t*, uint32_t, int32_t, int32_t,
                                                             CallbackStatus* s) -> int32_t {
                        if (s->lEvent[0] >= 0 || s->lEvent[0] == kEndOfPage) return 0;
                        failed.store(true, std::memory_order_relaxed);
                        while (!release.load(std::memory_order_relaxed)) usleep(1000);
                        return 1;
                    };
                    ASSERT_EQ(RZStartScan(7, &app.h, waitOnFailure, 16384), 0);
                    while (!failed.load(std::memory_order_relaxed)) usleep(1000);
                    release.store(true, std::memory_order_relaxed);
                    EXPECT_LT(RZStopJob(0, &app.h), 0);
                    EXPECT_FALSE(JobRunning(app));
                });
}

// Driver-wide, opening and stopping calls from inside the callback refuse with -2001 and change
// nothing: the contexts, the status record and the job stay, the page arrives whole and
// the job goes on to its next sheet.
TEST(JobRobustnessE2E, CallsFromInsideTheCallbackAreRefusedAndChangeNothing) {
    RunScenario("count = 1\nserial = INSIDE2\nsheets = 3\n", [](const std::string&) {
        App app;
        StartJob(app, 1);
        std::vector<int32_t> inside;
        app.inside = [&] {
            if (!inside.empty()) return;
            HDevice again = 0;
            inside = {RZTerminateDriver(),         RZInitializeDriver(0x4321),  RZStopScan(7, &app.h, 1),
                      RZStopJob(7, &app.h),        RZTerminateDevice(7, &app.h), RZResetDevice(7, &app.h),
                      RZInitializeDevice(7, nullptr, &again)};
            EXPECT_EQ(again, 0u);
        };
        PageResult page = ScanPage(app, 8192);
        app.inside = nullptr;
        EXPECT_EQ(inside, std::vector<int32_t>(7, -2001));
        EXPECT_EQ(page.stopResult, 0);
        EXPECT_TRUE(page.bytes == Sheet(0));
        EXPECT_TRUE(JobRunning(app));
        PageResult next = ScanPage(app, 8192);
        EXPECT_TRUE(next.bytes == Sheet(1));
        EXPECT_EQ(RZStopJob(0, &app.h), 0);
        EXPECT_FALSE(JobRunning(app));
    });
}

namespace {
// Two scanners whose callbacks each stop the other's page, both at their first block.
struct CrossPage {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> bytes;
    bool over = false;
    bool stopped = false;      // its callback has made its stop
    int32_t stopResult = 1;
};
HDevice g_cross[2];
CrossPage* g_crossPages = nullptr;
std::atomic<int> g_crossArrived{0};

int32_t CrossCallback(uint32_t, HDevice* handle, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    const int i = handle == &g_cross[0] ? 0 : 1;
    CrossPage& p = g_crossPages[i];
    if (!p.stopped) {
        p.stopped = true;
        ++g_crossArrived;
        for (int k = 0; k < 5000 && g_crossArrived < 2; ++k) usleep(1000);
        p.stopResult = RZStopScan(7, &g_cross[1 - i], 0);
    }
    std::lock_guard<std::mutex> g(p.m);
    if (buffer && size != 0xFFFFFFFFu) p.bytes.insert(p.bytes.end(), buffer, buffer + size);
    for (int32_t e : status->lEvent)
        if (e == kEndOfPage || e == kEndOfScan || e < 0) p.over = true;
    if (!buffer && size == 0xFFFFFFFFu) p.over = true;
    p.cv.notify_all();
    return p.over ? 1 : 0;
}
}  // namespace

// The callbacks of two scanners' pages stop each other's page at the same moment: each stop
// waits for the other page's callback, so the second one is refused with -2001 rather than
// both waiting for ever. The page stopped (the refused callback's) ends with its end or its
// error form, the other arrives whole, and both scanners then scan their next page whole.
TEST(JobRobustnessE2E, CallbacksStoppingEachOthersPagesNeverWaitForEachOther) {
    RunScenario("count = 2\nserial = CROSS\nsheets = 4\n", [](const std::string&) {
        ASSERT_EQ(RZInitializeDriver(1), 0);
        DeviceListHead* list = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
        ASSERT_EQ(count, 2u);
        ASSERT_EQ(RZInitializeDevice(0, list->pFirst->pszAddress, &g_cross[0]), 0);
        ASSERT_EQ(RZInitializeDevice(0, list->pFirst->pNext->pszAddress, &g_cross[1]), 0);
        RZMemFree(0, list);
        for (HDevice& h : g_cross) {
            ASSERT_EQ(RZStartJob(0, &h, 0, 0), 0);
            ScanParameter sp = Record(2, kPixels, kLines, 1);
            ASSERT_EQ(RZSetParameter(0, &h, &sp), 0);
        }
        CrossPage pages[2];
        g_crossPages = pages;
        for (HDevice& h : g_cross) ASSERT_EQ(RZStartScan(7, &h, CrossCallback, 4096), 0);
        for (CrossPage& p : pages) {
            std::unique_lock<std::mutex> g(p.m);
            ASSERT_TRUE(p.cv.wait_for(g, std::chrono::seconds(15), [&] { return p.over; }));
        }
        const int refused = pages[0].stopResult == -2001 ? 0 : 1;
        EXPECT_EQ(pages[refused].stopResult, -2001);
        EXPECT_EQ(pages[1 - refused].stopResult, 0);
        // The stop made ended the page of the refused callback; the other page, whose stop
        // was refused, went on to its end.
        EXPECT_TRUE(pages[1 - refused].bytes == Sheet(0));
        const std::vector<uint8_t> whole = Sheet(0);
        const std::vector<uint8_t>& cut = pages[refused].bytes;
        EXPECT_LE(cut.size(), whole.size());
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
        for (HDevice& h : g_cross) EXPECT_EQ(RZStopScan(7, &h, 0), 0);

        // Each scanner goes on with its next sheet.
        for (int i = 0; i < 2; ++i) {
            App app;
            app.h = g_cross[i];
            PageResult next = ScanPage(app, 8192);
            EXPECT_EQ(next.stopResult, 0);
            EXPECT_TRUE(next.bytes == Sheet(1)) << "scanner " << i;
            auto vs = sim::ScannerSet::Instance().At(size_t(i));
            const int32_t stopped = RZStopJob(0, &app.h);
            EXPECT_EQ(stopped, EndAnswer(vs->SheetsFed(), 2)) << "scanner " << i;
        }
    });
}
