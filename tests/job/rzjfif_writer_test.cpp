// The driver's JFIF writer, judged by libjpeg-turbo (zero warnings) and jbigkit.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "imaging/jpeg_helpers.h"
#include "job/jpeg_quant_tables.h"
#include "job/rzjfif_writer.h"

using namespace qxtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the offset of the first match of `bytes` in `f` at or after `from`, or
// `std::string::npos` when there is none. `from` must not pass `f.size()`.
size_t find(const Bytes& f, std::initializer_list<uint8_t> bytes, size_t from = 0) {
    auto it = std::search(f.begin() + from, f.end(), bytes.begin(), bytes.end());
    return it == f.end() ? std::string::npos : size_t(it - f.begin());
}
// Returns the full size of the first segment with this marker: the two marker bytes plus the
// big-endian length field, which counts itself. For example, an APP0 with length 16 gives 18. It
// returns 0 when the marker is absent, so summing absent segments adds nothing.
size_t segmentLength(const Bytes& f, std::initializer_list<uint8_t> marker) {
    const size_t at = find(f, marker);
    return at == std::string::npos ? 0 : 2 + (f[at + 2] << 8 | f[at + 3]);
}

// One record per test, freed at the end.
struct Writer {
    // Value-initialised, so every field starts at zero or null. The tests then set only the fields
    // a case needs.
    RZJFIF r{};
    // Freeing in the destructor releases the buffer even when an ASSERT leaves the test early.
    ~Writer() { RZJFIFFree(&r); }
    // A non-final call: the piece is appended to the file being built.
    int32_t put(const Bytes& piece) { return RZJFIFWrite(&r, piece.data(), static_cast<int32_t>(piece.size()), 0); }
    // The final call carries no data. It is where the header is completed or built and sizes are
    // patched.
    int32_t finish() { return RZJFIFWrite(&r, nullptr, 0, 1); }
    // Copies the finished file, `lJFIFSize` bytes from `pJFIF`.
    Bytes file() const { return Bytes(r.pJFIF, r.pJFIF + r.lJFIFSize); }
};

// Copies rows y to y+lines into a standalone image and encodes it as a complete JPEG. For example,
// width 100 with 3 channels has a stride of 300, so y=16, lines=16 takes bytes 4800 to 9600.
Bytes strip(const Image& img, int y, int lines, const LibjpegOptions& o) {
    Image part{img.width, lines, img.channels, {}};
    const size_t stride = size_t(img.width) * img.channels;
    part.pixels.assign(img.pixels.begin() + y * stride, img.pixels.begin() + (y + lines) * stride);
    return libjpegEncode(part, o);
}

// Reference pixels: each strip is decoded on its own and the rows are appended. The last strip
// takes what is left, so a height of 41 with 16 lines gives strips of 16, 16 and 9.
std::vector<uint8_t> stripsDecoded(const Image& img, int lines, const LibjpegOptions& o) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < img.height; y += lines) {
        const Decoded d = libjpegDecode(strip(img, y, std::min(lines, img.height - y), o), true);
        pixels.insert(pixels.end(), d.img.pixels.begin(), d.img.pixels.end());
    }
    return pixels;
}

// The 78-byte header the writer puts in front of a header-bearing page.
void expectOwnHeader(const Bytes& f, int dpi) {
    // The header is 78 bytes, so a page carrying any data must be longer.
    ASSERT_GT(f.size(), 78u);
    // Expected APP0: length 16, version 1.1, units 1 (dots per inch), X and Y density equal to dpi
    // in big-endian order, and no thumbnail.
    const uint8_t app0[18] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 0, 1,
                              uint8_t(dpi >> 8), uint8_t(dpi), uint8_t(dpi >> 8), uint8_t(dpi), 0, 0};
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(0, memcmp(&f[2], app0, 18));
    // A COM segment follows at offset 20. Its length of 56 makes 58 bytes, and 2 + 18 + 58 = 78.
    EXPECT_EQ(f[20], 0xFF);
    EXPECT_EQ(f[21], 0xFE);
    EXPECT_EQ((f[22] << 8) | f[23], 56);
}

}  // namespace

// A page with extra APP1 and COM segments is fed in pieces cut at many places. The output must be
// the writer's own header followed by the page from its first DQT on.
TEST(RZJFIFWriter, PageSplitAnywhereJoinsBackBehindTheOwnHeader) {
    const Image img = makeImage(120, 90, 3, 3);
    LibjpegOptions o;
    o.comment = o.xmp = true;  // COM and APP1, dropped with the APP0
    o.hSamp = 2;
    const Bytes page = libjpegEncode(img, o);
    // These segments, together with the SOI, are replaced by the 78-byte header.
    const size_t dropped = segmentLength(page, {0xFF, 0xE0}) + segmentLength(page, {0xFF, 0xE1}) +
                           segmentLength(page, {0xFF, 0xFE});
    // Everything from the first DQT onward must come through byte for byte.
    const size_t dqt = find(page, {0xFF, 0xDB});
    const Bytes kept(page.begin() + dqt, page.end());

    std::mt19937 rng(5);
    // The first block holds the header (as the scanner's do). Whole, cut inside FF 00, inside
    // the end marker, and random blocks.
    const size_t scan = find(page, {0xFF, 0xDA}) + 14;
    // The three fixed cases are: one piece, a cut before the last byte (splitting FF D9), and a
    // cut right after the FF of the first stuffed FF 00 in the scan. `scan` skips the 14-byte
    // three-component SOS segment.
    std::vector<std::vector<size_t>> cuts = {{}, {page.size() - 1}, {find(page, {0xFF, 0x00}, scan) + 1}};
    for (int i = 0; i < 20; ++i) {
        std::vector<size_t> c;
        // Random cuts start within the first 300 scan bytes and step 1 to 700 bytes, so the first
        // piece always holds every header segment.
        for (size_t at = scan + rng() % 300; at < page.size(); at += 1 + rng() % 700) c.push_back(at);
        cuts.push_back(c);
    }
    for (const auto& c : cuts) {
        Writer w;
        // The resolution becomes the APP0 density checked below.
        w.r.lXResolution = w.r.lYResolution = 300;
        size_t from = 0;
        for (size_t at : c) {
            ASSERT_EQ(w.put(Bytes(page.begin() + from, page.begin() + at)), 1);
            from = at;
        }
        ASSERT_EQ(w.put(Bytes(page.begin() + from, page.end())), 1);
        // These fields are read from the page's SOF0 while pieces arrive. Sampling 2x1 is reported
        // as code 1.
        EXPECT_EQ(w.r.lBitsPerPixel, 24);
        EXPECT_EQ(w.r.lSampling, 1);
        EXPECT_EQ(w.r.lWidth, 120);
        ASSERT_EQ(w.finish(), 1);
        const Bytes f = w.file();
        // Page minus its SOI, minus the dropped segments, plus the 78-byte header.
        EXPECT_EQ(f.size(), page.size() - 2 - dropped + 78);
        expectOwnHeader(f, 300);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), f.begin() + 78)) << c.size() << " cuts";
    }
    // The height set before the final call goes into the SOF0.
    Writer w;
    // The page is written whole, then the height is lowered before the final call.
    ASSERT_EQ(w.put(page), 1);
    w.r.lHeight = 88;
    ASSERT_EQ(w.finish(), 1);
    const Bytes f = w.file();
    // In SOF0 the height sits after the marker, length and precision, at offsets 5 and 6.
    const size_t sof = find(f, {0xFF, 0xC0});
    EXPECT_EQ(f[sof + 5], 0);
    EXPECT_EQ(f[sof + 6], 88);
    const Decoded d = libjpegDecode(f, false);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.img.height, 88);
}

// Strips encoded separately are joined into one scan, with a restart marker at each join.
TEST(RZJFIFWriter, StripsJoinWithCyclingRestartMarkers) {
    struct Case { int strips, lastLines; };
    for (Case c : {Case{3, 16}, Case{3, 9}, Case{10, 16}}) {
        // For example, Case{3, 9} gives (3-1)*16 + 9 = 41 rows.
        const int height = (c.strips - 1) * 16 + c.lastLines;
        const Image img = makeImage(100, height, 3, 11);
        LibjpegOptions o;
        o.hSamp = o.vSamp = 2;
        Writer w;
        // -1 asks the writer to compute the restart interval from the strip size.
        w.r.lRestartInterval = -1;
        for (int s = 0; s < c.strips; ++s)
            ASSERT_EQ(w.put(strip(img, s * 16, s + 1 == c.strips ? c.lastLines : 16, o)), 1);
        ASSERT_EQ(w.finish(), 1);
        EXPECT_EQ(w.r.lRestartInterval, 7);  // 7 MCUs across x 1 MCU row
        const Bytes f = w.file();
        const uint8_t dri[6] = {0xFF, 0xDD, 0, 4, 0, 7};
        // The DRI comes right after the 78-byte header: length 4, interval 7.
        EXPECT_EQ(0, memcmp(&f[78], dri, 6));
        // Markers between the strips: RST0..RST7, then RST0 again; one end marker.
        size_t at = 84;
        for (int s = 0; s + 1 < c.strips; ++s) {
            // Each search starts at the previous hit, so the markers must appear in order. With 10
            // strips, the 9 joins use RST0 to RST7 and then RST0 again.
            at = find(f, {0xFF, uint8_t(0xD0 + s % 8)}, at);
            ASSERT_NE(at, std::string::npos) << s;
        }
        // The strips' own end markers are removed, leaving only the one at the very end.
        EXPECT_EQ(find(f, {0xFF, 0xD9}), f.size() - 2);
        // The same pixels as the strips decoded one by one.
        const Decoded d = libjpegDecode(f, true);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.warnings, 0);
        EXPECT_EQ(d.img.height, height);
        EXPECT_EQ(d.img.pixels, stripsDecoded(img, 16, o));
    }
}

// With 2x2 sampling an MCU row is 16 lines, so 12-line strips do not end on MCU boundaries and the
// final call fails with -1.
TEST(RZJFIFWriter, StripLinesOffTheMcuGrid) {
    const Image img = makeImage(64, 24, 3);
    LibjpegOptions o;
    o.hSamp = o.vSamp = 2;
    for (int32_t interval : {-1, 5}) {
        Writer w;
        w.r.lRestartInterval = interval;
        ASSERT_EQ(w.put(strip(img, 0, 12, o)), 1);
        ASSERT_EQ(w.put(strip(img, 12, 12, o)), 1);
        const int32_t used = w.r.lJFIFSize;
        EXPECT_EQ(w.finish(), -1) << interval;
        if (interval < 0) {
            // When the interval has to be computed, failure leaves the size as it was.
            EXPECT_EQ(w.r.lJFIFSize, used);  // no header written
        } else {
            const Bytes f = w.file();
            // With a stated interval the header is still written. Density is 0 because no
            // resolution was set.
            expectOwnHeader(f, 0);
            // Offsets 80 and 81 hold the DRI length, after FF DD at 78. Offsets 82 and 83 hold the
            // interval.
            EXPECT_EQ(f[80], 0);
            EXPECT_EQ(f[81], 4);  // DRI of the stated interval
            EXPECT_EQ(f[83], 5);
        }
    }
}

TEST(RZJFIFWriter, StoredIntervalKeptWhenAskedToCompute) {
    // Gray strips of 16 lines, 64 wide: 16 MCUs a strip, the device's own DRI says 16.
    const Image img = makeImage(64, 32, 1);
    LibjpegOptions o;
    // The strips carry their own DRI, which the writer takes over instead of computing one.
    o.restartInterval = 16;
    Writer w;
    w.r.lRestartInterval = -1;
    ASSERT_EQ(w.put(strip(img, 0, 16, o)), 1);
    ASSERT_EQ(w.put(strip(img, 16, 16, o)), 1);
    ASSERT_EQ(w.finish(), 1);
    EXPECT_EQ(w.r.lRestartInterval, 16);
    const Bytes f = w.file();
    const size_t dri = find(f, {0xFF, 0xDD});
    ASSERT_NE(dri, std::string::npos);
    EXPECT_EQ(f[dri + 4], 0);
    EXPECT_EQ(f[dri + 5], 16);
    const Decoded d = libjpegDecode(f, false);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.img.height, 32);
}

// The strips are cut down to bare scan data, so the writer must build the complete header from the
// record's fields.
TEST(RZJFIFWriter, HeaderBuiltForTheDevicesBareData) {
    // The scanner codes with the job's tables and the standard Huffman tables and sends no header.
    struct Case { int channels, sampling, hSamp, vSamp; bool chroma; int32_t interval; size_t header; };
    // The sizes show that interval -1 adds 6 bytes (386 to 392, 681 to 687). Leaving out the
    // chrominance table saves 69 bytes (681 to 612).
    const Case cases[] = {
        {1, 0, 1, 1, true, 0, 386},  {3, 3, 2, 2, true, 0, 681}, {3, 1, 2, 1, true, 0, 681},
        {3, 0, 1, 1, false, 0, 612}, {1, 0, 1, 1, true, -1, 392}, {3, 3, 2, 2, true, -1, 687},
    };
    for (const Case& c : cases) {
        const int width = 96, lines = 32;
        uint8_t luma[64], chromaQ[64];
        // The test requires 1 here, taking it as success; the tables go both to the encoder and to
        // the writer.
        ASSERT_EQ(BuildJpegQuantTables(2, c.channels, c.sampling, width, lines, luma, chromaQ), 1);
        const Image img = makeImage(width, 2 * lines, c.channels, 4);
        LibjpegOptions o;
        o.quant[0] = luma;
        o.quant[1] = c.chroma ? chromaQ : luma;  // without a chrominance table both use table 0
        o.hSamp = c.hSamp;
        o.vSamp = c.vSamp;
        Writer w;
        w.r.lRestartInterval = c.interval;
        for (int s = 0; s < 2; ++s) {
            Bytes part = strip(img, s * lines, lines, o);
            const size_t sos = find(part, {0xFF, 0xDA});
            // Drops everything up to the end of the SOS segment: its offset, plus 2 marker bytes,
            // plus its length.
            part.erase(part.begin(), part.begin() + sos + 2 + (part[sos + 2] << 8 | part[sos + 3]));
            // With interval 0 only the first strip is sent, since joining strips needs restart
            // markers.
            if (c.interval == 0 && s == 1) break;  // one strip without restart markers
            ASSERT_EQ(w.put(part), 1);
        }
        // No SOI or SOF was seen, so the record knows of no header.
        EXPECT_EQ(w.r.lHasHeader, 0);
        w.r.lBitsPerPixel = 8 * c.channels;
        w.r.lWidth = width;
        // The height must match the rows actually sent: two strips, or one when the interval is 0.
        w.r.lHeight = c.interval ? 2 * lines : lines;
        w.r.lStripLines = lines;
        w.r.lSampling = c.sampling;
        w.r.pLumaQuantTable = luma;
        w.r.pChromaQuantTable = c.chroma ? chromaQ : nullptr;
        // The writer keeps 1024 bytes in front of the data. What is beyond them is scan data.
        const int32_t data = w.r.lJFIFSize - 1024;
        ASSERT_EQ(w.finish(), 1);
        // The file must be exactly the built header plus the data.
        EXPECT_EQ(size_t(w.r.lJFIFSize), c.header + data) << c.channels << "/" << c.sampling;
        const Decoded d = libjpegDecode(w.file(), true);
        ASSERT_TRUE(d.ok) << c.channels << "/" << c.sampling;
        EXPECT_EQ(d.warnings, 0) << c.channels << "/" << c.sampling;
        // Only the rows that were sent are used for the comparison.
        const Image used{width, c.interval ? 2 * lines : lines, c.channels,
                         {img.pixels.begin(), img.pixels.begin() + size_t(width) * c.channels * (c.interval ? 2 * lines : lines)}};
        EXPECT_EQ(d.img.pixels, stripsDecoded(used, lines, o)) << c.channels << "/" << c.sampling;
    }
    // A final call on a fresh record: a header-only file.
    Writer w;
    // A final call on an empty record with depth 8 and a luminance table yields the same 386-byte
    // header as the one-channel case.
    uint8_t luma[64], chroma[64];
    BuildJpegQuantTables(2, 1, 0, 64, 64, luma, chroma);
    w.r.lBitsPerPixel = 8;
    w.r.pLumaQuantTable = luma;
    ASSERT_EQ(w.finish(), 1);
    EXPECT_EQ(w.r.lJFIFSize, 386);
    // Missing luminance table, unknown sampling, unknown depth.
    for (auto set : {+[](RZJFIF& r) { r.pLumaQuantTable = nullptr; }, +[](RZJFIF& r) { r.lSampling = 4; },
                     +[](RZJFIF& r) { r.lBitsPerPixel = 16; }}) {
        // Each case starts from valid fields and breaks one of them. The data is still accepted,
        // but the header cannot be built.
        Writer v;
        v.r.lBitsPerPixel = 24;
        v.r.pLumaQuantTable = luma;
        set(v.r);
        ASSERT_EQ(v.put(Bytes{1, 2, 3}), 1);
        EXPECT_EQ(v.finish(), -1);
    }
}

TEST(RZJFIFWriter, QuantTablesForAColourPage) {
    uint8_t luma[64], chroma[64];
    // Weight 3.0 for 2x2 sampling: f = 3 x 9 x 135000 / 131868 x 2 / 6, just above 9.2; r = 8.
    ASSERT_EQ(BuildJpegQuantTables(2, 3, 3, 2550, 3300, luma, chroma), 1);
    // Only the first eight of each 64 entries are compared.
    const uint8_t l[8] = {4, 4, 4, 4, 4, 5, 6, 7}, c[8] = {4, 4, 4, 5, 11, 11, 11, 11};
    EXPECT_EQ(0, memcmp(luma, l, 8));
    EXPECT_EQ(0, memcmp(chroma, c, 8));
}

TEST(RZJFIFWriter, OneBitPageGetsTheBiLevelHeader) {
    const char* enc = "/usr/bin/pbmtojbg";
    const char* dec = "/usr/bin/jbgtopbm";
    // Skipped rather than failed when jbigkit's tools are missing.
    if (access(enc, X_OK) != 0 || access(dec, X_OK) != 0) GTEST_SKIP() << "jbigkit tools not installed";
    const int width = 300, height = 200;
    // 300 pixels take 37.5 bytes, so a line uses 38 bytes.
    const int stride = (width + 7) / 8;
    const std::string pbmHeader = "P4\n300 200\n";
    std::string pbm = pbmHeader;
    std::mt19937 rng(9);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < stride; ++x) {
            // Mostly bands that switch every 20 rows, with random bytes scattered in, so the coder
            // sees both runs and noise.
            const uint8_t v = ((x * 7 + y / 3) % 11 == 0) ? uint8_t(rng()) : ((y / 20) % 2 ? 0xF0 : 0);
            pbm += char(x + 1 == stride ? v & 0xF0 : v);  // the 4 pad bits of a line are 0
        }
    char dir[] = "/tmp/rzjbigXXXXXX";
    // The `mkdtemp` call replaces the Xs in place, giving a private directory for the four files.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in.pbm", bie = std::string(dir) + "/in.jbg",
                      out = std::string(dir) + "/out.jbg", back = std::string(dir) + "/out.pbm";
    std::ofstream(in, std::ios::binary) << pbm;
    // The scanner's coding: sequential, stripes of 128 lines, MX 16, LRLTWO.
    const std::string encode = std::string(enc) + " -q -s 128 -m 16 -o 0 -p 64 " + in + " " + bie;
    ASSERT_EQ(system(encode.c_str()), 0);
    std::ifstream bieFile(bie, std::ios::binary);
    // Reads the whole file that jbigkit wrote.
    const Bytes made((std::istreambuf_iterator<char>(bieFile)), std::istreambuf_iterator<char>());
    ASSERT_GT(made.size(), 20u);

    Writer w;
    w.r.lWidth = width;
    w.r.lHeight = height;
    // Skips jbigkit's 20-byte BIH. The writer gets only the coded data and must produce the header
    // itself.
    const Bytes data(made.begin() + 20, made.end());
    // The data goes in 50-byte pieces, with the last one shorter.
    for (size_t at = 0; at < data.size(); at += 50)
        ASSERT_EQ(w.put(Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + 50))), 1);
    // The depth is set just before the final call; that is when the header is chosen.
    w.r.lBitsPerPixel = 1;
    ASSERT_EQ(w.finish(), 1);
    const Bytes f = w.file();
    // T.82 BIH: DL 0, D 0, P 1, 0, XD, YD, L0 128, MX 16, MY 0, order 0, options LRLTWO.
    const uint8_t bih[20] = {0, 0, 1, 0, 0, 0, 0x01, 0x2C, 0, 0, 0, 0xC8, 0, 0, 0, 128, 16, 0, 0, 0x40};
    // No byte is added beyond the header.
    ASSERT_EQ(f.size(), 20 + data.size());
    EXPECT_EQ(0, memcmp(f.data(), bih, 20));
    EXPECT_EQ(0, memcmp(made.data(), bih, 20));  // jbigkit writes the same header
    EXPECT_TRUE(std::equal(data.begin(), data.end(), f.begin() + 20));  // no end marker left behind
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    const std::string decode = std::string(dec) + " " + out + " " + back + " 2>/dev/null";
    ASSERT_EQ(system(decode.c_str()), 0);
    std::ifstream backFile(back, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(backFile)), std::istreambuf_iterator<char>());
    const size_t pixels = size_t(stride) * height;
    ASSERT_GE(got.size(), pixels);
    // Only the trailing pixel bytes are compared, because the decoder's PBM header may differ in
    // form.
    EXPECT_TRUE(got.compare(got.size() - pixels, pixels, pbm, pbmHeader.size(), pixels) == 0);
    // Cleans up the temporary files and then the directory.
    for (const auto& p : {in, bie, out, back}) std::remove(p.c_str());
    rmdir(dir);
}

TEST(RZJFIFWriter, WalkStaysInsideThePiece) {
    // A small page with a kept APP2 holding FF D9 right in front of its SOS: the end is found
    // only behind the SOS.
    Bytes page = libjpegEncode(makeImage(16, 16, 1), LibjpegOptions{});
    // APP2 length 6 covers its length field and four payload bytes. The payload begins with FF D9.
    const uint8_t app2[8] = {0xFF, 0xE2, 0x00, 0x06, 0xFF, 0xD9, 0x00, 0x00};
    page.insert(page.begin() + find(page, {0xFF, 0xDA}), app2, app2 + 8);
    ASSERT_LT(page.size() - find(page, {0xFF, 0xE2}), 256u);
    {
        Writer w;
        ASSERT_EQ(w.put(page), 1);
        ASSERT_EQ(w.finish(), 1);
        // Only the 18-byte APP0 and the SOI are dropped. The APP2 stays and decodes cleanly.
        EXPECT_EQ(size_t(w.r.lJFIFSize), page.size() - 2 - 18 + 78);
        const Decoded d = libjpegDecode(w.file(), false);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.warnings, 0);
    }
    // Short SOF0 and DRI segments are kept but not read; nothing is patched outside the data.
    const Bytes shortSegments = {0xFF, 0xD8, 0xFF, 0xDD, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x06,
                                 0x08, 0x00, 0x10, 0x00, 0xFF, 0xDA, 0x00, 0x02};
    // Every prefix from 4 bytes up is tried, so each segment is also seen cut short.
    for (size_t cut = 4; cut <= shortSegments.size(); ++cut) {
        Writer w;
        w.r.lHeight = 77;
        w.r.lRestartInterval = 3;
        Bytes piece(shortSegments.begin(), shortSegments.begin() + cut);
        ASSERT_EQ(w.put(piece), 1);
        // No patch position was recorded, even though a height and an interval were set.
        EXPECT_EQ(w.r.lSOFHeightPos, 0);
        EXPECT_EQ(w.r.lDRIPos, 0);
        // Sending the same piece again is still accepted.
        EXPECT_EQ(w.put(piece), 1);
        EXPECT_EQ(w.finish(), 1);
    }
}

TEST(RZJFIFWriter, ArgumentsBuffersAndMemory) {
    struct Case { int32_t width, height, interval, rc; };
    // Widths and heights outside 0 to 65535 give -1. Intervals above 65535 or below -1 give -8. In
    // each case no buffer is allocated.
    for (Case c : {Case{-1, 0, 0, -1}, Case{65536, 0, 0, -1}, Case{0, -1, 0, -1}, Case{0, 65536, 0, -1},
                   Case{0, 0, 65536, -8}, Case{0, 0, -2, -8}}) {
        RZJFIF r{};
        r.lWidth = c.width;
        r.lHeight = c.height;
        r.lRestartInterval = c.interval;
        EXPECT_EQ(RZJFIFWrite(&r, nullptr, 0, 0), c.rc);
        EXPECT_EQ(r.pBuffer, nullptr);
    }
    EXPECT_EQ(RZJFIFWrite(nullptr, nullptr, 0, 0), -1);
    RZJFIF none{};
    // A final flag of -1 is rejected.
    EXPECT_EQ(RZJFIFWrite(&none, nullptr, 0, -1), -1);
    // Bytes announced without data, or a negative count: bad arguments, nothing taken.
    const uint8_t one[1] = {0x5A};
    // The pieces are a null pointer with count 10, data with count -5, and null with -1. Both flag
    // values are rejected, and the record stays empty.
    for (auto piece : {std::make_pair(static_cast<const uint8_t*>(nullptr), 10), std::make_pair(one, -5),
                       std::make_pair(static_cast<const uint8_t*>(nullptr), -1)}) {
        for (int32_t final : {0, 1}) {
            RZJFIF r{};
            EXPECT_EQ(RZJFIFWrite(&r, piece.first, piece.second, final), -1) << piece.second << " " << final;
            EXPECT_EQ(r.pBuffer, nullptr);
            EXPECT_EQ(r.lJFIFSize, 0);
        }
    }
    // Freeing a null record is allowed.
    RZJFIFFree(nullptr);

    // A caller's buffer too small: -4 with nothing written; the file moves to the buffer's start.
    const Bytes page = libjpegEncode(makeImage(32, 32, 1), LibjpegOptions{});
    // A caller's buffer of 1024 + page + 1 bytes is refused. One byte more, as below, is enough.
    Bytes small(1024 + page.size() + 1, 0xAB);
    RZJFIF r{};
    r.pJFIF = small.data();
    r.lBufferSize = static_cast<int32_t>(small.size());
    EXPECT_EQ(RZJFIFWrite(&r, page.data(), static_cast<int32_t>(page.size()), 0), -4);
    // A refusal writes nothing into the caller's buffer.
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xAB; }));
    small.push_back(0xAB);
    r.pJFIF = small.data();
    r.lBufferSize = static_cast<int32_t>(small.size());
    ASSERT_EQ(RZJFIFWrite(&r, page.data(), static_cast<int32_t>(page.size()), 1), 1);
    // The finished file starts at the buffer's first byte, not after the reserved 1024.
    EXPECT_EQ(r.pJFIF, small.data());
    EXPECT_EQ(libjpegDecode(Bytes(small.begin(), small.begin() + r.lJFIFSize), false).warnings, 0);

    // A final call without header room.
    RZJFIF early{};
    early.pJFIF = small.data();
    early.lBufferSize = 2000;
    // A record claiming only 10 bytes used has no room in front for the header.
    early.lJFIFSize = 10;
    EXPECT_EQ(RZJFIFWrite(&early, nullptr, 0, 1), -4);

    // No memory: -5 after the attempts, the data so far kept; sizes are held to a cap.
    static size_t asked;
    static bool refuse;
    refuse = false;
    SetRZJFIFAllocHookForTest(+[](size_t n) -> void* { asked = n; return refuse ? nullptr : malloc(n); }, 0);
    {
        Writer w;
        ASSERT_EQ(w.put(Bytes{1, 2, 3, 0xFF, 0xD9}), 1);
        const int32_t used = w.r.lJFIFSize;
        // The piece already ends in FF D9, so no second end marker is added.
        EXPECT_EQ(used, 1024 + 5);  // no second end marker
        refuse = true;
        // A piece as large as the whole buffer forces growth. Refusing it gives -5, with size and
        // contents unchanged.
        EXPECT_EQ(w.put(Bytes(size_t(w.r.lBufferSize), 7)), -5);
        EXPECT_EQ(w.r.lJFIFSize, used);
        EXPECT_EQ(w.r.pJFIF[1024 + 2], 3);
    }
    {
        Writer w;
        // The largest width and height allowed.
        w.r.lWidth = w.r.lHeight = 65535;
        refuse = true;
        EXPECT_EQ(w.put(Bytes(8 << 20, 1)), -5);  // 498 x 8 MiB would pass 32 bits
        // The request is held to 2047 MiB.
        EXPECT_EQ(asked, size_t(2047) << 20);
    }
    // Restores normal allocation for any code that runs after this test.
    SetRZJFIFAllocHookForTest(nullptr, 10);
    int32_t count = -1;
    // On failure the count is set to 0 rather than left as it was.
    EXPECT_EQ(RZJFIFGetDRI(0, 1, 100, 16, &count), -3);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(RZJFIFGetDRI(2, 24, 100, 16, &count), 1);
    EXPECT_EQ(count, 13);
    EXPECT_EQ(RZJFIFGetDRI(0, 8, 0, 16, &count), -1);
    uint8_t be[2];
    // Only the low 16 bits are stored, big-endian: 0x12345 gives 0x23, 0x45.
    WriteBE16(0x12345, be);
    EXPECT_EQ(be[0], 0x23);
    EXPECT_EQ(be[1], 0x45);
}
