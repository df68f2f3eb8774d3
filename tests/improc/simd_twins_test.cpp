// SSE2 and plain paths give the same bytes, kernel by kernel and through whole stages.
#include "improc/byte_widening.h"
#include "improc/cpu_features.h"
#include "improc/threshold_pack.h"
#include "stage_test_util.h"

namespace {

TEST(SimdTwins, ThresholdPackKernels) {
    std::mt19937 rng(1234);
    for (size_t n = 0; n < 200; ++n) {
        const Bytes in = RandomBytes(n, static_cast<uint32_t>(n));
        uint8_t t[8];
        for (auto& v : t) v = static_cast<uint8_t>(rng());
        if (n % 5 == 0) t[n % 8] = 0, t[(n + 1) % 8] = 255;  // the unsigned extremes
        Bytes plain((n + 7) / 8 + 1, 0x5A), sse = plain;
        improc::ThresholdPackPlain(in.data(), n, t, plain.data());
        improc::ThresholdPackSse2(in.data(), n, t, sse.data());
        ASSERT_EQ(plain, sse) << n;
    }
}

TEST(SimdTwins, WidenKernels) {
    for (size_t n = 0; n < 100; ++n) {
        const Bytes in = RandomBytes(n, static_cast<uint32_t>(n + 99));
        Bytes plain(2 * n + 1, 0x5A), sse = plain;
        improc::WidenBytesPlain(in.data(), n, plain.data());
        improc::WidenBytesSse2(in.data(), n, sse.data());
        ASSERT_EQ(plain, sse) << n;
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
        improc::ScopedCpuFlagsOverride flags(improc::kCpuSse | improc::kCpuSse2);
        sse = RunStage(id, rec, in);
    }
    ASSERT_TRUE(plain.runOk && sse.runOk);
    EXPECT_EQ(plain.out, sse.out) << id;
}

TEST(SimdTwins, StagesOnRandomPages) {
    const Bytes page = RandomBytes(2552 * 13 + 5, 77);
    ExpectSameOnBothPaths(kStageColor24ToColor48, PixelParam{0}, page);
    ExpectSameOnBothPaths(kStageGray8ToGray16, PixelParam{0}, page);
    for (uint8_t t : {0, 1, 127, 128, 200, 255}) ExpectSameOnBothPaths(kStageGray8ToLineart, LineartParam{0, t}, page);
    ExpectSameOnBothPaths(kStageGray8ToLineart, LineartParam{2551, 128}, page);
    for (uint8_t m = 0; m < 16; ++m) {
        ExpectSameOnBothPaths(kStageGray8ToHalftone, HalftoneParam{2552, 0, m, {}}, page);
        ExpectSameOnBothPaths(kStageGray8ToHalftone, HalftoneParam{2545, 0, m, {}}, page);
    }
}

}  // namespace
