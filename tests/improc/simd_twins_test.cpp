// SSE2 and plain paths give the same bytes, kernel by kernel and through whole stages.
#include "improc/bilinear_kernels.h"
#include "improc/byte_widening.h"
#include "improc/cpu_features.h"
#include "improc/gray_weighting.h"
#include "improc/threshold_pack.h"
#include "stage_test_util.h"

namespace {

TEST(SimdTwins, ThresholdPackKernels) {
    if (!(improc::DetectCpuFlags() & improc::kCpuSse2)) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 rng(1234);
    for (size_t n = 0; n < 200; ++n) {
        const Bytes in = RandomBytes(n, static_cast<uint32_t>(n));
        uint8_t t[8];
        for (auto& v : t) v = static_cast<uint8_t>(rng());
        if (n % 5 == 0) {  // the unsigned extremes
            t[n % 8] = 0;
            t[(n + 1) % 8] = 255;
        }
        Bytes plain((n + 7) / 8 + 1, 0x5A), sse = plain;
        improc::ThresholdPackPlain(in.data(), n, t, plain.data());
        improc::ThresholdPackSse2(in.data(), n, t, sse.data());
        ASSERT_EQ(plain, sse) << n;
    }
}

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
                Bytes plain(copies * n + 1, 0x5A), sse = plain;
                improc::GrayWeightPlain(in.data(), n, w, copies, plain.data());
                improc::GrayWeightSsse3(in.data(), n, w, copies, sse.data());
                ASSERT_EQ(plain, sse) << w.r << "," << w.g << "," << w.b << " n=" << n << " copies=" << copies;
            }
        }
    }
}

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
    ASSERT_TRUE(plain.runOk && sse.runOk);
    EXPECT_EQ(plain.out, sse.out) << id;
}

TEST(SimdTwins, StagesOnRandomPages) {
    const Bytes page = RandomBytes(2552 * 13 + 5, 77);
    ExpectSameOnBothPaths(kStageColor24ToColor48, PixelParam{0}, page);
    ExpectSameOnBothPaths(kStageGray8ToGray16, PixelParam{0}, page);
    const ColorToGrayParam planner{0, 0.212671, 0.71516, 0.072169, 0};
    ExpectSameOnBothPaths(kStageColor24ToGray8, planner, page);
    ExpectSameOnBothPaths(kStageColor24ToGray16, planner, page);
    for (uint8_t t : {0, 1, 127, 128, 200, 255}) ExpectSameOnBothPaths(kStageGray8ToLineart, LineartParam{0, t}, page);
    ExpectSameOnBothPaths(kStageGray8ToLineart, LineartParam{2551, 128}, page);
    for (uint8_t m = 0; m < 16; ++m) {
        ExpectSameOnBothPaths(kStageGray8ToHalftone, HalftoneParam{2552, 0, m, {}}, page);
        ExpectSameOnBothPaths(kStageGray8ToHalftone, HalftoneParam{2545, 0, m, {}}, page);
    }
    // Fixed-mode bilinear: flags 0 take the plain kernels, the processor's the SSE2 ones.
    for (uint32_t bpp : {8u, 24u}) {
        const uint32_t C = bpp / 8;
        const uint32_t w = 2552 / C;
        const uint32_t lines = static_cast<uint32_t>(page.size() / (w * C));
        for (const ScaleParam& rec : {ScaleParam{w, lines, w * 2 / 3, lines * 2 / 3, {0, 0}, bpp, 0},
                                      ScaleParam{w, lines, w * 3 / 2 + 1, lines * 3, {0, 0}, bpp, 0},
                                      ScaleParam{w, 0, w - 7, 0, {2, 3}, bpp, 1}})
            ExpectSameOnBothPaths(kStageBilinearScale, rec, page);
    }
}

TEST(SimdTwins, BilinearKernels) {
    if (!(improc::DetectCpuFlags() & improc::kCpuSse2)) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 rng(5);
    constexpr int32_t kOne = 1 << 23;
    for (size_t n = 0; n < 70; ++n) {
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
            lo[2 * x] = int16_t(w0[x] & 0x7FFF), lo[2 * x + 1] = int16_t(w1[x] & 0x7FFF);
            hi[2 * x] = int16_t(w0[x] >> 15), hi[2 * x + 1] = int16_t(w1[x] >> 15);
        }
        const improc::BilinearTaps taps{i0.data(), i1.data(), w0.data(), w1.data(), lo.data(), hi.data(), n, nullptr};
        std::vector<uint16_t> plain(n + 1, 0x5A5A), sse = plain;
        improc::BilinearRowPlain(row.data(), taps, plain.data());
        improc::BilinearRowSse2(row.data(), taps, sse.data());
        ASSERT_EQ(plain, sse) << n;

        std::vector<uint16_t> a(n), b(n);
        for (size_t x = 0; x < n; ++x) a[x] = uint16_t(rng() % 256), b[x] = uint16_t(x % 3 ? rng() % 256 : 255);
        for (int32_t wa : {kOne, kOne - 1, kOne / 2, 2796202, 0}) {
            const int32_t wb = wa == kOne ? 0 : kOne - 1 - wa;
            Bytes p(n + 1, 0x5A), q = p;
            improc::BilinearBlendPlain(a.data(), wa, b.data(), wb, n, p.data());
            improc::BilinearBlendSse2(a.data(), wa, b.data(), wb, n, q.data());
            ASSERT_EQ(p, q) << n << " " << wa;
        }
    }
}

}  // namespace
