// Chains of two and three real stages: trace, run, split blocks.
#include "stage_test_util.h"

namespace {
TEST(StageChains, ThreeStagesTracedAndRun) {
    // Eight pixels, so the lineart stage packs each line into one output byte; the trace prints
    // the coefficients to three decimals, 0.212671 as 0.213.
    const ColorToGrayParam gray{8, 0.212671, 0.71516, 0.072169, 0};
    const LineartParam lineart{8, 128};
    const PixelParam copy{1};
    StageDescriptor list[3] = {{kStageColor24ToGray8, &gray}, {kStageGray8ToLineart, &lineart},
                               {kStageNoProcessing, &copy}};
    TraceCapture cap;
    // On() is the configured debug level, so the capture receives one name line per stage, each
    // followed by that stage's fields.
    DumpImageProcessStages(On(), 3, list);
    EXPECT_EQ(cap.lines, (Lines{"ImageProcess Stage 0 : Color 24 to Gray 8", " -> Pixel : 8",
                                " -> CofficientR : 0.213", " -> CofficientG : 0.715", " -> CofficientB : 0.072",
                                " -> ColorFilter : 0", "ImageProcess Stage 1 : Gray 8 to Lineart",
                                " -> Pixel : 8", " -> bThreshold : 128", "ImageProcess Stage 2 : No Processing",
                                " -> Pixel : 1"}));

    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(3, list));
    // Init must succeed and the page must be started before the first Run.
    ASSERT_TRUE(chain.PageStart());
    // Gray values 254 0 18 182 54 199 127 128; above 128 is white: 0 1 1 0 1 0 1 1.
    const Bytes line{255, 255, 255, 0,   0,   0,   10,  20,  30,  0,   255, 0,
                     255, 0,   0,   200, 200, 200, 128, 128, 128, 129, 129, 129};
    // The same line runs twice and must give the same byte each time, so nothing the first block
    // leaves behind changes the second.
    for (int block = 0; block < 2; ++block) {
        const uint8_t* out = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(chain.Run(line.data(), static_cast<uint32_t>(line.size()), &out, &size));
        // Output pixels pack most significant bit first: 0 1 1 0 1 0 1 1 reads as 0x6B.
        EXPECT_EQ(Bytes(out, out + size), Bytes{0x6B});
    }
    uint32_t size = 0;
    const uint8_t* grayOut = nullptr;
    // Stage 0's output from the last Run can still be read afterwards; 10 20 30 weighs 18.59 and
    // is kept as 18.
    ASSERT_TRUE(chain.GetStageOutput(0, &size, &grayOut));
    EXPECT_EQ(Bytes(grayOut, grayOut + size), (Bytes{254, 0, 18, 182, 54, 199, 127, 128}));
}

TEST(StageChains, TwoStagesAcrossBlocksOfOddLineCounts) {
    // Colour to gray, then halftone, over a page of 19 lines of 16 pixels.
    const ColorToGrayParam gray{16, 0.212671, 0.71516, 0.072169, 0};
    const HalftoneParam halftone{16, 0, 5, {}};
    StageDescriptor list[2] = {{kStageColor24ToGray8, &gray}, {kStageGray8ToHalftone, &halftone}};
    const Bytes page = RandomBytes(48 * 19, 5);
    auto runPage = [&](const std::vector<Bytes>& blocks) {
        ImageProcessChain chain;
        EXPECT_TRUE(chain.Init(2, list));
        EXPECT_TRUE(chain.PageStart());
        Bytes all;
        for (const Bytes& b : blocks) {
            const uint8_t* out = nullptr;
            uint32_t size = 0;
            EXPECT_TRUE(chain.Run(b.data(), static_cast<uint32_t>(b.size()), &out, &size));
            all.insert(all.end(), out, out + size);
        }
        return all;
    };
    const Bytes whole = runPage({page});
    // At one bit per pixel, each 16-pixel line gives 2 bytes, so 19 lines give 38.
    ASSERT_EQ(whole.size(), 38u);
    // Blocks of 1, 3 and 7 lines, the last one shorter (19 = 6 x 3 + 1 = 7 + 7 + 5), must give the
    // same bytes as one block, so whatever the stages carry from line to line must survive block
    // boundaries.
    for (size_t n : {1u, 3u, 7u}) EXPECT_EQ(runPage(SplitLines(page, 48, {n})), whole) << n;
}
}  // namespace

namespace {
// The hook's lambda captures nothing, so it counts through this global.
unsigned long g_allocations = 0;

TEST(StageChains, SteadyBlocksAllocateNothing) {
    const ColorToGrayParam gray{64, 0.212671, 0.71516, 0.072169, 0};
    const HalftoneParam halftone{64, 0, 0, {}};
    const PixelParam diffusion{64};
    StageDescriptor list[3] = {{kStageColor24ToGray8, &gray}, {kStageGray8ToHalftone, &halftone},
                               {kStageNoProcessing, &diffusion}};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(3, list));
    ASSERT_TRUE(chain.PageStart());
    const Bytes block = RandomBytes(192 * 40, 3);
    const uint8_t* out = nullptr;
    uint32_t size = 0;
    // This first block runs before the hook is set, so any buffers the chain sizes for it are not
    // counted.
    ASSERT_TRUE(chain.Run(block.data(), static_cast<uint32_t>(block.size()), &out, &size));
    g_allocations = 0;
    platform::SetAllocFailHook([](size_t, unsigned long) {
        ++g_allocations;
        return false;
    });
    for (int i = 0; i < 5; ++i) {
        // Each block is one 192-byte line shorter than the last (40, 39, ... 36 lines), with a
        // PageStart after each; the hook returns false, so it only counts and never fails an
        // allocation.
        ASSERT_TRUE(chain.Run(block.data(), static_cast<uint32_t>(block.size() - 192 * i), &out, &size));
        ASSERT_TRUE(chain.PageStart());
    }
    platform::SetAllocFailHook(nullptr);
    EXPECT_EQ(g_allocations, 0u);
}
}  // namespace
