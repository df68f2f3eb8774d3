// Set-up failures: what StartJob refuses, what it leaves for EndJob, and that EndJob then
// sends device commands only for what the job took.
#include "job_fixture.h"

using namespace jobtest;

namespace {
ScanParameter Gray(uint16_t method) {
    ScanParameter p = LineartRecord(1024, 200, method);
    p.ScanMode = kModeGray;
    p.BitsPerPixel = 8;
    p.BytesPerLine = 1024;
    return p;
}
}  // namespace

TEST_F(JobTest, PlanWithoutPipelineIsRefusedBeforeAnyBufferPipeOrThread) {
    // JPEG from the scanner with line-interleaved duplex (kind 1) has no pipeline.
    sim::ScannerConfig cfg;
    cfg.duplexMode = 1;
    cfg.demuxUnit = 8;
    Open(cfg);
    EXPECT_FALSE(Start(Gray(4)));
    EXPECT_EQ(ctx.lLastStatus, -2005);
    EXPECT_EQ(ctx.byThreadPlan, 134);
    EXPECT_EQ(ctx.blJobActive, 0u);
    EXPECT_EQ(ctx.blJobRunning, 0u);
    EXPECT_EQ(ctx.pJobBuffer, nullptr);
    EXPECT_EQ(ctx.pAPBuffer, nullptr);
    EXPECT_EQ(ctx.pDecodeBuffer, nullptr);
    EXPECT_EQ(ctx.pFrontIoPipe, nullptr);
    EXPECT_EQ(ctx.apOwnedPipes[0], nullptr);
    EXPECT_FALSE(OsHandleValid(ctx.hIoThread));
    EXPECT_FALSE(OsHandleValid(ctx.hJpegDecodeThread));
    EXPECT_FALSE(OsHandleValid(ctx.hDemuxThread));
    EXPECT_TRUE(EndJob(&ctx));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"RESERVE 2", "MEDIA 5", "READ A0 5", "WINDOW 96", "READ B2 7",
                                                    "RELEASE 2"}));
}

TEST_F(JobTest, UnknownDuplexKindIsRefused) {
    sim::ScannerConfig cfg;
    cfg.duplexMode = 9;
    Open(cfg);
    EXPECT_FALSE(Start(LineartRecord(1024, 200, 4)));
    EXPECT_EQ(ctx.lLastStatus, -2005);
    EXPECT_EQ(ctx.apOwnedPipes[0], nullptr);
    EXPECT_TRUE(EndJob(&ctx));
}

TEST_F(JobTest, EmptyFeederFailsAfterLockAndReservation) {
    sim::ScannerConfig cfg;
    cfg.sheets = 0;
    Open(cfg);
    EXPECT_FALSE(Start(LineartRecord(1024, 200)));
    EXPECT_EQ(ctx.lLastStatus, -2015);
    EXPECT_TRUE(io->IsLockHeld());
    EXPECT_TRUE(EndJob(&ctx));
    EXPECT_FALSE(io->IsLockHeld());
    EXPECT_EQ(Commands(), (std::vector<std::string>{"RESERVE 2", "MEDIA 5", "RELEASE 2"}));
}

TEST_F(JobTest, NoUnitCommandsWithoutTheLock) {
    Open();
    // Another holder keeps the device lock: the job fails with -2000 and its tear-down
    // sends nothing to the scanner that holder is using.
    std::unique_ptr<IoObject> other(CreateUsbIo(record, kCid));
    ASSERT_TRUE(other->IoLockStart());
    SetDeviceLockWaitMs(50);
    EXPECT_FALSE(Start(LineartRecord(1024, 200)));
    EXPECT_EQ(ctx.lLastStatus, -2000);
    EXPECT_TRUE(EndJob(&ctx));
    EXPECT_TRUE(Commands().empty());
    other->IoLockEnd();
}

TEST_F(JobTest, ApplicationSizesThatWouldDivideByZeroAreRefused) {
    Open();
    for (int field = 0; field < 2; ++field) {
        ScanParameter p = LineartRecord(1024, 200);
        scanner->SetAPScanParameter(p);
        ASSERT_TRUE(CheckScanParameter(&ctx));
        // Stored after the check, as a record that slipped past it would be.
        if (field == 0) p.BytesPerLine = 0;
        else p.PixelNum = 0;
        scanner->SetAPScanParameter(p);
        EXPECT_FALSE(StartJob(&ctx));
        EXPECT_EQ(ctx.lLastStatus, -2005);
        EXPECT_EQ(ctx.pJobBuffer, nullptr);
        EXPECT_TRUE(EndJob(&ctx));
    }
}

class ThreadStartTest : public JobTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThreadStartTest, FailedStartEndsTheStartedThreads) {
    // Gray on this model: JPEG decode then IO thread, with a page plan the image-process
    // thread too (plan 161: image process, decode, IO).
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg, true);
    SetThreadStartFailureForTest(GetParam());
    EXPECT_FALSE(Start(Gray(1)));
    EXPECT_EQ(ctx.lLastStatus, -2023);
    EXPECT_EQ(ctx.byThreadPlan, 161);
    EXPECT_FALSE(OsHandleValid(ctx.hIoThread));
    EXPECT_EQ(OsHandleValid(ctx.hImageProcessThread), GetParam() > 1);
    EXPECT_EQ(OsHandleValid(ctx.hJpegDecodeThread), GetParam() > 2);
    EXPECT_TRUE(EndJob(&ctx));   // joins what started: each got the job's end
    EXPECT_EQ(ctx.apOwnedPipes[0], nullptr);
    EXPECT_EQ(Commands().back(), "RELEASE 2");
}

INSTANTIATE_TEST_SUITE_P(EachPosition, ThreadStartTest, ::testing::Values(1, 2, 3));

TEST_F(JobTest, JpegTablesAreBuiltAndSentForJpegTransfer) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    ASSERT_TRUE(Start(Gray(1))) << ctx.lLastStatus;
    EXPECT_EQ(ctx.blJpegIO, 1u);
    EXPECT_EQ(ctx.blJpegDecodeOnly, 1u);
    ReadSheet(*ctx.pFrontReadPipe);
    EXPECT_TRUE(EndJob(&ctx));
    const std::vector<uint8_t> sent = vs->LastSent(0x8B);
    ASSERT_EQ(sent.size(), 132u);
    EXPECT_EQ(sent[2], 1);
    EXPECT_EQ(sent[3], 132);
    EXPECT_EQ(0, std::memcmp(sent.data() + 4, ctx.abyQuantTables, 128));
}

TEST(JobHelpers, GreatestCommonDivisorAndLeastCommonMultiple) {
    EXPECT_EQ(GreatestCommonDivisor(12, 18), 6u);
    EXPECT_EQ(GreatestCommonDivisor(7, 0), 7u);
    EXPECT_EQ(LeastCommonMultiple(4, 6), 12u);
    EXPECT_EQ(LeastCommonMultiple(0, 0), 0u);
    EXPECT_FALSE(CheckHostApplication());
}
