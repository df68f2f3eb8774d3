// A record whose Length and LineNum disagree: the application's page is LineNum lines (the
// page size the job is set up for), of the paper from its top, on the raw road and on the
// JPEG road alike, whichever of the two asks the scanner for more lines.
#include "scan_e2e_fixture.h"

#include "paper_pages.h"
#include "imaging/jpeg_helpers.h"
#include "improc/stage_ids.h"
#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

// The page ended well on the road asked, with its end alone among its events, and its
// blocks report `lines` lines in all.
void ExpectPageEndedWell(const PageResult& got, const sim::VirtualScanner& vs, bool jpegRoad, uint32_t lines) {
    ASSERT_EQ(got.startResult, 0);
    EXPECT_EQ(got.stopResult, 0);
    EXPECT_EQ(vs.Window().Jpeg(), jpegRoad);
    EXPECT_TRUE(got.Ended());
    int64_t reported = 0;
    for (const Block& b : got.blocks) {
        for (int32_t e : b.status.lEvent) EXPECT_TRUE(e == 0 || e == kEndOfPage) << e;
        if (b.lines > 0) reported += b.lines;
    }
    EXPECT_EQ(reported, int64_t(lines));
}

// Paper of 600 dpi, taller than every page below at its resolution.
constexpr uint32_t kPaperDpi = 600, kPaperPixels = 1100, kPaperLines = 400;

struct LengthCase {
    const char* name;
    uint16_t xRes, yRes;
    uint32_t pixels;     // not a multiple of the scanner's 8: the model derives the lines from Length
    int32_t lineNum;
    uint32_t length;     // 1/300 inch
    uint16_t ctrlMode;
};

const LengthCase kCases[] = {
    // 166/300 inch at 600 dpi is 332 lines, one short of the page.
    {"Length short of LineNum", 600, 600, 1001, 333, 166, 0},
    {"Length short of LineNum, fixed page size", 600, 600, 1001, 333, 166, 2},
    // 332 lines scanned, the page ends after 300 of them; the next sheet starts at its top.
    {"Length beyond LineNum", 600, 600, 1001, 300, 166, 0},
    // 167/300 inch at 250 dpi is 139 1/6 lines: the application rounded up.
    {"Length of a fractional line count", 300, 250, 501, 140, 167, 0},
};

void ScanBothSheets(const LengthCase& c, bool jpegRoad) {
    SCOPED_TRACE(std::string(c.name) + (jpegRoad ? " (JPEG road)" : " (raw road)"));
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(2, c.pixels, c.lineNum, 1);
    sp.XRes = c.xRes;
    sp.YRes = c.yRes;
    sp.Width = (c.pixels * 300 + c.xRes - 1) / c.xRes;
    sp.Length = c.length;
    sp.CtrlMode = c.ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    auto vs = sim::ScannerSet::Instance().At(0);
    const uint32_t lines = uint32_t(c.lineNum);
    for (uint32_t sheet = 0; sheet < 2; ++sheet) {
        SCOPED_TRACE("sheet " + std::to_string(sheet));
        PageResult got = ScanPage(app, 0);
        ASSERT_NO_FATAL_FAILURE(ExpectPageEndedWell(got, *vs, jpegRoad, lines));
        const std::vector<uint8_t> want =
            PaperAsScanned(PaperPage(sheet, kPaperPixels, kPaperLines, 1), kPaperPixels, kPaperLines, 1, kPaperDpi,
                           c.xRes, c.yRes, c.pixels, lines);
        ASSERT_EQ(got.bytes.size(), want.size()) << got.bytes.size() / c.pixels << " lines";
        if (jpegRoad) {
            EXPECT_GE(qxtest::psnr(got.bytes, want), kMinJpegPsnr);
        } else {
            size_t first = 0;
            while (first < want.size() && got.bytes[first] == want[first]) ++first;
            EXPECT_EQ(first, want.size()) << "first wrong byte in line " << first / c.pixels;
        }
    }
    RZStopJob(0, &app.h);
}

}  // namespace

TEST(ScanE2E, OneRecordGivesItsLineNumLinesOnTheRawAndTheJpegRoad) {
    rztest::TempDir paper;
    WritePaper(paper.path(), 2, kPaperPixels, kPaperLines, 1);
    const std::string description = "count = 1\nserial = LENGTH\npages = " + paper.path() +
                                    "\npages-dpi = " + std::to_string(kPaperDpi) + "\n";
    for (const LengthCase& c : kCases)
        for (const bool jpegRoad : {false, true})
            RunScenario(
                description, [&](const std::string&) { ScanBothSheets(c, jpegRoad); }, 60,
                jpegRoad ? "\"LLDScanRealRaw\"=dword:00000000\r\n" : "");
}

namespace {

// Paper of 600 dpi, taller than the pages below (1.33 inch at most) at every resolution.
constexpr uint32_t kShortPaperLines = 1000;

struct ShortLengthRow {
    uint16_t res;       // the application's resolution, x and y
    int32_t lineNum;
    uint16_t method;    // 1 simplex, 4 duplex
    uint8_t kind;       // duplex kind
};

// The scanner's resolution for the application's (the one model: up to 200 dpi it scans
// 300 x 200, from 201 to 299 dpi 300, above 300 dpi 600; 300 and 600 as asked).
void DeviceResolution(uint16_t res, uint32_t* x, uint32_t* y) {
    if (res <= 200) *x = 300, *y = 200;
    else if (res < 300) *x = *y = 300;
    else if (res == 300 || res == 600) *x = *y = res;
    else *x = *y = 600;
}

// A Length worth no line of the scanner's: the page is LineNum lines of the paper from its top
// at the asked resolution, as at the resolutions the scanner scans itself. Where the scanner
// converts, it scans the lines that LineNum covers at its own resolution (rounded up) and the
// scaling stage makes LineNum lines of them.
void ScanShortLength(const ShortLengthRow& r, bool jpegRoad) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    constexpr uint32_t kPixels = 100;
    ScanParameter sp = Record(2, kPixels, r.lineNum, r.method);
    sp.XRes = sp.YRes = r.res;
    sp.Width = (kPixels * 300 + r.res - 1) / r.res;
    sp.Length = 0;
    sp.CtrlMode = 1;   // page mode: no sheet is read ahead of the pages taken
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    auto vs = sim::ScannerSet::Instance().At(0);

    uint32_t devX = 0, devY = 0;
    DeviceResolution(r.res, &devX, &devY);
    const bool converted = devX != r.res || devY != r.res;
    const uint32_t lines = uint32_t(r.lineNum);
    const uint32_t devicePixels = converted ? (sp.Width * devX / 300 + 7) / 8 * 8 : kPixels;
    const uint32_t deviceLines = converted ? (lines * devY + r.res - 1) / r.res : lines;
    const uint32_t sides = r.method == 4 ? 2 : 1;
    for (uint32_t page = 0; page < 2 * sides; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        PageResult got = ScanPage(app, 0);
        ASSERT_NO_FATAL_FAILURE(ExpectPageEndedWell(got, *vs, jpegRoad, lines));
        ImageInformation* info = nullptr;
        ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
        EXPECT_EQ(info->Height, lines);
        EXPECT_EQ(info->Width, kPixels);
        RZMemFree(0, info);

        const std::vector<uint8_t> device =
            PaperAsScanned(PaperPage(page, kPaperPixels, kShortPaperLines, 1), kPaperPixels, kShortPaperLines, 1,
                           kPaperDpi, devX, devY, devicePixels, deviceLines);
        const std::vector<uint8_t> want =
            converted ? ScaledPage(device, devicePixels, deviceLines, 8, kPixels, lines, kStageBilinearScale) : device;
        ASSERT_EQ(want.size(), size_t(kPixels) * lines);
        ASSERT_EQ(got.bytes.size(), want.size()) << got.bytes.size() / kPixels << " lines";
        if (jpegRoad) {
            EXPECT_GE(qxtest::psnr(got.bytes, want), kMinJpegPsnr);
        } else {
            size_t first = 0;
            while (first < want.size() && got.bytes[first] == want[first]) ++first;
            EXPECT_EQ(first, want.size()) << "first wrong byte in line " << first / kPixels;
        }
    }
    EXPECT_EQ(RZStopJob(0, &app.h), 0);
}

}  // namespace

TEST(ScanE2E, LengthWorthNoScannerLineGivesLineNumLinesAtEveryResolution) {
    const ShortLengthRow rows[] = {
        {75, 100, 1, 0},  {150, 100, 1, 0}, {200, 100, 1, 0}, {240, 100, 1, 0}, {400, 100, 1, 0},
        {200, 1, 1, 0},   {400, 1, 1, 0},
        {300, 100, 1, 0}, {600, 100, 1, 0},   // the scanner's own resolutions
        {150, 100, 4, 7}, {150, 100, 4, 6}, {400, 1, 4, 7},
    };
    rztest::TempDir paper;
    WritePaper(paper.path(), 4, kPaperPixels, kShortPaperLines, 1);
    for (const ShortLengthRow& r : rows)
        for (const bool jpegRoad : {false, true}) {
            SCOPED_TRACE(std::to_string(r.res) + " dpi, LineNum " + std::to_string(r.lineNum) +
                         (r.method == 4 ? ", duplex kind " + std::to_string(r.kind) : std::string(", simplex")) +
                         (jpegRoad ? ", JPEG road" : ", raw road"));
            const std::string description = "count = 1\nserial = SHORTLEN\npages = " + paper.path() +
                                            "\npages-dpi = " + std::to_string(kPaperDpi) +
                                            "\nduplex-mode = " + std::to_string(r.kind) + "\n";
            RunScenario(
                description, [&](const std::string&) { ScanShortLength(r, jpegRoad); }, 60,
                jpegRoad ? "\"LLDScanRealRaw\"=dword:00000000\r\n" : "");
        }
}
