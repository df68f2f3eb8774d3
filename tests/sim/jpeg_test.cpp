// JPEG transfer: pages encoded with the tables the host sent, split across READs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jpeg_decode.h"
#include "sim/generated_page.h"
#include "sim/jpeg_page_stream.h"
#include "sim/tone_view.h"
#include "sim_fixture.h"

using namespace simtest;

namespace {
// Bytes 45 to 47 of the standard window are overwritten; subFormat goes into byte 46. Here 2
// decodes as 2x1 colour sampling and 4 is used for gray.
std::vector<uint8_t> JpegWindow(uint32_t pixels, uint32_t lines, bool colour, uint8_t subFormat) {
    WindowSpec s;
    s.pixelNum = pixels;
    s.lineNum = lines;
    s.bitsPerPixel = colour ? 24 : 8;
    s.imageType = colour ? 0x80 : 0x10;
    auto w = MakeWindow(s);
    w[45] = 3;
    w[46] = subFormat;
    w[47] = 132;
    return w;
}
}  // namespace

TEST_F(SimTest, JpegPageWithTheHostsTables) {
    // The 132-byte tables block is sent as the out data of command 0x8B. Its bytes 4 to 67 become
    // the luma table and 68 onwards the chroma table.
    ASSERT_TRUE(H().Run(ReadCmd(0x8B, 132, 0xAA), 0, JpegTablesBlock(2)).Good());
    ASSERT_TRUE(H().Run(WindowCmd(), 0, JpegWindow(64, 48, true, 2)).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    std::vector<uint8_t> stream;
    Transaction t;
    // The stream is read in 512-byte pieces until a check condition. Only the last piece's first
    // Info() bytes are valid, and 1000 reads cap the loop.
    for (int i = 0; i < 1000; ++i) {
        t = H().Run(ReadCmd(0, 512), 512);
        ASSERT_EQ(t.in.size(), 512u);
        if (t.Good()) {
            stream.insert(stream.end(), t.in.begin(), t.in.end());
            continue;
        }
        ASSERT_TRUE(t.CheckCondition());
        stream.insert(stream.end(), t.in.begin(), t.in.begin() + t.Info());
        break;
    }
    EXPECT_EQ(t.Ascq(), 0x8004);
    EXPECT_EQ(t.Be32At(19), 64u);
    EXPECT_EQ(t.Be32At(23), 48u);
    EXPECT_EQ(t.Be32At(27), stream.size());
    // Status offsets: 19 holds the width, 23 the height, 27 the stream length and 33 the bytes per
    // line, 64 pixels times 3 giving 192.
    EXPECT_EQ(t.Be32At(33), 192u);
    // Exactly what the scanner's encoder makes of generated sheet 0, front.
    sim::JpegTables tables;
    tables.present = true;
    const auto block = JpegTablesBlock(2);
    std::copy(block.begin() + 4, block.begin() + 68, tables.luma.begin());
    std::copy(block.begin() + 68, block.end(), tables.chroma.begin());
    std::vector<uint8_t> want;
    ASSERT_TRUE(sim::EncodeJpeg(sim::GeneratedPage(0, 0, 0), 64, 48, 3, 2, tables, &want));
    EXPECT_EQ(stream, want);
    // And libjpeg reads it back: tables, sampling, and pixels near the generated ones.
    Decoded d = Decode(stream);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 48u);
    EXPECT_EQ(d.components, 3u);
    EXPECT_EQ(d.hSamp, 2);
    EXPECT_EQ(d.vSamp, 1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(d.luma[i], block[4 + i]);
    uint64_t err = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                err += std::abs(int(d.pixels[(y * 64 + x) * 3 + c]) - int(sim::GeneratedSample(0, 0, x, y, c)));
    // JPEG is lossy, so the mean absolute error over the 64 times 48 times 3, or 9216, samples
    // must only stay below 12.
    EXPECT_LT(double(err) / (64 * 48 * 3), 12.0);
}

// The window's tone reaches the JPEG road too: the page is encoded as the tone makes it.
TEST_F(SimTest, JpegPageCarriesTheWindowsTone) {
    std::vector<uint8_t> window = JpegWindow(64, 48, false, 4);
    window[51] = 168;  // brightness +40
    ASSERT_TRUE(H().Run(WindowCmd(), 0, window).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    std::vector<uint8_t> stream;
    for (int i = 0; i < 1000; ++i) {
        const Transaction t = H().Run(ReadCmd(0, 512), 512);
        ASSERT_EQ(t.in.size(), 512u);
        const bool last = !t.Good();
        stream.insert(stream.end(), t.in.begin(), t.in.begin() + (last ? t.Info() : t.in.size()));
        if (last) break;
    }
    // Rebuilt from the window the scanner stored, the toned encoding matches the stream byte for
    // byte, while the untoned one differs from it.
    const sim::ScanWindow w = scanner_->Window();
    std::vector<uint8_t> toned, plain;
    ASSERT_TRUE(sim::EncodeJpeg(*sim::ToneView(std::make_unique<sim::GeneratedPage>(0, 0, 0), w), 64, 48, 1, 4, {},
                                &toned));
    ASSERT_TRUE(sim::EncodeJpeg(sim::GeneratedPage(0, 0, 0), 64, 48, 1, 4, {}, &plain));
    EXPECT_EQ(stream, toned);
    EXPECT_NE(stream, plain);
}

TEST_F(SimTest, HeaderlessGrayJpeg) {
    sim::ScannerConfig cfg;
    cfg.jpegHeaderless = true;
    Make(cfg);
    ASSERT_TRUE(H().Run(WindowCmd(), 0, JpegWindow(40, 16, false, 4)).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(0), 0).Good());
    // A single oversized READ takes the whole page and ends with the check condition; Info is the
    // count of valid bytes.
    Transaction t = H().Run(ReadCmd(0, 100000), 100000);
    ASSERT_TRUE(t.CheckCondition());
    std::vector<uint8_t> full;
    ASSERT_TRUE(sim::EncodeJpeg(sim::GeneratedPage(0, 0, 0), 40, 16, 1, 4, sim::JpegTables{}, &full));
    // Headerless output starts at the full stream's entropy-coded data, so Info equals the full
    // size minus that offset.
    const size_t cut = sim::EntropyDataOffset(full);
    ASSERT_GT(cut, 0u);
    ASSERT_EQ(t.Info(), full.size() - cut);
    EXPECT_TRUE(std::equal(full.begin() + cut, full.end(), t.in.begin()));
    EXPECT_EQ(t.Be32At(33), 40u);  // one byte per gray pixel
    EXPECT_TRUE(Decode(full).ok);
}
