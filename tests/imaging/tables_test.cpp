// The codec's tables: the quality curve, the scaled values, and the standard tables compared
// with libjpeg-turbo's.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>

#include "imaging/JPGInfoSettings.h"

namespace {

TEST(QuantTables, QualityCurveRows) {
    struct Row {
        int quality;
        uint8_t lum[8], chr[8];
    } rows[] = {
        {20, {32, 22, 21, 35, 50, 79, 101, 128}, {33, 35, 50, 104, 208, 197, 197, 208}},
        {49, {5, 4, 4, 6, 9, 14, 18, 23}, {6, 6, 9, 18, 37, 35, 35, 37}},
        {50, {14, 9, 9, 15, 21, 33, 43, 54}, {14, 15, 21, 44, 88, 84, 84, 88}},
        {75, {5, 3, 3, 5, 7, 11, 14, 17}, {5, 5, 7, 14, 28, 26, 26, 28}},
        {98, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 2, 2, 2, 2}},
    };
    for (const Row& r : rows) {
        JPGQuantTable lum{}, chr{};
        JPGQuantTable* pair[2] = {&lum, &chr};
        // The function takes a pair of table pointers, luminance then chrominance, and returns 1
        // once both are filled. Only the first eight quantisers, the top row of the block in
        // natural order, are compared against the pinned values for each quality.
        ASSERT_EQ(jpgInitBaselineDCTQuantTb(pair, r.quality), 1);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(lum.quantisers[i], r.lum[i]) << "quality " << r.quality << " lum " << i;
            EXPECT_EQ(chr.quantisers[i], r.chr[i]) << "quality " << r.quality << " chr " << i;
        }
    }
    // The two ends of the quality range: at 0 every entry of both tables is 255, and at 100 every
    // entry is 1 except three luminance entries that stay at 2.
    for (int quality : {0, 100}) {
        JPGQuantTable lum{}, chr{};
        JPGQuantTable* pair[2] = {&lum, &chr};
        jpgInitBaselineDCTQuantTb(pair, quality);
        for (int i = 0; i < 64; ++i) {
            // At 100 the curve leaves (109 + T) / 110.64 at 2 where the base value is 113 or
            // more (luminance 46, 53, 54); everything else is 1.
            const bool two = quality == 100 && (i == 46 || i == 53 || i == 54);
            EXPECT_EQ(lum.quantisers[i], quality ? (two ? 2 : 1) : 255) << i;
            EXPECT_EQ(chr.quantisers[i], quality ? 1 : 255) << i;
        }
    }
    // A null pair is refused with -2 and nothing is written.
    EXPECT_EQ(jpgInitBaselineDCTQuantTb(nullptr, 50), -2);
}

TEST(QuantTables, EveryQualityStaysInRange) {
    for (int q = 0; q <= 100; ++q) {
        JPGQuantTable lum{};
        // A null chrominance pointer is accepted: the call still returns 1 and fills the luminance
        // table, so no quality from 0 to 100 may produce a zero quantiser.
        JPGQuantTable* pair[2] = {&lum, nullptr};
        ASSERT_EQ(jpgInitBaselineDCTQuantTb(pair, q), 1);
        for (int i = 0; i < 64; ++i) ASSERT_GE(lum.quantisers[i], 1);
    }
}

TEST(QuantTables, AanScaleAndScaledValues) {
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            const double su = u ? std::sqrt(2.0) * std::cos(u * M_PI / 16) : 1.0;
            const double sv = v ? std::sqrt(2.0) * std::cos(v * M_PI / 16) : 1.0;
            // Each entry is 16384 times s(u) times s(v), where s(0) is 1 and s(k) is
            // sqrt(2)·cos(kπ/16). For example, entry 0 is 16384 and entry 63 is about
            // 16384·2·cos²(7π/16), which rounds to 1247.
            EXPECT_EQ(kAanScale[8 * u + v], std::lround(16384 * su * sv)) << u << "," << v;
        }
    JPGQuantTable t{};
    for (int k = 0; k < 64; ++k) t.quantisers[k] = 1;
    // With every quantiser at 1, each scaled value is the AAN scale rounded down by the shift.
    // Index 0 gives (16384 + 2048) >> 12 = 4.
    jpgBuildQuantTb(0, &t, 12);
    EXPECT_EQ(t.scaled[0], 4);
    EXPECT_EQ(t.scaled[63], 0);  // (1247 + 2048) >> 12
    jpgBuildQuantTb(1, &t, 11);
    // Shift 11 halves the divisor: index 0 gives 16384 >> 11 = 8, and index 63 gives (1247 + 1024)
    // >> 11 = 1.
    EXPECT_EQ(t.scaled[0], 8);
    EXPECT_EQ(t.scaled[63], 1);
    // A null table is refused with -2, whatever the mode.
    EXPECT_EQ(jpgBuildQuantTb(1, nullptr, 11), -2);
}

TEST(QuantTables, ZigzagWeightPositions) {
    // The 0.9 and 0.95 weights fall on these natural indices.
    std::vector<int> w9, w95;
    for (int n = 0; n < 64; ++n) {
        // Each scan position n whose kZigzag value is at most 6 goes into w9, and each value from
        // 7 to 15 goes into w95. In the standard zigzag scan, value 2 sits at position 5 and value
        // 6 at position 27.
        if (kZigzag[n] <= 6) w9.push_back(n);
        else if (kZigzag[n] <= 15) w95.push_back(n);
    }
    EXPECT_EQ(w9, (std::vector<int>{0, 1, 5, 6, 14, 15, 27}));
    EXPECT_EQ(w95, (std::vector<int>{2, 4, 7, 13, 16, 26, 28, 29, 42}));
}

// libjpeg-turbo's defaults hold T.81's base and Huffman tables.
TEST(StandardTables, EqualLibjpegTurbo) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    // With force_baseline TRUE every value is also clamped to 1..255, which the base tables
    // already satisfy.
    jpeg_set_quality(&c, 50, TRUE);  // scale 100%: the base tables themselves
    for (int k = 0; k < 64; ++k) {
        // Table 0 of libjpeg's defaults is luminance and table 1 is chrominance, so index t pairs
        // each with the same-numbered own table.
        EXPECT_EQ(c.quant_tbl_ptrs[0]->quantval[k], kBaseLuminanceQuant[k]);
        EXPECT_EQ(c.quant_tbl_ptrs[1]->quantval[k], kBaseChrominanceQuant[k]);
    }
    for (int t = 0; t < 2; ++t) {
        const JHUFF_TBL* dc = c.dc_huff_tbl_ptrs[t];
        const JHUFF_TBL* ac = c.ac_huff_tbl_ptrs[t];
        ASSERT_NE(dc, nullptr);
        ASSERT_NE(ac, nullptr);
        for (int i = 0; i < 16; ++i) {
            // libjpeg's bits array is indexed by code length from 1, with bits[0] unused, while
            // counts[i] holds the codes of length i + 1.
            EXPECT_EQ(dc->bits[i + 1], kStdDcHuff[t].counts[i]);
            EXPECT_EQ(ac->bits[i + 1], kStdAcHuff[t].counts[i]);
        }
        for (int i = 0; i < kStdDcHuff[t].symbolCount; ++i) EXPECT_EQ(dc->huffval[i], kStdDcHuff[t].symbols[i]);
        for (int i = 0; i < kStdAcHuff[t].symbolCount; ++i) EXPECT_EQ(ac->huffval[i], kStdAcHuff[t].symbols[i]);
    }
    jpeg_destroy_compress(&c);
}

TEST(HuffmanTables, CodeSpaceCheck) {
    uint8_t ok[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1};
    // A single length-1 entry of 2 fills the code space exactly and is still accepted; one code
    // more (the next table, 3) overflows it.
    uint8_t full[16] = {2};
    uint8_t over[16] = {3};
    uint8_t over9[16] = {0, 3, 3};  // 3 of length 2 leave room for 2 of length 3, not 3
    EXPECT_TRUE(jpgHuffCountsValid(ok));
    EXPECT_TRUE(jpgHuffCountsValid(full));
    EXPECT_FALSE(jpgHuffCountsValid(over));
    EXPECT_FALSE(jpgHuffCountsValid(over9));
}

TEST(HuffmanTables, FirstPositionsWithAllSymbols) {
    // 256 symbols: positions past 255 and the "none" marker must not collide.
    JPGHuffTable t{};
    // counts[i] is the number of codes of length i + 1, so the code space used is 255/256 + 1/512,
    // just under full.
    t.counts[7] = 255;  // 255 codes of 8 bits
    t.counts[8] = 1;    // one of 9 bits
    for (int i = 0; i < 256; ++i) t.symbols[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(jpgHuffCountsValid(t.counts));
    jpgBuildHuffTb(&t);
    EXPECT_EQ(t.symbolCount, 256);
    EXPECT_EQ(t.shortCount, 255);
    // Canonical assignment gives the 255 eight-bit codes the values 0 to 254. The 8-bit prefix 254
    // resolves to position 254, while prefix 255 only begins the single 9-bit code and so has no
    // position of its own.
    EXPECT_EQ(t.lookup[254], 254);
    EXPECT_EQ(t.lookup[255], kHuffNoPosition);
    EXPECT_EQ(t.firstByOnes[16], 256);
}

}  // namespace
