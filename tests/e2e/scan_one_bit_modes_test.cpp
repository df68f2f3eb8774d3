// The 1-bit modes end to end: the scanner makes each mode its own way (threshold, dynamic
// threshold, each halftone pattern, error diffusion), so every page is judged byte for byte
// against the scanner's documented rule for the mode the application asked for
// (support/one_bit_reference.h), on paper of mid-tones. A driver that sent another mode,
// pattern, threshold or invert than the application's would deliver another page.
#include "scan_e2e_fixture.h"

#include <tuple>

#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

enum class Paper { Generated, Ramp };

struct OneBitRow {
    const char* name;
    uint32_t scanMode;     // 0 line art, 1 halftone, 3 dynamic line art, 5 error diffusion
    uint8_t ditherIndex;
    uint8_t threshold;
    bool invert;
    int8_t brightness;
    Paper paper;
    uint32_t pixels = 320, lines = 40;
};
void PrintTo(const OneBitRow& r, std::ostream* os) { *os << r.name; }

// The scanner's documented form for the row: what its window asks for.
onebit::Form FormOf(const OneBitRow& r) {
    onebit::Form f = OneBitFormOfMode(r.scanMode);
    f.ditherIndex = r.ditherIndex;
    f.threshold = r.threshold;
    f.invert = r.invert;
    return f;
}

// Gray paper: a ramp from black to white across, a little darker down the page.
uint8_t Ramp(uint32_t x, uint32_t y, uint32_t pixels) {
    return uint8_t(std::max<int>(0, int(x * 255 / (pixels - 1)) - int(y)));
}

// The gray the scanner sees of sheet `sheet` (brightness applied as its tone rule says).
std::vector<uint8_t> SheetGray(const OneBitRow& r, uint32_t sheet) {
    std::vector<uint8_t> g(size_t(r.pixels) * r.lines);
    for (uint32_t y = 0; y < r.lines; ++y)
        for (uint32_t x = 0; x < r.pixels; ++x) {
            const int v = r.paper == Paper::Ramp ? Ramp(x, y, r.pixels) : Sample(sheet, 0, x, y, 0);
            g[size_t(y) * r.pixels + x] = uint8_t(std::clamp(v + r.brightness, 0, 255));
        }
    return g;
}

std::vector<uint8_t> ExpectedOneBitPage(const OneBitRow& r, uint32_t sheet) {
    return onebit::Page(SheetGray(r, sheet), r.pixels, r.lines, FormOf(r));
}

const OneBitRow kRows[] = {
    // name                          mode idx thr  inv    bright paper
    {"lineart",                      0,   0,  0,   false, 0,     Paper::Ramp},
    {"lineart_threshold_90",         0,   0,  90,  false, 0,     Paper::Ramp},
    {"lineart_inverted",             0,   0,  0,   true,  0,     Paper::Ramp},
    {"lineart_dynamic",              3,   0,  0,   false, 0,     Paper::Ramp},
    {"halftone_0",                   1,   0,  0,   false, 0,     Paper::Ramp},
    {"halftone_1",                   1,   1,  0,   false, 0,     Paper::Ramp},
    {"halftone_2",                   1,   2,  0,   false, 0,     Paper::Ramp},
    {"halftone_3",                   1,   3,  0,   false, 0,     Paper::Ramp},
    {"halftone_4",                   1,   4,  0,   false, 0,     Paper::Ramp},
    {"halftone_5",                   1,   5,  0,   false, 0,     Paper::Ramp},
    {"halftone_4_inverted",          1,   4,  0,   true,  0,     Paper::Ramp},
    {"error_diffusion",              5,   0,  0,   false, 0,     Paper::Ramp},
    {"error_diffusion_inverted",     5,   0,  0,   true,  0,     Paper::Ramp},
    {"error_diffusion_brighter",     5,   0,  0,   false, 40,    Paper::Ramp},
    {"lineart_generated",            0,   0,  0,   false, 0,     Paper::Generated},
    {"lineart_dynamic_generated",    3,   0,  0,   false, 0,     Paper::Generated},
    {"halftone_2_generated",         1,   2,  0,   false, 0,     Paper::Generated},
    {"halftone_5_generated",         1,   5,  0,   false, 0,     Paper::Generated},
    // A Letter-wide page of 1100 lines: READs end inside lines.
    {"error_diffusion_generated_letter", 5, 0, 0,  false, 0,     Paper::Generated, 2544, 1100},
};

class OneBitModes : public ::testing::TestWithParam<OneBitRow> {};

}  // namespace

TEST_P(OneBitModes, EveryPageIsTheScannersRuleForTheAskedMode) {
    const OneBitRow& r = GetParam();
    constexpr uint32_t kSheets = 2;
    rztest::TempDir paper;
    std::string description = "count = 1\nserial = ONEBIT\n";
    if (r.paper == Paper::Ramp) {
        for (uint32_t sheet = 0; sheet < kSheets; ++sheet) {
            std::string file = "P5\n" + std::to_string(r.pixels) + " " + std::to_string(r.lines) + "\n255\n";
            const OneBitRow plain{r.name, 0, 0, 0, false, 0, r.paper, r.pixels, r.lines};
            const std::vector<uint8_t> gray = SheetGray(plain, sheet);
            file.append(gray.begin(), gray.end());
            rztest::WriteFile(paper.path() + "/ramp" + std::to_string(sheet) + ".pgm", file);
        }
        description += "pages = " + paper.path() + "\n";
    } else {
        description += "sheets = " + std::to_string(kSheets) + "\n";
    }
    RunScenario(
        description,
        [&](const std::string&) {
            App app;
            OpenFirst(app);
            auto vs = sim::ScannerSet::Instance().At(0);
            ASSERT_TRUE(vs);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ScanParameter sp = Record(2, r.pixels, int32_t(r.lines), 1);
            sp.ScanMode = r.scanMode;
            sp.BitsPerPixel = 1;
            sp.BytesPerLine = r.pixels / 8;
            sp.DitherIndex = r.ditherIndex;
            sp.Threshold = r.threshold;
            sp.Invert = r.invert ? 1 : 0;
            sp.Brightness = r.brightness;
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            for (uint32_t sheet = 0; sheet < kSheets; ++sheet) {
                const PageResult page = ScanPage(app, 65536);
                ASSERT_EQ(page.startResult, 0) << "sheet " << sheet;
                EXPECT_EQ(page.stopResult, 0) << "sheet " << sheet;
                EXPECT_TRUE(page.bytes == ExpectedOneBitPage(r, sheet))
                    << "sheet " << sheet << ": " << page.bytes.size() << " bytes";
            }
            EXPECT_FALSE(JobRunning(app)) << "the job ends with the last sheet";
        },
        60);
}

INSTANTIATE_TEST_SUITE_P(Modes, OneBitModes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<OneBitRow>& i) { return std::string(i.param.name); });

// The rows can tell the modes apart: on the same paper, rows that ask for different pages
// expect different pages (a driver sending line art for halftone, pattern 2 for 3, or no
// invert, would fail its row).
TEST(OneBitModes, RowsOfOtherFormsExpectOtherPages) {
    auto key = [](const OneBitRow& r) {
        const onebit::Form f = FormOf(r);
        const int threshold = f.mode == onebit::Mode::LineArt ? (f.threshold ? f.threshold : 128) : 0;
        const int pattern = f.mode == onebit::Mode::Halftone ? std::max<int>(f.ditherIndex, 1) : 0;
        return std::make_tuple(f.mode, threshold, pattern, f.invert, r.brightness, r.paper, r.pixels);
    };
    for (const OneBitRow& a : kRows)
        for (const OneBitRow& b : kRows) {
            if (&a == &b || a.paper != b.paper || a.pixels != b.pixels) continue;
            EXPECT_EQ(ExpectedOneBitPage(a, 0) == ExpectedOneBitPage(b, 0), key(a) == key(b))
                << a.name << " / " << b.name;
        }
}

// A halftone pattern the scanner does not have: it refuses the window, so the job never
// starts and no sheet is fed.
TEST(OneBitModes, APatternTheScannerLacksIsNeverScanned) {
    RunScenario("count = 1\nserial = ONEBIT6\nsheets = 1\n", [](const std::string&) {
        App app;
        OpenFirst(app);
        auto vs = sim::ScannerSet::Instance().At(0);
        ASSERT_TRUE(vs);
        ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
        ScanParameter sp = Record(2, 320, 40, 1);
        sp.ScanMode = 1;
        sp.BitsPerPixel = 1;
        sp.BytesPerLine = 40;
        sp.DitherIndex = sim::kHalftonePatterns + 1;
        ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
        const PageResult page = ScanPage(app, 65536);
        EXPECT_EQ(page.startResult, -2005);
        EXPECT_TRUE(page.bytes.empty());
        EXPECT_EQ(vs->SheetsFed(), 0u);
        EXPECT_FALSE(JobRunning(app));
    });
}
