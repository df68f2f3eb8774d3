/*
 * Table and spot checks of the job-derivation functions: read sizes from line, block and unit
 * sizes, job flags from the application and IO records, page sizes, the pipe budget from the cache
 * settings, and pipe sizes from page sizes. Every case feeds fixed numbers and compares exact
 * results, so each expected value can be worked out by hand from its inputs.
 */
#include "job/job_derivation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/scan_parameter.h"

namespace {

// Zeroes the whole record first, so any field a case does not set is 0. YRes 300 and ScanMethod 1
// are shared by every case.
ScanParameter Params(uint32_t scanMode, uint32_t pixels, uint8_t bits, int32_t lines) {
    ScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.ScanMode = scanMode;
    p.PixelNum = pixels;
    p.BitsPerPixel = bits;
    p.LineNum = lines;
    p.YRes = 300;
    p.ScanMethod = 1;
    return p;
}

TEST(JobDerivation, ReadSizes) {
    // Outputs are {readSize, readUnit, alignedReadSize}, and aligned is the largest multiple of
    // the unit within the block: 65536 / 1000 gives 65000. YCC reads 2 × 3 × 1000 = 6000, ten to a
    // block, so 60000. JPEG aligns 16 × 4096 = 65536. A 3000 demultiplex unit pairs to 6000, and
    // above a 4000 block all three become 6000. The two-line kind keeps the 1000-byte line as its
    // unit.
    struct Case {
        const char* what;
        ReadSizeInputs in;
        bool ok;
        ReadSizes out;
    };
    //            B      N        L  form jpeg unit  demux D     twoL  2reads
    const Case cases[] = {
        {"raw lines fill the block", {1000, 65536, 1, 0, false, 0, false, 0, false, false}, true, {65536, 1000, 65000}},
        {"a line above the block is one read", {100000, 65536, 1, 0, false, 0, false, 0, false, false}, true,
         {100000, 100000, 100000}},
        {"line multiple", {1000, 65536, 4, 0, false, 0, false, 0, false, false}, true, {65536, 4000, 64000}},
        {"YCC reads even line pairs", {1000, 65536, 3, 1, false, 0, false, 0, false, false}, true,
         {65536, 6000, 60000}},
        {"JPEG reads the model's unit", {1000, 65536, 1, 3, true, 4096, false, 0, false, false}, true,
         {65536, 4096, 65536}},
        {"demultiplexed units pair up", {1000, 65536, 1, 0, false, 0, true, 3000, false, false}, true,
         {65536, 6000, 60000}},
        {"demultiplex unit above the block", {1000, 4000, 1, 0, false, 0, true, 3000, false, false}, true,
         {6000, 6000, 6000}},
        {"two-line kind with two-unit reads", {1000, 65536, 1, 0, false, 0, true, 3000, true, true}, true,
         {65536, 1000, 6000}},
        {"two-line kind aligned to lines", {1000, 65536, 1, 0, false, 0, true, 1500, true, false}, true,
         {65536, 1000, 63000}},
        {"no transfer block", {1000, 0, 1, 0, false, 0, false, 0, false, false}, false, {}},
        {"transfer block above the bound", {1000, kMaxReadSize + 1, 1, 0, false, 0, false, 0, false, false}, false, {}},
        {"YCC without a line multiple", {1000, 65536, 0, 1, false, 0, false, 0, false, false}, false, {}},
        {"JPEG without a unit", {1000, 65536, 1, 3, true, 0, false, 0, false, false}, false, {}},
        {"demultiplex unit of 0", {1000, 65536, 1, 0, false, 0, true, 0, false, false}, false, {}},
        {"demultiplexed unit beyond the bound", {999983, 65536, 1, 0, false, 0, true, 999979, false, false}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Output starts at 7s so that a refusal which writes anything shows up; only readSize is
        // checked on refusal.
        ReadSizes got{7, 7, 7};
        ASSERT_EQ(DeriveReadSizes(c.in, &got), c.ok);
        if (!c.ok) {
            EXPECT_EQ(got.readSize, 7u) << "untouched on refusal";
            continue;
        }
        EXPECT_EQ(got.readSize, c.out.readSize);
        EXPECT_EQ(got.readUnit, c.out.readUnit);
        EXPECT_EQ(got.alignedReadSize, c.out.alignedReadSize);
    }
}

TEST(JobDerivation, Flags) {
    // Matching records (mode 4, 24 bits, 100 lines) set no feature flag. Multi-feed defaults to a
    // message and skew does not.
    ScanParameter ap = Params(4, 100, 24, 100), io = ap;
    JobFlags f = DeriveJobFlags(ap, io, false);
    EXPECT_FALSE(f.continuous || f.unknownLength || f.jpegIO || f.jpegDecodeOnly || f.irUv || f.multiFeedBothSides);
    EXPECT_TRUE(f.multiFeedAsMessage);
    EXPECT_FALSE(f.skewAsMessage);

    io.ScanMode = 0x5000004;   // the device sends JPEG the application did not ask for
    // Decode-only JPEG needs both the IO record's JPEG mode and a true third argument. Once the
    // application record asks for JPEG too, the job is JPEG IO and no longer decode-only.
    EXPECT_TRUE(DeriveJobFlags(ap, io, true).jpegDecodeOnly);
    EXPECT_FALSE(DeriveJobFlags(ap, io, false).jpegDecodeOnly);
    ap.ScanMode = 0x5000004;
    f = DeriveJobFlags(ap, io, true);
    EXPECT_TRUE(f.jpegIO);
    EXPECT_FALSE(f.jpegDecodeOnly);

    // An IR form with LineNum −1 gives irUv and unknownLength, and CtrlMode 4 makes it continuous.
    // ExtParam0 bits 4 and 6 together turn on multiFeedBothSides and skewAsMessage and clear
    // multiFeedAsMessage.
    io = Params(0x8000002, 100, 8, -1);
    io.CtrlMode = 4;
    io.ExtParam0 = (1u << 4) | (1u << 6);
    f = DeriveJobFlags(ap, io, false);
    EXPECT_TRUE(f.irUv && f.unknownLength && f.continuous && f.multiFeedBothSides && f.skewAsMessage);
    EXPECT_FALSE(f.multiFeedAsMessage);
    io.CtrlMode = 5;   // page mode is not continuous
    EXPECT_FALSE(DeriveJobFlags(ap, io, false).continuous);
}

TEST(JobDerivation, PageSizes) {
    // A page is bytes per line × lines: 1000 × 2000 = 2000000. A true second argument fixes both
    // sizes at 0x400000. A true third argument uses fourteen inches at YRes 300: 1000 × 300 × 14.
    const ScanParameter ap = Params(2, 1000, 8, 2000);
    ScanParameter io = Params(2, 1000, 8, 2000);
    PageSizes s = DerivePageSizes(ap, io, false, false);
    EXPECT_EQ(s.page, 2000000);
    EXPECT_EQ(s.apPage, 2000000);
    s = DerivePageSizes(ap, io, true, false);
    EXPECT_EQ(s.page, 0x400000);
    EXPECT_EQ(s.apPage, 0x400000);
    s = DerivePageSizes(ap, io, false, true);   // fourteen inches of lines
    EXPECT_EQ(s.page, 1000 * 300 * 14);
    // IR/UV forms: room for the IR+UV pass's three bytes a pixel; colour IR lines carry
    // one more plane.
    for (uint32_t mode : {0x8000002u, 0x9000002u, 0xA000002u}) {
        io.ScanMode = mode;
        EXPECT_EQ(DerivePageSizes(ap, io, false, false).page, 3 * 1000 * 2000) << std::hex << mode;
    }
    io.ScanMode = 0xA000004;
    io.BitsPerPixel = 24;
    EXPECT_EQ(DerivePageSizes(ap, io, false, false).page, 4 * 1000 * 2000);
    io.ScanMode = 0x9000004;
    EXPECT_EQ(DerivePageSizes(ap, io, false, false).page, 3 * 1000 * 2000);
    io.ScanMode = 0x8000002;
    io.BitsPerPixel = 8;
    // 0xFFFFFFFF pixels at 255 bits and −2 lines must saturate to INT64_MAX instead of wrapping.
    ScanParameter huge = Params(4, 0xFFFFFFFF, 255, -2);
    EXPECT_EQ(DerivePageSizes(huge, io, false, false).apPage, INT64_MAX) << "saturated, then refused by the limit";
}

TEST(JobDerivation, PipeBudgetAndSizes) {
    ScanParameter ap = Params(2, 100, 8, 100);
    // With a 4 MiB cache and a true second argument, the divider is 4, the hard limit 0x200000,
    // and the threshold 1 MiB below it. CacheMode 1 with false gives divider 2 and a 128 MiB
    // limit, again less 1 MiB.
    ap.CacheSize = 0x400000;
    PipeBudget b = DerivePipeBudget(ap, true);
    EXPECT_EQ(b.memoryDivider, 4u);
    EXPECT_EQ(b.diskHardLimit, 0x200000u);
    EXPECT_EQ(b.batchDisableThreshold, 0x100000u);
    ap.CacheMode = 1;
    b = DerivePipeBudget(ap, false);
    EXPECT_EQ(b.memoryDivider, 2u);
    EXPECT_EQ(b.diskHardLimit, 0x8000000u);
    EXPECT_EQ(b.batchDisableThreshold, 0x8000000u - 0x100000u);

    // ioMin is the 100000-byte page plus 10 × 28 + 582 = 100862. apSize 90000 is 1.5 × the 60000
    // application page. readMin and readMax are 12 and 20 units of 10000 plus 28 bytes each (336
    // and 560).
    const PageSizes pages{100000, 60000};
    PipeSizes s = DerivePipeSizes(pages, 10000, false, false, false, 0x7F00000);
    EXPECT_EQ(s.ioMin, 100000 + 10 * 28 + 582);
    EXPECT_EQ(s.ioMax, 4 * s.ioMin) << "batch scanning caches four pages";
    EXPECT_EQ(s.apSize, 90000);
    EXPECT_EQ(s.readMin, 12 * 10000 + 336);
    EXPECT_EQ(s.readMax, 20 * 10000 + 560);
    PipeSizes d = DerivePipeSizes(pages, 10000, false, false, true, 0x7F00000);
    // A true fifth argument doubles both IO bounds.
    EXPECT_EQ(d.ioMin, 2 * s.ioMin);
    EXPECT_EQ(d.ioMax, 2 * s.ioMax);
    EXPECT_EQ(DerivePipeSizes(pages, 10000, false, false, false, 1000).ioMax, s.ioMin) << "threshold below a page";
    EXPECT_EQ(DerivePipeSizes(pages, 10000, true, false, false, 0).ioMax, s.ioMin) << "page mode: one page";
    // A page one byte over kPageSizeLimit is clipped to the limit, for the IO minimum and the
    // application size alike, though the application page is only 1.
    const PipeSizes capped = DerivePipeSizes({kPageSizeLimit + 1, 1}, 10000, true, false, false, 0);
    EXPECT_EQ(capped.ioMin, kPageSizeLimit);
    EXPECT_EQ(capped.apSize, kPageSizeLimit);
}

}  // namespace
