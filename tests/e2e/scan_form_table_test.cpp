// The forms a job can be asked for, end to end: every row either delivers each page byte
// for byte as the virtual scanner generated it, or is refused at the start with -2005 and
// nothing scanned; a page the scanner damaged arrives whole, flagged. A row that reads "wrong"
// is a fault in the driver.
#include "scan_e2e_fixture.h"

#include "paper_pages.h"
#include "imaging/jpeg_helpers.h"
#include "improc/stage_ids.h"
#include "sim/generated_page.h"
#include "sim/jpeg_page_stream.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

// Near: the scanner sends JPEG that the driver decodes; pages of exactly the asked size,
// close to libjpeg-turbo's decoding of the scanner's JPEG (gray agrees bit for bit, colour
// differs in rounding only; a line out of place costs far more on these ramps).
// Damaged: the scanner's JPEG pages lose their last 30 percent; each page still arrives whole,
// its first lines near the judged page, with the message that it was damaged.
enum class Expect { Correct, Near, Refused, RecordRefused, Damaged };
constexpr uint32_t kJpegCutPercent = 30;
constexpr double kJpegMinPsnr = 40.0;

struct FormRow {
    const char* name;
    uint32_t scanMode;   // whole ScanMode: form in the top byte
    uint8_t bits;
    uint32_t pixels;     // at the row's resolution
    uint16_t dpi;
    int duplexKind;      // -1 simplex, else the scanner's duplex transfer kind
    bool continuous;
    bool realRaw;        // "LLDScanRealRaw" set: colour and gray stay raw
    Expect expect;
    const char* trace;   // refused rows: the trace line that says why
    // Rows the scanner scans at another resolution: its pixels and lines a page, and the
    // scaling stage that makes the application's page of them. 0: the page is the
    // generated page at the application's width (a cut at most).
    uint32_t devicePixels = 0;
    uint32_t deviceLines = 0;
    uint32_t scaleStage = 0;
    // The application asks for an unknown length (LineNum -1): the page is the paper's.
    bool unknownLength = false;
    uint8_t colorFilter = 0;
    uint16_t yDpi = 0;        // 0: dpi
    uint32_t pageLines = 0;   // 0: the usual lines of the row's kind
    // The scan area's Left and Top (1/300 inch), and where the scanner starts on the sheet:
    // its device pixel and line at the resolution it scans.
    uint32_t left = 0, top = 0;
    uint32_t ox = 0, oy = 0;
};
void PrintTo(const FormRow& r, std::ostream* os) { *os << r.name; }

// A row whose scan area starts at Left and Top.
constexpr FormRow At(FormRow r, uint32_t left, uint32_t top, uint32_t ox, uint32_t oy) {
    r.left = left;
    r.top = top;
    r.ox = ox;
    r.oy = oy;
    return r;
}

// Where the row's window lies on the sheet, and the plane an IR or UV row sees.
// A gray or 1-bit row with a colour filter of 1 to 3 is that channel of the sheet.
Placement PlacementOf(const FormRow& r) {
    int plane = PlaneOfMode(r.scanMode);
    const uint32_t mode = r.scanMode & 0xFFFFFF;
    if (mode != 4 && plane < 0 && r.colorFilter >= 1 && r.colorFilter <= 3) plane = r.colorFilter - 1;
    return Placement{r.ox, r.oy, plane};
}

// Paper of unknown-length rows, in lines at the scanner's vertical resolution.
constexpr uint32_t kPaperLines = 30;

// Lines of a page at the row's resolution. A continuous scanner carries the next page's
// start in the READ that ends a page, so its pages are longer than one READ (an inch).
uint32_t Lines(const FormRow& r) {
    if (r.pageLines) return r.pageLines;
    return r.continuous ? 400 : r.unknownLength ? kPaperLines : 24;
}
constexpr uint32_t kSheets = 3;

// The application's page: the generated page at its own width, or the device's page run
// through the scaling stage the job plans for the row.
// A 1-bit page is the sheet's gray made black and white by the scanner's rule for the mode.
std::vector<uint8_t> ExpectedPage(const FormRow& r, uint32_t sheet, uint32_t side, const Placement& at) {
    if (r.bits == 1) {
        const uint32_t pixels = r.devicePixels ? r.devicePixels : r.pixels;
        const uint32_t lines = r.devicePixels ? r.deviceLines : Lines(r);
        const std::vector<uint8_t> device =
            OneBitDevicePage(sheet, side, pixels, lines, OneBitFormOfMode(r.scanMode), at);
        if (r.devicePixels == 0) return device;
        return ScaledPage(device, r.devicePixels, r.deviceLines, 1, r.pixels, Lines(r), r.scaleStage);
    }
    if (r.devicePixels == 0) return DevicePage(sheet, side, r.pixels, r.bits, Lines(r), at);
    return ScaledDevicePage(sheet, side, r.devicePixels, r.deviceLines, r.bits, r.pixels, Lines(r), r.scaleStage, at);
}
std::vector<uint8_t> ExpectedPage(const FormRow& r, uint32_t sheet, uint32_t side) {
    return ExpectedPage(r, sheet, side, PlacementOf(r));
}

// The page the scanner sent in JPEG (coded again with the tables the driver sent it),
// decoded by libjpeg-turbo.
std::vector<uint8_t> JudgedJpegPage(const sim::VirtualScanner& vs, const FormRow& r, uint32_t sheet, uint32_t side) {
    const sim::JpegTables tables = vs.SentJpegTables();
    std::vector<uint8_t> jpeg;
    const uint32_t channels = r.bits / 8;
    const uint32_t pixels = vs.Window().pixelNum, lines = r.devicePixels ? r.deviceLines : Lines(r);
    if (!sim::EncodeJpeg(PlacedGeneratedPage(sheet, side, PlacementOf(r)), pixels, lines, channels,
                         vs.Window().subFormat, tables, &jpeg))
        return {};
    const std::vector<uint8_t> device = qxtest::libjpegDecode(jpeg, true).img.pixels;
    if (r.devicePixels) return ScaledPage(device, pixels, lines, r.bits, r.pixels, Lines(r), r.scaleStage);
    // A window wider than the page: the page is its left part.
    std::vector<uint8_t> page;
    for (uint32_t y = 0; y < lines; ++y) {
        const auto line = device.begin() + ptrdiff_t(y) * pixels * channels;
        page.insert(page.end(), line, line + ptrdiff_t(r.pixels) * channels);
    }
    return page;
}

ScanParameter RowRecord(const FormRow& r) {
    ScanParameter p = Record(2, r.pixels, int32_t(Lines(r)), r.duplexKind < 0 ? 1 : 4);
    p.XRes = r.dpi;
    p.YRes = r.yDpi ? r.yDpi : r.dpi;
    p.Width = r.pixels * 300 / r.dpi;
    p.Length = Lines(r) * 300 / p.YRes;
    p.ScanMode = r.scanMode;
    p.BitsPerPixel = r.bits;
    p.BytesPerLine = r.pixels * r.bits / 8;
    // Continuous: CtrlMode bit 2 with bit 0 (page mode) clear.
    p.CtrlMode = r.continuous ? 4 : 0;
    if (r.unknownLength) p.LineNum = -1;
    p.ColorFilter = r.colorFilter;
    p.Left = r.left;
    p.Top = r.top;
    return p;
}

void RunRow(const FormRow& r, const std::string& dir) {
    App app;
    OpenFirst(app);
    auto vs = sim::ScannerSet::Instance().At(0);
    ASSERT_TRUE(vs);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = RowRecord(r);
    const int32_t set = RZSetParameter(0, &app.h, &sp);
    if (r.expect == Expect::RecordRefused) {
        ASSERT_EQ(set, -2005);
        const size_t before = vs->Commands().size();
        EXPECT_EQ(ScanPage(app, 8192).startResult, -2005);
        EXPECT_EQ(vs->Commands().size(), before) << "a refused record sends nothing to the scanner";
        EXPECT_EQ(vs->SheetsFed(), 0u);
        return;
    }
    ASSERT_EQ(set, 0);
    if (r.expect == Expect::Refused) {
        EXPECT_EQ(ScanPage(app, 8192).startResult, -2005);
        EXPECT_EQ(vs->SheetsFed(), 0u) << "no sheet is scanned";
        EXPECT_FALSE(JobRunning(app));
        EXPECT_NE(rztest::ReadFile(dir + "/RZDrv.txt").find(r.trace), std::string::npos) << r.trace;
        return;
    }
    // A row of an offset or a plane holds pages that a driver dropping the offset (Left, Top
    // or both) or scanning another plane could not produce.
    const Placement at = PlacementOf(r);
    if (at.ox || at.oy || at.plane >= 0) {
        const Placement wrong[] = {{0, 0, -1}, {0, at.oy, at.plane}, {at.ox, 0, at.plane}, {at.ox, at.oy, -1}};
        for (const Placement& w : wrong) {
            if (w.ox != at.ox || w.oy != at.oy || w.plane != at.plane) {
                EXPECT_NE(ExpectedPage(r, 0, 0, w), ExpectedPage(r, 0, 0))
                    << "the row cannot tell a window at (" << w.ox << ", " << w.oy << ") plane " << w.plane;
            }
        }
    }
    const uint32_t sides = r.duplexKind < 0 ? 1 : 2;
    for (uint32_t sheet = 0; sheet < kSheets; ++sheet) {
        for (uint32_t side = 0; side < sides; ++side) {
            PageResult page = ScanPage(app, 8192);
            ASSERT_EQ(page.startResult, 0) << "sheet " << sheet << " side " << side;
            EXPECT_EQ(page.stopResult, 0) << "sheet " << sheet << " side " << side;
            const std::vector<uint8_t> want = ExpectedPage(r, sheet, side);
            ASSERT_EQ(want.size(), size_t(r.pixels) * r.bits / 8 * Lines(r));
            if (r.expect == Expect::Damaged) {
                const std::vector<uint8_t> judged = JudgedJpegPage(*vs, r, sheet, side);
                ASSERT_EQ(page.bytes.size(), want.size()) << "sheet " << sheet << " side " << side;
                EXPECT_TRUE(page.HasCode(-1007)) << "sheet " << sheet << " side " << side;
                const size_t head = size_t(r.pixels) * r.bits / 8 * 8;
                EXPECT_GE(qxtest::psnr(std::vector<uint8_t>(page.bytes.begin(), page.bytes.begin() + head),
                                       std::vector<uint8_t>(judged.begin(), judged.begin() + head)),
                          kJpegMinPsnr);
                continue;
            }
            if (r.expect == Expect::Near) {
                const std::vector<uint8_t> judged = JudgedJpegPage(*vs, r, sheet, side);
                ASSERT_EQ(judged.size(), want.size());
                ASSERT_EQ(page.bytes.size(), want.size()) << "sheet " << sheet << " side " << side;
                EXPECT_GE(qxtest::psnr(page.bytes, judged), kJpegMinPsnr) << "sheet " << sheet << " side " << side;
                continue;
            }
            EXPECT_TRUE(page.bytes == want)
                << "sheet " << sheet << " side " << side << ": " << page.bytes.size() << " bytes";
        }
    }
    EXPECT_FALSE(JobRunning(app)) << "the job ends with the last sheet";
}

constexpr Expect C = Expect::Correct, N = Expect::Near, R = Expect::Refused, X = Expect::RecordRefused,
                 D = Expect::Damaged;

// Reasons in the trace of refused rows.
constexpr const char* kJpegDuplex = "Job refused: the device's JPEG duplex kind sends no rear pages as packets";
constexpr const char* kContinuousDuplex = "Job refused: continuous duplex cannot read rear pages";
constexpr const char* kIrUvPasses = "Job refused: the model cannot ask the device for IR and UV pages";
constexpr const char* kContinuousRear =
    "Job refused: continuous duplex cannot deliver the rear side of a sheet as a page of its own";
constexpr const char* kContinuousAlternating =
    "Job refused: continuous duplex cannot take sheets whose sides alternate";
constexpr const char* kContinuousJpeg = "Job refused: continuous duplex cannot decode the device's JPEG pages";

const FormRow kRows[] = {
    // name                       mode       bits px    dpi  kind cont   raw    expect
    {"gray8",                     2,         8,  320,  300, -1,  false, true,  C, nullptr},
    {"colour24",                  4,         24, 320,  300, -1,  false, true,  C, nullptr},
    {"lineart1",                  0,         1,  320,  300, -1,  false, true,  C, nullptr},
    {"halftone1",                 1,         1,  320,  300, -1,  false, true,  C, nullptr},
    {"lineart_dynamic1",          3,         1,  320,  300, -1,  false, true,  C, nullptr},
    {"error_diffusion1",          5,         1,  320,  300, -1,  false, true,  C, nullptr},
    // The 1-bit modes side by side and sheet after sheet: each side is diffused on its own.
    {"error_diffusion1_duplex_kind1", 5,     1,  320,  300, 1,   false, true,  C, nullptr},
    {"halftone1_duplex_kind7",    1,         1,  320,  300, 7,   false, true,  C, nullptr},
    {"error_diffusion1_continuous", 5,       1,  320,  300, -1,  true,  true,  C, nullptr, 0, 0, 0, false, 0, 0, 3300},
    {"error_diffusion1_200dpi",   5,         1,  320,  200, -1,  false, true,  C, nullptr, 480, 24, kStageNearestScale},
    {"lineart1_default_config",   0,         1,  320,  300, -1,  false, false, C, nullptr},
    {"gray8_600dpi",              2,         8,  320,  600, -1,  false, true,  C, nullptr},
    {"gray8_default_config",      2,         8,  320,  300, -1,  false, false, N, nullptr},
    {"colour24_default_config",   4,         24, 320,  300, -1,  false, false, N, nullptr},
    // The scanner's JPEG in duplex: rear pages come as packets of their own (kinds 6 and 7)
    // or through the front pipe (alternating kinds 4 and 5); the others are refused.
    {"gray8_default_duplex_kind0",    2,     8,  320,  300, 0,   false, false, R, kJpegDuplex},
    {"colour24_default_duplex_kind1", 4,     24, 320,  300, 1,   false, false, R, kJpegDuplex},
    {"gray8_default_duplex_kind3",    2,     8,  320,  300, 3,   false, false, R, kJpegDuplex},
    {"gray8_default_duplex_kind4",    2,     8,  320,  300, 4,   false, false, N, nullptr},
    {"gray8_default_duplex_kind5",    2,     8,  320,  300, 5,   false, false, N, nullptr},
    {"gray8_default_duplex_kind6",    2,     8,  320,  300, 6,   false, false, N, nullptr},
    {"colour24_default_duplex_kind7", 4,     24, 320,  300, 7,   false, false, N, nullptr},
    // The decoded pages through the stage chain.
    {"gray8_200dpi_default_config",   2,     8,  320,  200, -1,  false, false, N, nullptr, 480, 24, kStageBilinearScale},
    {"colour24_200dpi_default_config", 4,    24, 320,  200, -1,  false, false, N, nullptr, 480, 24, kStageBilinearScale},
    {"gray8_200dpi_default_duplex_kind7", 2, 8,  320,  200, 7,   false, false, N, nullptr, 480, 24, kStageBilinearScale},
    {"colour24_200dpi_default_duplex_kind7", 4, 24, 320, 200, 7, false, false, N, nullptr, 480, 24, kStageBilinearScale},
    {"colour24_width_2550_default_config", 4, 24, 2550, 300, -1, false, false, N, nullptr},
    {"gray8_default_config_jpeg_cut", 2,     8,  320,  300, -1,  false, false, D, nullptr},
    // Pages tall enough that the scanner encodes them in stripes joined by restart markers.
    {"gray8_default_config_striped", 2,      8,  320,  300, -1,  false, false, N, nullptr, 0, 0, 0, false, 0, 0, 1100},
    {"colour24_default_config_striped", 4,   24, 328,  300, -1,  false, false, N, nullptr, 0, 0, 0, false, 0, 0, 1100},
    {"colour24_default_duplex_kind7_striped", 4, 24, 320, 300, 7, false, false, N, nullptr, 0, 0, 0, false, 0, 0, 1100},
    {"gray8_default_duplex_kind4_striped", 2, 8, 320,  300, 4,   false, false, N, nullptr, 0, 0, 0, false, 0, 0, 1100},
    {"gray8_default_config_jpeg_cut_striped", 2, 8, 320, 300, -1, false, false, D, nullptr, 0, 0, 0, false, 0, 0, 1100},
    {"gray8_continuous_default_config_striped", 2, 8, 320, 300, -1, true, false, N, nullptr, 0, 0, 0, false, 0, 0, 1100},
    {"colour24_default_duplex_kind7_jpeg_cut", 4, 24, 320, 300, 7, false, false, D, nullptr},
    // Widths off the scanner's pixel unit are cut; other resolutions are scaled (device
    // pixels and lines a page, then the scaling stage).
    {"gray8_width_not_multiple",  2,         8,  322,  300, -1,  false, true,  C, nullptr},
    {"gray8_width_1",             2,         8,  1,    300, -1,  false, true,  C, nullptr},
    {"colour24_width_2550",       4,         24, 2550, 300, -1,  false, true,  C, nullptr},
    {"colour24_width_2544",       4,         24, 2544, 300, -1,  false, true,  C, nullptr},
    {"gray8_100dpi",              2,         8,  320,  100, -1,  false, true,  C, nullptr, 960, 48, kStageBilinearScale},
    {"gray8_150dpi",              2,         8,  320,  150, -1,  false, true,  C, nullptr, 640, 32, kStageBilinearScale},
    {"gray8_200dpi",              2,         8,  320,  200, -1,  false, true,  C, nullptr, 480, 24, kStageBilinearScale},
    {"gray8_400dpi",              2,         8,  320,  400, -1,  false, true,  C, nullptr, 480, 36, kStageBilinearScale},
    {"colour24_150dpi",           4,         24, 320,  150, -1,  false, true,  C, nullptr, 640, 32, kStageBilinearScale},
    {"colour24_200dpi",           4,         24, 320,  200, -1,  false, true,  C, nullptr, 480, 24, kStageBilinearScale},
    {"gray16_200dpi",             2,         16, 320,  200, -1,  false, true,  C, nullptr, 480, 24, kStageBilinearScale},
    {"colour48_150dpi",           4,         48, 320,  150, -1,  false, true,  C, nullptr, 640, 32, kStageBilinearScale},
    {"lineart1_200dpi",           0,         1,  320,  200, -1,  false, true,  C, nullptr, 480, 24, kStageNearestScale},
    {"halftone1_150dpi",          1,         1,  320,  150, -1,  false, true,  C, nullptr, 640, 32, kStageNearestScale},
    {"lineart1_width_2548",       0,         1,  2548, 300, -1,  false, true,  X, nullptr},
    {"ir8",                       0x8000006, 8,  320,  300, -1,  false, true,  X, nullptr},
    // IR/UV forms, on a scanner that announces IR and UV: the one model sets no IR/UV
    // window bits, so the device could not tell the IR+UV pass from the normal one.
    {"gray8_ir_uv",               0xA000002, 8,  320,  300, -1,  false, true,  R, kIrUvPasses},
    {"colour24_ir",               0x8000004, 24, 320,  300, -1,  false, true,  R, kIrUvPasses},
    // IR or UV alone is a one-channel page of its own (the scanner's infrared or ultraviolet
    // plane, not the visible one), cut or scaled like gray.
    {"ir8_width_500",             6,         8,  500,  300, -1,  false, true,  C, nullptr},
    {"uv8_width_500",             7,         8,  500,  300, -1,  false, true,  C, nullptr},
    {"ir8_200dpi",                6,         8,  504,  200, -1,  false, true,  C, nullptr, 760, 24, kStageBilinearScale},
    {"uv8_200dpi",                7,         8,  504,  200, -1,  false, true,  C, nullptr, 760, 24, kStageBilinearScale},
    {"uv8_duplex_kind7",          7,         8,  320,  300, 7,   false, true,  C, nullptr},
    // A scan area away from the sheet's corner: the scanner starts at Left and Top (1/300
    // inch) at the resolution it scans; these pages differ from the corner's and from
    // those of Left or Top alone.
    At({"gray8_left_top",         2,         8,  320,  300, -1,  false, true,  C, nullptr}, 300, 150, 300, 150),
    At({"colour24_left_top",      4,         24, 320,  300, -1,  false, true,  C, nullptr}, 33, 21, 33, 21),
    At({"lineart1_left_top",      0,         1,  320,  300, -1,  false, true,  C, nullptr}, 3, 1, 3, 1),
    At({"ir8_left_top",           6,         8,  320,  300, -1,  false, true,  C, nullptr}, 45, 9, 45, 9),
    At({"uv8_200dpi_left_top",    7,         8,  504,  200, -1,  false, true,  C, nullptr, 760, 24, kStageBilinearScale}, 300, 150, 300, 100),
    At({"gray8_200dpi_left_top",  2,         8,  320,  200, -1,  false, true,  C, nullptr, 480, 24, kStageBilinearScale}, 300, 150, 300, 100),
    At({"gray8_600dpi_left_top",  2,         8,  320,  600, -1,  false, true,  C, nullptr}, 61, 17, 122, 34),
    At({"gray8_duplex_kind1_left_top", 2,    8,  320,  300, 1,   false, true,  C, nullptr}, 300, 150, 300, 150),
    At({"colour24_duplex_kind7_left_top", 4, 24, 320,  300, 7,   false, true,  C, nullptr}, 300, 150, 300, 150),
    At({"gray8_continuous_left_top", 2,      8,  320,  300, -1,  true,  true,  C, nullptr}, 300, 150, 300, 150),
    // A sheet of its own length (30 lines) loses the 10 lines above Top.
    At({"gray8_unknown_length_top", 2,       8,  320,  300, -1,  false, true,  C, nullptr, 0, 0, 0, true, 0, 0, 20}, 0, 10, 0, 10),
    At({"gray8_default_config_left_top", 2,  8,  320,  300, -1,  false, false, N, nullptr}, 300, 150, 300, 150),
    At({"colour24_default_duplex_kind7_left_top", 4, 24, 320, 300, 7, false, false, N, nullptr}, 300, 150, 300, 150),
    // Colour filters are red, green and blue (1 to 3); no other value names a channel.
    {"gray8_filter_green",        2,         8,  320,  300, -1,  false, true,  C, nullptr, 0, 0, 0, false, 2},
    {"lineart1_filter_blue",      0,         1,  320,  300, -1,  false, true,  C, nullptr, 0, 0, 0, false, 3},
    {"gray8_filter_4",            2,         8,  320,  300, -1,  false, true,  X, nullptr, 0, 0, 0, false, 4},
    {"lineart1_filter_15",        0,         1,  320,  300, -1,  false, true,  X, nullptr, 0, 0, 0, false, 15},
    {"colour24_filter_7",         4,         24, 320,  300, -1,  false, true,  X, nullptr, 0, 0, 0, false, 7},
    {"gray8_duplex_kind0",        2,         8,  320,  300, 0,   false, true,  C, nullptr},
    {"gray8_duplex_kind1",        2,         8,  320,  300, 1,   false, true,  C, nullptr},
    {"gray8_duplex_kind2",        2,         8,  320,  300, 2,   false, true,  C, nullptr},
    {"colour24_duplex_kind3",     4,         24, 320,  300, 3,   false, true,  C, nullptr},
    {"gray8_duplex_kind4",        2,         8,  320,  300, 4,   false, true,  C, nullptr},
    {"gray8_duplex_kind5",        2,         8,  320,  300, 5,   false, true,  C, nullptr},
    {"gray8_duplex_kind6",        2,         8,  320,  300, 6,   false, true,  C, nullptr},
    {"gray8_duplex_kind7",        2,         8,  320,  300, 7,   false, true,  C, nullptr},
    {"colour24_duplex_kind7",     4,         24, 320,  300, 7,   false, true,  C, nullptr},
    {"gray8_200dpi_duplex_kind0", 2,         8,  320,  200, 0,   false, true,  C, nullptr, 480, 24, kStageBilinearScale},
    {"gray8_200dpi_duplex_kind4", 2,         8,  320,  200, 4,   false, true,  C, nullptr, 480, 24, kStageBilinearScale},
    {"gray8_200dpi_duplex_kind5", 2,         8,  320,  200, 5,   false, true,  C, nullptr, 480, 24, kStageBilinearScale},
    {"gray8_200dpi_duplex_kind6", 2,         8,  320,  200, 6,   false, true,  C, nullptr, 480, 24, kStageBilinearScale},
    {"gray8_200dpi_duplex_kind7", 2,         8,  320,  200, 7,   false, true,  C, nullptr, 480, 24, kStageBilinearScale},
    {"lineart1_200dpi_duplex_kind7", 0,      1,  320,  200, 7,   false, true,  C, nullptr, 480, 24, kStageNearestScale},
    {"colour24_2550_duplex_kind6", 4,        24, 2550, 300, 6,   false, true,  C, nullptr},
    // Scanned at 300 x 200 and enlarged to 400 lines an inch, in several reads a page.
    {"gray8_200x400dpi",          2,         8,  320,  200, -1,  false, true,  C, nullptr, 480, 500, kStageBilinearScale, false, 0, 400, 1000},
    {"colour24_200x400dpi",       4,         24, 320,  200, -1,  false, true,  C, nullptr, 480, 500, kStageBilinearScale, false, 0, 400, 1000},
    {"gray8_continuous",          2,         8,  320,  300, -1,  true,  true,  C, nullptr},
    {"colour24_continuous",       4,         24, 320,  300, -1,  true,  true,  C, nullptr},
    // Continuous duplex: a continuous job's pages come one after the other from the front
    // stream, so no kind gives a sheet's rear side a page of its own.
    {"gray8_continuous_kind0",    2,         8,  320,  300, 0,   true,  true,  R, kContinuousRear},
    {"gray8_continuous_kind1",    2,         8,  320,  300, 1,   true,  true,  R, kContinuousRear},
    {"gray8_continuous_kind2",    2,         8,  320,  300, 2,   true,  true,  R, kContinuousRear},
    {"colour24_continuous_kind3", 4,         24, 320,  300, 3,   true,  true,  R, kContinuousRear},
    {"lineart1_continuous_kind0", 0,         1,  320,  300, 0,   true,  true,  R, kContinuousRear},
    {"gray8_continuous_default_config_kind7", 2, 8, 320, 300, 7, true,  false, R, kContinuousJpeg},
    {"colour24_continuous_default_config_kind0", 4, 24, 320, 300, 0, true, false, R, kContinuousJpeg},
    // The scanner's JPEG in continuous scanning: each page decoded at its own end.
    {"gray8_continuous_default_config", 2,   8,  320,  300, -1,  true,  false, N, nullptr},
    {"colour24_continuous_default_config", 4, 24, 320,  300, -1,  true,  false, N, nullptr},
    {"gray8_continuous_200dpi_default_config", 2, 8, 320, 200, -1, true, false, N, nullptr, 480, 400, kStageBilinearScale},
    {"gray8_continuous_200dpi",   2,         8,  320,  200, -1,  true,  true,  C, nullptr, 480, 400, kStageBilinearScale},
    {"gray8_continuous_kind0_200dpi", 2,     8,  320,  200, 0,   true,  true,  R, kContinuousRear, 480, 400, kStageBilinearScale},
    {"gray8_unknown_length",      2,         8,  320,  300, -1,  false, true,  C, nullptr, 0, 0, 0, true},
    {"colour24_unknown_length_duplex_kind7", 4, 24, 320, 300, 7,  false, true,  C, nullptr, 0, 0, 0, true},
    {"gray8_200dpi_unknown_length", 2,       8,  320,  200, -1,  false, true,  C, nullptr, 480, 30, kStageBilinearScale, true},
    // Sheets that end inside a READ (1700 pixels: no whole number of READs): kind 2 carries
    // the next sheet's start in it.
    {"gray8_unknown_length_duplex_kind2", 2, 8,  1700, 300, 2,   false, true,  C, nullptr, 0, 0, 0, true},
    {"gray8_continuous_kind4",    2,         8,  320,  300, 4,   true,  true,  R, kContinuousAlternating},
    {"gray8_continuous_kind5",    2,         8,  320,  300, 5,   true,  true,  R, kContinuousAlternating},
    {"gray8_continuous_kind6",    2,         8,  320,  300, 6,   true,  true,  R, kContinuousDuplex},
    {"gray8_continuous_kind7",    2,         8,  320,  300, 7,   true,  true,  R, kContinuousDuplex},
};

class FormTable : public ::testing::TestWithParam<FormRow> {};

}  // namespace

TEST_P(FormTable, EveryPageExactlyAsAskedOrRefused) {
    const FormRow& r = GetParam();
    std::string description = "count = 1\nserial = FORM\nsheets = " + std::to_string(kSheets) + "\n";
    if (r.duplexKind >= 0) description += "duplex-mode = " + std::to_string(r.duplexKind) + "\n";
    if (r.unknownLength) description += "sheet-lines = " + std::to_string(kPaperLines) + "\n";
    // Interleaved kinds: a 3-line unit leaves continuous pages (400 lines) a partial last unit.
    if (r.duplexKind >= 1 && r.duplexKind <= 3) description += "demux-unit = 3\n";
    const uint32_t mode = r.scanMode & 0xFF;
    if ((r.scanMode >> 24) >= 8 || mode == 6 || mode == 7) description += "inquiry = full,ir-uv\n";
    if (r.expect == Expect::Damaged) description += "jpeg-cut = " + std::to_string(kJpegCutPercent) + "\n";
    std::string values = r.realRaw ? "" : "\"LLDScanRealRaw\"=dword:00000000\r\n";
    if (r.expect == Expect::Refused) values += "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n";
    RunScenario(description, [&](const std::string& dir) { RunRow(r, dir); }, 20, values);
}

INSTANTIATE_TEST_SUITE_P(Forms, FormTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FormRow>& i) { return std::string(i.param.name); });


namespace {

// Forms asked of paper (PNM pages of their own resolution): the scanner samples the paper
// at the resolution it scans, and the job scales that to the asked one. Each page is
// checked byte for byte against the paper sampled here by the same rule, then through the
// scaling stage the driver plans.
struct PaperRow {
    const char* name;
    uint32_t scanMode;
    uint8_t bits;
    uint32_t pixels, lines;     // the application's page
    uint16_t dpi;
    uint32_t paperDpi;
    uint32_t paperPixels, paperLines;
    // What the scanner scans: resolution, pixels and lines; the stage that scales it (0:
    // none, the page is the scanner's).
    uint16_t deviceXRes, deviceYRes;
    uint32_t devicePixels, deviceLines;
    uint32_t scaleStage;
    // The scan area's Left and Top (1/300 inch), and the device pixel and line they fall in.
    uint32_t left = 0, top = 0;
    uint32_t ox = 0, oy = 0;
};
void PrintTo(const PaperRow& r, std::ostream* os) { *os << r.name; }

// IR and UV rows scan colour paper, whose second and third channels are their planes.
uint32_t PaperChannels(const PaperRow& r) { return r.scanMode == 4 || PlaneOfMode(r.scanMode) >= 0 ? 3 : 1; }

const PaperRow kPaperRows[] = {
    // name                     mode bits px    lines dpi  paper  paper px, lines  device       px    lines stage
    {"gray8_150dpi",            2,   8,  320,  24,  150, 300,   640,  48,         300, 200, 640,  32,   kStageBilinearScale},
    {"colour24_150dpi",         4,   24, 320,  24,  150, 300,   640,  48,         300, 200, 640,  32,   kStageBilinearScale},
    {"gray8_200dpi",            2,   8,  320,  24,  200, 300,   480,  36,         300, 200, 480,  24,   kStageBilinearScale},
    {"colour24_200dpi",         4,   24, 320,  24,  200, 300,   480,  36,         300, 200, 480,  24,   kStageBilinearScale},
    {"lineart1_150dpi",         0,   1,  320,  24,  150, 300,   640,  48,         300, 200, 640,  32,   kStageNearestScale},
    {"gray8_100dpi",            2,   8,  320,  24,  100, 300,   960,  72,         300, 200, 960,  48,   kStageBilinearScale},
    {"gray8_600dpi",            2,   8,  320,  24,  600, 300,   160,  12,         600, 600, 320,  24,   0},
    // 321 pixels: the scanner scans 328, the job cuts the 7 on the right.
    {"gray8_300dpi_paper_200dpi", 2, 8,  321,  24,  300, 200,   214,  16,         300, 300, 328,  24,   0},
    {"colour24_300dpi_paper_150dpi", 4, 24, 320, 24, 300, 150,  160,  12,         300, 300, 320,  24,   0},
    // Paper smaller than the window: the rest is white.
    {"gray8_150dpi_short_paper", 2,  8,  320,  24,  150, 300,   600,  40,         300, 200, 640,  32,   kStageBilinearScale},
    // A letter page: the whole page at 150 dpi.
    {"gray8_letter_150dpi",     2,   8,  1275, 1650, 150, 300,   2550, 3300,       300, 200, 2552, 2200, kStageBilinearScale},
    // A scan area away from the corner: Left 45 and Top 30 are device pixel 45 and line 20
    // at 300 x 200 dpi.
    {"gray8_150dpi_left_top",   2,   8,  320,  24,  150, 300,   700,  80,         300, 200, 640,  32,   kStageBilinearScale, 45, 30, 45, 20},
    {"colour24_300dpi_paper_150dpi_left_top", 4, 24, 320, 24, 300, 150, 200, 30,  300, 300, 320,  24,   0, 31, 7, 31, 7},
    // IR and UV: the paper's own planes, not its visible channel.
    {"ir8_paper",               6,   8,  320,  24,  300, 300,   320,  24,         300, 300, 320,  24,   0},
    {"uv8_paper_left_top",      7,   8,  320,  24,  300, 300,   340,  30,         300, 300, 320,  24,   0, 10, 5, 10, 5},
    {"ir8_200dpi_paper",        6,   8,  320,  24,  200, 300,   480,  36,         300, 200, 480,  24,   kStageBilinearScale},
};

class PaperFormTable : public ::testing::TestWithParam<PaperRow> {};

// The page the application should get of paper page `page`.
std::vector<uint8_t> PaperPageAsAsked(const PaperRow& r, uint32_t page, uint32_t ox, uint32_t oy, int plane) {
    const uint32_t channels = PaperChannels(r);
    std::vector<uint8_t> scanned =
        PaperAsScanned(PaperPage(page, r.paperPixels, r.paperLines, channels), r.paperPixels, r.paperLines, channels,
                       r.paperDpi, r.deviceXRes, r.deviceYRes, r.devicePixels, r.deviceLines, ox, oy);
    if (plane >= 0) scanned = PlaneOf(scanned, channels, uint32_t(plane));
    const std::vector<uint8_t> device = r.bits == 1 ? LineArt(scanned) : scanned;
    if (r.scaleStage) return ScaledPage(device, r.devicePixels, r.deviceLines, r.bits, r.pixels, r.lines, r.scaleStage);
    // The scanner's page is at most wider: its left part.
    const size_t deviceLine = size_t(r.devicePixels) * r.bits / 8, line = size_t(r.pixels) * r.bits / 8;
    std::vector<uint8_t> left;
    for (uint32_t y = 0; y < r.lines; ++y)
        left.insert(left.end(), device.begin() + ptrdiff_t(y * deviceLine), device.begin() + ptrdiff_t(y * deviceLine + line));
    return left;
}
std::vector<uint8_t> PaperPageAsAsked(const PaperRow& r, uint32_t page) {
    return PaperPageAsAsked(r, page, r.ox, r.oy, PlaneOfMode(r.scanMode));
}

}  // namespace

TEST_P(PaperFormTable, EveryPageIsThePaperAtTheAskedResolution) {
    const PaperRow& r = GetParam();
    const uint32_t channels = PaperChannels(r), pages = 2;
    rztest::TempDir paper;
    WritePaper(paper.path(), pages, r.paperPixels, r.paperLines, channels);
    std::string description = "count = 1\nserial = PAPER\npages = " + paper.path() +
                              "\npages-dpi = " + std::to_string(r.paperDpi) + "\n";
    if (PlaneOfMode(r.scanMode) >= 0) description += "inquiry = full,ir-uv\n";
    RunScenario(
        description,
        [&](const std::string&) {
            App app;
            OpenFirst(app);
            auto vs = sim::ScannerSet::Instance().At(0);
            ASSERT_TRUE(vs);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ScanParameter sp = Record(2, r.pixels, int32_t(r.lines), 1);
            sp.XRes = sp.YRes = r.dpi;
            sp.Width = r.pixels * 300 / r.dpi;
            sp.Length = r.lines * 300 / r.dpi;
            sp.ScanMode = r.scanMode;
            sp.BitsPerPixel = r.bits;
            sp.BytesPerLine = r.pixels * r.bits / 8;
            sp.Left = r.left;
            sp.Top = r.top;
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            // The row's pages differ from those a driver dropping the offset or the plane
            // would get.
            if (r.ox || r.oy) {
                EXPECT_NE(PaperPageAsAsked(r, 0), PaperPageAsAsked(r, 0, 0, 0, PlaneOfMode(r.scanMode)));
            }
            if (PlaneOfMode(r.scanMode) >= 0) {
                EXPECT_NE(PaperPageAsAsked(r, 0), PaperPageAsAsked(r, 0, r.ox, r.oy, 0));
            }
            for (uint32_t page = 0; page < pages; ++page) {
                const PageResult got = ScanPage(app, 8192);
                ASSERT_EQ(got.startResult, 0) << "page " << page;
                EXPECT_EQ(got.stopResult, 0) << "page " << page;
                // The scanner was asked for what the row says it scans.
                EXPECT_EQ(vs->Window().xRes, r.deviceXRes);
                EXPECT_EQ(vs->Window().yRes, r.deviceYRes);
                EXPECT_EQ(vs->Window().pixelNum, r.devicePixels);
                EXPECT_EQ(vs->Window().lineNum, r.deviceLines);
                const std::vector<uint8_t> want = PaperPageAsAsked(r, page);
                ASSERT_EQ(want.size(), size_t(r.pixels) * r.bits / 8 * r.lines);
                EXPECT_TRUE(got.bytes == want) << "page " << page << ": " << got.bytes.size() << " bytes";
            }
            EXPECT_FALSE(JobRunning(app)) << "the job ends with the last sheet";
        },
        60);
}

INSTANTIATE_TEST_SUITE_P(Paper, PaperFormTable, ::testing::ValuesIn(kPaperRows),
                         [](const ::testing::TestParamInfo<PaperRow>& i) { return std::string(i.param.name); });
