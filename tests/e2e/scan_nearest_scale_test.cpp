// 1-bit pages scaled by the nearest stage through the C API: asked at 150 dpi across, the
// scanner scans 300 x 200 and the job scales lines too (200 to 150 or 250 lines an inch).
// The pages come in many READs (blocks of 43 lines, or of 32 with the scanner's line
// multiple of 16), which do not fall on the scale's period; the application reads them in
// blocks of other sizes. Each page is the scanner's whole page through the
// reference of the stage's arithmetic (support/nearest_reference.h), byte for byte.
#include "scan_e2e_fixture.h"

#include "sim/virtual_scanner.h"
#include "support/nearest_reference.h"

using namespace scane2e;

namespace {

struct NearestCase {
    const char* name;
    const char* inquiry;  // extra description lines
    uint16_t yRes;        // the application's; the scanner scans 300 x 200
    int32_t lineNum;      // the application's (-1: length unknown)
    uint32_t length;      // 1/300 inch
    uint32_t declared;    // the stage's source length (0: counted by the fraction)
    uint32_t sent;        // lines the scanner sends
};

// 2000 device pixels to the application's 1000 at 150 dpi.
constexpr uint32_t kDevicePixels = 2000, kPixels = 1000;
// Application read blocks, one a sheet: not a whole number of lines, a few lines, a page.
constexpr uint32_t kReadBlocks[] = {999, 4096, 65536};

TEST(ScanE2E, NearestScaledPagesAsTheWholePageReference) {
    const NearestCase cases[] = {
        {"reduced 200 to 150 lines an inch", "", 150, 1500, 3000, 2000, 2000},
        // 2497 lines at 250 dpi: the scanner sends 1998 lines rounded up to 2000.
        {"enlarged 200 to 250 lines an inch, with extra lines", "inquiry = line-multiples\n", 250, 2497, 2997, 1998,
         2000},
        {"length unknown, 200 to 150 lines an inch", "sheet-lines = 2000\n", 150, -1, 3000, 0, 2000},
    };
    for (const NearestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string description =
            std::string("count = 1\nserial = NEAREST\nsheets = ") + std::to_string(std::size(kReadBlocks)) + "\n" +
            c.inquiry;
        RunScenario(
            description,
            [&c](const std::string&) {
                App app;
                OpenFirst(app);
                auto vs = sim::ScannerSet::Instance().At(0);
                ASSERT_TRUE(vs);
                ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                ScanParameter sp = Record(2, kPixels, c.lineNum, 1);
                sp.ScanMode = 0;  // line art
                sp.BitsPerPixel = 1;
                sp.BytesPerLine = kPixels / 8;
                sp.XRes = 150;
                sp.YRes = c.yRes;
                sp.Width = kPixels * 300 / 150;
                sp.Length = c.length;
                ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                const ScaleParam rec =
                    c.declared ? ScaleParam{kDevicePixels, c.declared, kPixels, uint32_t(c.lineNum), {0, 0}, 1, 0}
                               : ScaleParam{kDevicePixels, 0, kPixels, 0, {c.yRes, 200}, 1, 1};
                for (uint32_t sheet = 0; sheet < std::size(kReadBlocks); ++sheet) {
                    SCOPED_TRACE("sheet " + std::to_string(sheet));
                    // The job reads the next sheets ahead: only the first page's READs all follow this.
                    if (sheet == 0) vs->ClearCapture();
                    const PageResult page = ScanPage(app, kReadBlocks[sheet]);
                    ASSERT_EQ(page.startResult, 0);
                    EXPECT_EQ(page.stopResult, 0);
                    EXPECT_TRUE(page.Ended());
                    EXPECT_EQ(vs->Window().xRes, 300);
                    EXPECT_EQ(vs->Window().yRes, 200);
                    EXPECT_EQ(vs->Window().pixelNum, kDevicePixels);
                    if (c.lineNum > 0) {
                        EXPECT_EQ(vs->Window().lineNum, c.sent);
                    }
                    if (sheet == 0) {
                        size_t reads = 0;
                        for (const auto& cmd : vs->Commands()) reads += cmd[0] == 0xA8 && cmd[3] == 0 && cmd[4] == 0;
                        EXPECT_GE(reads, 3u) << "the page comes in several blocks";
                    }

                    const std::vector<uint8_t> device =
                        OneBitDevicePage(sheet, 0, kDevicePixels, c.sent, OneBitFormOfMode(0));
                    std::vector<uint8_t> want = rztest::RefNearest(rec, device);
                    // Known length: the application's lines, from the top of the scaled page.
                    if (c.lineNum > 0) {
                        ASSERT_GE(want.size(), size_t(kPixels / 8) * uint32_t(c.lineNum));
                        want.resize(size_t(kPixels / 8) * uint32_t(c.lineNum));
                    }
                    ASSERT_EQ(page.bytes.size(), want.size());
                    size_t differ = 0;
                    for (size_t i = 0; i < want.size(); ++i) differ += page.bytes[i] != want[i];
                    EXPECT_EQ(differ, 0u);
                }
                EXPECT_EQ(RZStopJob(0, &app.h), 0);
                EXPECT_EQ(RZTerminateDevice(0, &app.h), 0);
            },
            60);
    }
}

}  // namespace
