// Jobs against calls from other threads, on a virtual scanner in this process: a page
// that has started ends with its end or its error form whatever another thread does, a
// refused call changes nothing, and calls a job refuses answer at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/debug_print.h"
#include "core/driver_globals.h"
#include "device/device_context.h"
#include "device/device_lock.h"
#include "device/device_manager.h"
#include "device/usb_io.h"
#include "rzdrv.h"
#include "sim/generated_page.h"
#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"
#include "raw_scanner_test.h"
#include "support/temp_env.h"

namespace {

constexpr uint32_t kPixels = 256;

// What the callback saw of one page.
struct Page {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> bytes;
    uint32_t blocks = 0;
    bool ended = false;       // a block with an end of page, file or scan
    bool errorForm = false;   // the error form
    int32_t failure = 0;      // its status
    uint32_t callsAfterEnd = 0;
    uint32_t pauseUs = 0;     // the callback's time per block
    std::function<void()> inside;

    bool Over() const { return ended || errorForm; }
    void WaitBlocks(uint32_t n) {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return blocks >= n || Over(); }));
    }
    bool WaitOver(std::chrono::seconds s) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, s, [&] { return Over(); });
    }
};
Page* g_page = nullptr;

int32_t Collect(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    Page& p = *g_page;
    if (p.inside) p.inside();
    if (p.pauseUs) usleep(p.pauseUs);
    std::lock_guard<std::mutex> g(p.m);
    if (p.Over()) ++p.callsAfterEnd;
    ++p.blocks;
    if (!buffer && size == RZ_CALLBACK_ERROR_SIZE) {
        p.errorForm = true;
        p.failure = status->lEvent[0];
    } else if (buffer) {
        p.bytes.insert(p.bytes.end(), buffer, buffer + size);
    }
    for (int32_t e : status->lEvent)
        if (e == RZ_EVENT_END_OF_PAGE || e == -2038 || e == -2045) p.ended = true;
    if (status->lEvent[0] < 0 && !p.ended && !p.errorForm) {
        p.errorForm = true;   // a failure on a block (JPEG forms carry it so)
        p.failure = status->lEvent[0];
    }
    p.cv.notify_all();
    return p.Over() ? RZ_CALLBACK_STOP : RZ_CALLBACK_CONTINUE;
}

ScanParameter GrayRecord(int32_t lines, uint16_t ctrlMode) { return RawGrayRecord(kPixels, lines, ctrlMode); }

std::vector<uint8_t> Sheet(uint32_t sheet, uint32_t lines) {
    std::vector<uint8_t> want(size_t(kPixels) * lines);
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < kPixels; ++x) want[y * kPixels + x] = sim::GeneratedSample(sheet, 0, x, y, 0);
    return want;
}

class JobThreads : public RawScannerTest {
protected:
    void SetUp() override {
        UseRawScanner("THREADS", 8);
        ASSERT_EQ(RZInitializeDriver(1), 0);
        ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
        ctx = g_pDeviceManager->GetDeviceByHandle(h);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        RZTerminateDriver();
        SetDeviceLockWaitMs(10000);
        RestoreConfiguration();
    }
    // The sheet the next page is scanned from (the scanners live as long as the process).
    uint32_t NextSheet() {
        auto vs = sim::ScannerSet::Instance().BySerial("THREADS");
        if (!vs) return ~0u;
        if (vs->PaperLeft() < 2) vs->LoadPaper(2);
        return vs->SheetsFed();
    }
    void StartJob(int32_t lines, uint16_t ctrlMode) {
        ASSERT_EQ(RZStartJob(0, &h, 0, 0), 0);
        ScanParameter sp = GrayRecord(lines, ctrlMode);
        ASSERT_EQ(RZSetParameter(0, &h, &sp), 0);
    }

    // A 3000-line page started and five blocks in, its callback slowed to 2 ms a block so
    // that a call from another thread meets it in its middle.
    void StartLongPage(Page& page) {
        StartJob(3000, 0);
        page.pauseUs = 2000;
        g_page = &page;
        ASSERT_EQ(RZStartScan(7, &h, Collect, 1024), 0);
        page.WaitBlocks(5);
    }
    // The long page ended once for the application and is as much of its sheet as arrived.
    void ExpectEndedPrefix(Page& page, uint32_t sheet) {
        std::lock_guard<std::mutex> g(page.m);
        EXPECT_TRUE(page.Over()) << page.blocks << " blocks, no end and no error form";
        EXPECT_EQ(page.callsAfterEnd, 0u);
        const std::vector<uint8_t> whole = Sheet(sheet, 3000);
        EXPECT_LE(page.bytes.size(), whole.size());
        EXPECT_TRUE(std::equal(page.bytes.begin(), page.bytes.end(), whole.begin()));
    }

    // Starts the job's next page into `page` and waits for its end (or its error form).
    void ScanPage(Page& page, uint32_t blockSize = 8192) {
        g_page = &page;
        ASSERT_EQ(RZStartScan(7, &h, Collect, blockSize), 0);
        ASSERT_TRUE(page.WaitOver(std::chrono::seconds(20)));
    }

    // RZStopJob once the job's pages came from the sheets before feed number `sheetsTaken`:
    // a batch job reads sheets ahead, and RZStopJob says when it dropped some.
    void StopJobAfter(uint32_t sheetsTaken) {
        const int32_t r = RZStopJob(0, &h);
        auto vs = sim::ScannerSet::Instance().BySerial("THREADS");
        ASSERT_TRUE(vs);
        EXPECT_EQ(r, vs->SheetsFed() > sheetsTaken ? RZ_ERR_READ_ABORTED : 0)
            << vs->SheetsFed() << " sheets fed, " << sheetsTaken << " taken";
    }

    // The job's next page, which must arrive whole from `sheet`; the job then ends.
    void ScanWholePageAndEndJob(uint32_t sheet, uint32_t lines) {
        Page next;
        ASSERT_NO_FATAL_FAILURE(ScanPage(next));
        EXPECT_EQ(RZStopScan(7, &h, 0), 0);
        EXPECT_TRUE(next.ended);
        EXPECT_TRUE(next.bytes == Sheet(sheet, lines));
        StopJobAfter(sheet + 1);
        g_page = nullptr;
    }

    HDevice h = 0;
    DeviceContext* ctx = nullptr;
};

// A page-mode job whose page is still open: RZStartRead without a callback is refused and
// leaves the send/read mode as it was, so RZRequestImageInfo answers at once, from the
// application's thread and from inside the callback, and the job goes on.
TEST_F(JobThreads, RefusedStartReadChangesNothingAndImageInfoAnswersAtOnce) {
    constexpr int32_t kLines = 100;
    const uint32_t sheet = NextSheet();
    StartJob(kLines, 1);
    Page page;
    int32_t insideInfo = 1;
    page.inside = [&] {
        if (insideInfo != 1) return;
        ImageInformation* info = nullptr;
        insideInfo = RZRequestImageInfo(0, &h, &info, 0);
        RZMemFree(0, info);
    };
    ASSERT_NO_FATAL_FAILURE(ScanPage(page));
    EXPECT_EQ(insideInfo, 0);

    EXPECT_EQ(RZStartRead(7, &h, nullptr, 0), RZ_ERR_BUSY);
    EXPECT_EQ(ctx->blSendReadMode, 0);
    EXPECT_EQ(ctx->blSendReadInfoOnly, 0);
    std::future<int32_t> asked = std::async(std::launch::async, [&] {
        ImageInformation* info = nullptr;
        const int32_t r = RZRequestImageInfo(0, &h, &info, 0);
        RZMemFree(0, info);
        return r;
    });
    const bool answered = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "RZRequestImageInfo waits for an IO thread that waits for the next page";
    if (!answered) RZStopScan(7, &h, 1);   // a cancel lets the IO thread end, so the test ends
    EXPECT_EQ(asked.get(), 0);
    if (!answered) return;

    EXPECT_EQ(RZStopScan(7, &h, 0), 0);
    EXPECT_TRUE(page.bytes == Sheet(sheet, kLines));
    ScanWholePageAndEndJob(sheet + 1, kLines);
}

// The job being set up holds the device lock: RZTerminateDevice on another thread is
// refused at once with -2001 and changes nothing, rather than queueing for the lock and
// failing with -2000 (which also became the job's status). The job then scans its page.
// Every call of the racing thread meets the job's flags, which the thread checker watches.
TEST_F(JobThreads, TerminateDeviceWhileTheJobIsSetUpIsRefusedAtOnce) {
    constexpr int32_t kLines = 60;
    const uint32_t sheet = NextSheet();
    StartJob(kLines, 0);
    // Another process holds the scanner: the job's set-up waits for it.
    DeviceLock other;
    ASSERT_TRUE(other.Open(ctx->Record.szLockName));
    ASSERT_EQ(other.Acquire(0), DeviceLock::Outcome::Acquired);
    SetDeviceLockWaitMs(8000);
    Page page;
    g_page = &page;
    std::atomic<bool> started{false};
    std::atomic<int32_t> startResult{1};
    std::thread app([&] {
        started = true;
        startResult = RZStartScan(7, &h, Collect, 4096);
    });
    while (!started) usleep(1000);
    usleep(300000);   // the set-up now waits for the lock
    EXPECT_EQ(RZTerminateDevice(0, &h), RZ_ERR_BUSY);
    EXPECT_TRUE(other.IsHeld());
    std::vector<int32_t> racing;
    std::atomic<bool> stopRacing{false};
    std::thread racer([&] {
        while (!stopRacing) {
            racing.push_back(RZTerminateDevice(0, &h));
            usleep(200);
        }
    });
    usleep(20000);
    other.Release();
    app.join();
    stopRacing = true;
    racer.join();
    EXPECT_EQ(startResult, 0);
    for (int32_t r : racing) EXPECT_EQ(r, RZ_ERR_BUSY);
    ASSERT_TRUE(page.WaitOver(std::chrono::seconds(20)));
    EXPECT_TRUE(page.ended);
    EXPECT_EQ(RZStopScan(7, &h, 0), 0);
    EXPECT_TRUE(page.bytes == Sheet(sheet, kLines));
    StopJobAfter(sheet + 1);
}

// Teardown from another thread in the middle of a page: whichever call it is, the page
// ends for the application, with its end or its error form, by the time the call returns,
// and nothing comes after that.
TEST_F(JobThreads, TeardownFromAnotherThreadMidPageEndsThePage) {
    struct Teardown {
        const char* name;
        std::function<int32_t(HDevice*)> call;
    };
    const Teardown kinds[] = {
        {"RZStopScan", [](HDevice* d) { return RZStopScan(7, d, 0); }},
        {"RZStopJob", [](HDevice* d) { return RZStopJob(7, d); }},
        {"RZResetDevice", [](HDevice* d) { return RZResetDevice(0, d); }},
        {"RZInitializeDriver", [](HDevice*) { return RZInitializeDriver(1); }},
        {"RZTerminateDriver", [](HDevice*) { return RZTerminateDriver(); }},
    };
    for (const Teardown& k : kinds) {
        SCOPED_TRACE(k.name);
        if (!g_pDeviceManager) {
            ASSERT_EQ(RZInitializeDriver(1), 0);
        }
        ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
        const uint32_t sheet = NextSheet();
        Page page;
        ASSERT_NO_FATAL_FAILURE(StartLongPage(page));
        EXPECT_FALSE(page.Over());
        k.call(&h);
        ExpectEndedPrefix(page, sheet);
        if (page.errorForm) {
            EXPECT_EQ(page.failure, RZ_ERR_READ_ABORTED);
        }
        RZStopScan(7, &h, 0);
        RZStopJob(7, &h);
        usleep(50000);
        std::lock_guard<std::mutex> g(page.m);
        EXPECT_EQ(page.callsAfterEnd, 0u);
    }
}

// The application re-opens the device mid-page while the page's callback tries to open it
// too: the re-open stops the job (waiting for the callback) under the driver's mutex, so the
// callback's call is refused at once instead of waiting for that mutex for ever. The page
// ends, the device is open again and scans its next sheet whole.
TEST_F(JobThreads, ReopenFromTheApplicationWhileTheCallbackOpensToo) {
    const uint32_t sheet = NextSheet();
    Page page;
    std::atomic<bool> reopening{false};
    std::atomic<int32_t> insideResult{1};
    page.inside = [&] {
        if (!reopening || insideResult != 1) return;
        usleep(200000);   // the re-open now holds the mutex and waits for this thread
        HDevice other = 0;
        insideResult = RZInitializeDevice(0, nullptr, &other);
    };
    ASSERT_NO_FATAL_FAILURE(StartLongPage(page));
    reopening = true;
    std::future<int32_t> reopened = std::async(std::launch::async, [&] { return RZInitializeDevice(0, nullptr, &h); });
    if (reopened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Threads stuck on each other cannot be torn down: fail the program, not hang it.
        std::fprintf(stderr, "RZInitializeDevice and the callback wait for each other\n");
        std::_Exit(1);
    }
    // The re-open's reset stops the job: it says so when that dropped a sheet read ahead.
    auto vs = sim::ScannerSet::Instance().BySerial("THREADS");
    ASSERT_TRUE(vs);
    EXPECT_EQ(reopened.get(), vs->SheetsFed() > sheet + 1 ? RZ_ERR_READ_ABORTED : 0);
    EXPECT_EQ(insideResult, RZ_ERR_BUSY);
    ExpectEndedPrefix(page, sheet);
    page.inside = nullptr;

    const uint32_t nextSheet = NextSheet();
    StartJob(100, 0);
    ScanWholePageAndEndJob(nextSheet, 100);
}

// Two application threads end the same page at the same moment (a cancel button beside the
// scanning thread's own stop): both calls return, the page ends once for the application, and
// the device goes on with a next job whose page is whole.
TEST_F(JobThreads, TwoThreadsEndingThePageAtOnce) {
    struct Call {
        const char* name;
        std::function<int32_t(HDevice*)> call;
    };
    const Call stopScan{"RZStopScan", [](HDevice* d) { return RZStopScan(7, d, 0); }};
    const Call cancel{"RZStopScan cancel", [](HDevice* d) { return RZStopScan(7, d, 1); }};
    const Call stopJob{"RZStopJob", [](HDevice* d) { return RZStopJob(7, d); }};
    const Call reset{"RZResetDevice", [](HDevice* d) { return RZResetDevice(0, d); }};
    const std::pair<Call, Call> pairs[] = {{stopScan, stopScan}, {stopScan, cancel}, {stopJob, stopJob},
                                           {stopScan, stopJob},  {reset, stopScan},  {reset, stopJob}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(pair.first.name) + " + " + pair.second.name);
        const uint32_t sheet = NextSheet();
        Page page;
        ASSERT_NO_FATAL_FAILURE(StartLongPage(page));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        int32_t results[2] = {1, 1};
        auto run = [&](const Call& c, int32_t* out) {
            ++ready;
            while (!go) {
            }
            HDevice d = h;
            *out = c.call(&d);
        };
        std::thread a(run, std::cref(pair.first), &results[0]);
        std::thread b(run, std::cref(pair.second), &results[1]);
        while (ready < 2) usleep(100);
        go = true;
        a.join();
        b.join();
        EXPECT_LE(results[0], 0);
        EXPECT_LE(results[1], 0);
        ExpectEndedPrefix(page, sheet);
        RZStopScan(7, &h, 0);
        RZStopJob(7, &h);
        const uint32_t next = NextSheet();
        StartJob(100, 0);
        ScanWholePageAndEndJob(next, 100);
    }
}

}  // namespace

// Device exports on one application thread while another resets, closes and re-opens the
// same device (settings being changed beside a "reset scanner" button): each export finds the
// device's per-opening state whole (here the gamma banks, renewed at each opening) and
// answers as it would alone; the device then scans a whole page. Before, the gamma store
// could write into banks the re-open had just freed.
TEST_F(JobThreads, ExportsBesideAReopenFromAnotherThreadFindTheDeviceWhole) {
    const uint32_t T = ctx->wGammaBankSize / 4u;
    ASSERT_GT(T, 0u);
    std::vector<uint8_t> table(T);
    for (uint32_t i = 0; i < T; ++i) table[i] = uint8_t(255 - i % 256);
    std::atomic<bool> done{false};
    std::vector<int32_t> reopens;
    std::thread reopener([&] {
        HDevice mine = h;   // RZInitializeDevice writes the handle: a variable of this thread's
        for (int i = 0; i < 15; ++i) {
            reopens.push_back(RZResetDevice(0, &mine));
            reopens.push_back(RZTerminateDevice(0, &mine));
            reopens.push_back(RZInitializeDevice(0, nullptr, &mine));
        }
        done = true;
    });
    // The gamma store sends nothing: it never waits for the device lock that the re-opens
    // take one after another, so it runs all through them.
    std::vector<int32_t> gamma;
    while (!done) gamma.push_back(RZSetGamma(0, &h, table.data(), T, 8, 0, 0));
    reopener.join();
    for (int32_t r : reopens) EXPECT_EQ(r, 0);
    for (int32_t r : gamma) EXPECT_EQ(r, 0);

    // A last reset gives the banks their ramps again: the page comes as the sheet is.
    ASSERT_EQ(RZResetDevice(0, &h), 0);
    const uint32_t sheet = NextSheet();
    StartJob(100, 0);
    ScanWholePageAndEndJob(sheet, 100);
}

// Settings changed on one application thread while another starts and stops pages of the
// same device: each page is scanned whole with one record or the other, never with a record
// half written under its start.
TEST_F(JobThreads, SettingsChangedBesideAPageStartGiveOneRecordOrTheOther) {
    ScanParameter first = GrayRecord(60, 0);
    ASSERT_EQ(RZSetParameter(0, &h, &first), 0);
    std::atomic<bool> done{false};
    std::vector<int32_t> sets;
    std::thread setter([&] {
        for (uint32_t i = 0; !done; ++i) {
            ScanParameter sp = GrayRecord(i % 2 ? 60 : 100, 0);
            sets.push_back(RZSetParameter(0, &h, &sp));
        }
    });
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("page " + std::to_string(k));
        const uint32_t sheet = NextSheet();
        ASSERT_EQ(RZStartJob(0, &h, 0, 0), 0);
        Page page;
        ASSERT_NO_FATAL_FAILURE(ScanPage(page, 4096));
        EXPECT_EQ(RZStopScan(7, &h, 0), 0);
        StopJobAfter(sheet + 1);
        g_page = nullptr;
        EXPECT_TRUE(page.ended);
        EXPECT_TRUE(page.bytes == Sheet(sheet, 60) || page.bytes == Sheet(sheet, 100)) << page.bytes.size();
    }
    done = true;
    setter.join();
    for (int32_t r : sets) EXPECT_EQ(r, 0);
}

// RZStartRead on one thread while another ends the job: the start's look at the job's
// callback thread never meets the job's state being freed by the stop. Each call answers,
// and the device then scans a whole page.
TEST_F(JobThreads, StartReadBesideAStopOfTheJob) {
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("round " + std::to_string(k));
        StartJob(60, 1);
        Page page;
        ASSERT_NO_FATAL_FAILURE(ScanPage(page));
        std::atomic<int32_t> stopped{1};
        std::thread stopper([&] { stopped = RZStopJob(0, &h); });
        const int32_t started = RZStartRead(7, &h, nullptr, 0);
        stopper.join();
        EXPECT_LE(started, 0);
        EXPECT_EQ(stopped, 0);
        EXPECT_LE(RZStopRead(7, &h), 0);
        EXPECT_EQ(RZStopJob(0, &h), 0);
        g_page = nullptr;
    }
    const uint32_t sheet = NextSheet();
    StartJob(100, 0);
    ScanWholePageAndEndJob(sheet, 100);
}

namespace {

// What RZRequestImageInfo answered, and whether the block that called it ended the page.
struct InfoSeen {
    uint32_t width, height, size, bytesPerLine, mode;
    bool endBlock;
};

std::vector<InfoSeen>* g_infos = nullptr;
HDevice* g_infoHandle = nullptr;
std::atomic<bool> g_infoPageOver{false};

InfoSeen AskInfo(bool endBlock) {
    ImageInformation* info = nullptr;
    InfoSeen seen{~0u, ~0u, ~0u, ~0u, ~0u, endBlock};
    if (RZRequestImageInfo(0, g_infoHandle, &info, 0) == 0 && info)
        seen = {info->Width, info->Height, info->ImageSize, info->BytesPerLine, info->ScanMode, endBlock};
    RZMemFree(0, info);
    return seen;
}

int32_t AskInfoEachBlock(uint32_t, HDevice*, uint8_t*, uint32_t, int32_t, int32_t, CallbackStatus* status) {
    bool end = false;
    for (int32_t e : status->lEvent) end = end || e == RZ_EVENT_END_OF_PAGE;
    g_infos->push_back(AskInfo(end));
    if (!end && status->lEvent[0] >= 0) return RZ_CALLBACK_CONTINUE;
    g_infoPageOver = true;
    return RZ_CALLBACK_STOP;
}

}  // namespace

// The image information during a page, asked inside every callback: the page's mode from
// its first block; width, height, size and bytes per line once the page's end arrives (0
// before), so the second page never shows the first page's values.
TEST_F(JobThreads, ImageInformationDuringAPageIsNeverThePreviousPages) {
    constexpr int32_t kLines = 100;
    const uint32_t sheet = NextSheet();
    StartJob(kLines, 0);
    g_infoHandle = &h;
    for (int pageNo = 1; pageNo <= 2; ++pageNo) {
        SCOPED_TRACE(pageNo);
        std::vector<InfoSeen> infos;
        g_infos = &infos;
        g_infoPageOver = false;
        ASSERT_EQ(RZStartScan(7, &h, AskInfoEachBlock, 8192), 0);
        for (int i = 0; i < 20000 && !g_infoPageOver; ++i) usleep(1000);
        ASSERT_TRUE(g_infoPageOver);
        // Stopped after its end: the callback thread has ended.
        ASSERT_EQ(RZStopScan(7, &h, 0), 0);
        ASSERT_GE(infos.size(), 2u);
        ASSERT_TRUE(infos.back().endBlock);
        for (const InfoSeen& s : infos) {
            EXPECT_EQ(s.mode, 2u);
            if (s.endBlock) {
                EXPECT_EQ(s.width, kPixels);
                EXPECT_EQ(s.height, uint32_t(kLines));
                EXPECT_EQ(s.size, kPixels * kLines);
                EXPECT_EQ(s.bytesPerLine, kPixels);
            } else {
                EXPECT_EQ(s.width, 0u);
                EXPECT_EQ(s.height, 0u);
                EXPECT_EQ(s.size, 0u);
                EXPECT_EQ(s.bytesPerLine, 0u);
            }
        }
        // After the page, its values stay until the next page starts.
        const InfoSeen after = AskInfo(false);
        EXPECT_EQ(after.width, kPixels);
        EXPECT_EQ(after.height, uint32_t(kLines));
    }
    StopJobAfter(sheet + 2);
}

// A link or a FIFO planted at the scanner's lock-file name: the scanner is still listed,
// its opening fails with -2023, the trace says why, and the planted file stays as it was.
TEST_F(JobThreads, PlantedLockFileKeepsTheScannerListedAndSaysWhyItCannotBeOpened) {
    rztest::TempDir locks;
    SetDeviceLockFolderForTest(locks.path());
    ASSERT_EQ(RZInitializeDriver(1), 0);
    DeviceContext* c = g_pDeviceManager->GetDeviceByHandle(1);
    ASSERT_NE(c, nullptr);
    const std::string path = locks.file(LockFileName(c->Record.szLockName));
    const std::string victim = locks.file("victim");
    rztest::WriteFile(victim, "keep");
    ASSERT_EQ(RZTerminateDriver(), 0);
    rztest::WriteFile(dir.file("registry.reg"),
                      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
                      "\"SAVEPATH\"=\"" + dir.path() + "\"\r\n\"LLDScanRealRaw\"=dword:00000001\r\n"
                      "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    struct Plant {
        const char* name;
        std::function<int()> make;
        const char* why;
    };
    const Plant plants[] = {
        {"link", [&] { return symlink(victim.c_str(), path.c_str()); }, "is a symbolic link"},
        {"FIFO", [&] { return mkfifo(path.c_str(), 0600); }, "is not a regular file"},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.name);
        unlink(path.c_str());
        ASSERT_EQ(p.make(), 0);
        ASSERT_EQ(RZInitializeDriver(1), 0);
        DeviceListHead* list = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(RZGetDeviceList(0, &list, &count), 0);
        EXPECT_EQ(count, 1u);
        HDevice d = 0;
        EXPECT_EQ(RZInitializeDevice(0, nullptr, &d), RZ_ERR_SYSTEM);
        EXPECT_EQ(RZTerminateDriver(), 0);
        const std::string trace = rztest::ReadFile(dir.file("RZDrv.txt"));
        EXPECT_NE(trace.find(std::string(" Lock file ") + path + " " + p.why), std::string::npos);
        EXPECT_EQ(rztest::ReadFile(victim), "keep");
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    SetDeviceLockFolderForTest("");
}
