// The own decoder judged against libjpeg-turbo: coefficients exactly, pixels within a stated
// tolerance; refusals of unsupported and damaged files.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "imaging/JPGCommon.h"
#include "quorvix.h"
#include "imaging/JPGDecoder.h"
#include "imaging/JPGDecoderSIMD.h"
#include "imaging/JPGEncoder.h"
#include "imaging/JPGIJL.h"
#include "imaging/JPGJpeg.h"
#include "jpeg_helpers.h"

using namespace qxtest;

namespace {

// Layout that the coefficient sink writes into, filled in before decoding starts. Each component
// has one flat array of 64 coefficients per block, in block raster order, with a stride of
// widthInBlocks blocks. The sampling factors and MCUs per row let collect turn an MCU-relative
// block into a raster position.
struct SinkState {
    int mcusPerRow = 0;
    int hFactor[3] = {1, 1, 1}, vFactor[3] = {1, 1, 1};
    std::vector<int> widthInBlocks;
    std::vector<std::vector<int16_t>> blocks;
};

// Maps (component, MCU index, block within the MCU) to the block's raster slot. Worked example for
// 4:2:0 luma (H=V=2, 13 MCUs per row), MCU 14, block 3: row = (14/13)*2 + 3/2 = 3 and col =
// (14%13)*2 + 3%2 = 3.
void collect(void* user, int comp, int64_t mcu, int block, const int16_t* coef) {
    SinkState* s = static_cast<SinkState*>(user);
    const int H = s->hFactor[comp], V = s->vFactor[comp];
    const int64_t row = (mcu / s->mcusPerRow) * V + block / H;
    const int64_t col = (mcu % s->mcusPerRow) * H + block % H;
    const size_t at = static_cast<size_t>((row * s->widthInBlocks[comp] + col) * 64);
    // 128 bytes are the block's 64 int16 coefficients. A block whose slot falls past the allocated
    // array is dropped rather than written, so it shows up later as a coefficient mismatch.
    if (at + 64 <= s->blocks[comp].size()) memcpy(&s->blocks[comp][at], coef, 128);
}

// One grid point. hSamp and vSamp are the luma sampling factors used for colour files. quality and
// restart go to libjpeg's encoder. stripLines is the strip height handed to ownDecode, with 0 as
// in the whole-image tests. icc and comment add those segments to the file.
struct DecodeCase {
    int width, height, channels, hSamp, vSamp, quality, restart, stripLines;
    bool icc, comment;
};
// Lets gtest print a readable parameter description in failure messages instead of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " channels " << c.channels << " sampling " << c.hSamp << "x" << c.vSamp
        << " quality " << c.quality << " restart " << c.restart << " strip " << c.stripLines << (c.icc ? " icc" : "")
        << (c.comment ? " comment" : "");
}

// Parameterised fixture; each DecodeCase from the Grid instantiation runs CoefficientsAndPixels
// once.
class OwnDecoderAgainstLibjpeg : public ::testing::TestWithParam<DecodeCase> {};

// Tolerance against libjpeg-turbo's fast integer IDCT with replicating upsampling: the two use
// the same AAN structure with different constant precision and colour constants (7-bit here).
constexpr int kGrayMaxDiff = 3;
constexpr int kColourMaxDiff = 6;

// Encodes a synthetic image with libjpeg-turbo and takes libjpeg's quantised coefficients as the
// reference. It then decodes with the own decoder while collect captures its coefficients.
// Coefficients must match exactly; pixels are compared against libjpeg's decode within the
// tolerances above.
TEST_P(OwnDecoderAgainstLibjpeg, CoefficientsAndPixels) {
    const DecodeCase& t = GetParam();
    const Image img = makeImage(t.width, t.height, t.channels, 11);
    LibjpegOptions o;
    o.quality = t.quality;
    o.hSamp = t.hSamp;
    o.vSamp = t.vSamp;
    o.restartInterval = t.restart;
    o.icc = t.icc;
    o.comment = t.comment;
    const std::vector<uint8_t> file = libjpegEncode(img, o);
    ASSERT_FALSE(file.empty());
    const Coefficients ref = libjpegCoefficients(file);
    ASSERT_TRUE(ref.ok);

    SinkState sink;
    // A grey file is one non-interleaved component, so its MCU is one 8x8 block. For colour, the
    // luma factors set the MCU size. Example: 121x81 at 2x1 gives mcuW 16 and mcuH 8, so
    // (121+15)/16 = 8 MCUs per row and (81+7)/8 = 11 MCU rows.
    const int mcuW = 8 * (t.channels == 3 ? t.hSamp : 1), mcuH = 8 * (t.channels == 3 ? t.vSamp : 1);
    sink.mcusPerRow = (t.width + mcuW - 1) / mcuW;
    const int mcuRows = (t.height + mcuH - 1) / mcuH;
    // Sizes each component's array for the whole padded MCU grid, i.e. MCUs per row times H blocks
    // across and MCU rows times V blocks down. This keeps every block collect can address inside
    // the array, even where libjpeg's own block count is smaller.
    for (size_t k = 0; k < ref.comps.size(); ++k) {
        sink.hFactor[k] = ref.comps[k].hSamp;
        sink.vFactor[k] = ref.comps[k].vSamp;
        sink.widthInBlocks.push_back(sink.mcusPerRow * ref.comps[k].hSamp);
        sink.blocks.emplace_back(static_cast<size_t>(sink.mcusPerRow * ref.comps[k].hSamp) * mcuRows * ref.comps[k].vSamp * 64);
    }
    const int bpp = t.channels;
    // collect and &sink go in as the coefficient callback and its user pointer. The colour output
    // uses sequence 1, the same code OutputFormats checks as packed RGB.
    const OwnDecoded own = ownDecode(file, bpp, t.channels == 3 ? 1 : 0, t.stripLines, 1 << 24, collect, &sink);
    ASSERT_EQ(own.result, 1);
    ASSERT_EQ(own.width, t.width);
    ASSERT_EQ(own.height, t.height);

    // Walks only libjpeg's block counts per component. The sink is read with its own, possibly
    // wider, padded stride, so padding blocks past libjpeg's width are not compared.
    for (size_t k = 0; k < ref.comps.size(); ++k) {
        const auto& c = ref.comps[k];
        int mismatches = 0;
        for (int by = 0; by < c.heightInBlocks; ++by)
            for (int bx = 0; bx < c.widthInBlocks; ++bx)
                for (int i = 0; i < 64; ++i) {
                    const int16_t want = c.blocks[(static_cast<size_t>(by) * c.widthInBlocks + bx) * 64 + i];
                    const int16_t got = sink.blocks[k][(static_cast<size_t>(by) * sink.widthInBlocks[k] + bx) * 64 + i];
                    // Only the first four differing coefficients are reported individually, to
                    // keep the log short. The EXPECT_EQ below still sees the full count.
                    if (want != got && ++mismatches < 5)
                        ADD_FAILURE() << "comp " << k << " block " << bx << "," << by << " coef " << i;
                }
        EXPECT_EQ(mismatches, 0);
    }

    // The second argument asks for the decode whose tolerance the constants above describe. Both
    // the largest single-byte difference and PSNR are measured.
    const Decoded lib = libjpegDecode(file, true);
    ASSERT_TRUE(lib.ok);
    const int md = maxDiff(own.pixels, lib.img.pixels);
    const double p = psnr(own.pixels, lib.img.pixels);
    printf("against libjpeg-turbo fast IDCT: max diff %d, PSNR %.2f\n", md, p);
    // Both channel counts need PSNR above 45 dB; only the per-byte limit differs between grey and
    // colour.
    if (t.channels == 1) {
        EXPECT_LE(md, kGrayMaxDiff);
        EXPECT_GT(p, 45.0);
    } else {
        EXPECT_LE(md, kColourMaxDiff);
        EXPECT_GT(p, 45.0);
    }
}

// Covers sizes that are not whole MCUs, every sampling combination, restart intervals that fall
// mid-row, several strip heights, a 1x1 image, and ICC and comment segments.
INSTANTIATE_TEST_SUITE_P(
    Grid, OwnDecoderAgainstLibjpeg,
    ::testing::Values(
        DecodeCase{64, 48, 1, 1, 1, 75, 0, 0, false, false}, DecodeCase{97, 61, 1, 1, 1, 30, 3, 16, false, false},
        DecodeCase{120, 80, 3, 1, 1, 75, 0, 16, false, false}, DecodeCase{121, 81, 3, 2, 1, 60, 0, 32, false, false},
        DecodeCase{121, 81, 3, 1, 2, 90, 5, 16, false, false}, DecodeCase{200, 100, 3, 2, 2, 75, 7, 16, true, false},
        DecodeCase{203, 99, 3, 2, 2, 50, 1, 48, false, true}, DecodeCase{33, 17, 3, 2, 2, 85, 0, 0, true, true},
        DecodeCase{1, 1, 3, 2, 2, 75, 0, 0, false, false}, DecodeCase{300, 40, 1, 1, 1, 90, 13, 32, false, true}));

// Decoding in 16-line strips must produce exactly the bytes of a whole-image decode. With 16x16
// MCUs, 200 pixels give (200+15)/16 = 13 MCUs per row, so restart segments of 7 straddle strip and
// row boundaries.
TEST(OwnDecoder, StripsEqualWholeDecode) {
    const Image img = makeImage(200, 100, 3, 4);
    LibjpegOptions o;
    o.hSamp = o.vSamp = 2;
    o.restartInterval = 7;  // not a multiple of the 13 MCUs per row
    const std::vector<uint8_t> file = libjpegEncode(img, o);
    const OwnDecoded whole = ownDecode(file, 3, 1, 0);
    const OwnDecoded strips = ownDecode(file, 3, 1, 16);
    ASSERT_EQ(whole.result, 1);
    ASSERT_EQ(strips.result, 1);
    EXPECT_EQ(whole.pixels, strips.pixels);
}

// Checks where red and blue land in each sequence code. Code 4 puts blue at byte 0 and red at byte
// 2; code 5 puts red at byte 1 and blue at byte 3. Combinations the decoder does not accept return
// -4.
TEST(OwnDecoder, OutputFormats) {
    const Image img = makeImage(40, 16, 3, 9);
    const std::vector<uint8_t> file = libjpegEncode(img, LibjpegOptions{});
    const OwnDecoded rgb = ownDecode(file, 3, 1, 0);
    const OwnDecoded seq0 = ownDecode(file, 3, 0, 0);  // sequence 0 with 3 bytes acts as 1
    const OwnDecoded bgrx = ownDecode(file, 4, 4, 0);
    const OwnDecoded xrgb = ownDecode(file, 4, 5, 0);
    ASSERT_EQ(rgb.result, 1);
    EXPECT_EQ(seq0.pixels, rgb.pixels);
    // Only the red and blue bytes are compared per pixel, which is enough to tell the orders
    // apart.
    for (size_t i = 0; i < 40 * 16; ++i) {
        EXPECT_EQ(bgrx.pixels[4 * i + 0], rgb.pixels[3 * i + 2]);
        EXPECT_EQ(bgrx.pixels[4 * i + 2], rgb.pixels[3 * i + 0]);
        EXPECT_EQ(xrgb.pixels[4 * i + 1], rgb.pixels[3 * i + 0]);
        EXPECT_EQ(xrgb.pixels[4 * i + 3], rgb.pixels[3 * i + 2]);
    }
    // X,R,G,B into 3-byte pixels, and grey into 24-bit pixels, are refused.
    EXPECT_EQ(ownDecode(file, 3, 5, 0).result, -4);
    const std::vector<uint8_t> grey = libjpegEncode(makeImage(16, 16, 1), LibjpegOptions{});
    EXPECT_EQ(ownDecode(grey, 3, 1, 0).result, -4);
}

// The first corner checks that clipping keeps R and B at 255 while G comes out as 123; the second
// checks that mid-grey maps to itself.
TEST(OwnDecoder, ColourConversionCorners) {
    uint8_t r, g, b;
    jpgYCbCrToRGB(255, 255, 255, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 123);
    EXPECT_EQ(b, 255);
    jpgYCbCrToRGB(128, 128, 128, &r, &g, &b);
    EXPECT_EQ(r, 128);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(b, 128);
    // In place, widening 3-byte pixels to 4: correct to the last pixel.
    std::vector<uint8_t> buf(4 * 13 * 2, 0), want(4 * 13 * 2, 0);
    // Two lines of 13 pixels with a 52-byte stride, i.e. 13 pixels of 4 bytes. Input pixels are
    // packed 3 bytes apart at each line's start. The output of pixel x occupies bytes 4x to 4x+3,
    // which overlaps the input of later pixels. A conversion that wrote a pixel before reading the
    // input it overlaps would therefore spoil later pixels.
    for (int i = 0; i < 13 * 2; ++i) {
        const int y = 10 * i % 256, cb = (50 + 7 * i) % 256, cr = (200 + 3 * i) % 256;
        const int line = i / 13, x = i % 13;
        buf[line * 52 + 3 * x] = static_cast<uint8_t>(y);
        buf[line * 52 + 3 * x + 1] = static_cast<uint8_t>(cb);
        buf[line * 52 + 3 * x + 2] = static_cast<uint8_t>(cr);
        // Expected R, G, B go to bytes 1 to 3 of each 4-byte slot, matching the sequence 5 layout;
        // byte 0 is never compared.
        jpgYCbCrToRGB(y, cb, cr, &want[line * 52 + 4 * x + 1], &want[line * 52 + 4 * x + 2], &want[line * 52 + 4 * x + 3]);
    }
    // Arguments 8, 3, 4, 5 are precision, components, output bytes and sequence, in the order of
    // the refusal table below. The same buffer serves as source and destination.
    ASSERT_EQ(jpgConvertYCbCrToRGBSIMD(buf.data(), buf.data(), 8, 3, 4, 5, 13, 2, 52, 13, 2, 52), 1);
    for (int i = 0; i < 13 * 2; ++i)
        for (int c = 1; c < 4; ++c) EXPECT_EQ(buf[i / 13 * 52 + 4 * (i % 13) + c], want[i / 13 * 52 + 4 * (i % 13) + c]);
}

// ---- header refusals and mends ----

std::vector<uint8_t> baseFile(int channels = 3, int h = 2, int v = 2) {
    // A 32x32 image, 4:2:0 colour by default, is the base every header mutation starts from.
    LibjpegOptions o;
    o.hSamp = h;
    o.vSamp = v;
    return libjpegEncode(makeImage(32, 32, channels), o);
}

// Returns the offset of the first 0xFF m pair, so +1 is the marker byte and +2/+3 the big-endian
// segment length; npos if absent.
size_t findMarker(const std::vector<uint8_t>& f, uint8_t m) {
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == m) return i;
    return std::string::npos;
}

// Runs the header parser on a fresh context. When keep is given, the caller owns the context and
// must release it with jpgFreeContext.
int32_t parse(const std::vector<uint8_t>& f, int infoOnly, JPGContext** keep = nullptr) {
    JPGContext* c = jpgNewContext();
    const int32_t rc = jpgReadJFIFInfo(c, f.data(), static_cast<uint32_t>(f.size()), infoOnly);
    if (keep)
        *keep = c;
    else
        jpgFreeContext(c);
    return rc;
}

// Builds a segment whose length field counts the two length bytes plus the body, so an 8-byte body
// gets 00 0A. It is inserted right after the two SOI bytes, ahead of every existing segment.
std::vector<uint8_t> withSegment(std::vector<uint8_t> f, uint8_t marker, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> seg = {0xFF, marker, static_cast<uint8_t>((body.size() + 2) >> 8), static_cast<uint8_t>(body.size() + 2)};
    seg.insert(seg.end(), body.begin(), body.end());
    f.insert(f.begin() + 2, seg.begin(), seg.end());
    return f;
}

// Exif body with a TIFF header, then one IFD with a single entry: tag 282 (XResolution), type 5
// (RATIONAL), count 1. The rational follows the IFD at offset 8+2+12+4 = 26: the header, the entry
// count, one 12-byte entry and the next-IFD offset. Setting ifdOffset past the body makes the IFD
// unreachable.
std::vector<uint8_t> exifBody(bool big, uint32_t num, uint32_t den, uint32_t ifdOffset = 8) {
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
    // w16 and w32 write in the byte order chosen by big, and w32 composes two halves in that
    // order, so the whole body is consistent with its II or MM mark.
    auto w16 = [&](uint32_t v) {
        if (big) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
        else { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
    };
    auto w32 = [&](uint32_t v) {
        if (big) { w16(v >> 16); w16(v & 0xFFFF); }
        else { w16(v & 0xFFFF); w16(v >> 16); }
    };
    if (big) { b.push_back('M'); b.push_back('M'); b.push_back(0); b.push_back(0x2A); }
    else { b.push_back('I'); b.push_back('I'); b.push_back(0x2A); b.push_back(0); }
    w32(ifdOffset);
    w16(1);
    w16(282);
    w16(5);
    w32(1);
    w32(8 + 2 + 12 + 4);
    w32(0);
    w32(num);
    w32(den);
    return b;
}

// Each row is a mutated copy of the base file with the parse result expected from a full, non-info
// parse. Rows labelled as unsupported features expect -4; damaged structure expects -302; mends
// expect 1. SOF offsets follow the frame header: +4 precision, +5/+6 height, +7/+8 width, +11
// first component's sampling byte.
TEST(OwnDecoder, HeaderRefusalsAndMends) {
    struct Row {
        const char* what;
        std::vector<uint8_t> file;
        int32_t want;
    };
    std::vector<Row> rows;
    auto f = baseFile();
    { auto g = f; g[findMarker(g, 0xC0) + 1] = 0xC2; rows.push_back({"progressive", g, -4}); }
    { auto g = f; g[findMarker(g, 0xC0) + 4] = 12; rows.push_back({"12-bit", g, -4}); }
    { auto g = f; g[findMarker(g, 0xC0) + 11] = 0x42; rows.push_back({"H=4", g, -4}); }
    // The unmodified 4:2:0 base file is the accepted reference row.
    rows.push_back({"4:2:0", f, 1});
    { auto g = f; g[findMarker(g, 0xDB) + 4] = 0x10; rows.push_back({"16-bit DQT", g, -4}); }
    { auto g = f; g[findMarker(g, 0xDB) + 3] = 66; rows.push_back({"DQT length 66", g, -302}); }
    { auto g = f; g.resize(findMarker(g, 0xDA)); rows.push_back({"no SOS, no EOI", g, -302}); }
    { auto g = f; g.resize(g.size() - 2); rows.push_back({"no EOI", g, 1}); }
    // APP1 is Exif only ("Exif" 00 00 or 00 FF): XMP, or an APP1 too short for the
    // identifier, is damaged data.
    rows.push_back({"XMP APP1", withSegment(f, 0xE1, {'h', 't', 't', 'p', 0xFF, 0xDA, 0, 0}), -302});
    // "Exif" without its two following bytes is shorter than the identifier the parser requires.
    rows.push_back({"APP1 of four bytes", withSegment(f, 0xE1, {'E', 'x', 'i', 'f'}), -302});
    // These two rows differ only in the sixth identifier byte: 00 FF is accepted, 00 01 is
    // refused.
    rows.push_back({"Exif 00 FF", withSegment(f, 0xE1, [] { auto b = exifBody(true, 300, 1); b[5] = 0xFF; return b; }()), 1});
    rows.push_back({"Exif 00 01", withSegment(f, 0xE1, [] { auto b = exifBody(true, 300, 1); b[5] = 0x01; return b; }()), -302});
    // Marker-like bytes inside APP2 and COM bodies must be skipped over by the segment length, not
    // read as markers.
    rows.push_back({"APP2 with marker bytes", withSegment(f, 0xE2, {0xFF, 0xC2, 0xFF, 0xDA, 0x00, 0x02}), 1});
    rows.push_back({"COM with SOF bytes", withSegment(f, 0xFE, {0xFF, 0xC0, 0x00, 0x11, 0x0C}), 1});
    rows.push_back({"Exif IFD offset outside", withSegment(f, 0xE1, exifBody(true, 300, 1, 4000)), -302});
    rows.push_back({"Exif TIFF header wrong", withSegment(f, 0xE1, {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 0, 0x2A}), -302});
    {
        // Three codes of length 1: over-subscribed.
        std::vector<uint8_t> dht = {0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
        // The DHT body is the class/id byte 0x00 (DC table 0), sixteen counts with 3 codes of
        // length 1, then three symbols. Only two one-bit codes exist.
        rows.push_back({"over-subscribed DHT", withSegment(f, 0xC4, dht), -302});
    }
    {
        // One DC symbol, 40, which exceeds the largest category a DC difference can carry.
        std::vector<uint8_t> dht = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40};
        rows.push_back({"DC symbol above 15", withSegment(f, 0xC4, dht), -302});
    }
    { auto g = f; const size_t s = findMarker(g, 0xC0); g[s + 2] = 0; g[s + 3] = 200; rows.push_back({"SOF length past the file", g, -302}); }
    { auto g = f; const size_t s = findMarker(g, 0xDA); g[s + 4] = 2; rows.push_back({"SOS component count", g, -4}); }
    {
        // 65535 x 65535 x 3 bytes: more than 32-bit sizes can carry.
        auto g = f;
        const size_t s = findMarker(g, 0xC0);
        // 65535 x 65535 x 3 is about 1.29e10 bytes, above the 2^32 limit. With height 0x01FF the
        // frame is 511 x 65535 x 3 = 100,465,155 bytes, which fits.
        g[s + 5] = g[s + 6] = g[s + 7] = g[s + 8] = 0xFF;
        rows.push_back({"dimensions past 32-bit sizes", g, -302});
        g[s + 5] = 0x01;  // 511 x 65535 x 3: fine
        rows.push_back({"large but addressable", g, 1});
    }
    // Every row is a mutated copy, so f itself is untouched; the libjpeg check confirms the base
    // file stays decodable between rows.
    for (const Row& r : rows) {
        EXPECT_EQ(parse(r.file, 0), r.want) << r.what;
        ASSERT_TRUE(libjpegDecode(f, false).ok);
    }
}

// APP0: the densities are the resolutions whatever the unit byte says; dots per centimetre
// alone are turned into dots per inch (118 -> 300), as the kit reports them. The kit path
// reports 0 for units 0.
TEST(OwnDecoder, App0Resolution) {
    // The JFIF check proves APP0 starts at offset 2. Units are then at offset 13 (2 SOI, 2 marker,
    // 2 length, 5 identifier, 2 version), with the X and Y densities big-endian at 14 and 16.
    const std::vector<uint8_t> f = libjpegEncode(makeImage(16, 16, 1), LibjpegOptions{});
    ASSERT_EQ(std::string(f.begin() + 6, f.begin() + 10), "JFIF");
    // own is what the parser stores in the context, kit what jpgDecoderIJL reports. For units 2,
    // 118 x 2.54 = 299.7 rounds to 300 and 47 x 2.54 = 119.4 rounds to 119.
    struct Row {
        uint8_t units;
        uint16_t x, y;
        int32_t own[2], kit[2];
    } rows[] = {
        {0, 300, 300, {300, 300}, {0, 0}},
        {0, 1, 1, {1, 1}, {0, 0}},
        {1, 200, 100, {200, 100}, {200, 100}},
        {2, 118, 47, {300, 119}, {300, 119}},
        {3, 150, 150, {150, 150}, {0, 0}},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> g = f;
        g[13] = r.units;
        g[14] = uint8_t(r.x >> 8);
        g[15] = uint8_t(r.x);
        g[16] = uint8_t(r.y >> 8);
        g[17] = uint8_t(r.y);
        JPGContext* c = nullptr;
        ASSERT_EQ(parse(g, 1, &c), 1);
        EXPECT_EQ(c->xResolution, r.own[0]) << int(r.units);
        EXPECT_EQ(c->yResolution, r.own[1]) << int(r.units);
        jpgFreeContext(c);
        int32_t bits = 0, w = 0, h = 0, kx = -1, ky = -1, status = 0;
        uint8_t id = 0;
        // Header-only call through the kit entry point, which must return 0 and fill kx and ky.
        // jpgReset releases whatever id it was given.
        ASSERT_EQ(jpgDecoderIJL(&id, 1, g.data(), nullptr, static_cast<uint32_t>(g.size()), 0, 0, 0, 0, &bits, &w, &h,
                                nullptr, &kx, &ky, &status),
                  0);
        jpgReset(&id, 0);
        EXPECT_EQ(kx, r.kit[0]) << int(r.units);
        EXPECT_EQ(ky, r.kit[1]) << int(r.units);
    }
}

// The Exif resolution is a rational. Row 4 shows 600/2 = 300; row 3 has a zero denominator and
// still expects 72.
TEST(OwnDecoder, ExifResolution) {
    const auto f = baseFile();
    struct Row { bool big; uint32_t num, den; int32_t want; } rows[] = {
        {true, 300, 1, 300}, {false, 300, 1, 300}, {true, 72, 0, 72}, {false, 600, 2, 300}};
    for (const Row& r : rows) {
        JPGContext* c = nullptr;
        // After the JFIF APP0 of the file: the Exif value is the last word.
        auto g = f;
        // The segment is built against a dummy SOI and then spliced without those two bytes. It
        // goes at offset 20, just past the base file's APP0, so it is read after the JFIF
        // densities.
        const auto seg = withSegment(std::vector<uint8_t>{0xFF, 0xD8}, 0xE1, exifBody(r.big, r.num, r.den));
        g.insert(g.begin() + 20, seg.begin() + 2, seg.end());
        ASSERT_EQ(parse(g, 1, &c), 1);
        EXPECT_EQ(c->xResolution, r.want);
        jpgFreeContext(c);
    }
}

// Interval 1 on a 64x16 grey image means one restart segment per 8x8 MCU, 8 x 2 = 16 segments.
// Both the full parse and the info-only parse must count all 16.
TEST(OwnDecoder, RestartSegmentsStartWithZeroPredictors) {
    const Image img = makeImage(64, 16, 1, 2);
    LibjpegOptions o;
    o.restartInterval = 1;
    const auto f = libjpegEncode(img, o);
    JPGContext* c = nullptr;
    ASSERT_EQ(parse(f, 0, &c), 1);
    EXPECT_EQ(c->segmentCount, 16);
    EXPECT_EQ(c->restartInterval, 1);
    jpgFreeContext(c);
    ASSERT_EQ(parse(f, 1, &c), 1);
    EXPECT_EQ(c->segmentCount, 16);  // counted without copying
    jpgFreeContext(c);
    const OwnDecoded own = ownDecode(f, 1, 0, 0);
    ASSERT_EQ(own.result, 1);
    EXPECT_LE(maxDiff(own.pixels, libjpegDecode(f, true).img.pixels), kGrayMaxDiff);
}

// 96x32 grey is 12 x 4 = 48 MCUs, which an interval of 2 splits into 24 segments.
TEST(OwnDecoder, DamagedRestartStructure) {
    const Image img = makeImage(96, 32, 1, 2);
    LibjpegOptions o;
    o.restartInterval = 2;
    auto f = libjpegEncode(img, o);
    // Drop every restart marker: the interval names segments that are not there.
    std::vector<uint8_t> g;
    for (size_t i = 0; i < f.size(); ++i) {
        // Skips both bytes of each RST0 to RST7 marker: the ++i plus the loop increment steps over
        // the pair.
        if (i + 1 < f.size() && f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) {
            ++i;
            continue;
        }
        g.push_back(f[i]);
    }
    // Without the markers the decoder meets missing segments and returns -301. The pixels it
    // already produced stay in the buffer and are compared next.
    const OwnDecoded own = ownDecode(g, 1, 0, 16);
    EXPECT_EQ(own.result, -301);
    const OwnDecoded good = ownDecode(f, 1, 0, 16);
    ASSERT_EQ(good.result, 1);
    // The first interval is intact.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(own.pixels[y * 96 + x], good.pixels[y * 96 + x]);
}

// counts[i] is the number of codes of length i+1. Canonically, after "00" and "01" the next code
// is "10", extended to 9 bits as 0x100. The 16-bit code is (0x100+1) shifted left by 7, which is
// 0x8080. No code starts with "11", so sixteen 1-bits match nothing.
TEST(OwnDecoder, LongCodesAndRunsPastTheBlock) {
    JPGHuffTable t{};
    // Two codes of length 2 ("00", "01"), then codes of length 9 and 16 with leading ones.
    t.counts[1] = 2;
    t.counts[8] = 1;
    t.counts[15] = 1;
    t.symbols[0] = 0x00;  // end of block
    t.symbols[1] = 0x01;
    t.symbols[2] = 0x02;
    t.symbols[3] = 0xF1;  // run 15 + 1 coefficient
    jpgBuildHuffTb(&t);
    EXPECT_EQ(t.code[2], 0x100);  // "100000000"
    uint8_t zero[256];
    // The table gives the position, from the most significant bit, of the first 0 bit in a byte.
    // 0x7F gives 0, 0xC0 gives 2, 0xFE gives 7, and 0xFF, which has none, gives 255.
    jpgBuildZeroPositionTable(zero);
    EXPECT_EQ(zero[0x7F], 0);
    EXPECT_EQ(zero[0xC0], 2);
    EXPECT_EQ(zero[0xFE], 7);
    EXPECT_EQ(zero[0xFF], 255);
    uint8_t data[32] = {};
    JPGECSBlock s{};
    s.data = data;
    s.size = 16;
    int16_t block[64] = {};
    // Sixteen 1-bits in a row: no code.
    data[0] = data[1] = 0xFF;
    EXPECT_EQ(jpgDecodingHuff(&s, block, &t, zero), -301);
    // The 9-bit code "100000000" with symbol 0x02 then bits "11": coefficient 3 at zigzag 1.
    memset(data, 0, sizeof data);
    data[0] = 0x80;
    data[1] = 0x60;  // 1000 0000 | 0 11 00000 -> then "00" = end of block
    s.bytePosition = s.bitPosition = 0;
    memset(block, 0, sizeof block);
    // Symbol 0x02 means run 0, size 2; the two bits "11" are the value 3, written at zigzag
    // position 1 before the "00" end of block.
    EXPECT_EQ(jpgDecodingHuff(&s, block, &t, zero), 1);
    EXPECT_EQ(block[kZigzag[1]], 3);
    // Runs of 15 carry k past 63: nothing is written outside the block.
    JPGHuffTable r{};
    // One one-bit code "0" for 0xF1. With all-zero data, each symbol advances k by 15 and writes
    // one coefficient, so k goes 16, 32, 48 and then 64. That step is past 63 and gives -301; the
    // 16 guard entries must stay zero.
    r.counts[0] = 1;
    r.symbols[0] = 0xF1;
    jpgBuildHuffTb(&r);
    memset(data, 0, sizeof data);  // "0" = 0xF1, then 1 bit value
    s.bytePosition = s.bitPosition = 0;
    int16_t guarded[64 + 16] = {};
    EXPECT_EQ(jpgDecodingHuff(&s, guarded, &r, zero), -301);
    for (int i = 64; i < 80; ++i) EXPECT_EQ(guarded[i], 0);
}

// The baseline DC table built here must yield the twelve canonical codes listed in want, read most
// significant bit first from code and size.
TEST(OwnDecoder, CanonicalCodes) {
    JPGHuffTable t{};
    JPGHuffTable* dcs[2] = {&t, nullptr};
    JPGHuffTable ac{};
    JPGHuffTable* acs[2] = {&ac, nullptr};
    jpgInitBaselineDCTHuffmanTb(dcs, acs);
    jpgBuildHuffTb(&t);
    const char* want[] = {"00", "010", "011", "100", "101", "110", "1110", "11110", "111110", "1111110", "11111110", "111111110"};
    for (int k = 0; k < 12; ++k) {
        std::string s;
        for (int i = t.size[k] - 1; i >= 0; --i) s += ((t.code[k] >> i) & 1) ? '1' : '0';
        EXPECT_EQ(s, want[k]) << k;
    }
    // A gap in lengths: "0" at length 1, then the next code (0+1) shifted left by 2 is "100" = 4
    // at length 3.
    JPGHuffTable gap{};
    gap.counts[0] = 1;
    gap.counts[2] = 1;
    jpgBuildHuffTb(&gap);
    EXPECT_EQ(gap.code[0], 0);
    EXPECT_EQ(gap.size[0], 1);
    EXPECT_EQ(gap.code[1], 4);  // "100"
    EXPECT_EQ(gap.size[1], 3);
}

// Mutated and truncated files never crash the parser or the decoder (run under ASan/UBSan).
TEST(OwnDecoder, DamagedInputFuzzLoop) {
    std::vector<std::vector<uint8_t>> seeds;
    LibjpegOptions o;
    seeds.push_back(libjpegEncode(makeImage(48, 40, 1, 1), o));
    o.hSamp = o.vSamp = 2;
    o.restartInterval = 3;
    o.xmp = true;
    seeds.push_back(libjpegEncode(makeImage(50, 34, 3, 2), o));
    o.hSamp = 2;
    o.vSamp = 1;
    o.restartInterval = 0;
    o.icc = true;
    seeds.push_back(libjpegEncode(makeImage(40, 24, 3, 3), o));
    seeds.push_back(ownEncode(makeImage(33, 21, 3, 4), 48, 72));
    std::mt19937 rng(1234);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int runs = 0;
    for (; runs < 4000 && std::chrono::steady_clock::now() < deadline; ++runs) {
        std::vector<uint8_t> f = seeds[runs % seeds.size()];
        // runs % 4 picks the damage: 0 writes random bytes, 1 writes 0xFF, 2 flips one bit, 3
        // truncates to between 1 byte and the full size.
        const int kind = runs % 4;
        if (kind == 3) {
            f.resize(rng() % f.size() + 1);
        } else {
            const int flips = 1 + rng() % 8;
            for (int i = 0; i < flips; ++i) {
                const size_t at = rng() % f.size();
                f[at] = kind == 0 ? static_cast<uint8_t>(rng()) : (kind == 1 ? 0xFF : static_cast<uint8_t>(f[at] ^ (1u << (rng() % 8))));
            }
        }
        int32_t bpp = 0, w = 0, h = 0;
        QXJPGWriteJFIF(nullptr, f.data(), static_cast<uint32_t>(f.size()), 1, &bpp, &w, &h, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
        // Every four runs the output alternates between 3 and 4 bytes per pixel, with sequences 1
        // and 2. A grey header (bpp 8) decodes to 1 byte instead; if the header call fails, bpp
        // stays 0 and the chosen width is kept.
        const int bytes = (runs / 4) % 2 ? 4 : 3;
        ownDecode(f, bpp == 8 ? 1 : bytes, bytes == 4 ? 2 : 1, 16, 1 << 20);
    }
    EXPECT_GT(runs, 100);
}

}  // namespace

namespace {

void intermediate(void*, int, int64_t, int, const int16_t*) {}

// The planar colour path (SSE2 conversion) gives the same bytes as the intermediate layout with
// the in-place conversion, in every output format.
TEST(OwnDecoder, PlanarPathEqualsIntermediateLayout) {
    const Image img = makeImage(131, 70, 3, 8);
    for (int h : {1, 2})
        for (int v : {1, 2}) {
            LibjpegOptions o;
            o.hSamp = h;
            o.vSamp = v;
            o.quality = 90;
            const auto file = libjpegEncode(img, o);
            for (int bytes : {3, 4})
                for (int seq : {1, 2, 3, 4, 5}) {
                    if (bytes == 3 && (seq == 5 || seq == 2 || seq == 4)) continue;
                    const OwnDecoded planar = ownDecode(file, bytes, seq, 16);
                    int32_t id = 0, bpp = 0, w = 0, hh = 0;
                    ASSERT_EQ(QXJPGWriteJFIF(&id, file.data(), static_cast<uint32_t>(file.size()), 0, &bpp, &w, &hh, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
                    // The reference decode uses the same file through an id whose context is
                    // switched to the intermediate layout. It is decoded in one strip of the full
                    // height with a row stride of w * bytes.
                    jpgImageIdContext(id)->intermediateLayout = 1;
                    std::vector<uint8_t> ref(static_cast<size_t>(w) * bytes * hh, 0);
                    ASSERT_EQ(QXJPGJpegDecoderStrip(&id, ref.data(), bytes * 8, seq, 0, hh, w * bytes), 1);
                    ASSERT_EQ(planar.result, 1);
                    for (size_t i = 0; i < ref.size(); ++i) {
                        // With four bytes, the filler byte is at index 0 for sequence 5 and at
                        // index 3 otherwise, so it is excluded from the comparison.
                        if (bytes == 4 && static_cast<int>(i % 4) == (seq == 5 ? 0 : 3)) continue;  // fourth byte not written
                        ASSERT_EQ(planar.pixels[i], ref[i]) << h << "x" << v << " bytes " << bytes << " seq " << seq << " at " << i;
                    }
                }
        }
    (void)intermediate;
}

// Random Y, Cb and Cr at every width from 1 to 100. Both buffers are prefilled with 0x33 and
// compared whole, so bytes past width * bytes and filler bytes must be left exactly as the scalar
// line leaves them.
TEST(OwnDecoder, PlanarLineSimdEqualsScalar) {
    std::mt19937 rng(17);
    std::vector<uint8_t> y(100), cb(100), cr(100);
    for (int n = 0; n < 200; ++n) {
        for (int i = 0; i < 100; ++i) {
            y[i] = static_cast<uint8_t>(rng());
            cb[i] = static_cast<uint8_t>(rng());
            cr[i] = static_cast<uint8_t>(rng());
        }
        const int width = 1 + n % 100;
        // Byte shuffles where the processor has them, then the SSE2 path through the seam.
        for (bool withoutSsse3 : {false, true})
        for (int bytes : {3, 4})
            for (int seq : {1, 3, 2, 4, 5}) {
                if (bytes == 3 && (seq == 2 || seq == 4 || seq == 5)) continue;
                int32_t pos[4];
                jpgGetRGBChannelSequence(bytes, seq, pos);
                std::vector<uint8_t> a(400 + 8, 0x33), b(400 + 8, 0x33);
                // The SSSE3 switch is reset before the scalar call so that a failed assertion
                // cannot leave it forced for later tests.
                jpgForceWithoutSsse3(withoutSsse3);
                jpgPlanarYCbCrToRGBLine(y.data(), cb.data(), cr.data(), a.data(), width, bytes, pos);
                jpgForceWithoutSsse3(false);
                jpgPlanarYCbCrToRGBLineScalar(y.data(), cb.data(), cr.data(), b.data(), width, bytes, pos);
                ASSERT_EQ(a, b) << "width " << width << " bytes " << bytes << " seq " << seq << " ssse3 " << !withoutSsse3;
            }
    }
}

}  // namespace

namespace {

// Height 0 in the frame header with a DNL segment (length 4, 24 lines) placed just before EOI. The
// decoder must take the height from DNL and produce exactly the pixels of the file that states 24
// in its frame.
TEST(OwnDecoder, HeightFromDnl) {
    const Image img = makeImage(40, 24, 1, 5);
    const auto f = libjpegEncode(img, LibjpegOptions{});
    auto g = f;
    const size_t sof = findMarker(g, 0xC0);
    g.at(sof + 5) = 0;
    g.at(sof + 6) = 0;  // height 0 in the frame
    const uint8_t dnl[] = {0xFF, 0xDC, 0x00, 0x04, 0x00, 24};
    g.insert(g.end() - 2, dnl, dnl + sizeof dnl);
    const OwnDecoded a = ownDecode(f, 1, 0, 0), b = ownDecode(g, 1, 0, 0);
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(b.height, 24);
    EXPECT_EQ(a.pixels, b.pixels);
}

// The call with -1 comes first, so the later expectation of id 1 depends only on whether the
// info-only call took an id.
TEST(OwnDecoder, InfoOnlyTakesNoId) {
    int32_t all = -1;
    QXJPGResetJpeg(&all);
    LibjpegOptions o;
    o.hSamp = o.vSamp = 2;
    o.restartInterval = 4;
    const auto f = libjpegEncode(makeImage(100, 50, 3), o);
    int32_t bpp = 0, w = 0, h = 0, xr = 0, yr = 0, mcus = 0, strips = 0, interval = 0, mw = 0, mh = 0;
    ASSERT_EQ(QXJPGWriteJFIF(nullptr, f.data(), static_cast<uint32_t>(f.size()), 1, &bpp, &w, &h, &xr, &yr, &mcus, &strips,
                             &interval, &mw, &mh), 1);
    EXPECT_EQ(bpp, 24);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    // 100x50 at 4:2:0 has 16x16 MCUs: (100+15)/16 = 7 across and (50+15)/16 = 4 down, 28 MCUs. An
    // interval of 4 gives 28/4 = 7 strips.
    EXPECT_EQ(mcus, 7 * 4);
    EXPECT_EQ(strips, 7);  // 28 MCUs in intervals of 4
    EXPECT_EQ(interval, 4);
    EXPECT_EQ(mw, 16);
    EXPECT_EQ(mh, 16);
    int32_t id = 0;
    ASSERT_EQ(jpgAssignImageId(&id), 1);
    EXPECT_EQ(id, 1);  // nothing was taken
    QXJPGResetJpeg(&id);
    // Without the info-only flag an id is required.
    EXPECT_EQ(QXJPGWriteJFIF(nullptr, f.data(), static_cast<uint32_t>(f.size()), 0, &bpp, &w, &h, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr), -2);
}

}  // namespace

// A single-component scan is not interleaved: one block per MCU whatever sampling factors
// the frame header states, so a grey file marked 2x2 decodes like the same file marked 1x1.
TEST(OwnDecoder, GreySamplingFactorsDoNotChangeTheBlockOrder) {
    // libjpeg's decode of each marked file must equal the plain decode, which confirms the
    // markings leave the scan unchanged before the own decoder is held to the same.
    const std::vector<uint8_t> plain = libjpegEncode(makeImage(40, 24, 1, 5), LibjpegOptions{});
    ASSERT_FALSE(plain.empty());
    const OwnDecoded want = ownDecode(plain, 1, 0, 0);
    ASSERT_EQ(want.result, 1);
    // 0x21, 0x12 and 0x22 are H=2 V=1, H=1 V=2 and H=2 V=2 written into the sole component's
    // sampling byte.
    for (const uint8_t factors : {0x21, 0x12, 0x22}) {
        std::vector<uint8_t> marked = plain;
        size_t sof = 2;
        while (sof + 1 < marked.size() && !(marked[sof] == 0xFF && marked[sof + 1] == 0xC0)) ++sof;
        ASSERT_LT(sof + 11, marked.size());
        ASSERT_EQ(marked[sof + 11], 0x11);   // the one component's sampling byte
        marked[sof + 11] = factors;
        const Decoded lib = libjpegDecode(marked, false);
        ASSERT_TRUE(lib.ok);
        ASSERT_EQ(lib.img.pixels, libjpegDecode(plain, false).img.pixels);
        const OwnDecoded got = ownDecode(marked, 1, 0, 0);
        ASSERT_EQ(got.result, 1) << std::hex << int(factors);
        EXPECT_EQ(got.pixels, want.pixels) << std::hex << int(factors);
    }
}

namespace {

// A DC code of 16 bits begun in a segment's only byte: the value fetch after it starts two
// bytes past the data. The segment ends at a guard page, with only the spare behind it.
TEST(OwnDecoder, DcValueFetchStaysInsideTheSegmentSpare) {
    // "0" is category 0 and the 16-bit "1000000000000000" is category 5. The single data byte 0x80
    // supplies the code's first 8 bits; the rest and the 5 value bits come from the spare zeros.
    JPGHuffTable t{};
    t.counts[0] = 1;   // "0": category 0
    t.counts[15] = 1;  // "1000000000000000": category 5
    t.symbols[0] = 0;
    t.symbols[1] = 5;
    jpgBuildHuffTb(&t);
    ASSERT_EQ(t.code[1], 0x8000);
    const long page = sysconf(_SC_PAGESIZE);
    void* m = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    // The page after the spare is made unreadable, so any read beyond data[0] plus kEcsSpare bytes
    // faults.
    uint8_t* guard = static_cast<uint8_t*>(m) + page;
    ASSERT_EQ(mprotect(guard, static_cast<size_t>(page), PROT_NONE), 0);
    uint8_t* data = guard - 1 - kEcsSpare;
    memset(data, 0, 1 + kEcsSpare);
    data[0] = 0x80;
    JPGECSBlock s{};
    s.data = data;
    s.size = 1;
    int16_t block[64] = {};
    int32_t predictor = 0;
    EXPECT_EQ(jpgDecodingDCFirst(&s, block, &predictor, &t), 1);
    // Value bits 00000 in category 5: 0 is below 16, so 0 + 1 - 32 = -31, added to a predictor of
    // 0.
    EXPECT_EQ(block[0], -31);  // five zero bits: the lowest value of category 5
    EXPECT_EQ(jpgDecodingDCFirst(&s, block, &predictor, &t), -301);  // past the data
    munmap(m, static_cast<size_t>(2 * page));
}

// Each call in the table must be refused and leave one "Error!!" line in the debug log. The cases
// are 12-bit precision, sequences 2 and 5 with 3 bytes, 2 output bytes, one component, and
// sequence 9.
TEST(OwnDecoder, ColourConversionRefusalsAreLogged) {
    char tmpl[] = "/tmp/qxconvXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Logging goes to the fresh temporary folder so the count is not mixed with other runs; the
    // folder is removed at the end.
    ASSERT_EQ(SetDebugLog(5, (dir + "/").c_str()), 0);
    uint8_t px[16] = {};
    const struct { int32_t precision, components, bytes, seq; } refused[] = {
        {12, 3, 3, 0}, {8, 3, 3, 2}, {8, 3, 3, 5}, {8, 3, 2, 0}, {8, 1, 3, 0}, {8, 3, 4, 9}};
    for (const auto& r : refused)
        EXPECT_LT(jpgConvertYCbCrToRGBSIMD(px, px, r.precision, r.components, r.bytes, r.seq, 1, 1, 4, 1, 1, 4), 0);
    SetDebugLog(0, "");
    std::ifstream in(dir + "/QXJPGDebugLog.Log");
    std::string line;
    size_t errors = 0;
    while (std::getline(in, line)) errors += line.find("Error!!") != std::string::npos;
    EXPECT_EQ(errors, sizeof refused / sizeof refused[0]);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Bit-at-a-time reading of a canonical code: the plain model of the decoder's bit window.
struct ReferenceBits {
    // at counts bits; block compares its byte index at >> 3 with size. Bits are taken most
    // significant first, and reads past data.size() yield 0.
    const std::vector<uint8_t>& data;
    int64_t size, at = 0;  // bits
    int bit() {
        const int64_t byte = at >> 3;
        const int b = byte < static_cast<int64_t>(data.size()) ? (data[byte] >> (7 - (at & 7))) & 1 : 0;
        ++at;
        return b;
    }
    // Adds one bit at a time and checks, at each length up to 16, for a code of exactly that
    // length; -1 means no code matched.
    int symbol(const JPGHuffTable& t) {
        uint32_t code = 0;
        for (int len = 1; len <= 16; ++len) {
            code = (code << 1) | static_cast<uint32_t>(bit());
            for (int k = 0; k < t.symbolCount; ++k)
                if (t.size[k] == len && t.code[k] == code) return t.symbols[k];
        }
        return -1;
    }
    // Sign extension for a category. Example: cat 3 with bits 010 gives 2, which is below 4, so 2
    // + 1 - 8 = -5.
    int32_t value(int cat) {
        int32_t v = 0;
        for (int i = 0; i < cat; ++i) v = (v << 1) | bit();
        return cat && v < (1 << (cat - 1)) ? v + 1 - (1 << cat) : v;
    }
    // DC and AC of one block, the cursor checked against the data end as the decoder does.
    int32_t block(int16_t* coef, int32_t* predictor, const JPGHuffTable& dc, const JPGHuffTable& ac) {
        // The DC read needs the cursor inside the data. The AC loop instead simply stops when the
        // cursor leaves the data, returning 1 with the coefficients read so far.
        if ((at >> 3) >= size) return -301;
        const int cat = symbol(dc);
        if (cat < 0) return -301;
        *predictor = static_cast<int16_t>(*predictor + value(cat));
        coef[0] = static_cast<int16_t>(*predictor);
        for (int k = 1; k < 64 && (at >> 3) < size;) {
            const int rs = symbol(ac);
            if (rs < 0) return -301;
            if (rs == 0) break;
            // 0xF0 skips 16 positions and writes nothing. Any other symbol skips its run and
            // writes one value; landing past 63 is an error.
            k += rs == 0xF0 ? 16 : rs >> 4;
            if (rs == 0xF0) continue;
            if (k > 63) return -301;
            coef[kZigzag[k++]] = static_cast<int16_t>(value(rs & 15));
        }
        return 1;
    }
};
}  // namespace

// Encodes 12 random blocks: DC within plus or minus 200, and every third block with large AC
// values so long codes appear. The data is then decoded from every prefix length, each followed by
// exactly kEcsSpare zero bytes. Up to 16 blocks are attempted, more than were coded, so each
// length also exercises the point where the cursor runs out.
TEST(OwnDecoder, BitWindowAtTheEndOfTheData) {
    // Blocks coded with the standard tables, then read back from every shorter length of the
    // data: the window must read no byte past the spare ones (the buffer is exactly that long,
    // which the address sanitiser checks) and stop where the cursor leaves the data.
    JPGHuffTable dc{}, ac{};
    JPGHuffTable* dcs[2] = {&dc, nullptr};
    JPGHuffTable* acs[2] = {&ac, nullptr};
    jpgInitBaselineDCTHuffmanTb(dcs, acs);
    jpgBuildHuffTb(&dc);
    jpgBuildHuffTb(&ac);
    uint8_t zero[256];
    jpgBuildZeroPositionTable(zero);
    std::mt19937 rng(23);
    std::vector<uint8_t> coded(4096, 0);
    JPGECSBlock w{};
    w.data = coded.data();
    int32_t predictor = 0;
    for (int b = 0; b < 12; ++b) {
        int16_t q[64] = {};
        q[0] = static_cast<int16_t>(static_cast<int>(rng() % 400) - 200);
        for (int k = 1; k < 64; ++k)
            if (rng() % 4 == 0) q[k] = static_cast<int16_t>(static_cast<int>(rng() % (b % 3 ? 7 : 900)) - (b % 3 ? 3 : 450));
        jpgEncodeBlock(&w, q, &predictor, &dc, &ac);
    }
    // Byte count of the coded stream, counting a partially filled last byte.
    const int32_t total = w.bytePosition + (w.bitPosition ? 1 : 0);
    for (int32_t size = 1; size <= total; ++size) {
        std::vector<uint8_t> data(coded.begin(), coded.begin() + size);
        data.resize(static_cast<size_t>(size) + kEcsSpare, 0);
        JPGECSBlock s{};
        s.data = data.data();
        s.size = size;
        ReferenceBits ref{data, size};
        int32_t pa = 0, pb = 0;
        for (int b = 0; b < 16; ++b) {
            int16_t got[64] = {}, want[64] = {};
            int32_t rc = jpgDecodingDCFirst(&s, got, &pa, &dc);
            if (rc == 1) rc = jpgDecodingHuff(&s, got, &ac, zero);
            const int32_t wantRc = ref.block(want, &pb, dc, ac);
            // Return codes, coefficients and the bit cursor must all agree with the reference
            // after each block; the first mismatch stops the test.
            ASSERT_EQ(rc, wantRc) << "size " << size << " block " << b;
            if (rc != 1) break;
            ASSERT_EQ(0, memcmp(got, want, sizeof got)) << "size " << size << " block " << b;
            ASSERT_EQ(static_cast<int64_t>(s.bytePosition) * 8 + s.bitPosition, ref.at) << "size " << size;
        }
    }
}
