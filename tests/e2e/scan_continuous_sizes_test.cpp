// Continuous scanning (CtrlMode 4) of simplex sheets of every size against the READ: pages
// shorter than a READ, as long as one and longer; sheets shorter than the window, as long
// and longer. A READ reports one page end, and what it carries after that end is the next
// page's start: where a further page would end inside the same READ the scanner stops its
// stream there (the media check finds no paper), the job ends, and the application's next
// RZStartScan starts a job with the sheet that follows. Every sheet the scanner fed arrives
// as its own page, exact: raw pages byte for byte against the sheet, JPEG pages against
// libjpeg-turbo's decoding of the JPEG the scanner sent.
#include "scan_e2e_fixture.h"

#include <cstdlib>

#include "imaging/jpeg_helpers.h"
#include "sim/jpeg_page_stream.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

const std::string kJpegRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";
constexpr double kJpegMinPsnr = 40.0;
constexpr int kJpegMaxByteDiff = 32;
constexpr uint32_t kPixels = 256;

struct SizeCase {
    const char* name;
    uint32_t mode;          // 2 gray, 4 colour
    bool jpeg;              // the JPEG road (else the raw road)
    uint32_t windowLines;   // LineNum
    uint32_t sheetLines;    // lines of paper (0: as long as the window)
    uint32_t sheets;
    // Sheets (feed numbers) of each job: a job ends where the scanner's stream stopped, and
    // the application's next RZStartScan starts the next one.
    std::vector<std::vector<uint32_t>> jobs;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

uint32_t Channels(const SizeCase& c) { return c.mode == 4 ? 3 : 1; }
uint32_t PageLines(const SizeCase& c) {
    return c.sheetLines != 0 ? std::min(c.sheetLines, c.windowLines) : c.windowLines;
}

// The JPEG the scanner sent for a sheet, coded again with the tables the driver sent it,
// decoded by libjpeg-turbo; *jpegBytes its size.
std::vector<uint8_t> JudgedPage(const sim::VirtualScanner& vs, const SizeCase& c, uint32_t sheet,
                                size_t* jpegBytes) {
    const uint32_t channels = Channels(c), lines = PageLines(c), windowPixels = vs.Window().pixelNum;
    std::vector<uint8_t> jpeg;
    if (!sim::EncodeJpeg(sim::GeneratedPage(sheet, 0, lines), windowPixels, lines, channels, vs.Window().subFormat,
                         vs.SentJpegTables(), &jpeg))
        return {};
    *jpegBytes = jpeg.size();
    const std::vector<uint8_t> decoded = qxtest::libjpegDecode(jpeg, true).img.pixels;
    std::vector<uint8_t> page;
    for (uint32_t y = 0; y < lines && decoded.size() >= size_t(y + 1) * windowPixels * channels; ++y) {
        const auto line = decoded.begin() + ptrdiff_t(y) * windowPixels * channels;
        page.insert(page.end(), line, line + ptrdiff_t(kPixels) * channels);
    }
    return page;
}

int MaxByteDiff(const uint8_t* a, const uint8_t* b, size_t n) {
    int d = 0;
    for (size_t i = 0; i < n; ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

// Lengths of the image READs the scanner got.
std::vector<uint32_t> ImageReadLengths(const sim::VirtualScanner& vs) {
    std::vector<uint32_t> out;
    for (const auto& cmd : vs.Commands())
        if (cmd[0] == 0xA8 && cmd[3] == 0 && cmd[4] == 0)
            out.push_back(uint32_t(cmd[7]) << 24 | uint32_t(cmd[8]) << 16 | uint32_t(cmd[9]) << 8 | cmd[10]);
    return out;
}

void ScanAll(const SizeCase& c) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(c.mode, kPixels, int32_t(c.windowLines), 1);
    sp.CtrlMode = 4;   // continuous
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    auto vs = sim::ScannerSet::Instance().At(0);
    const size_t pageBytes = size_t(kPixels) * Channels(c) * PageLines(c);
    uint32_t pages = 0;
    size_t largestJpeg = 0;
    for (size_t j = 0; j < c.jobs.size(); ++j) {
        SCOPED_TRACE("job " + std::to_string(j));
        for (uint32_t sheet : c.jobs[j]) {
            SCOPED_TRACE("sheet " + std::to_string(sheet));
            const PageResult page = ScanPage(app, 65536);
            ASSERT_EQ(page.startResult, 0);
            EXPECT_EQ(vs->Window().Jpeg(), c.jpeg);
            EXPECT_EQ(page.stopResult, 0);
            EXPECT_TRUE(page.Ended());
            for (const Block& b : page.blocks)
                for (int32_t e : b.status.lEvent) EXPECT_TRUE(e == 0 || e == kEndOfPage) << "event " << e;
            ++pages;
            ASSERT_EQ(page.bytes.size(), pageBytes) << "the page is its sheet, whole";
            if (!c.jpeg) {
                EXPECT_TRUE(page.bytes == DevicePage(sheet, 0, kPixels, 8 * Channels(c), PageLines(c)));
                continue;
            }
            size_t jpegBytes = 0;
            const std::vector<uint8_t> judged = JudgedPage(*vs, c, sheet, &jpegBytes);
            largestJpeg = std::max(largestJpeg, jpegBytes);
            ASSERT_EQ(judged.size(), pageBytes);
            EXPECT_GE(qxtest::psnr(page.bytes, judged), kJpegMinPsnr);
            EXPECT_LE(MaxByteDiff(page.bytes.data(), judged.data(), pageBytes), kJpegMaxByteDiff);
        }
        EXPECT_FALSE(JobRunning(app)) << "the job ends where the scanner's stream stopped";
        EXPECT_EQ(vs->SheetsFed(), pages) << "every sheet the scanner fed arrived as a page";
    }
    EXPECT_EQ(ScanPage(app, 65536).startResult, RZ_ERR_NO_PAPER) << "no sheet is left behind";
    EXPECT_EQ(vs->SheetsFed(), c.sheets);
    RZStopJob(0, &app.h);
    // Continuous raw READs are one inch of lines (300 here), so the page ends per READ the
    // cases name hold; JPEG READs are the whole transfer block, several pages' worth.
    for (uint32_t n : ImageReadLengths(*vs)) {
        if (!c.jpeg) EXPECT_EQ(n, kPixels * Channels(c) * 300);
        else EXPECT_GT(n, 2 * largestJpeg);
    }
}

class ContinuousSizes : public ::testing::TestWithParam<SizeCase> {};

}  // namespace

TEST_P(ContinuousSizes, EverySheetArrivesWholeAsItsOwnPage) {
    const SizeCase& c = GetParam();
    std::string paper = "count = 1\nserial = SIZES\nsheets = " + std::to_string(c.sheets) + "\n";
    if (c.sheetLines) paper += "sheet-lines = " + std::to_string(c.sheetLines) + "\n";
    RunScenario(paper, [&](const std::string&) { ScanAll(c); }, 90, c.jpeg ? kJpegRoad : "");
}

// Raw READs hold 300 lines. Pages of 200 lines: the READ that ends sheet 1 has room for
// 200 lines after the end, which sheet 2 fills exactly (its end comes with the next READ,
// no data before it); a further sheet of 200 lines would end inside that READ, so the
// stream stops before it. Pages of 100 lines: every sheet would end inside the READ that
// ends the one before. Pages of 450 lines: READs with no end and with one; of 300: each
// READ ends a page with its last byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContinuousSizes,
    ::testing::Values(
        // The window shorter than a READ, the sheets as long as the window.
        SizeCase{"gray_raw_last_sheet_fills_the_rest", 2, false, 200, 0, 3, {{0, 1, 2}}},
        SizeCase{"colour_raw_last_sheet_fills_the_rest", 4, false, 200, 0, 3, {{0, 1, 2}}},
        SizeCase{"gray_raw_middle_sheet_fills_the_rest", 2, false, 200, 0, 5, {{0, 1, 2}, {3, 4}}},
        SizeCase{"colour_raw_middle_sheet_fills_the_rest", 4, false, 200, 0, 6, {{0, 1, 2}, {3, 4, 5}}},
        // Sheets shorter than the window.
        SizeCase{"gray_raw_sheets_shorter_than_the_window", 2, false, 354, 200, 3, {{0, 1, 2}}},
        SizeCase{"colour_raw_sheets_shorter_than_the_window", 4, false, 354, 200, 4, {{0, 1, 2}, {3}}},
        SizeCase{"gray_raw_three_sheets_a_read", 2, false, 354, 100, 3, {{0}, {1}, {2}}},
        // Sheets longer than the window.
        SizeCase{"gray_raw_sheets_longer_than_the_window", 2, false, 200, 400, 4, {{0, 1, 2}, {3}}},
        // Pages as long as a READ, and longer.
        SizeCase{"gray_raw_pages_of_one_read", 2, false, 300, 0, 3, {{0, 1, 2}}},
        SizeCase{"gray_raw_pages_longer_than_a_read", 2, false, 450, 0, 3, {{0, 1, 2}}},
        SizeCase{"colour_raw_pages_longer_than_a_read", 4, false, 250, 0, 5, {{0, 1, 2, 3, 4}}},
        // The JPEG road: a READ holds several short pages' data, and the scanner keeps a
        // page's end marker for the next READ, so every sheet comes in one job.
        SizeCase{"gray_jpeg_short_pages", 2, true, 200, 0, 5, {{0, 1, 2, 3, 4}}},
        SizeCase{"colour_jpeg_short_pages", 4, true, 200, 0, 5, {{0, 1, 2, 3, 4}}},
        SizeCase{"gray_jpeg_sheets_shorter_than_the_window", 2, true, 354, 100, 4, {{0, 1, 2, 3}}},
        SizeCase{"colour_jpeg_sheets_longer_than_the_window", 4, true, 200, 400, 3, {{0, 1, 2}}}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });
