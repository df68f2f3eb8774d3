// The own encoder judged by libjpeg-turbo: stream syntax, tables, every coefficient, pixels.
#include <gtest/gtest.h>

#include "imaging/JPGCommon.h"
#include "imaging/JPGDecoderSIMD.h"
#include "imaging/JPGEncoder.h"
#include "jpeg_helpers.h"

using namespace qxtest;

namespace {

// The quotients the encoder must have coded, worked out independently of its coder: padded
// pixels, the sampling, and the scalar transform twin.
std::vector<std::vector<int16_t>> expectedQuotients(const Image& img, int sampling, int quality,
                                                    std::vector<int>* widthInBlocks) {
    // The quantisers come from jpgInitBaselineDCTQuantTb for this quality. jpgBuildQuantTb then
    // fills the scaled divisors that jpgFDCTQuantScalar reads below, so the reference uses the
    // same tables the test later compares against the file.
    JPGQuantTable lum{}, chr{};
    JPGQuantTable* pair[2] = {&lum, &chr};
    jpgInitBaselineDCTQuantTb(pair, quality);
    jpgBuildQuantTb(1, &lum, 11);
    jpgBuildQuantTb(1, &chr, 11);
    const int comps = img.channels == 1 ? 1 : 3;
    // Bit 0x20 doubles the horizontal luma factor and bit 0x10 the vertical one, and only for
    // colour: grey ignores sampling. For example, sampling 48 (0x30) gives H = V = 2 and a 16x16
    // MCU, while 16 gives H = 1 and V = 2.
    const int H = comps == 3 && (sampling & 0x20) ? 2 : 1;
    const int V = comps == 3 && (sampling & 0x10) ? 2 : 1;
    const int mcuW = 8 * H, mcuH = 8 * V;
    // Ceiling division to whole MCUs. For example, 17x9 with 2x2 sampling gives mcusX = (17+15)/16
    // = 2 and mcusY = 1, so the padded picture is 32x16.
    const int mcusX = (img.width + mcuW - 1) / mcuW, mcusY = (img.height + mcuH - 1) / mcuH;
    const int pw = mcusX * mcuW, ph = mcusY * mcuH;
    std::vector<uint8_t> padded(static_cast<size_t>(pw) * ph * img.channels);
    // Padding clamps both coordinates, so columns past the right edge repeat the last pixel and
    // rows past the bottom repeat the last line. For example, x = 20 in a width-17 picture reads
    // column 16.
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            for (int c = 0; c < img.channels; ++c)
                padded[(static_cast<size_t>(y) * pw + x) * img.channels + c] =
                    img.pixels[(static_cast<size_t>(std::min(y, img.height - 1)) * img.width + std::min(x, img.width - 1)) *
                                   img.channels + c];
    // Chroma keeps factor 1 and luma takes H and V. Each ratio is the luma factor divided by the
    // component's own factor: 1 for luma, H and V for chroma. The sampler steps by that ratio, as
    // the colour-table test below checks.
    JPGContext ctx{};
    ctx.components = comps;
    for (int k = 0; k < comps; ++k) ctx.hFactor[k] = ctx.vFactor[k] = 1;
    ctx.hFactor[0] = static_cast<int8_t>(H);
    ctx.vFactor[0] = static_cast<int8_t>(V);
    for (int k = 0; k < comps; ++k) {
        ctx.hRatio[k] = static_cast<int8_t>(H / ctx.hFactor[k]);
        ctx.vRatio[k] = static_cast<int8_t>(V / ctx.vFactor[k]);
    }
    std::vector<std::vector<int16_t>> out(comps);
    // A chroma component's width in blocks is mcusX times its factor 1, so with 2x2 sampling it is
    // half the luma width.
    widthInBlocks->assign(comps, 0);
    for (int k = 0; k < comps; ++k) (*widthInBlocks)[k] = mcusX * ctx.hFactor[k];
    for (int k = 0; k < comps; ++k) out[k].assign(static_cast<size_t>(mcusX * ctx.hFactor[k]) * mcusY * ctx.vFactor[k] * 64, 0);
    // Identity channel positions: R, G and B are read at byte offsets 0, 1 and 2 of each padded
    // pixel.
    const int32_t pos[4] = {0, 1, 2, 3};
    JPGMcuBlocks blocks;
    for (int my = 0; my < mcusY; ++my)
        for (int mx = 0; mx < mcusX; ++mx) {
            // Top-left pixel of this MCU in the padded buffer. The row stride is pw pixels.
            const uint8_t* p = padded.data() + (static_cast<size_t>(my) * mcuH * pw + mx * mcuW) * img.channels;
            if (comps == 1)
                jpgSampleGrayMCU(p, &blocks, pw);
            else
                jpgSampleColorMCU(p, &blocks, 3, pos, static_cast<int64_t>(pw) * 3, &ctx);
            for (int k = 0; k < comps; ++k)
                for (int by = 0; by < ctx.vFactor[k]; ++by)
                    for (int bx = 0; bx < ctx.hFactor[k]; ++bx) {
                        // Blocks inside a component's MCU run row by row: index by*hFactor + bx.
                        int16_t* b = blocks.block[k][by * ctx.hFactor[k] + bx];
                        // Forward transform and quantisation happen in place. Component 0 divides
                        // by the luma table and both chroma components by the chroma table.
                        jpgFDCTQuantScalar(b, k == 0 ? lum.scaled : chr.scaled);
                        const int row = my * ctx.vFactor[k] + by, col = mx * ctx.hFactor[k] + bx;
                        // 128 bytes are the 64 int16 quotients of one block. They are stored at
                        // the block's row and column in the component's whole-picture grid.
                        memcpy(&out[k][(static_cast<size_t>(row) * (*widthInBlocks)[k] + col) * 64], b, 128);
                    }
        }
    return out;
}

// sampling uses the same 0x20/0x10 bits as above. stripLines is handed to ownEncode unchanged.
struct EncodeCase {
    int width, height, channels, sampling, quality, stripLines;
};
// Lets gtest print a readable parameter when a case fails.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " channels " << c.channels << " sampling " << c.sampling << " quality "
        << c.quality << " strip " << c.stripLines;
}

class OwnEncoderAgainstLibjpeg : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(OwnEncoderAgainstLibjpeg, CoefficientsTablesAndPixels) {
    const EncodeCase& t = GetParam();
    const Image img = makeImage(t.width, t.height, t.channels, 7);
    const std::vector<uint8_t> file = ownEncode(img, t.sampling, t.quality, t.stripLines);
    ASSERT_FALSE(file.empty());

    // libjpeg-turbo must read the coefficients without raising a single warning.
    const Coefficients coef = libjpegCoefficients(file);
    ASSERT_TRUE(coef.ok);
    EXPECT_EQ(coef.warnings, 0);
    std::vector<int> wib;
    const auto expected = expectedQuotients(img, t.sampling, t.quality, &wib);
    ASSERT_EQ(coef.comps.size(), expected.size());
    // Quantisers recomputed for the quality. The file's table for component 0 must equal lum, and
    // every other component's table must equal chr.
    JPGQuantTable lum{}, chr{};
    JPGQuantTable* pair[2] = {&lum, &chr};
    jpgInitBaselineDCTQuantTb(pair, t.quality);
    for (size_t k = 0; k < coef.comps.size(); ++k) {
        const auto& c = coef.comps[k];
        for (int i = 0; i < 64; ++i) EXPECT_EQ(c.quant[i], (k == 0 ? lum : chr).quantisers[i]) << "table " << k;
        // Every differing coefficient is counted, but ++mismatches < 5 reports only the first
        // four, keeping a broken case readable.
        int mismatches = 0;
        for (int by = 0; by < c.heightInBlocks; ++by)
            for (int bx = 0; bx < c.widthInBlocks; ++bx)
                for (int i = 0; i < 64; ++i) {
                    const int16_t got = c.blocks[(static_cast<size_t>(by) * c.widthInBlocks + bx) * 64 + i];
                    // The loop walks the decoder's block grid, while the expected array's row
                    // stride is wib. Rows are therefore addressed correctly even where the two
                    // grids differ in width.
                    const int16_t want = expected[k][(static_cast<size_t>(by) * wib[k] + bx) * 64 + i];
                    if (got != want && ++mismatches < 5)
                        ADD_FAILURE() << "comp " << k << " block " << bx << "," << by << " coef " << i << ": " << got
                                      << " != " << want;
                }
        EXPECT_EQ(mismatches, 0);
    }

    // A full pixel decode must succeed, warning-free, at exactly the source dimensions.
    const Decoded d = libjpegDecode(file, false);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    ASSERT_EQ(d.img.width, t.width);
    ASSERT_EQ(d.img.height, t.height);
    // Fidelity against libjpeg-turbo's own encoder with the same quantisers, the same AAN divisors
    // and sampling. The own quotients truncate toward zero where libjpeg-turbo rounds: at worst
    // that quadruples the error energy (6.02 dB, reached on busy content where every coefficient
    // counts); colour also takes the top-left chroma pixel of each group instead of the mean.
    LibjpegOptions o;
    // The reference is built from the same quantisers, the fast integer DCT and the same sampling
    // factors, so only rounding and chroma choice separate the two encoders.
    o.quant[0] = lum.quantisers;
    o.quant[1] = chr.quantisers;
    o.fastDct = true;
    o.hSamp = t.channels == 3 && (t.sampling & 0x20) ? 2 : 1;
    o.vSamp = t.channels == 3 && (t.sampling & 0x10) ? 2 : 1;
    const Decoded ref = libjpegDecode(libjpegEncode(img, o), false);
    ASSERT_TRUE(ref.ok);
    const double own = psnr(d.img.pixels, img.pixels), lib = psnr(ref.img.pixels, img.pixels);
    printf("PSNR own %.2f libjpeg-turbo %.2f\n", own, lib);
    // A margin of 6.1 dB covers the 6.02 dB bound explained above plus a small slack.
    EXPECT_GT(own, lib - 6.1) << "own " << own << " libjpeg-turbo " << lib;
}

// The grid covers a 1x1 picture, sizes that are not multiples of 8 or 16, all four sampling
// settings, quality 0 to 100, and whole-image as well as 16-, 32-, 48- and 64-line strips.
INSTANTIATE_TEST_SUITE_P(
    Grid, OwnEncoderAgainstLibjpeg,
    ::testing::Values(EncodeCase{64, 48, 1, 0, 72, 0}, EncodeCase{1, 1, 1, 0, 98, 0}, EncodeCase{17, 9, 3, 48, 72, 0},
                      EncodeCase{101, 77, 3, 0, 72, 0}, EncodeCase{101, 77, 3, 16, 72, 16},
                      EncodeCase{101, 77, 3, 32, 50, 32}, EncodeCase{101, 77, 3, 48, 98, 16},
                      EncodeCase{250, 130, 1, 0, 20, 48}, EncodeCase{37, 300, 1, 0, 100, 64},
                      EncodeCase{200, 64, 3, 48, 0, 0}));

TEST(OwnEncoder, FourBytePixelsAndChannelOrders) {
    // The same picture as R,G,B and as B,G,R,X gives the same file.
    const Image rgb = makeImage(40, 24, 3, 3);
    // The fourth byte 0x5A is filler that must not change the output.
    Image bgrx{40, 24, 4, std::vector<uint8_t>(40 * 24 * 4)};
    for (size_t i = 0; i < 40 * 24; ++i) {
        bgrx.pixels[4 * i + 0] = rgb.pixels[3 * i + 2];
        bgrx.pixels[4 * i + 1] = rgb.pixels[3 * i + 1];
        bgrx.pixels[4 * i + 2] = rgb.pixels[3 * i + 0];
        bgrx.pixels[4 * i + 3] = 0x5A;
    }
    // Byte-identical files prove the channel sequence only picks where R, G and B are read. The 0
    // and 4 are passed to ownEncode unchanged.
    EXPECT_EQ(ownEncode(rgb, 48, 72), ownEncode(bgrx, 48, 72, 0, 4));
    // X,R,G,B on 3-byte pixels would read outside a pixel: refused.
    int32_t id = 0;
    // Arguments run sampling, quality, bits per pixel, sequence, width, height and two densities.
    // Here that is 24 bits with sequence 5. The refusal is -4, and id stays 0.
    EXPECT_EQ(QXJPGJpegEncoder(&id, 1, 0, 72, 24, 5, 8, 8, 300, 300), -4);
    EXPECT_EQ(id, 0);
}

TEST(OwnEncoder, FileLayout) {
    const Image img = makeImage(1, 1, 1);
    const std::vector<uint8_t> f = ownEncode(img, 0, 98);
    ASSERT_GT(f.size(), 200u);
    // SOI, APP0 (16), COM (59), one DQT (67), SOF0, DHT DC, DHT AC, SOS.
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 0, 1, 0x01, 0x2C, 0x00, 0xC8};
    EXPECT_EQ(0, memcmp(f.data(), head, sizeof head));
    // SOI (2 bytes) plus the APP0 marker (2) and its 16-byte body puts the next marker at offset
    // 20. The header bytes above also fix JFIF version 1.0, density units 1, and densities 300 and
    // 200.
    size_t p = 20;
    EXPECT_EQ(f[p], 0xFF);
    EXPECT_EQ(f[p + 1], 0xFE);
    // Segment lengths count their own two length bytes, so the next marker sits at p + 2 + length.
    // Reading only the low length byte is enough for these sizes.
    EXPECT_EQ(f[p + 3], 59);
    p += 2 + 59;
    EXPECT_EQ(f[p + 1], 0xDB);
    // 67 = 2 length bytes + 1 table byte + 64 quantisers: a single table, as a grey picture needs.
    EXPECT_EQ(f[p + 3], 67);
    p += 2 + 67;
    EXPECT_EQ(f[p + 1], 0xC0);
    // 11 = 8 fixed bytes + 3 for the one component.
    EXPECT_EQ(f[p + 3], 11);
    p += 2 + 11;
    EXPECT_EQ(f[p + 1], 0xC4);
    // 31 = 2 length bytes + 1 class/id byte + 16 code counts + 12 DC symbols. Byte 0x00 marks DC
    // table 0.
    EXPECT_EQ(f[p + 3], 19 + 12);
    EXPECT_EQ(f[p + 4], 0x00);
    p += 2 + 31;
    EXPECT_EQ(f[p + 1], 0xC4);
    // 0x10 marks AC table 0. Its segment holds 162 symbols after the 19 header bytes.
    EXPECT_EQ(f[p + 4], 0x10);
    p += 2 + 19 + 162;
    EXPECT_EQ(f[p + 1], 0xDA);
    // The stream must end with EOI.
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);
}

// Block coding, read back bit by bit.
class BlockCoding : public ::testing::Test {
protected:
    void SetUp() override {
        // Only slot 0 of each pair is filled. The second entry is null.
        JPGHuffTable* dcs[2] = {&dc, nullptr};
        JPGHuffTable* acs[2] = {&ac, nullptr};
        jpgInitBaselineDCTHuffmanTb(dcs, acs);
        jpgBuildHuffTb(&dc);
        jpgBuildHuffTb(&ac);
        memset(&seg, 0, sizeof seg);
        seg.data = data;
        // Coding stops 16 bytes short of the buffer, leaving room for bytes written past the size
        // check.
        seg.size = sizeof data - 16;
        memset(data, 0, sizeof data);
    }
    std::string bits() const {
        std::string s;
        // Reads exactly the bits written so far, most significant bit of each byte first.
        for (int i = 0; i < seg.bytePosition * 8 + seg.bitPosition; ++i) s += ((data[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        return s;
    }
    std::string code(const JPGHuffTable& t, int symbol) const {
        // Finds the symbol's slot, then spells its code MSB first over size[p] bits.
        const int p = t.positionOfSymbol[symbol];
        std::string s;
        for (int i = t.size[p] - 1; i >= 0; --i) s += ((t.code[p] >> i) & 1) ? '1' : '0';
        return s;
    }
    JPGHuffTable dc{}, ac{};
    JPGECSBlock seg{};
    uint8_t data[1024];
    // The DC predictor starts at 0, as at the start of a scan.
    int32_t predictor = 0;
    // q is indexed in natural order, and kZigzag maps a zigzag position onto it.
    int16_t q[64] = {};
};

TEST_F(BlockCoding, FlatBlockIsCategoryZeroAndEndOfBlock) {
    // All zero: a DC difference of 0 is category 0 with no extra bits, and the block closes with
    // EOB (0x00).
    jpgEncodeBlock(&seg, q, &predictor, &dc, &ac);
    EXPECT_EQ(bits(), code(dc, 0) + code(ac, 0x00));
}

TEST_F(BlockCoding, MinusOneIsCodedAsItself) {
    q[kZigzag[1]] = -1;
    q[0] = -1;
    jpgEncodeBlock(&seg, q, &predictor, &dc, &ac);
    // DC diff -1: category 1, bit 0. AC -1: symbol 0x01, bit 0. Then end of block.
    EXPECT_EQ(bits(), code(dc, 1) + "0" + code(ac, 0x01) + "0" + code(ac, 0x00));
    // The predictor keeps the block's DC value, so the next block's difference is taken from -1.
    EXPECT_EQ(predictor, -1);
}

TEST_F(BlockCoding, LastCoefficientNeedsNoEndOfBlock) {
    // 62 zeros precede zigzag 63: three ZRL codes (48 zeros) leave a run of 14. The value 3 needs
    // 2 bits, so the symbol is 0xE2 followed by bits 11.
    q[kZigzag[63]] = 3;
    jpgEncodeBlock(&seg, q, &predictor, &dc, &ac);
    std::string want = code(dc, 0);
    for (int i = 0; i < 3; ++i) want += code(ac, 0xF0);
    want += code(ac, 0xE2) + "11";
    EXPECT_EQ(bits(), want);
}

TEST_F(BlockCoding, TwentyZerosWriteOneZeroRun) {
    // Zigzag 21 follows 20 zeros: one ZRL (16) leaves a run of 4. The value 5 needs 3 bits (101),
    // so the symbol is 0x43, then EOB.
    q[kZigzag[21]] = 5;
    jpgEncodeBlock(&seg, q, &predictor, &dc, &ac);
    EXPECT_EQ(bits(), code(dc, 0) + code(ac, 0xF0) + code(ac, 0x43) + "101" + code(ac, 0x00));
}

TEST(OwnEncoder, EntropyByteFFIsStuffed) {
    // Noise at quality 100 makes many 0xFF bytes; every one must be followed by 0x00 in the file.
    Image img{64, 64, 1, std::vector<uint8_t>(64 * 64)};
    std::mt19937 rng(5);
    for (auto& v : img.pixels) v = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> f = ownEncode(img, 0, 100);
    ASSERT_FALSE(f.empty());
    size_t sos = 0;
    // The search starts after SOI and stops at the first SOS marker.
    for (size_t i = 2; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_GT(sos, 0u);
    // Entropy data begins after the SOS header, whose length is read big-endian.
    const size_t start = sos + 2 + ((f[sos + 2] << 8) | f[sos + 3]);
    int stuffed = 0;
    // Stopping 2 bytes early keeps the closing EOI 0xFF out of the check.
    for (size_t i = start; i + 2 < f.size(); ++i)
        if (f[i] == 0xFF) {
            EXPECT_EQ(f[i + 1], 0x00) << "at " << i;
            ++stuffed;
            // Skips the stuffed zero so the pair is not scanned again.
            ++i;
        }
    EXPECT_GT(stuffed, 0);
    const Decoded d = libjpegDecode(f, false);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    // Random noise is hard content, so 30 dB at quality 100 is a loose floor.
    EXPECT_GT(psnr(d.img.pixels, img.pixels), 30.0);
}

TEST(OwnEncoder, ColourConversionCorners) {
    const JPGYCbCrTables& t = jpgInitYCbCrTables();
    auto conv = [&](int r, int g, int b, int comp) {
        const int32_t* R[3] = {t.ry, t.rcb, t.rcr};
        const int32_t* G[3] = {t.gy, t.gcb, t.gcr};
        const int32_t* B[3] = {t.by, t.bcb, t.bcr};
        // Table entries carry 12 fraction bits. Summing, shifting and subtracting 128 gives the
        // level-shifted sample, so white maps to 127 and black to -128.
        return ((R[comp][r] + G[comp][g] + B[comp][b]) >> 12) - 128;
    };
    EXPECT_EQ(conv(255, 255, 255, 0), 127);
    EXPECT_EQ(conv(255, 255, 255, 1), 0);
    EXPECT_EQ(conv(255, 255, 255, 2), 0);
    EXPECT_EQ(conv(0, 0, 0, 0), -128);
    EXPECT_EQ(conv(0, 0, 0, 1), 0);
    EXPECT_EQ(conv(0, 0, 0, 2), 0);
    // Steps of 17 include 0 and 255. Every grey level must give chroma exactly 0.
    for (int v = 0; v < 256; v += 17) {
        EXPECT_EQ(conv(v, v, v, 1), 0);
        EXPECT_EQ(conv(v, v, v, 2), 0);
    }
}

TEST(OwnEncoder, PaddingRepeatsTheLastPixelAndLine) {
    // Width 9 with 2x2 sampling: columns 9..31 repeat pixel 8; the bottom repeats the last line.
    std::vector<uint8_t> src(9 * 3 * 2);
    // Distinct byte values (0..53) let each check identify its source pixel.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> row(32 * 3 * 16, 0);
    // Nine 3-byte pixels on two lines (stride 27) are spread into a 32x16 area with a stride of 96
    // bytes, as the check indexes it.
    jpgFetchMCURows(src.data(), row.data(), 3, 9, 2, 27, 32, 16, 96);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(row[y * 96 + x * 3 + c], src[std::min(y, 1) * 27 + std::min(x, 8) * 3 + c]);
}

TEST(OwnEncoder, StripSequenceIsEnforced) {
    const Image img = makeImage(32, 64, 1);
    int32_t id = 0;
    // Starting at 123 shows that a refused or unfinished call writes 0.
    uint32_t size = 123;
    // A grey 32x64 picture at 8 bits per pixel.
    ASSERT_EQ(QXJPGJpegEncoder(&id, 1, 0, 72, 8, 0, 32, 64, 300, 300), 1);
    // A strip of 24 lines that does not reach the end: refused, id released.
    EXPECT_EQ(QXJPGWriteStrip(&id, img.pixels.data(), 0, 24, 32, &size), -2);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(QXJPGJpegEncoder(&id, 1, 0, 72, 8, 0, 32, 64, 300, 300), 1);
    // An accepted strip that does not end the picture reports size 0.
    EXPECT_EQ(QXJPGWriteStrip(&id, img.pixels.data(), 0, 16, 32, &size), 1);
    EXPECT_EQ(size, 0u);
    // A skipped strip is refused.
    EXPECT_EQ(QXJPGWriteStrip(&id, img.pixels.data(), 32, 16, 32, &size), -2);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(QXJPGJpegEncoder(&id, 1, 0, 72, 8, 0, 32, 64, 300, 300), 1);
    EXPECT_EQ(QXJPGWriteStrip(&id, img.pixels.data(), 0, 32, 32, &size), 1);
    EXPECT_EQ(QXJPGWriteStrip(&id, img.pixels.data() + 32 * 32, 32, 32, 32, &size), 1);
    // The last strip assembles the file, and size becomes its byte count.
    EXPECT_GT(size, 0u);
    // After the last strip: -6 (the file is assembled), whatever the strip, and the id is released.
    const int32_t finished = id;
    EXPECT_EQ(QXJPGWriteStrip(&id, img.pixels.data(), 0, 16, 32, &size), -6);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(size, 0u);
    // The finished id no longer maps to a context.
    EXPECT_EQ(jpgImageIdContext(finished), nullptr);
    ASSERT_EQ(QXJPGJpegEncoder(&id, 1, 0, 72, 8, 0, 32, 64, 300, 300), 1);
    ASSERT_EQ(QXJPGWriteImage(&id, img.pixels.data(), 32, &size), 1);
    // The whole-image file size, reused below to size the read buffer.
    const uint32_t whole = size;
    EXPECT_EQ(QXJPGWriteImage(&id, img.pixels.data(), 32, &size), -6);
    EXPECT_EQ(id, 0);
    // A buffer one byte short: -3 and the id is released anyway.
    ASSERT_EQ(QXJPGJpegEncoder(&id, 1, 0, 72, 8, 0, 32, 64, 300, 300), 1);
    ASSERT_EQ(QXJPGWriteImage(&id, img.pixels.data(), 32, &size), 1);
    ASSERT_EQ(size, whole);
    std::vector<uint8_t> out(size);
    // The buffer is one byte short of the file.
    EXPECT_EQ(QXJPGReadJFIF(&id, out.data(), size - 1), -3);
    EXPECT_EQ(id, 0);
}

TEST(OwnEncoder, OpenRefusals) {
    struct Row {
        // sampling 8 and quality 101 are refused with -2, 16 bits per pixel and sequence 6 with
        // -4, width 65536 with -4, and width 0 or height -1 with -2. The last row opens.
        int sampling, quality, bpp, seq, w, h, want;
    } rows[] = {{8, 72, 8, 0, 8, 8, -2},     {0, 101, 8, 0, 8, 8, -2},    {0, 72, 16, 0, 8, 8, -4},
                {0, 72, 8, 6, 8, 8, -4},     {0, 72, 8, 0, 65536, 8, -4}, {0, 72, 8, 0, 0, 8, -2},
                {0, 72, 8, 0, 8, -1, -2},    {48, 72, 24, 1, 8, 8, 1}};
    for (const Row& r : rows) {
        int32_t id = 0;
        EXPECT_EQ(QXJPGJpegEncoder(&id, 1, r.sampling, r.quality, r.bpp, r.seq, r.w, r.h, 300, 300), r.want)
            << r.sampling << " " << r.quality << " " << r.bpp;
        if (r.want < 1) {
            EXPECT_EQ(id, 0);
        }
        // Runs for every row, so the one accepted encoder is released before the next row.
        QXJPGResetJpeg(&id);
    }
}

}  // namespace

namespace {
// The sampler equals the nine colour tables, for every sampling and both pixel sizes.
TEST(OwnEncoder, SamplingMatchesColourTables) {
    const JPGYCbCrTables& t = jpgInitYCbCrTables();
    const int32_t* R[3] = {t.ry, t.rcb, t.rcr};
    const int32_t* G[3] = {t.gy, t.gcb, t.gcr};
    const int32_t* B[3] = {t.by, t.bcb, t.bcr};
    std::mt19937 rng(21);
    // The portable and the SSSE3 paths are both checked against the scalar tables.
    for (bool portable : {false, true})
    for (int sampling : {0, 16, 32, 48})
        for (int bpp : {3, 4})
            for (int seq : {1, 3}) {
                JPGContext ctx{};
                ctx.components = 3;
                for (int k = 0; k < 3; ++k) ctx.hFactor[k] = ctx.vFactor[k] = 1;
                ctx.hFactor[0] = static_cast<int8_t>(sampling & 0x20 ? 2 : 1);
                ctx.vFactor[0] = static_cast<int8_t>(sampling & 0x10 ? 2 : 1);
                for (int k = 0; k < 3; ++k) {
                    ctx.hRatio[k] = static_cast<int8_t>(ctx.hFactor[0] / ctx.hFactor[k]);
                    ctx.vRatio[k] = static_cast<int8_t>(ctx.vFactor[0] / ctx.vFactor[k]);
                }
                std::vector<uint8_t> px(16 * 16 * bpp);
                for (auto& v : px) v = static_cast<uint8_t>(rng());
                int32_t pos[4];
                // Fills the byte offsets of R, G and B inside a pixel for this pixel size and
                // sequence.
                jpgGetRGBChannelSequence(bpp, seq, pos);
                JPGMcuBlocks blocks;
                jpgForceWithoutSsse3(portable);
                jpgSampleColorMCU(px.data(), &blocks, bpp, pos, 16 * bpp, &ctx);
                // Restored before any ASSERT can return early, so later tests run on the default
                // path.
                jpgForceWithoutSsse3(false);
                for (int comp = 0; comp < 3; ++comp)
                    for (int by = 0; by < ctx.vFactor[comp]; ++by)
                        for (int bx = 0; bx < ctx.hFactor[comp]; ++bx)
                            for (int r = 0; r < 8; ++r)
                                for (int c = 0; c < 8; ++c) {
                                    // A block's sample (r, c) comes from the pixel at
                                    // ((8*by+r)*vRatio, (8*bx+c)*hRatio). With 2x2 sampling,
                                    // chroma entry (3, 5) reads pixel (6, 10), the top-left of its
                                    // group. The 16x16 input covers the largest MCU.
                                    const uint8_t* p = &px[(((8 * by + r) * ctx.vRatio[comp]) * 16 + (8 * bx + c) * ctx.hRatio[comp]) * bpp];
                                    const int want = ((R[comp][p[pos[0]]] + G[comp][p[pos[1]]] + B[comp][p[pos[2]]]) >> 12) - 128;
                                    ASSERT_EQ(blocks.block[comp][by * ctx.hFactor[comp] + bx][8 * r + c], want);
                                }
            }
}
}  // namespace
