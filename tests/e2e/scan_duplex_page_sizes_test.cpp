// Duplex sheets scanned page by page, at page sizes around the pipes' 2 MiB grain. At 240 dpi
// the scanner scans 300 dpi and the stage chain scales, so the IO pipes are sized by the
// scanner's page. Where that page lies just below a multiple of 2 MiB, a rear side in
// packets (each with its header, the page-end packet carrying the whole last read) runs
// past the rear pipe's size, while its reader takes it only after the sheet's release
// packet, which comes behind it. Every page of the table arrives whole and RZStopScan
// returns; the scenario's watchdog turns a hang into a failure.
#include "scan_e2e_fixture.h"

#include "improc/stage_ids.h"
#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

struct SizeCase {
    const char* name;
    uint32_t mode;              // 2 gray, 4 colour
    uint32_t width, length;     // 1/300 inch, at 240 dpi
    uint8_t kind = 7;           // the scanner's duplex transfer mode
    uint16_t ctrlMode = 1;      // 1 page mode, 0 batch
    uint32_t cacheSize = 0;     // batch: the pipes' memory cap (0: the default)
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

constexpr uint16_t kDpi = 240;
constexpr uint32_t kSheets = 2;

void ScanSheetsPageByPage(const SizeCase& c) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    const uint32_t pixels = c.width * kDpi / 300 / 8 * 8, lines = c.length * kDpi / 300;
    const uint32_t channels = c.mode == 4 ? 3 : 1;
    ScanParameter sp = Record(c.mode, pixels, int32_t(lines), 4);
    sp.XRes = sp.YRes = kDpi;
    sp.Width = c.width;
    sp.Length = c.length;
    sp.CtrlMode = c.ctrlMode;
    sp.CacheSize = c.cacheSize;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    auto vs = sim::ScannerSet::Instance().At(0);
    ASSERT_TRUE(vs);
    for (uint32_t sheet = 0; sheet < kSheets; ++sheet) {
        for (uint32_t side = 0; side < 2; ++side) {
            SCOPED_TRACE("sheet " + std::to_string(sheet) + " side " + std::to_string(side));
            PageResult page = ScanPage(app, 0);
            ASSERT_EQ(page.startResult, 0);
            EXPECT_EQ(page.stopResult, 0);
            EXPECT_TRUE(page.Ended());
            int64_t reported = 0;
            for (const Block& b : page.blocks) {
                for (int32_t e : b.status.lEvent) EXPECT_TRUE(e == 0 || e == kEndOfPage) << e;
                if (b.lines > 0) reported += b.lines;
            }
            EXPECT_EQ(reported, int64_t(lines));
            const std::vector<uint8_t> want =
                ScaledDevicePage(sheet, side, vs->Window().pixelNum, vs->Window().lineNum, 8 * channels, pixels, lines,
                                 kStageBilinearScale);
            ASSERT_EQ(want.size(), size_t(pixels) * lines * channels);
            ASSERT_EQ(page.bytes.size(), want.size());
            size_t first = 0;
            while (first < want.size() && page.bytes[first] == want[first]) ++first;
            EXPECT_EQ(first, want.size()) << "first wrong byte in line " << first / (size_t(pixels) * channels);
        }
    }
    EXPECT_FALSE(JobRunning(app));
}

class DuplexPageByPageSizes : public ::testing::TestWithParam<SizeCase> {};

}  // namespace

TEST_P(DuplexPageByPageSizes, EveryPageArrivesAndStopScanReturns) {
    const SizeCase& c = GetParam();
    RunScenario("count = 1\nserial = SIZES\nsheets = " + std::to_string(kSheets) +
                    "\nduplex-mode = " + std::to_string(c.kind) + "\n",
                [&](const std::string&) { ScanSheetsPageByPage(c); }, 120);
}

// Page mode unless named. Gray 1862 x 2230 is 1488 x 1784 pixels; the scanner's page of
// 1864 x 2230 bytes is 37584 bytes short of 4 MiB. Lengths 2210 to 2240 (and width 1870) put
// the packed rear side past the rear pipe; 2200 and 2250 (a larger pipe) and width 1850 do
// not. Colour rows lie around 12 MiB. Batch mode caches four pages, unless a cache cap
// (CacheSize) holds its IO pipes to one page. The other duplex kinds at the band's centre.
INSTANTIATE_TEST_SUITE_P(
    Band, DuplexPageByPageSizes,
    ::testing::Values(SizeCase{"gray_1862x2200", 2, 1862, 2200}, SizeCase{"gray_1862x2210", 2, 1862, 2210},
                      SizeCase{"gray_1862x2220", 2, 1862, 2220}, SizeCase{"gray_1862x2230", 2, 1862, 2230},
                      SizeCase{"gray_1862x2240", 2, 1862, 2240}, SizeCase{"gray_1862x2250", 2, 1862, 2250},
                      SizeCase{"gray_1850x2230", 2, 1850, 2230}, SizeCase{"gray_1870x2230", 2, 1870, 2230},
                      SizeCase{"colour_1862x2230", 4, 1862, 2230}, SizeCase{"colour_1862x2240", 4, 1862, 2240},
                      SizeCase{"colour_1862x2250", 4, 1862, 2250}, SizeCase{"colour_1870x2230", 4, 1870, 2230},
                      SizeCase{"gray_1862x2230_kind0", 2, 1862, 2230, 0},
                      SizeCase{"gray_1862x2230_kind6", 2, 1862, 2230, 6},
                      SizeCase{"gray_1862x2230_batch_capped", 2, 1862, 2230, 7, 0, 8 << 20},
                      SizeCase{"gray_1862x2230_batch", 2, 1862, 2230, 7, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });
