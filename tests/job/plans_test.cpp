// Every thread plan the one model reaches: set up, one sheet run through its worker
// threads to the Read pipes, and torn down (under TSan in the sanitizer run). Plans with
// an image-process thread use a page plan of one pass-through stage (ChainModel).
#include <utility>
#include "job_fixture.h"
#include "job/job_state.h"

using namespace jobtest;

namespace {
// One row per thread plan: the record's mode, method and control mode, the duplex kind the scanner
// answers, whether a chain page plan is opened, the byThreadPlan value Start must leave in the job
// state, and whether one sheet is read through.
struct PlanCase {
    const char* name;
    uint32_t mode;        // application ScanMode: line art (raw on this model) or gray (JPEG)
    uint16_t method;
    uint16_t ctrlMode;
    uint8_t duplexKind;   // answered by the scanner
    bool chain;           // a page plan with one stage per side
    int plan;
    bool flows;           // the virtual scanner delivers this kind: read one sheet
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kPixels = 1024, kLines = 200;

// Starts from the line-art record for the case's method and sets its control mode; only kModeGray
// changes the pixel format, to 8 bits with one byte per pixel, so BytesPerLine becomes kPixels.
ScanParameter Record(const PlanCase& c) {
    ScanParameter p = LineartRecord(kPixels, kLines, c.method);
    p.CtrlMode = c.ctrlMode;
    if (c.mode == kModeGray) {
        p.ScanMode = kModeGray;
        p.BitsPerPixel = 8;
        p.BytesPerLine = kPixels;
    }
    return p;
}
}  // namespace

class PlanTest : public JobTest, public ::testing::WithParamInterface<PlanCase> {};

// Each case opens a one-sheet scanner, starts the job, checks which workers run, reads the sheet
// when the case flows, then ends the job and checks that it was torn down.
TEST_P(PlanTest, SetUpRunAndTornDown) {
    const PlanCase c = GetParam();
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    cfg.duplexMode = c.duplexKind;
    // A demultiplex unit of 8 for the simulated scanner in every case.
    cfg.demuxUnit = 8;
    Open(cfg, c.chain);
    ASSERT_TRUE(Start(Record(c))) << ctx.lLastStatus;
    EXPECT_EQ(int(JobStateOf(&std::as_const(ctx)).byThreadPlan), c.plan);
    EXPECT_EQ(JobThreadStarted(ctx, ThreadKind::ImageProcess), c.chain);
    EXPECT_EQ(JobThreadStarted(ctx, ThreadKind::JpegDecode), c.mode == kModeGray);
    // The demultiplexer is expected only for method 4 with a duplex kind from 1 to 3; in the table
    // that is every row with duplex kind 1.
    EXPECT_EQ(JobThreadStarted(ctx, ThreadKind::Demux), c.duplexKind >= 1 && c.duplexKind <= 3 && c.method == 4);
    EXPECT_TRUE(JobThreadStarted(ctx, ThreadKind::Io));
    if (c.flows) {
        ASSERT_NE(JobPipesOf(ctx).frontRead, nullptr);
        std::vector<Packet> front = ReadSheet(*JobPipesOf(ctx).frontRead);
        ASSERT_FALSE(front.empty());
        // With one sheet configured, the front's last packet is the release that finishes the job
        // with status 0.
        EXPECT_EQ(front.back().h.type, uint32_t(ReleaseUnitPacket));
        EXPECT_EQ(front.back().h.blJobFinished, 1);
        EXPECT_EQ(front.back().h.lStatusLong, 0);
        const bool interleaved = c.method == 4 && c.duplexKind >= 1 && c.duplexKind <= 3;
        if (c.mode == kModeLineart) {
            // Only line-art bytes are compared with Expected (sheet 0, side 0); gray pages are
            // checked by their packets alone.
            EXPECT_EQ(ImageBytes(front), Expected(0, 0, kPixels, 1, kLines));
        }
        if (interleaved) {
            // The demultiplexer's rear side: raw bytes, as many as the front page's.
            ASSERT_NE(JobPipesOf(ctx).rearRead, nullptr);
            // The rear buffer is sized to the front's image bytes and filled by one Read; the
            // empty check skips a zero-length Read.
            std::vector<uint8_t> rear(ImageBytes(front).size());
            ASSERT_TRUE(rear.empty() || JobPipesOf(ctx).rearRead->Read(uint32_t(rear.size()), rear.data()));
            if (c.mode == kModeLineart) {
                EXPECT_TRUE(rear == Expected(0, 1, kPixels, 1, kLines));
            }
        } else if (c.method == 4) {
            ASSERT_NE(JobPipesOf(ctx).rearRead, nullptr);
            std::vector<Packet> rear = ReadSheet(*JobPipesOf(ctx).rearRead);
            ASSERT_FALSE(rear.empty());
            EXPECT_EQ(rear.back().h.type, uint32_t(ReleaseUnitPacket));
            EXPECT_EQ(rear.back().h.blJobFinished, 1);
            if (c.mode == kModeLineart) {
                // 1024 / 8 * 200 = 25600 bytes for the rear page in line art.
                EXPECT_EQ(ImageBytes(rear).size(), size_t(kPixels / 8 * kLines));
                EXPECT_TRUE(ImageBytes(rear) == Expected(0, 1, kPixels, 1, kLines));
            }
        }
    }
    // After EndReadJob the IO thread is stopped and the front IO pipe, the job buffer and every
    // owned pipe are gone.
    EXPECT_TRUE(EndReadJob());
    EXPECT_FALSE(JobThreadStarted(ctx, ThreadKind::Io));
    EXPECT_EQ(JobPipesOf(ctx).frontIo, nullptr);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).pJobBuffer, nullptr);
    EXPECT_TRUE(JobPipesOf(ctx).owned.empty());
}

// The name generator makes each case's name the test name, so a failing plan shows by name.
INSTANTIATE_TEST_SUITE_P(
    OneModel, PlanTest,
    ::testing::Values(PlanCase{"lineart_simplex", 0, 1, 0, 7, false, 0, true},
                      PlanCase{"lineart_simplex_chain", 0, 1, 0, 7, true, 1, true},
                      PlanCase{"lineart_duplex", 0, 4, 0, 7, false, 4, true},
                      PlanCase{"lineart_duplex_chain", 0, 4, 0, 7, true, 5, true},
                      PlanCase{"lineart_interleaved", 0, 4, 0, 1, false, 6, true},
                      PlanCase{"lineart_interleaved_chain", 0, 4, 0, 1, true, 7, true},
                      PlanCase{"lineart_continuous_duplex", 0, 4, 4, 7, false, 12, true},
                      PlanCase{"lineart_continuous_duplex_chain", 0, 4, 4, 7, true, 13, true},
                      PlanCase{"lineart_continuous_interleaved", 0, 4, 4, 1, false, 14, true},
                      PlanCase{"lineart_continuous_interleaved_chain", 0, 4, 4, 1, true, 15, true},
                      PlanCase{"gray_simplex", 2, 1, 0, 7, false, 128, true},
                      PlanCase{"gray_simplex_fixed_size", 2, 1, 2, 7, false, 192, true},
                      PlanCase{"gray_duplex", 2, 4, 0, 7, false, 132, true},
                      PlanCase{"gray_duplex_fixed_size", 2, 4, 2, 7, false, 196, true},
                      PlanCase{"gray_simplex_chain", 2, 1, 0, 7, true, 161, true},
                      PlanCase{"gray_duplex_chain", 2, 4, 0, 7, true, 165, true}),
    [](const ::testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

// A job limited to one page in its IO pipe, through an image-process worker: the
// worker's reads relieve the limit page by page, so every sheet arrives and no count is
// left behind.
// Interleaved duplex adds the demultiplexer in front of the worker, its rear side raw.
struct LimitCase {
    // Method 1 is a one-sided scan and method 4 is duplex; the duplex kind is what the simulated
    // scanner answers, and chain adds the image-process worker.
    uint16_t method;
    uint8_t duplexKind;
    bool chain;
};
class PageLimitTest : public JobTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PageLimitTest, EverySheetMovesThroughTheWorker) {
    const uint16_t method = GetParam().method;
    // The same duplex-kind range that starts the demultiplexer in the plan test.
    const bool interleaved = GetParam().duplexKind >= 1 && GetParam().duplexKind <= 3;
    sim::ScannerConfig cfg;
    cfg.sheets = 3;
    cfg.duplexMode = GetParam().duplexKind;
    cfg.demuxUnit = 3;
    Open(cfg, GetParam().chain);
    ScanParameter p = LineartRecord(kPixels, kLines, method);
    // A cache of one page in the IO pipe: the scan moves on only as reads free that page.
    p.CacheMode = 1;
    p.CacheSize = 1;
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    ASSERT_EQ(JobThreadStarted(ctx, ThreadKind::ImageProcess), GetParam().chain);
    ASSERT_EQ(JobThreadStarted(ctx, ThreadKind::Demux), interleaved);
    // Each sheet's front is read before its rear; leaving the rear unread could hold back the next
    // sheet behind the one-page limit.
    for (uint32_t sheet = 0; sheet < cfg.sheets; ++sheet) {
        std::vector<Packet> front = ReadSheet(*JobPipesOf(ctx).frontRead);
        ASSERT_FALSE(front.empty()) << "sheet " << sheet;
        // The job-finished flag is set only on the last sheet: with 3 sheets, only when sheet is
        // 2.
        EXPECT_EQ(front.back().h.blJobFinished, sheet + 1 == cfg.sheets) << "sheet " << sheet;
        EXPECT_TRUE(ImageBytes(front) == Expected(sheet, 0, kPixels, 1, kLines)) << "sheet " << sheet;
        if (interleaved) {
            std::vector<uint8_t> rear(ImageBytes(front).size());
            ASSERT_TRUE(JobPipesOf(ctx).rearRead->Read(uint32_t(rear.size()), rear.data()));
            EXPECT_TRUE(rear == Expected(sheet, 1, kPixels, 1, kLines)) << "sheet " << sheet;
        } else if (method == 4) {
            std::vector<Packet> rear = ReadSheet(*JobPipesOf(ctx).rearRead);
            EXPECT_TRUE(ImageBytes(rear) == Expected(sheet, 1, kPixels, 1, kLines)) << "sheet " << sheet;
        }
    }
    // After the reads neither front pipe may still hold a page count, or a later page would find
    // the limit already used.
    EXPECT_EQ(JobPipesOf(ctx).frontIo->GetSizes().pageCount, 0u);
    EXPECT_EQ(JobPipesOf(ctx).frontRead->GetSizes().pageCount, 0u);
    EXPECT_TRUE(EndReadJob());
}

// Simplex, duplex and interleaved duplex each through the worker, and duplex kind 3 with the
// demultiplexer but no worker.
INSTANTIATE_TEST_SUITE_P(SimplexAndDuplex, PageLimitTest,
                         ::testing::Values(LimitCase{1, 7, true}, LimitCase{4, 7, true}, LimitCase{4, 1, true},
                                           LimitCase{4, 3, false}));
