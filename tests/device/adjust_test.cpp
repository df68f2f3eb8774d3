/*
 * Tests how the application's record (AP) becomes the device-side record (IO) on three types: the
 * CWN640 base model (rule A), the CWN640_DPI200with300X200 model (rule B), and a plain CScanner
 * given chosen capability lists. Each case stores an AP record and runs AdjustScanParameter or
 * PrepareJob. It then reads back the IO record with blResize, dwCutRight, dwCutLeft, dwLineNum and
 * dwExtraLines. The cases cover resolution snapping, the switch to JPEG forms, background line
 * counts, width padding and cutting, and line counts rounded to a multiple. They also check that
 * unknown lengths stay unknown and that oversized values saturate at 32 bits.
 */
#include <gtest/gtest.h>

#include <memory>

#include "device/model_cwn640.h"
#include "device/model_cwn640_dpi200with300x200.h"
#include "model_fixtures.h"

using modeltest::GrayRecord;
using modeltest::ModelInquiry;

namespace {
// Holds only the terminating 0, so no capability is set.
const int32_t kNoCapabilities[] = {0};

// The one model, opened on its inquiry, adjusting a record.
struct Adjusted {
    std::unique_ptr<CScanner> model;
    ScanParameter io;
};
// Builds the model through Create, parses the inquiry (ModelInquiry by default), stores ap, runs
// PrepareJob with a null argument and copies out the IO record.
Adjusted AdjustOnModel(const ScanParameter& ap, std::vector<uint8_t> inquiry = ModelInquiry()) {
    Adjusted a{std::unique_ptr<CScanner>(CWN640_DPI200with300X200::Create()), {}};
    EXPECT_TRUE(a.model->ParseInquiry(inquiry.data(), inquiry.size()));
    a.model->SetAPScanParameter(ap);
    a.model->PrepareJob(nullptr);
    a.model->GetIOScanParameter(&a.io);
    return a;
}
}  // namespace

TEST(AdjustResolution, RulesAAndB) {
    struct Case { uint16_t x, y; uint16_t ax, ay; bool aResize; uint16_t bx, by; bool bResize; };
    const Case cases[] = {
        {0, 0, 200, 200, true, 300, 200, true},
        {150, 150, 200, 200, true, 300, 200, true},
        {200, 100, 200, 100, false, 300, 200, true},
        {200, 200, 200, 200, false, 300, 200, true},
        {250, 250, 300, 300, true, 300, 300, true},
        {300, 150, 300, 150, false, 300, 150, false},
        {400, 400, 600, 600, true, 600, 600, true},
        {600, 600, 600, 600, false, 600, 600, false},
        {1200, 1200, 600, 600, true, 600, 600, true},
    };
    // By the table, rule A keeps 200x100 and 300x150 but maps 150x150 to 200x200, 250x250 to
    // 300x300 and 1200x1200 to 600x600. Rule B sends every request with X at 200 or below as
    // 300x200. In both, blResize is set exactly in the rows where the IO resolution differs from
    // the request.
    for (const Case& c : cases) {
        ScanParameter p = GrayRecord();
        p.ScanMode = kModeLineart;   // no JPEG switch, so only the resolution rule acts
        p.BitsPerPixel = 1;
        p.XRes = c.x;
        p.YRes = c.y;
        ScanParameter io;
        CWN640 a(kNoCapabilities);
        a.SetAPScanParameter(p);
        // The base model is adjusted directly, without an inquiry.
        a.AdjustScanParameter(nullptr);
        a.GetIOScanParameter(&io);
        EXPECT_EQ(+io.XRes, c.ax) << "rule A " << c.x;
        EXPECT_EQ(+io.YRes, c.ay) << "rule A " << c.x;
        EXPECT_EQ(a.blResize(), c.aResize) << "rule A " << c.x;
        Adjusted b = AdjustOnModel(p);
        EXPECT_EQ(+b.io.XRes, c.bx) << "rule B " << c.x;
        EXPECT_EQ(+b.io.YRes, c.by) << "rule B " << c.x;
        EXPECT_EQ(b.model->blResize(), c.bResize) << "rule B " << c.x;
    }
}

TEST(AdjustResolution, WorkedExample200DpiGray) {
    ScanParameter p = GrayRecord();
    p.XRes = p.YRes = 200;
    p.PixelNum = 1700;
    p.BytesPerLine = 1700;
    p.LineNum = 2200;
    // The model scans at 300x200 and scales: 1700 pixels at 200 dpi are 1700 x 300 / 200 = 2550
    // device pixels, sent as 2552. Length is 3300 in 1/300 inch, and 3300 x 200 / 300 = 2200
    // lines.
    Adjusted a = AdjustOnModel(p);
    EXPECT_EQ(+a.io.XRes, 300);
    EXPECT_EQ(+a.io.YRes, 200);
    EXPECT_TRUE(a.model->blResize());
    EXPECT_EQ(+a.io.ScanMode, 0x6000002u);   // the device sends gray pages as JPEG
    // Compression 132 goes with the JPEG forms, as the mode table below also expects.
    EXPECT_EQ(+a.io.Compression, 132);
    EXPECT_EQ(+a.io.PixelNum, 2552u);
    EXPECT_EQ(+a.io.BytesPerLine, 2552u);
    EXPECT_EQ(a.model->dwCutRight(), 0u);
    // 11 inches at 200 dpi, rounded up to the JPEG gray line multiple 8.
    EXPECT_EQ(+a.io.LineNum, 2200);
    EXPECT_EQ(+a.io.Length, 3300u);
    EXPECT_EQ(a.model->dwExtraLines(), 0u);
    // The application's record is untouched.
    EXPECT_EQ(+a.model->AP().XRes, 200);
    EXPECT_EQ(+a.model->AP().PixelNum, 1700u);
}

TEST(AdjustResolution, Request300x200) {
    ScanParameter p = GrayRecord();
    p.ScanMode = kModeColor;
    p.BitsPerPixel = 24;
    p.XRes = 300;
    p.YRes = 200;
    p.PixelNum = 2552;
    p.BytesPerLine = 3 * 2552;
    p.Length = 3301;
    p.LineNum = 2200;
    // The request already matches the model's 300x200, so nothing is scaled and the pixel and byte
    // counts pass through; 24-bit colour still switches to the JPEG form 0x4000004.
    Adjusted a = AdjustOnModel(p);
    EXPECT_EQ(+a.io.XRes, 300);
    EXPECT_EQ(+a.io.YRes, 200);
    EXPECT_FALSE(a.model->blResize());
    EXPECT_EQ(+a.io.ScanMode, 0x4000004u);
    EXPECT_EQ(+a.io.BitsPerPixel, 24);
    EXPECT_EQ(+a.io.PixelNum, 2552u);
    EXPECT_EQ(+a.io.BytesPerLine, 3u * 2552);
    // 200 x 3301 / 300 = 2200 lines, rounded up to the colour JPEG multiple 16.
    EXPECT_EQ(+a.io.LineNum, 2208);
    // The 8 padding lines are counted in dwExtraLines and included in dwLineNum.
    EXPECT_EQ(a.model->dwExtraLines(), 8u);
    EXPECT_EQ(a.model->dwLineNum(), 2208u);
}

TEST(AdjustMode, JpegSwitchOnlyForColour24AndGray8) {
    struct Case { uint32_t mode; uint8_t bpp; uint8_t byte51, byte52; uint32_t ioMode; uint8_t ioBpp; uint16_t compression; };
    const Case cases[] = {
        {kModeColor, 24, 0x01, 0x13, 0x4000004, 24, 132},
        {kModeGray, 8, 0x01, 0x13, 0x6000002, 8, 132},
        {kModeColor, 48, 0x01, 0x13, kModeColor, 48, 7},    // other depths stay raw
        {kModeColor, 8, 0x01, 0x13, kModeColor, 8, 7},
        {kModeGray, 16, 0x01, 0x13, kModeGray, 16, 7},
        {kModeGray, 4, 0x01, 0x13, kModeGray, 4, 7},
        {kModeColor, 24, 0x01, 0x03, kModeColor, 24, 7},    // no JPEG colour announced
        {kModeGray, 8, 0x00, 0x13, kModeGray, 8, 7},        // no JPEG gray announced
        {kModeLineart, 1, 0x01, 0x13, kModeLineart, 1, 7},
        {kModeHalftone, 1, 0x01, 0x13, kModeHalftone, 1, 7},  // the model lacks capability 30
    };
    // The table withholds JPEG gray by clearing bit 0 of byte 51 and JPEG colour by dropping 0x10
    // from byte 52. Only 24-bit colour and 8-bit gray switch; a switched record gets compression
    // 132, and any other keeps the 7 set here.
    for (const Case& c : cases) {
        std::vector<uint8_t> inquiry = ModelInquiry();
        inquiry[51] = c.byte51;
        inquiry[52] = c.byte52;
        ScanParameter p = GrayRecord();
        p.ScanMode = c.mode;
        p.BitsPerPixel = c.bpp;
        p.Compression = 7;
        Adjusted a = AdjustOnModel(p, inquiry);
        EXPECT_EQ(+a.io.ScanMode, c.ioMode) << std::hex << c.mode << std::dec << " bpp " << int(c.bpp);
        EXPECT_EQ(+a.io.BitsPerPixel, c.ioBpp) << std::hex << c.mode << std::dec << " bpp " << int(c.bpp);
        EXPECT_EQ(+a.io.Compression, c.compression) << std::hex << c.mode << std::dec << " bpp " << int(c.bpp);
    }
}

TEST(AdjustMode, HalftoneAndErrorDiffusionBecomeGrayWithTheirCapabilities) {
    const int32_t caps[] = {30, 38, 0};
    for (uint32_t mode : {uint32_t{kModeHalftone}, uint32_t{kModeErrorDiffusion}}) {
        // With capabilities 30 and 38 both modes become 8-bit gray with dither 0, and the gray
        // line is 2552 pixels. The 2552 - 2544 = 8 pixels beyond the request are cut on the right
        // rather than scaled.
        CWN640 m(caps);
        std::vector<uint8_t> inquiry = ModelInquiry();
        ASSERT_TRUE(m.ParseInquiry(inquiry.data(), inquiry.size()));
        ScanParameter p = GrayRecord();
        p.ScanMode = mode;
        p.BitsPerPixel = 1;
        p.DitherIndex = 3;
        p.PixelNum = 2544;   // the gray width is recomputed: the mode changed
        m.SetAPScanParameter(p);
        m.AdjustScanParameter(nullptr);
        ScanParameter io;
        m.GetIOScanParameter(&io);
        EXPECT_EQ(+io.ScanMode, uint32_t{kModeGray});
        EXPECT_EQ(+io.BitsPerPixel, 8);
        EXPECT_EQ(+io.DitherIndex, 0);
        EXPECT_EQ(+io.PixelNum, 2552u);
        EXPECT_EQ(m.dwCutRight(), 8u);
        EXPECT_FALSE(m.blResize());
    }
}

TEST(AdjustBackground, Capability8CorrectsTheLineCount) {
    struct Case { uint32_t mode; uint8_t lines; uint8_t expected; };
    const Case cases[] = {
        {kModeGray, 0, 1}, {0x1000004, 0, 2}, {0x2000004, 0, 2}, {0x3000004, 0, 0}, {0x7000000, 0, 0},
        {0x8000002, 0, 1}, {kModeGray, 250, 100}, {kModeGray, 101, 100}, {kModeGray, 100, 100},
        {kModeGray, 50, 50},
    };
    const int32_t cap8[] = {8, 0};
    // Capability 8 sets the count per form: plain gray 0 becomes 1, and the YCC forms become 2.
    // The JPEG form 0x3000004 and the JBIG form stay 0, and gray+IR becomes 1. Counts above 100
    // are clamped (250 and 101 give 100). Without the capability the count is copied unchanged.
    for (const Case& c : cases) {
        CScanner s(cap8);
        ScanParameter p = GrayRecord();
        p.ScanMode = c.mode;
        p.byBackgroundLines = c.lines;
        s.SetAPScanParameter(p);
        s.AdjustScanParameter(nullptr);
        EXPECT_EQ(+s.IO().byBackgroundLines, c.expected) << std::hex << c.mode << std::dec << " " << int(c.lines);
        CScanner without(kNoCapabilities);
        without.SetAPScanParameter(p);
        without.AdjustScanParameter(nullptr);
        EXPECT_EQ(+without.IO().byBackgroundLines, c.lines);
    }
}

TEST(AdjustWidth, PaddedWidthIsCutOnTheRight) {
    ScanParameter p = GrayRecord();
    p.ScanMode = kModeLineart;
    p.BitsPerPixel = 1;
    p.Width = 1700;
    p.PixelNum = 1699;
    p.BytesPerLine = 213;
    // Line art pads 1699 pixels to 1704, which still fits the 213 bytes (1704 / 8), so 1704 - 1699
    // = 5 pixels are cut on the right and nothing is scaled.
    Adjusted a = AdjustOnModel(p);
    EXPECT_FALSE(a.model->blResize());
    EXPECT_EQ(+a.io.PixelNum, 1704u);
    EXPECT_EQ(+a.io.BytesPerLine, 213u);
    EXPECT_EQ(a.model->dwCutRight(), 5u);
    EXPECT_EQ(a.model->dwCutLeft(), 0u);
    // Wider than the area: the scaling stage makes up the width instead.
    p.PixelNum = 1710;
    a = AdjustOnModel(p);
    EXPECT_TRUE(a.model->blResize());
    // The IO line stays at 1704 while scaling supplies the 1710 requested pixels, so nothing is
    // cut.
    EXPECT_EQ(+a.io.PixelNum, 1704u);
    EXPECT_EQ(a.model->dwCutRight(), 0u);
}

TEST(AdjustWidth, BaseFormPadsWithCapability28Only) {
    std::vector<uint8_t> inquiry = ModelInquiry();
    ScanParameter p = GrayRecord();
    p.Width = 1700;
    p.PixelNum = 1699;
    const int32_t cap28[] = {28, 0};
    // Only with capability 28 does the base CScanner pad the 1699-pixel gray line to 1704 and
    // widen BytesPerLine with it; without it the width passes unchanged.
    CScanner with(cap28);
    ASSERT_TRUE(with.ParseInquiry(inquiry.data(), inquiry.size()));
    with.SetAPScanParameter(p);
    with.AdjustScanParameter(nullptr);
    EXPECT_EQ(+with.IO().PixelNum, 1704u);
    EXPECT_EQ(+with.IO().BytesPerLine, 1704u);
    CScanner without(kNoCapabilities);
    ASSERT_TRUE(without.ParseInquiry(inquiry.data(), inquiry.size()));
    without.SetAPScanParameter(p);
    without.AdjustScanParameter(nullptr);
    EXPECT_EQ(+without.IO().PixelNum, 1699u);
}

TEST(AdjustLines, RoundedUpToTheLineMultiple) {
    std::vector<uint8_t> inquiry = ModelInquiry();
    inquiry[112] = 4;   // line art
    struct Case { int32_t lines; int32_t expected; uint32_t extra; };
    // With the multiple 4, 1001 becomes 1004 with 3 extra lines, 1 becomes 4, an exact 1004 adds
    // none, and -1 is not rounded.
    const Case cases[] = {{1001, 1004, 3}, {1004, 1004, 0}, {1, 4, 3}, {-1, -1, 0}};
    for (const Case& c : cases) {
        CScanner s(kNoCapabilities);
        ASSERT_TRUE(s.ParseInquiry(inquiry.data(), inquiry.size()));
        ScanParameter p = GrayRecord();
        p.ScanMode = kModeLineart;
        p.BitsPerPixel = 1;
        p.LineNum = c.lines;
        s.SetAPScanParameter(p);
        s.AdjustScanParameter(nullptr);
        EXPECT_EQ(+s.IO().LineNum, c.expected) << c.lines;
        EXPECT_EQ(s.dwExtraLines(), c.extra) << c.lines;
    }
}

TEST(AdjustLines, UnknownLengthStaysUnknown) {
    // Resolution changed and a line multiple of 16: the length is still unknown after.
    ScanParameter p = GrayRecord();
    p.ScanMode = kModeColor;
    p.BitsPerPixel = 24;
    p.XRes = p.YRes = 200;
    p.PixelNum = 1700;
    p.BytesPerLine = 5100;
    p.LineNum = -1;
    p.Length = 3300;
    Adjusted a = AdjustOnModel(p);
    // LineNum -1 survives both the resolution change and the multiple of 16, and Length, even
    // 0xFFFFFFFF, is passed through as given.
    EXPECT_EQ(+a.io.LineNum, -1);
    EXPECT_EQ(a.model->dwLineNum(), kLineNumUnknown);
    EXPECT_EQ(a.model->dwExtraLines(), 0u);
    EXPECT_EQ(+a.io.Length, 3300u);
    p.Length = 0xFFFFFFFFu;
    a = AdjustOnModel(p);
    EXPECT_EQ(+a.io.LineNum, -1);
    EXPECT_EQ(+a.io.Length, 0xFFFFFFFFu);
}

TEST(AdjustWidth, HugeAreaSaturatesInsteadOfWrapping) {
    ScanParameter p = GrayRecord();
    p.ScanMode = kModeColor;
    p.BitsPerPixel = 48;
    p.XRes = p.YRes = 200;
    p.Width = 0xFFFFFFF0u;
    p.Length = 0xFFFFFFF0u;
    p.LineNum = 100;
    Adjusted a = AdjustOnModel(p);
    // 0xFFFFFFF0 x 300 / 300 pixels: exact in 64 bits, then the bytes saturate.
    EXPECT_EQ(+a.io.PixelNum, 0xFFFFFFF0u);
    // 48-bit colour is 6 bytes a pixel, and 0xFFFFFFF0 x 6 does not fit 32 bits, so BytesPerLine
    // is clamped to 0xFFFFFFFF.
    EXPECT_EQ(+a.io.BytesPerLine, 0xFFFFFFFFu);
    // The count derived from the huge Length is a real count above the requested 100, not the
    // unknown -1.
    EXPECT_NE(+a.io.LineNum, -1);
    EXPECT_GT(static_cast<uint32_t>(a.io.LineNum), 100u);
}

TEST(AdjustLines, ADeviceCountFromLengthNeverFallsShortOfTheUnscaledPage) {
    // The model derives the device's lines from Length (the width is not a multiple of 8).
    // Without a scaling stage those lines are the application's page, so they are at least
    // its LineNum; with scaling, and for a LineNum that is no count, Length alone counts.
    struct Case {
        const char* name;
        uint16_t xRes, yRes;
        int32_t lineNum;
        uint32_t length;
        bool resize;
        uint32_t deviceLines;   // dwLineNum less the alignment's extra lines
    } cases[] = {
        {"Length short of LineNum", 600, 600, 333, 166, false, 333},
        {"Length beyond LineNum", 600, 600, 300, 166, false, 332},
        // 167/300 inch at 250 dpi: 139 1/6 lines, which the application rounded up.
        {"Length of a fractional line count", 300, 250, 140, 167, false, 140},
        {"LineNum of no count", 600, 600, int32_t(0x80000000u), 166, false, 332},
        {"scaled: Length counts", 200, 200, 2300, 3300, true, 2200},
        // A Length worth no device line: the lines LineNum covers at the device's resolution.
        {"scaled: Length 0 at 150 dpi", 150, 150, 100, 0, true, 134},
        {"scaled: Length 0 at 240 dpi", 240, 240, 100, 0, true, 125},
        {"scaled: Length 0 at 400 dpi", 400, 400, 1, 0, true, 2},
        {"scaled: 1/300 inch at 200 dpi", 200, 200, 1, 1, true, 1},
        {"scaled: 2/300 inch at 200 dpi counts", 200, 200, 100, 2, true, 1},
        {"scaled: Length 0 and no count", 150, 150, int32_t(0x80000000u), 0, true, 0},
    };
    // At 600 dpi, Length 166 gives 166 x 600 / 300 = 332 lines, raised to LineNum when LineNum is
    // larger (333). When scaling, the model's own resolution counts, so Length 3300 at 200 dpi
    // gives 2200. A Length worth no line falls back to LineNum at the device resolution, rounded
    // up: 100 x 200 / 150 gives 134, and 100 x 300 / 240 gives 125.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanParameter p = GrayRecord();
        p.XRes = c.xRes;
        p.YRes = c.yRes;
        p.PixelNum = 1001;
        p.BytesPerLine = 1001;
        // One more than the 1001 pixels expressed in 1/300 inch at xRes, e.g. 1001 x 300 / 600 + 1
        // = 501 at 600 dpi.
        p.Width = 1001 * 300 / c.xRes + 1;
        p.LineNum = c.lineNum;
        p.Length = c.length;
        Adjusted a = AdjustOnModel(p);
        EXPECT_EQ(a.model->blResize() != 0, c.resize);
        // dwExtraLines is subtracted so the comparison sees the device count before it is rounded
        // to the line multiple.
        EXPECT_EQ(a.model->dwLineNum() - a.model->dwExtraLines(), c.deviceLines);
        // The IO LineNum equals dwLineNum, padding included.
        EXPECT_EQ(static_cast<uint32_t>(a.io.LineNum), a.model->dwLineNum());
        EXPECT_EQ(+a.io.Length, c.length);
    }
}
