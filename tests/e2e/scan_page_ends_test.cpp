// How the scanner ends its pages (a multi-feed, a blank page, an end of file at a page's
// end or inside it, continuous pages, sheets that end inside a READ): every road delivers
// each page whole, with the same messages and the same RZStopScan results, whether the
// scanner sends raw lines or JPEG that the driver decodes.
#include "scan_e2e_fixture.h"

#include "imaging/jpeg_helpers.h"
#include "improc/stage_ids.h"
#include "sim/jpeg_page_stream.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

const std::string kJpegRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";
// The scanner's JPEG, decoded, against libjpeg-turbo's decoding of the same JPEG.
constexpr double kJpegMinPsnr = 40.0;

struct EndCase {
    const char* name;
    const char* paper;   // description lines: faults, sheets, paper length, duplex kind
    uint32_t mode;       // 0 line art, 2 gray, 4 colour
    uint32_t pixels;
    int32_t lineNum;     // asked; -1 unknown length
    uint32_t lines;      // lines each page must have
    uint16_t dpi;        // 150: the scanner scans 300 x 150 and the stage chain scales
    uint16_t method;     // 1 simplex, 4 duplex
    uint16_t ctrlMode;   // 0 batch, 1 page mode, 2 fixed page size, 4 continuous
    uint32_t pages;
    bool jpegRoad;       // the form has a JPEG road too
    int codePage;        // the page that carries `code` (-1 none); no other page has a message
    int32_t code;
    int32_t codeStop;    // RZStopScan of that page
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

uint32_t Bits(const EndCase& c) { return c.mode == 4 ? 24 : c.mode == 2 ? 8 : 1; }
// Below 300 dpi the model scans 300 x 200 dpi.
uint32_t DevicePixels(const EndCase& c) { return c.pixels * 300 / c.dpi; }
uint32_t DeviceLines(const EndCase& c) { return c.dpi == 300 ? c.lines : c.lines * 200 / c.dpi; }

// The page as the application must get it, from the generated sheet.
std::vector<uint8_t> WantedPage(const EndCase& c, uint32_t sheet, uint32_t side) {
    if (c.dpi == 300) return DevicePage(sheet, side, c.pixels, Bits(c), c.lines);
    const uint32_t stage = Bits(c) == 1 ? kStageNearestScale : kStageBilinearScale;
    return ScaledDevicePage(sheet, side, DevicePixels(c), DeviceLines(c), Bits(c), c.pixels, c.lines, stage);
}

// The JPEG the scanner sent for a page (coded again with the tables the driver sent it and
// the window's lines), decoded by libjpeg-turbo and taken to the application's size.
std::vector<uint8_t> JudgedPage(const sim::VirtualScanner& vs, const EndCase& c, uint32_t sheet, uint32_t side) {
    const sim::JpegTables tables = vs.SentJpegTables();
    const uint32_t channels = Bits(c) / 8, pixels = vs.Window().pixelNum, lines = vs.Window().lineNum;
    std::vector<uint8_t> jpeg;
    if (!sim::EncodeJpeg(sim::GeneratedPage(sheet, side, lines), pixels, lines, channels, vs.Window().subFormat, tables,
                         &jpeg))
        return {};
    const std::vector<uint8_t> decoded = qxtest::libjpegDecode(jpeg, true).img.pixels;
    std::vector<uint8_t> page;
    for (uint32_t y = 0; y < DeviceLines(c); ++y) {
        const auto line = decoded.begin() + ptrdiff_t(y) * pixels * channels;
        page.insert(page.end(), line, line + ptrdiff_t(DevicePixels(c)) * channels);
    }
    if (c.dpi == 300) return page;
    return ScaledPage(page, DevicePixels(c), DeviceLines(c), Bits(c), c.pixels, c.lines, kStageBilinearScale);
}

// Codes other than the ends of page and scan.
std::vector<int32_t> Messages(const PageResult& p) {
    std::vector<int32_t> out;
    for (const Block& b : p.blocks)
        for (int32_t e : b.status.lEvent)
            if (e != 0 && e != kEndOfPage && e != kEndOfScan && std::find(out.begin(), out.end(), e) == out.end())
                out.push_back(e);
    return out;
}

void ScanRoad(const EndCase& c, bool jpeg) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(c.mode, c.pixels, c.lineNum, c.method);
    sp.BitsPerPixel = Bits(c);
    sp.BytesPerLine = c.pixels * Bits(c) / 8;
    sp.XRes = sp.YRes = c.dpi;
    sp.Width = DevicePixels(c);
    sp.Length = c.lineNum < 0 ? uint32_t(-1) : uint32_t(c.lineNum) * 300 / c.dpi;
    sp.CtrlMode = c.ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    auto vs = sim::ScannerSet::Instance().At(0);
    const uint32_t sides = c.method == 4 ? 2 : 1;
    for (uint32_t n = 0; n < c.pages; ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        PageResult page = ScanPage(app, 65536);
        ASSERT_EQ(page.startResult, 0);
        if (n == 0) {
            EXPECT_EQ(vs->Window().Jpeg(), jpeg);
        }
        const std::vector<int32_t> messages = Messages(page);
        if (int(n) == c.codePage) {
            EXPECT_EQ(messages, std::vector<int32_t>{c.code});
            EXPECT_EQ(page.stopResult, c.codeStop);
        } else {
            EXPECT_TRUE(messages.empty()) << messages[0];
            EXPECT_EQ(page.stopResult, 0);
        }
        const std::vector<uint8_t> want = WantedPage(c, n / sides, n % sides);
        ASSERT_EQ(page.bytes.size(), want.size()) << "the page is whole";
        if (jpeg) {
            EXPECT_GE(qxtest::psnr(page.bytes, JudgedPage(*vs, c, n / sides, n % sides)), kJpegMinPsnr);
        } else {
            EXPECT_TRUE(page.bytes == want);
        }
    }
    EXPECT_FALSE(JobRunning(app)) << "the job ends with the last page";
    RZStopJob(0, &app.h);
}

class PageEnds : public ::testing::TestWithParam<EndCase> {};

}  // namespace

TEST_P(PageEnds, EveryRoadDeliversThePageWholeWithTheScannersMessages) {
    const EndCase& c = GetParam();
    const std::string description = std::string("count = 1\nserial = ENDS\n") + c.paper;
    {
        SCOPED_TRACE("raw road");
        RunScenario(description, [&](const std::string&) { ScanRoad(c, false); }, 60);
    }
    if (c.jpegRoad) {
        SCOPED_TRACE("JPEG road");
        RunScenario(description, [&](const std::string&) { ScanRoad(c, true); }, 60, kJpegRoad);
    }
}

// Pages of 401 lines end inside a READ on both roads (and are no whole JPEG block rows). A
// multi-feed fault hits a sheet's first READ: on the JPEG road that may be the one that ends
// the page.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageEnds,
    ::testing::Values(
        EndCase{"multifeed_gray", "sheets = 3\nfault = multifeed sheet=1\n", 2, 1200, 401, 401, 300, 1, 0,
                3, true, 1, -3101, -3101},
        EndCase{"multifeed_ending_the_page_colour", "sheets = 2\nfault = eop-multifeed sheet=0\n", 4, 1200, 401, 401,
                300, 1, 0, 2, true, 0, -3101, -3101},
        EndCase{"multifeed_gray_150dpi", "sheets = 2\nfault = multifeed sheet=0\n", 2, 600, 402, 402, 150, 1, 0, 2,
                true, 0, -3101, -3101},
        EndCase{"multifeed_colour_duplex_page_mode", "sheets = 2\nfault = multifeed sheet=0\n", 4, 1200, 401,
                401, 300, 4, 1, 4, true, 0, -3101, -3101},
        EndCase{"multifeed_ending_the_page_gray_duplex", "sheets = 2\nfault = eop-multifeed sheet=1\n", 2, 1200, 401,
                401, 300, 4, 1, 4, true, 2, -3101, -3101},
        // Reported while the sheet was fed, before its first READ, which then holds the whole
        // page: the message belongs to that page, not to the next one.
        EndCase{"multifeed_before_a_page_of_one_read",
                "sheets = 2\nsheet-lines = 20\nfault = multifeed op=reserve type=-1 skip=1\n", 2, 1200, 20, 20, 300, 1,
                0, 2, true, 0, -3101, -3101},
        EndCase{"blank_gray", "sheets = 2\nfault = blank sheet=0\n", 2, 1200, 401, 401, 300, 1, 0, 2, true, 0, -2039,
                0},
        EndCase{"blank_lineart", "sheets = 2\nfault = blank sheet=1\n", 0, 2400, 3300, 3300, 300, 1, 0, 2, false, 1,
                -2039, 0},
        // The front side's end comes as an end of file; the rear side goes on in its own pipe.
        EndCase{"end_of_file_gray_duplex_page_mode", "sheets = 2\nfault = eof sheet=0\n", 2, 1200, 401, 401, 300, 4,
                1, 4, true, -1, 0, 0},
        EndCase{"end_of_file_gray_duplex_fixed_size", "sheets = 2\nfault = eof sheet=0\n", 2, 1200, 401, 401, 300, 4,
                2, 4, true, -1, 0, 0},
        EndCase{"end_of_file_gray_duplex_batch", "sheets = 2\nfault = eof sheet=0\n", 2, 1200, 401, 401, 300, 4,
                0, 4, true, -1, 0, 0},
        // A file the scanner ends inside a page (its first READ of the sheet ends one): the
        // page goes on with the next READ and ends at its end of page, whole. One-sided jobs in
        // batch, page mode and with a fixed page size; the sides of packed duplex (the front's
        // first READ, the rear's), both sides in one read (kind 0), interleaved sides (kind 1).
        EndCase{"file_end_inside_the_page_gray", "sheets = 3\nfault = file-end op=read type=0 sheet=1\n", 2, 1200, 401,
                401, 300, 1, 0, 3, false, -1, 0, 0},
        EndCase{"file_end_inside_the_page_gray_page_mode", "sheets = 3\nfault = file-end op=read type=0 sheet=1\n", 2,
                1200, 401, 401, 300, 1, 1, 3, false, -1, 0, 0},
        EndCase{"file_end_inside_the_page_gray_fixed_size", "sheets = 3\nfault = file-end op=read type=0 sheet=1\n",
                2, 1200, 401, 401, 300, 1, 2, 3, false, -1, 0, 0},
        EndCase{"file_end_inside_the_front_page_duplex", "sheets = 2\nfault = file-end op=read type=0 sheet=0\n", 2,
                1200, 401, 401, 300, 4, 1, 4, false, -1, 0, 0},
        EndCase{"file_end_inside_the_rear_page_duplex",
                "sheets = 2\nfault = file-end op=read type=0 sheet=0 skip=1\n", 2, 1200, 401, 401, 300, 4, 1, 4,
                false, -1, 0, 0},
        EndCase{"file_end_inside_the_page_duplex_kind0",
                "sheets = 2\nduplex-mode = 0\nfault = file-end op=read type=0 sheet=0\n", 2, 1200, 401, 401, 300, 4,
                1, 4, false, -1, 0, 0},
        EndCase{"file_end_inside_the_page_duplex_kind1",
                "sheets = 2\nduplex-mode = 1\nfault = file-end op=read type=0 sheet=0\n", 2, 1200, 401, 401, 300, 4,
                1, 4, false, -1, 0, 0},
        // A one-sided page's end comes as an end of file, its end of page with the next READ
        // (no data before it): the page is the same.
        EndCase{"end_of_file_ending_the_page_gray", "sheets = 3\nfault = eof sheet=1\n", 2, 1200, 401, 401, 300, 1, 0,
                3, true, -1, 0, 0},
        EndCase{"end_of_file_ending_the_page_gray_fixed_size", "sheets = 3\nfault = eof sheet=1\n", 2, 1200, 401, 401,
                300, 1, 2, 3, true, -1, 0, 0},
        // Continuous pages: one stream, the next page's start in the READ that ends a page.
        EndCase{"continuous_colour", "sheets = 4\n", 4, 1200, 301, 301, 300, 1, 4, 4, true, -1, 0, 0},
        EndCase{"continuous_gray", "sheets = 4\n", 2, 600, 900, 900, 300, 1, 4, 4, true, -1, 0, 0},
        // Kind 2: the READ that ends a sheet carries the next sheet's start, so the next
        // sheet is already in the paper path when the scanner is asked for paper.
        EndCase{"duplex_kind2_sheets_ending_inside_a_read", "sheets = 4\nsheet-lines = 250\nduplex-mode = 2\n", 2,
                2400, 300, 250, 300, 4, 0, 8, false, -1, 0, 0},
        EndCase{"duplex_kind2_unknown_length", "sheets = 4\nsheet-lines = 250\nduplex-mode = 2\n", 2, 2400, -1, 250,
                300, 4, 0, 8, false, -1, 0, 0}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// A multi-feed reported while a sheet was fed, whose first READ then jams: the job ends with
// the jam, and the next job's pages carry no message of that sheet.
TEST(HeldMultiFeed, DoesNotOutliveTheJobWhoseSheetJammed) {
    RunScenario("count = 1\nserial = ENDS\nsheets = 3\nfault = multifeed op=reserve type=-1 skip=1\n"
                "fault = jam op=read type=0\n",
                [](const std::string&) {
                    App app;
                    OpenFirst(app);
                    ScanParameter sp = Record(2, 1200, 401, 1);
                    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                    PageResult jammed = ScanPage(app, 65536);
                    EXPECT_NE(jammed.startResult == 0 ? jammed.stopResult : jammed.startResult, 0);
                    RZStopJob(0, &app.h);

                    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                    PageResult page = ScanPage(app, 65536);
                    ASSERT_EQ(page.startResult, 0);
                    EXPECT_TRUE(Messages(page).empty()) << Messages(page)[0];
                    EXPECT_EQ(page.stopResult, 0);
                    EXPECT_EQ(page.bytes.size(), size_t(1200) * 401);
                    RZStopJob(0, &app.h);
                });
}
