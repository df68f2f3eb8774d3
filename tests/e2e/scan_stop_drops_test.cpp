// Stopping a job never drops a sheet the scanner fed without a status the application sees:
// the call that ends the job returns RZ_ERR_READ_ABORTED, and the trace says how many pages
// were dropped, whenever the job's end threw away pages of fed sheets that the application
// never received; when nothing fed was dropped the calls return 0. Each row counts what the
// application received and what the scanner fed, and the next job must start with the
// sheet after the last one fed.
#include "scan_e2e_fixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "imaging/jpeg_helpers.h"
#include "paper_pages.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

// Pages of 301 lines end inside a READ, as paper does (the next sheet's start comes with it).
constexpr uint32_t kPixels = 256, kLines = 301;
const std::string kTraced = "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n";
const std::string kJpegRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";
constexpr const char* kDropLine = "EndJob dropped ";

// How the application stops after its last page.
enum class Stop {
    ScanThenJob,      // RZStopScan(0) ends the page, then RZStopJob
    JobFirst,         // RZStopJob while the page is open (before its RZStopScan)
    CancelPage,       // RZStopScan(1) for the page
    ScanThenCancel,   // RZStopScan(0), then RZStopScan(1) for the page already ended
};

// What the scanner has done when the application stops.
enum class Wait {
    Nothing,
    ReadAhead,     // fed two sheets beyond the application's pages
    FeederEmpty,   // fed every sheet (nothing is left for a cancel to cut)
};

struct StopCase {
    const char* name;
    uint32_t sheets;
    uint16_t method;      // 1 front sides, 4 duplex
    int duplexKind;       // -1: the scanner's own (7)
    uint16_t ctrlMode;    // 0 batch, 1 page mode, 4 continuous
    bool jpeg;            // colour paper on the scanner's JPEG road
    uint32_t pagesTaken;  // pages the application starts; all but a mid-page one end well
    Wait wait;
    Stop stop;
    bool midPage = false;   // the last page's callback stops it after its first block
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

uint32_t Sides(const StopCase& c) { return c.method == 4 ? 2 : 1; }

// The "EndJob dropped N page(s)" lines of the trace: their numbers, in order.
std::vector<uint32_t> DropLines(const std::string& log) {
    std::vector<uint32_t> n;
    for (size_t at = log.find(kDropLine); at != std::string::npos; at = log.find(kDropLine, at + 1))
        n.push_back(uint32_t(std::strtoul(log.c_str() + at + std::strlen(kDropLine), nullptr, 10)));
    return n;
}

template <class Pred>
void WaitUntil(Pred pred) {
    // The scenario's watchdog ends a wait that never comes true.
    while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The page a sheet's side gives the application.
void ExpectSheetPage(const StopCase& c, const std::vector<uint8_t>& got, uint32_t sheet) {
    if (!c.jpeg) {
        EXPECT_TRUE(got == ExpectedPage(sheet, 0, kPixels, kLines, 1)) << "sheet " << sheet;
        return;
    }
    // Each paper page differs: the right one is close, its neighbours are not.
    ASSERT_EQ(got.size(), size_t(kPixels) * kLines * 3);
    EXPECT_GE(qxtest::psnr(got, PaperPage(sheet, kPixels, kLines, 3)), kMinJpegPsnr) << "sheet " << sheet;
    if (sheet > 0) {
        EXPECT_LT(qxtest::psnr(got, PaperPage(sheet - 1, kPixels, kLines, 3)), kMinJpegPsnr);
    }
}

void RunStop(const StopCase& c, const std::string& dir) {
    App app;
    OpenFirst(app);
    auto vs = sim::ScannerSet::Instance().At(0);
    ScanParameter sp = Record(c.jpeg ? 4 : 2, kPixels, kLines, c.method);
    sp.CtrlMode = c.ctrlMode;
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    // Blocks smaller than a page, so a callback can stop a page in its middle.
    const uint32_t blockSize = 16384;

    // Every page but the last one, as an application runs them.
    for (uint32_t n = 0; n + 1 < c.pagesTaken; ++n) {
        PageResult page = ScanPage(app, blockSize);
        ASSERT_EQ(page.startResult, 0) << "page " << n;
        ASSERT_EQ(page.stopResult, 0) << "page " << n;
        ASSERT_TRUE(page.Ended()) << "page " << n;
    }
    // The last page runs until its callback ends it; the stop comes later.
    PageResult last;
    app.page = &last;
    app.done = false;
    app.answerAfterBytes = c.midPage ? 1 : 0;
    app.answer = 1;
    CurrentApp() = &app;
    ASSERT_EQ(RZStartScan(7, &app.h, Callback, blockSize), 0);
    {
        std::unique_lock<std::mutex> g(app.m);
        app.cv.wait(g, [&] { return app.done; });
    }
    EXPECT_TRUE(c.midPage || last.Ended());
    if (c.wait == Wait::ReadAhead) {
        const uint32_t sheetsTaken = (c.pagesTaken + Sides(c) - 1) / Sides(c);
        WaitUntil([&] { return vs->SheetsFed() >= std::min(c.sheets, sheetsTaken + 2); });
    } else if (c.wait == Wait::FeederEmpty) {
        WaitUntil([&] { return vs->PaperLeft() == 0 && !vs->SheetLoaded(); });
    }

    // Only the call that ends the job may say that pages were dropped; the others return 0.
    int32_t ended = 0;
    switch (c.stop) {
    case Stop::ScanThenJob:
        EXPECT_EQ(RZStopScan(7, &app.h, 0), 0);
        ended = RZStopJob(0, &app.h);
        break;
    case Stop::JobFirst:
        ended = RZStopJob(0, &app.h);
        EXPECT_EQ(RZStopScan(7, &app.h, 0), 0) << "no job runs";
        break;
    case Stop::CancelPage:
        ended = RZStopScan(7, &app.h, 1);
        EXPECT_EQ(RZStopJob(0, &app.h), 0) << "no job runs";
        break;
    case Stop::ScanThenCancel:
        EXPECT_EQ(RZStopScan(7, &app.h, 0), 0);
        ended = RZStopScan(7, &app.h, 1);
        EXPECT_EQ(RZStopJob(0, &app.h), 0) << "no job runs";
        break;
    }
    EXPECT_FALSE(JobRunning(app));

    const uint32_t fed = vs->SheetsFed();
    ASSERT_GE(fed * Sides(c), c.pagesTaken);
    const uint32_t dropped = fed * Sides(c) - c.pagesTaken;
    if (c.wait == Wait::ReadAhead) {
        EXPECT_GT(dropped, 0u) << "the row reads sheets ahead";
    }
    EXPECT_EQ(ended, dropped > 0 ? RZ_ERR_READ_ABORTED : 0) << fed << " sheets fed, " << c.pagesTaken << " pages taken";
    const std::vector<uint32_t> lines = DropLines(rztest::ReadFile(dir + "/RZDrv.txt"));
    if (dropped > 0) {
        EXPECT_EQ(lines, std::vector<uint32_t>{dropped}) << "the trace says how many pages were dropped";
    } else {
        EXPECT_TRUE(lines.empty());
    }

    // The next job starts with the sheet after the last one the scanner fed.
    app.answerAfterBytes = 0;
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    PageResult next = ScanPage(app, blockSize);
    if (fed == c.sheets) {
        EXPECT_EQ(next.startResult, RZ_ERR_NO_PAPER);
    } else {
        ASSERT_EQ(next.startResult, 0);
        EXPECT_EQ(next.stopResult, 0);
        ExpectSheetPage(c, next.bytes, fed);
    }
    RZStopJob(0, &app.h);
}

class StopDrops : public ::testing::TestWithParam<StopCase> {};

}  // namespace

TEST_P(StopDrops, FedSheetsAreDeliveredOrTheStopSaysTheyWereDropped) {
    const StopCase& c = GetParam();
    rztest::TempDir paper;
    std::string description = std::string("count = 1\nserial = STOPDROP\n");
    if (c.jpeg) {
        WritePaper(paper.path(), c.sheets, kPixels, kLines, 3);
        description += "pages = " + paper.path() + "\n";
    } else {
        description += "sheets = " + std::to_string(c.sheets) + "\n";
    }
    if (c.duplexKind >= 0) description += "duplex-mode = " + std::to_string(c.duplexKind) + "\n";
    RunScenario(description, [&](const std::string& dir) { RunStop(c, dir); }, 120,
                kTraced + (c.jpeg ? kJpegRoad : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StopDrops,
    ::testing::Values(
        // A batch job reads sheets ahead of the application's pages: stopped after page 1,
        // every way the job can end says that their pages were dropped.
        StopCase{"batch_stopjob_after_page", 30, 1, -1, 0, false, 1, Wait::ReadAhead, Stop::ScanThenJob},
        StopCase{"batch_stopjob_page_open", 30, 1, -1, 0, false, 1, Wait::ReadAhead, Stop::JobFirst},
        StopCase{"batch_cancel_page", 30, 1, -1, 0, false, 1, Wait::ReadAhead, Stop::CancelPage},
        StopCase{"batch_cancel_after_page", 30, 1, -1, 0, false, 1, Wait::ReadAhead, Stop::ScanThenCancel},
        // Four sheets, all read into the pipes before the stop: the cancel cuts nothing.
        StopCase{"fed_all_stopjob_after_page", 4, 1, -1, 0, false, 1, Wait::FeederEmpty, Stop::ScanThenJob},
        StopCase{"fed_all_stopjob_page_open", 4, 1, -1, 0, false, 1, Wait::FeederEmpty, Stop::JobFirst},
        StopCase{"fed_all_cancel_page", 4, 1, -1, 0, false, 1, Wait::FeederEmpty, Stop::CancelPage},
        StopCase{"fed_all_cancel_after_page", 4, 1, -1, 0, false, 1, Wait::FeederEmpty, Stop::ScanThenCancel},
        // RZStopScan(1) in the middle of the second page: the application's own page is not
        // counted, the sheets read after it are.
        StopCase{"batch_cancel_mid_page", 30, 1, -1, 0, false, 2, Wait::ReadAhead, Stop::CancelPage, true},
        // Nothing fed is dropped: every sheet delivered, or page mode between pages.
        StopCase{"batch_every_sheet_delivered", 3, 1, -1, 0, false, 3, Wait::Nothing, Stop::ScanThenJob},
        StopCase{"page_mode_between_pages", 5, 1, -1, 1, false, 1, Wait::Nothing, Stop::ScanThenJob},
        StopCase{"page_mode_cancel_between_pages", 5, 1, -1, 1, false, 2, Wait::Nothing, Stop::ScanThenCancel},
        // Duplex: each sheet is two pages. Packed sides (the scanner's own kind), and sides read
        // at once with the rear as raw bytes (kind 0), whose rear page has no packets.
        StopCase{"duplex_packed_after_front", 10, 4, -1, 0, false, 1, Wait::ReadAhead, Stop::ScanThenJob},
        StopCase{"duplex_packed_after_rear", 10, 4, -1, 0, false, 2, Wait::ReadAhead, Stop::ScanThenJob},
        StopCase{"duplex_paired_after_front", 10, 4, 0, 0, false, 1, Wait::ReadAhead, Stop::ScanThenJob},
        StopCase{"duplex_paired_cancel_rear", 10, 4, 0, 0, false, 2, Wait::ReadAhead, Stop::CancelPage},
        // Page mode feeds a sheet when its front page is asked for: stopped after the front
        // page, the sheet's rear page is dropped; after the rear page, nothing is.
        StopCase{"duplex_page_mode_after_front", 4, 4, -1, 1, false, 1, Wait::Nothing, Stop::ScanThenJob},
        StopCase{"duplex_page_mode_after_rear", 4, 4, -1, 1, false, 2, Wait::Nothing, Stop::ScanThenJob},
        // The scanner's JPEG, decoded by the driver: the decoder drops what the cancel left.
        StopCase{"jpeg_road_batch", 10, 1, -1, 0, true, 1, Wait::ReadAhead, Stop::ScanThenJob},
        StopCase{"jpeg_road_batch_fed_all", 4, 1, -1, 0, true, 1, Wait::FeederEmpty, Stop::ScanThenCancel},
        // Continuous scanning reads on without a pause.
        StopCase{"continuous_stopjob", 10, 1, -1, 4, false, 1, Wait::ReadAhead, Stop::ScanThenJob},
        StopCase{"continuous_every_sheet_delivered", 3, 1, -1, 4, false, 3, Wait::Nothing, Stop::ScanThenJob}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// RZResetDevice stops the device's job first and ends there when that stop fails: a running
// batch job that had read sheets ahead ends with -2010, and the device is neither closed,
// opened nor reset; a second reset resets it. RZInitializeDevice of the open device, which
// resets it, answers the same.
TEST(StopDropsReset, ResetOfABatchJobSaysItDroppedPagesAndASecondResetResets) {
    for (const bool initialize : {false, true}) {
        SCOPED_TRACE(initialize ? "RZInitializeDevice" : "RZResetDevice");
        RunScenario("count = 1\nserial = RESETDROP\nsheets = 30\n", [&](const std::string& dir) {
            App app;
            OpenFirst(app);
            auto vs = sim::ScannerSet::Instance().At(0);
            ScanParameter sp = Record(2, kPixels, kLines, 1);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            PageResult first = ScanPage(app, 16384);
            ASSERT_EQ(first.stopResult, 0);
            WaitUntil([&] { return vs->SheetsFed() >= 3; });
            auto resets = [&] {
                size_t n = 0;
                for (const auto& c : vs->Commands()) n += c[0] == 0xFF;
                return n;
            };
            const size_t before = resets();
            auto reset = [&] {
                HDevice h = 0;
                return initialize ? RZInitializeDevice(0, nullptr, &h) : RZResetDevice(0, &app.h);
            };
            EXPECT_EQ(reset(), RZ_ERR_READ_ABORTED);
            EXPECT_FALSE(JobRunning(app));
            EXPECT_EQ(resets(), before) << "the reset ended at the stop of the job";
            const uint32_t fed = vs->SheetsFed();
            EXPECT_EQ(DropLines(rztest::ReadFile(dir + "/RZDrv.txt")), std::vector<uint32_t>{fed - 1});
            EXPECT_EQ(reset(), 0);
            EXPECT_EQ(resets(), before + 1);
            // The next job starts with the sheet after the last one fed.
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            PageResult next = ScanPage(app, 16384);
            ASSERT_EQ(next.startResult, 0);
            EXPECT_TRUE(next.bytes == ExpectedPage(fed, 0, kPixels, kLines, 1));
            RZStopJob(0, &app.h);
        }, 120, kTraced);
    }
}
