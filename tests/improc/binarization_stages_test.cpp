// Stages 13, 14 and 15: 1-bit output, most significant bit first, 1 = black.
#include <bitset>
#include <cstring>

#include "improc/cpu_features.h"
#include "improc/halftone_matrices.h"
#include "stage_test_util.h"

namespace {

int WhiteBits(const uint8_t* p, size_t bytes) {
    int n = 0;
    for (size_t i = 0; i < bytes; ++i) n += 8 - static_cast<int>(std::bitset<8>(p[i]).count());
    return n;
}

TEST(Lineart, ThresholdByHand) {
    const LineartParam rec{16, 128};
    const Bytes in{128, 129, 0, 255, 128, 200, 100, 130, 129, 129, 129, 129, 129, 129, 129, 129};
    const ChainResult r = RunStage(kStageGray8ToLineart, rec, in);
    ASSERT_TRUE(r.runOk);
    EXPECT_EQ(r.out, (Bytes{0xAA, 0x00}));  // 128 stays black, 129 is white
}

TEST(Lineart, BlockIsOneRunOfPixels) {
    // Pixel is not needed when lines are whole bytes: 20 bytes give 2 bytes.
    const LineartParam rec{0, 128};
    Bytes in(20, 0);
    in[8] = 255;
    EXPECT_EQ(RunStage(kStageGray8ToLineart, rec, in).out, (Bytes{0xFF, 0x7F}));
}

TEST(Lineart, LinesOfOddWidthStartOnAByte) {
    // 10 pixels a line: each line gets 2 bytes, the 6 unused bits stay black.
    const LineartParam rec{10, 128};
    Bytes in(30, 255);
    in[10] = 0;  // first pixel of line 1
    EXPECT_EQ(RunStage(kStageGray8ToLineart, rec, in).out, (Bytes{0x00, 0x3F, 0x80, 0x3F, 0x00, 0x3F}));
}

HalftoneParam Halftone(uint32_t pixel, uint8_t index) { return HalftoneParam{pixel, 0, index, {}}; }

TEST(Halftone, MatrixRowsRunOverLinesByHand) {
    // Matrix 0, rows 0 and 1 against a uniform 128:
    // row 0 127 201 174 147 120 46 73 100 -> 0 1 1 1 0 0 0 0; row 1 103 83 56 110 137 157 184 130 -> 0x0F.
    const ChainResult r = RunStage(kStageGray8ToHalftone, Halftone(8, 0), Bytes(16, 128));
    EXPECT_EQ(r.out, (Bytes{0x70, 0x0F}));
}

TEST(Halftone, IndexAboveFifteenUsesMatrixZero) {
    const Bytes page = RandomBytes(64 * 16, 3);
    EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(64, 16), page).out,
              RunStage(kStageGray8ToHalftone, Halftone(64, 0), page).out);
    EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(64, 255), page).out,
              RunStage(kStageGray8ToHalftone, Halftone(64, 0), page).out);
}

TEST(Halftone, CustomMatrixOfZerosMakesEveryNonZeroPixelWhite) {
    HalftoneParam rec{8, 1, 3, {}};
    const Bytes in{0, 1, 2, 0, 255, 0, 0, 9};
    EXPECT_EQ(RunStage(kStageGray8ToHalftone, rec, in).out, Bytes{0x96});
}

TEST(Halftone, BlocksContinueTheMatrixRowsAcrossAPage) {
    const Bytes page = RandomBytes(16 * 6, 11);
    const Bytes whole = RunStage(kStageGray8ToHalftone, Halftone(16, 0), page).out;
    ASSERT_EQ(whole.size(), 12u);
    EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(16, 0), SplitLines(page, 16, {3})).out, whole);
    const Bytes big = RandomBytes(40 * 53, 12);
    const Bytes bigWhole = RunStage(kStageGray8ToHalftone, Halftone(40, 7), big).out;
    for (size_t n : {1u, 3u, 7u}) {
        EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(40, 7), SplitLines(big, 40, {n})).out, bigWhole) << n;
    }
}

TEST(Halftone, PageStartRestartsAtRowZero) {
    const HalftoneParam rec = Halftone(8, 1);
    StageDescriptor d{kStageGray8ToHalftone, &rec};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(1, &d));
    const Bytes line(8, 150);
    const uint8_t* out = nullptr;
    uint32_t size = 0;
    // Without a page start (as background chains run), the set-up already starts at row 0.
    ASSERT_TRUE(chain.Run(line.data(), 8, &out, &size));
    const uint8_t first = out[0];
    ASSERT_TRUE(chain.Run(line.data(), 8, &out, &size));
    EXPECT_NE(out[0], first);  // row 1 of matrix 1 differs for 150
    ASSERT_TRUE(chain.PageStart());
    ASSERT_TRUE(chain.Run(line.data(), 8, &out, &size));
    EXPECT_EQ(out[0], first);
}

TEST(Halftone, BuiltInMatricesMatchTheirTranscription) {
    // White pixels per matrix row for a 0..255 ramp line, worked out from the matrix tables.
    const int golden[16][8] = {
        {131, 135, 133, 133, 134, 131, 132, 132}, {120, 92, 65, 39, 228, 201, 173, 147},
        {142, 128, 138, 124, 134, 122, 144, 132}, {165, 109, 153, 98, 165, 110, 152, 97},
        {138, 185, 172, 57, 138, 185, 172, 57},   {151, 152, 139, 111, 151, 152, 139, 111},
        {115, 88, 175, 176, 115, 88, 175, 176},   {81, 30, 63, 27, 76, 29, 58, 25},
        {165, 109, 153, 98, 165, 110, 152, 97},   {138, 185, 172, 57, 138, 185, 172, 57},
        {151, 152, 139, 111, 151, 152, 139, 111}, {115, 88, 175, 176, 115, 88, 175, 176},
        {131, 135, 133, 133, 134, 131, 132, 132}, {129, 129, 129, 129, 125, 125, 125, 125},
        {149, 109, 141, 117, 145, 105, 137, 113}, {128, 128, 128, 128, 128, 128, 128, 128},
    };
    Bytes page(256 * 8);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i % 256);
    for (uint8_t m = 0; m < 16; ++m) {
        const Bytes out = RunStage(kStageGray8ToHalftone, Halftone(256, m), page).out;
        ASSERT_EQ(out.size(), 256u);
        for (int row = 0; row < 8; ++row) EXPECT_EQ(WhiteBits(&out[row * 32], 32), golden[m][row]) << int(m) << "/" << row;
    }
    const int repeats[][2] = {{8, 3}, {9, 4}, {10, 5}, {11, 6}, {12, 0}};
    for (auto [a, b] : repeats)
        EXPECT_EQ(std::memcmp(HalftoneMatrices[a], HalftoneMatrices[b], 64), 0) << a;
}

TEST(Halftone, PartialLineAndPartialByte) {
    // 8 pixels a line and 21 bytes: two lines converted, output 21 / 8 = 2 bytes.
    const ChainResult r = RunStage(kStageGray8ToHalftone, Halftone(8, 0), Bytes(21, 255));
    EXPECT_EQ(r.out, (Bytes{0x00, 0x00}));
    // Odd widths keep whole bytes per line; the partial line is dropped.
    const ChainResult odd = RunStage(kStageGray8ToHalftone, Halftone(12, 0), Bytes(30, 255));
    EXPECT_EQ(odd.out, (Bytes{0x00, 0x0F, 0x00, 0x0F}));
}

TEST(Halftone, ZeroPixelsPerLineIsRefused) {
    const ChainResult r = RunStage(kStageGray8ToHalftone, Halftone(0, 0), Bytes(8, 1));
    EXPECT_FALSE(r.initOk);
    EXPECT_EQ(r.error, RZ_ERR_PARAMETER);
}

TEST(ErrorDiffusion, UniformPages) {
    const PixelParam rec{16};
    EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, rec, Bytes(16 * 5, 255)).out, Bytes(10, 0x00));
    EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, rec, Bytes(16 * 5, 0)).out, Bytes(10, 0xFF));
}

TEST(ErrorDiffusion, TwoLinesByHand) {
    // Gray 100 (inverted 155), 8 pixels, a fresh store of -1 entries. Line 0 carries
    // -1, -44, 48, -23, -54, 43, -25, -55: black white black black white black black white.
    // Line 1 reads what line 0 stored and alternates black and white.
    const ChainResult r = RunStage(kStageGray8ToErrorDiffusion, PixelParam{8}, Bytes(16, 100));
    EXPECT_EQ(r.out, (Bytes{0xB6, 0xAA}));
}

TEST(ErrorDiffusion, NoErrorIsCarriedAcrossAnEdge) {
    // White half, black half: the contrast at the edge is far above 70.
    const Bytes line{255, 255, 255, 255, 0, 0, 0, 0};
    EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, PixelParam{8}, line).out, Bytes{0x0F});
    // The same dark run after a mid-gray run without an edge takes the carried error.
    const Bytes soft{100, 100, 100, 100, 100, 100, 100, 100};
    EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, PixelParam{8}, soft).out, Bytes{0xB6});
}

TEST(ErrorDiffusion, PageStartGivesTheSamePageAgain) {
    const PixelParam rec{24};
    StageDescriptor d{kStageGray8ToErrorDiffusion, &rec};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(1, &d));
    const Bytes page = RandomBytes(24 * 9, 21);
    Bytes first;
    for (int pageNo = 0; pageNo < 2; ++pageNo) {
        ASSERT_TRUE(chain.PageStart());
        Bytes got;
        for (const Bytes& b : SplitLines(page, 24, {4})) {
            const uint8_t* out = nullptr;
            uint32_t size = 0;
            ASSERT_TRUE(chain.Run(b.data(), static_cast<uint32_t>(b.size()), &out, &size));
            got.insert(got.end(), out, out + size);
        }
        ASSERT_EQ(got.size(), 27u);
        if (pageNo == 0) first = got;
        EXPECT_EQ(got, first);
    }
}

TEST(ErrorDiffusion, BlockSplitOnlyChangesTheLinesBelowEachBlock) {
    // A smooth page (no edges) gives the same bits whatever the blocks.
    Bytes page(32 * 21);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(90 + (i % 32));
    const Bytes whole = RunStage(kStageGray8ToErrorDiffusion, PixelParam{32}, page).out;
    for (size_t n : {1u, 3u, 7u})
        EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, PixelParam{32}, SplitLines(page, 32, {n})).out, whole) << n;
}

// The stage's rule pixel by pixel, straight from its description: the oracle for pages
// of every kind (edges, smooth runs, odd widths) in blocks of every size.
Bytes ReferenceDiffusion(const std::vector<Bytes>& blocks, size_t P) {
    std::vector<int> E(2 * P + 1, -1);
    size_t n = 0;
    Bytes out;
    for (const Bytes& block : blocks) {
        const size_t lines = block.size() / P;
        for (size_t li = 0; li < lines; ++li, ++n) {
            const size_t W = n % 2 == 0 ? P : 0, R = n % 2 == 0 ? 0 : P;
            const uint8_t* row = block.data() + li * P;
            const uint8_t* below = li + 1 < lines ? row + P : row;
            Bytes line((P + 7) / 8, 0xFF);
            for (size_t x = 0; x < P; ++x) {
                const size_t xr = std::min(x + 1, P - 1), xrr = x + 1 < P ? x + 2 : x;
                int err = (7 * E[W + x] + 3 * E[R + xrr] + 5 * E[R + (x + 1 < P ? x + 1 : x)] + E[R + x]) / 16;
                const int c = 255 - row[x], r = 255 - row[xr], b = 255 - below[x], rb = 255 - below[xr];
                if (std::abs(c - b) + std::abs(c - r) + std::abs(rb - b) + std::abs(rb - r) > 70) err = 0;
                const int v = c + err;
                const bool white = v < 128;
                E[W + x + 1] = v > 255 || v < 0 ? 0 : white ? v : v - 255;
                if (white) line[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
            }
            out.insert(out.end(), line.begin(), line.end());
        }
    }
    return out;
}

TEST(ErrorDiffusion, PagesFollowThePixelRule) {
    // Wide lines of many edges run as side-by-side lanes (16 of them from 768 pixels with SSE2,
    // 32 from 1536 with AVX2); lines where a split finds no edge fall back to the serial paths.
    for (size_t P : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 31u, 40u, 41u, 49u, 64u, 800u, 1031u, 1537u, 2550u}) {
        Bytes noisy = RandomBytes(P * 13, uint32_t(P));
        Bytes smooth(P * 13);
        for (size_t i = 0; i < smooth.size(); ++i) smooth[i] = static_cast<uint8_t>(60 + (i * 7) % 130);
        // Noisy lines between smooth ones, and lines noisy only on their left half.
        Bytes mixed = noisy, halves = noisy;
        for (size_t i = 0; i < mixed.size(); ++i) {
            if ((i / P) % 3 == 1) mixed[i] = smooth[i];
            if (i % P >= P / 2) halves[i] = smooth[i];
        }
        for (const Bytes& page : {noisy, smooth, mixed, halves}) {
            for (const auto& counts : std::vector<std::vector<size_t>>{{13}, {1}, {4, 2, 7}}) {
                const auto blocks = SplitLines(page, P, counts);
                const Bytes want = ReferenceDiffusion(blocks, P);
                for (uint32_t flags : {0u, improc::kCpuSse | improc::kCpuSse2, improc::DetectCpuFlags()}) {
                    SCOPED_TRACE(testing::Message() << "P " << P << " blocks of " << counts[0] << " flags " << flags);
                    improc::ScopedCpuFlagsOverride f(flags);
                    const ChainResult r = RunStage(kStageGray8ToErrorDiffusion, PixelParam{uint32_t(P)}, blocks);
                    ASSERT_TRUE(r.runOk);
                    EXPECT_EQ(r.out, want);
                }
            }
        }
    }
}

TEST(ErrorDiffusion, RecordsThatBreakTheStoreAreRefused) {
    for (uint32_t pixel : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        const ChainResult r = RunStage(kStageGray8ToErrorDiffusion, PixelParam{pixel}, Bytes(8, 1));
        EXPECT_FALSE(r.initOk) << pixel;
        EXPECT_EQ(r.error, RZ_ERR_PARAMETER);
    }
}

TEST(Binarization, InputNotAMultipleOfEightCountsWholeBytesOnly) {
    const Bytes in(21, 0);
    EXPECT_EQ(RunStage(kStageGray8ToLineart, LineartParam{0, 128}, in).out.size(), 2u);
    EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(8, 0), in).out.size(), 2u);
    EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, PixelParam{8}, in).out.size(), 2u);
}

}  // namespace
