// Duplex scans end to end: front and rear pages of each sheet, byte for byte.
#include "scan_e2e_fixture.h"

using namespace scane2e;

namespace {

struct DuplexCase {
    const char* name;
    uint32_t mode;       // 2 gray, 4 colour
    uint16_t ctrlMode;   // bit 0: page mode
    uint32_t blockSize;
};

void ScanDuplexSheets(const DuplexCase& c, uint32_t sheets) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    const uint32_t pixels = 320, lines = 200, channels = c.mode == 4 ? 3 : 1;
    ScanParameter sp = Record(c.mode, pixels, lines, 4);
    sp.CtrlMode = c.ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    for (uint32_t sheet = 0; sheet < sheets; ++sheet) {
        for (uint32_t side = 0; side < 2; ++side) {
            PageResult page = ScanPage(app, c.blockSize);
            ASSERT_EQ(page.startResult, 0) << c.name << " sheet " << sheet << " side " << side;
            EXPECT_EQ(page.stopResult, 0) << c.name << " sheet " << sheet << " side " << side;
            EXPECT_TRUE(page.Ended());
            EXPECT_TRUE(page.bytes == ExpectedPage(sheet, side, pixels, lines, channels))
                << c.name << " sheet " << sheet << " side " << side << ": " << page.bytes.size() << " bytes";
            const bool last = sheet + 1 == sheets && side == 1;
            EXPECT_EQ(JobRunning(app), !last) << c.name << " sheet " << sheet << " side " << side;
        }
    }
    EXPECT_EQ(ScanPage(app, c.blockSize).startResult, -2015);
}

const DuplexCase kCases[] = {
    {"gray batch", 2, 0, 32768},
    {"colour batch", 4, 0, 0},
    {"gray page mode", 2, 1, 40000},
    {"colour page mode", 4, 1, 65536},
};

}  // namespace

TEST(ScanE2E, DuplexGrayAndColourSeveralSheets) {
    int n = 0;
    for (const DuplexCase& c : kCases) {
        const std::string serial = "DUPLEX" + std::to_string(n++);
        RunScenario("count = 1\nserial = " + serial + "\nsheets = 3\n", [&](const std::string&) { ScanDuplexSheets(c, 3); });
    }
}
