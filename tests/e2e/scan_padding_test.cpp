// Sheets shorter than a fixed page: the application still gets every line it asked for,
// the scanner's lines first and then each side's background colour to the end of the page.
#include "scan_e2e_fixture.h"

#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

struct PaddingCase {
    const char* name;
    uint32_t mode;       // 2 gray, 4 colour
    uint16_t method;     // 1 simplex, 4 duplex
    uint32_t blockSize;
};

const uint8_t kFront[3] = {0x30, 0x90, 0xE0};
const uint8_t kRear[3] = {0xC8, 0x50, 0x18};

// The scanner's lines up to the end of the paper, then the side's colour.
std::vector<uint8_t> PaddedPage(uint32_t sheet, uint32_t side, uint32_t pixels, uint32_t lines, uint32_t paperLines,
                                uint32_t channels) {
    std::vector<uint8_t> page = ExpectedPage(sheet, side, pixels, paperLines, channels);
    const uint8_t* colour = side ? kRear : kFront;
    for (uint32_t y = paperLines; y < lines; ++y)
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c) page.push_back(colour[c]);
    return page;
}

void ScanShortSheets(const PaddingCase& c, uint32_t sheets, uint32_t paperLines) {
    const uint32_t pixels = 320, lines = 200, channels = c.mode == 4 ? 3 : 1;
    const bool duplex = c.method == 4;
    sim::ScannerSet::Instance().At(0)->WithServices([&](sim::ServiceBlocks& s) {
        std::copy(kFront, kFront + 3, s.background.front);
        std::copy(kRear, kRear + 3, s.background.rear);
        // Colour lines hold their three planes one after the other.
        s.background.lineBytes = channels == 3 ? 3 * pixels : 0;
        s.background.duplex = duplex;
        s.background.duplexMode = 7;
    });
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(c.mode, pixels, lines, c.method);
    sp.CtrlMode = 2;   // pad an early page end with the background colour
    sp.byBackgroundLines = 2;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    for (uint32_t sheet = 0; sheet < sheets; ++sheet) {
        for (uint32_t side = 0; side < (duplex ? 2u : 1u); ++side) {
            SCOPED_TRACE(std::string(c.name) + " sheet " + std::to_string(sheet) + " side " + std::to_string(side));
            PageResult page = ScanPage(app, c.blockSize);
            ASSERT_EQ(page.startResult, 0);
            EXPECT_EQ(page.stopResult, 0);
            EXPECT_TRUE(page.Ended());
            const std::vector<uint8_t> want = PaddedPage(sheet, side, pixels, lines, paperLines, channels);
            ASSERT_EQ(page.bytes.size(), want.size());
            size_t first = 0;
            while (first < want.size() && page.bytes[first] == want[first]) ++first;
            EXPECT_EQ(first, want.size()) << "first wrong byte at line " << first / (pixels * channels) << ": " << int(page.bytes[std::min(first, want.size() - 1)]) << " for " << int(want[std::min(first, want.size() - 1)]);
        }
    }
}

const PaddingCase kCases[] = {
    {"colour duplex, whole-page block", 4, 4, 0},
    {"colour duplex, blocks across the page end", 4, 4, 40000},
    {"gray simplex", 2, 1, 30000},
};

}  // namespace

TEST(ScanE2E, ShortSheetsArePaddedInEachSidesBackgroundColour) {
    int n = 0;
    for (const PaddingCase& c : kCases) {
        const std::string serial = "PAD" + std::to_string(n++);
        RunScenario("count = 1\nserial = " + serial + "\nsheets = 2\nsheet-lines = 120\n",
                    [&](const std::string&) { ScanShortSheets(c, 2, 120); });
    }
}
