// Content search: profile counting, range search and the whole procedure on a page.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/JPGContentSearch.h"

namespace {

struct Range { int32_t rc, pos1, pos2; };
Range position(std::vector<int32_t> profile, int32_t step, int32_t threshold, int32_t minLength) {
    // The profile alone in a heap block of its size, so a read beyond it shows under ASan.
    int32_t* exact = static_cast<int32_t*>(malloc(profile.size() * sizeof(int32_t)));
    memcpy(exact, profile.data(), profile.size() * sizeof(int32_t));
    Range r{};
    r.rc = jpgGetPosition(exact, static_cast<int32_t>(profile.size()), step, threshold, minLength, &r.pos1, &r.pos2);
    free(exact);
    return r;
}

}  // namespace

TEST(ContentSearch, GetPositionRanges) {
    struct Case { std::vector<int32_t> profile; int32_t step, threshold, minLength; Range want; };
    const Case cases[] = {
        {std::vector<int32_t>(10, 0), 0, 1, 1, {1, 0, 10}},
        {{0, 0, 5, 5, 5, 0, 0, 0, 0, 0}, 0, 5, 2, {1, 2, 5}},
        {{0, 0, 5, 5, 5, 0, 0, 0, 0, 0}, 0, 5, 4, {1, 0, 10}},
        {{0, 0, 3, 0, 0}, 1, 3, 1, {1, 1, 4}},
        // Windows wider than the profile read nothing outside it.
        {{1, 0, 0}, 50, 1, 1, {1, 0, 3}},
        {{0, 0, 0, 0, 7}, 2, 7, 1, {1, 2, 5}},
        {{4}, 1000, 5, 1, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        Range r = position(c.profile, c.step, c.threshold, c.minLength);
        EXPECT_EQ(r.rc, c.want.rc);
        EXPECT_EQ(r.pos1, c.want.pos1) << c.profile.size() << "/" << c.step;
        EXPECT_EQ(r.pos2, c.want.pos2) << c.profile.size() << "/" << c.step;
    }
    int32_t p1 = 9, p2 = 9, profile[3] = {};
    EXPECT_EQ(jpgGetPosition(profile, 3, -1, 1, 1, &p1, &p2), -2);
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 3);
    EXPECT_EQ(jpgGetPosition(nullptr, 3, 0, 1, 1, &p1, &p2), -2);
    EXPECT_EQ(jpgGetPosition(profile, 3, 0, 1, 0, &p1, &p2), -2);
}

TEST(ContentSearch, HistogramCountsEdgesAgainstTheLineBelow) {
    // A white grey page with one black line, no background profile: the line and the one lStep above
    // it count in every column.
    const int32_t w = 40, h = 64, step = 3;
    std::vector<uint8_t> page(size_t(w) * h, 250);
    memset(&page[size_t(30) * w], 0, w);
    std::vector<int32_t> cols(w, 0), rowsProfile(h, 0);
    ASSERT_EQ(jpgPositionHistogram(page.data(), 8, 1, 0, w, h, w, 100, 100, 0, h, step, cols.data(),
                                   rowsProfile.data(), nullptr),
              1);
    for (int32_t y = 0; y < h; ++y) EXPECT_EQ(rowsProfile[y], (y == 30 || y == 27) ? w : 0) << y;
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(cols[x], 2);
    // A uniform page counts nothing; a strip at lHeight - lStep changes nothing.
    std::vector<uint8_t> flat(size_t(w) * h, 128);
    std::vector<int32_t> c2(w, 0), r2(h, 0);
    ASSERT_EQ(jpgPositionHistogram(flat.data(), 8, 1, 0, w, h, w, 100, 100, 0, h, step, c2.data(), r2.data(), nullptr), 1);
    EXPECT_EQ(c2, std::vector<int32_t>(w, 0));
    ASSERT_EQ(jpgPositionHistogram(nullptr, 8, 1, 0, w, h, w, 100, 100, h - step, 16, step, nullptr, nullptr, nullptr), 1);
}

TEST(ContentSearch, HistogramRefusals) {
    std::vector<uint8_t> px(16 * 16 * 4, 0);
    std::vector<int32_t> cols(16), rowsProfile(16);
    struct Case { int32_t bpp, seq, bpl, xres, strip, step; };
    const Case cases[] = {{2, 0, 64, 100, 16, 1},  {3, 5, 48, 100, 16, 1},  // X,R,G,B in 3 bytes
                          {3, 1, 47, 100, 16, 1},  {4, 1, 64, 0, 16, 1},
                          {4, 1, 64, 100, 1, 1},   {4, 1, 64, 100, 16, 0}, {4, 9, 64, 100, 16, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(jpgPositionHistogram(px.data(), 8, c.bpp, c.seq, 16, 16, c.bpl, c.xres, 100, 0, c.strip, c.step,
                                       cols.data(), rowsProfile.data(), nullptr),
                  -2)
            << c.bpp << "/" << c.seq;
    EXPECT_EQ(jpgPositionHistogram(px.data(), 8, 3, 3, 16, 16, 48, 100, 100, 0, 16, 1, cols.data(),
                                   rowsProfile.data(), nullptr),
              1);
}

TEST(ContentSearch, FindsABoxOnAWhitePage) {
    // A 3 x 4 inch box of printed texture on a white letter page, colour (B,G,R,X pixels) and grey.
    for (int32_t dpi : {100, 200, 300}) {
        for (int32_t bpp : {1, 4}) {
            const int32_t w = dpi * 17 / 2, h = dpi * 11, bpl = w * bpp;
            const int32_t left = dpi * 2, top = dpi * 3, right = left + 3 * dpi, bottom = top + 4 * dpi;
            std::vector<uint8_t> page(size_t(bpl) * h, 0xF4);
            // A dark shadow down the left edge is not background: its columns are left out of the
            // background test, so they do not widen the box.
            for (int32_t y = 0; y < h; ++y) memset(&page[size_t(y) * bpl], 30, size_t(dpi / 4) * bpp);
            for (int32_t y = top; y < bottom; ++y)
                for (int32_t x = left; x < right; ++x) {
                    const uint8_t v = ((x / 7 + y / 5) % 3) ? 60 : 170;
                    for (int32_t k = 0; k < bpp; ++k) page[size_t(y) * bpl + size_t(x) * bpp + k] = v;
                }
            JPGContentSearch s;
            int32_t status = 1;
            ASSERT_EQ(jpgContentSearchBegin(&s, w, h, dpi, dpi, &status), 0);
            for (int32_t y = 0; y < h; y += kContentSearchStrip)
                ASSERT_EQ(jpgContentSearchAddStrip(&s, &page[size_t(y) * bpl], bpp, bpp == 4 ? 4 : 0, bpl, y,
                                                   jpgContentSearchStripLines(y, h), &status),
                          0);
            int32_t t = -1, l = -1, r = -1, b = -1;
            ASSERT_EQ(jpgContentSearchEnd(&s, &t, &l, &r, &b, &status), 0);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(s.profiles, nullptr);
            // The line lStep above an edge counts too, and the window adds lStep on either side.
            const int32_t step = dpi <= 150 ? 1 : 3, window = 2 * step;
            EXPECT_NEAR(l, left, window) << dpi;
            EXPECT_NEAR(r, right, window) << dpi;
            EXPECT_NEAR(t, top, window) << dpi;
            EXPECT_NEAR(b, bottom, window) << dpi;
        }
    }
}

TEST(ContentSearch, StripLinesAndFailures) {
    EXPECT_EQ(jpgContentSearchStripLines(0, 1000), 128);
    EXPECT_EQ(jpgContentSearchStripLines(896, 1000), 112);
    EXPECT_EQ(jpgContentSearchStripLines(896, 1001), 112);
    EXPECT_EQ(jpgContentSearchStripLines(992, 1001), 16);
    JPGContentSearch s;
    int32_t status = 0;
    ASSERT_EQ(jpgContentSearchBegin(&s, 16, 16, 0, 100, &status), 0);
    std::vector<uint8_t> px(256);
    EXPECT_EQ(jpgContentSearchAddStrip(&s, px.data(), 1, 0, 16, 0, 16, &status), -4005);  // x resolution 0
    EXPECT_EQ(status, -1015);
    jpgContentSearchFree(&s);
    EXPECT_EQ(jpgContentSearchBegin(&s, 0, 16, 100, 100, &status), -4001);
    EXPECT_EQ(status, -1012);
}
