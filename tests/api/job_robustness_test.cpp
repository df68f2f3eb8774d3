// Jobs through the exports on a virtual scanner in this process, where the device
// context can be looked at: faults at job start and the size of the transfer buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_print.h"
#include "core/driver_globals.h"
#include "device/device_context.h"
#include "device/device_manager.h"
#include "device/io_object.h"
#include "device/usb_io.h"
#include "job/callback_thread.h"
#include "rzdrv.h"
#include "sim/generated_page.h"
#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"
#include "raw_scanner_test.h"
#include "support/temp_env.h"

namespace {

constexpr uint32_t kPixels = 256, kLines = 120;

struct Page {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int32_t lastEvent = 0;
    std::vector<uint8_t> bytes;
};
Page* g_page = nullptr;

int32_t Collect(uint32_t, HDevice*, uint8_t* buffer, uint32_t size, int32_t, int32_t, CallbackStatus* status) {
    Page& p = *g_page;
    if (buffer && size != 0xFFFFFFFFu) p.bytes.insert(p.bytes.end(), buffer, buffer + size);
    const int32_t e = status->lEvent[0];
    if (e == 0) return 0;
    std::lock_guard<std::mutex> g(p.m);
    p.lastEvent = e;
    p.done = true;
    p.cv.notify_all();
    return 1;
}

ScanParameter GrayRecord() { return RawGrayRecord(kPixels, int32_t(kLines)); }

class JobRobustness : public RawScannerTest {
protected:
    void SetUp() override {
        UseRawScanner("JOBFAULT", 4);
    }
    void TearDown() override {
        RestoreConfiguration();
    }

    // One page of a new job: the callback's last event and RZStopScan's result. RZStopJob
    // then says whether it dropped sheets the scanner fed beyond that page.
    void ScanOne(HDevice* h, Page* page, int32_t* stop, uint32_t blockSize = 16384,
                 const std::function<void()>& duringPage = nullptr, int32_t lines = kLines) {
        auto vs = sim::ScannerSet::Instance().BySerial("JOBFAULT");
        ASSERT_TRUE(vs);
        const uint32_t fedBefore = vs->SheetsFed();
        ASSERT_EQ(RZStartJob(0, h, 0, 0), 0);
        ScanParameter sp = GrayRecord();
        sp.LineNum = lines;
        ASSERT_EQ(RZSetParameter(0, h, &sp), 0);
        g_page = page;
        ASSERT_EQ(RZStartScan(7, h, Collect, blockSize), 0);
        if (duringPage) duringPage();
        {
            std::unique_lock<std::mutex> g(page->m);
            ASSERT_TRUE(page->cv.wait_for(g, std::chrono::seconds(20), [&] { return page->done; }));
        }
        *stop = RZStopScan(7, h, 0);
        const int32_t stopJob = RZStopJob(0, h);
        EXPECT_EQ(stopJob, vs->SheetsFed() > fedBefore + 1 ? RZ_ERR_READ_ABORTED : 0)
            << vs->SheetsFed() - fedBefore << " sheets fed for one page";
    }

};

TEST_F(JobRobustness, FaultOnTheJobStartSendFailsThePageAndASecondJobRuns) {
    struct Kind {
        const char* text;
        int32_t code;
    };
    const Kind kinds[] = {
        {"short", -2023},           {"stall", -2023}, {"timeout", -2023}, {"wrong-id-status", -2023},
        {"check key=4 asc=0x44 ascq=0x01", -3003}, {"busy", -2001},
    };
    // The gamma tables go to the scanner in every job; the window is sent by StartJob.
    for (const char* op : {"op=send type=0x81"}) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.text) + " " + op);
            ASSERT_EQ(RZInitializeDriver(1), 0);
            HDevice h = 0;
            ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
            DeviceContext* ctx = g_pDeviceManager->GetDeviceByHandle(h);
            ASSERT_NE(ctx, nullptr);
            ctx->pIo->SetIOTimeout(1);
            auto vs = sim::ScannerSet::Instance().BySerial("JOBFAULT");
            ASSERT_TRUE(vs);
            std::string error;
            ASSERT_TRUE(vs->InjectFault(std::string(k.text) + " " + op, &error)) << error;
            vs->LoadPaper(2);

            Page failed;
            int32_t stop = 1;
            ScanOne(&h, &failed, &stop);
            EXPECT_EQ(failed.lastEvent, k.code);
            EXPECT_EQ(stop, failed.lastEvent);

            vs->ClearFaults();
            const uint32_t sheet = vs->SheetsFed();
            Page next;
            ScanOne(&h, &next, &stop);
            EXPECT_EQ(stop, 0);
            EXPECT_EQ(next.lastEvent, -2022);
            std::vector<uint8_t> want(size_t(kPixels) * kLines);
            for (uint32_t y = 0; y < kLines; ++y)
                for (uint32_t x = 0; x < kPixels; ++x) want[y * kPixels + x] = sim::GeneratedSample(sheet, 0, x, y, 0);
            EXPECT_TRUE(next.bytes == want) << next.bytes.size() << " bytes";
            RZTerminateDriver();
        }
    }
}

// The application's block size asks for up to 4 GiB: the buffer holds what one block of
// the page can carry, and the page still arrives whole in one block.
TEST_F(JobRobustness, TransferBufferIsBoundedByWhatABlockCarries) {
    ASSERT_EQ(RZInitializeDriver(1), 0);
    HDevice h = 0;
    ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
    DeviceContext* ctx = g_pDeviceManager->GetDeviceByHandle(h);
    ASSERT_NE(ctx, nullptr);
    auto vs = sim::ScannerSet::Instance().BySerial("JOBFAULT");
    ASSERT_TRUE(vs);
    for (uint32_t block : {0x7fffffffu, 0xffffffffu, 0u}) {
        SCOPED_TRACE(block);
        Page page;
        int32_t stop = 1;
        uint32_t bufferSize = 0;
        vs->LoadPaper(1);
        ScanOne(&h, &page, &stop, block, [&] { bufferSize = ctx->dwAPBufferSize; });
        EXPECT_EQ(bufferSize, kPixels * kLines);
        EXPECT_EQ(stop, 0);
        EXPECT_EQ(page.lastEvent, -2022);
        EXPECT_EQ(page.bytes.size(), size_t(kPixels) * kLines);
    }
    // A page of unknown length: the documented cap, and the page still ends.
    vs->LoadPaper(1);
    Page page;
    int32_t stop = 1;
    uint32_t bufferSize = 0;
    ScanOne(&h, &page, &stop, 0x7fffffff, [&] { bufferSize = ctx->dwAPBufferSize; }, -1);
    EXPECT_EQ(bufferSize, kTransferBufferCap);
    EXPECT_EQ(page.lastEvent, -2022);
    RZTerminateDriver();
}

}  // namespace
