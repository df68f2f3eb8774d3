// Kit crop engines: RAW or JPEG in, RAW lines or one joined JFIF out, whole images and slot strips.
#include <gtest/gtest.h>

#include "crop_requests.h"
#include "imaging/JPGIJLJpegCrop.h"
#include "imaging/JPGIJLKit.h"
#include "imaging/JPGQXJpegCrop.h"
#include "jpeg_helpers.h"
#include "quorvix.h"

using namespace qxtest;

namespace {

// Collects every out-parameter of one whole-image crop call, plus a copy of the output bytes, so
// the engine's buffer can be freed before any assertion runs.
struct CropOut {
    int32_t msg = 0, status = 0, width = 0, height = 0, bpl = 0;
    uint32_t jpegSize = 0;
    std::vector<uint8_t> data;
};

// A whole-image crop into an engine-allocated output.
CropOut crop(const uint8_t* src, uint32_t jpegSize, int32_t bits, int32_t seq, int32_t w, int32_t h, int32_t bpl,
             int32_t res, bool jpegOut, int32_t quality, int32_t outSeq, bool doCrop = false) {
    CropOut c;
    // Starting from null asks the engine to allocate the output; the in-place tests below instead
    // pass the source or a caller buffer here.
    uint8_t* out = nullptr;
    // A nonzero jpegSize marks the source as a JPEG file. The same res is given for both X and Y
    // resolution.
    c.msg = JPGIJLJpegCrop(Results(
        Output(ImageRequest(doCrop, jpegSize != 0, const_cast<uint8_t*>(src), jpegSize, bits, seq, w, h, bpl, res, res),
               jpegOut, quality, outSeq),
        &out, &c.jpegSize, &c.width, &c.height, &c.bpl, &c.status));
    if (out) {
        // JPEG output is copied by its file size. RAW output is copied as bpl times height, e.g.
        // 37 pixels at 4 bytes and 20 lines gives 148 * 20 = 2960 bytes.
        const size_t n = jpegOut ? c.jpegSize : size_t(c.bpl) * c.height;
        c.data.assign(out, out + n);
        // The engine allocated this buffer, so it goes back through FreeMemory rather than free.
        FreeMemory(out);
    }
    return c;
}

CropOut cropImage(const Image& img, bool jpegOut, int32_t quality, int32_t outSeq = 1, bool doCrop = false,
                  int32_t res = 300) {
    // RAW source packed with no line padding: 8 bits per channel, sequence 0 for one channel and 1
    // otherwise, bpl = width * channels. jpegSize 0 marks the source as RAW.
    return crop(img.pixels.data(), 0, img.channels * 8, img.channels == 1 ? 0 : 1, img.width, img.height,
                img.width * img.channels, res, jpegOut, quality, outSeq, doCrop);
}

// Counts adjacent byte pairs, overlaps included. JPEG byte stuffing puts 0x00 after any 0xFF in
// entropy data, so a pair such as FF D0 can only be a marker.
size_t count(const std::vector<uint8_t>& f, uint8_t a, uint8_t b) {
    size_t k = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i) k += f[i] == a && f[i + 1] == b;
    return k;
}

// The IJG quality scale applied to the luma DC base value 16, rounded and clamped to 1..255. For
// quality 75: scale 200 - 150 = 50, then (800 + 50) / 100 = 8.
int lumaDcQuant(int quality) {
    int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    return std::min(255, std::max(1, (16 * scale + 50) / 100));
}

}  // namespace

TEST(KitCrop, RawPageToJpegIsJoinedFromStrips) {
    struct Case { int32_t height; size_t restarts; };
    // A 300-line page is expected to carry two restart markers and a 100-line page none.
    for (Case c : {Case{300, 2}, Case{100, 0}}) {
        const Image img = makeImage(320, c.height, 3, 4);
        CropOut o = cropImage(img, true, 0x0B);  // 2x1 sampling, kit quality 80
        ASSERT_EQ(o.msg, 0);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.width, 320);
        EXPECT_EQ(o.height, c.height);
        // JPEG output reports no line length; only the file size is meaningful.
        EXPECT_EQ(o.bpl, 0);
        ASSERT_EQ(o.data.size(), o.jpegSize);
        // Only RST0 and RST1 are counted. With two restarts that means three joined pieces.
        EXPECT_EQ(count(o.data, 0xFF, 0xD0) + count(o.data, 0xFF, 0xD1), c.restarts);
        // FF DD is the restart-interval (DRI) segment, written once and only when restarts are
        // present.
        EXPECT_EQ(count(o.data, 0xFF, 0xDD), c.restarts ? 1u : 0u);
        Decoded d = libjpegDecode(o.data, false);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.warnings, 0);
        ASSERT_EQ(d.img.height, c.height);
        LibjpegOptions whole;
        whole.quality = 80;
        whole.hSamp = 2;
        Decoded ref = libjpegDecode(libjpegEncode(img, whole), false);
        // The joined file must lose at most 0.5 dB of PSNR against a single libjpeg encode at the
        // same quality and sampling.
        EXPECT_GT(psnr(d.img.pixels, img.pixels), psnr(ref.img.pixels, img.pixels) - 0.5);
    }
}

TEST(KitCrop, QualityByteForJpegOutput) {
    const Image img = makeImage(64, 32, 3);
    CropOut o = cropImage(img, true, 0x3A);
    ASSERT_EQ(o.msg, 0);
    Coefficients co = libjpegCoefficients(o.data);
    ASSERT_TRUE(co.ok);
    EXPECT_EQ(co.comps[0].hSamp, 2);
    EXPECT_EQ(co.comps[0].vSamp, 2);
    // The test expects this quality byte to give 2x2 luma sampling and the DC quantizer of quality
    // 75, which is 8.
    EXPECT_EQ(co.comps[0].quant[0], lumaDcQuant(75));
}

TEST(KitCrop, RawOutputChannelOrders) {
    const Image img = makeImage(37, 20, 3);
    // N is the bytes per output pixel; r, g and b are the byte offsets where each source channel
    // must land.
    struct Case { int32_t outSeq, N; int r, g, b; };
    for (Case c : {Case{4, 4, 2, 1, 0}, Case{3, 3, 2, 1, 0}, Case{1, 3, 0, 1, 2}, Case{5, 4, 1, 2, 3}}) {
        CropOut o = cropImage(img, false, 0, c.outSeq);
        ASSERT_EQ(o.msg, 0) << c.outSeq;
        ASSERT_EQ(o.bpl, 37 * c.N);
        // The source is RGB in 3-byte pixels. For example, with outSeq 5 pixel 10 must put R at 10
        // * 4 + 1 = 41.
        for (int p = 0; p < 37 * 20; ++p) {
            ASSERT_EQ(o.data[p * c.N + c.r], img.pixels[p * 3]) << c.outSeq;
            ASSERT_EQ(o.data[p * c.N + c.g], img.pixels[p * 3 + 1]);
            ASSERT_EQ(o.data[p * c.N + c.b], img.pixels[p * 3 + 2]);
        }
    }
    // X,R,G,B in 3-byte pixels would reach past the pixel.
    CropOut bad = crop(img.pixels.data(), 0, 24, 5, 37, 20, 111, 300, false, 0, 1);
    // Sequence 5 with 24-bit source pixels is rejected with this message/status pair.
    EXPECT_EQ(bad.msg, -4003);
    EXPECT_EQ(bad.status, -1007);
}

TEST(KitCrop, JpegInputToRawMatchesTheKitDecoder) {
    const Image img = makeImage(200, 300, 3, 9);
    CropOut jpeg = cropImage(img, true, 0x3C);
    ASSERT_EQ(jpeg.msg, 0);
    // Only the file and its size are passed; bits, sequence, size, bpl and resolution are left 0
    // for the engine to take from the JPEG.
    CropOut raw = crop(jpeg.data.data(), jpeg.jpegSize, 0, 0, 0, 0, 0, 0, false, 0, 1);
    ASSERT_EQ(raw.msg, 0);
    EXPECT_EQ(raw.width, 200);
    EXPECT_EQ(raw.height, 300);
    uint8_t id = 0, *whole = nullptr;
    int32_t status = 0, bpl = 0;
    // The kit's own whole-file decode is the reference, so the crop engine's RAW output must match
    // it byte for byte.
    ASSERT_EQ(jpgDecoderIJL(&id, 1, jpeg.data.data(), &whole, jpeg.jpegSize, 0, 0, 0, 1, nullptr, nullptr, nullptr,
                            &bpl, nullptr, nullptr, &status),
              0);
    // The reference's bpl may include padding, so the compare uses bpl * 300 bytes, not width * 3
    // * 300.
    EXPECT_EQ(raw.data, std::vector<uint8_t>(whole, whole + size_t(bpl) * 300));
    FreeMemory(whole);
}

TEST(KitCrop, DetectionCutsToTheContent) {
    // A 100 dpi grey page with a 3 x 4 inch box; RAW and JPEG sources.
    const int32_t w = 850, h = 1100;
    // At 100 dpi a letter page is 850 x 1100. The box covers x 200..500 and y 300..700, i.e. 300 x
    // 400, textured so it is not flat.
    Image page{w, h, 1, std::vector<uint8_t>(size_t(w) * h, 0xF2)};
    for (int32_t y = 300; y < 700; ++y)
        for (int32_t x = 200; x < 500; ++x) page.pixels[size_t(y) * w + x] = ((x / 9 + y / 4) % 3) ? 50 : 160;
    CropOut raw = cropImage(page, false, 0, 0, true, 100);
    ASSERT_EQ(raw.msg, 0);
    EXPECT_NEAR(raw.width, 300, 4);
    EXPECT_NEAR(raw.height, 400, 4);
    // The page is first encoded to JPEG without detection; the crop on that JPEG happens
    // afterwards.
    CropOut jpeg = cropImage(page, true, 0x1C, 1, false, 100);
    ASSERT_EQ(jpeg.msg, 0);
    CropOut fromJpeg = crop(jpeg.data.data(), jpeg.jpegSize, 0, 0, 0, 0, 0, 0, false, 0, 1, true);
    ASSERT_EQ(fromJpeg.msg, 0);
    EXPECT_NEAR(fromJpeg.width, 300, 4);
    EXPECT_NEAR(fromJpeg.height, 400, 4);
    // The output pass decoded from the top again: the box's first line is in the output.
    EXPECT_LT(fromJpeg.data[size_t(fromJpeg.width) * 4 + fromJpeg.width / 2], 200);
}

TEST(KitCrop, InPlaceOutputMustFitTheSource) {
    // 3-byte pixels widened to 4 in place: refused, the source untouched.
    Image img = makeImage(40, 30, 3);
    const std::vector<uint8_t> before = img.pixels;
    // Pointing out at the source asks for the result to be written in place.
    uint8_t* out = img.pixels.data();
    int32_t w = 0, h = 0, bpl = 0, status = 0;
    uint32_t size = 0;
    // 40 pixels widened from 120 to 160 bytes a line would not fit in the source buffer, so the
    // call must fail before writing anything.
    EXPECT_EQ(
        JPGIJLJpegCrop(Results(Output(ImageRequest(0, 0, img.pixels.data(), 0, 24, 1, 40, 30, 120, 300, 300), 0, 0, 4),
                               &out, &size, &w, &h, &bpl, &status)),
        -4001);
    EXPECT_EQ(status, -1023);
    EXPECT_EQ(img.pixels, before);
    // The output pointer is left as given, not replaced by a new allocation.
    EXPECT_EQ(out, img.pixels.data());
    // Same format in place works; BGR in place works.
    EXPECT_EQ(
        JPGIJLJpegCrop(Results(Output(ImageRequest(0, 0, img.pixels.data(), 0, 24, 1, 40, 30, 120, 300, 300), 0, 0, 3),
                               &out, &size, &w, &h, &bpl, &status)),
        0);
    // outSeq 3 rewrites RGB as BGR in place, so bytes 0 and 2 of the first pixel swap.
    EXPECT_EQ(img.pixels[0], before[2]);
    EXPECT_EQ(img.pixels[2], before[0]);
    // Noise as JPEG in place: the file is larger than the image.
    Image noise{64, 64, 1, std::vector<uint8_t>(64 * 64)};
    std::mt19937 rng(11);
    for (uint8_t& v : noise.pixels) v = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> noiseBefore = noise.pixels;
    out = noise.pixels.data();
    EXPECT_EQ(JPGIJLJpegCrop(
                  Results(Output(ImageRequest(0, 0, noise.pixels.data(), 0, 8, 0, 64, 64, 64, 300, 300), 1, 0x0F, 0),
                          &out, &size, &w, &h, &bpl, &status)),
              -4001);
    EXPECT_EQ(status, -1023);
    // The reported file size stays 0 when the in-place JPEG is refused.
    EXPECT_EQ(size, 0u);
}

TEST(KitCrop, LongRawPageInPlaceIsCompressedFirst) {
    // 40 inches at 50 dpi, RAW out in place: compressed to JPEG, then decoded back over the source.
    Image img = makeImage(120, 2000, 1, 13);
    const std::vector<uint8_t> before = img.pixels;
    uint8_t* out = img.pixels.data();
    int32_t w = 0, h = 0, bpl = 0, status = 0;
    uint32_t size = 0;
    ASSERT_EQ(
        JPGIJLJpegCrop(Results(Output(ImageRequest(0, 0, img.pixels.data(), 0, 8, 0, 120, 2000, 120, 50, 50), 0, 0, 0),
                               &out, &size, &w, &h, &bpl, &status)),
        0);
    EXPECT_EQ(h, 2000);
    EXPECT_EQ(bpl, 120);
    EXPECT_NE(img.pixels, before);  // lossy
    // Lossy round trip, but close: PSNR stays above 30 dB.
    EXPECT_GT(psnr(img.pixels, before), 30.0);
}

TEST(KitCrop, CallerJpegBufferNeedsAStatedCapacity) {
    const Image img = makeImage(64, 40, 3);
    std::vector<uint8_t> buffer(1 << 20);
    uint8_t* out = buffer.data();
    int32_t w = 0, h = 0, bpl = 0, status = 0;
    uint32_t size = 0;
    // Even a 1 MiB caller buffer is refused when no capacity is stated.
    EXPECT_EQ(JPGIJLJpegCrop(Results(
                  Output(ImageRequest(0, 0, const_cast<uint8_t*>(img.pixels.data()), 0, 24, 1, 64, 40, 192, 300, 300),
                         1, 0x1C, 1),
                  &out, &size, &w, &h, &bpl, &status)),
              -4001);
    EXPECT_EQ(status, -1023);
    // A 2000-byte buffer is expected to be too small for this JPEG; 1 MiB is expected to be large
    // enough.
    for (uint64_t capacity : {uint64_t(2000), uint64_t(1 << 20)}) {
        uint8_t* exact = static_cast<uint8_t*>(malloc(capacity));
        out = exact;
        const int32_t msg = JPGIJLJpegCrop(WithCapacity(
            Results(Output(ImageRequest(0, 0, const_cast<uint8_t*>(img.pixels.data()), 0, 24, 1, 64, 40, 192, 300, 300),
                           1, 0x1C, 1),
                    &out, &size, &w, &h, &bpl, &status),
            capacity));
        if (capacity == 2000) {
            EXPECT_EQ(msg, -4001);
            EXPECT_EQ(status, -1023);
        } else {
            ASSERT_EQ(msg, 0);
            Decoded d = libjpegDecode(std::vector<uint8_t>(exact, exact + size), false);
            EXPECT_EQ(d.warnings, 0);
            EXPECT_EQ(d.img.height, 40);
        }
        // Whether the call succeeds or fails, the caller's buffer pointer comes back unchanged, so
        // the test can free its own malloc'd memory.
        EXPECT_EQ(out, exact);
        free(exact);
    }
}

namespace {

// A crop slot over nodes the test owns.
struct Slot {
    // Per-slot state the strip engine reads and updates across calls, e.g. nNowPosOfImage and
    // nTop.
    JPGCropInfo info{};
    std::vector<JpgImage> nodes;
    std::vector<std::vector<uint8_t>> memory;

    // Must run only after nodes and memory are fully built: it stores pointers into both vectors'
    // storage, which a later push_back could move.
    void link() {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].pMemory = memory[i].data();
            nodes[i].pNext = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        info.pFirst = nodes.data();
        info.nImageStripNum = static_cast<int32_t>(nodes.size());
    }
};

Slot rawSlot(const Image& img, std::initializer_list<int> nodeLines) {
    Slot s;
    // Each node gets a copy of its consecutive run of lines. The counts should sum to the image
    // height; for 200, 100 and 200 lines of 400 bytes the node sizes are 80000, 40000 and 80000.
    const size_t stride = size_t(img.width) * img.channels;
    int y = 0;
    for (int lines : nodeLines) {
        s.memory.emplace_back(img.pixels.begin() + y * stride, img.pixels.begin() + (y + lines) * stride);
        JpgImage node{};
        node.nLines = lines;
        node.nImageSize = static_cast<int32_t>(lines * stride);
        s.nodes.push_back(node);
        y += lines;
    }
    s.info.nChannels = img.channels;
    s.info.nDepth = 8;
    s.info.nChannelSeq = img.channels == 1 ? 0 : 1;
    s.info.nResolutionX = s.info.nResolutionY = 100;
    s.info.nImageWidth = img.width;
    s.info.nImageHeight = img.height;
    s.info.nImageWidthStep = static_cast<int32_t>(stride);
    s.link();
    return s;
}

struct StripOut {
    int32_t msg = 0, status = 0, lines = 0, width = 0, height = 0, bpl = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;
};

// The quality byte is fixed at 0x1C; maxLines caps the lines handed out per call.
StripOut cropStrip(Slot& s, bool jpegIn, bool jpegOut, int32_t maxLines, int32_t outSeq = 1, bool doCrop = false) {
    StripOut o;
    uint8_t* out = nullptr;
    o.msg = JPGIJLJpegCropStrip(Results(Output(StripRequest(doCrop, jpegIn, &s.info, maxLines), jpegOut, 0x1C, outSeq),
                                        &out, &o.size, &o.width, &o.height, &o.bpl, &o.status, &o.lines));
    if (out) {
        // RAW strips are copied as bpl times this call's line count, not the image height.
        o.data.assign(out, out + (jpegOut ? o.size : size_t(o.bpl) * o.lines));
        FreeMemory(out);
    }
    return o;
}

}  // namespace

TEST(KitCrop, StripEngineHandsOutLimitedStrips) {
    const Image img = makeImage(50, 2500, 1, 21);
    Slot s = rawSlot(img, {2500});
    std::vector<uint8_t> all;
    struct Want { int32_t lines, status; };
    // With 2500 lines and a cap of 1000, the calls give 1000, 1000 and 500 lines. -1036 means more
    // lines remain; 0 marks the last strip.
    for (Want want : {Want{1000, -1036}, Want{1000, -1036}, Want{500, 0}}) {
        StripOut o = cropStrip(s, false, false, 1000);
        ASSERT_EQ(o.msg, 0);
        EXPECT_EQ(o.lines, want.lines);
        EXPECT_EQ(o.status, want.status);
        EXPECT_EQ(o.width, 50);
        EXPECT_EQ(o.height, 2500);
        all.insert(all.end(), o.data.begin(), o.data.end());
    }
    EXPECT_EQ(all, img.pixels);
    // Once the slot is used up, a further call succeeds with no lines.
    StripOut after = cropStrip(s, false, false, 1000);
    EXPECT_EQ(after.msg, 0);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.lines, 0);
}

TEST(KitCrop, StripEngineJpegNodesToJpegFiles) {
    // Two JPEG nodes of 64 and 36 lines; one JFIF per call, each decoding to the node's lines.
    const Image img = makeImage(96, 100, 3, 5);
    Slot s;
    for (auto [y, n] : {std::pair<int, int>{0, 64}, std::pair<int, int>{64, 36}}) {
        // 288 = 96 pixels * 3 bytes, so node data begins at line y of the source.
        Image part{96, n, 3, std::vector<uint8_t>(img.pixels.begin() + y * 288, img.pixels.begin() + (y + n) * 288)};
        s.memory.push_back(libjpegEncode(part, LibjpegOptions{}));
        JpgImage node{};
        node.nLines = n;
        node.nImageSize = static_cast<int32_t>(s.memory.back().size());
        s.nodes.push_back(node);
    }
    s.info.nChannels = 3;
    s.info.nDepth = 8;
    s.info.nChannelSeq = 1;
    s.info.nResolutionX = s.info.nResolutionY = 200;
    s.info.nImageWidth = 96;
    s.info.nImageHeight = 100;
    s.info.bIsJpeg = 1;
    s.link();
    for (int32_t want : {64, 36}) {
        StripOut o = cropStrip(s, true, true, 0);
        ASSERT_EQ(o.msg, 0);
        EXPECT_EQ(o.lines, want);
        // One JFIF per call, so each call yields exactly one node's lines.
        EXPECT_EQ(o.status, want == 64 ? -1036 : 0);
        Decoded d = libjpegDecode(o.data, false);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.warnings, 0);
        EXPECT_EQ(d.img.height, want);
    }
    // JPEG nodes to RAW with detection spanning both nodes: nothing to cut on this busy image.
    s.info.nNowPosOfImage = 0;
    StripOut raw = cropStrip(s, true, false, 0, 1, true);
    ASSERT_EQ(raw.msg, 0);
    // Even with detection on, the first RAW strip is still the whole 64-line first node.
    EXPECT_EQ(raw.lines, 64);
    EXPECT_EQ(raw.width, 96);
}

TEST(KitCrop, StripEngineDetectionAcrossRawNodes) {
    const int32_t w = 400, h = 500;
    Image page{w, h, 1, std::vector<uint8_t>(size_t(w) * h, 0xF0)};
    for (int32_t y = 150; y < 400; ++y)
        for (int32_t x = 100; x < 320; ++x) page.pixels[size_t(y) * w + x] = ((x / 5 + y / 3) % 2) ? 40 : 150;
    Slot s = rawSlot(page, {200, 100, 200});
    StripOut o = cropStrip(s, false, false, 0, 0, true);
    ASSERT_EQ(o.msg, 0);
    EXPECT_NEAR(o.width, 220, 3);
    EXPECT_NEAR(o.height, 250, 3);
    EXPECT_NEAR(s.info.nTop, 150, 2);
    // The first strip runs from the box's top to the end of the 200-line first node, e.g. 200 -
    // 150 = 50 lines.
    EXPECT_EQ(o.lines, 200 - s.info.nTop);  // to the end of the first node
    EXPECT_EQ(o.status, -1036);
}

TEST(KitCrop, StripEngineRefusals) {
    const Image img = makeImage(8, 16, 3);
    Slot s = rawSlot(img, {16});
    int32_t status = 0, lines = 0, w = 0, h = 0, bpl = 0;
    uint32_t size = 0;
    uint8_t* out = nullptr;
    // A null slot is refused with -4003 / -1013.
    EXPECT_EQ(JPGIJLJpegCropStrip(
                  Results(Output(StripRequest(0, 0, nullptr, 0), 0, 0, 1), &out, &size, &w, &h, &bpl, &status, &lines)),
              -4003);
    EXPECT_EQ(status, -1013);
    s.info.nDepth = 16;
    // 16-bit depth is refused with -4002 / -1008.
    EXPECT_EQ(JPGIJLJpegCropStrip(
                  Results(Output(StripRequest(0, 0, &s.info, 0), 0, 0, 1), &out, &size, &w, &h, &bpl, &status, &lines)),
              -4002);
    EXPECT_EQ(status, -1008);
    s.info.nDepth = 8;
    s.info.nChannelSeq = 5;
    EXPECT_EQ(JPGIJLJpegCropStrip(
                  Results(Output(StripRequest(0, 0, &s.info, 0), 0, 0, 1), &out, &size, &w, &h, &bpl, &status, &lines)),
              -4003);
    // A refused call leaves the slot's position untouched.
    EXPECT_EQ(s.info.nNowPosOfImage, 0);
}

namespace {
// Makes every kit call report an exception.
int32_t alwaysException(IjlKitCall) { return -1; }
}  // namespace

TEST(KitCrop, KitExceptionReaches4004) {
    const Image img = makeImage(32, 32, 3);
    ijlKitSetFaultHook(alwaysException);
    CropOut o = cropImage(img, true, 0x1C);
    // The hook is cleared before any assertion, so later tests run with the kit working normally.
    ijlKitSetFaultHook(nullptr);
    // A kit exception surfaces as -4004 / -1015 and returns no output buffer.
    EXPECT_EQ(o.msg, -4004);
    EXPECT_EQ(o.status, -1015);
    EXPECT_TRUE(o.data.empty());
}
