// Stop, cancel, messages and failures during end-to-end scans; no call may hang.
#include "scan_e2e_fixture.h"

#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

constexpr uint32_t kPixels = 512, kLines = 300;

// Page mode (CtrlMode bit 0) keeps later sheets in the feeder until their page starts,
// so what a cancel leaves behind can be scanned by the next job.
void StartGrayJob(App& app, uint16_t ctrlMode = 1) {
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(2, kPixels, kLines, 1);
    sp.CtrlMode = ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
}

std::vector<uint8_t> Sheet(uint32_t sheet) { return ExpectedPage(sheet, 0, kPixels, kLines, 1); }

}  // namespace

TEST(ScanE2E, MultiFeedIsReportedInTheCallbackStatusAndByRZStopScan) {
    RunScenario("count = 1\nserial = MFEED\nsheets = 3\nfault = multifeed op=read type=0 sheet=1 skip=1\n",
                [](const std::string&) {
                    App app;
                    StartGrayJob(app, 0);
                    PageResult first = ScanPage(app, 32768);
                    EXPECT_EQ(first.stopResult, 0);
                    EXPECT_FALSE(first.HasCode(-3101));
                    PageResult second = ScanPage(app, 32768);
                    ASSERT_EQ(second.startResult, 0);
                    EXPECT_TRUE(second.HasCode(-3101));
                    // The job goes on: a multi-feed is a message by the job's policy.
                    EXPECT_EQ(second.stopResult, -3101);
                    EXPECT_TRUE(second.bytes == Sheet(1));
                    PageResult third = ScanPage(app, 32768);
                    EXPECT_EQ(third.stopResult, 0);
                    EXPECT_TRUE(third.bytes == Sheet(2));
                    EXPECT_FALSE(JobRunning(app));
                });
}

TEST(ScanE2E, CallbackStopMidPageKeepsTheJobAndCancelEndsIt) {
    RunScenario("count = 1\nserial = STOPCANCEL\nsheets = 5\n", [](const std::string&) {
        App app;
        StartGrayJob(app);
        // Stop (1) after the first block: the rest of the sheet is dropped, the job goes on.
        app.answerAfterBytes = 1;
        app.answer = 1;
        PageResult stopped = ScanPage(app, 16384);
        ASSERT_EQ(stopped.startResult, 0);
        EXPECT_EQ(stopped.stopResult, 0);
        EXPECT_EQ(stopped.bytes.size(), 16384u);
        EXPECT_TRUE(std::equal(stopped.bytes.begin(), stopped.bytes.end(), Sheet(0).begin()));
        EXPECT_TRUE(JobRunning(app));
        app.answerAfterBytes = 0;
        PageResult next = ScanPage(app, 16384);
        EXPECT_TRUE(next.bytes == Sheet(1));

        // Cancel (2) mid-page ends the job; a new job starts on the next sheet.
        app.answerAfterBytes = 40000;
        app.answer = 2;
        PageResult cancelled = ScanPage(app, 16384);
        ASSERT_EQ(cancelled.startResult, 0);
        EXPECT_FALSE(JobRunning(app));
        app.answerAfterBytes = 0;
        PageResult fresh = ScanPage(app, 0);
        ASSERT_EQ(fresh.startResult, 0);
        EXPECT_TRUE(fresh.bytes == Sheet(3));
        EXPECT_EQ(RZStopJob(0, &app.h), 0);
        EXPECT_FALSE(JobRunning(app));
    });
}

TEST(ScanE2E, StopScanWithControlOneCancelsTheRunningPage) {
    RunScenario("count = 1\nserial = STOPCTRL1\nsheets = 4\n", [](const std::string&) {
        App app;
        StartGrayJob(app);
        auto vs = sim::ScannerSet::Instance().At(0);
        PageResult page = ScanPage(app, 4096, 1, false);
        ASSERT_EQ(page.startResult, 0);
        EXPECT_FALSE(JobRunning(app));
        // Whatever arrived before the cancel is the page's start. A cancel that came before
        // the scanner fed the sheet leaves it in the feeder: the job feeds no sheet after it.
        const uint32_t fed = vs->SheetsFed();
        EXPECT_LE(fed, 1u);
        const auto sheet = Sheet(0);
        ASSERT_LE(page.bytes.size(), sheet.size());
        EXPECT_TRUE(std::equal(page.bytes.begin(), page.bytes.end(), sheet.begin()));
        PageResult again = ScanPage(app, 65536);
        EXPECT_EQ(again.startResult, 0);
        EXPECT_TRUE(again.bytes == Sheet(fed));
    });
}

TEST(ScanE2E, ScannerGoneMidPageGivesAnErrorStatusAndNoHang) {
    RunScenario("count = 1\nserial = GONE\nsheets = 3\nfault = gone op=read type=0 sheet=0 skip=1\n",
                [](const std::string&) {
                    App app;
                    StartGrayJob(app);
                    PageResult page = ScanPage(app, 32768);
                    ASSERT_EQ(page.startResult, 0);
                    ASSERT_FALSE(page.blocks.empty());
                    EXPECT_LT(page.blocks.back().status.lEvent[0], 0);
                    EXPECT_NE(page.blocks.back().status.lEvent[0], kEndOfPage);
                    EXPECT_LT(page.stopResult, 0);
                    EXPECT_FALSE(JobRunning(app));
                    RZStopJob(0, &app.h);
                });
}

TEST(ScanE2E, CallsFromInsideTheCallbackAndDuringAJob) {
    RunScenario("count = 1\nserial = INSIDE\nsheets = 4\n", [](const std::string&) {
        App app;
        StartGrayJob(app);
        int32_t insideStop = 1, insideJob = 1;
        bool first = true;
        app.inside = [&] {
            if (!first) return;
            first = false;
            insideStop = RZStopScan(7, &app.h, 0);
            insideJob = RZStopJob(7, &app.h);
        };
        PageResult page = ScanPage(app, 8192, 0, false);
        ASSERT_EQ(page.startResult, 0);
        EXPECT_EQ(insideStop, -2001);   // answered at once instead of waiting for itself
        EXPECT_EQ(insideJob, -2001);
        app.inside = nullptr;
        // A refused call changes nothing: the stop from this thread ended the page only.
        EXPECT_TRUE(JobRunning(app));

        // A running job is not reset under its threads.
        PageResult p1 = ScanPage(app, 8192);
        ASSERT_EQ(p1.startResult, 0);
        EXPECT_EQ(RZStartJob(0, &app.h, 0, 0), -2001);
        // A later page asks for a larger block (whole pages) than the job's buffer.
        PageResult p2 = ScanPage(app, 0);
        ASSERT_EQ(p2.startResult, 0);
        EXPECT_TRUE(p1.bytes == Sheet(1));
        EXPECT_TRUE(p2.bytes == Sheet(2));
    });
}

// A page started without a callback would be read for nobody: refused as a null pointer is,
// before the job starts and during it, it changes nothing (no sheet is fed, the job and its
// next page go on as if it had not been made).
TEST(ScanE2E, StartScanWithoutACallbackIsRefusedAndChangesNothing) {
    RunScenario("count = 1\nserial = NOCALLBACK\nsheets = 3\n", [](const std::string&) {
        App app;
        StartGrayJob(app);
        auto vs = sim::ScannerSet::Instance().At(0);
        EXPECT_EQ(RZStartScan(7, &app.h, nullptr, 0), RZ_ERR_PARAMETER);
        EXPECT_FALSE(JobRunning(app));
        EXPECT_EQ(vs->SheetsFed(), 0u);
        PageResult p0 = ScanPage(app, 0);
        ASSERT_EQ(p0.startResult, 0);
        EXPECT_EQ(p0.stopResult, 0);
        EXPECT_TRUE(p0.bytes == Sheet(0));
        ASSERT_TRUE(JobRunning(app));
        EXPECT_EQ(RZStartScan(7, &app.h, nullptr, 0), RZ_ERR_PARAMETER);
        EXPECT_EQ(vs->SheetsFed(), 1u);
        // Not a page start: the next one is started as usual and gives the next sheet.
        PageResult p1 = ScanPage(app, 8192);
        ASSERT_EQ(p1.startResult, 0);
        EXPECT_EQ(p1.stopResult, 0);
        EXPECT_TRUE(p1.bytes == Sheet(1));
        EXPECT_EQ(RZStopJob(0, &app.h), 0);
        EXPECT_EQ(vs->SheetsFed(), 2u);
    });
}

// A duplex job that stops at a multi-feed on both sides releases the unit it reserved (link
// 2) once: when its front page hands the multi-feed on to the rear page, that page end
// releases it and the job's end does not again; cancelled at the front page, the job ends at
// once and its end releases it.
TEST(ScanE2E, BothSidesMultiFeedReleasesTheJobsUnitOnce) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled at the front page" : "rear page scanned");
        RunScenario("count = 1\nserial = MFBOTH\nsheets = 2\nfault = multifeed sheet=0\n", [cancel](const std::string&) {
            App app;
            OpenFirst(app);
            auto vs = sim::ScannerSet::Instance().At(0);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ScanParameter sp = Record(2, kPixels, kLines, 4);
            sp.CtrlMode = 1;
            sp.ExtParam0 = 0x10;   // bits 4-5 = 1: a multi-feed stops the scan, both sides
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            // A page ends for the application with the multi-feed status.
            app.inside = [&app] {
                if (app.page->HasCode(-3101)) app.Finish(1);
            };
            vs->ClearCapture();
            PageResult front = ScanPage(app, 32768, cancel ? 1 : 0);
            ASSERT_EQ(front.startResult, 0);
            EXPECT_TRUE(front.HasCode(-3101));
            EXPECT_EQ(front.stopResult, -3101);
            if (!cancel) {
                EXPECT_TRUE(JobRunning(app));
                PageResult rear = ScanPage(app, 32768);
                ASSERT_EQ(rear.startResult, 0);
                EXPECT_EQ(rear.stopResult, -3101);
            }
            EXPECT_FALSE(JobRunning(app));
            std::vector<uint8_t> links;
            for (const sim::CaptureEntry& e : vs->Capture())
                if (e.kind == sim::CaptureEntry::Kind::Command && e.opcode == 0xE7) links.push_back(e.bytes.at(11));
            EXPECT_EQ(std::count(links.begin(), links.end(), uint8_t(2)), 1);
            if (cancel) {
                ASSERT_FALSE(links.empty());
                EXPECT_EQ(links.back(), 2) << "the job's own reservation is released at its end";
            }
        });
    }
}
