// A duplex front page that the application stops early (its callback answers 1 after the
// first block) stops that page, not the sheet: the sheet's rear page follows whole, never
// short with a success status, and the next sheet comes as before. Every duplex kind the
// scanner may report, on the raw and the JPEG road, in batch and in page mode.
#include "paper_pages.h"
#include "scan_e2e_fixture.h"

#include "imaging/jpeg_helpers.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

// Pages of several reads a side, so that the application's end of the front page may reach
// the driver while the sheet is still being read.
constexpr uint32_t kPixels = 1200, kLines = 1201, kSheets = 2, kBlockSize = 16384;
const std::string kJpegRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";
const std::string kTraced = "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n";

struct FrontStopCase {
    uint8_t kind;        // the duplex transfer kind the scanner reports
    bool jpeg;           // the scanner sends JPEG, which the driver decodes
    uint16_t ctrlMode;   // 0 batch, 1 page mode
};
std::string Name(const FrontStopCase& c) {
    return "kind" + std::to_string(c.kind) + (c.jpeg ? "_jpeg" : "_raw") + (c.ctrlMode ? "_page_mode" : "_batch");
}
void PrintTo(const FrontStopCase& c, std::ostream* os) { *os << Name(c); }
// The scanner's JPEG in the kinds whose rear side travels as raw bytes beside the front's
// packets: no job.
bool Refused(const FrontStopCase& c) { return c.jpeg && c.kind <= 3; }

// Only the ends of page and scan: no status, no message.
bool OnlyPageEnds(const PageResult& p) {
    for (const Block& b : p.blocks)
        for (int32_t e : b.status.lEvent)
            if (e != 0 && e != kEndOfPage && e != kEndOfScan) return false;
    return true;
}

double Psnr(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, size_t from) {
    return qxtest::psnr(std::vector<uint8_t>(got.begin() + ptrdiff_t(from), got.end()),
                        std::vector<uint8_t>(want.begin() + ptrdiff_t(from), want.end()));
}

// A page that must have arrived whole: the paper's side, byte for byte on the raw road; on
// the JPEG road within a JPEG's loss over the page and over its last quarter (a page cut
// short and filled in would lose there), and far from the sheet's other side.
void ExpectWholePage(const FrontStopCase& c, const PageResult& page, uint32_t sheet, uint32_t side) {
    SCOPED_TRACE("sheet " + std::to_string(sheet) + " side " + std::to_string(side));
    ASSERT_EQ(page.startResult, 0);
    EXPECT_EQ(page.stopResult, 0);
    EXPECT_TRUE(page.Ended());
    EXPECT_TRUE(OnlyPageEnds(page));
    const std::vector<uint8_t> want = PaperPage(2 * sheet + side, kPixels, kLines, 1);
    ASSERT_EQ(page.bytes.size(), want.size()) << "the page is whole";
    if (!c.jpeg) {
        EXPECT_TRUE(page.bytes == want);
        return;
    }
    EXPECT_GE(Psnr(page.bytes, want, 0), kMinJpegPsnr);
    EXPECT_GE(Psnr(page.bytes, want, want.size() / 4 * 3), kMinJpegPsnr) << "the page's last quarter";
    EXPECT_LT(Psnr(page.bytes, PaperPage(2 * sheet + 1 - side, kPixels, kLines, 1), 0), kMinJpegPsnr)
        << "not the sheet's other side";
}

void ScanWithStoppedFront(const FrontStopCase& c, const std::string& dir) {
    App app;
    OpenFirst(app);
    auto vs = sim::ScannerSet::Instance().At(0);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(2, kPixels, int32_t(kLines), 4);
    sp.CtrlMode = c.ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);

    // The first sheet's front page, stopped by its callback after its first block.
    app.answerAfterBytes = 1;
    app.answer = 1;
    const PageResult front = ScanPage(app, kBlockSize);
    if (Refused(c)) {
        EXPECT_EQ(front.startResult, RZ_ERR_PARAMETER);
        EXPECT_EQ(vs->SheetsFed(), 0u) << "refused at the start";
        EXPECT_FALSE(JobRunning(app));
        EXPECT_NE(rztest::ReadFile(dir + "/RZDrv.txt")
                      .find("Job refused: the device's JPEG duplex kind sends no rear pages as packets"),
                  std::string::npos);
        return;
    }
    ASSERT_EQ(front.startResult, 0);
    EXPECT_EQ(vs->Window().Jpeg(), c.jpeg);
    EXPECT_EQ(front.stopResult, 0);
    ASSERT_EQ(front.blocks.size(), 1u) << "stopped after its first block";
    EXPECT_EQ(front.bytes.size(), kBlockSize);
    if (!c.jpeg) {
        const std::vector<uint8_t> paper = PaperPage(0, kPixels, kLines, 1);
        EXPECT_TRUE(std::equal(front.bytes.begin(), front.bytes.end(), paper.begin())) << "the front page's start";
    }

    // Its rear page, then the next sheet, each side read to its end.
    app.answerAfterBytes = 0;
    ExpectWholePage(c, ScanPage(app, kBlockSize), 0, 1);
    for (uint32_t side = 0; side < 2; ++side) ExpectWholePage(c, ScanPage(app, kBlockSize), 1, side);
    EXPECT_FALSE(JobRunning(app)) << "the job ends with the last sheet";
    EXPECT_EQ(vs->SheetsFed(), kSheets);
    EXPECT_EQ(RZStopJob(0, &app.h), 0);
}

std::vector<FrontStopCase> AllCases() {
    std::vector<FrontStopCase> cases;
    for (uint8_t kind = 0; kind < 8; ++kind)
        for (const bool jpeg : {false, true})
            for (const uint16_t ctrlMode : {0, 1}) cases.push_back({kind, jpeg, ctrlMode});
    return cases;
}

class StoppedFront : public ::testing::TestWithParam<FrontStopCase> {};

}  // namespace

TEST_P(StoppedFront, TheSheetsRearPageArrivesWhole) {
    const FrontStopCase& c = GetParam();
    rztest::TempDir paper;
    WritePaper(paper.path(), 2 * kSheets, kPixels, kLines, 1);
    const std::string description = "count = 1\nserial = FRONTSTOP\npages = " + paper.path() +
                                    "\nduplex-mode = " + std::to_string(c.kind) + "\ndemux-unit = 3\n";
    RunScenario(description, [&](const std::string& dir) { ScanWithStoppedFront(c, dir); }, 60,
                (c.jpeg ? kJpegRoad : "") + (Refused(c) ? kTraced : ""));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoppedFront, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<FrontStopCase>& i) { return Name(i.param); });
