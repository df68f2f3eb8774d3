// Tall JPEG pages encoded in stripes: the plan, and the joined stream as any decoder reads it.
#include <gtest/gtest.h>

#include "jpeg_decode.h"
#include "sim/generated_page.h"
#include "sim/jpeg_page_stream.h"
#include "sim/jpeg_stripes.h"

using namespace simtest;

namespace {
struct PlanRow {
    uint32_t pixels, lines, components;
    uint8_t subFormat;
    uint32_t count, stripeLines;
    uint16_t interval;
};

TEST(JpegStripes, PlanCutsWholeGroupsOfEightMcuRows) {
    const PlanRow rows[] = {
        {2544, 3300, 1, 4, 4, 832, 318},  // Letter gray at 300 dpi: MCU 8x8
        {2544, 3300, 3, 1, 4, 896, 159},  // 4:2:0, MCU 16x16: stripes of 128-line groups
        {2550, 1100, 3, 2, 2, 576, 160},  // 4:2:2, MCU 16x8
        {100, 1024, 3, 3, 2, 512, 13},    // 4:4:4, MCU 8x8; two stripes' worth exactly
        {5100, 6600, 3, 1, 4, 1664, 319}, // 600 dpi: no more stripes than encoder threads
        {100, 1023, 1, 4, 1, 1023, 0},    // under two stripes' worth: whole
        {8, 600, 1, 4, 1, 600, 0},
    };
    for (const PlanRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.pixels) + "x" + std::to_string(r.lines) + " sub-format " +
                     std::to_string(r.subFormat));
        const sim::JpegStripePlan p = sim::PlanJpegStripes(r.pixels, r.lines, r.components, r.subFormat);
        EXPECT_EQ(p.count, r.count);
        EXPECT_EQ(p.lines, r.stripeLines);
        EXPECT_EQ(p.restartInterval, r.interval);
        uint32_t first = 0, n = 0, covered = 0;
        for (uint32_t i = 0; i < p.count; ++i) {
            p.Range(i, r.lines, &first, &n);
            EXPECT_EQ(first, covered);
            EXPECT_GT(n, 0u);
            covered += n;
        }
        EXPECT_EQ(covered, r.lines);
    }
}

// The restart markers of a stream's entropy-coded data, in order (n of RSTn).
std::vector<int> RestartMarkers(const std::vector<uint8_t>& j) {
    std::vector<int> out;
    for (size_t p = sim::EntropyDataOffset(j); p + 1 < j.size(); ++p)
        if (j[p] == 0xFF && j[p + 1] >= 0xD0 && j[p + 1] <= 0xD7) out.push_back(j[p + 1] - 0xD0);
    return out;
}

// A striped page decodes, with no decoder warning, to the very pixels of the page coded
// whole: restart markers cycle RST0..RST7 across the joins, one after every MCU row.
TEST(JpegStripes, JoinedStreamIsThePageCodedWhole) {
    struct Row {
        uint32_t pixels, lines, components;
        uint8_t subFormat;
    };
    const Row rows[] = {{200, 1100, 1, 4}, {203, 1700, 3, 1}, {120, 2100, 3, 2}, {64, 1030, 3, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.pixels) + "x" + std::to_string(r.lines) + " sub-format " +
                     std::to_string(r.subFormat));
        const sim::GeneratedPage page(3, 1, 0);
        std::vector<uint8_t> striped;
        ASSERT_TRUE(sim::EncodeJpeg(page, r.pixels, r.lines, r.components, r.subFormat, sim::JpegTables{}, &striped));
        const sim::JpegStripePlan plan = sim::PlanJpegStripes(r.pixels, r.lines, r.components, r.subFormat);
        ASSERT_GT(plan.count, 1u);
        const sim::JpegLineDrawer draw = sim::PageLineDrawer(page, r.pixels, r.components);
        sim::PageBytes whole;
        ASSERT_TRUE(sim::EncodeJpegStripe(draw, sim::WholeJpegPage(r.lines), 0, r.pixels, r.lines, r.components,
                                          r.subFormat, sim::JpegTables{}, &whole));
        const Decoded a = Decode(striped), b = Decode(std::vector<uint8_t>(whole.begin(), whole.end()));
        ASSERT_TRUE(a.ok);
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(a.warnings, 0);
        EXPECT_EQ(a.width, r.pixels);
        EXPECT_EQ(a.height, r.lines);
        EXPECT_EQ(a.restartInterval, plan.restartInterval);
        EXPECT_EQ(b.restartInterval, 0);
        EXPECT_TRUE(a.pixels == b.pixels);
        const uint32_t mcuH = r.components == 3 && r.subFormat == 1 ? 16 : 8;
        const std::vector<int> markers = RestartMarkers(striped);
        ASSERT_EQ(markers.size(), (r.lines + mcuH - 1) / mcuH - 1);
        for (size_t i = 0; i < markers.size(); ++i) ASSERT_EQ(markers[i], int(i % 8)) << "marker " << i;
    }
}

TEST(JpegStripes, AStripeThatIsNoCompleteStreamFailsTheJoin) {
    const sim::GeneratedPage page(0, 0, 0);
    const sim::JpegStripePlan plan = sim::PlanJpegStripes(64, 1100, 1, 4);
    ASSERT_EQ(plan.count, 2u);
    const sim::JpegLineDrawer draw = sim::PageLineDrawer(page, 64, 1);
    std::vector<sim::PageBytes> stripes(2);
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(sim::EncodeJpegStripe(draw, plan, i, 64, 1100, 1, 4, sim::JpegTables{}, &stripes[i]));
    stripes[1].resize(stripes[1].size() - 1);  // its end marker cut
    sim::PageBytes out(3, 0xAA);
    EXPECT_FALSE(sim::JoinJpegStripes(&stripes, 1100, &out));
    EXPECT_EQ(out.size(), 3u);
}
}  // namespace
