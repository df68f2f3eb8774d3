// SSE2 and plain paths give the same bytes, kernel by kernel and through whole stages.
#include <array>

#include "improc/bilinear_kernels.h"
#include "improc/byte_widening.h"
#include "improc/cpu_features.h"
#include "improc/gray_weighting.h"
#include "improc/threshold_pack.h"
#include "improc/ycc_kernels.h"
#include "improc/ycc_stages.h"
#include "stage_test_util.h"

namespace {

// Each length from 0 to 199 gets its own input seed and eight thresholds drawn from a fixed-seed
// generator, so a failure can be replayed exactly. The plain and SSE2 kernels then write into
// identical pre-filled buffers. For n = 9 the buffer is (9+7)/8+1 = 3 bytes: two that hold the
// packed result and one spare byte at the end, which must also match between the two kernels.
TEST(SimdTwins, ThresholdPackKernels) {
    if (!(improc::DetectCpuFlags() & improc::kCpuSse2)) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 rng(1234);
    for (size_t n = 0; n < 200; ++n) {
        const Bytes in = RandomBytes(n, static_cast<uint32_t>(n));
        uint8_t t[8];
        for (auto& v : t) v = static_cast<uint8_t>(rng());
        // The slots rotate with n. For n = 5, slot 5 gets 0 and slot 6 gets 255. For n = 35, slot
        // 3 gets 0 and slot 4 gets 255.
        if (n % 5 == 0) {  // the unsigned extremes
            t[n % 8] = 0;
            t[(n + 1) % 8] = 255;
        }
        // The 0x5A fill means that a byte left untouched by one kernel but written by the other
        // makes the buffers differ.
        Bytes plain((n + 7) / 8 + 1, 0x5A), sse = plain;
        improc::ThresholdPackPlain(in.data(), n, t, plain.data());
        improc::ThresholdPackSse2(in.data(), n, t, sse.data());
        ASSERT_EQ(plain, sse) << n;
    }
}

// The seeds are n+99, which keeps these inputs apart from the threshold test's. The output holds
// two bytes per input byte plus one spare 0x5A byte, so any stray write past 2n shows up in the
// comparison.
TEST(SimdTwins, WidenKernels) {
    if (!(improc::DetectCpuFlags() & improc::kCpuSse2)) GTEST_SKIP() << "no SSE2 on this processor";
    for (size_t n = 0; n < 100; ++n) {
        const Bytes in = RandomBytes(n, static_cast<uint32_t>(n + 99));
        Bytes plain(2 * n + 1, 0x5A), sse = plain;
        improc::WidenBytesPlain(in.data(), n, plain.data());
        improc::WidenBytesSse2(in.data(), n, sse.data());
        ASSERT_EQ(plain, sse) << n;
    }
}

// The SSSE3 gray kernel must match the plain one for each weight set, including all zeros, all
// three at the 15-bit maximum 32767, and a single nonzero channel. It also runs on twenty random
// sets below 32768. The pixel counts sit around multiples of 16 so that both the vector body and
// the leftover tail get exercised.
TEST(SimdTwins, GrayWeightKernels) {
    if (!(improc::DetectCpuFlags() & improc::kCpuSsse3)) GTEST_SKIP() << "no SSSE3 on this processor";
    std::mt19937 rng(99);
    std::vector<improc::GrayWeights> weights{{2126, 7151, 721}, {0, 0, 0}, {32767, 32767, 32767}, {10000, 0, 0}};
    for (int k = 0; k < 20; ++k) weights.push_back({uint32_t(rng() % 32768), uint32_t(rng() % 32768), uint32_t(rng() % 32768)});
    for (const auto& w : weights) {
        for (size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 100u, 1000u}) {
            Bytes in = RandomBytes(3 * n, static_cast<uint32_t>(n + w.r));
            if (n >= 2) in[0] = in[1] = in[2] = 255;  // the largest sums
            for (int copies : {1, 2}) {
                // Each pixel yields copies output bytes, plus one spare 0x5A byte. For n = 17 with
                // copies 2, that gives 35 bytes.
                Bytes plain(copies * n + 1, 0x5A), sse = plain;
                improc::GrayWeightPlain(in.data(), n, w, copies, plain.data());
                improc::GrayWeightSsse3(in.data(), n, w, copies, sse.data());
                ASSERT_EQ(plain, sse) << w.r << "," << w.g << "," << w.b << " n=" << n << " copies=" << copies;
            }
        }
    }
}

// Runs one stage three ways on the same input. Flags of 0 take the plain code. The detected flags
// take the widest code the processor offers. Then, where available, AVX-512 and AVX2 are each
// switched off in turn. Every output is compared with the plain one. Each override lives only
// inside its own block, so each run sees just the flags set for it.
template <class Record>
void ExpectSameOnBothPaths(uint32_t id, const Record& rec, const Bytes& in) {
    ChainResult plain, sse;
    {
        improc::ScopedCpuFlagsOverride flags(0);
        plain = RunStage(id, rec, in);
    }
    {
        improc::ScopedCpuFlagsOverride flags(improc::DetectCpuFlags());
        sse = RunStage(id, rec, in);
    }
    // Inside this helper, an ASSERT failure returns only from the helper, not from the calling
    // test. The test then goes on to its next stage.
    ASSERT_TRUE(plain.runOk && sse.runOk);
    EXPECT_EQ(plain.out, sse.out) << id;
    // Where the processor has AVX-512, the AVX2 twins once more without it.
    if (improc::DetectCpuFlags() & improc::kCpuAvx512) {
        improc::ScopedCpuFlagsOverride flags(improc::DetectCpuFlags() & ~improc::kCpuAvx512);
        const ChainResult avx2 = RunStage(id, rec, in);
        ASSERT_TRUE(avx2.runOk);
        EXPECT_EQ(plain.out, avx2.out) << id;
    }
    // Where the processor has AVX2, the SSE twins once more without it.
    if (improc::DetectCpuFlags() & improc::kCpuAvx2) {
        // Only the AVX2 bit is cleared here; the other detected flags stay as they were.
        improc::ScopedCpuFlagsOverride flags(improc::DetectCpuFlags() & ~improc::kCpuAvx2);
        const ChainResult narrow = RunStage(id, rec, in);
        ASSERT_TRUE(narrow.runOk);
        EXPECT_EQ(plain.out, narrow.out) << id;
    }
}

// The page is 2552*13+5 = 33181 bytes. That is thirteen 2552-byte lines followed by a 5-byte tail
// that doesn't fill a whole line.
TEST(SimdTwins, StagesOnRandomPages) {
    const Bytes page = RandomBytes(2552 * 13 + 5, 77);
    ExpectSameOnBothPaths(kStageColor24ToColor48, PixelParam{0}, page);
    ExpectSameOnBothPaths(kStageGray8ToGray16, PixelParam{0}, page);
    // The three weights sum to 1.0.
    const ColorToGrayParam planner{0, 0.212671, 0.71516, 0.072169, 0};
    ExpectSameOnBothPaths(kStageColor24ToGray8, planner, page);
    ExpectSameOnBothPaths(kStageColor24ToGray16, planner, page);
    // Thresholds at both extremes, plus the 127/128 pair where a signed byte compare would part
    // from an unsigned one.
    for (uint8_t t : {0, 1, 127, 128, 200, 255}) ExpectSameOnBothPaths(kStageGray8ToLineart, LineartParam{0, t}, page);
    ExpectSameOnBothPaths(kStageGray8ToLineart, LineartParam{2551, 128}, page);
    // All sixteen values of the third field are tried with two first-field values. 2552 is a
    // multiple of 8, while 2545 leaves a remainder of 1 when divided by 8.
    for (uint8_t m = 0; m < 16; ++m) {
        ExpectSameOnBothPaths(kStageGray8ToHalftone, HalftoneParam{2552, 0, m, {}}, page);
        ExpectSameOnBothPaths(kStageGray8ToHalftone, HalftoneParam{2545, 0, m, {}}, page);
    }
    // Fixed-mode bilinear: flags 0 take the plain kernels, the processor's the SSE2 ones.
    for (uint32_t bpp : {8u, 24u}) {
        // The bytes per pixel are 1 or 3. At 8 bits, w = 2552 and lines = 33181/2552 = 13. At 24
        // bits, w = 850 and lines = 33181/2550 = 13.
        const uint32_t C = bpp / 8;
        const uint32_t w = 2552 / C;
        const uint32_t lines = static_cast<uint32_t>(page.size() / (w * C));
        // At 8 bits, the first record scales 2552x13 down to 1701x8. The second scales it up to
        // 3829x39. The third keeps the height field at 0 and narrows the width by seven pixels.
        for (const ScaleParam& rec : {ScaleParam{w, lines, w * 2 / 3, lines * 2 / 3, {0, 0}, bpp, 0},
                                      ScaleParam{w, lines, w * 3 / 2 + 1, lines * 3, {0, 0}, bpp, 0},
                                      ScaleParam{w, 0, w - 7, 0, {2, 3}, bpp, 1}})
            ExpectSameOnBothPaths(kStageBilinearScale, rec, page);
    }
}

// The pixel counts P are even and sit around 16 and 32. 2550 gives a full-width line.
TEST(SimdTwins, YccStagesOnRandomPages) {
    const Bytes page = RandomBytes(2552 * 13 + 5, 78);
    for (uint32_t P : {2u, 14u, 16u, 18u, 34u, 2550u}) {
        SCOPED_TRACE(P);
        // The usual parts, others, and green so small that the constants leave 16 bits.
        for (const auto& k : {std::array<double, 3>{0.299, 0.587, 0.114}, std::array<double, 3>{0.6, 0.05, 0.9},
                              std::array<double, 3>{0.299, 0.004, 0.114}}) {
            ExpectSameOnBothPaths(kStageQ7YccToColor24, MakeYccToColorParam(P, k[0], k[1], k[2]), page);
            ExpectSameOnBothPaths(kStageHarrowYcc422ToC24, MakeYccToColorParam(P, k[0], k[1], k[2]), page);
            ExpectSameOnBothPaths(kStageColor24ToQ7Ycc, ColorToYccParam{P, k[0], k[1], k[2]}, page);
        }
    }
}

// The pixel counts straddle 16 and 32. The skip triples include all zeros and unequal values in
// every position.
TEST(SimdTwins, PlaneStagesOnRandomPages) {
    const Bytes page = RandomBytes(2552 * 13 + 5, 80);
    for (uint32_t P : {1u, 15u, 16u, 17u, 33u, 850u}) {
        SCOPED_TRACE(P);
        ExpectSameOnBothPaths(kStageLH307ColorPack, PixelParam{P}, page);
        ExpectSameOnBothPaths(kStageBackgroundColorUnpack, PixelParam{P}, page);
        for (const auto& skips : {std::array<uint32_t, 3>{0, 4, 8}, std::array<uint32_t, 3>{3, 0, 1},
                                  std::array<uint32_t, 3>{0, 0, 0}})
            ExpectSameOnBothPaths(kStageLineDifference, LineDifferenceParam{P, {skips[0], skips[1], skips[2]}}, page);
    }
}

// Stages whose lines are gathered through a table of source bytes.
TEST(SimdTwins, GatheredLinesOnRandomPages) {
    const Bytes page = RandomBytes(2552 * 13 + 5, 81);
    for (uint32_t bpp : {8u, 24u}) {
        // Both depths give 13 lines, since 33181/2552 and 33181/2550 both come to 13. At 8 bits,
        // the destination widths come out as 850, 1701, 2551, 2557, 3402 and 6380. That covers
        // shrinking, a width one pixel either side of unchanged, and enlarging past double.
        const uint32_t C = bpp / 8, w = 2552 / C, lines = static_cast<uint32_t>(page.size() / (2552));
        for (uint32_t dest : {w / 3, w * 2 / 3, w - 1, w + 5, w * 4 / 3, w * 5 / 2}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits to " << dest);
            ExpectSameOnBothPaths(kStageNearestScale, ScaleParam{w, lines, dest, lines, {0, 0}, bpp, 0}, page);
            ExpectSameOnBothPaths(kStageHighQualityScaleUp, ScaleParam{w, lines, dest, lines * 2, {0, 0}, bpp, 0}, page);
        }
    }
    // Three values for the second field, each paired with counts that straddle 16, from a single
    // unit up to 850.
    for (uint32_t px : {1u, 3u, 4u})
        for (uint32_t n : {1u, 5u, 16u, 17u, 850u}) ExpectSameOnBothPaths(kStageHorizontalMirror, MirrorParam{n, px}, page);
}

// Every combination of the second field 1 to 4, both reverse settings and four window pairs is
// tried. The pairs include an empty {0, 0} and one whose start, 2570, lies beyond the 2552-byte
// line.
TEST(SimdTwins, CisPackingOnRandomPages) {
    const Bytes page = RandomBytes(2552 * 13 + 5, 79);
    for (uint32_t ps : {1u, 2u, 3u, 4u})
        for (uint8_t reverse : {0, 1})
            for (const auto& window : {std::array<uint32_t, 2>{0, 2580}, std::array<uint32_t, 2>{15, 2550},
                                       std::array<uint32_t, 2>{2570, 9}, std::array<uint32_t, 2>{0, 0}})
                ExpectSameOnBothPaths(kStageHarrowCisPack, CisPackParam{300, ps, window[0], window[1], reverse}, page);
    for (uint32_t P : {4u, 7u, 20u, 33u, 650u}) {
        for (uint32_t B : {1u, 3u}) {
            RgbCisPackParam p{};
            p.dwPixelsPerSection = P;
            p.dwBytesPerPixel = B;
            // Four sections of P pixels each. The section order is set fully reversed, and two
            // pixels are cut at each outer end.
            p.dwPixels = 4 * P;
            p.bSectionOrder[0] = 3, p.bSectionOrder[1] = 2, p.bSectionOrder[2] = 1, p.bSectionOrder[3] = 0;
            p.bCutSection0Left = p.bCutSection3Right = 2;
            for (uint8_t reverse : {0, 1})
                for (uint8_t natural : {0, 1})
                    for (uint32_t left : {0u, 1u, 25u}) {
                        // The same record is reused, with only these three fields changing between
                        // runs.
                        p.blReverse = reverse, p.blNotReorderSection = natural, p.dwLeft = left;
                        ExpectSameOnBothPaths(kStageTK7300RgbCisPack, p, page);
                    }
        }
    }
}

// The kernels alone on buffers at every offset: what they report done is the plain stage's.
TEST(SimdTwins, YccKernelsOnUnalignedBuffers) {
    // Calls the YCC kernels directly on buffers shifted by 0 to 3 bytes, so their reads and writes
    // fall at every alignment. Each kernel's output is checked against the plain stage's output,
    // up to the count the kernel reports as done.
    const uint32_t flags = improc::DetectCpuFlags();
    if (!(flags & improc::kCpuSsse3)) GTEST_SKIP() << "no SSSE3 on this processor";
    const improc::YccDecodeConstants k{2804, -1428, -688, 3544};
    for (uint32_t P = 2; P <= 72; P += 2) {
        for (size_t offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE(testing::Message() << "P " << P << " offset " << offset);
            // Harrow: one line pair of planes Y1, Y2, Cb, Cr.
            const Bytes planes = RandomBytes(4 * P, P);
            // The reference comes from the whole stage with flags 0, so it covers every column.
            ChainResult want;
            {
                improc::ScopedCpuFlagsOverride f(0);
                want = RunStage(kStageHarrowYcc422ToC24, MakeYccToColorParam(P), planes);
            }
            Bytes in(offset + 4 * P);
            std::copy(planes.begin(), planes.end(), in.begin() + offset);
            Bytes out(offset + 6 * P, 0);
            const uint8_t* y1 = in.data() + offset;
            for (const auto harrow : {improc::HarrowColumnsSsse3, improc::HarrowColumnsAvx2}) {
                if (harrow == improc::HarrowColumnsAvx2 && !(flags & improc::kCpuAvx2)) continue;
                std::fill(out.begin(), out.end(), 0);
                // The four planes follow one another P bytes apart. The second output line starts
                // 3P bytes after the first.
                const size_t done = harrow(y1, y1 + P, y1 + 2 * P, y1 + 3 * P, P, k, out.data() + offset,
                                           out.data() + offset + 3 * P);
                // The kernels finish whole groups of 8 columns and report how many they did. For P
                // = 18, done is 16, and only the first 48 bytes of each line are compared.
                EXPECT_EQ(done, P / 8 * 8);
                for (size_t line = 0; line < 2; ++line)
                    EXPECT_TRUE(std::equal(want.out.begin() + 3 * P * line, want.out.begin() + 3 * P * line + 3 * done,
                                           out.begin() + offset + 3 * P * line));
            }
            // Q7: one block row.
            const Bytes blocks = RandomBytes(3 * P, P + 1);
            {
                improc::ScopedCpuFlagsOverride f(0);
                want = RunStage(kStageQ7YccToColor24, MakeYccToColorParam(P), blocks);
            }
            // This overwrites the first 3P bytes after the offset. The rest of the buffer keeps
            // its earlier plane data.
            std::copy(blocks.begin(), blocks.end(), in.begin() + offset);
            for (const auto q7 : {improc::Q7BlocksSsse3, improc::Q7BlocksAvx2}) {
                if (q7 == improc::Q7BlocksAvx2 && !(flags & improc::kCpuAvx2)) continue;
                std::fill(out.begin(), out.end(), 0);
                const size_t blockDone = q7(in.data() + offset, P / 2, k, out.data() + offset, out.data() + offset + 3 * P);
                // Here too only whole groups of 8 blocks are counted. For P = 18 there are 9
                // blocks, so 8 are counted and 48 bytes per line are compared.
                EXPECT_EQ(blockDone, P / 2 / 8 * 8);
                for (size_t line = 0; line < 2; ++line)
                    EXPECT_TRUE(std::equal(want.out.begin() + 3 * P * line,
                                           want.out.begin() + 3 * P * line + 6 * blockDone, out.begin() + offset + 3 * P * line));
            }
            // The encoding check needs the AVX2 encoder, so without AVX2 the loop moves on to the
            // next offset.
            if (!(flags & improc::kCpuAvx2)) continue;
            // Encoding: two RGB lines to one block row.
            const Bytes rgb = RandomBytes(6 * P, P + 2);
            {
                improc::ScopedCpuFlagsOverride f(0);
                want = RunStage(kStageColor24ToQ7Ycc, ColorToYccParam{P, 0.299, 0.587, 0.114}, rgb);
            }
            Bytes src(offset + 6 * P);
            std::copy(rgb.begin(), rgb.end(), src.begin() + offset);
            // The two source lines are 3P bytes apart. They are packed into one block row at the
            // shifted output.
            const size_t encoded = improc::Q7EncodeBlocksAvx2(src.data() + offset, src.data() + offset + 3 * P, P / 2,
                                                              0.299, 0.587, 0.114, out.data() + offset);
            // The encoder counts in groups of 4 blocks. For P = 18 there are 9 blocks, so 8 are
            // encoded and 48 output bytes are compared.
            EXPECT_EQ(encoded, P / 2 / 4 * 4);
            EXPECT_TRUE(std::equal(want.out.begin(), want.out.begin() + 6 * encoded, out.begin() + offset));
        }
    }
}

// Compares the bilinear row, gathered-line and blend kernels with their plain twins for every
// length below 90, using random taps drawn from a fixed-seed generator.
TEST(SimdTwins, BilinearKernels) {
    if (!(improc::DetectCpuFlags() & improc::kCpuSse2)) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 rng(5);
    // A weight of kOne, that is 2^23, counts as the whole weight.
    constexpr int32_t kOne = 1 << 23;
    for (size_t n = 0; n < 90; ++n) {
        // The row has n+1 bytes, so every index drawn modulo n+1 points inside it.
        const Bytes row = RandomBytes(n + 1, uint32_t(n));
        std::vector<uint32_t> i0(n), i1(n);
        std::vector<int32_t> w0(n), w1(n);
        std::vector<int16_t> lo(2 * n + 16), hi(2 * n + 16);
        for (size_t x = 0; x < n; ++x) {
            i0[x] = rng() % (n + 1);
            i1[x] = rng() % (n + 1);
            // The extremes: a whole weight, and two that sum to just below it.
            w0[x] = x % 5 == 0 ? kOne : int32_t(rng() % kOne);
            w1[x] = x % 5 == 0 ? 0 : kOne - 1 - w0[x];
            // Each weight is split into its low 15 bits and the bits above them, stored as
            // interleaved pairs. For kOne, lo is 0 and hi is 256.
            lo[2 * x] = int16_t(w0[x] & 0x7FFF), lo[2 * x + 1] = int16_t(w1[x] & 0x7FFF);
            hi[2 * x] = int16_t(w0[x] >> 15), hi[2 * x + 1] = int16_t(w1[x] >> 15);
        }
        // n taps, with the last field left null.
        const improc::BilinearTaps taps{i0.data(), i1.data(), w0.data(), w1.data(), lo.data(), hi.data(), n, nullptr};
        // The outputs carry one spare 0x5A5A slot past the n results, so it must match too.
        std::vector<uint16_t> plain(n + 1, 0x5A5A), sse = plain;
        improc::BilinearRowPlain(row.data(), taps, plain.data());
        improc::BilinearRowSse2(row.data(), taps, sse.data());
        ASSERT_EQ(plain, sse) << n;
        // The same taps from a gathered line, at an odd address.
        Bytes gathered(2 * n + 1);
        // Pair x sits at 1+2x, so the kernel reads from an odd address. The pair holds the two
        // bytes that i0 and i1 pick out of the row.
        for (size_t x = 0; x < n; ++x) gathered[1 + 2 * x] = row[i0[x]], gathered[2 + 2 * x] = row[i1[x]];
        // The gathered kernel named for SSE2 is run only where SSSE3 is reported.
        const bool ssse3 = improc::DetectCpuFlags() & improc::kCpuSsse3, avx2 = improc::DetectCpuFlags() & improc::kCpuAvx2;
        for (const auto kernel : {improc::BilinearGatheredSse2, improc::BilinearGatheredAvx2}) {
            if ((kernel == improc::BilinearGatheredSse2 && !ssse3) || (kernel == improc::BilinearGatheredAvx2 && !avx2))
                continue;
            std::vector<uint16_t> g(n + 1, 0x5A5A);
            kernel(gathered.data() + 1, lo.data(), hi.data(), n, g.data());
            ASSERT_EQ(plain, g) << n;
        }

        std::vector<uint16_t> a(n), b(n);
        // On every third position, b is pinned at 255, the top byte value.
        for (size_t x = 0; x < n; ++x) a[x] = uint16_t(rng() % 256), b[x] = uint16_t(x % 3 ? rng() % 256 : 255);
        for (int32_t wa : {kOne, kOne - 1, kOne / 2, 2796202, 0}) {
            // wb complements wa to kOne-1, or is 0 when wa is whole. So wa = 0 gives wb = kOne-1.
            const int32_t wb = wa == kOne ? 0 : kOne - 1 - wa;
            Bytes p(n + 1, 0x5A), q = p;
            improc::BilinearBlendPlain(a.data(), wa, b.data(), wb, n, p.data());
            improc::BilinearBlendSse2(a.data(), wa, b.data(), wb, n, q.data());
            ASSERT_EQ(p, q) << n << " " << wa;
            if (improc::DetectCpuFlags() & improc::kCpuAvx2) {
                Bytes r(n + 2, 0x5A);
                // The AVX2 blend writes one byte in, at an odd address. Only its n results are
                // compared, not the spare bytes around them.
                improc::BilinearBlendAvx2(a.data(), wa, b.data(), wb, n, r.data() + 1);
                ASSERT_TRUE(std::equal(p.begin(), p.begin() + n, r.begin() + 1)) << n << " " << wa;
            }
        }
    }
}

}  // namespace
