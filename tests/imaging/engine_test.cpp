// The own crop engines: line transfer between RAW and JPEG, reorders, in-place rules, strip output
// of a slot one node (or one limited strip) per call, and strips shortened when memory is short.
#include <gtest/gtest.h>

#include "crop_requests.h"
#include "imaging/JPGCommon.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGQXJpegCrop.h"
#include "imaging/JPGRZJpegCrop.h"
#include "jpeg_helpers.h"
#include "quorvix.h"
#include "slot_fixture.h"

using namespace qxtest;

namespace {
struct Out {
    int32_t msg = 0, status = 0, width = 0, height = 0, bpl = 0, stripHeight = 0;
    uint32_t size = 0;
    uint8_t* data = nullptr;
    ~Out() { FreeMemory(data); }
};

void crop(Out& o, bool jpegIn, uint8_t* src, uint32_t srcSize, int bits, int seq, int w, int h, int bpl, int yres,
          bool jpegOut, int desSeq, uint8_t quality = 0x1A) {
    o.msg = JPGRZJpegCrop(Results(
        Output(ImageRequest(0, jpegIn, src, srcSize, bits, seq, w, h, bpl, yres, yres), jpegOut, quality, desSeq),
        &o.data, &o.size, &o.width, &o.height, &o.bpl, &o.status));
}
}  // namespace

TEST(OwnEngine, RawReorders) {
    const Image img = makeImage(33, 20, 3);
    std::vector<uint8_t> src = img.pixels;
    struct Row {
        int desSeq, bpp, pos[3];
    } rows[] = {{1, 3, {0, 1, 2}}, {3, 3, {2, 1, 0}}, {4, 4, {2, 1, 0}}, {2, 4, {0, 1, 2}}, {5, 4, {1, 2, 3}}};
    for (const Row& r : rows) {
        Out o;
        crop(o, false, src.data(), 0, 24, 1, 33, 20, 99, 300, false, r.desSeq);
        ASSERT_EQ(o.msg, 0) << r.desSeq;
        EXPECT_EQ(o.bpl, 33 * r.bpp);
        EXPECT_EQ(o.height, 20);
        for (int p = 0; p < 33 * 20; ++p) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(o.data[p * r.bpp + r.pos[c]], img.pixels[p * 3 + c]) << r.desSeq;
            if (r.bpp == 4) {
                ASSERT_EQ(o.data[p * 4 + (r.desSeq == 5 ? 0 : 3)], 0);  // fourth byte zeroed
            }
        }
    }
    // Channel sequence 5 on three-byte pixels would read past every pixel.
    Out bad;
    crop(bad, false, src.data(), 0, 24, 5, 33, 20, 99, 300, false, 1);
    EXPECT_EQ(bad.msg, -4002);
    EXPECT_EQ(bad.status, -1006);
}

// A JPEG source of 300 lines comes out as the whole own decode gives it (strips of 128, 128, 44).
TEST(OwnEngine, JpegSourceToRawAndJpeg) {
    LibjpegOptions lo;
    lo.hSamp = lo.vSamp = 2;
    lo.restartInterval = 7;
    std::vector<uint8_t> file = libjpegEncode(makeImage(90, 300, 3), lo);
    const OwnDecoded whole = ownDecode(file, 3, 1, 0);
    ASSERT_EQ(whole.result, 1);
    Out raw;
    crop(raw, true, file.data(), static_cast<uint32_t>(file.size()), 0, 0, 0, 0, 0, 0, false, 1);
    ASSERT_EQ(raw.msg, 0);
    ASSERT_EQ(raw.height, 300);
    EXPECT_EQ(0, memcmp(raw.data, whole.pixels.data(), whole.pixels.size()));
    // To JPEG and back: libjpeg-turbo reads it and the picture stays.
    Out jpeg;
    crop(jpeg, true, file.data(), static_cast<uint32_t>(file.size()), 0, 0, 0, 0, 0, 0, true, 1, 0x1F);
    ASSERT_EQ(jpeg.msg, 0);
    EXPECT_EQ(jpeg.bpl, 0);
    Decoded d = libjpegDecode(std::vector<uint8_t>(jpeg.data, jpeg.data + jpeg.size), false);
    ASSERT_TRUE(d.ok);
    EXPECT_GT(psnr(d.img.pixels, whole.pixels), 30.0);
    // RAW 32-bit XRGB to JPEG: the lines are read in their own layout.
    Image img = makeImage(40, 40, 3);
    std::vector<uint8_t> xrgb(40 * 40 * 4, 0);
    for (int p = 0; p < 1600; ++p)
        for (int c = 0; c < 3; ++c) xrgb[p * 4 + 1 + c] = img.pixels[p * 3 + c];
    Out fromRaw;
    crop(fromRaw, false, xrgb.data(), 0, 32, 5, 40, 40, 160, 300, true, 5, 0x1F);
    ASSERT_EQ(fromRaw.msg, 0);
    Decoded d2 = libjpegDecode(std::vector<uint8_t>(fromRaw.data, fromRaw.data + fromRaw.size), false);
    ASSERT_TRUE(d2.ok);
    EXPECT_GT(psnr(d2.img.pixels, img.pixels), 30.0);
}

TEST(OwnEngine, InPlace) {
    // A 40-inch page at 50 dpi is compressed first, then written back over itself.
    const Image img = makeImage(64, 2000, 1);
    std::vector<uint8_t> page = img.pixels;
    Out o;
    o.data = page.data();
    crop(o, false, page.data(), 0, 8, 0, 64, 2000, 64, 50, false, 0);
    EXPECT_EQ(o.msg, 0);
    EXPECT_EQ(o.data, page.data());
    EXPECT_GT(psnr(page, img.pixels), 25.0);
    // Widening 3 to 4 bytes does not fit the source.
    std::vector<uint8_t> rgb = makeImage(16, 16, 3).pixels;
    Out wide;
    wide.data = rgb.data();
    crop(wide, false, rgb.data(), 0, 24, 1, 16, 16, 48, 300, false, 2);
    EXPECT_EQ(wide.msg, -4001);
    EXPECT_EQ(wide.status, -1023);
    EXPECT_EQ(wide.data, rgb.data());
    o.data = wide.data = nullptr;  // not ours to free
}

namespace {
struct Slot : SlotTest {
    void addJpeg(const Image& img) {
        LibjpegOptions o;
        o.density = 300;
        std::vector<uint8_t> f = libjpegEncode(img, o);
        ASSERT_EQ(jpgQXSetInput(&id, 0, 1, 0, 1, 1, 0x1A, f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0, 0, 0, 0, 0,
                                &status),
                  0);
    }
    void strip(Out& o, bool jpegOut, int maxLines) {
        FreeMemory(o.data);
        o.data = nullptr;
        o.msg = JPGRZJpegCropStrip(
            Results(Output(StripRequest(0, jpgQXSlot(id)->bIsJpeg, jpgQXSlot(id), maxLines), jpegOut, 0x1A, 1), &o.data,
                    &o.size, &o.width, &o.height, &o.bpl, &o.status, &o.stripHeight));
    }
};
}  // namespace

TEST_F(Slot, OneNodePerCall) {
    // Taller strips start new nodes: three nodes of 32, 48 and 64 lines.
    const Image a = makeImage(24, 32, 1, 1), b = makeImage(24, 48, 1, 2), c = makeImage(24, 64, 1, 3);
    addJpeg(a);
    addJpeg(b);
    addJpeg(c);
    ASSERT_EQ(jpgQXSlot(id)->nImageStripNum, 3);
    const int heights[] = {32, 48, 64};
    const int32_t statuses[] = {-1036, -1036, 0};
    const Image* images[] = {&a, &b, &c};
    Out o;
    for (int k = 0; k < 3; ++k) {
        strip(o, false, 0);
        ASSERT_EQ(o.msg, 0) << k;
        EXPECT_EQ(o.status, statuses[k]);
        EXPECT_EQ(o.stripHeight, heights[k]);
        EXPECT_EQ(o.height, 144);
        EXPECT_EQ(o.bpl, 24);
        std::vector<uint8_t> got(o.data, o.data + 24 * heights[k]);
        EXPECT_GT(psnr(got, images[k]->pixels), 30.0) << k;
    }
    strip(o, false, 0);
    EXPECT_EQ(o.msg, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.data, nullptr);
}

TEST_F(Slot, LimitedStripsAndJpegOutput) {
    const Image img = makeImage(40, 250, 1);
    addJpeg(img);
    const OwnDecoded whole = ownDecode(std::vector<uint8_t>(jpgQXSlot(id)->pFirst->pMemory,
                                                            jpgQXSlot(id)->pFirst->pMemory + jpgQXSlot(id)->pFirst->nImageSize),
                                       1, 0, 0);
    Out o;
    int row = 0;
    for (int expect : {100, 100, 50}) {
        strip(o, false, 100);
        ASSERT_EQ(o.msg, 0);
        EXPECT_EQ(o.stripHeight, expect);
        EXPECT_EQ(0, memcmp(o.data, whole.pixels.data() + row * 40, static_cast<size_t>(expect) * 40));
        row += expect;
    }
    EXPECT_EQ(o.status, 0);
    // JPEG output of the same slot: one file of all 250 lines.
    jpgQXSlot(id)->nNowPosOfImage = 0;
    strip(o, true, 0);
    ASSERT_EQ(o.msg, 0);
    EXPECT_EQ(o.status, 0);
    Decoded d = libjpegDecode(std::vector<uint8_t>(o.data, o.data + o.size), false);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.img.height, 250);
    EXPECT_GT(psnr(d.img.pixels, whole.pixels), 30.0);
}

// When the output of a long RAW node cannot be had, the strip is shortened by 4096 lines and the
// rest follows in later calls.
TEST_F(Slot, ShortenedWhenMemoryIsShort) {
    const Image img = makeImage(50, 10000, 1);
    ASSERT_EQ(jpgQXSetInput(&id, 0, 0, 0, 0, 0, 0, img.pixels.data(), 0, 8, 0, 50, 10000, 50, 600, 600, &status), 0);  // below 32 inches: kept RAW
    ASSERT_FALSE(jpgQXSlot(id)->bIsJpeg);
    static int refused;
    refused = 0;
    qxSetAllocFailHook([](size_t size, unsigned long) { return size > 300000 && refused++ < 2; });
    Out o;
    strip(o, false, 0);
    qxSetAllocFailHook(nullptr);
    ASSERT_EQ(o.msg, 0);
    EXPECT_EQ(o.status, -1036);
    EXPECT_EQ(o.stripHeight, 5904);  // two refusals: the last size tried keeps more than 2048 lines
    EXPECT_EQ(0, memcmp(o.data, img.pixels.data(), 5904 * 50));
    strip(o, false, 0);
    ASSERT_EQ(o.msg, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.stripHeight, 10000 - 5904);
    EXPECT_EQ(0, memcmp(o.data, img.pixels.data() + 5904 * 50, (10000 - 5904) * 50));
}
