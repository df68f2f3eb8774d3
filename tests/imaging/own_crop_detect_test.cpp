// Automatic cropping in the own crop engines: the content box found on a page and applied to the
// output, for RAW and JPEG sources, whole images and slot strips.
#include <gtest/gtest.h>

#include "crop_requests.h"
#include "imaging/JPGCommon.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGQXJpegCrop.h"
#include "imaging/JPGRZJpegCrop.h"
#include "jpeg_helpers.h"
#include "quorvix.h"

using namespace qxtest;

namespace {
constexpr int32_t kRes = 100;  // dpi: a letter page is 850 x 1100, a 3 x 4 inch box 300 x 400
constexpr int32_t kW = 850, kH = 1100;

struct Box {
    int32_t top, left, right, bottom;
};

// A near-white colour page with a textured dark box (the texture varies down the page, as print does).
Image page(const Box& b) {
    Image img{kW, kH, 3, std::vector<uint8_t>(size_t(kW) * kH * 3, 0xF2)};
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t x = b.left; x < b.right; ++x) {
            uint8_t* p = &img.pixels[(size_t(y) * kW + x) * 3];
            const bool ink = (x / 9 + y / 4) % 3 != 0;
            p[0] = ink ? 40 : 170;
            p[1] = ink ? 60 : 160;
            p[2] = ink ? 90 : 150;
        }
    return img;
}

std::vector<uint8_t> jpegOf(const Image& img) {
    LibjpegOptions o;
    o.quality = 90;
    o.density = kRes;
    return libjpegEncode(img, o);
}

struct Out {
    int32_t msg = 0, status = 0, width = 0, height = 0, bpl = 0, lines = 0;
    uint32_t size = 0;
    uint8_t* data = nullptr;
    ~Out() { FreeMemory(data); }
};

void cropWhole(Out& o, const Image& img, const std::vector<uint8_t>* jfif, bool jpegOut) {
    uint8_t* src = jfif ? const_cast<uint8_t*>(jfif->data()) : const_cast<uint8_t*>(img.pixels.data());
    const uint32_t size = jfif ? static_cast<uint32_t>(jfif->size()) : 0;
    o.msg = JPGRZJpegCrop(Results(
        Output(ImageRequest(1, jfif != nullptr, src, size, 24, 1, kW, kH, kW * 3, kRes, kRes), jpegOut, 0x1A, 1),
        &o.data, &o.size, &o.width, &o.height, &o.bpl, &o.status));
}

// A crop slot over nodes the test owns: RAW lines, or one JFIF per node.
struct Slot {
    JPGCropInfo info{};
    std::vector<JpgImage> nodes;
    std::vector<std::vector<uint8_t>> memory;

    Slot(const Image& img, std::initializer_list<int32_t> nodeLines, bool jpeg) {
        const size_t stride = size_t(kW) * 3;
        int32_t y = 0;
        for (int32_t lines : nodeLines) {
            Image part{kW, lines, 3, {img.pixels.begin() + y * stride, img.pixels.begin() + (y + lines) * stride}};
            memory.push_back(jpeg ? jpegOf(part) : part.pixels);
            JpgImage node{};
            node.nLines = lines;
            node.nImageSize = static_cast<int32_t>(memory.back().size());
            nodes.push_back(node);
            y += lines;
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].pMemory = memory[i].data();
            nodes[i].pNext = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        info.pFirst = nodes.data();
        info.nImageStripNum = static_cast<int32_t>(nodes.size());
        info.bIsJpeg = jpeg;
        info.nChannels = 3;
        info.nDepth = 8;
        info.nChannelSeq = 1;
        info.nResolutionX = info.nResolutionY = kRes;
        info.nImageWidth = kW;
        info.nImageHeight = kH;
        info.nImageWidthStep = kW * 3;
    }

    // Every strip of a cropped RAW output, joined; the last call's result in `last`.
    std::vector<uint8_t> drain(int32_t maxLines, Out& last) {
        std::vector<uint8_t> lines;
        for (int call = 0; call < 100; ++call) {
            FreeMemory(last.data);
            last.data = nullptr;
            last.msg = JPGRZJpegCropStrip(Results(Output(StripRequest(1, info.bIsJpeg, &info, maxLines), 0, 0, 1),
                                                  &last.data, &last.size, &last.width, &last.height, &last.bpl,
                                                  &last.status, &last.lines));
            if (last.msg != 0) break;
            lines.insert(lines.end(), last.data, last.data + size_t(last.bpl) * last.lines);
            if (last.status != -1036) break;
        }
        return lines;
    }
};

// Lines [top, top + h) and columns [left, left + w) of a colour image.
std::vector<uint8_t> cut(const Image& img, int32_t top, int32_t left, int32_t w, int32_t h) {
    std::vector<uint8_t> out;
    for (int32_t y = top; y < top + h; ++y) {
        const uint8_t* row = &img.pixels[(size_t(y) * img.width + left) * 3];
        out.insert(out.end(), row, row + size_t(w) * 3);
    }
    return out;
}

struct OwnAutoCrop : ::testing::Test {
    void SetUp() override { jpgSetUseKit(false); }
};
}  // namespace

// The box is found within the search window (step 1 at 100 dpi, one line or column of neighbour
// test on either side) from RAW lines; a JPEG source within one 8-line block of that.
TEST_F(OwnAutoCrop, WholeImageCutsToTheBox) {
    struct Case {
        const char* name;
        Box box;
    } cases[] = {
        {"middle", {300, 200, 500, 700}},
        {"top-left corner", {0, 0, 300, 400}},
        {"bottom-right corner", {700, 550, 850, 1100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = page(c.box);
        Out raw;
        cropWhole(raw, img, nullptr, false);
        ASSERT_EQ(raw.msg, 0);
        EXPECT_EQ(raw.status, 0);
        const int32_t right = c.box.right, bottom = c.box.bottom;
        EXPECT_NEAR(raw.width, right - c.box.left, 4);
        EXPECT_NEAR(raw.height, bottom - c.box.top, 4);
        EXPECT_EQ(raw.bpl, raw.width * 3);
        // The output is the source cut near the box's corner.
        const std::vector<uint8_t> lines(raw.data, raw.data + size_t(raw.bpl) * raw.height);
        bool found = false;
        for (int32_t t = std::max(0, c.box.top - 2); t <= c.box.top + 2 && !found; ++t)
            for (int32_t l = std::max(0, c.box.left - 2); l <= c.box.left + 2 && !found; ++l)
                found = t + raw.height <= kH && l + raw.width <= kW && cut(img, t, l, raw.width, raw.height) == lines;
        EXPECT_TRUE(found) << "output is not the source cut at the box";

        const std::vector<uint8_t> jfif = jpegOf(img);
        Out fromJpeg;
        cropWhole(fromJpeg, img, &jfif, false);
        ASSERT_EQ(fromJpeg.msg, 0);
        EXPECT_NEAR(fromJpeg.width, raw.width, 8);
        EXPECT_NEAR(fromJpeg.height, raw.height, 8);
        // Decoded again from the top for the output pass: the box's middle line is dark in the middle.
        const uint8_t* mid = fromJpeg.data + size_t(fromJpeg.bpl) * (fromJpeg.height / 2);
        int dark = 0;
        for (int32_t x = fromJpeg.width / 4; x < fromJpeg.width * 3 / 4; ++x) dark += mid[x * 3 + 1] < 120;
        EXPECT_GT(dark, fromJpeg.width / 4);

        Out jpegOut;
        cropWhole(jpegOut, img, nullptr, true);
        ASSERT_EQ(jpegOut.msg, 0);
        EXPECT_EQ(jpegOut.bpl, 0);
        const Decoded d = libjpegDecode(std::vector<uint8_t>(jpegOut.data, jpegOut.data + jpegOut.size), false);
        EXPECT_EQ(d.img.width, raw.width);
        EXPECT_EQ(d.img.height, raw.height);
        EXPECT_GT(psnr(d.img.pixels, std::vector<uint8_t>(raw.data, raw.data + size_t(raw.bpl) * raw.height)), 28.0);
    }
}

TEST_F(OwnAutoCrop, BlankPageKeepsTheWholePage) {
    const Image img = page({0, 0, 0, 0});
    Out raw;
    cropWhole(raw, img, nullptr, false);
    ASSERT_EQ(raw.msg, 0);
    EXPECT_EQ(raw.width, kW);
    EXPECT_EQ(raw.height, kH);
    EXPECT_EQ(std::vector<uint8_t>(raw.data, raw.data + size_t(raw.bpl) * raw.height), img.pixels);
    Slot s(img, {512, 588}, true);
    Out last;
    const std::vector<uint8_t> lines = s.drain(0, last);
    ASSERT_EQ(last.msg, 0);
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(lines.size(), img.pixels.size());
    EXPECT_EQ(s.info.nTop, 0);
    EXPECT_EQ(s.info.nBottom, kH);
}

// The slot's lines are searched across node ends (128-line bands spanning two nodes), then handed
// out from the box's first line; RAW lines equal the whole-image engine's, JPEG nodes come close.
TEST_F(OwnAutoCrop, StripEngineCutsToTheBoxAcrossNodes) {
    const Box box{300, 200, 500, 700};
    const Image img = page(box);
    Out whole;
    cropWhole(whole, img, nullptr, false);
    ASSERT_EQ(whole.msg, 0);
    const std::vector<uint8_t> expected(whole.data, whole.data + size_t(whole.bpl) * whole.height);

    Slot raw(img, {200, 250, 650}, false);
    Out last;
    EXPECT_EQ(raw.drain(150, last), expected);
    EXPECT_EQ(last.msg, 0);
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.width, whole.width);
    EXPECT_EQ(last.height, whole.height);
    EXPECT_EQ(raw.info.nOutWidth, whole.width);
    EXPECT_EQ(raw.info.nNowPosOfImage, kH);

    // JPEG output: the first strip is the box's lines to the end of their node, cut at its column.
    Slot toJpeg(img, {200, 250, 650}, false);
    Out file;
    file.msg = JPGRZJpegCropStrip(Results(Output(StripRequest(1, 0, &toJpeg.info, 0), 1, 0x1A, 1), &file.data,
                                          &file.size, &file.width, &file.height, &file.bpl, &file.status, &file.lines));
    ASSERT_EQ(file.msg, 0);
    EXPECT_EQ(file.status, -1036);
    EXPECT_EQ(file.lines, 450 - toJpeg.info.nTop);
    const Decoded d = libjpegDecode(std::vector<uint8_t>(file.data, file.data + file.size), false);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.img.width, whole.width);
    EXPECT_EQ(d.img.height, file.lines);
    EXPECT_GT(psnr(d.img.pixels, std::vector<uint8_t>(expected.begin(), expected.begin() + d.img.pixels.size())), 28.0);

    Slot jpeg(img, {208, 240, 652}, true);
    Out jlast;
    const std::vector<uint8_t> lines = jpeg.drain(0, jlast);
    ASSERT_EQ(jlast.msg, 0);
    EXPECT_EQ(jlast.status, 0);
    EXPECT_NEAR(jpeg.info.nTop, raw.info.nTop, 8);
    EXPECT_NEAR(jpeg.info.nLeft, raw.info.nLeft, 8);
    EXPECT_NEAR(jpeg.info.nRight, raw.info.nRight, 8);
    EXPECT_NEAR(jpeg.info.nBottom, raw.info.nBottom, 8);
    EXPECT_EQ(lines.size(), size_t(jlast.width) * 3 * jlast.height);
}

// A slot whose nodes hold fewer lines than the image: the search fails cleanly and the slot's
// position stays where it was, so the call can be made again.
TEST_F(OwnAutoCrop, StripEngineSearchFailureLeavesTheSlot) {
    const Image img = page({300, 200, 500, 700});
    Slot s(img, {200, 250}, false);
    Out last;
    s.drain(0, last);
    EXPECT_LT(last.msg, 0);
    EXPECT_EQ(last.data, nullptr);
    EXPECT_EQ(s.info.nNowPosOfImage, 0);
}
