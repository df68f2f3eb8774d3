// A scaled page whose scanner sends lines in multiples of 16: the driver asks it for the lines
// rounded up, declares the page's own length to the scaling stage, and the page it scales runs
// past that length. The application gets its lines of the whole page the scanner sent,
// scaled as one page of those lines: byte for byte the reference of the stage's arithmetic.
#include "scan_e2e_fixture.h"

#include "sim/virtual_scanner.h"
#include "support/bilinear_reference.h"

using namespace scane2e;

namespace {

struct ExtraLinesCase {
    const char* name;
    uint16_t yRes;        // the application's; the scanner scans 300 x 200
    uint32_t length;      // 1/300 inch
    uint32_t declared;    // the page's lines at 200 dpi: the stage's source length
    uint32_t sent;        // rounded up to 16
    uint32_t lines;       // the application's
};

// 640 device pixels to the application's 320 at 150 dpi.
constexpr uint32_t kDevicePixels = 640, kPixels = 320;

TEST(ScanE2E, ScaledPageWithTheScannersExtraLinesAsTheReference) {
    const ExtraLinesCase cases[] = {
        {"enlarged 200 to 300 lines an inch", 300, 450, 300, 304, 450},
        {"reduced 200 to 150 lines an inch", 150, 462, 308, 320, 231},
    };
    for (const ExtraLinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunScenario("count = 1\nserial = EXTRALINES\nsheets = 1\ninquiry = line-multiples\n", [&c](const std::string&) {
            App app;
            OpenFirst(app);
            auto vs = sim::ScannerSet::Instance().At(0);
            ASSERT_TRUE(vs);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ScanParameter sp = Record(2, kPixels, int32_t(c.lines), 1);
            sp.XRes = 150;
            sp.YRes = c.yRes;
            sp.Width = kPixels * 300 / 150;
            sp.Length = c.length;
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            const PageResult page = ScanPage(app, 4096);
            ASSERT_EQ(page.startResult, 0);
            EXPECT_EQ(page.stopResult, 0);
            EXPECT_TRUE(page.Ended());
            EXPECT_EQ(vs->Window().lineNum, c.sent);
            EXPECT_EQ(vs->Window().pixelNum, kDevicePixels);

            // The scanner's whole page, scaled as the record the driver plans for it
            // (x86-64 processors have SSE2: the fixed mode).
            const ScaleParam rec{kDevicePixels, c.declared, kPixels, c.lines, {0, 0}, 8, 0};
            const std::vector<uint8_t> device = DevicePage(0, 0, kDevicePixels, 8, c.sent);
            const std::vector<uint8_t> scaled = rztest::RefBilinear(rec, device, false);
            // The extra lines make lines past the application's; it gets its own.
            ASSERT_GT(scaled.size(), size_t(kPixels) * c.lines);
            const std::vector<uint8_t> want(scaled.begin(), scaled.begin() + ptrdiff_t(kPixels) * c.lines);
            ASSERT_EQ(page.bytes.size(), want.size());
            size_t differ = 0;
            for (size_t i = 0; i < want.size(); ++i) differ += page.bytes[i] != want[i];
            EXPECT_EQ(differ, 0u);
            // The page cut to its declared lines would end otherwise: its last line there
            // takes the last declared line alone, where the running sum reaches it a little
            // past and blends it with the next.
            const std::vector<uint8_t> cut(device.begin(), device.begin() + ptrdiff_t(kDevicePixels) * c.declared);
            EXPECT_NE(rztest::RefBilinear(rec, cut, false), want);
            EXPECT_EQ(RZStopJob(0, &app.h), 0);
            EXPECT_EQ(RZTerminateDevice(0, &app.h), 0);
        });
    }
}

}  // namespace
