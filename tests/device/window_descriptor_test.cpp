/*
 * Checks the 96-byte window descriptor that CScanner::GetWindowDescriptor builds from a
 * ScanParameter, reading multi-byte fields big-endian at fixed offsets. Build fills the block with
 * 0xEE first, so any byte the builder skips shows up, and swaps a control ID into the global
 * g_wControlId for the length of the call. The table tests start from GrayRecord and vary one
 * group of inputs at a time: sheet count, feed margin, image type and formats, option bits, and
 * contrast and brightness. The last test runs one model's whole path from inquiry block to
 * descriptor and compares every byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "device/model_cwn640_dpi200with300x200.h"
#include "device/window_descriptor.h"
#include "core/driver_globals.h"
#include "model_fixtures.h"

using modeltest::GrayRecord;

namespace {
// Restoring g_wControlId after the call keeps later tests from seeing this test's ID. The ID
// itself lands in bytes 0-1, as FieldsOfAGrayJob checks.
std::vector<uint8_t> Build(const ScanParameter& p, uint16_t controlId = 0x1234) {
    WindowDescriptor w;
    std::memset(&w, 0xEE, sizeof w);   // every byte must be written
    const uint16_t saved = g_wControlId;
    g_wControlId = controlId;
    CScanner::GetWindowDescriptor(&w, p);
    g_wControlId = saved;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&w);
    return std::vector<uint8_t>(b, b + sizeof w);
}
// Big-endian read: bytes 0x01 0x2C give 300.
uint32_t BE16(const std::vector<uint8_t>& b, size_t at) { return (b[at] << 8) | b[at + 1]; }
// The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more reaches
// bit 31 without passing through signed int; the smaller shifts fit in int.
uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
}  // namespace

TEST(WindowDescriptor, FieldsOfAGrayJob) {
    ScanParameter p = GrayRecord();
    // Left and Top use four distinct bytes each, so a swapped byte order would show at offsets 7
    // and 11.
    p.Left = 0x01020304;
    p.Top = 0x05060708;
    p.Width = 2550;
    p.Length = 3300;
    p.XRes = 300;
    p.YRes = 200;
    p.PixelNum = 2552;
    p.LineNum = 2200;
    p.BytesPerLine = 9999;   // not used: the descriptor computes its own
    p.ScanMethod = 1;
    p.Contrast = -128;
    p.Brightness = 0;
    p.DitherIndex = 3;
    p.Highlight = 240;
    p.Shadow = 10;
    p.SpeedMode = 5;
    p.ColorFilter = 0x12;   // low 4 bits used
    p.Invert = 7;
    p.Threshold = 128;
    p.JobPages = 3;
    p.byBackgroundLines = 2;
    const std::vector<uint8_t> b = Build(p);
    EXPECT_EQ(BE16(b, 0), 0x1234u);
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(BE16(b, 3), 96u);
    EXPECT_EQ(BE16(b, 5), 300u);
    EXPECT_EQ(BE32(b, 7), 0x01020304u);
    EXPECT_EQ(BE32(b, 11), 0x05060708u);
    EXPECT_EQ(BE32(b, 15), 2550u);
    EXPECT_EQ(BE32(b, 19), 3300u);
    EXPECT_EQ(BE16(b, 23), 300u);
    EXPECT_EQ(BE16(b, 25), 200u);
    EXPECT_EQ(BE32(b, 27), 2552u);
    EXPECT_EQ(BE32(b, 31), 2200u);
    // Bytes per line at 35 is 2552, the pixel count for one byte per pixel, not the 9999 given.
    EXPECT_EQ(BE32(b, 35), 2552u);
    EXPECT_EQ(BE32(b, 39), 0x10u);
    EXPECT_EQ(BE16(b, 43), 1u);
    EXPECT_EQ(b[45], 0);
    EXPECT_EQ(b[46], 0);
    EXPECT_EQ(b[47], 0);
    EXPECT_EQ(b[48], 0);
    EXPECT_EQ(b[49], 0);
    EXPECT_EQ(b[50], 0);
    // Contrast -128 is stored as 0 at byte 50 and Brightness 0 as 128 at byte 51: both are offset
    // by 128.
    EXPECT_EQ(b[51], 128);
    EXPECT_EQ(b[52], 3);
    EXPECT_EQ(b[53], 240);
    EXPECT_EQ(b[54], 10);
    // Speed 5 in bits 5-7 gives 160. ColorFilter 0x12 keeps its low four bits, 2, which shifted to
    // bits 1-4 give 4. Bit 0 is set with Invert at 7. The byte is 165.
    EXPECT_EQ(b[55], (5 << 5) | (2 << 1) | 1);
    EXPECT_EQ(b[56], 128);
    // With ScanMethod 1, JobPages is copied unchanged as the sheet count.
    EXPECT_EQ(BE16(b, 57), 3u);
    EXPECT_EQ(b[59], 2);
    EXPECT_EQ(BE16(b, 60), 0u);
    EXPECT_EQ(b[62], 0);
    EXPECT_EQ(b[63], 0x05);   // bit 2 always, bit 0 batch
    EXPECT_EQ(b[64], 0);
    // Bytes 65-95 must be written as zero, not left at the 0xEE fill.
    for (size_t i = 65; i < 96; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(WindowDescriptor, UnknownLengthPassesThrough) {
    ScanParameter p = GrayRecord();
    // -1 reaches the 32-bit field as 0xFFFFFFFF, its two's-complement bits unchanged.
    p.LineNum = -1;
    const std::vector<uint8_t> b = Build(p);
    EXPECT_EQ(BE32(b, 31), 0xFFFFFFFFu);
}

TEST(WindowDescriptor, SheetCount) {
    struct Case { uint16_t method; uint32_t pages; uint32_t expected; };
    // Method 4 counts two pages a sheet, rounding up, so 3 pages give 2 and 300 give 150; other
    // methods copy the page count. Every result is capped at 65535. 131069 pages under method 4
    // give exactly 65535, and 0xFFFFFFFF still gives 65535, so no sum may wrap.
    const Case cases[] = {
        {4, 3, 2}, {4, 2, 1}, {4, 300, 150}, {4, 0, 0}, {1, 3, 3}, {0, 7, 7},
        {1, 65535, 65535}, {1, 65537, 65535}, {1, 0xFFFFFFFFu, 65535},   // saturated, not wrapped
        {4, 131069, 65535}, {4, 131070, 65535}, {4, 0xFFFFFFFFu, 65535},
    };
    for (const Case& c : cases) {
        ScanParameter p = GrayRecord();
        p.ScanMethod = c.method;
        p.JobPages = c.pages;
        EXPECT_EQ(BE16(Build(p), 57), c.expected) << c.method << " " << c.pages;
    }
}

TEST(WindowDescriptor, FeedLengthMargin) {
    struct Case { uint32_t detect; uint32_t length; uint32_t expected; };
    // The margin is DetectFeedLength minus Length when the detect length is larger: 4200 - 3300
    // gives 900. Equal or shorter gives 0. 80000 - 3300 = 76700 is capped at 65535.
    const Case cases[] = {
        {0, 3300, 0}, {4200, 3300, 900}, {3300, 3300, 0},
        {3000, 3300, 0},          // shorter than the page: no margin, not a wrapped one
        {80000, 3300, 65535},     // saturated
        {1, 0, 1},
    };
    for (const Case& c : cases) {
        ScanParameter p = GrayRecord();
        p.DetectFeedLength = c.detect;
        p.Length = c.length;
        EXPECT_EQ(BE16(Build(p), 60), c.expected) << c.detect << " " << c.length;
    }
}

TEST(WindowDescriptor, ImageTypeAndFormats) {
    struct Case { uint32_t mode; uint8_t bpp; uint16_t ctrl; uint16_t compression;
                  uint32_t type; uint8_t format; uint8_t sub; uint8_t comp; uint8_t dynamic; };
    // ScanMode's low byte with BitsPerPixel picks the image type at 39; unlisted pairs such as
    // mode 2 at 12 bits give 0. The upper byte picks bytes 45 and 46, and CtrlMode 2 moves some
    // formats on (3 to 4, 5 to 6). Byte 47 holds Compression's low byte only where byte 45 is 3 or
    // 4, so 0x1281 becomes 0x81. Byte 70 is set only when the low byte is 3.
    const Case cases[] = {
        {0, 1, 0, 0, 0x1, 0, 0, 0, 0},
        {3, 1, 0, 0, 0x1, 0, 0, 0, 1},
        {1, 1, 0, 0, 0x2, 0, 0, 0, 0},
        {5, 1, 0, 0, 0x4, 0, 0, 0, 0},
        {2, 4, 0, 0, 0x8, 0, 0, 0, 0},
        {2, 8, 0, 0, 0x10, 0, 0, 0, 0},
        {2, 16, 0, 0, 0x20, 0, 0, 0, 0},
        {2, 12, 0, 0, 0, 0, 0, 0, 0},
        {4, 8, 0, 0, 0x40, 0, 0, 0, 0},
        {4, 24, 0, 0, 0x80, 0, 0, 0, 0},
        {4, 32, 0, 0, 0x100, 0, 0, 0, 0},
        {4, 48, 0, 0, 0x200, 0, 0, 0, 0},
        {4, 16, 0, 0, 0, 0, 0, 0, 0},
        {6, 8, 0, 0, 0x400, 0, 0, 0, 0},
        {7, 8, 0, 0, 0x800, 0, 0, 0, 0},
        {8, 8, 0, 0, 0, 0, 0, 0, 0},
        {0x1000004, 16, 0, 0, 0, 1, 1, 0, 0},   // image type of mode 4 at 16 bpp: none
        {0x2000004, 24, 2, 0, 0x80, 2, 2, 0, 0},
        {0x3000004, 24, 0, 0x1281, 0x80, 3, 1, 0x81, 0},
        {0x4000004, 24, 0, 132, 0x80, 3, 2, 132, 0},
        {0x4000004, 24, 2, 132, 0x80, 4, 2, 132, 0},
        {0x5000004, 24, 0, 4, 0x80, 3, 3, 4, 0},
        {0x6000002, 8, 0, 132, 0x10, 3, 4, 132, 0},
        {0x7000000, 1, 0, 9, 0x1, 5, 0, 0, 0},
        {0x7000003, 1, 2, 9, 0x1, 6, 0, 0, 1},
        {0x8000002, 8, 2, 9, 0x10, 0, 0, 0, 0},
        {0x9000006, 8, 0, 0, 0x400, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ScanParameter p = GrayRecord();
        p.ScanMode = c.mode;
        p.BitsPerPixel = c.bpp;
        p.CtrlMode = c.ctrl;
        p.Compression = c.compression;
        const std::vector<uint8_t> b = Build(p);
        EXPECT_EQ(BE32(b, 39), c.type) << std::hex << c.mode;
        EXPECT_EQ(b[45], c.format) << std::hex << c.mode;
        EXPECT_EQ(b[46], c.sub) << std::hex << c.mode;
        EXPECT_EQ(b[47], c.comp) << std::hex << c.mode;
        EXPECT_EQ(b[70], c.dynamic) << std::hex << c.mode;
    }
}

TEST(WindowDescriptor, OptionFlags) {
    struct Case { uint32_t ext; uint16_t ctrl; uint8_t o1, o2, o3; };
    // Skew k from ExtParam0 bits 6-8 maps 1, 2, 3, 4 to 0xA0, 0xE0, 0xC0, 0x80 in byte 62, and
    // multi-feed 1 and 2 to 0x0C and 0x08. A low value of 5 goes to byte 63 bits 5-7: 5 << 5 =
    // 0xA0, plus the fixed 0x04, gives 0xA4. Byte 63 bit 0 is set only with CtrlMode 0. CtrlMode 4
    // sets byte 62 bit 0 instead, and 5 sets neither.
    const Case cases[] = {
        {0, 0, 0x00, 0x05, 0x00},            // batch
        {0, 4, 0x01, 0x04, 0x00},            // continuous
        {0, 5, 0x00, 0x04, 0x00},            // page mode wins
        {0, 1, 0x00, 0x04, 0x00},
        {1u << 6, 1, 0xA0, 0x04, 0x00},      // skew k = 1
        {2u << 6, 1, 0xE0, 0x04, 0x00},      // k = 2
        {3u << 6, 1, 0xC0, 0x04, 0x00},      // k = 3
        {4u << 6, 1, 0x80, 0x04, 0x00},      // k = 4: bit 7 only
        {1u << 4, 1, 0x0C, 0x04, 0x00},      // multi-feed 1
        {2u << 4, 1, 0x08, 0x04, 0x00},      // multi-feed 2
        {3u << 4, 1, 0x00, 0x04, 0x00},      // multi-feed 3
        {1u << 3, 1, 0x10, 0x04, 0x00},
        {1u << 16, 1, 0x02, 0x04, 0x00},
        {5, 1, 0x00, 0xA4, 0x00},            // eject direction copied to bits 5-7
        {1u << 10, 1, 0x00, 0x14, 0x00},
        {1u << 9, 1, 0x00, 0x0C, 0x00},
        {1u << 11, 1, 0x00, 0x04, 0x80},
        {1u << 12, 1, 0x00, 0x04, 0x40},
        {1u << 13, 1, 0x00, 0x04, 0x20},
        {1u << 15, 1, 0x00, 0x04, 0x10},
        {1u << 14, 1, 0x00, 0x04, 0x00},     // imprinter pre-set: not a window option
    };
    for (const Case& c : cases) {
        ScanParameter p = GrayRecord();
        p.ExtParam0 = c.ext;
        p.CtrlMode = c.ctrl;
        const std::vector<uint8_t> b = Build(p);
        EXPECT_EQ(b[62], c.o1) << std::hex << c.ext << " ctrl " << c.ctrl;
        EXPECT_EQ(b[63], c.o2) << std::hex << c.ext << " ctrl " << c.ctrl;
        EXPECT_EQ(b[64], c.o3) << std::hex << c.ext << " ctrl " << c.ctrl;
    }
}

TEST(WindowDescriptor, ContrastAndBrightnessAreOffset) {
    struct Case { int8_t v; uint8_t expected; };
    // Stored as value + 128, which maps the int8 range -128..127 onto 0..255 without wrapping.
    const Case cases[] = {{-128, 0}, {-1, 127}, {0, 128}, {127, 255}};
    for (const Case& c : cases) {
        ScanParameter p = GrayRecord();
        p.Contrast = c.v;
        p.Brightness = c.v;
        const std::vector<uint8_t> b = Build(p);
        EXPECT_EQ(b[50], c.expected);
        EXPECT_EQ(b[51], c.expected);
    }
}

TEST(WindowDescriptor, TheOneModels200DpiGrayJob) {
    // What the model sends for the application's 200 dpi gray page.
    std::unique_ptr<CScanner> model(CWN640_DPI200with300X200::Create());
    std::vector<uint8_t> inq = modeltest::ModelInquiry();
    // Unlike Build, this goes through the model. It parses the inquiry block, takes the
    // application's parameters, prepares the job, and only then builds the descriptor, so the
    // bytes show what the model changed: the 200 dpi, 1700-pixel request leaves as 300 x 200 with
    // 2552 pixels.
    ASSERT_TRUE(model->ParseInquiry(inq.data(), inq.size()));
    ScanParameter ap = GrayRecord();
    ap.XRes = ap.YRes = 200;
    ap.PixelNum = 1700;
    ap.BytesPerLine = 1700;
    ap.LineNum = 2200;
    model->SetAPScanParameter(ap);
    model->PrepareJob(nullptr);
    WindowDescriptor w;
    const uint16_t saved = g_wControlId;
    // Control ID 1 appears as 0x00 0x01 in the first two bytes.
    g_wControlId = 1;
    model->BuildWindowDescriptor(nullptr, &w);
    g_wControlId = saved;
    // The array holds 96 bytes but only 65 are listed. The rest are zero, so descriptor bytes
    // 65-95 must be zero too.
    const uint8_t expected[96] = {
        0x00, 0x01, 0x02, 0x00, 0x60, 0x01, 0x2C,             // control ID, kind, length, unit
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // left, top
        0x00, 0x00, 0x09, 0xF6, 0x00, 0x00, 0x0C, 0xE4,       // width 2550, length 3300
        0x01, 0x2C, 0x00, 0xC8,                               // 300 x 200
        0x00, 0x00, 0x09, 0xF8, 0x00, 0x00, 0x08, 0x98,       // 2552 pixels, 2200 lines
        0x00, 0x00, 0x09, 0xF8, 0x00, 0x00, 0x00, 0x10,       // 2552 bytes, gray 8
        0x00, 0x01, 0x03, 0x04, 0x84, 0x00, 0x00,             // ADF, JPEG gray, compression 132
        0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,             // contrast .. threshold
        0x00, 0x00, 0x01, 0x00, 0x00,                         // pages, background lines (set to 1), feed margin
        0x00, 0x05, 0x00,                                     // options
    };
    EXPECT_EQ(std::memcmp(&w, expected, sizeof expected), 0);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&w);
    // The memcmp gives a single verdict; this loop names each byte that differs.
    for (size_t i = 0; i < 96; ++i) EXPECT_EQ(b[i], expected[i]) << "byte " << i;
}
