// Stages 18, 26, 31 and 32 on hand-worked lines.
#include <functional>

#include "stage_test_util.h"

namespace {

RgbCisPackParam Rgb(uint32_t P, uint32_t B, uint32_t left, uint32_t pixels) {
    RgbCisPackParam p{};
    p.dwPixelsPerSection = P;
    p.dwBytesPerPixel = B;
    p.dwLeft = left;
    p.dwPixels = pixels;
    p.blNotReorderSection = 1;
    p.blNotCutUnUsedPixels = 1;
    return p;
}

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
    return b;
}

TEST(PlanePacking, PackAndUnpackByHand) {
    // r0 r1 g0 g1 b0 b1 <-> r0 g0 b0 r1 g1 b1, and a trailing partial line passed on.
    const Bytes planes{1, 2, 3, 4, 5, 6, 9};
    const Bytes pixels{1, 3, 5, 2, 4, 6, 9};
    EXPECT_EQ(RunStage(kStageLH307ColorPack, PixelParam{2}, planes).out, pixels);
    EXPECT_EQ(RunStage(kStageBackgroundColorUnpack, PixelParam{2}, pixels).out, planes);
    const Bytes page = RandomBytes(5 * 3 * 7, 2);
    const StageDescriptor list[2] = {{kStageLH307ColorPack, new PixelParam{7}}, {kStageBackgroundColorUnpack, new PixelParam{7}}};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(2, list));
    delete static_cast<const PixelParam*>(list[0].pParam);
    delete static_cast<const PixelParam*>(list[1].pParam);
    const uint8_t* out;
    uint32_t size;
    ASSERT_TRUE(chain.Run(page.data(), uint32_t(page.size()), &out, &size));
    EXPECT_EQ(Bytes(out, out + size), page);
}

TEST(HarrowCisPack, SegmentsSideBySide) {
    const Bytes line = RandomBytes(5160, 31);
    const ChainResult r = RunStage(kStageHarrowCisPack, CisPackParam{600, 1, 0, 5160, 0}, line);
    ASSERT_EQ(r.out.size(), 5160u);
    EXPECT_EQ(r.out[0], line[0]);
    EXPECT_EQ(r.out[1], line[3]);
    EXPECT_EQ(r.out[1720], line[1]);
    EXPECT_EQ(r.out[5159], line[5159]);  // pixel 1719 of segment 2
    const ChainResult rev = RunStage(kStageHarrowCisPack, CisPackParam{600, 1, 0, 5160, 1}, line);
    EXPECT_EQ(rev.out[0], line[5159]);
    EXPECT_EQ(rev.out[5159], line[0]);
    // 2-byte pixels at 300 dpi, a window of 3 pixels from pixel 860 (segment 1 pixel 0 = input pixel 1).
    const Bytes two = Counting(2 * 2580);
    EXPECT_EQ(RunStage(kStageHarrowCisPack, CisPackParam{300, 2, 860, 3, 0}, two).out,
              (Bytes{2, 3, 8, 9, 14, 15}));
}

TEST(RgbCisPack, SectionsByHand) {
    // P = 4, B = 1: section d pixel i comes from byte 4i + d.
    const Bytes line = Counting(16);
    EXPECT_EQ(RunStage(kStageTK7300RgbCisPack, Rgb(4, 1, 0, 16), line).out,
              (Bytes{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}));
    RgbCisPackParam order = Rgb(4, 1, 0, 8);
    order.blNotReorderSection = 0;
    const uint8_t desc[4] = {3, 2, 1, 0};
    std::copy(desc, desc + 4, order.bSectionOrder);
    EXPECT_EQ(RunStage(kStageTK7300RgbCisPack, order, line).out, (Bytes{3, 7, 11, 15, 2, 6, 10, 14}));
    // Cuts of one pixel at both ends of every section: 8 pixels kept, the last 8 are 0xFF.
    RgbCisPackParam cut = Rgb(4, 1, 0, 16);
    cut.blNotCutUnUsedPixels = 0;
    cut.bCutSection0Left = cut.bCutSection0Right = cut.bCutSection1Left = cut.bCutSection1Right = 1;
    cut.bCutSection2Left = cut.bCutSection2Right = cut.bCutSection3Left = cut.bCutSection3Right = 1;
    EXPECT_EQ(RunStage(kStageTK7300RgbCisPack, cut, line).out,
              (Bytes{4, 8, 5, 9, 6, 10, 7, 11, 255, 255, 255, 255, 255, 255, 255, 255}));
    // Two planes: pixel bytes interleaved, reversed by pixel.
    RgbCisPackParam rev = Rgb(1, 2, 0, 4);
    rev.blReverse = 1;
    EXPECT_EQ(RunStage(kStageTK7300RgbCisPack, rev, Counting(8)).out, (Bytes{3, 7, 2, 6, 1, 5, 0, 4}));
}

TEST(RgbCisPack, CutsAndWindowsBeyondTheSectionsStayInside) {
    const Bytes line = Counting(16);
    RgbCisPackParam wide = Rgb(4, 1, 0, 16);
    wide.blNotCutUnUsedPixels = 0;
    wide.bCutSection0Left = 200;   // more than the section: empty
    wide.bCutSection1Left = 3, wide.bCutSection1Right = 3;  // crossing: empty
    wide.bCutSection2Right = 255;
    EXPECT_EQ(RunStage(kStageTK7300RgbCisPack, wide, line).out,
              (Bytes{3, 7, 11, 15, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    // A window starting past the kept pixels: all 0xFF, one output line per line.
    EXPECT_EQ(RunStage(kStageTK7300RgbCisPack, Rgb(4, 1, 20, 3), Bytes(32, 1)).out, Bytes(6, 255));
    // Every section cut away, reversed: no pixel to reverse, the line all 0xFF.
    RgbCisPackParam none = Rgb(2, 3, 0, 4);
    none.blNotCutUnUsedPixels = 0;
    none.blReverse = 1;
    none.bCutSection0Left = none.bCutSection1Left = none.bCutSection2Left = none.bCutSection3Left = 2;
    EXPECT_EQ(RunStage(kStageTK7300RgbCisPack, none, Counting(24)).out, Bytes(12, 255));
}

TEST(PackingStages, UnusableRecordsAreRefused) {
    RgbCisPackParam badOrder = Rgb(4, 1, 0, 4);
    badOrder.blNotReorderSection = 0;
    badOrder.bSectionOrder[2] = 7;
    struct Case {
        const char* name;
        std::function<ChainResult()> run;
    } cases[] = {
        {"18 pixel 0", [] { return RunStage(kStageLH307ColorPack, PixelParam{0}, Bytes{1}); }},
        {"26 pixel huge", [] { return RunStage(kStageBackgroundColorUnpack, PixelParam{0xFFFFFFFFu}, Bytes{1}); }},
        {"31 pixel size 0", [] { return RunStage(kStageHarrowCisPack, CisPackParam{600, 0, 0, 10, 0}, Bytes{1}); }},
        {"31 window past line", [] { return RunStage(kStageHarrowCisPack, CisPackParam{600, 1, 5000, 161, 0}, Bytes{1}); }},
        {"31 left past line", [] { return RunStage(kStageHarrowCisPack, CisPackParam{300, 1, 0xFFFFFFFFu, 2, 0}, Bytes{1}); }},
        {"31 pixel size huge", [] { return RunStage(kStageHarrowCisPack, CisPackParam{600, 0x1000000, 0, 1, 0}, Bytes{1}); }},
        {"32 section order 7", [&] { return RunStage(kStageTK7300RgbCisPack, badOrder, Bytes{1}); }},
        {"32 P 0", [] { return RunStage(kStageTK7300RgbCisPack, Rgb(0, 1, 0, 4), Bytes{1}); }},
        {"32 B 0", [] { return RunStage(kStageTK7300RgbCisPack, Rgb(4, 0, 0, 4), Bytes{1}); }},
        {"32 huge", [] { return RunStage(kStageTK7300RgbCisPack, Rgb(0x40000000, 4, 0, 4), Bytes{1}); }},
        {"32 output huge", [] { return RunStage(kStageTK7300RgbCisPack, Rgb(4, 3, 0, 0xFFFFFFFFu), Bytes{1}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainResult r = c.run();
        EXPECT_FALSE(r.initOk);
        EXPECT_EQ(r.error, RZ_ERR_PARAMETER);
    }
    // A table that cannot be allocated is no memory (-2006) like every other set-up allocation.
    const std::function<ChainResult()> tables[] = {
        [] { return RunStage(kStageHarrowCisPack, CisPackParam{600, 1, 0, 10, 0}, Bytes(5160, 1)); },
        [] { return RunStage(kStageTK7300RgbCisPack, Rgb(4, 1, 0, 16), Bytes(16, 1)); },
    };
    for (const auto& run : tables) {
        for (unsigned long n = 0; n < 6; ++n) {
            FailAllocation f(n);
            const ChainResult r = run();
            if (r.initOk) break;
            EXPECT_EQ(r.error, RZ_ERR_NO_MEMORY) << "allocation " << n;
        }
    }
}

}  // namespace
