// Stages 4, 5, 6, 12, 28 and 0xfffe on small hand-worked fixtures.
#include <cmath>
#include <limits>

#include "stage_test_util.h"

namespace {

// Filter 0 means a weighted sum; the cases below use these weights truncated to ten-thousandths
// (2126, 7151, 721), e.g. (10, 20, 30) gives 21260 + 143020 + 21630 = 185910, and 185910 / 10000
// truncates to 18.
const ColorToGrayParam kPlannerGray{0, 0.212671, 0.71516, 0.072169, 0};

TEST(Widening, EveryByteBecomesTwo) {
    const Bytes in{0x00, 0x7F, 0xFF};
    const Bytes want{0x00, 0x00, 0x7F, 0x7F, 0xFF, 0xFF};
    const PixelParam rec{1};
    // Stages 4 and 12 must give the same doubled bytes for the same input.
    for (uint32_t id : {4u, 12u}) {
        const ChainResult r = RunStage(id, rec, in);
        ASSERT_TRUE(r.runOk);
        EXPECT_EQ(r.out, want) << id;
    }
    // Empty input must produce empty output rather than fail.
    EXPECT_TRUE(RunStage(4u, rec, Bytes{}).out.empty());
}

TEST(ColorToGray, PixelsByHand) {
    struct Case {
        uint8_t filter;
        Bytes pixel;
        uint8_t gray;
    } cases[] = {
        {0, {255, 255, 255}, 254},  // the truncated weights sum to 9998
        {0, {0, 0, 0}, 0},
        {0, {10, 20, 30}, 18},      // (21260 + 143020 + 21630) / 10000
        {0, {255, 0, 0}, 54},       // 542130 / 10000
        {0, {0, 255, 0}, 182},      // 1823505 / 10000
        {0, {0, 0, 255}, 18},       // 183855 / 10000
        {1, {11, 22, 33}, 11},
        {2, {11, 22, 33}, 22},
        {3, {11, 22, 33}, 33},
        // Filters outside 1-3 come from the application: the weighted sum, never a wild offset.
        {4, {10, 20, 30}, 18},
        {15, {10, 20, 30}, 18},
        {200, {10, 20, 30}, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.filter) << " " << int(c.pixel[0]));
        // Each case starts from the shared weights and changes only the filter, so filters 1, 2
        // and 3 pick channel 0, 1 and 2 of (11, 22, 33).
        ColorToGrayParam rec = kPlannerGray;
        rec.ColorFilter = c.filter;
        const ChainResult g8 = RunStage(kStageColor24ToGray8, rec, c.pixel);
        ASSERT_TRUE(g8.runOk);
        EXPECT_EQ(g8.out, Bytes{c.gray});
        // The 16-bit stage writes the same gray byte twice per pixel, so one pixel yields {gray,
        // gray}.
        const ChainResult g16 = RunStage(kStageColor24ToGray16, rec, c.pixel);
        ASSERT_TRUE(g16.runOk);
        EXPECT_EQ(g16.out, (Bytes{c.gray, c.gray}));
    }
}

TEST(ColorToGray, SizesIgnoreTrailingBytes) {
    const Bytes in = RandomBytes(3000, 1);
    const ChainResult g16 = RunStage(kStageColor24ToGray16, kPlannerGray, in);
    // 3000 bytes are 1000 whole pixels, so Gray16 yields 2000 bytes in equal pairs.
    ASSERT_EQ(g16.out.size(), 2000u);
    for (size_t i = 0; i < 2000; i += 2) ASSERT_EQ(g16.out[i], g16.out[i + 1]);
    const ChainResult g8 = RunStage(kStageColor24ToGray8, kPlannerGray, in);
    // One or two trailing bytes form no whole pixel, so Gray8 output must not change; 0xFF padding
    // would change the sum if it were read.
    for (size_t extra : {1u, 2u}) {
        Bytes longer = in;
        longer.resize(3000 + extra, 0xFF);
        EXPECT_EQ(RunStage(kStageColor24ToGray8, kPlannerGray, longer).out, g8.out);
    }
}

// Gray 16 gives (2 x input) / 3 bytes: the gray of each whole pixel twice, and a partial
// pixel of two bytes one byte more (0).
TEST(ColorToGray, Gray16SizeIsTwoThirdsOfTheInput) {
    struct Case {
        size_t in, out;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {3000, 2000}, {3001, 2000}, {3002, 2001},
                 {7652, 5101}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const Bytes in = RandomBytes(c.in, 3);
        const ChainResult g16 = RunStage(kStageColor24ToGray16, kPlannerGray, in);
        ASSERT_TRUE(g16.runOk);
        ASSERT_EQ(g16.out.size(), c.out);
        const Bytes g8 = RunStage(kStageColor24ToGray8, kPlannerGray, in).out;
        ASSERT_EQ(g8.size(), c.in / 3);
        for (size_t i = 0; i < g8.size(); ++i) {
            ASSERT_EQ(g16.out[2 * i], g8[i]);
            ASSERT_EQ(g16.out[2 * i + 1], g8[i]);
        }
        // Only a two-byte partial pixel adds the extra byte, and that byte must be 0.
        if (c.out > 2 * g8.size()) {
            EXPECT_EQ(g16.out.back(), 0);
        }
    }
}

TEST(ColorToGray, WeightsAboveOneSaturateInsteadOfWrapping) {
    // With all weights 1.0, 100 * 3 = 300 must clamp to 255, while 50 * 3 = 150 fits unchanged.
    ColorToGrayParam rec{0, 1.0, 1.0, 1.0, 0};
    EXPECT_EQ(RunStage(kStageColor24ToGray8, rec, Bytes{100, 100, 100}).out, Bytes{255});
    EXPECT_EQ(RunStage(kStageColor24ToGray8, rec, Bytes{50, 50, 50}).out, Bytes{150});
    EXPECT_EQ(RunStage(kStageColor24ToGray16, rec, Bytes{100, 100, 100}).out, (Bytes{255, 255}));
    EXPECT_EQ(RunStage(kStageColor24ToGray16, rec, Bytes{50, 50, 50}).out, (Bytes{150, 150}));
}

TEST(ColorToGray, UnusableWeightsAreRefused) {
    // Negative, NaN, infinite and overflowing weights must fail Init with RZ_ERR_PARAMETER.
    const double bad[] = {-0.5, std::nan(""), std::numeric_limits<double>::infinity(), 1e300};
    for (double w : bad) {
        ColorToGrayParam rec = kPlannerGray;
        rec.CofficientG = w;
        const ChainResult r = RunStage(kStageColor24ToGray8, rec, Bytes{1, 2, 3});
        EXPECT_FALSE(r.initOk) << w;
        EXPECT_EQ(r.error, RZ_ERR_PARAMETER);
        // A channel filter does not use the weights.
        rec.ColorFilter = 2;
        EXPECT_EQ(RunStage(kStageColor24ToGray8, rec, Bytes{1, 2, 3}).out, Bytes{2});
    }
}

// The three tables are easy to trace by hand: table 0 inverts, table 1 halves and table 2 sets the
// low bit; a one-channel record uses only table 0.
SoftwareGammaParam GammaTables(uint32_t channels, uint32_t pixels) {
    SoftwareGammaParam p{channels, pixels, {}};
    for (int v = 0; v < 256; ++v) {
        p.bGammaTable[0][v] = static_cast<uint8_t>(255 - v);  // invert
        p.bGammaTable[1][v] = static_cast<uint8_t>(v / 2);    // halve
        p.bGammaTable[2][v] = static_cast<uint8_t>(v | 1);    // odd
    }
    return p;
}

TEST(SoftwareGamma, TableJMapsByteJOfEveryPixel) {
    // Two lines of two RGB pixels, then a partial line that passes unchanged.
    const Bytes in{10, 20, 30, 40, 50, 60, 0, 255, 100, 1, 2, 3, 7, 8};
    // Three-channel lines of 2 pixels are 6 bytes, so 14 bytes are two mapped lines plus 7, 8
    // copied unchanged; e.g. (10, 20, 30) becomes (245, 10, 31).
    const Bytes want{245, 10, 31, 215, 25, 61, 255, 127, 101, 254, 1, 3, 7, 8};
    EXPECT_EQ(RunStage(kStageSoftwareGamma, GammaTables(3, 2), in).out, want);
    const Bytes gray{0, 100, 255, 9};
    // Gray lines of 3 pixels map 0, 100, 255 through table 0, and the leftover 9 passes through.
    EXPECT_EQ(RunStage(kStageSoftwareGamma, GammaTables(1, 3), gray).out, (Bytes{255, 155, 0, 9}));
}

TEST(SoftwareGamma, RecordsThatBreakTheArithmeticAreRefused) {
    // Channel counts 0, 4 and 255, and a zero pixel count, must each fail Init.
    for (auto [channels, pixels] : {std::pair<uint32_t, uint32_t>{0, 10}, {4, 10}, {255, 10}, {3, 0}}) {
        const ChainResult r = RunStage(kStageSoftwareGamma, GammaTables(channels, pixels), Bytes(30, 1));
        EXPECT_FALSE(r.initOk) << channels << "x" << pixels;
        EXPECT_EQ(r.error, RZ_ERR_PARAMETER);
    }
}

TEST(NoProcessing, Copies) {
    const Bytes in = RandomBytes(1001, 5);
    // A 1001-byte input, not a multiple of any line width, must come back byte for byte.
    EXPECT_EQ(RunStage(kStageNoProcessing, PixelParam{0}, in).out, in);
}

TEST(ConversionStages, BlocksSplittingAPageAtOddLineCountsGiveThePageResult) {
    const size_t pixels = 24, lines = 37;
    const Bytes color = RandomBytes(pixels * 3 * lines, 7);
    const Bytes gray = RandomBytes(pixels * lines, 8);
    const std::vector<std::vector<size_t>> splits{{1}, {3}, {7}, {5, 2, 11}};
    for (const auto& split : splits) {
        SCOPED_TRACE(split[0]);
        EXPECT_EQ(RunStage(4u, PixelParam{0}, SplitLines(color, pixels * 3, split)).out,
                  RunStage(4u, PixelParam{0}, color).out);
        EXPECT_EQ(RunStage(6u, kPlannerGray, SplitLines(color, pixels * 3, split)).out,
                  RunStage(6u, kPlannerGray, color).out);
        EXPECT_EQ(RunStage(5u, kPlannerGray, SplitLines(color, pixels * 3, split)).out,
                  RunStage(5u, kPlannerGray, color).out);
        // The gamma record is sized for 3 channels of 24 pixels, matching the 72-byte colour line.
        EXPECT_EQ(RunStage(28u, GammaTables(3, 24), SplitLines(color, pixels * 3, split)).out,
                  RunStage(28u, GammaTables(3, 24), color).out);
        EXPECT_EQ(RunStage(12u, PixelParam{0}, SplitLines(gray, pixels, split)).out,
                  RunStage(12u, PixelParam{0}, gray).out);
    }
}

}  // namespace
