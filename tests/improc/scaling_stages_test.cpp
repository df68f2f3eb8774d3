// Stages 19, 20 and 21 on small hand-worked fixtures, and pages in blocks of odd line counts.
#include <algorithm>
#include <cmath>
#include <functional>

#include "improc/bilinear_kernels.h"
#include "improc/cpu_features.h"
#include "stage_test_util.h"
#include "support/bilinear_reference.h"
#include "support/nearest_reference.h"

using rztest::NearestLines;
using rztest::RefBilinear;
using rztest::RefNearest;

namespace {

ScaleParam Lengths(uint32_t sw, uint32_t sl, uint32_t dw, uint32_t dl, uint32_t bpp) {
    return ScaleParam{sw, sl, dw, dl, {dl, sl}, bpp, 0};
}
ScaleParam Fraction(uint32_t sw, uint32_t dw, uint32_t num, uint32_t den, uint32_t bpp) {
    return ScaleParam{sw, 0xFFFFFFFFu, dw, 0xFFFFFFFFu, {num, den}, bpp, 1};
}

// A line of byte values 0, 1, 2 ... (mod 256), lines apart by base.
Bytes Ramp(size_t lines, size_t lineBytes, int base = 100) {
    Bytes b(lines * lineBytes);
    for (size_t l = 0; l < lines; ++l)
        for (size_t k = 0; k < lineBytes; ++k) b[l * lineBytes + k] = static_cast<uint8_t>(base * l + k);
    return b;
}

Bytes Line(const Bytes& page, size_t lineBytes, size_t l) {
    return Bytes(page.begin() + l * lineBytes, page.begin() + (l + 1) * lineBytes);
}

TEST(NearestScale, ColumnsByHand) {
    struct Case {
        const char* name;
        ScaleParam rec;
        Bytes in, want;
    };
    Bytes r200 = Ramp(1, 200), r100 = Ramp(1, 100);
    Bytes half, twice;
    for (int i = 0; i < 100; ++i) half.push_back(uint8_t(2 * i));
    for (int i = 0; i < 200; ++i) twice.push_back(uint8_t(std::min((i + 1) / 2, 99)));
    const std::vector<Case> cases{
        {"8-bit 200 to 100", Lengths(200, 1, 100, 1, 8), r200, half},
        // The last entry stays on pixel 99 (not the next line's first byte).
        {"8-bit 100 to 200", Lengths(100, 1, 200, 1, 8), r100, twice},
        {"24-bit 4 to 2", Lengths(4, 1, 2, 1, 24), Ramp(1, 12), Bytes{0, 1, 2, 6, 7, 8}},
        {"16-bit 4 to 2", Lengths(4, 1, 2, 1, 16), Ramp(1, 8), Bytes{0, 1, 4, 5}},
        {"24-bit 1 to 3", Lengths(1, 1, 3, 1, 24), Bytes{7, 8, 9}, Bytes{7, 8, 9, 7, 8, 9, 7, 8, 9}},
        // 1-bit 16 to 8: output bit j is source bit 2j.
        {"1-bit 16 to 8", Lengths(16, 1, 8, 1, 1), Bytes{0b10101010, 0b11001100}, Bytes{0b11111010}},
        // 1-bit 4 to 12 (pixels 0 0 1 1 1 2 2 2 3 3 3 3): bits after the last pixel are 0.
        {"1-bit 4 to 12", Lengths(4, 1, 12, 1, 1), Bytes{0b10010000}, Bytes{0b11000000, 0b11110000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainResult r = RunStage(kStageNearestScale, c.rec, c.in);
        ASSERT_TRUE(r.runOk);
        EXPECT_EQ(r.out, c.want);
    }
    // Enlarging the last line of a block never reads past it.
    Bytes two = Ramp(2, 100);
    const ChainResult r = RunStage(kStageNearestScale, Lengths(100, 1, 200, 1, 8), two);
    ASSERT_EQ(r.out.size(), 400u);
    EXPECT_EQ(r.out[399], two[199]);
}

bool Bit(const Bytes& line, size_t i) { return (line[i / 8] >> (7 - i % 8)) & 1; }

// 1-bit lines against the column rule taken bit by bit, for the regular steps and others.
TEST(NearestScale, OneBitLinesFollowTheColumnRule) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{40, 40}, {37, 37}, {80, 40}, {96, 24}, {37, 18},
                                                   {19, 4},  {33, 11}, {7, 21},  {200, 64}, {64, 200}};
    for (auto [S, D] : sizes) {
        SCOPED_TRACE(testing::Message() << S << " -> " << D);
        const size_t inLine = (S + 7) / 8, outLine = (D + 7) / 8;
        const Bytes page = RandomBytes(3 * inLine, S * 7 + D);
        const ChainResult r = RunStage(kStageNearestScale, Lengths(S, 3, D, 3, 1), page);
        ASSERT_TRUE(r.runOk);
        ASSERT_EQ(r.out.size(), 3 * outLine);
        const float ratio = static_cast<float>(double(S) / double(D));
        for (size_t l = 0; l < 3; ++l) {
            const Bytes in = Line(page, inLine, l), out = Line(r.out, outLine, l);
            for (size_t j = 0; j < 8 * outLine; ++j) {
                const size_t src = std::min<size_t>(size_t(double(j) * double(ratio) + 0.5), S - 1);
                ASSERT_EQ(Bit(out, j), j < D && Bit(in, src)) << "line " << l << " bit " << j;
            }
        }
    }
}

TEST(NearestScale, LinesByHand) {
    const Bytes page = Ramp(10, 4, 10);
    struct Case {
        const char* name;
        ScaleParam rec;
        std::vector<size_t> blockLines;
        std::vector<size_t> sourceLines;
    } cases[] = {
        {"2 to 4 lines", Lengths(4, 2, 4, 4, 8), {2}, {0, 0, 1, 1}},
        {"300 to 200 in blocks of 3", Lengths(4, 300, 4, 200, 8), {3, 3, 3}, {0, 2, 3, 5, 6, 8}},
        {"fraction 1/2", Fraction(4, 4, 1, 2, 8), {10}, {0, 2, 4, 6, 8}},
        // Picks by the page's line, not the block's: 0, 3, 5, 6, 9 if each block started over.
        {"fraction 1/2 in blocks of 3", Fraction(4, 4, 1, 2, 8), {3, 3, 3, 1}, {0, 2, 4, 6, 8}},
        {"30 to 20 in 1-line blocks", Lengths(4, 30, 4, 20, 8), {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 2, 3, 5, 6, 8}},
        {"3 to 4 in blocks of 2", Lengths(4, 3, 4, 4, 8), {2, 2, 2}, {0, 0, 1, 2, 3, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t total = 0;
        for (size_t n : c.blockLines) total += n;
        const ChainResult r = RunStage(kStageNearestScale, c.rec, SplitLines(Bytes(page.begin(), page.begin() + total * 4), 4, c.blockLines));
        ASSERT_TRUE(r.runOk);
        Bytes want;
        for (size_t l : c.sourceLines) {
            const Bytes line = Line(page, 4, l);
            want.insert(want.end(), line.begin(), line.end());
        }
        EXPECT_EQ(r.out, want);
    }
}

// A page in blocks of any size gives the bytes of the whole page in one block: each output
// line's source line is a function of its page line. Reducing and enlarging, by declared
// lengths and by the fraction (length unknown), at every depth the stage takes, on pages
// shorter than, as long as and longer than declared, against the whole-page reference; a
// page of its declared length (or by the fraction, of a whole number of output lines) is
// the written arithmetic's whole page exactly.
TEST(NearestScale, PagesInAnyBlocksAsTheWholePageReference) {
    struct LineCase {
        const char* name;
        bool fraction;
        uint32_t a, b;  // S and D, or num and den
    } lineCases[] = {
        {"300 to 200", false, 30, 20},  {"200 to 150", false, 40, 30}, {"600 to 150", false, 48, 12},
        {"equal", false, 20, 20},       {"200 to 300", false, 20, 30}, {"600 to 700", false, 36, 42},
        {"150 to 600", false, 10, 40},  {"10 to 11", false, 10, 11},   {"fraction 2/3", true, 2, 3},
        {"fraction 150/200", true, 150, 200}, {"fraction 3/2", true, 3, 2}, {"fraction 700/600", true, 700, 600},
    };
    struct Widths {
        uint32_t src, dst;
    } widths[] = {{19, 13}, {7, 17}, {37, 23}};
    const std::vector<std::vector<size_t>> splits{{1}, {2}, {7}, {3, 1, 5}, {64}};
    for (const LineCase& lc : lineCases) {
        for (uint32_t bpp : {1u, 8u, 16u, 24u, 48u}) {
            for (const Widths& w : widths) {
                const ScaleParam rec = lc.fraction ? Fraction(w.src, w.dst, lc.a, lc.b, bpp)
                                                   : Lengths(w.src, lc.a, w.dst, lc.b, bpp);
                const size_t lineBytes = bpp == 1 ? (w.src + 7) / 8 : size_t(w.src) * bpp / 8;
                const size_t S = lc.fraction ? 30 : lc.a;
                for (size_t lines : {size_t(1), S / 2, S - 1, S, S + 1, S + 13, 2 * S + 3}) {
                    const Bytes page = RandomBytes(lines * lineBytes, uint32_t(lines * 131 + bpp));
                    const Bytes want = RefNearest(rec, page);
                    const bool whole = lc.fraction ? uint64_t(lines) * lc.a % lc.b == 0 : lines == S;
                    if (whole) {
                        EXPECT_TRUE(RefNearest(rec, page, NearestLines::Written) == want)
                            << lc.name << ": the declared ratio's picks differ from the written ones";
                    }
                    std::vector<std::vector<size_t>> counts = splits;
                    counts.push_back({lines});
                    counts.push_back({S});      // a block boundary at the declared length
                    counts.push_back({S - 1, 2});
                    for (const auto& c : counts) {
                        for (PageEnd end : {PageEnd::LastBlock, PageEnd::EmptyBlock}) {
                            SCOPED_TRACE(testing::Message()
                                         << lc.name << ", " << bpp << "-bit " << w.src << " to " << w.dst << " pixels, "
                                         << lines << " lines, blocks of " << c[0] << (c.size() > 1 ? "..." : "")
                                         << (end == PageEnd::EmptyBlock ? ", empty end block" : ""));
                            const ChainResult r =
                                RunStage(kStageNearestScale, rec, SplitLines(page, lineBytes, c), end);
                            ASSERT_TRUE(r.runOk);
                            ASSERT_EQ(r.out.size(), want.size());
                            ASSERT_TRUE(r.out == want);
                        }
                    }
                }
            }
        }
    }
}

// Output lines of a page cut into blocks: floor(total * D / S), or * num / den, whatever the blocks.
TEST(ScaleLineCount, PageTotalsIndependentOfBlocks) {
    struct Case {
        ScaleParam rec;
        size_t lines;
        size_t want;
    } cases[] = {
        {Lengths(8, 300, 8, 200, 8), 300, 200},
        {Lengths(8, 200, 8, 300, 8), 200, 300},
        {Lengths(8, 300, 8, 200, 8), 200, 133},  // a page shorter than announced
        {Fraction(8, 8, 2, 3, 8), 301, 200},
        {Fraction(8, 8, 150, 200, 8), 307, 230},
        {Fraction(8, 8, 3, 1, 8), 29, 87},
        {Lengths(8, 1200, 8, 300, 8), 1200, 300},
    };
    for (uint32_t id : {kStageNearestScale, kStageBilinearScale}) {
        for (const auto& c : cases) {
            const Bytes page = RandomBytes(c.lines * 8, 3);
            for (const auto& counts : std::vector<std::vector<size_t>>{{1}, {3}, {7}, {64}, {2, 5, 1}, {1000}}) {
                SCOPED_TRACE(testing::Message() << id << " " << c.rec.dwSrcLength << "/" << c.rec.dwDestLength << " "
                                                << c.rec.dwYRateFraction[0] << "/" << c.rec.dwYRateFraction[1]
                                                << " blocks of " << counts[0]);
                const ChainResult r = RunStage(id, c.rec, SplitLines(page, 8, counts));
                ASSERT_TRUE(r.runOk);
                EXPECT_EQ(r.out.size(), c.want * 8);
            }
        }
    }
}

// Flag sets that reach every path of the stage: plain, SSE2, SSSE3 gathers, the processor's
// own (AVX2 where it has it, AVX-512 masked off), and the float mode.
std::vector<uint32_t> PathFlags() {
    using namespace improc;
    return {0u, kCpuSse | kCpuSse2, kCpuSse | kCpuSse2 | kCpuSsse3, DetectCpuFlags() & ~kCpuAvx512, DetectCpuFlags(),
            kCpuSse};
}
bool FloatFlags(uint32_t flags) { return (flags & improc::kCpuSse) && !(flags & improc::kCpuSse2); }

// Whole pages against the running-position reference, on every path, and the same page in
// blocks of any size gives the same bytes.
TEST(BilinearScale, RunningPositionsAsTheReference) {
    struct Case {
        const char* name;
        ScaleParam rec;
        size_t lines;
    } cases[] = {
        {"gray 300 to 200 wide", Lengths(500, 2, 333, 2, 8), 2},
        {"gray 200 to 300", Lengths(200, 40, 300, 60, 8), 40},
        {"gray 300 to 200", Lengths(150, 60, 100, 40, 8), 60},
        {"gray 600 to 200", Lengths(99, 90, 33, 30, 8), 90},
        {"colour 200 to 300", Lengths(67, 30, 100, 45, 24), 30},
        {"colour 300 to 200", Lengths(100, 45, 67, 30, 24), 45},
        {"gray 2552 to 1700", Lengths(2552, 6, 1700, 4, 8), 6},
        {"fraction 2/3", Fraction(61, 41, 2, 3, 8), 61},
        {"fraction 3/2", Fraction(41, 61, 3, 2, 24), 41},
        {"fraction 150/200", Fraction(17, 13, 150, 200, 8), 77},
    };
    for (const auto& c : cases) {
        const size_t lineBytes = c.rec.dwSrcWidth * (c.rec.dwBitsPerPixel / 8);
        const Bytes page = RandomBytes(c.lines * lineBytes, 21);
        for (uint32_t flags : PathFlags()) {
            SCOPED_TRACE(testing::Message() << c.name << " flags " << flags);
            improc::ScopedCpuFlagsOverride f(flags);
            const Bytes want = RefBilinear(c.rec, page, FloatFlags(flags));
            const ChainResult whole = RunStage(kStageBilinearScale, c.rec, page);
            ASSERT_TRUE(whole.runOk);
            ASSERT_EQ(whole.out.size(), want.size());
            size_t differ = 0;
            for (size_t i = 0; i < want.size(); ++i) differ += whole.out[i] != want[i];
            EXPECT_EQ(differ, 0u);
            for (const auto& counts : std::vector<std::vector<size_t>>{{1}, {4}, {7, 2, 13}}) {
                for (PageEnd end : {PageEnd::LastBlock, PageEnd::EmptyBlock}) {
                    const ChainResult split =
                        RunStage(kStageBilinearScale, c.rec, SplitLines(page, lineBytes, counts), end);
                    ASSERT_TRUE(split.runOk);
                    EXPECT_TRUE(split.out == want) << "blocks of " << counts[0];
                }
            }
        }
    }
}

// Uniform white, 200 x 200 to 300 x 300 pixels: the running positions seldom meet a source
// pixel or line exactly, so most pixels are inexact both ways (253); counted from the
// reference: 87,009 of 253, 2,982 of 254 and 9 of 255.
TEST(BilinearScale, WhiteTwoHundredToThreeHundredBothWays) {
    const ScaleParam rec = Lengths(200, 200, 300, 300, 8);
    const Bytes white(200 * 200, 255);
    const Bytes want = RefBilinear(rec, white, false);
    size_t count[256] = {};
    for (uint8_t v : want) ++count[v];
    EXPECT_EQ(count[253], 87009u);
    EXPECT_EQ(count[254], 2982u);
    EXPECT_EQ(count[255], 9u);
    for (uint32_t flags : PathFlags()) {
        if (FloatFlags(flags)) continue;
        improc::ScopedCpuFlagsOverride f(flags);
        for (const auto& counts : std::vector<std::vector<size_t>>{{200}, {64}, {3, 1}}) {
            const ChainResult r = RunStage(kStageBilinearScale, rec, SplitLines(white, 200, counts));
            EXPECT_TRUE(r.out == want) << "flags " << flags << ", blocks of " << counts[0];
        }
    }
}

// 16-bit samples (big-endian) are interpolated as samples: between 511 and 512 the result
// stays between them (a byte-wise mix of 0x01FF and 0x0200 would give 0x0154).
TEST(BilinearScale, SixteenBitSamplesInterpolateAsSamples) {
    for (uint32_t flags : PathFlags()) {
        SCOPED_TRACE(flags);
        improc::ScopedCpuFlagsOverride f(flags);
        // Two pixels to three: positions 0, 2/3, 4/3 (past the last pixel).
        const ChainResult g = RunStage(kStageBilinearScale, Lengths(2, 2, 3, 2, 16), Bytes{1, 0xFF, 2, 0, 1, 0xFF, 2, 0});
        EXPECT_EQ(g.out, (Bytes{1, 0xFF, 1, 0xFF, 2, 0, 1, 0xFF, 1, 0xFF, 2, 0}));
        // Colour 48 at the right edge: each channel its own last sample.
        const Bytes px{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0, 0, 0x80, 0};
        const ChainResult c = RunStage(kStageBilinearScale, Lengths(2, 1, 3, 1, 48), px);
        ASSERT_EQ(c.out.size(), 18u);
        EXPECT_EQ(Bytes(c.out.begin(), c.out.begin() + 6), Bytes(px.begin(), px.begin() + 6));
        EXPECT_EQ(Bytes(c.out.begin() + 12, c.out.end()), Bytes(px.begin() + 6, px.end()));
        // Whole pages against the reference, in any blocks.
        const struct {
            ScaleParam rec;
            size_t lines;
        } pages[] = {{Lengths(67, 30, 100, 45, 16), 30}, {Lengths(100, 45, 67, 30, 48), 45},
                     {Fraction(41, 61, 3, 2, 48), 41}};
        for (const auto& p : pages) {
            const size_t lineBytes = p.rec.dwSrcWidth * (p.rec.dwBitsPerPixel / 8);
            const Bytes page = RandomBytes(p.lines * lineBytes, 5);
            const Bytes want = RefBilinear(p.rec, page, FloatFlags(flags), 2);
            EXPECT_TRUE(RunStage(kStageBilinearScale, p.rec, page).out == want) << p.rec.dwBitsPerPixel;
            EXPECT_TRUE(RunStage(kStageBilinearScale, p.rec, SplitLines(page, lineBytes, {7, 1})).out == want);
        }
    }
}

TEST(BilinearScale, EqualSizesReproduceTheInput) {
    const Bytes page = RandomBytes(9 * 33, 8);
    for (uint32_t flags : {0u, improc::DetectCpuFlags(), improc::kCpuSse}) {
        improc::ScopedCpuFlagsOverride f(flags);
        EXPECT_EQ(RunStage(kStageBilinearScale, Lengths(33, 9, 33, 9, 8), page).out, page) << flags;
        EXPECT_EQ(RunStage(kStageBilinearScale, Lengths(11, 9, 11, 9, 24), page).out, page) << flags;
    }
}

TEST(BilinearScale, FixedModeWhiteBecomes254And253) {
    improc::ScopedCpuFlagsOverride f(improc::DetectCpuFlags());
    // 200 x 2 to 300 x 4 of uniform 255.
    const ChainResult r = RunStage(kStageBilinearScale, Lengths(200, 2, 300, 4, 8), Bytes(400, 255));
    ASSERT_EQ(r.out.size(), 1200u);
    EXPECT_EQ(r.out[0], 255);        // exact in both directions
    EXPECT_EQ(r.out[1], 254);        // between pixels 0 and 1
    EXPECT_EQ(r.out[300], 254);      // between lines 0 and 1
    EXPECT_EQ(r.out[301], 253);      // between both
    for (uint8_t v : r.out) ASSERT_GE(v, 253);
}

TEST(BilinearScale, FloatModeKeepsFractionsToTheEnd) {
    // One column, lines 0 and 255, two lines to four: positions 0, 1/3, 2/3, 1.
    const Bytes in{0, 255};
    const ScaleParam rec = Lengths(1, 2, 1, 4, 8);
    ChainResult fixed, flt;
    {
        improc::ScopedCpuFlagsOverride f(improc::kCpuSse | improc::kCpuSse2);
        fixed = RunStage(kStageBilinearScale, rec, in);
    }
    {
        improc::ScopedCpuFlagsOverride f(improc::kCpuSse);
        flt = RunStage(kStageBilinearScale, rec, in);
    }
    EXPECT_EQ(fixed.out, (Bytes{0, 84, 169, 255}));
    EXPECT_EQ(flt.out, (Bytes{0, 85, 170, 255}));
    // On the white page the modes stay within two levels.
    const Bytes white(400, 255);
    improc::ScopedCpuFlagsOverride f(improc::kCpuSse);
    const ChainResult w = RunStage(kStageBilinearScale, Lengths(200, 2, 300, 4, 8), white);
    for (uint8_t v : w.out) ASSERT_GE(v, 253);
}

TEST(BilinearScale, ColourRightEdgeTakesEachChannelsLastValue) {
    for (uint32_t flags : {0u, improc::DetectCpuFlags()}) {
        improc::ScopedCpuFlagsOverride f(flags);
        // Two pixels to three: positions 0, 2/3 and 4/3 (past the last pixel).
        const ChainResult r = RunStage(kStageBilinearScale, Lengths(2, 1, 3, 1, 24), Bytes{10, 20, 30, 40, 50, 60});
        EXPECT_EQ(r.out, (Bytes{10, 20, 30, 29, 39, 49, 40, 50, 60})) << flags;
    }
}

// One page in one block and in blocks of odd line counts gives the same bytes, reducing or
// enlarging: each position is the page's running sum, and an enlarging block's
// lines that lie past its last line wait for the next block. The page's end comes with its
// last block or, where the caller cannot tell, with an empty block after it.
TEST(BilinearScale, BlockSplitsAgreeInBothLengthModes) {
    struct Case {
        const char* name;
        ScaleParam rec;
        size_t lines;
    } cases[] = {
        {"gray 300 to 200", Lengths(17, 60, 11, 40, 8), 60},
        {"colour 300 to 200", Lengths(17, 60, 11, 40, 24), 60},
        {"gray 600 to 200", Lengths(17, 90, 11, 30, 8), 90},
        {"fraction 2/3", Fraction(17, 11, 2, 3, 8), 61},
        {"fraction 150/200", Fraction(17, 11, 150, 200, 24), 77},
        {"gray 200 to 300", Lengths(17, 40, 25, 60, 8), 40},
        {"gray 300 to 600", Lengths(17, 50, 34, 100, 8), 50},
        {"colour 150 to 400", Lengths(7, 30, 19, 80, 24), 30},
        {"fraction 3/2", Fraction(17, 25, 3, 2, 24), 41},
        {"fraction 2/1", Fraction(17, 34, 2, 1, 8), 40},
        {"fraction 600/150", Fraction(9, 36, 600, 150, 8), 23},
    };
    for (const auto& c : cases) {
        const size_t lineBytes = c.rec.dwSrcWidth * (c.rec.dwBitsPerPixel / 8);
        const Bytes page = RandomBytes(c.lines * lineBytes, 9);
        for (uint32_t flags : {0u, improc::DetectCpuFlags(), improc::kCpuSse}) {
            improc::ScopedCpuFlagsOverride f(flags);
            const ChainResult whole = RunStage(kStageBilinearScale, c.rec, page);
            ASSERT_TRUE(whole.runOk);
            for (const auto& counts : std::vector<std::vector<size_t>>{{1}, {2}, {7}, {64}, {3, 1, 5}}) {
                for (PageEnd end : {PageEnd::LastBlock, PageEnd::EmptyBlock}) {
                    SCOPED_TRACE(testing::Message() << c.name << " flags " << flags << " blocks of " << counts[0]
                                                    << (end == PageEnd::EmptyBlock ? ", empty end block" : ""));
                    const ChainResult split =
                        RunStage(kStageBilinearScale, c.rec, SplitLines(page, lineBytes, counts), end);
                    ASSERT_TRUE(split.runOk);
                    EXPECT_TRUE(split.out == whole.out) << split.out.size() << " bytes for " << whole.out.size();
                }
            }
        }
    }
}

// A page need not have the lines its record declares: the device sends the lines a line
// multiple rounds up to, or the paper ends early. Shorter, equal and longer pages, in one
// block and in every split (one that ends exactly at the declared length among them), on
// every path, against the reference: a whole page of n lines, scaled as one block.
TEST(BilinearScale, PagesOfAnyLengthAsTheWholePageReference) {
    struct Case {
        const char* name;
        ScaleParam rec;
    } cases[] = {
        {"gray 8, 10 to 15 lines", Lengths(1, 10, 1, 15, 8)},
        {"gray 8, 200 to 300", Lengths(17, 40, 25, 60, 8)},
        {"gray 8, 150 to 600", Lengths(9, 20, 23, 80, 8)},
        {"gray 8, 2 to 128 lines", Lengths(3, 2, 5, 128, 8)},
        {"gray 8, 300 to 200", Lengths(17, 60, 11, 40, 8)},
        {"gray 8, 600 to 150", Lengths(17, 80, 11, 20, 8)},
        {"colour 24, 150 to 400", Lengths(7, 30, 19, 80, 24)},
        {"colour 24, 300 to 200", Lengths(17, 60, 11, 40, 24)},
        {"gray 16, 200 to 300", Lengths(7, 30, 11, 45, 16)},
        {"colour 48, 300 to 200", Lengths(10, 45, 7, 30, 48)},
    };
    for (const auto& c : cases) {
        const size_t S = c.rec.dwSrcLength;
        const size_t sampleBytes = c.rec.dwBitsPerPixel % 16 == 0 ? 2 : 1;
        const size_t lineBytes = c.rec.dwSrcWidth * (c.rec.dwBitsPerPixel / 8);
        for (size_t lines : {std::max<size_t>(S / 2, 1), S, S + 1, S + 15, 3 * S}) {
            const Bytes page = RandomBytes(lines * lineBytes, uint32_t(lines));
            for (uint32_t flags : PathFlags()) {
                improc::ScopedCpuFlagsOverride f(flags);
                const Bytes want = RefBilinear(c.rec, page, FloatFlags(flags), sampleBytes);
                const std::vector<std::vector<size_t>> splits{{lines}, {1}, {2}, {7}, {3, 1, 5}, {S}, {S + 1}, {64}};
                for (const auto& counts : splits) {
                    for (PageEnd end : {PageEnd::LastBlock, PageEnd::EmptyBlock}) {
                        SCOPED_TRACE(testing::Message() << c.name << ", " << lines << " lines, flags " << flags
                                                        << ", blocks of " << counts[0]
                                                        << (end == PageEnd::EmptyBlock ? ", empty end block" : ""));
                        const ChainResult r =
                            RunStage(kStageBilinearScale, c.rec, SplitLines(page, lineBytes, counts), end);
                        ASSERT_TRUE(r.runOk);
                        ASSERT_EQ(r.out.size(), want.size());
                        size_t differ = 0;
                        for (size_t i = 0; i < want.size(); ++i) differ += r.out[i] != want[i];
                        EXPECT_EQ(differ, 0u);
                    }
                }
            }
        }
    }
}

// Past its declared length a page goes on with the same step: a ramp of 10 levels a line,
// 10 lines declared to 15 and 14 sent, gives 21 lines at positions i x 9 / 14. The running
// sum reaches line 9 a little above it (9 + 2^-49), so line 14 weighs line 9 by
// trunc((1 - 2^-49) x 2^23) / 2^23 and comes out at 89.
TEST(BilinearScale, LongPageGoesOnWithTheSameStep) {
    const ScaleParam rec = Lengths(1, 10, 1, 15, 8);
    Bytes ramp(14);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(10 * i);
    const Bytes tail{83, 89, 96, 102, 109, 115, 122, 128};
    for (const auto& counts : std::vector<std::vector<size_t>>{{14}, {1}, {10, 4}}) {
        const ChainResult r = RunStage(kStageBilinearScale, rec, SplitLines(ramp, 1, counts));
        ASSERT_EQ(r.out.size(), 21u);
        EXPECT_EQ(Bytes(r.out.begin() + 13, r.out.end()), tail) << "blocks of " << counts[0];
    }
}

// Enlarging far past the declared length, the line count runs ahead of the positions and
// the stage keeps more lines from block to block; a store that cannot grow fails the page
// with -2006 (the lines it would need are not read from anywhere else).
TEST(BilinearScale, CarriedLinesThatCannotGrowFailThePage) {
    const ScaleParam rec = Lengths(4000, 10, 1, 40, 8);
    const Bytes page = RandomBytes(60 * 4000, 4);
    StageDescriptor d{kStageBilinearScale, &rec};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(1, &d));
    ASSERT_TRUE(chain.PageStart());
    // Two lines of 4000 bytes or more: only the carried lines come that large.
    platform::SetAllocFailHook([](size_t size, unsigned long) { return size >= 2 * 4000; });
    size_t failedAt = 0;
    for (size_t line = 0; line < 60 && failedAt == 0; ++line) {
        const uint8_t* out = nullptr;
        uint32_t size = 0;
        if (!chain.Run(&page[line * 4000], 4000, &out, &size, false)) failedAt = line + 1;
    }
    platform::SetAllocFailHook(nullptr);
    EXPECT_GT(failedAt, 10u);
    EXPECT_EQ(chain.lChainError, RZ_ERR_NO_MEMORY);
}

TEST(BilinearScale, PagesRestartAtPageStart) {
    const Bytes page = RandomBytes(30 * 17, 10);
    const ScaleParam rec = Fraction(17, 11, 2, 3, 8);
    const auto blocks = SplitLines(page, 17, {7});
    const std::vector<Bytes> pages = RunPages(kStageBilinearScale, rec, blocks, 3);
    EXPECT_FALSE(pages[0].empty());
    EXPECT_EQ(pages[1], pages[0]);
    EXPECT_EQ(pages[2], pages[0]);
}

TEST(ScaleUp, TruncatedPositionsPerBlock) {
    // 2 x 2 to 4 x 3 per block of 2 lines: lines 0, 0, 1; pixels 0, 0, 1, 1.
    const ScaleParam rec = Lengths(2, 2, 4, 3, 8);
    const ChainResult r = RunStage(kStageHighQualityScaleUp, rec, SplitLines(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 2, {2}));
    EXPECT_EQ(r.out, (Bytes{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 5, 5, 6, 6, 7, 7, 8, 8}));
    const ChainResult c = RunStage(kStageHighQualityScaleUp, Lengths(1, 1, 2, 1, 24), Bytes{1, 2, 3});
    EXPECT_EQ(c.out, (Bytes{1, 2, 3, 1, 2, 3}));
}

TEST(ScalingStages, UnusableRecordsAreRefused) {
    struct Case {
        const char* name;
        uint32_t id;
        ScaleParam rec;
    } cases[] = {
        {"source length 0", kStageNearestScale, Lengths(8, 0, 8, 8, 8)},
        {"dest length 0", kStageBilinearScale, Lengths(8, 8, 8, 0, 8)},
        {"source width 0", kStageBilinearScale, Lengths(0, 8, 8, 8, 8)},
        {"dest width 0", kStageNearestScale, Lengths(8, 8, 0, 8, 8)},
        {"huge width", kStageNearestScale, Lengths(0xFFFFFFFFu, 8, 8, 8, 8)},
        {"wide output", kStageBilinearScale, Lengths(8, 8, (1u << 20) + 1, 8, 24)},
        {"denominator 0", kStageBilinearScale, Fraction(8, 8, 1, 0, 8)},
        {"numerator 0", kStageNearestScale, Fraction(8, 8, 0, 1, 8)},
        {"ratio 65", kStageBilinearScale, Lengths(8, 1, 8, 65, 8)},
        {"absurd length", kStageBilinearScale, Lengths(8, 14000000, 8, 0xFFFFFFFFu, 8)},
        {"bilinear 4-bit", kStageBilinearScale, Lengths(8, 8, 4, 4, 4)},
        {"bilinear 12-bit", kStageBilinearScale, Lengths(8, 8, 4, 4, 12)},
        {"bilinear 1-bit", kStageBilinearScale, Lengths(8, 8, 4, 4, 1)},
        {"nearest 4-bit", kStageNearestScale, Lengths(8, 8, 4, 4, 4)},
        {"nearest 0-bit", kStageNearestScale, Lengths(8, 8, 4, 4, 0)},
        {"scale-up 1-bit", kStageHighQualityScaleUp, Lengths(8, 8, 16, 16, 1)},
        {"scale-up length 0", kStageHighQualityScaleUp, Lengths(8, 0, 16, 16, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainResult r = RunStage(c.id, c.rec, Bytes(64, 1));
        EXPECT_FALSE(r.initOk);
        EXPECT_EQ(r.error, RZ_ERR_PARAMETER);
    }
}

TEST(ScalingStages, EdgeRecordsRunClean) {
    // One-line pages, single pixels, empty and partial blocks.
    struct Case {
        uint32_t id;
        ScaleParam rec;
        Bytes in;
        size_t wantSize;
    } cases[] = {
        {kStageBilinearScale, Lengths(3, 5, 2, 1, 8), Bytes(15, 9), 2},  // one output line: no 0/0 step
        {kStageBilinearScale, Lengths(1, 1, 1, 64, 8), Bytes{77}, 64},
        {kStageBilinearScale, Lengths(1, 64, 1, 1, 24), Bytes(3 * 64, 5), 3},
        {kStageBilinearScale, Lengths(5, 10, 3, 10, 8), Bytes(4, 1), 0},  // less than a line
        {kStageBilinearScale, Fraction(5, 3, 1, 64, 8), Bytes(5 * 63, 1), 0},
        {kStageNearestScale, Lengths(1, 1, 64, 64, 1), Bytes{0x80}, 64 * 8},
        {kStageNearestScale, Lengths(7, 1, 3, 1, 1), Bytes{0xFE}, 1},
        {kStageHighQualityScaleUp, Lengths(3, 4, 5, 1, 8), Bytes(9, 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.rec.dwSrcWidth << "->" << c.rec.dwDestWidth);
        const ChainResult r = RunStage(c.id, c.rec, c.in);
        ASSERT_TRUE(r.runOk);
        EXPECT_EQ(r.out.size(), c.wantSize);
    }
    // A one-line page of bilinear keeps its values finite.
    EXPECT_EQ(RunStage(kStageBilinearScale, Lengths(1, 5, 1, 1, 8), Bytes{40, 50, 60, 70, 80}).out, Bytes{40});
}

TEST(ScalingStages, AllocationFailuresFailSetUp) {
    for (uint32_t id : {kStageBilinearScale, kStageNearestScale}) {
        for (unsigned long n = 0; n < 30; ++n) {
            FailAllocation fail(n);
            const ChainResult r = RunStage(id, Lengths(8, 4, 5, 3, 24), Bytes(8 * 3 * 4, 1));
            if (r.initOk && r.runOk) break;
            EXPECT_EQ(r.error, RZ_ERR_NO_MEMORY) << id << " allocation " << n;
        }
    }
}

}  // namespace
