// Stages 22, 23, 33, 34 and 35 on small hand-worked fixtures.
#include <functional>

#include "stage_test_util.h"

namespace {

// Line l of a page: byte k = 16 * l + k (the column and the line can be read back).
Bytes CodedPage(size_t lines, size_t lineBytes) {
    Bytes b(lines * lineBytes);
    for (size_t l = 0; l < lines; ++l)
        for (size_t k = 0; k < lineBytes; ++k) b[l * lineBytes + k] = static_cast<uint8_t>(16 * l + k);
    return b;
}

// Output sizes of each block, one per Run.
template <class Record>
std::vector<size_t> BlockSizes(uint32_t id, const Record& rec, const std::vector<Bytes>& blocks) {
    std::vector<size_t> sizes(blocks.size());
    StageDescriptor d{id, &rec};
    ImageProcessChain chain;
    EXPECT_TRUE(chain.Init(1, &d));
    EXPECT_TRUE(chain.PageStart());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const uint8_t* out = nullptr;
        uint32_t size = 0;
        EXPECT_TRUE(chain.Run(blocks[i].data(), static_cast<uint32_t>(blocks[i].size()), &out, &size));
        sizes[i] = size;
    }
    return sizes;
}

TEST(CutImage, ColumnsOfEachLine) {
    // Colour, 10 pixels, 2 cut at the left and 3 at the right: the 15 bytes from byte 6.
    const Bytes page = CodedPage(3, 30);
    const ChainResult r = RunStage(kStageCutImage, CutImageParam{1, 0, 10, 2, 3, 0, 0}, page);
    ASSERT_TRUE(r.runOk);
    Bytes want;
    for (size_t l = 0; l < 3; ++l) want.insert(want.end(), page.begin() + l * 30 + 6, page.begin() + l * 30 + 21);
    EXPECT_EQ(r.out, want);
    // The same line as 16-bit gray (2 bytes a pixel, 15 pixels) and as 48-bit colour (5 pixels).
    struct Case {
        uint8_t bits;
        uint32_t pixel, left, right;
        size_t from, count;
    } cases[] = {{16, 15, 1, 2, 2, 24}, {48, 5, 1, 1, 6, 18}, {24, 10, 2, 3, 6, 15}, {8, 30, 0, 29, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bits));
        const ChainResult d = RunStage(kStageCutImage, CutImageParam{0, 0, c.pixel, c.left, c.right, 0, c.bits}, page);
        ASSERT_TRUE(d.runOk);
        Bytes w;
        for (size_t l = 0; l < 3; ++l)
            w.insert(w.end(), page.begin() + l * 30 + c.from, page.begin() + l * 30 + c.from + c.count);
        EXPECT_EQ(d.out, w);
    }
}

TEST(CutImage, OneBitMarginsAtBitPositions) {
    // 20 pixels a line (3 bytes), 3 cut at the left and 5 at the right: 12 bits kept.
    const Bytes line{0b10110011, 0b10001111, 0b01010000};
    // Bits 3..14: 1 0011 1000 111 -> 10011100 0111(0000)
    const ChainResult r = RunStage(kStageCutImage, CutImageParam{0, 0, 20, 3, 5, 0, 1}, line);
    ASSERT_TRUE(r.runOk);
    EXPECT_EQ(r.out, (Bytes{0b10011100, 0b01110000}));
    // Whole-byte cuts are plain copies.
    EXPECT_EQ(RunStage(kStageCutImage, CutImageParam{0, 0, 24, 8, 8, 0, 1}, line).out, Bytes{0b10001111});
    // No cut at all: the line as it is, with the bits after the last pixel cleared.
    EXPECT_EQ(RunStage(kStageCutImage, CutImageParam{0, 0, 20, 0, 0, 0, 1}, line).out,
              (Bytes{0b10110011, 0b10001111, 0b01010000}));
    EXPECT_EQ(RunStage(kStageCutImage, CutImageParam{0, 0, 9, 1, 0, 0, 1}, Bytes{0xFF, 0xFF}).out, Bytes{0xFF});
}

TEST(CutImage, OneBitCutsAgainstBitByBit) {
    const Bytes line = RandomBytes(40, 12);
    for (uint32_t pixel : {320u, 317u, 64u, 9u}) {
        for (uint32_t left : {0u, 1u, 3u, 7u, 8u, 13u}) {
            for (uint32_t right : {0u, 2u, 5u, 8u, 11u}) {
                if (left + right >= pixel) continue;
                SCOPED_TRACE(testing::Message() << pixel << " " << left << " " << right);
                const Bytes in(line.begin(), line.begin() + (pixel + 7) / 8);
                const ChainResult r = RunStage(kStageCutImage, CutImageParam{0, 0, pixel, left, right, 0, 1}, in);
                const size_t kept = pixel - left - right;
                ASSERT_EQ(r.out.size(), (kept + 7) / 8);
                for (size_t j = 0; j < 8 * r.out.size(); ++j) {
                    const bool want = j < kept && ((in[(left + j) / 8] >> (7 - (left + j) % 8)) & 1);
                    ASSERT_EQ(bool((r.out[j / 8] >> (7 - j % 8)) & 1), want) << j;
                }
            }
        }
    }
}

TEST(CutImage, TopLinesDroppedAcrossBlocks) {
    const Bytes page = CodedPage(12, 4);
    const auto blocks = SplitLines(page, 4, {3});
    const CutImageParam rec{0, 0, 4, 0, 0, 5, 0};
    EXPECT_EQ(BlockSizes(kStageCutImage, rec, blocks), (std::vector<size_t>{0, 4, 12, 12}));
    EXPECT_EQ(RunStage(kStageCutImage, rec, blocks).out, Bytes(page.begin() + 5 * 4, page.end()));
}

TEST(CutImage, DelayRingKeepsTheFirstLines) {
    const Bytes page = CodedPage(10, 3);
    const CutImageParam rec{0, 1, 3, 1, 0, 2, 0};
    const auto blocks = SplitLines(page, 3, {4});
    EXPECT_EQ(BlockSizes(kStageCutImage, rec, blocks), (std::vector<size_t>{4, 8, 4}));
    Bytes want;
    for (size_t l = 0; l < 8; ++l) want.insert(want.end(), page.begin() + l * 3 + 1, page.begin() + l * 3 + 3);
    // Two pages through one chain: the second starts afresh.
    for (const Bytes& got : RunPages(kStageCutImage, rec, blocks, 2)) EXPECT_EQ(got, want);
}

// A page through geometry stages in one block and in blocks of odd line counts.
TEST(GeometryStages, BlockSplitsGiveTheSameBytes) {
    const Bytes page = RandomBytes(37 * 30, 5);
    struct Case {
        const char* name;
        std::function<ChainResult(const std::vector<Bytes>&)> run;
    };
    const CutImageParam cut{1, 0, 10, 1, 2, 3, 0}, ring{0, 1, 30, 4, 5, 6, 0}, bits{0, 0, 240, 3, 11, 2, 1};
    const LineDifferenceParam diff{10, {2, 0, 5}};
    const std::vector<Case> cases{
        {"cut", [&](auto& b) { return RunStage(kStageCutImage, cut, b); }},
        {"cut ring", [&](auto& b) { return RunStage(kStageCutImage, ring, b); }},
        {"cut 1-bit", [&](auto& b) { return RunStage(kStageCutImage, bits, b); }},
        {"line difference", [&](auto& b) { return RunStage(kStageLineDifference, diff, b); }},
        {"mirror", [&](auto& b) { return RunStage(kStageHorizontalMirror, MirrorParam{10, 3}, b); }},
        {"padding", [&](auto& b) { return RunStage(kStageLeftRightPadding, PaddingParam{30, 2, 3, 7}, b); }},
        {"width", [&](auto& b) { return RunStage(kStageModifyWidth, ModifyWidthParam{30, 33, 9}, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainResult whole = c.run({page});
        ASSERT_TRUE(whole.runOk);
        EXPECT_FALSE(whole.out.empty());
        for (const auto& counts : std::vector<std::vector<size_t>>{{1}, {3}, {7, 1, 5}, {36}}) {
            EXPECT_EQ(c.run(SplitLines(page, 30, counts)).out, whole.out);
        }
    }
}

TEST(LineDifference, ChannelsFromLinesFurtherDown) {
    const size_t P = 2, lines = 10;
    const Bytes page = CodedPage(lines, 3 * P);
    const ChainResult r = RunStage(kStageLineDifference, LineDifferenceParam{P, {0, 1, 2}}, page);
    ASSERT_TRUE(r.runOk);
    ASSERT_EQ(r.out.size(), 8 * 3 * P);
    for (size_t n = 0; n < 8; ++n)
        for (size_t k = 0; k < P; ++k)
            for (size_t j = 0; j < 3; ++j)
                ASSERT_EQ(r.out[n * 6 + 3 * k + j], page[(n + j) * 6 + 3 * k + j]) << n << " " << k << " " << j;
    // Equal skips drop the same lines from every channel.
    const ChainResult same = RunStage(kStageLineDifference, LineDifferenceParam{P, {2, 2, 2}}, page);
    EXPECT_EQ(same.out, Bytes(page.begin() + 2 * 6, page.end()));
}

// Output line n takes byte j of every pixel from input line n + dwSkipLines[j]; a page loses
// M (the largest skip) lines, and with no skips at all its first line is consumed and every
// later one passes unchanged. Each page starts over.
TEST(LineDifference, LinesEachPageGives) {
    struct Case {
        uint32_t skips[3];
        size_t lines;
        size_t first;  // input line of output line 0 where all skips are equal
        size_t out;    // output lines
    } cases[] = {
        {{0, 0, 0}, 5, 1, 4},  // 5 lines of 12 bytes give 48 bytes
        {{0, 0, 0}, 1, 1, 0},
        {{0, 0, 0}, 2, 1, 1},
        {{1, 1, 1}, 5, 1, 4},
        {{2, 2, 2}, 10, 2, 8},
        {{3, 3, 3}, 3, 3, 0},
    };
    const size_t P = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.skips[0] << " skips, " << c.lines << " lines");
        const LineDifferenceParam rec{P, {c.skips[0], c.skips[1], c.skips[2]}};
        const Bytes page = CodedPage(c.lines, 3 * P);
        const Bytes want(page.begin() + c.first * 3 * P, page.begin() + (c.first + c.out) * 3 * P);
        ASSERT_EQ(want.size(), c.out * 3 * P);
        for (const auto& counts : std::vector<std::vector<size_t>>{{c.lines}, {1}, {2, 3}}) {
            const std::vector<Bytes> pages = RunPages(kStageLineDifference, rec, SplitLines(page, 3 * P, counts), 2);
            EXPECT_EQ(pages[0], want) << "blocks of " << counts[0];
            EXPECT_EQ(pages[1], want) << "second page, blocks of " << counts[0];
        }
    }
}

TEST(LineWidth, MirrorPaddingAndWidthByHand) {
    // Mirror of 2-byte pixels p0 p1 p2; a trailing partial line passes as it came.
    EXPECT_EQ(RunStage(kStageHorizontalMirror, MirrorParam{3, 2}, Bytes{1, 2, 3, 4, 5, 6, 9}).out,
              (Bytes{5, 6, 3, 4, 1, 2, 9}));
    EXPECT_EQ(RunStage(kStageHorizontalMirror, MirrorParam{3, 3}, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}).out,
              (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(RunStage(kStageHorizontalMirror, MirrorParam{4, 1}, Bytes{1, 2, 3, 4}).out, (Bytes{4, 3, 2, 1}));
    // Padding: 0/0 copies whole lines and drops a trailing partial one.
    EXPECT_EQ(RunStage(kStageLeftRightPadding, PaddingParam{2, 0, 0, 7}, Bytes{1, 2, 3, 4, 5}).out, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(RunStage(kStageLeftRightPadding, PaddingParam{2, 1, 2, 7}, Bytes{1, 2, 3, 4}).out,
              (Bytes{7, 1, 2, 7, 7, 7, 3, 4, 7, 7}));
    // Width 10 -> 8 cuts two bytes a line; 8 -> 10 appends two padding bytes.
    const Bytes ten = CodedPage(2, 10);
    Bytes cut8(ten.begin(), ten.begin() + 8);
    cut8.insert(cut8.end(), ten.begin() + 10, ten.begin() + 18);
    EXPECT_EQ(RunStage(kStageModifyWidth, ModifyWidthParam{10, 8, 0}, ten).out, cut8);
    Bytes pad10(cut8.begin(), cut8.begin() + 8);
    pad10.insert(pad10.end(), {0xAA, 0xAA});
    pad10.insert(pad10.end(), cut8.begin() + 8, cut8.end());
    pad10.insert(pad10.end(), {0xAA, 0xAA});
    EXPECT_EQ(RunStage(kStageModifyWidth, ModifyWidthParam{8, 10, 0xAA}, cut8).out, pad10);
    EXPECT_TRUE(RunStage(kStageModifyWidth, ModifyWidthParam{8, 10, 0}, Bytes{1, 2, 3}).out.empty());
}

TEST(GeometryStages, UnusableRecordsAreRefused) {
    struct Case {
        const char* name;
        std::function<ChainResult()> run;
    } cases[] = {
        {"cut no pixels", [] { return RunStage(kStageCutImage, CutImageParam{0, 0, 0, 0, 0, 0, 0}, Bytes{1}); }},
        {"cut left = pixel", [] { return RunStage(kStageCutImage, CutImageParam{0, 0, 10, 10, 0, 0, 0}, Bytes{1}); }},
        {"cut sum = pixel", [] { return RunStage(kStageCutImage, CutImageParam{1, 0, 10, 4, 6, 0, 0}, Bytes{1}); }},
        {"cut wraps", [] { return RunStage(kStageCutImage, CutImageParam{0, 0, 10, 5, 0xFFFFFFFFu, 0, 0}, Bytes{1}); }},
        {"cut 4-bit", [] { return RunStage(kStageCutImage, CutImageParam{0, 0, 10, 1, 1, 0, 4}, Bytes{1}); }},
        {"cut huge line", [] { return RunStage(kStageCutImage, CutImageParam{0, 0, 0xFFFFFFFFu, 1, 1, 0, 64}, Bytes{1}); }},
        {"cut huge ring", [] { return RunStage(kStageCutImage, CutImageParam{1, 1, 0x10000, 0, 0, 0x10000, 0}, Bytes{1}); }},
        {"line diff 0", [] { return RunStage(kStageLineDifference, LineDifferenceParam{0, {0, 1, 2}}, Bytes{1}); }},
        {"line diff ring", [] { return RunStage(kStageLineDifference, LineDifferenceParam{1000, {0, 0xFFFFFFFFu, 2}}, Bytes{1}); }},
        {"mirror 0", [] { return RunStage(kStageHorizontalMirror, MirrorParam{0, 3}, Bytes{1}); }},
        {"mirror bytes 0", [] { return RunStage(kStageHorizontalMirror, MirrorParam{3, 0}, Bytes{1}); }},
        {"mirror huge", [] { return RunStage(kStageHorizontalMirror, MirrorParam{0x10000, 0x10000}, Bytes{1}); }},
        {"padding src 0", [] { return RunStage(kStageLeftRightPadding, PaddingParam{0, 1, 1, 0}, Bytes{1}); }},
        {"padding huge", [] { return RunStage(kStageLeftRightPadding, PaddingParam{1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}, Bytes{1}); }},
        {"width src 0", [] { return RunStage(kStageModifyWidth, ModifyWidthParam{0, 8, 0}, Bytes{1}); }},
        {"width dst 0", [] { return RunStage(kStageModifyWidth, ModifyWidthParam{8, 0, 0}, Bytes{1}); }},
        {"width dst huge", [] { return RunStage(kStageModifyWidth, ModifyWidthParam{8, 0x80000000u, 0}, Bytes{1}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainResult r = c.run();
        EXPECT_FALSE(r.initOk);
        EXPECT_EQ(r.error, RZ_ERR_PARAMETER);
    }
}

TEST(GeometryStages, OutputsTooLargeForABlockFailTheBlock) {
    // One source byte a line, a quarter gigabyte out per line: the block fails, nothing is written.
    const ChainResult r = RunStage(kStageModifyWidth, ModifyWidthParam{1, 0x10000000u, 0}, Bytes(8, 1));
    EXPECT_TRUE(r.initOk);
    EXPECT_FALSE(r.runOk);
    EXPECT_EQ(r.error, RZ_ERR_NO_MEMORY);
}

TEST(GeometryStages, RingAllocationFailureFailsSetUp) {
    for (unsigned long n = 0; n < 8; ++n) {
        FailAllocation fail(n);
        const ChainResult r = RunStage(kStageCutImage, CutImageParam{0, 1, 8, 0, 0, 2, 0}, Bytes(16, 1));
        if (r.initOk) break;
        EXPECT_EQ(r.error, RZ_ERR_NO_MEMORY);
    }
}

}  // namespace
