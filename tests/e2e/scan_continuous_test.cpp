// Continuous scanning (CtrlMode 4) of simplex sheets, raw road and JPEG road: every sheet
// the scanner fed arrives as a page, or as a page that failed with its status; a page that
// fails does not take the sheets fed after it along, a page never carries another sheet's
// picture in place of its own, and each page's image information stays readable after its
// end. Raw pages are checked byte for byte against the sheets; JPEG pages against
// libjpeg-turbo's decoding of the JPEG the scanner sent.
#include "scan_e2e_fixture.h"

#include <cstdlib>

#include "imaging/jpeg_helpers.h"
#include "improc/stage_ids.h"
#include "sim/jpeg_page_stream.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

const std::string kJpegRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";
// A page of the scanner's JPEG decoded by the driver, against libjpeg-turbo's decoding of
// the same JPEG: close overall, and no byte far off (a line or a block of another sheet's,
// or of filler, is).
constexpr double kJpegMinPsnr = 40.0;
constexpr int kJpegMaxByteDiff = 32;

// One page the application gets: the sheets it holds (in feed order; two where the scanner
// ended a sheet with an end of file, so that the page went on with the next) or the status
// it fails with.
struct WantPage {
    std::vector<uint32_t> sheets;
    int32_t status = 0;
};

struct ContinuousCase {
    const char* name;
    const char* paper;   // description lines: sheets and faults
    uint32_t mode;       // 2 gray, 4 colour
    uint32_t pixels, lines;
    uint16_t dpi;        // 200: the scanner scans 300 x 200 dpi and the stage chain scales
    bool jpeg;           // the JPEG road (else the raw road)
    std::vector<WantPage> pages;   // then the feeder is empty: the next RZStartScan gets -2015
    uint16_t method = 1;           // 1 front sides, 5 rear sides
};
void PrintTo(const ContinuousCase& c, std::ostream* os) { *os << c.name; }

uint32_t Channels(const ContinuousCase& c) { return c.mode == 4 ? 3 : 1; }
uint32_t DevicePixels(const ContinuousCase& c) { return c.pixels * 300 / c.dpi; }
uint32_t Side(const ContinuousCase& c) { return c.method == 5 ? 1 : 0; }

// The application's page of one sheet on the raw road.
std::vector<uint8_t> RawPage(const ContinuousCase& c, uint32_t sheet) {
    if (c.dpi == 300) return DevicePage(sheet, Side(c), c.pixels, 8 * Channels(c), c.lines);
    return ScaledDevicePage(sheet, Side(c), DevicePixels(c), c.lines, 8 * Channels(c), c.pixels, c.lines,
                            kStageBilinearScale);
}

// The JPEG the scanner sent for a sheet (coded again with the tables the driver sent it and
// the window's lines), decoded by libjpeg-turbo and taken to the application's page.
std::vector<uint8_t> JudgedPage(const sim::VirtualScanner& vs, const ContinuousCase& c, uint32_t sheet) {
    const sim::JpegTables tables = vs.SentJpegTables();
    const uint32_t channels = Channels(c), windowPixels = vs.Window().pixelNum, windowLines = vs.Window().lineNum;
    std::vector<uint8_t> jpeg;
    if (!sim::EncodeJpeg(sim::GeneratedPage(sheet, Side(c), windowLines), windowPixels, windowLines, channels,
                         vs.Window().subFormat, tables, &jpeg))
        return {};
    const std::vector<uint8_t> decoded = qxtest::libjpegDecode(jpeg, true).img.pixels;
    std::vector<uint8_t> page;
    for (uint32_t y = 0; y < c.lines && decoded.size() >= size_t(y + 1) * windowPixels * channels; ++y) {
        const auto line = decoded.begin() + ptrdiff_t(y) * windowPixels * channels;
        page.insert(page.end(), line, line + ptrdiff_t(DevicePixels(c)) * channels);
    }
    if (c.dpi == 300) return page;
    return ScaledPage(page, DevicePixels(c), c.lines, 8 * Channels(c), c.pixels, c.lines, kStageBilinearScale);
}

int MaxByteDiff(const uint8_t* a, const uint8_t* b, size_t n) {
    int d = 0;
    for (size_t i = 0; i < n; ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

// The application's image information after the page's RZStopScan.
void ExpectImageInfo(App& app, const ContinuousCase& c, uint32_t lines) {
    ImageInformation* info = nullptr;
    ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
    ASSERT_NE(info, nullptr);
    const uint32_t line = c.pixels * Channels(c);
    EXPECT_EQ(info->Width, c.pixels);
    EXPECT_EQ(info->Height, lines);
    EXPECT_EQ(info->ImageSize, line * lines);
    EXPECT_EQ(info->BytesPerLine, line);
    EXPECT_EQ(info->ScanMode, c.mode);
    RZMemFree(0, info);
}

void ScanContinuous(const ContinuousCase& c) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(c.mode, c.pixels, int32_t(c.lines), c.method);
    sp.XRes = sp.YRes = c.dpi;
    sp.Width = DevicePixels(c);
    sp.Length = c.lines * 300 / c.dpi;
    sp.CtrlMode = 4;   // continuous
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    auto vs = sim::ScannerSet::Instance().At(0);
    const size_t sheetBytes = size_t(c.pixels) * Channels(c) * c.lines;
    for (size_t n = 0; n < c.pages.size(); ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        const WantPage& want = c.pages[n];
        PageResult page = ScanPage(app, 65536);
        ASSERT_EQ(page.startResult, 0);
        if (n == 0) {
            EXPECT_EQ(vs->Window().Jpeg(), c.jpeg);
        }
        if (want.status != 0) {
            EXPECT_TRUE(page.HasCode(want.status)) << "the callback is told";
            EXPECT_EQ(page.stopResult, want.status) << "RZStopScan returns the page's failure";
            continue;
        }
        EXPECT_EQ(page.stopResult, 0);
        EXPECT_TRUE(page.Ended());
        for (const Block& b : page.blocks)
            for (int32_t e : b.status.lEvent)
                EXPECT_TRUE(e == 0 || e == kEndOfPage) << "event " << e;
        ASSERT_EQ(page.bytes.size(), sheetBytes * want.sheets.size()) << "the page holds its sheets whole";
        for (size_t k = 0; k < want.sheets.size(); ++k) {
            SCOPED_TRACE("sheet " + std::to_string(want.sheets[k]));
            const uint8_t* got = page.bytes.data() + k * sheetBytes;
            if (!c.jpeg) {
                EXPECT_TRUE(std::equal(got, got + sheetBytes, RawPage(c, want.sheets[k]).begin()));
                continue;
            }
            const std::vector<uint8_t> judged = JudgedPage(*vs, c, want.sheets[k]);
            ASSERT_EQ(judged.size(), sheetBytes);
            EXPECT_GE(qxtest::psnr(std::vector<uint8_t>(got, got + sheetBytes), judged), kJpegMinPsnr);
            EXPECT_LE(MaxByteDiff(got, judged.data(), sheetBytes), kJpegMaxByteDiff);
        }
        ExpectImageInfo(app, c, c.lines * uint32_t(want.sheets.size()));
    }
    EXPECT_FALSE(JobRunning(app)) << "the job ends with the last sheet";
    EXPECT_EQ(ScanPage(app, 65536).startResult, RZ_ERR_NO_PAPER) << "every sheet fed was handed over";
    RZStopJob(0, &app.h);
}

class Continuous : public ::testing::TestWithParam<ContinuousCase> {};

}  // namespace

TEST_P(Continuous, EverySheetFedArrivesAsItsOwnPageOrWithAStatus) {
    const ContinuousCase& c = GetParam();
    RunScenario(std::string("count = 1\nserial = CONT\n") + c.paper, [&](const std::string&) { ScanContinuous(c); },
                90, c.jpeg ? kJpegRoad : "");
}

// Pages of 301 lines end inside a READ, so the READ that ends a sheet carries the next
// sheet's start. Sheet numbers count from 0 in feed order; a fault's sheet is the feed
// number of the READ it hits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Continuous,
    ::testing::Values(
        // A sheet whose page-end sense reports a height of 0 cannot be decoded: that page
        // fails, and the sheets fed after it come as the next pages.
        ContinuousCase{"zero_height_gray_jpeg", "sheets = 6\nfault = zero-height sheet=1\n", 2, 600, 301, 300, true,
                       {{{0}}, {{}, RZ_ERR_OTHER}, {{2}}, {{3}}, {{4}}, {{5}}}},
        ContinuousCase{"zero_height_colour_jpeg", "sheets = 6\nfault = zero-height sheet=1\n", 4, 600, 301, 300, true,
                       {{{0}}, {{}, RZ_ERR_OTHER}, {{2}}, {{3}}, {{4}}, {{5}}}},
        // The same through the stage chain that scales the scanner's 300 x 200 dpi.
        ContinuousCase{"zero_height_colour_jpeg_200dpi", "sheets = 4\nfault = zero-height sheet=1\n", 4, 400, 200, 200,
                       true, {{{0}}, {{}, RZ_ERR_OTHER}, {{2}}, {{3}}}},
        // On the last sheet the failure ends the job.
        ContinuousCase{"zero_height_last_sheet_gray_jpeg", "sheets = 3\nfault = zero-height sheet=2\n", 2, 600, 301,
                       300, true, {{{0}}, {{1}}, {{}, RZ_ERR_OTHER}}},
        // The raw road takes the page's size from its bytes: the sheet arrives whole.
        ContinuousCase{"zero_height_gray_raw", "sheets = 4\nfault = zero-height sheet=1\n", 2, 600, 301, 300, false,
                       {{{0}}, {{1}}, {{2}}, {{3}}}},
        // A jam ends the scan: its page fails with it (the jammed sheet stays in the scanner;
        // the failed READ drew in no further sheet), and the sheets after it come with a new
        // job.
        ContinuousCase{"jam_gray_raw", "sheets = 6\nfault = jam op=read type=0 sheet=1\n", 2, 600, 301, 300, false,
                       {{{0}}, {{}, RZ_ERR_PAPER_JAM}, {{2}}, {{3}}, {{4}}, {{5}}}},
        // A sheet that ends with an end of file: the page goes on with the next sheet, whole.
        ContinuousCase{"end_of_file_gray_jpeg", "sheets = 4\nfault = eof sheet=1\n", 2, 600, 301, 300, true,
                       {{{0}}, {{1, 2}}, {{3}}}},
        ContinuousCase{"end_of_file_colour_jpeg", "sheets = 4\nfault = eof sheet=1\n", 4, 600, 301, 300, true,
                       {{{0}}, {{1, 2}}, {{3}}}},
        ContinuousCase{"end_of_file_gray_raw", "sheets = 4\nfault = eof sheet=1\n", 2, 600, 301, 300, false,
                       {{{0}}, {{1, 2}}, {{3}}}},
        // On the last sheet nothing follows the end of file: the page is that sheet alone.
        ContinuousCase{"end_of_file_last_sheet_colour_jpeg", "sheets = 3\nfault = eof sheet=2\n", 4, 600, 301, 300,
                       true, {{{0}}, {{1}}, {{2}}}},
        ContinuousCase{"end_of_file_last_sheet_gray_raw", "sheets = 3\nfault = eof sheet=2\n", 2, 600, 301, 300,
                       false, {{{0}}, {{1}}, {{2}}}},
        // The rear sides alone: the same stream, of the sheets' other side.
        ContinuousCase{"rear_sides_zero_height_gray_jpeg", "sheets = 4\nfault = zero-height sheet=1\n", 2, 600, 301,
                       300, true, {{{0}}, {{}, RZ_ERR_OTHER}, {{2}}, {{3}}}, 5},
        ContinuousCase{"rear_sides_end_of_file_colour_jpeg", "sheets = 4\nfault = eof sheet=1\n", 4, 600, 301, 300,
                       true, {{{0}}, {{1, 2}}, {{3}}}, 5},
        ContinuousCase{"rear_sides_end_of_file_gray_raw", "sheets = 4\nfault = eof sheet=1\n", 2, 600, 301, 300,
                       false, {{{0}}, {{1, 2}}, {{3}}}, 5}),
    [](const ::testing::TestParamInfo<ContinuousCase>& i) { return std::string(i.param.name); });

// An application that stops after a continuous page failed (RZStopJob, or RZStopScan with
// control 1 on that page) ends the job at once, and the scanner takes a new job. The sheets
// the job read after the failed page are dropped, and the call that ends the job says so:
// RZStopJob, or the cancelling RZStopScan (the callback had the page's failure).
TEST(ContinuousFailedPage, StoppingThereEndsTheJob) {
    for (const bool cancelPage : {false, true}) {
        SCOPED_TRACE(cancelPage ? "RZStopScan control 1" : "RZStopJob");
        RunScenario(
            "count = 1\nserial = CONT\nsheets = 6\nfault = zero-height sheet=1\n",
            [&](const std::string&) {
                App app;
                OpenFirst(app);
                ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                ScanParameter sp = Record(2, 600, 301, 1);
                sp.CtrlMode = 4;
                ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                EXPECT_EQ(ScanPage(app, 65536).stopResult, 0);
                const PageResult failed = ScanPage(app, 65536, cancelPage ? 1 : 0);
                EXPECT_TRUE(failed.HasCode(RZ_ERR_OTHER));
                auto vs = sim::ScannerSet::Instance().At(0);
                const int32_t ended = EndAnswer(vs->SheetsFed(), 2);
                EXPECT_EQ(failed.stopResult, cancelPage ? ended : RZ_ERR_OTHER);
                const int32_t stopped = RZStopJob(0, &app.h);
                EXPECT_EQ(stopped, cancelPage ? 0 : EndAnswer(vs->SheetsFed(), 2));
                EXPECT_FALSE(JobRunning(app));
                ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                const PageResult next = ScanPage(app, 65536);
                EXPECT_TRUE(next.startResult == 0 || next.startResult == RZ_ERR_NO_PAPER) << next.startResult;
                RZStopJob(0, &app.h);
            },
            60, kJpegRoad);
    }
}
