// SET WINDOW: the descriptor's fields as the scanner takes them, and the ones it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "sim_fixture.h"

using namespace simtest;

TEST_F(SimTest, WindowFieldsAreParsed) {
    WindowSpec s;
    s.left = 30;
    s.top = 60;
    s.width = 2400;
    s.length = 3300;
    s.xRes = 300;
    s.yRes = 200;
    s.pixelNum = 2400;
    s.lineNum = 2200;
    s.bitsPerPixel = 24;
    s.imageType = 0x80;
    s.scanMethod = 4;
    // MakeWindow builds the descriptor from the spec; the bytes the spec has no field for are then
    // patched by index.
    auto bytes = MakeWindow(s);
    bytes[45] = 3;      // JPEG transfer
    bytes[46] = 2;
    bytes[47] = 132;
    bytes[50] = 0;      // contrast -128
    bytes[52] = 3;
    bytes[55] = 0xA5;
    bytes[57] = 0;
    bytes[58] = 2;      // two sheets
    bytes[59] = 2;
    bytes[60] = 0x03;
    // Bytes 60-61 are big-endian: 0x03 << 8 | 0x84 = 900.
    bytes[61] = 0x84;   // 900
    bytes[62] = 0x0C;
    ASSERT_TRUE(H().Run(WindowCmd(), 0, bytes).Good());
    ASSERT_TRUE(scanner_->HasWindow());
    // The window is read back field by field from what the scanner parsed, not from the spec.
    const sim::ScanWindow w = scanner_->Window();
    EXPECT_EQ(w.controlId, kCid);
    EXPECT_EQ(w.left, 30u);
    EXPECT_EQ(w.top, 60u);
    EXPECT_EQ(w.width, 2400u);
    EXPECT_EQ(w.pageLength, 3300u);
    EXPECT_EQ(w.xRes, 300);
    EXPECT_EQ(w.yRes, 200);
    EXPECT_EQ(w.pixelNum, 2400u);
    EXPECT_EQ(w.lineNum, 2200u);
    // Derived, not sent: 2400 pixels at 24 bits is 2400 × 3 = 7200 bytes.
    EXPECT_EQ(w.bytesPerLine, 7200u);
    EXPECT_EQ(w.imageType, 0x80u);
    EXPECT_EQ(w.bitsPerPixel, 24u);
    EXPECT_EQ(w.scanMethod, 4);
    // Scan method 4 reads as duplex.
    EXPECT_TRUE(w.Duplex());
    EXPECT_EQ(w.transferFormat, 3);
    EXPECT_EQ(w.subFormat, 2);
    EXPECT_EQ(w.compression, 132);
    // Transfer format 3 with compression 132 reads as JPEG.
    EXPECT_TRUE(w.Jpeg());
    EXPECT_EQ(w.contrast, 0);
    // Brightness was not patched, so it keeps the value MakeWindow wrote.
    EXPECT_EQ(w.brightness, 128);
    EXPECT_EQ(w.ditherIndex, 3);
    EXPECT_EQ(w.speedFilterInvert, 0xA5);
    EXPECT_EQ(w.pageCount, 2);
    EXPECT_EQ(w.backgroundLines, 2);
    EXPECT_EQ(w.feedLengthExtra, 900);
    EXPECT_EQ(w.options1, 0x0C);
    // Options byte 2 was not patched either; 0x05 comes from the descriptor as MakeWindow builds
    // it.
    EXPECT_EQ(w.options2, 0x05);
    // The scanner keeps the received descriptor byte for byte in raw.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), w.raw.begin()));
}

// Each case spoils one field of an otherwise good default window. A refusal must be a check
// condition with sense byte 5 equal to 5 and ASC/ASCQ 0x2600, and no window may be kept.
TEST_F(SimTest, BadWindowsAreRefusedWithParameterError) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"control id", [](std::vector<uint8_t>& b) { b[1] ^= 1; }},
        {"kind", [](std::vector<uint8_t>& b) { b[2] = 1; }},
        {"length field", [](std::vector<uint8_t>& b) { b[4] = 95; }},
        {"unit", [](std::vector<uint8_t>& b) { b[6] = 200; }},
        {"x resolution high", [](std::vector<uint8_t>& b) { b[23] = 0x04; b[24] = 0xB0; }},
        {"y resolution low", [](std::vector<uint8_t>& b) { b[25] = 0; b[26] = 50; }},
        {"flatbed method", [](std::vector<uint8_t>& b) { b[44] = 0; }},
        {"method 6", [](std::vector<uint8_t>& b) { b[44] = 6; }},
        {"two image types", [](std::vector<uint8_t>& b) { b[42] = 0x30; }},
        {"no image type", [](std::vector<uint8_t>& b) { b[42] = 0; }},
        {"bytes per line", [](std::vector<uint8_t>& b) { b[38] += 1; }},
        {"zero pixels", [](std::vector<uint8_t>& b) { b[30] = 0; b[38] = 0; }},
        {"wider than the glass", [](std::vector<uint8_t>& b) { b[10] = 0x10; }},
        {"transfer format", [](std::vector<uint8_t>& b) { b[45] = 9; }},
        {"reserved byte", [](std::vector<uint8_t>& b) { b[80] = 1; }},
        {"reserved 48", [](std::vector<uint8_t>& b) { b[48] = 1; }},
    };
    for (const Case& c : cases) {
        auto bytes = MakeWindow(WindowSpec{});
        // The spoil lambda edits the fresh copy in place, so the cases do not affect each other.
        c.spoil(bytes);
        Transaction t = H().Run(WindowCmd(), 0, bytes);
        ASSERT_TRUE(t.CheckCondition()) << c.what;
        EXPECT_EQ(t.sense[5], 5) << c.what;
        EXPECT_EQ(t.Ascq(), 0x2600) << c.what;
        // A refused window must not leave any window set.
        EXPECT_FALSE(scanner_->HasWindow()) << c.what;
    }
    // A descriptor of another length is refused after its data phase.
    std::vector<uint8_t> shortWin = MakeWindow(WindowSpec{});
    // WindowCmd(64) announces the shorter length, so the 64-byte data phase completes and the
    // refusal comes in the status.
    shortWin.resize(64);
    Transaction t = H().Run(WindowCmd(64), 0, shortWin);
    ASSERT_TRUE(t.CheckCondition());
    EXPECT_EQ(t.Ascq(), 0x2600);
    // A halftone window names one of the scanner's five patterns (0: its first); byte 52
    // means nothing to the other modes.
    const struct {
        uint32_t type;
        uint8_t dither;
        bool taken;
    } patterns[] = {{0x2, 0, true}, {0x2, 5, true}, {0x2, 6, false}, {0x2, 255, false}, {0x1, 6, true}, {0x4, 9, true}};
    // Halftone (0x2) accepts indexes 0 to 5 and refuses 6 and 255. Line art (0x1) and error
    // diffusion (0x4) accept any value in byte 52.
    for (const auto& c : patterns) {
        WindowSpec spec;
        // 96 pixels at 1 bit make whole 12-byte lines.
        spec.pixelNum = 96;
        spec.bitsPerPixel = 1;
        spec.imageType = c.type;
        auto bytes = MakeWindow(spec);
        bytes[52] = c.dither;
        Transaction t = H().Run(WindowCmd(), 0, bytes);
        // The unary plus prints the index as a number rather than as a character.
        EXPECT_EQ(t.Good(), c.taken) << std::hex << c.type << std::dec << " index " << +c.dither;
        if (!c.taken) {
            EXPECT_EQ(t.Ascq(), 0x2600);
        }
    }
    // The IR/UV form bits above the type are allowed.
    auto irUv = MakeWindow(WindowSpec{});
    irUv[39] = 0x02;
    irUv[41] = 0x04;
    // Bytes 39-42 read big-endian as 0x02000400: type 0x400 with the bit 0x02000000 above it.
    irUv[42] = 0x00;  // 0x02000400
    EXPECT_TRUE(H().Run(WindowCmd(), 0, irUv).Good());
}

// A single known type gives its depth. Two types together (0x18), no type, or an unknown bit
// (0x1000) give 0. The bit above 0x80 in 0x1000080 leaves 24.
TEST(ScanWindow, BitsPerPixelByImageType) {
    const struct { uint32_t type, bpp; } cases[] = {
        {0x1, 1}, {0x2, 1}, {0x4, 1}, {0x8, 4}, {0x10, 8}, {0x20, 16}, {0x40, 8}, {0x80, 24},
        {0x100, 32}, {0x200, 48}, {0x400, 8}, {0x800, 8}, {0x1000080, 24}, {0x18, 0}, {0, 0}, {0x1000, 0},
    };
    for (auto c : cases) EXPECT_EQ(sim::BitsPerPixelOfImageType(c.type), c.bpp) << std::hex << c.type;
}
