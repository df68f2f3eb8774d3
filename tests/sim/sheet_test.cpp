// Image data: generated and PNM pages read block by block, page ends inside a block and
// at its boundary, simplex and alternating duplex streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sim/pnm_image.h"
#include "sim/window_view.h"
#include "sim_fixture.h"
#include "support/temp_env.h"

using namespace simtest;

namespace {
// Reads a side's page with blocks of `block` bytes; stops at the page event.
struct PageRead {
    std::vector<uint8_t> bytes;
    std::vector<Transaction> reads;
};
PageRead ReadPage(Host& h, uint32_t block, uint32_t maxReads = 10000) {
    PageRead p;
    for (uint32_t i = 0; i < maxReads; ++i) {
        Transaction t = h.Run(ReadCmd(0, block), block);
        p.reads.push_back(t);
        if (t.in.size() != block) break;
        if (t.Good()) {
            p.bytes.insert(p.bytes.end(), t.in.begin(), t.in.end());
            continue;
        }
        if (t.CheckCondition()) p.bytes.insert(p.bytes.end(), t.in.begin(), t.in.begin() + std::min<uint32_t>(t.Info(), block));
        break;
    }
    return p;
}

class TempDir : public rztest::TempDir {
public:
    void Write(const std::string& name, const std::string& bytes) { rztest::WriteFile(file(name), bytes); }
    const std::string& Path() const { return path(); }
    std::vector<std::string> files_;
};
}  // namespace

TEST_F(SimTest, GeneratedPageEndsInsideTheLastBlock) {
    WindowSpec s;  // gray 8, 100 px, 50 lines: 5000 bytes
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    PageRead p = ReadPage(H(), 1500);
    ASSERT_EQ(p.reads.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(p.reads[i].Good());
    const Transaction& last = p.reads.back();
    ASSERT_TRUE(last.CheckCondition());
    ASSERT_EQ(last.in.size(), 1500u);  // the full length, filler after the valid bytes
    EXPECT_EQ(last.sense[5], 0);
    EXPECT_EQ(last.Ascq(), 0x8004);
    EXPECT_EQ(last.Info(), 500u);
    EXPECT_EQ(last.Be32At(19), 100u);   // width
    EXPECT_EQ(last.Be32At(23), 50u);    // height
    EXPECT_EQ(last.Be32At(27), 5000u);  // size
    EXPECT_EQ(last.Be32At(33), 100u);   // bytes per line
    EXPECT_EQ(last.Be32At(37), 0x10u);  // image type
    EXPECT_EQ(p.bytes, ExpectedPage(0, 0, s, 50));
    // READ storage is reused: the filler must still be zeros, not an earlier block's bytes.
    auto zeros = [](const std::vector<uint8_t>& v, size_t from) {
        return std::all_of(v.begin() + from, v.end(), [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zeros(last.in, 500));
    // After the end the scanner repeats it with nothing valid.
    Transaction again = H().Run(ReadCmd(0, 100), 100);
    EXPECT_TRUE(zeros(again.in, 0));
    ASSERT_TRUE(again.CheckCondition());
    EXPECT_EQ(again.Ascq(), 0x8004);
    EXPECT_EQ(again.Info(), 0u);
    // The image information block tells the last page.
    Transaction info = H().Run(ReadCmd(0x43, 36), 36);
    ASSERT_TRUE(info.Good());
    EXPECT_EQ(info.in[7], 100);
    EXPECT_EQ(info.in[11], 50);
}

TEST_F(SimTest, GeneratedPageEndsAtTheBlockBoundary) {
    WindowSpec s;
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    PageRead p = ReadPage(H(), 1000);
    ASSERT_EQ(p.reads.size(), 5u);
    ASSERT_TRUE(p.reads.back().CheckCondition());
    EXPECT_EQ(p.reads.back().Ascq(), 0x8004);
    EXPECT_EQ(p.reads.back().Info(), 1000u);
    EXPECT_EQ(p.bytes, ExpectedPage(0, 0, s, 50));
}

TEST_F(SimTest, SheetsFollowInFeedOrderWithTheirOwnPixels) {
    sim::ScannerConfig cfg;
    cfg.sheets = 3;
    Make(cfg);
    WindowSpec s;
    s.bitsPerPixel = 24;
    s.imageType = 0x80;
    s.pixelNum = 33;
    s.lineNum = 7;
    ASSERT_TRUE(SetWindow(s).Good());
    for (uint32_t sheet = 0; sheet < 3; ++sheet) {
        ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
        EXPECT_EQ(ReadPage(H(), 256).bytes, ExpectedPage(sheet, 0, s, 7)) << sheet;
        ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
    }
    EXPECT_EQ(scanner_->SheetsFed(), 3u);
    Transaction empty = H().Run(ReserveCmd(0), 0);
    ASSERT_TRUE(empty.CheckCondition());
    EXPECT_EQ(empty.Ascq(), 0x8003);
}

TEST_F(SimTest, ReleaseMidPageEjectsTheRest) {
    ASSERT_TRUE(SetWindow(WindowSpec{}).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    ASSERT_TRUE(H().Run(ReadCmd(0, 1000), 1000).Good());
    ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
    Transaction t = H().Run(ReadCmd(0, 1000), 1000);
    ASSERT_TRUE(t.CheckCondition());
    EXPECT_EQ(t.Ascq(), 0x8003);
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    EXPECT_EQ(ReadPage(H(), 5000).bytes, ExpectedPage(1, 0, WindowSpec{}, 50));
}

TEST(PageRendering, DepthsAsDocumented) {
    const uint32_t sheet = 3, side = 1, y = 9;
    auto sample = [&](uint32_t x, uint32_t c) { return sim::GeneratedSample(sheet, side, x, y, c); };
    uint8_t out[300 * 6];
    sim::RenderGeneratedLine(sheet, side, y, 20, 1, out);
    for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ((out[x / 8] >> (7 - x % 8)) & 1, sample(x, 0) < 128 ? 1 : 0);
    sim::RenderGeneratedLine(sheet, side, y, 10, 4, out);
    EXPECT_EQ(out[0], (sample(0, 0) & 0xF0) | (sample(1, 0) >> 4));
    EXPECT_EQ(out[4] >> 4, sample(8, 0) >> 4);
    sim::RenderGeneratedLine(sheet, side, y, 5, 16, out);
    EXPECT_EQ(out[8], sample(4, 0));
    EXPECT_EQ(out[9], sample(4, 0));
    sim::RenderGeneratedLine(sheet, side, y, 5, 24, out);
    EXPECT_EQ(out[3 * 4 + 2], sample(4, 2));
    sim::RenderGeneratedLine(sheet, side, y, 64, 24, out);
    for (uint32_t x = 0; x < 64; ++x)
        for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(out[3 * x + c], sample(x, c)) << x;
    sim::RenderGeneratedLine(sheet, side, y, 300, 8, out);
    for (uint32_t x = 0; x < 300; ++x) ASSERT_EQ(out[x], sample(x, 0)) << x;
    sim::RenderGeneratedLine(sheet, side, y, 5, 48, out);
    EXPECT_EQ(out[6 * 2 + 2], sample(2, 1));
    // Front and rear, and two sheets, differ everywhere a test could mix them up.
    EXPECT_NE(sim::GeneratedSample(0, 0, 5, 5, 0), sim::GeneratedSample(0, 1, 5, 5, 0));
    EXPECT_NE(sim::GeneratedSample(0, 0, 5, 5, 0), sim::GeneratedSample(1, 0, 5, 5, 0));
    EXPECT_NE(sim::GeneratedSample(0, 0, 5, 5, 0), sim::GeneratedSample(0, 0, 6, 5, 0));
    EXPECT_NE(sim::GeneratedSample(0, 0, 5, 5, 0), sim::GeneratedSample(0, 0, 5, 6, 0));
}

namespace {
// The slow reference: a page seen only through its samples, one call each.
class PerSample : public sim::PageImage {
public:
    explicit PerSample(const sim::PageImage& page) : page_(page) {}
    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override { return page_.Sample(x, y, c); }
    uint32_t Height() const override { return page_.Height(); }

private:
    const sim::PageImage& page_;
};

// Every depth, odd widths and lines around the sample wrap: whole-line drawing gives the
// bytes the per-sample formula gives. One page object serves all widths, so a line drawn
// for an earlier width or depth cannot leak into the next.
void ExpectRowsMatchSamples(const sim::PageImage& page, const std::vector<uint32_t>& widths,
                            const std::vector<uint32_t>& lines) {
    const PerSample ref(page);
    for (uint32_t bpp : {1u, 4u, 8u, 16u, 24u, 32u, 48u})
        for (uint32_t w : widths)
            for (uint32_t y : lines) {
                const size_t n = size_t(sim::LineBytes(w, bpp));
                std::vector<uint8_t> fast(n + 1, 0xA5), slow(n + 1, 0x5A);
                sim::RenderLine(page, y, w, bpp, fast.data());
                sim::RenderLine(ref, y, w, bpp, slow.data());
                ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + n, slow.begin())) << bpp << " " << w << " " << y;
                ASSERT_EQ(fast[n], 0xA5) << "wrote past the line: " << bpp << " " << w;
            }
}
}  // namespace

TEST(PageRendering, WholeLinesEqualPerSample) {
    for (uint32_t sheet : {0u, 5u})
        for (uint32_t side : {0u, 1u})
            ExpectRowsMatchSamples(sim::GeneratedPage(sheet, side, 0), {1, 7, 13, 255, 257, 2545}, {0, 1, 127, 128, 301});
    std::string err;
    auto gray = sim::PnmImage::Parse(std::vector<uint8_t>{'P', '5', ' ', '3', ' ', '2', ' ', '2', '5', '5', ' ', 1, 2, 3,
                                                          4, 5, 6},
                                     &err);
    auto colour = sim::PnmImage::Parse(std::vector<uint8_t>{'P', '6', ' ', '2', ' ', '1', ' ', '2', '5', '5', ' ', 10,
                                                            200, 30, 140, 50, 60},
                                       &err);
    ASSERT_TRUE(gray && colour) << err;
    // Narrower and wider than the picture, and lines past its end (white).
    ExpectRowsMatchSamples(*gray, {1, 2, 3, 5, 17}, {0, 1, 2, 9});
    ExpectRowsMatchSamples(*colour, {1, 2, 5, 17}, {0, 1});
    // A window's view (offset, plane) draws whole rows of its own.
    for (uint32_t imageType : {0x10u, 0x400u, 0x800u}) {
        sim::ScanWindow w;
        w.left = 7;
        w.top = 3;
        w.xRes = w.yRes = 300;
        w.bitsPerPixel = 8;
        w.imageType = imageType;
        ExpectRowsMatchSamples(*sim::WindowView(std::unique_ptr<sim::PageImage>(new sim::GeneratedPage(2, 1, 0)), w),
                               {1, 7, 255, 257}, {0, 1, 127, 128});
    }
}

TEST(PnmImage, ParsesEachKindAndRefusesBadFiles) {
    std::string err;
    auto p5 = sim::PnmImage::Parse(std::vector<uint8_t>{'P', '5', '\n', '#', 'c', '\n', '2', ' ', '2', '\n', '2', '5',
                                                        '5', '\n', 10, 20, 30, 40},
                                   &err);
    ASSERT_TRUE(p5) << err;
    EXPECT_EQ(p5->Sample(1, 1, 0), 40);
    EXPECT_EQ(p5->Sample(2, 0, 0), 255);  // outside: white
    auto p6 = sim::PnmImage::Parse(std::vector<uint8_t>{'P', '6', ' ', '1', ' ', '1', ' ', '2', '5', '5', ' ', 1, 2, 3},
                                   &err);
    ASSERT_TRUE(p6) << err;
    EXPECT_EQ(p6->Sample(0, 0, 2), 3);
    auto p4 = sim::PnmImage::Parse(std::vector<uint8_t>{'P', '4', ' ', '9', ' ', '1', '\n', 0x80, 0x80}, &err);
    ASSERT_TRUE(p4) << err;
    EXPECT_EQ(p4->Sample(0, 0, 0), 0);
    EXPECT_EQ(p4->Sample(1, 0, 0), 255);
    EXPECT_EQ(p4->Sample(8, 0, 0), 0);
    auto p16 = sim::PnmImage::Parse(std::vector<uint8_t>{'P', '5', ' ', '1', ' ', '1', ' ', '6', '5', '5', '3', '5', ' ',
                                                         0xFF, 0xFF},
                                    &err);
    ASSERT_TRUE(p16) << err;
    EXPECT_EQ(p16->Sample(0, 0, 0), 255);
    const std::vector<std::vector<uint8_t>> bad = {
        {'P', '3', ' ', '1', ' ', '1', ' ', '1', ' ', '0'},
        {'P', '5', ' ', '2', ' ', '2', ' ', '2', '5', '5', ' ', 1, 2, 3},       // short raster
        {'P', '5', ' ', '0', ' ', '2', ' ', '2', '5', '5', ' '},                // zero width
        {'P', '5', ' ', '9', '9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9', '9', ' ', '2', '5', '5', ' '},
        {'P', '5'},
    };
    for (const auto& b : bad) EXPECT_FALSE(sim::PnmImage::Parse(b, &err));
}

TEST_F(SimTest, PnmDirectoryPagesInNameOrder) {
    TempDir dir;
    // Written out of order; "a" files come first. A non-PNM file is ignored.
    dir.Write("b.pgm", std::string("P5 4 2 255\n") + std::string("\x10\x20\x30\x40\x50\x60\x70\x80", 8));
    dir.Write("a.ppm", std::string("P6 2 1 255\n") + std::string("\x01\x02\x03\x04\x05\x06", 6));
    dir.Write("notes.txt", "hello");
    sim::ScannerConfig cfg;
    cfg.pagesDir = dir.Path();
    Make(cfg);
    EXPECT_EQ(scanner_->PaperLeft(), 2u);
    WindowSpec s;
    s.pixelNum = 4;
    s.lineNum = 2;
    s.bitsPerPixel = 24;
    s.imageType = 0x80;
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    const std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6, 255, 255, 255, 255, 255, 255,
                                        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(ReadPage(H(), 24).bytes, first);
    ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
    s.bitsPerPixel = 8;
    s.imageType = 0x10;
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    EXPECT_EQ(ReadPage(H(), 8).bytes, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}));
    ASSERT_TRUE(H().Run(Cmd(0xE7), 0).Good());
    EXPECT_EQ(scanner_->PaperLeft(), 0u);
    scanner_->LoadPaper(0);  // puts the directory's stack back
    EXPECT_EQ(scanner_->PaperLeft(), 2u);
}

TEST_F(SimTest, PnmPageOfUnknownLengthEndsWithThePicture) {
    TempDir dir;
    dir.Write("p1.pgm", std::string("P5 2 3 255\n") + std::string("\x01\x02\x03\x04\x05\x06", 6));
    sim::ScannerConfig cfg;
    cfg.pagesDir = dir.Path();
    Make(cfg);
    WindowSpec s;
    s.pixelNum = 2;
    s.lineNum = 0xFFFFFFFF;
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    PageRead p = ReadPage(H(), 4);
    EXPECT_EQ(p.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(p.reads.back().Info(), 2u);
    EXPECT_EQ(p.reads.back().Be32At(23), 3u);
}

TEST_F(SimTest, DuplexReadsAlternateSidesUntilEachEnds) {
    // Front 2 lines, back 4 lines of 4 gray pixels: after the front ends only the back follows.
    TempDir dir;
    dir.Write("1.pgm", std::string("P5 4 2 255\n") + std::string(8, '\x11'));
    dir.Write("2.pgm", std::string("P5 4 4 255\n") + std::string(16, '\x22'));
    sim::ScannerConfig cfg;
    cfg.pagesDir = dir.Path();
    Make(cfg);
    EXPECT_EQ(scanner_->PaperLeft(), 2u);  // without a window: simplex count
    WindowSpec s;
    s.pixelNum = 4;
    s.lineNum = 0xFFFFFFFF;
    s.scanMethod = 4;
    ASSERT_TRUE(SetWindow(s).Good());
    EXPECT_EQ(scanner_->PaperLeft(), 1u);  // duplex: the two files are one sheet
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    std::vector<std::pair<uint8_t, uint32_t>> seen;  // (first byte, status) per read
    for (int i = 0; i < 6; ++i) {
        Transaction t = H().Run(ReadCmd(0, 4), 4);
        seen.push_back({t.in[0], t.CheckCondition() ? t.Info() + 1000 : 0});
        if (t.CheckCondition() && t.in[0] == 0x22) break;
    }
    const std::vector<std::pair<uint8_t, uint32_t>> want = {
        {0x11, 0}, {0x22, 0}, {0x11, 1004}, {0x22, 0}, {0x22, 0}, {0x22, 1004}};
    EXPECT_EQ(seen, want);
}

TEST_F(SimTest, RearOnlyMethodScansTheBack) {
    WindowSpec s;
    s.scanMethod = 5;
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    EXPECT_EQ(ReadPage(H(), 5000).bytes, ExpectedPage(0, 1, s, 50));
}

TEST_F(SimTest, ContinuousPagesCarryTheNextStartAfterTheEnd) {
    sim::ScannerConfig cfg;
    cfg.sheets = 3;
    Make(cfg);
    WindowSpec s;  // 5000 bytes a page
    auto w = MakeWindow(s);
    w[62] |= 0x01;  // continuous
    w[63] &= ~0x01;
    ASSERT_TRUE(H().Run(WindowCmd(), 0, w).Good());
    ASSERT_TRUE(scanner_->Window().Continuous());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    std::vector<uint8_t> stream;
    std::vector<uint32_t> ends;  // stream offsets where the scanner said a page ended
    std::vector<int> paper;      // the media check after each end: a started sheet is paper
    auto media = Cmd(0xE8);
    media[10] = 5;
    for (int i = 0; i < 5; ++i) {
        Transaction t = H().Run(ReadCmd(0, 3000), 3000);
        ASSERT_EQ(t.in.size(), 3000u);
        if (t.CheckCondition()) {
            ASSERT_EQ(t.Ascq(), 0x8004);
            ends.push_back(uint32_t(stream.size() + t.Info()));
            paper.push_back(H().Run(media, 5).in[4] & 1);
        }
        stream.insert(stream.end(), t.in.begin(), t.in.end());
    }
    EXPECT_EQ(ends, (std::vector<uint32_t>{5000, 10000, 15000}));
    EXPECT_EQ(paper, (std::vector<int>{1, 1, 0}));
    std::vector<uint8_t> want;
    for (uint32_t sheet = 0; sheet < 3; ++sheet) {
        auto p = ExpectedPage(sheet, 0, s, 50);
        want.insert(want.end(), p.begin(), p.end());
    }
    EXPECT_EQ(stream, want);
    EXPECT_EQ(scanner_->SheetsFed(), 3u);
    Transaction after = H().Run(ReadCmd(0, 3000), 3000);
    ASSERT_TRUE(after.CheckCondition());
    EXPECT_EQ(after.Info(), 0u);
}

// A continuous READ that a fault fails draws in no next sheet, even where it ends the page:
// the host received no byte of it, so the sheet stays in the feeder for the next job. A
// good READ there carries the next sheet's start as before.
TEST_F(SimTest, ContinuousReadThatFailsDrawsInNoNextSheet) {
    for (const char* fault : {"jam op=read type=0 sheet=0 skip=1", "check op=read type=0 sheet=0 skip=1 key=3 asc=0x44",
                              "short op=read type=0 sheet=0 skip=1", ""}) {
        SCOPED_TRACE(fault);
        sim::ScannerConfig cfg;
        cfg.sheets = 3;
        Make(cfg);
        WindowSpec s;  // 5000 bytes a page: the second READ ends it
        auto w = MakeWindow(s);
        w[62] |= 0x01;  // continuous
        w[63] &= ~0x01;
        ASSERT_TRUE(H().Run(WindowCmd(), 0, w).Good());
        ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
        std::string why;
        if (*fault) {
            ASSERT_TRUE(scanner_->InjectFault(fault, &why)) << why;
        }
        H().Run(ReadCmd(0, 3000), 3000);
        H().Run(ReadCmd(0, 3000), 3000);
        EXPECT_EQ(scanner_->SheetsFed(), *fault ? 1u : 2u);
    }
}

// Continuous pages of every size against the READ, read by a host as the protocol has it:
// a READ ends at most one page, with `Info` valid bytes; after a page end the media check
// tells whether the rest of the READ is the next page's start (paper) or filler (the stream
// ended: the host releases the unit and starts again with a reserve while sheets are left).
// Every page the host so cuts is one sheet, whole; a sheet too short to start in the rest
// of a READ stays in the feeder until the next reserve.
TEST_F(SimTest, ContinuousReadsEndOnePageAndCarryOnlyItsSuccessorsStart) {
    struct Case {
        const char* name;
        uint32_t lines, sheets, readLines;
        std::vector<uint32_t> endInfo;   // the valid bytes (in lines) each reported end had
        std::vector<int> paper;          // the media check after each end
    };
    const Case cases[] = {
        // 50-line pages, 30-line READs: ends inside READs, the next start carried.
        {"longer_than_a_read", 50, 3, 30, {20, 10, 30}, {1, 1, 0}},
        // 20-line pages: the third page fills the rest of the READ that ends the second and
        // ends with the next READ, before any data.
        {"rest_filled_exactly", 20, 3, 30, {20, 10, 0}, {1, 1, 0}},
        // The same with a fourth sheet: it would end inside that READ, so the stream stops;
        // the fourth sheet comes after a new reserve.
        {"stream_stops", 20, 4, 30, {20, 10, 0, 20}, {1, 1, 0, 0}},
        // 10-line pages: each would end inside the READ that ends the one before.
        {"three_a_read", 10, 3, 30, {10, 10, 10}, {0, 0, 0}},
        {"one_a_read", 30, 2, 30, {30, 30}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ScannerConfig cfg;
        cfg.sheets = c.sheets;
        Make(cfg);
        WindowSpec spec;
        spec.lineNum = c.lines;
        const uint32_t bpl = spec.pixelNum, read = c.readLines * bpl;
        auto w = MakeWindow(spec);
        w[62] |= 0x01;  // continuous
        w[63] &= ~0x01;
        ASSERT_TRUE(H().Run(WindowCmd(), 0, w).Good());
        ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
        auto media = Cmd(0xE8);
        media[10] = 5;
        std::vector<std::vector<uint8_t>> pages;
        std::vector<uint8_t> page;
        std::vector<uint32_t> endInfo;
        std::vector<int> paper;
        for (int reads = 0; reads < 20 && pages.size() < c.sheets; ++reads) {
            Transaction t = H().Run(ReadCmd(0, read), read);
            ASSERT_EQ(t.in.size(), read);
            if (t.Good()) {
                page.insert(page.end(), t.in.begin(), t.in.end());
                continue;
            }
            ASSERT_TRUE(t.CheckCondition());
            ASSERT_EQ(t.Ascq(), 0x8004);
            ASSERT_LE(t.Info(), read);
            ASSERT_EQ(t.Info() % bpl, 0u);
            endInfo.push_back(t.Info() / bpl);
            page.insert(page.end(), t.in.begin(), t.in.begin() + t.Info());
            pages.push_back(std::move(page));
            page.clear();
            paper.push_back(H().Run(media, 5).in[4] & 1);
            if (paper.back()) {
                page.assign(t.in.begin() + t.Info(), t.in.end());
            } else if (scanner_->PaperLeft() > 0) {
                auto release = Cmd(0xE7);
                ASSERT_TRUE(H().Run(release, 0).Good());
                EXPECT_EQ(H().Run(media, 5).in[4] & 1, 1) << "the sheet left waits for the next job";
                ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
            }
        }
        EXPECT_EQ(endInfo, c.endInfo);
        EXPECT_EQ(paper, c.paper);
        ASSERT_EQ(pages.size(), c.sheets);
        for (uint32_t sheet = 0; sheet < c.sheets; ++sheet)
            EXPECT_TRUE(pages[sheet] == ExpectedPage(sheet, 0, spec, c.lines)) << "sheet " << sheet;
        EXPECT_EQ(scanner_->SheetsFed(), c.sheets);
    }
}

TEST_F(SimTest, SendImageThenReadItBackInSendReadMode) {
    std::vector<uint8_t> info(36, 0);
    info[0] = kCid >> 8;
    info[1] = kCid & 0xFF;
    info[2] = 100;
    info[3] = 36;
    info[7] = 0x10;  // gray 8
    info[11] = 4;    // width
    info[15] = 3;    // height
    info[19] = 12;   // size
    const std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(H().Run(ReserveCmd(2), 0).Good());
    ASSERT_TRUE(H().Run(ReadCmd(0x9A, 36, 0xAA), 0, info).Good());
    ASSERT_TRUE(H().Run(ReadCmd(0, 12, 0xAA), 0, image).Good());
    ASSERT_TRUE(SetWindow(WindowSpec{}).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(3), 0).Good());
    Transaction t = H().Run(ReadCmd(0, 20), 20);
    ASSERT_TRUE(t.CheckCondition());
    EXPECT_EQ(t.Ascq(), 0x8004);
    EXPECT_EQ(t.Info(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(t.in.begin(), t.in.begin() + 12), sim::SentImage::Processed(image));
    EXPECT_EQ(t.Be32At(19), 4u);
    EXPECT_EQ(t.Be32At(23), 3u);
    EXPECT_EQ(t.Be32At(33), 4u);
    EXPECT_EQ(t.Be32At(37), 0x10u);
    auto release = Cmd(0xE7);
    release[11] = 3;
    ASSERT_TRUE(H().Run(release, 0).Good());
    // Without image reads: the information of the processed image.
    ASSERT_TRUE(H().Run(ReadCmd(0, 12, 0xAA), 0, image).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(3), 0).Good());
    ASSERT_TRUE(H().Run(release, 0).Good());
    Transaction info43 = H().Run(ReadCmd(0x43, 36), 36);
    ASSERT_TRUE(info43.Good());
    EXPECT_EQ(info43.in[7], 4);    // width
    EXPECT_EQ(info43.in[11], 3);   // height
    EXPECT_EQ(info43.in[15], 12);  // size
    EXPECT_EQ(info43.in[21], 4);   // bytes per line
    EXPECT_EQ(info43.in[25], 0x10);
    EXPECT_EQ(scanner_->SheetsFed(), 0u);  // the feeder was never touched
}

// PNM paper has a resolution (300 dpi unless the description sets another): the scanner
// samples it at the window's, each device pixel the average of the paper under its own area.
TEST_F(SimTest, PnmPaperIsSampledAtTheWindowsResolution) {
    TempDir dir;
    // 4 x 2 paper pixels.
    dir.Write("p.pgm", std::string("P5 4 2 255\n") + std::string("\x00\x28\x50\x78\xC8\xA0\x64\x3C", 8));
    struct Case {
        const char* name;
        uint32_t paperDpi;
        uint16_t xRes, yRes;
        uint32_t pixels, lines;
        std::vector<uint8_t> page;
    } cases[] = {
        {"as scanned at its own resolution", 300, 300, 300, 4, 2, {0, 40, 80, 120, 200, 160, 100, 60}},
        {"half: 2 x 2 areas", 300, 150, 150, 2, 1, {100, 90}},
        {"two thirds across: 1.5 paper pixels each, then white beyond the paper", 300, 200, 300, 3, 2,
         {13, 67, 165, 187, 120, 125}},
        {"double: each paper pixel 2 x 2", 300, 600, 600, 8, 4,
         {0, 0, 40, 40, 80, 80, 120, 120, 0, 0, 40, 40, 80, 80, 120, 120,
          200, 200, 160, 160, 100, 100, 60, 60, 200, 200, 160, 160, 100, 100, 60, 60}},
        {"paper of 150 dpi scanned at 300", 150, 300, 300, 8, 2,
         {0, 0, 40, 40, 80, 80, 120, 120, 0, 0, 40, 40, 80, 80, 120, 120}},
        // 1.5 device pixels a paper pixel: every other device pixel straddles an edge.
        {"enlarged by 1.5", 200, 300, 200, 3, 1, {0, 20, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ScannerConfig cfg;
        cfg.pagesDir = dir.Path();
        cfg.pagesDpi = c.paperDpi;
        Make(cfg);
        WindowSpec s;
        s.xRes = c.xRes;
        s.yRes = c.yRes;
        s.pixelNum = c.pixels;
        s.lineNum = c.lines;
        ASSERT_TRUE(SetWindow(s).Good());
        ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
        EXPECT_EQ(ReadPage(H(), 64).bytes, c.page);
    }
}

// A page of open length ends with the paper, measured at the window's resolution.
TEST_F(SimTest, PnmPaperOfUnknownLengthEndsWithThePaperAtAnyResolution) {
    TempDir dir;
    dir.Write("p.pgm", std::string("P5 3 3 255\n") + std::string(9, '\x40'));
    sim::ScannerConfig cfg;
    cfg.pagesDir = dir.Path();
    Make(cfg);
    WindowSpec s;
    s.pixelNum = 2;
    s.lineNum = 0xFFFFFFFF;
    s.xRes = s.yRes = 200;  // 3 paper pixels and lines are 2 device pixels and lines
    ASSERT_TRUE(SetWindow(s).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    EXPECT_EQ(ReadPage(H(), 64).bytes, std::vector<uint8_t>(4, 0x40));
}

// A window sees the sheet from its Left and Top (1/300 inch, the device pixel and line they
// fall in at the window's resolution), and an IR or UV window sees its own plane: the
// channel the IR+UV page carries in byte 1 (infrared) or byte 2 (ultraviolet). Expected
// bytes come from the generated sample at the shifted place, packed here.
TEST_F(SimTest, WindowSeesTheSheetFromItsOffsetInItsOwnPlane) {
    struct Case {
        const char* name;
        uint32_t left, top;
        uint16_t xRes, yRes;
        uint32_t bits, imageType;
        uint32_t ox, oy;  // device pixels and lines
        int plane;        // -1: the channels of the depth
    } cases[] = {
        {"gray at 300 dpi", 300, 150, 300, 300, 8, 0x10, 300, 150, -1},
        {"gray at 200 x 150 dpi", 300, 150, 200, 150, 8, 0x10, 200, 75, -1},
        {"a Left between device pixels starts at the pixel it falls in", 7, 5, 200, 200, 8, 0x10, 4, 3, -1},
        {"colour", 33, 21, 300, 300, 24, 0x80, 33, 21, -1},
        {"line art from a pixel inside a byte", 101, 1, 300, 300, 1, 0x1, 101, 1, -1},
        {"IR", 0, 0, 300, 300, 8, 0x400, 0, 0, 1},
        {"UV", 0, 0, 300, 300, 8, 0x800, 0, 0, 2},
        {"IR from an offset", 45, 9, 300, 300, 8, 0x400, 45, 9, 1},
        {"the IR+UV page keeps its three bytes", 45, 9, 300, 300, 24, 0x2000400, 45, 9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(sim::ScannerConfig{});
        WindowSpec s;
        s.left = c.left;
        s.top = c.top;
        s.width = 1200;
        s.xRes = c.xRes;
        s.yRes = c.yRes;
        s.pixelNum = 40;
        s.lineNum = 6;
        s.bitsPerPixel = c.bits;
        s.imageType = c.imageType;
        ASSERT_TRUE(SetWindow(s).Good());
        ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
        const std::vector<uint8_t> got = ReadPage(H(), 64).bytes;
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < s.lineNum; ++y) {
            auto at = [&](uint32_t x, uint32_t ch) {
                return sim::GeneratedSample(0, 0, x + c.ox, y + c.oy, c.plane < 0 ? ch : uint32_t(c.plane));
            };
            if (c.bits == 1) {
                for (uint32_t b = 0; b < s.pixelNum / 8; ++b) {
                    uint8_t v = 0;
                    for (uint32_t k = 0; k < 8; ++k) v = uint8_t(v << 1 | (at(8 * b + k, 0) < 128 ? 1 : 0));
                    want.push_back(v);
                }
                continue;
            }
            for (uint32_t x = 0; x < s.pixelNum; ++x)
                for (uint32_t ch = 0; ch < c.bits / 8; ++ch) want.push_back(at(x, ch));
        }
        EXPECT_EQ(got, want);
        // The case shows a fault: a window read from (0, 0), or from channel 0, differs.
        EXPECT_NE(got, ExpectedPage(0, 0, s, s.lineNum));
    }
}

// Paper (PNM, here 300 dpi) is seen from the offset too, at the window's resolution, white
// beyond the picture; a sheet of open length loses the lines above Top. An IR window of
// colour paper sends its second channel, a UV window its third.
TEST_F(SimTest, PnmPaperSeenFromTheWindowsOffsetAndPlane) {
    TempDir dir;
    // 4 x 2 paper pixels, channels (r, g, b).
    dir.Write("p.ppm", std::string("P6 4 2 255\n") +
                           std::string("\x00\x01\x02\x28\x29\x2A\x50\x51\x52\x78\x79\x7A"
                                       "\xC8\xC9\xCA\xA0\xA1\xA2\x64\x65\x66\x3C\x3D\x3E",
                                       24));
    struct Case {
        const char* name;
        uint32_t left, top;
        uint16_t res;
        uint32_t pixels, lines, imageType;
        std::vector<uint8_t> page;
    } cases[] = {
        {"red from (1, 1), white beyond", 1, 1, 300, 4, 2, 0x10, {160, 100, 60, 255, 255, 255, 255, 255}},
        // 2 x 2 paper areas; Left 2 is one device pixel: the second area, then white.
        {"half the resolution from Left 2", 2, 0, 150, 2, 1, 0x10, {(0x50 + 0x78 + 0x64 + 0x3C + 2) / 4, 255}},
        {"IR: the second channel", 0, 0, 300, 4, 1, 0x400, {0x01, 0x29, 0x51, 0x79}},
        {"UV from Left 2: the third channel", 2, 0, 300, 2, 2, 0x800, {0x52, 0x7A, 0x66, 0x3E}},
        // Open length: the paper's 2 lines less the 1 above Top.
        {"open length below Top", 0, 1, 300, 2, 0xFFFFFFFF, 0x10, {200, 160}},
        // Top x resolution / 300 is 2^32 lines: past the paper (white), not wrapped to line 0.
        {"a Top far past the paper", 0, 0x80000000u, 600, 2, 2, 0x10, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ScannerConfig cfg;
        cfg.pagesDir = dir.Path();
        Make(cfg);
        WindowSpec s;
        s.left = c.left;
        s.top = c.top;
        s.width = 300;
        s.xRes = s.yRes = c.res;
        s.pixelNum = c.pixels;
        s.lineNum = c.lines;
        s.imageType = c.imageType;
        ASSERT_TRUE(SetWindow(s).Good());
        ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
        EXPECT_EQ(ReadPage(H(), 64).bytes, c.page);
    }
}
