// rzscan's record of a job against scanners other than the virtual one: what a scanner
// lacks is refused (exit 2 in rzscan), and a scanner's own pixel multiples shape the width.
#include <gtest/gtest.h>

#include <string>

#include "tools/rzscan_scan_area.h"

namespace {

// The one model as its ability record describes it: a feeder of 215.9 x 355.6 mm, 75 to
// 600 dpi, every mode but the JPEG ones, front, rear and duplex, 1-bit widths in eights.
ScannerRanges FeederScanner() {
    ScannerRanges r;
    r.minResolution = 75;
    r.maxResolution = 600;
    r.maxFlatbedResolution = 600;
    r.formatAbility = 0xB8F;
    r.methodAbility = 0x14;
    const uint8_t multiples[6] = {8, 1, 1, 8, 8, 2};
    for (int i = 0; i < 6; ++i) r.pixelAlignment[i] = multiples[i];
    r.feederWidth = 215.9;
    r.feederLength = 355.6;
    return r;
}

ScanOptions Options(const char* mode, uint32_t dpi) {
    ScanOptions o;
    o.mode = mode;
    o.resolution = dpi;
    o.length = {true, 279.4};
    return o;
}

}  // namespace

// A scanner that lacks a mode, a source or a resolution refuses it, with the reason.
TEST(RzscanScanParameter, RefusesWhatTheScannerLacks) {
    ScannerRanges grayOnly = FeederScanner();
    grayOnly.formatAbility = 0x38;
    struct Case {
        const char* mode;
        bool offered;
    } cases[] = {
        {"gray", true}, {"color", false}, {"lineart", false}, {"lineart-dynamic", false},
        {"halftone", false}, {"error-diffusion", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScanParameter sp;
        std::string error;
        EXPECT_EQ(MakeScanParameter(Options(c.mode, 300), *FindMode(c.mode), grayOnly, &sp, &error), c.offered);
        if (!c.offered) {
            EXPECT_EQ(error, std::string("the scanner does not offer mode ") + c.mode + " (see --help)");
        }
        // The whole model offers each.
        EXPECT_TRUE(MakeScanParameter(Options(c.mode, 300), *FindMode(c.mode), FeederScanner(), &sp, &error)) << error;
    }
    ScanParameter sp;
    std::string error;
    ScanOptions flatbed = Options("gray", 300);
    flatbed.source = Source::Flatbed;
    EXPECT_FALSE(MakeScanParameter(flatbed, *FindMode("gray"), FeederScanner(), &sp, &error));
    EXPECT_EQ(error, "the scanner has no source flatbed (see --help)");
    EXPECT_FALSE(MakeScanParameter(Options("gray", 601), *FindMode("gray"), FeederScanner(), &sp, &error));
    EXPECT_EQ(error, "resolution 601 dpi is outside the scanner's range 75 to 600 dpi");
    EXPECT_FALSE(MakeScanParameter(Options("gray", 74), *FindMode("gray"), FeederScanner(), &sp, &error));
}

// The width is the pixels nearest to the area, rounded down only to the scanner's own
// multiple for the mode; 1-bit lines that are no whole bytes end in a partial byte.
TEST(RzscanScanParameter, WidthFollowsTheScannersMultiples) {
    ScannerRanges other = FeederScanner();
    const uint8_t multiples[6] = {1, 8, 4, 16, 8, 2};   // line art, gray 8, colour, halftone, ED, gray 4
    for (int i = 0; i < 6; ++i) other.pixelAlignment[i] = multiples[i];
    struct Case {
        const char* mode;
        uint32_t dpi;
        double width;
        bool model;
        uint32_t pixels, units, bytesPerLine;
    } cases[] = {
        {"gray", 300, 215.9, true, 2550, 2550, 2550},
        {"gray", 300, 215.9, false, 2544, 2544, 2544},
        {"color", 100, 85, true, 335, 1005, 1005},
        {"color", 100, 85, false, 332, 996, 996},
        {"lineart", 100, 85, true, 328, 984, 41},
        {"lineart", 100, 85, false, 335, 1005, 42},
        {"halftone", 300, 215.9, false, 2544, 2544, 318},
        {"error-diffusion", 75, 210, true, 616, 2464, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.dpi) + (c.model ? " model" : " other"));
        ScanOptions o = Options(c.mode, c.dpi);
        o.width = {true, c.width};
        ScanParameter sp;
        std::string error;
        ASSERT_TRUE(MakeScanParameter(o, *FindMode(c.mode), c.model ? FeederScanner() : other, &sp, &error)) << error;
        EXPECT_EQ(sp.PixelNum, c.pixels);
        EXPECT_EQ(sp.Width, c.units);
        EXPECT_EQ(sp.BytesPerLine, c.bytesPerLine);
    }
}

// The mode's own settings reach the record; the others stay neutral.
TEST(RzscanScanParameter, ModeSettings) {
    struct Case {
        const char* mode;
        uint32_t scanMode;
        uint8_t bits, threshold, ditherIndex;
    } cases[] = {
        {"lineart", 0, 1, 77, 0}, {"lineart-dynamic", 3, 1, 0, 0}, {"halftone", 1, 1, 0, 1},
        {"error-diffusion", 5, 1, 0, 0}, {"gray", 2, 8, 0, 0}, {"color", 4, 24, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScanOptions o = Options(c.mode, 300);
        o.threshold = 77;
        o.brightness = -128;
        o.contrast = 127;
        ScanParameter sp;
        std::string error;
        ASSERT_TRUE(MakeScanParameter(o, *FindMode(c.mode), FeederScanner(), &sp, &error)) << error;
        EXPECT_EQ(sp.ScanMode, c.scanMode);
        EXPECT_EQ(sp.BitsPerPixel, c.bits);
        EXPECT_EQ(sp.Threshold, c.threshold);
        EXPECT_EQ(sp.DitherIndex, c.ditherIndex);
        EXPECT_EQ(sp.Brightness, -128);
        EXPECT_EQ(sp.Contrast, 127);
    }
}
