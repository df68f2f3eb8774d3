// Kit adapter over libjpeg-turbo: encode, decode by strips, repair, reset and result mapping.
#include <gtest/gtest.h>

#include <thread>

#include "imaging/JPGIJL.h"
#include "imaging/JPGIJLKit.h"
#include "jpeg_helpers.h"
#include "quorvix.h"

using namespace qxtest;

namespace {

struct Encoded {
    int32_t msg = 0, status = 0;
    std::vector<uint8_t> file;
};

// Encodes through jpgEncoderIJL with a null output pointer, so the library allocates the file; the
// bytes are copied out and the library block is released with FreeMemory. bits of 0 means one byte
// per channel (3 channels give 24), the line stride is width times channels with no pad, and both
// resolutions are passed as 300.
Encoded kitEncode(Image img, int32_t quality, int32_t bits = 0, int32_t seq = 1) {
    if (!bits) bits = img.channels * 8;
    Encoded e;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    // size is written by the call; if out comes back null, file stays empty and only msg and
    // status tell the result.
    e.msg = jpgEncoderIJL(1, img.pixels.data(), &out, quality, bits, seq, img.width, img.height,
                          img.width * img.channels, 300, 300, &size, &e.status);
    if (out) {
        e.file.assign(out, out + size);
        FreeMemory(out);
    }
    return e;
}

struct KitDecoded {
    // Mirrors every output of jpgDecoderIJL; pixels holds bpl times height bytes copied from the
    // library buffer.
    int32_t msg = 0, status = 0, bits = 0, width = 0, height = 0, bpl = 0, xres = 0, yres = 0;
    std::vector<uint8_t> pixels;
};

// Decodes a whole image in one call: id starts at 0, and line position and line count are both 0,
// which the tests treat as the whole page. The id is expected to be 0 again afterwards, so a whole
// decode leaves no strip state behind.
KitDecoded kitDecodeWhole(const std::vector<uint8_t>& file, int32_t seq = 1) {
    KitDecoded d;
    uint8_t id = 0;
    uint8_t* out = nullptr;
    d.msg = jpgDecoderIJL(&id, 1, file.data(), &out, static_cast<uint32_t>(file.size()), 0, 0, 0, seq, &d.bits,
                          &d.width, &d.height, &d.bpl, &d.xres, &d.yres, &d.status);
    if (out) {
        d.pixels.assign(out, out + static_cast<size_t>(d.bpl) * d.height);
        FreeMemory(out);
    }
    EXPECT_EQ(id, 0);
    return d;
}

// The quantiser that libjpeg's standard scaling gives for luminance entry 0 at a quality.
int lumaDcQuant(int quality) {
    // Example: quality 84 gives scale 200 - 168 = 32 and q = (512 + 50) / 100 = 5; quality 20
    // gives scale 250 and q = 4050 / 100 = 40; quality 100 gives scale 0 and q = 0, which the
    // clamp raises to 1.
    int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    int q = (16 * scale + 50) / 100;
    return std::min(255, std::max(1, q));
}

}  // namespace

// Each row pairs a kit result with the Msg and Status it must map to. Several kit codes share one
// pair; -2 and -100 both expect -4005/-1015.
TEST(KitAdapter, ResultMapping) {
    struct Case { int32_t kit, msg, status; };
    const Case cases[] = {{0, 0, 0},         {1, 0, 0},         {2, 0, 0},         {-1, -4004, -1015},
                          {-3, -4002, -1014}, {-4, -4002, -1014}, {-12, -4002, -1014}, {-5, -4005, -1011},
                          {-28, -4001, -1023}, {-6, -4003, -1007}, {-13, -4003, -1007}, {-21, -4003, -1007},
                          {-29, -4003, -1007}, {-2, -4005, -1015}, {-100, -4005, -1015}};
    for (const Case& c : cases) {
        // Preset to 99 so that a status the mapping never writes shows up as a mismatch.
        int32_t status = 99;
        EXPECT_EQ(jpgConvertIJLResult(c.kit, &status), c.msg) << c.kit;
        EXPECT_EQ(status, c.status) << c.kit;
    }
    // A null status pointer must still give the Msg.
    EXPECT_EQ(jpgConvertIJLResult(-1, nullptr), -4004);
}

// The quality byte is expected to choose both the luminance sampling factors and the quality. The
// quality is checked through the first luminance quantiser that libjpeg reads back.
TEST(KitAdapter, QualityByteGivesSamplingAndQuality) {
    struct Case { int32_t byte; int h, v, quality; };
    const Case cases[] = {{0x2C, 2, 1, 84}, {0x0F, 2, 1, 100}, {0x10, 1, 1, 20}, {0x3A, 2, 2, 73}, {0x4F, 1, 1, 100}};
    const Image img = makeImage(64, 48, 3);
    // Example: byte 0x2C expects 2x1 sampling and quantiser lumaDcQuant(84) = 5.
    for (const Case& c : cases) {
        Encoded e = kitEncode(img, c.byte);
        ASSERT_EQ(e.msg, 0) << c.byte;
        Coefficients co = libjpegCoefficients(e.file);
        ASSERT_TRUE(co.ok);
        EXPECT_EQ(co.warnings, 0);
        EXPECT_EQ(co.comps[0].hSamp, c.h) << c.byte;
        EXPECT_EQ(co.comps[0].vSamp, c.v) << c.byte;
        EXPECT_EQ(co.comps[0].quant[0], lumaDcQuant(c.quality)) << c.byte;
    }
    // Grey is never subsampled.
    Encoded g = kitEncode(makeImage(40, 30, 1), 0x3A);
    ASSERT_EQ(g.msg, 0);
    Coefficients co = libjpegCoefficients(g.file);
    EXPECT_EQ(co.comps.size(), 1u);
    EXPECT_EQ(co.comps[0].hSamp, 1);
}

// The reference file comes from a plain 3-byte RGB image with sequence 1. Every other layout must
// encode to the identical bytes.
TEST(KitAdapter, EncoderChannelSequencesGiveTheSameImage) {
    const Image rgb = makeImage(50, 20, 3);
    const Encoded ref = kitEncode(rgb, 0x1F);
    ASSERT_EQ(ref.msg, 0);
    struct Case { int32_t bits, seq; int r, g, b; };
    const Case cases[] = {{24, 2, 0, 1, 2}, {24, 3, 2, 1, 0}, {32, 1, 0, 1, 2},
                          {32, 2, 0, 1, 2}, {32, 4, 2, 1, 0}, {32, 5, 1, 2, 3}};
    for (const Case& c : cases) {
        // r, g and b are byte offsets inside an n-byte pixel. Every other byte is 0x77 filler,
        // which must not reach the file. For {32, 5, 1, 2, 3} the filler is byte 0.
        const int n = c.bits / 8;
        Image img{rgb.width, rgb.height, n, std::vector<uint8_t>(rgb.pixels.size() / 3 * n, 0x77)};
        for (size_t p = 0; p < rgb.pixels.size() / 3; ++p) {
            img.pixels[p * n + c.r] = rgb.pixels[p * 3];
            img.pixels[p * n + c.g] = rgb.pixels[p * 3 + 1];
            img.pixels[p * n + c.b] = rgb.pixels[p * 3 + 2];
        }
        Encoded e = kitEncode(img, 0x1F, c.bits, c.seq);
        ASSERT_EQ(e.msg, 0) << c.bits << "/" << c.seq;
        EXPECT_EQ(e.file, ref.file) << c.bits << "/" << c.seq;
    }
}

// Each case changes one thing from a valid 24-bit, sequence 1, 16-pixel, 48-byte-stride call: the
// sequence, the bit depth, the width, or a stride one byte short of 16 * 3.
TEST(KitAdapter, EncoderRefusals) {
    Image img = makeImage(16, 16, 3);
    struct Case { int32_t bits, seq, width, bpl, msg, status; };
    const Case cases[] = {
        {24, 5, 16, 48, -4003, -1007},  // X,R,G,B in 3-byte pixels reaches past the pixel
        {24, 0, 16, 48, -4003, -1007},  {24, 6, 16, 48, -4003, -1007}, {16, 1, 16, 48, -4002, -1006},
        {24, 1, 0, 48, -4003, -1007},   {24, 1, 16, 47, -4003, -1007},
    };
    for (const Case& c : cases) {
        uint8_t* out = nullptr;
        // size starts at 7 so the refusal is seen to reset it to 0; out must also stay null.
        uint32_t size = 7;
        int32_t status = 0;
        EXPECT_EQ(jpgEncoderIJL(1, img.pixels.data(), &out, 0x1F, c.bits, c.seq, c.width, 16, c.bpl, 300, 300, &size,
                                &status),
                  c.msg)
            << c.bits << "/" << c.seq;
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(out, nullptr);
    }
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t status = 0;
    // A null pixel pointer is refused with a Status of its own, -1013.
    EXPECT_EQ(jpgEncoderIJL(1, nullptr, &out, 0x1F, 24, 1, 16, 16, 48, 300, 300, &size, &status), -4003);
    EXPECT_EQ(status, -1013);
}

// A non-null output pointer is a caller buffer. Without a stated capacity the encoder cannot know
// its room, so it must refuse rather than write.
TEST(KitAdapter, EncoderCallerBuffersAreNeverAssumedLarge) {
    Image img = makeImage(64, 64, 3);
    uint32_t size = 0;
    int32_t status = 0;
    // A caller buffer of unknown size is refused, untouched.
    std::vector<uint8_t> buffer(1 << 20, 0xAB);
    uint8_t* out = buffer.data();
    EXPECT_EQ(jpgEncoderIJL(1, img.pixels.data(), &out, 0x1F, 24, 1, 64, 64, 192, 300, 300, &size, &status), -4001);
    EXPECT_EQ(status, -1023);
    // Only the first byte is checked; it would be the first written by a JPEG file.
    EXPECT_EQ(buffer[0], 0xAB);
    // With a stated capacity: a small one is refused without writing past it (heap buffer of exactly
    // that size, so an overrun shows under ASan), a large one is written.
    for (uint64_t capacity : {uint64_t(300), uint64_t(1 << 20)}) {
        uint8_t* exact = static_cast<uint8_t*>(malloc(capacity));
        out = exact;
        // jpgEncoderIJLCap adds the caller buffer's capacity. 300 bytes is too small for a 64x64
        // colour file, while 1 MiB is enough. In both cases out must still point at the caller's
        // block.
        int32_t msg = jpgEncoderIJLCap(1, img.pixels.data(), &out, capacity, 0x1F, 24, 1, 64, 64, 192, 300, 300,
                                       &size, &status);
        if (capacity == 300) {
            EXPECT_EQ(msg, -4001);
            EXPECT_EQ(status, -1023);
            EXPECT_EQ(size, 0u);
        } else {
            ASSERT_EQ(msg, 0);
            Decoded d = libjpegDecode(std::vector<uint8_t>(exact, exact + size), false);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.warnings, 0);
        }
        EXPECT_EQ(out, exact);
        free(exact);
    }
}

// Passing the pixel buffer itself as the output is accepted without a capacity. The expectations
// limit the file to the image's own 64 * 64 = 4096 bytes.
TEST(KitAdapter, EncoderInPlaceCopiesOnlyWhatFits) {
    // Smooth content compresses below the image: the file replaces it.
    Image smooth{64, 64, 1, std::vector<uint8_t>(64 * 64, 128)};
    uint8_t* out = smooth.pixels.data();
    uint32_t size = 0;
    int32_t status = 0;
    // Sequence 0 with 8 bits is the grey layout. Level 0x0F is the highest quality in the sampling
    // table above.
    ASSERT_EQ(jpgEncoderIJL(1, smooth.pixels.data(), &out, 0x0F, 8, 0, 64, 64, 64, 300, 300, &size, &status), 0);
    EXPECT_EQ(out, smooth.pixels.data());
    ASSERT_GT(size, 0u);
    Decoded d = libjpegDecode(std::vector<uint8_t>(smooth.pixels.begin(), smooth.pixels.begin() + size), false);
    ASSERT_TRUE(d.ok);
    // A uniform grey of 128 must decode back exactly, not merely closely.
    EXPECT_EQ(d.img.pixels, std::vector<uint8_t>(64 * 64, 128));
    // Noise at quality 100 needs more than one byte a pixel: refused, the image untouched.
    Image noise{64, 64, 1, std::vector<uint8_t>(64 * 64)};
    // The fixed seed keeps the noise, and so the oversized file, the same on every run.
    std::mt19937 rng(3);
    for (uint8_t& v : noise.pixels) v = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before = noise.pixels;
    out = noise.pixels.data();
    EXPECT_EQ(jpgEncoderIJL(1, noise.pixels.data(), &out, 0x0F, 8, 0, 64, 64, 64, 300, 300, &size, &status), -4001);
    EXPECT_EQ(status, -1023);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(noise.pixels, before);
}

// A region further into the output buffer (a page's area that the file is to replace): the file
// is made apart and copied over, so no pixel is overwritten before the kit has read it.
TEST(KitAdapter, EncoderRegionInsideTheOutputBuffer) {
    // "fits" uses a low quality byte on smooth content. "too large" uses noise at 0x0F, which
    // cannot fit in the 80 * 48 = 3840-byte page.
    struct Case {
        const char* what;
        int32_t quality;
        bool noise;
        int32_t msg;
    } cases[] = {{"fits", 0x02, false, 0}, {"too large", 0x0F, true, -4001}};
    for (const Case& c : cases) {
        Image img = makeImage(64, 48, 1);
        if (c.noise) {
            std::mt19937 rng(7);
            for (uint8_t& v : img.pixels) v = static_cast<uint8_t>(rng());
        }
        // The region is 64 of each 80-byte line, so the pixels being read sit inside the buffer
        // the file is written into. Writing from offset 0 would overtake them if the file were not
        // built apart first.
        const int32_t stride = 80, left = 16;  // the region starts 16 bytes into each line
        std::vector<uint8_t> page(static_cast<size_t>(stride) * 48, 0);
        for (int y = 0; y < 48; ++y)
            memcpy(&page[static_cast<size_t>(y) * stride + left], &img.pixels[static_cast<size_t>(y) * 64], 64);
        const std::vector<uint8_t> before = page;
        // The same region encoded from a copy of the page: the file the call must give.
        std::vector<uint8_t> copy = page;
        uint8_t* apart = nullptr;
        uint32_t apartSize = 0;
        int32_t status = 0;
        // Encoding from an untouched copy into a library buffer gives the exact bytes the in-place
        // call must leave at the start of the page.
        ASSERT_EQ(jpgEncoderIJL(1, copy.data() + left, &apart, c.quality, 8, 0, 64, 48, stride, 300, 300, &apartSize,
                                &status),
                  0);
        const std::vector<uint8_t> expected(apart, apart + apartSize);
        FreeMemory(apart);

        uint8_t* out = page.data();
        // Preset to 7 so a refusal is seen to reset it to 0.
        uint32_t size = 7;
        EXPECT_EQ(jpgEncoderIJLCap(1, page.data() + left, &out, page.size(), c.quality, 8, 0, 64, 48, stride, 300,
                                   300, &size, &status),
                  c.msg)
            << c.what;
        EXPECT_EQ(out, page.data());
        if (c.msg == 0) {
            EXPECT_EQ(size, expected.size()) << c.what;
            EXPECT_TRUE(size == expected.size() && std::equal(expected.begin(), expected.end(), page.begin()))
                << c.what;
        } else {
            EXPECT_EQ(status, -1023);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(page, before) << c.what;  // refused: the page untouched
        }
    }
}

// 3000 * 4000 * 3 = 36,000,000 input bytes. The output buffer has to grow past its first size,
// because the file must exceed 12 << 20 = 12,582,912 bytes.
TEST(KitAdapter, EncoderGrowsItsBufferForLargeImages) {
    // 3000 x 4000 colour at level 15: the estimate is above 8 MiB, the noise needs far more.
    Image img{3000, 4000, 3, std::vector<uint8_t>(size_t(3000) * 4000 * 3)};
    std::mt19937 rng(5);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        uint32_t r = rng();
        // Four random bytes go in per step; the min keeps a final partial step inside the vector.
        memcpy(&img.pixels[i], &r, std::min<size_t>(4, img.pixels.size() - i));
    }
    Encoded e = kitEncode(img, 0x0F);
    ASSERT_EQ(e.msg, 0);
    EXPECT_GT(e.file.size(), size_t(12) << 20);
    Decoded d = libjpegDecode(e.file, false);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.img.width, 3000);
    EXPECT_EQ(d.img.height, 4000);
}

// The kit decode is compared against libjpeg-turbo, and against the project's own decoder within 6
// levels.
TEST(KitAdapter, DecoderMatchesLibjpegAndTheOwnDecoder) {
    const Image img = makeImage(123, 77, 3);
    for (int32_t q : {0x1A, 0x3A, 0x0C}) {
        Encoded e = kitEncode(img, q);
        ASSERT_EQ(e.msg, 0);
        KitDecoded k = kitDecodeWhole(e.file);
        ASSERT_EQ(k.msg, 0);
        EXPECT_EQ(k.status, 0);
        EXPECT_EQ(k.bits, 24);
        EXPECT_EQ(k.width, 123);
        EXPECT_EQ(k.height, 77);
        // With no pad, 123 pixels * 3 bytes give bpl 369. xres echoes the 300 the encoder wrote.
        EXPECT_EQ(k.bpl, 123 * 3);
        EXPECT_EQ(k.xres, 300);
        Decoded ref = libjpegDecode(e.file, true);
        ASSERT_TRUE(ref.ok);
        EXPECT_GT(psnr(k.pixels, ref.img.pixels), 40.0);
        // The own decoder's tolerance against libjpeg-turbo: 6 levels.
        OwnDecoded own = ownDecode(e.file, 3, 1, 0);
        ASSERT_GE(own.result, 1);
        EXPECT_LE(maxDiff(k.pixels, own.pixels), 6) << q;
        EXPECT_GT(psnr(k.pixels, own.pixels), 40.0) << q;
    }
}

// Every decode is compared with the sequence-1 RGB decode of the same file. Only the byte
// positions may differ; seq 6 is out of range.
TEST(KitAdapter, DecoderChannelOrderWidensInPlace) {
    const Image img = makeImage(40, 24, 3);
    Encoded e = kitEncode(img, 0x1F);
    KitDecoded rgb = kitDecodeWhole(e.file, 1);
    struct Case { int32_t seq, bits; int r, g, b; };
    const Case cases[] = {{3, 24, 2, 1, 0}, {2, 32, 0, 1, 2}, {4, 32, 2, 1, 0}, {5, 32, 1, 2, 3}};
    for (const Case& c : cases) {
        KitDecoded k = kitDecodeWhole(e.file, c.seq);
        ASSERT_EQ(k.msg, 0) << c.seq;
        EXPECT_EQ(k.bits, c.bits);
        const int n = c.bits / 8;
        ASSERT_EQ(k.bpl, 40 * n);
        for (int p = 0; p < 40 * 24; ++p) {
            ASSERT_EQ(k.pixels[p * n + c.r], rgb.pixels[p * 3]) << c.seq << " pixel " << p;
            ASSERT_EQ(k.pixels[p * n + c.g], rgb.pixels[p * 3 + 1]);
            ASSERT_EQ(k.pixels[p * n + c.b], rgb.pixels[p * 3 + 2]);
        }
    }
    KitDecoded bad = kitDecodeWhole(e.file, 6);
    EXPECT_EQ(bad.msg, -4003);
    EXPECT_EQ(bad.status, -1007);
}

// The strips are compared byte for byte with a single whole decode of the same file.
TEST(KitAdapter, DecoderStripsFollowEachOther) {
    const Image img = makeImage(30, 100, 1);
    Encoded e = kitEncode(img, 0x1F);
    KitDecoded whole = kitDecodeWhole(e.file);
    ASSERT_EQ(whole.msg, 0);
    // Seven calls of 16 lines; the last delivers 4 and frees the id.
    uint8_t id = 0;
    std::vector<uint8_t> got;
    // y runs 0, 16, …, 96. The file pointer is given only on the first call, because later calls
    // continue from the state held under id.
    for (int y = 0; y < 100; y += 16) {
        uint8_t* out = nullptr;
        int32_t status = -5, h = 0;
        ASSERT_EQ(jpgDecoderIJL(&id, 1, y == 0 ? e.file.data() : nullptr, &out, static_cast<uint32_t>(e.file.size()),
                                0, y, 16, 0, nullptr, nullptr, &h, nullptr, nullptr, nullptr, &status),
                  0)
            << y;
        EXPECT_EQ(status, 0);
        // For y = 96 only 100 - 96 = 4 lines remain, so only 30 * 4 bytes are taken from that
        // strip.
        got.insert(got.end(), out, out + 30 * std::min(16, 100 - y));
        FreeMemory(out);
        if (y < 96) {
            EXPECT_NE(id, 0);
        }
    }
    EXPECT_EQ(id, 0);
    EXPECT_EQ(got, whole.pixels);

    // A middle strip of 24 lines, a gap and a repeat are refused, and the id is freed.
    struct Case { int32_t posY, lines; };
    for (Case c : {Case{16, 24}, Case{32, 16}, Case{0, 16}}) {
        id = 0;
        std::vector<uint8_t> buf(30 * 40);
        uint8_t* out = buf.data();
        int32_t status = 0;
        ASSERT_EQ(jpgDecoderIJL(&id, 1, e.file.data(), &out, static_cast<uint32_t>(e.file.size()), 0, 0, 16, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status),
                  0);
        // The id is kept so the next check can show that the refusal freed its state rather than
        // just clearing the caller's copy.
        const uint8_t taken = id;
        EXPECT_EQ(jpgDecoderIJL(&id, 1, nullptr, &out, 0, 0, c.posY, c.lines, 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, &status),
                  -4003)
            << c.posY << "/" << c.lines;
        EXPECT_EQ(status, -1007);
        EXPECT_EQ(id, 0);
        id = taken;  // the state of the id is gone
        EXPECT_EQ(jpgDecoderIJL(&id, 1, nullptr, &out, 0, 0, 16, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &status),
                  -4005);
    }
}

// Checks the parameters-only path, where out is null, and the conversion of JFIF densities to dots
// per inch.
TEST(KitAdapter, DecoderParametersOnlyAndResolutionUnits) {
    const Image img = makeImage(20, 10, 3);
    LibjpegOptions o;
    std::vector<uint8_t> file = libjpegEncode(img, o);
    // Patch the JFIF densities: units 2 (dots per cm), 118 x 40.
    ASSERT_EQ(file[6], 'J');
    file[13] = 2;
    file[14] = 0; file[15] = 118;
    file[16] = 0; file[17] = 40;
    uint8_t id = 0;
    int32_t bits = 0, w = 0, h = 0, bpl = 0, xr = 0, yr = 0, status = 0;
    EXPECT_EQ(jpgDecoderIJL(&id, 1, nullptr, nullptr, 0, 0, 0, 0, 4, &bits, &w, &h, &bpl, &xr, &yr, &status),
              -4003);  // neither data nor lines
    EXPECT_EQ(status, -1013);
    // Data is given but no output, with sequence 4. The call must return the header values only:
    // bits 32 and bpl 20 * 4 = 80.
    ASSERT_EQ(jpgDecoderIJL(&id, 1, file.data(), nullptr, static_cast<uint32_t>(file.size()), 0, 0, 16, 4, &bits, &w,
                            &h, &bpl, &xr, &yr, &status),
              0);
    EXPECT_NE(id, 0);  // kept for the strips that follow
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(bpl, 80);
    // Dots per cm are converted to dots per inch and rounded: 118 * 2.54 = 299.72 becomes 300, and
    // 40 * 2.54 = 101.6 becomes 102.
    EXPECT_EQ(xr, 300);
    EXPECT_EQ(yr, 102);
    // The id was kept by the parameter call, so it has to be reset to free its slot.
    EXPECT_EQ(jpgResetJpegIJL(id), 0);
    // Without an APP0 the resolution is 0.
    std::vector<uint8_t> bare(file.begin(), file.begin() + 2);
    bare.insert(bare.end(), file.begin() + 20, file.end());
    KitDecoded k = kitDecodeWhole(bare);
    ASSERT_EQ(k.msg, 0);
    EXPECT_EQ(k.xres, 0);
    EXPECT_EQ(k.yres, 0);
}

// Ids 65, 200 and 255 lie outside the range the decoder accepts, so a continuation call with any
// of them is refused before it touches state.
TEST(KitAdapter, ImageIdsOutsideTheTableAreRefused) {
    const Image img = makeImage(16, 16, 1);
    Encoded e = kitEncode(img, 0x1F);
    for (int byte : {65, 200, 255}) {
        uint8_t id = static_cast<uint8_t>(byte);
        std::vector<uint8_t> buf(16 * 32);
        uint8_t* out = buf.data();
        int32_t status = 0;
        EXPECT_EQ(jpgDecoderIJL(&id, 1, nullptr, &out, 0, 0, 16, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &status),
                  -4005);
        EXPECT_EQ(status, -1013);
    }
    for (int32_t bad : {-2, 65, 1000}) EXPECT_EQ(jpgResetJpegIJL(bad), -4005) << bad;
    // jpgResetJpegIJL accepts -1 and 64 and refuses -2, 65 and 1000.
    EXPECT_EQ(jpgResetJpegIJL(-1), 0);
    EXPECT_EQ(jpgResetJpegIJL(64), 0);
}

TEST(KitAdapter, DamagedFiles) {
    const Image img = makeImage(64, 64, 3);
    Encoded e = kitEncode(img, 0x1C);
    // Truncated: the page is delivered with Msg 0 and Status -1007.
    std::vector<uint8_t> cut(e.file.begin(), e.file.begin() + e.file.size() * 2 / 3);
    KitDecoded k = kitDecodeWhole(cut);
    EXPECT_EQ(k.msg, 0);
    EXPECT_EQ(k.status, -1007);
    EXPECT_EQ(k.pixels.size(), size_t(64) * 64 * 3);
    // Not a JPEG, a header cut short, a corrupt frame header: each a clear Msg.
    struct Case { std::vector<uint8_t> data; int32_t msg, status; };
    std::vector<uint8_t> badSof = e.file;
    // The search looks for the FF C0 frame header. The header's precision byte sits 4 bytes after
    // the marker start, after the 2-byte marker and the 2-byte length. The i + 9 bound keeps that
    // index inside the file.
    for (size_t i = 2; i + 9 < badSof.size(); ++i)
        if (badSof[i] == 0xFF && badSof[i + 1] == 0xC0) {
            badSof[i + 4] = 12;  // 12-bit precision
            break;
        }
    // Each damaged input must be refused outright and give no pixels.
    const Case cases[] = {{std::vector<uint8_t>(100, 0x42), -4003, -1007},
                          {std::vector<uint8_t>(e.file.begin(), e.file.begin() + 30), -4003, -1007},
                          {badSof, -4003, -1007}};
    for (const Case& c : cases) {
        KitDecoded d = kitDecodeWhole(c.data);
        EXPECT_EQ(d.msg, c.msg);
        EXPECT_EQ(d.status, c.status);
        EXPECT_TRUE(d.pixels.empty());
    }
}

// Checks that a library-allocated decode buffer carries no bytes left over from an earlier block.
TEST(KitAdapter, LibraryBufferHoldsNoOldBytes) {
    // A buffer the library allocates may be a block freed before (large blocks are kept for
    // reuse): whatever the decode does not write (pads, fourth bytes, the 16 lines below) is zero,
    // and the lines are those of a decode into a caller's clean buffer.
    const Image img = makeImage(600, 700, 3);
    const Encoded e = kitEncode(img, 0x1F);
    ASSERT_EQ(e.msg, 0);
    struct Case { int32_t seq, pad; };
    for (const Case c : {Case{1, 0}, Case{0, 0}, Case{2, 0}, Case{1, 5}, Case{4, 3}}) {
        // Sequences 2 and 4 give 4-byte pixels and the others 3. The pad adds bytes after each
        // line, so bpl is 600 * pitch + pad.
        const int32_t pitch = c.seq == 2 || c.seq == 4 ? 4 : 3;
        const int32_t bpl = 600 * pitch + c.pad;
        std::vector<uint8_t> clean(size_t(bpl) * 700);
        uint8_t* mine = clean.data();
        int32_t status = 0;
        uint8_t id = 0;
        // The first decode goes into the caller's zeroed buffer and gives the reference lines, pad
        // and fourth bytes included.
        ASSERT_EQ(jpgDecoderIJL(&id, 1, e.file.data(), &mine, uint32_t(e.file.size()), bpl, 0, 0, c.seq, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, &status), 0);
        for (int round = 0; round < 2; ++round) {
            uint8_t* out = nullptr;
            int32_t got = 0;
            ASSERT_EQ(jpgDecoderIJL(&id, 1, e.file.data(), &out, uint32_t(e.file.size()), bpl, 0, 0, c.seq, nullptr,
                                    nullptr, nullptr, &got, nullptr, nullptr, &status), 0);
            ASSERT_NE(out, nullptr);
            // With an explicit bpl the decoder must report that same bpl back.
            ASSERT_EQ(got, bpl);
            EXPECT_EQ(0, memcmp(out, clean.data(), clean.size())) << "seq " << c.seq << " pad " << c.pad;
            // The library buffer is read 16 lines past the image, and those lines must be zero
            // too.
            const std::vector<uint8_t> below(out + clean.size(), out + clean.size() + size_t(16) * bpl);
            EXPECT_EQ(below, std::vector<uint8_t>(size_t(16) * bpl, 0)) << "seq " << c.seq << " pad " << c.pad;
            // Filling the freed block with 0xA5 means that a reused block in round two would
            // expose any byte the decode leaves unwritten.
            std::memset(out, 0xA5, clean.size() + size_t(16) * bpl);  // old bytes for the next round
            FreeMemory(out);
        }
    }
}

TEST(KitAdapter, RepairOfDarkPixels) {
    // One 16-row band of 24-bit pixels in column 0 (2x2 sampling) and one 8-row band (others).
    struct Case { int32_t sampling; int ref, row; uint8_t p[3], r[3], want[3]; };
    const Case cases[] = {
        {1, 5, 6, {5, 5, 5}, {6, 4, 7}, {6, 4, 7}},  {1, 5, 9, {5, 5, 5}, {8, 8, 8}, {7, 7, 7}},
        {1, 5, 7, {5, 5, 11}, {6, 6, 6}, {5, 5, 11}}, {1, 5, 10, {5, 5, 5}, {6, 4, 7}, {5, 5, 5}},
        {0, 2, 3, {5, 5, 5}, {6, 4, 7}, {6, 4, 7}},  {0, 2, 4, {1, 1, 1}, {9, 9, 9}, {1, 1, 1}},
        {0, 2, 5, {5, 5, 5}, {6, 4, 7}, {5, 5, 5}},  {0, 2, 11, {5, 5, 5}, {6, 4, 7}, {6, 4, 7}}};
    for (const Case& c : cases) {
        for (int32_t bits : {24, 32}) {
            const int n = bits / 8;
            std::vector<uint8_t> buf(size_t(16) * 2 * n, 50);
            // Example: sampling 1 uses 16-row bands, so row 9 with ref 5 gives refRow 9 - 9 + 5 =
            // 5. Sampling 0 uses 8-row bands, so row 11 with ref 2 gives 11 - 3 + 2 = 10.
            const int refRow = c.row - c.row % (c.sampling == 1 ? 16 : 8) + c.ref;
            memcpy(&buf[size_t(refRow) * 2 * n], c.r, 3);
            memcpy(&buf[size_t(c.row) * 2 * n], c.p, 3);
            int32_t status = 9;
            // Source and destination are the same buffer, so the repair runs in place. Both bpl
            // values are 2 * n because the rows are two pixels wide.
            ASSERT_EQ(jpgCompensateIJLOutput(c.sampling, buf.data(), buf.data(), bits, 2, 16, 2 * n, 2 * n, &status), 0);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(0, memcmp(&buf[size_t(c.row) * 2 * n], c.want, 3)) << c.sampling << " row " << c.row;
        }
    }
    // A wide row: one dark pixel at each column in turn (across block edges and the row's tail) is
    // snapped to its reference; a row whose only dark bytes are 32-bit fill bytes, or whose dark
    // pixel has a channel of 11, is left as it is.
    for (int32_t bits : {24, 32}) {
        const int n = bits / 8, width = 100;
        // The 5-byte pad puts row ends off the pixel grid.
        const int64_t bpl = int64_t(width) * n + 5;
        for (int x = 0; x < width; ++x) {
            for (const uint8_t top : {uint8_t(10), uint8_t(11)}) {
                std::vector<uint8_t> buf(size_t(8 * bpl), 50);
                // For 32 bits this zeros the fourth byte of every pixel in row 4, so those bytes
                // are dark but must be ignored. For 24 bits the same offsets fall on pixel first
                // bytes and stay 50.
                for (int64_t i = 3; i < bpl; i += n) buf[size_t(4 * bpl + i)] = n == 4 ? 0 : 50;  // fill bytes
                uint8_t* p = &buf[size_t(4 * bpl + int64_t(x) * n)];
                p[0] = 9, p[1] = top, p[2] = 8;
                const uint8_t ref[3] = {10, 11, 9};
                memcpy(&buf[size_t(2 * bpl + int64_t(x) * n)], ref, 3);
                std::vector<uint8_t> want = buf;
                // Only a middle channel of 10 expects the snap to {10, 11, 9} from two rows up. A
                // middle channel of 11 leaves the row unchanged.
                if (top == 10) memcpy(&want[size_t(4 * bpl + int64_t(x) * n)], ref, 3);
                int32_t status = 9;
                ASSERT_EQ(jpgCompensateIJLOutput(0, buf.data(), buf.data(), bits, width, 8, int32_t(bpl), int32_t(bpl),
                                                 &status), 0);
                EXPECT_EQ(buf, want) << bits << " bits, column " << x << ", channel " << int(top);
            }
        }
    }
    // A repaired row last in its buffer, with no pad, its dark pixel last: found, and nothing
    // past the buffer is read (the sanitizer builds see to it).
    for (int32_t bits : {24, 32}) {
        for (int width : {1, 5, 6, 16, 37}) {
            const int n = bits / 8;
            const int64_t bpl = int64_t(width) * n;
            // The buffer is exactly 5 * bpl bytes, so the dark pixel's last byte is the buffer's
            // last byte when bits is 24.
            std::vector<uint8_t> buf(size_t(5 * bpl), 50);
            uint8_t* p = &buf[size_t(5 * bpl - n)];
            p[0] = p[1] = p[2] = 3;
            memset(&buf[size_t(3 * bpl - n)], 4, 3);  // its reference, two rows up
            std::vector<uint8_t> want = buf;
            memset(&want[size_t(5 * bpl - n)], 4, 3);
            int32_t status = 9;
            ASSERT_EQ(jpgCompensateIJLOutput(0, buf.data(), buf.data(), bits, width, 5, int32_t(bpl), int32_t(bpl),
                                             &status), 0);
            EXPECT_EQ(buf, want) << bits << " bits, width " << width;
        }
    }
    int32_t status = 0;
    uint8_t px[4] = {};
    // A bit depth of 16, a width of 0 and a null status pointer are each refused. A null source
    // with height 0 returns 0.
    EXPECT_EQ(jpgCompensateIJLOutput(1, px, px, 16, 1, 1, 4, 4, &status), -4002);
    EXPECT_EQ(status, -1008);
    EXPECT_EQ(jpgCompensateIJLOutput(1, px, px, 24, 0, 1, 4, 4, &status), -4003);
    EXPECT_EQ(status, -1007);
    EXPECT_EQ(jpgCompensateIJLOutput(1, nullptr, px, 24, 1, 0, 4, 4, &status), 0);
    EXPECT_EQ(jpgCompensateIJLOutput(1, px, px, 24, 1, 1, 4, 4, nullptr), -4003);
}

namespace {
// Shared by the hook and the seam. At -1 the hook never fires, because the decrement never starts
// from 0.
std::atomic<int> gFaultCountdown{-1};
// Each kit call decrements the counter and fails with -1 only when the counter was 0 beforehand. A
// countdown of n therefore fails the (n+1)-th call, and every call after that succeeds.
int32_t faultOnCall(IjlKitCall) { return gFaultCountdown.fetch_sub(1) == 0 ? -1 : 0; }
// Installs the hook for one scope and clears it on destruction, so a failing assertion inside the
// scope cannot leave faults armed for later tests.
struct FaultSeam {
    explicit FaultSeam(int after) {
        gFaultCountdown = after;
        ijlKitSetFaultHook(faultOnCall);
    }
    ~FaultSeam() { ijlKitSetFaultHook(nullptr); }
};
}  // namespace

TEST(KitAdapter, InjectedKitExceptionBecomes4004) {
    const Image img = makeImage(32, 64, 3);
    // The unfaulted file is made before any seam exists and serves the decode cases below.
    Encoded good = kitEncode(img, 0x1C);
    {
        FaultSeam seam(0);
        Encoded e = kitEncode(img, 0x1C);
        EXPECT_EQ(e.msg, -4004);
        EXPECT_EQ(e.status, -1015);
        EXPECT_TRUE(e.file.empty());
    }
    {
        FaultSeam seam(0);  // at the parameter read
        KitDecoded d = kitDecodeWhole(good.file);
        EXPECT_EQ(d.msg, -4004);
    }
    {
        // In the middle of an image: the strip fails with -4004 and the id is freed.
        uint8_t id = 0;
        int32_t status = 0;
        uint8_t* out = nullptr;
        // The first strip runs without faults so the id holds open state when the fault strikes.
        ASSERT_EQ(jpgDecoderIJL(&id, 1, good.file.data(), &out, static_cast<uint32_t>(good.file.size()), 0, 0, 16, 1,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status),
                  0);
        FreeMemory(out);
        out = nullptr;
        // The seam is armed only after the first strip, so the next kit call, inside the
        // continuation, is the one that fails.
        FaultSeam seam(0);
        EXPECT_EQ(jpgDecoderIJL(&id, 1, nullptr, &out, 0, 0, 16, 16, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &status),
                  -4004);
        EXPECT_EQ(status, -1015);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(out, nullptr);
    }
}

// The two images differ in size, channels and seed, so mixing their strip state would corrupt one
// of the outputs.
TEST(KitAdapter, TwoThreadsOnDifferentIds) {
    const Image a = makeImage(200, 160, 3, 1), b = makeImage(180, 144, 1, 2);
    const Encoded ea = kitEncode(a, 0x3A), eb = kitEncode(b, 0x1C);
    const KitDecoded wa = kitDecodeWhole(ea.file), wb = kitDecodeWhole(eb.file);
    // Each thread decodes its image five times in 32-line strips under its own id. Any failed
    // call, output mismatch or id left open returns early with ok still false. Each flag is
    // written only by its own thread and read only after join.
    auto run = [](const Encoded* e, const KitDecoded* whole, bool* ok) {
        for (int round = 0; round < 5; ++round) {
            uint8_t id = 0;
            std::vector<uint8_t> got;
            for (int y = 0; y < whole->height; y += 32) {
                uint8_t* out = nullptr;
                int32_t status = 0;
                if (jpgDecoderIJL(&id, 1, y == 0 ? e->file.data() : nullptr, &out,
                                  static_cast<uint32_t>(e->file.size()), 0, y, 32, 1, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, &status) != 0)
                    return;
                // Only the lines actually remaining are taken from each strip: for a 144-line
                // image the strip at y = 128 gives 16 lines.
                got.insert(got.end(), out, out + size_t(whole->bpl) * std::min(32, whole->height - y));
                FreeMemory(out);
            }
            if (got != whole->pixels || id != 0) return;
        }
        *ok = true;
    };
    bool okA = false, okB = false;
    std::thread ta(run, &ea, &wa, &okA), tb(run, &eb, &wb, &okB);
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}
