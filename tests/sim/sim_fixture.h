// Shared test fixture: one fresh virtual scanner in the set, a host on it, and a window
// descriptor builder laid out as the host builds it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/generated_page.h"
#include "sim/scanner_set.h"
#include "sim_host.h"

namespace simtest {
// Defaults give a 100-pixel, 50-line, 8-bit window at 300 by 300; MakeWindow writes each field
// big-endian at a fixed offset.
struct WindowSpec {
    uint32_t left = 0, top = 0, width = 2550, length = 3300;
    uint16_t xRes = 300, yRes = 300;
    uint32_t pixelNum = 100, lineNum = 50;
    uint32_t bitsPerPixel = 8, imageType = 0x10;
    uint16_t scanMethod = 1;
    uint16_t cid = kCid;
};

// Builds a 96-byte descriptor in which every byte not set below stays zero.
inline std::vector<uint8_t> MakeWindow(const WindowSpec& s) {
    std::vector<uint8_t> w(96, 0);
    // Both helpers write the most significant byte first, so p16(5, 300) stores 0x01 0x2C.
    auto p16 = [&](size_t at, uint32_t v) { w[at] = uint8_t(v >> 8); w[at + 1] = uint8_t(v); };
    auto p32 = [&](size_t at, uint32_t v) {
        w[at] = uint8_t(v >> 24); w[at + 1] = uint8_t(v >> 16); w[at + 2] = uint8_t(v >> 8); w[at + 3] = uint8_t(v);
    };
    p16(0, s.cid);
    w[2] = 2;
    // The value 96 equals the buffer size and WindowCmd's default length.
    p16(3, 96);
    p16(5, 300);
    p32(7, s.left);
    p32(11, s.top);
    p32(15, s.width);
    p32(19, s.length);
    p16(23, s.xRes);
    p16(25, s.yRes);
    p32(27, s.pixelNum);
    p32(31, s.lineNum);
    // Bytes per line, truncated by integer division: 8 bits × 100 pixels gives 100, while 1 bit ×
    // 100 pixels gives 12.
    p32(35, s.bitsPerPixel * s.pixelNum / 8);
    p32(39, s.imageType);
    p16(43, s.scanMethod);
    w[50] = 128;
    w[51] = 128;
    w[63] = 0x05;
    return w;
}

// The length is a 24-bit big-endian value in bytes 8 to 10; the default of 96 matches MakeWindow's
// buffer.
inline std::array<uint8_t, 12> WindowCmd(uint32_t len = 96) {
    auto c = Cmd(0xE4);
    c[8] = uint8_t(len >> 16);
    c[9] = uint8_t(len >> 8);
    c[10] = uint8_t(len);
    return c;
}
// A SEND of JPEG quantisation tables (0x8B): luma base + i/8, chroma base + 1 + i/4.
inline std::vector<uint8_t> JpegTablesBlock(uint8_t base) {
    // A 4-byte header, then two 64-byte tables at offsets 4 and 68, so byte 3 holds the total of
    // 132; entries wrap as uint8_t, so base 250 gives 1 at luma entry 63.
    std::vector<uint8_t> b(132, 0);
    b[0] = kCid >> 8;
    b[1] = kCid & 0xFF;
    b[2] = 1;
    b[3] = 132;
    for (int i = 0; i < 64; ++i) {
        b[4 + i] = uint8_t(base + i / 8);
        b[68 + i] = uint8_t(base + 1 + i / 4);
    }
    return b;
}
inline std::array<uint8_t, 12> ReserveCmd(uint8_t arg) {
    auto c = Cmd(0xE6);
    c[11] = arg;
    return c;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { Make(sim::ScannerConfig{}); }
    void TearDown() override { sim::ScannerSet::Instance().Clear(); }

    // Drops the old host first, then replaces the whole set with one scanner built from cfg; a
    // failed ASSERT returns only from Make.
    void Make(const sim::ScannerConfig& cfg, uint32_t timeoutSec = 5) {
        host_.reset();
        sim::ScannerSet::Instance().Clear();
        scanner_ = sim::ScannerSet::Instance().Add(cfg);
        ASSERT_TRUE(scanner_);
        host_.reset(new Host(scanner_->Path(), timeoutSec));
        ASSERT_TRUE(host_->Open());
    }
    Host& H() { return *host_; }
    Transaction SetWindow(const WindowSpec& s) { return H().Run(WindowCmd(), 0, MakeWindow(s)); }

    std::shared_ptr<sim::VirtualScanner> scanner_;
    std::unique_ptr<Host> host_;
};

// The bytes a generated page sends for lines [0, lines) of a window.
inline std::vector<uint8_t> ExpectedPage(uint32_t sheet, uint32_t side, const WindowSpec& s, uint32_t lines) {
    // Same bytes-per-line formula as the descriptor; sizes and offsets use 64 bits, so 100 × 50
    // lines gives 5000 bytes without overflow.
    const uint32_t bpl = s.bitsPerPixel * s.pixelNum / 8;
    std::vector<uint8_t> page(uint64_t(bpl) * lines);
    for (uint32_t y = 0; y < lines; ++y)
        sim::RenderGeneratedLine(sheet, side, y, s.pixelNum, s.bitsPerPixel, page.data() + uint64_t(y) * bpl);
    return page;
}
}  // namespace simtest
