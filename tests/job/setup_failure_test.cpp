// Set-up failures: what StartJob refuses, what it leaves for EndJob, and that EndJob then
// sends device commands only for what the job took.
#include "job_fixture.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include "job/job_state.h"
#include "platform/memory_status.h"
#include "platform/temp_file.h"

using namespace jobtest;

namespace {
// Builds the application's record of a gray 8 page, 1024 pixels by 200 lines, with the given scan
// method. It starts from LineartRecord and overrides mode, depth and bytes per line, so each line
// is 1024 bytes (1024 pixels x 8 bits / 8).
ScanParameter Gray(uint16_t method) {
    ScanParameter p = LineartRecord(1024, 200, method);
    p.ScanMode = kModeGray;
    p.BitsPerPixel = 8;
    p.BytesPerLine = 1024;
    return p;
}
}  // namespace

// StartJob must fail with -2005 and plan 134, with no job, application or decode buffer, no Front
// IO pipe, no owned pipe and no thread. EndReadJob then only releases the unit, so the commands
// end with "RELEASE 2" right after the window and the B2 read.
TEST_F(JobTest, PlanWithoutPipelineIsRefusedBeforeAnyBufferPipeOrThread) {
    // JPEG from the scanner with line-interleaved duplex (kind 1) has no pipeline.
    sim::ScannerConfig cfg;
    // Kind 1 with a demux unit of 8, paired with the duplex method 4 of Gray(4), is the set-up
    // this test expects to have no thread plan.
    cfg.duplexMode = 1;
    cfg.demuxUnit = 8;
    Open(cfg);
    EXPECT_FALSE(Start(Gray(4)));
    EXPECT_EQ(ctx.lLastStatus, -2005);
    // std::as_const reads the job state through a const context, so these checks only look at it.
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 134);
    EXPECT_EQ(ctx.blJobActive, 0u);
    EXPECT_EQ(ctx.blJobRunning, 0u);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).pJobBuffer, nullptr);
    EXPECT_EQ(ctx.pAPBuffer, nullptr);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).pDecodeBuffer, nullptr);
    EXPECT_EQ(JobPipesOf(ctx).frontIo, nullptr);
    EXPECT_TRUE(JobPipesOf(ctx).owned.empty());
    EXPECT_FALSE(JobThreadStarted(ctx, ThreadKind::Io));
    EXPECT_FALSE(JobThreadStarted(ctx, ThreadKind::JpegDecode));
    EXPECT_FALSE(JobThreadStarted(ctx, ThreadKind::Demux));
    EXPECT_TRUE(EndReadJob());
    EXPECT_EQ(Commands(), (std::vector<std::string>{"RESERVE 2", "MEDIA 5", "READ A0 5", "WINDOW 96", "READ B2 7",
                                                    "RELEASE 2"}));
}

// Duplex kind 9 is none the set-up knows: a duplex record (method 4) is refused with -2005 before
// any pipe is owned, and the tear-down still succeeds.
TEST_F(JobTest, UnknownDuplexKindIsRefused) {
    sim::ScannerConfig cfg;
    cfg.duplexMode = 9;
    Open(cfg);
    EXPECT_FALSE(Start(LineartRecord(1024, 200, 4)));
    EXPECT_EQ(ctx.lLastStatus, -2005);
    EXPECT_TRUE(JobPipesOf(ctx).owned.empty());
    EXPECT_TRUE(EndReadJob());
}

// With no sheets, start gets past the device lock, RESERVE and MEDIA before failing with -2015.
// The lock stays held until EndReadJob, which sends only RELEASE 2 for the reservation the job
// took.
TEST_F(JobTest, EmptyFeederFailsAfterLockAndReservation) {
    sim::ScannerConfig cfg;
    cfg.sheets = 0;
    Open(cfg);
    EXPECT_FALSE(Start(LineartRecord(1024, 200)));
    EXPECT_EQ(ctx.lLastStatus, -2015);
    EXPECT_TRUE(io->IsLockHeld());
    EXPECT_TRUE(EndReadJob());
    EXPECT_FALSE(io->IsLockHeld());
    EXPECT_EQ(Commands(), (std::vector<std::string>{"RESERVE 2", "MEDIA 5", "RELEASE 2"}));
}

TEST_F(JobTest, NoUnitCommandsWithoutTheLock) {
    Open();
    // Another holder keeps the device lock: the job fails with -2000 and its tear-down
    // sends nothing to the scanner that holder is using.
    std::unique_ptr<IoObject> other(CreateUsbIo(record, kCid));
    ASSERT_TRUE(other->IoLockStart());
    // A 50 ms lock wait lets the start give up quickly while the other object holds the lock.
    SetDeviceLockWaitMs(50);
    EXPECT_FALSE(Start(LineartRecord(1024, 200)));
    EXPECT_EQ(ctx.lLastStatus, -2000);
    EXPECT_TRUE(EndReadJob());
    EXPECT_TRUE(Commands().empty());
    // Ends the other holder's lock so it is not left held after the test.
    other->IoLockEnd();
}

// Round 0 zeroes BytesPerLine and round 1 zeroes PixelNum. Each round first passes the valid
// record through CheckScanParameter, then calls StartJob directly, which must refuse the zeroed
// record with -2005 before any job buffer exists.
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
        EXPECT_EQ(JobStateOf(&std::as_const(ctx)).pJobBuffer, nullptr);
        EXPECT_TRUE(EndReadJob());
    }
}

// The parameter is the position, 1 to 3, at which the failure seam makes a thread start fail.
class ThreadStartTest : public JobTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThreadStartTest, FailedStartEndsTheStartedThreads) {
    // Gray on this model: JPEG decode then IO thread, with a page plan the image-process
    // thread too (plan 161: image process, decode, IO).
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg, true);
    const rztest::ThreadStartFailureSeam failAt(GetParam());
    EXPECT_FALSE(Start(Gray(1)));
    EXPECT_EQ(ctx.lLastStatus, -2023);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 161);
    // Plan 161 starts image process, then decode, then IO. A failure at 1 leaves none started, at
    // 2 only image process, at 3 image process and decode; IO is never started because it comes
    // last.
    EXPECT_FALSE(JobThreadStarted(ctx, ThreadKind::Io));
    EXPECT_EQ(JobThreadStarted(ctx, ThreadKind::ImageProcess), GetParam() > 1);
    EXPECT_EQ(JobThreadStarted(ctx, ThreadKind::JpegDecode), GetParam() > 2);
    EXPECT_TRUE(EndReadJob());   // joins what started: each got the job's end
    EXPECT_TRUE(JobPipesOf(ctx).owned.empty());
    EXPECT_EQ(Commands().back(), "RELEASE 2");
}

INSTANTIATE_TEST_SUITE_P(EachPosition, ThreadStartTest, ::testing::Values(1, 2, 3));

// A simplex gray job must choose JPEG IO with decode only. The 0x8B block sent is 132 bytes: byte
// 2 is 1, byte 3 is the block length 132, and bytes 4 to 131 equal the 128 bytes of
// ctx.abyQuantTables.
TEST_F(JobTest, JpegTablesAreBuiltAndSentForJpegTransfer) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    ASSERT_TRUE(Start(Gray(1))) << ctx.lLastStatus;
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).blJpegIO, 1u);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).blJpegDecodeOnly, 1u);
    // Reads the one fed sheet through the Front Read pipe before ending the job.
    ReadSheet(*JobPipesOf(ctx).frontRead);
    EXPECT_TRUE(EndReadJob());
    const std::vector<uint8_t> sent = vs->LastSent(0x8B);
    ASSERT_EQ(sent.size(), 132u);
    EXPECT_EQ(sent[2], 1);
    EXPECT_EQ(sent[3], 132);
    EXPECT_EQ(0, std::memcmp(sent.data() + 4, ctx.abyQuantTables, 128));
}

// Zero cases: gcd(7, 0) gives 7, and lcm(0, 0) gives 0 rather than dividing by a zero gcd.
// CheckHostApplication is expected false in the test process.
TEST(JobHelpers, GreatestCommonDivisorAndLeastCommonMultiple) {
    EXPECT_EQ(GreatestCommonDivisor(12, 18), 6u);
    EXPECT_EQ(GreatestCommonDivisor(7, 0), 7u);
    EXPECT_EQ(LeastCommonMultiple(4, 6), 12u);
    EXPECT_EQ(LeastCommonMultiple(0, 0), 0u);
    EXPECT_FALSE(CheckHostApplication());
}

// The index depends on mode and resolution together. For mode 0x5000004 it is 4 at 100, 5 at 300,
// 7 at 301 and 10 at 501, so 300 is the last resolution of its step.
TEST(JobHelpers, JpegQualityIndexByResolution) {
    EXPECT_EQ(JpegQualityIndex(0x5000004, 300), 5);
    EXPECT_EQ(JpegQualityIndex(0x5000004, 301), 7);
    EXPECT_EQ(JpegQualityIndex(0x5000004, 100), 4);
    EXPECT_EQ(JpegQualityIndex(0x5000004, 501), 10);
    EXPECT_EQ(JpegQualityIndex(0x3000004, 100), 2);
    EXPECT_EQ(JpegQualityIndex(0x6000002, 300), 3);
    EXPECT_EQ(JpegQualityIndex(0x4000004, 600), 8);
}

namespace {
// One cache setting and the job-state limits expected from it: the disk-mode hard limit, the
// batch-scan disable threshold, and the Front IO pipe's page maximum.
struct LimitCase {
    const char* name;
    uint16_t method;
    uint8_t cacheMode;
    uint32_t cacheSize;
    uint64_t hardLimit, threshold;
    uint32_t maxPages;   // of the Front IO pipe
};
// Lets gtest print a failing case by its name.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

class BatchLimitTest : public JobTest, public ::testing::WithParamInterface<LimitCase> {};

// The memory divider must be 4 for method 4 and 2 for any other method, and the limits must follow
// the cache settings in each case.
TEST_P(BatchLimitTest, FromTheCacheSettings) {
    const LimitCase c = GetParam();
    Open();
    ScanParameter p = LineartRecord(1024, 200, c.method);
    p.CacheMode = c.cacheMode;
    p.CacheSize = c.cacheSize;
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).PipeDiskModeHardLimit, c.hardLimit);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).BatchScanDisableThreshold, c.threshold);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).PipeMemoryUsageDivider, c.method == 4 ? 4u : 2u);
    EXPECT_EQ(JobPipesOf(ctx).frontIo->GetSizes().maximumPageCount, c.maxPages);
    EXPECT_TRUE(EndUnreadJob());
}

// Worked values: a simplex cache of 0x1000000 is kept as the hard limit, with a threshold 0x100000
// lower (0xF00000). 0x20000001 is capped at 0x8000000, and duplex 0x10000000 is halved to
// 0x8000000. Cache mode 1 with size 3 caps the Front IO pipe at 3 pages; the byte-size modes leave
// it at 0.
INSTANTIATE_TEST_SUITE_P(
    Cache, BatchLimitTest,
    ::testing::Values(LimitCase{"duplex_cache_halved", 4, 0, 0x10000000, 0x8000000, 0x7F00000, 0},
                      LimitCase{"simplex_above_range", 1, 0, 0x20000001, 0x8000000, 0x7F00000, 0},
                      LimitCase{"simplex_in_range", 1, 0, 0x1000000, 0x1000000, 0xF00000, 0},
                      LimitCase{"page_count_limit", 1, 1, 3, 0x8000000, 0x7F00000, 3}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// The NVM inquiry makes job start read the 69 record twice: first "READ 69 5", then a second 69
// read of some length. After that the scanner's NVM kind is 1 or 2.
TEST_F(JobTest, NvmRecordIsReadAgainAtJobStart) {
    sim::ScannerConfig cfg;
    cfg.inquiry = sim::kInquiryNvm;
    Open(cfg);
    ASSERT_TRUE(Start(LineartRecord(1024, 200))) << ctx.lLastStatus;
    EXPECT_TRUE(scanner->GetNvmKind() == 1 || scanner->GetNvmKind() == 2);
    EXPECT_TRUE(EndUnreadJob());
    const std::vector<std::string> c = Commands();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[1], "READ 69 5");
    EXPECT_EQ(c[2].rfind("READ 69 ", 0), 0u);
}

// A check condition injected on opcode 0xA8 with data type 0x69 fails that NVM read, and the start
// reports -2999.
TEST_F(JobTest, FailedNvmReadFailsTheJobWithItsStatus) {
    sim::ScannerConfig cfg;
    cfg.inquiry = sim::kInquiryNvm;
    Open(cfg);
    sim::Fault f;
    f.kind = sim::FaultKind::CheckCondition;
    f.op = 0xA8;
    f.dataType = 0x69;
    f.key = 4;
    f.ascq = 0x4400;
    vs->InjectFault(f);
    EXPECT_FALSE(Start(LineartRecord(1024, 200)));
    EXPECT_EQ(ctx.lLastStatus, -2999);
    EXPECT_TRUE(EndReadJob());
}

// Each case opens an image-processing scanner with one sheet, sets front (1) and rear (2) records
// that differ only in rotation when asked, starts and ends the job unread, then collects the 0x98
// blocks sent with opcode 0xAA.
TEST_F(JobTest, HardwareProcessBlocksBySide) {
    struct Case {
        const char* name;
        uint16_t method;
        bool differ;
        std::vector<uint8_t> sides;
    } cases[] = {
        {"equal duplex records: one block for both", 4, false, {0}},
        {"different duplex records: one per side", 4, true, {0, 1}},
        {"rear-only job: the rear record", 5, false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ScannerConfig cfg;
        cfg.inquiry = sim::kInquiryImageProcessing;
        cfg.sheets = 1;
        Open(cfg);
        HWImageProcParam front{}, rear{};
        front.version = rear.version = 200;
        front.Size = rear.Size = sizeof front;
        front.Rotate = 1;
        rear.Rotate = c.differ ? 2 : 1;
        front.CropDeskewMarginTop = 0x1234;
        rear.CropDeskewMarginTop = 0x1234;
        front.ImageWidthResize = rear.ImageWidthResize = 0x01020304;
        ASSERT_TRUE(scanner->SetHWProcessParameter(front, 1));
        ASSERT_TRUE(scanner->SetHWProcessParameter(rear, 2));
        scanner->SetHWProcessSet(true);
        ASSERT_TRUE(Start(LineartRecord(1024, 100, c.method))) << ctx.lLastStatus;
        EXPECT_TRUE(EndUnreadJob());
        std::vector<std::vector<uint8_t>> blocks;
        for (const sim::CaptureEntry& e : vs->Capture())
            if (e.kind == sim::CaptureEntry::Kind::DataOut && e.opcode == 0xAA && e.dataType == 0x98)
                blocks.push_back(e.bytes);
        ASSERT_EQ(blocks.size(), c.sides.size());
        for (size_t k = 0; k < blocks.size(); ++k) {
            const std::vector<uint8_t>& b = blocks[k];
            // Each block is 68 bytes. Bytes 2 and 3 are 100 and 68, and byte 4 is the side: 0 for
            // front or shared, 1 for rear. Byte 25 is the rotation, 2 only for a differing rear.
            // Bytes 26 to 29 hold 0x01020304 big-endian, so byte 26 is 1 and byte 29 is 4.
            ASSERT_EQ(b.size(), 68u);
            EXPECT_EQ(b[2], 100);
            EXPECT_EQ(b[3], 68);
            EXPECT_EQ(b[4], c.sides[k]);
            EXPECT_EQ(b[21], 0x12);   // top margin, big-endian
            EXPECT_EQ(b[22], 0x34);
            EXPECT_EQ(b[25], c.sides[k] == 1 && c.differ ? 2 : 1);
            EXPECT_EQ(b[26], 1);
            EXPECT_EQ(b[29], 4);
        }
        // Resets the fixture so the next case opens a fresh scanner.
        Restart();
    }
}

// ExtParam0 0x10 gives multi-feed mode 2 in the first job. The second job, with 0 and refilled
// paper, must show 0, and its end is told how many sheets were fed before it.
TEST_F(JobTest, MultiFeedModeIsResetForEveryJob) {
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg);
    ScanParameter p = LineartRecord(1024, 100, 4);
    p.ExtParam0 = 0x10;   // bits 4-5 = 1: stop and eject, multi-feed on both sides
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    EXPECT_EQ(scanner->GetMultiFeedMode(), 2u);
    EXPECT_TRUE(EndUnreadJob());
    vs->LoadPaper(2);
    p.ExtParam0 = 0;
    const uint32_t fed = vs->SheetsFed();
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    EXPECT_EQ(scanner->GetMultiFeedMode(), 0u) << "the next job does not inherit it";
    EXPECT_TRUE(EndUnreadJob(fed));
}

// LineartRecord's 1024 pixels at 1 bit are 128 bytes a line, so 0x7FFFFFFF lines come to about
// 2^38 bytes. That fails with -2006 before any buffer or pipe is taken.
TEST_F(JobTest, ApplicationPageAboveTheLimitIsAnAllocationFailure) {
    Open();
    ScanParameter p = LineartRecord(1024, 200);
    scanner->SetAPScanParameter(p);
    ASSERT_TRUE(CheckScanParameter(&ctx));
    // 2^31 lines of 128 bytes: above the 150 GB page limit (stored past the check).
    p.LineNum = 0x7FFFFFFF;
    scanner->SetAPScanParameter(p);
    EXPECT_FALSE(StartJob(&ctx));
    EXPECT_EQ(ctx.lLastStatus, -2006);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).pJobBuffer, nullptr);
    EXPECT_TRUE(JobPipesOf(ctx).owned.empty());
    EXPECT_TRUE(EndReadJob());
}

namespace {
// The available-memory hook reports 0 bytes.
uint64_t NoMemory() { return 0; }   // pipes take the file form
// Atomic, so the fault hook reads the errors the test set, whichever thread calls it.
std::atomic<int> g_pipeFileOpen{0}, g_pipeFileReserve{0};
// Returns the injected error for Open or Reserve, and 0 (no fault) for any other operation.
int PipeFileFaults(platform::TempFileOp op, size_t*) {
    if (op == platform::TempFileOp::Open) return g_pipeFileOpen.load();
    if (op == platform::TempFileOp::Reserve) return g_pipeFileReserve.load();
    return 0;
}
}  // namespace

// Each case traces at level 1, unbuffered, into its own directory. ENOSPC on reserve must log the
// DISK_FULL reason and the disk-full line; EACCES on open must log an empty reason and no disk
// line.
TEST_F(JobTest, PipeWithoutStorageRefusesTheJobWithNoMemory) {
    // A pipe whose file cannot be made: RZ_ERR_NO_MEMORY, nothing left owned, and the disk
    // named in the trace only when the reason says so.
    struct Case {
        int openErr, reserveErr;
        const char* reasonLine;
        bool diskFull;
    };
    const Case cases[] = {
        {0, ENOSPC, "memory allocation failed : DISK_FULL:Set End of File Error", true},
        {EACCES, 0, "memory allocation failed : ", false},
    };
    for (const Case& c : cases) {
        rztest::TempDir traceDir;
        rztest::TempRegistry traceReg(traceDir);
        traceReg.WriteDriverKey("\"SAVEPATH\"=\"" + traceDir.path() +
                                "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
        ResetDriverLogForTest();
        LoadDriverConfig();
        Open();
        g_pipeFileOpen = c.openErr;
        g_pipeFileReserve = c.reserveErr;
        platform::SetAvailableMemoryHook(&NoMemory);
        platform::SetTempFileFaultHook(&PipeFileFaults);
        const bool started = Start(LineartRecord(1024, 200));
        // The hooks are cleared right after Start, before any expectation, so they affect only the
        // job's set-up.
        platform::SetTempFileFaultHook(nullptr);
        platform::SetAvailableMemoryHook(nullptr);
        EXPECT_FALSE(started);
        EXPECT_EQ(ctx.lLastStatus, RZ_ERR_NO_MEMORY);
        EXPECT_EQ(ctx.blJobActive, 0u);
        EXPECT_TRUE(JobPipesOf(ctx).owned.empty());
        EXPECT_TRUE(EndReadJob());
        CloseDriverLog();
        // The trace is read only after CloseDriverLog has closed the log file.
        const std::string trace = rztest::ReadFile(traceDir.file("RZDrv.txt"));
        ResetDriverLogForTest();
        EXPECT_NE(trace.find(c.reasonLine), std::string::npos) << trace;
        EXPECT_EQ(trace.find("Maybe Disk full for allocation") != std::string::npos, c.diskFull) << trace;
        Restart();
    }
}
