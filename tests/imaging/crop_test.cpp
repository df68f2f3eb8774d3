// JpegCrop/JpegCropEx and the crop dispatch, as the driver's JPEG threads use them: compact pages
// in strips, one output call, the slot life cycle, long pages node by node, reorders, low memory,
// and one encode and one decode thread at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/Interface.h"
#include "imaging/JPGCommon.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGQXJpegCrop.h"
#include "jpeg_helpers.h"
#include "row_coded_image.h"
#include "quorvix.h"

using namespace qxtest;

namespace {
struct Crop : ::testing::Test {
    void SetUp() override {
        jpgSetUseKit(false);
        jpgQXReset(nullptr, 1);
    }
    void TearDown() override {
        qxSetAllocFailHook(nullptr);
        jpgQXReset(nullptr, 1);
    }
};

// The driver's compression request: compact mode, JPEG output, quality bytes S x 16 + 10.
NiRecord driverRequest(int channels, int width, int yres = 300) {
    NiRecord ni{};
    ni.InImage.ScanMode = static_cast<uint8_t>(channels == 1 ? QX_COLOR_GRAY : QX_COLOR_RGB);
    ni.InImage.BitsPerPixel = static_cast<uint8_t>(channels * 8);
    ni.InImage.SamplePerPixel = static_cast<uint8_t>(channels);
    ni.InImage.Pixel = width;
    ni.InImage.BytesPerLine = width * channels;
    ni.InImage.XRes = 300;
    ni.InImage.YRes = static_cast<uint16_t>(yres);
    ni.OutImage.OutMode = static_cast<uint16_t>((channels == 1 ? QX_COLOR_GRAY : QX_COLOR_RGB) | QX_OUTMODE_COMPACT);
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
    ni.OutImage.Gray.JPEGQuality = 0x1A;
    ni.OutImage.Color.JPEGQuality = 0x3A;
    return ni;
}

struct Page {
    int32_t msg = 0, status = 0, height = 0;
    std::vector<uint8_t> jfif;
};

// One page as the encode thread sends it: input calls per strip, one output call, a reset call.
Page sendPage(NiRecord& ni, const Image& img, int stripLines) {
    Page p;
    const int stride = img.width * img.channels;
    uint32_t size = 0;
    for (int y = 0; y < img.height; y += stripLines) {
        ni.InImage.Line = std::min(stripLines, img.height - y);
        p.msg = JpegCrop(const_cast<uint8_t*>(img.pixels.data()) + static_cast<size_t>(y) * stride, nullptr, &ni, &size,
                         &p.status, 0, &p.height);
        if (p.msg != 0) return p;
    }
    uint8_t* out = nullptr;
    p.msg = JpegCrop(nullptr, &out, &ni, &size, &p.status, 0, &p.height);
    if (out) p.jfif.assign(out, out + size);
    FreeMemory(out);
    int32_t status = 0, h = 0;
    EXPECT_EQ(JpegCrop(nullptr, nullptr, &ni, &size, &status, 0, &h), 0);
    return p;
}

}  // namespace

// The driver's colour page: 2550 x 3300 in strips of 1640 lines comes out as one JFIF whose rows
// sit where they went in; a second page through the same record gives the same file.
TEST_F(Crop, DriverColourPageJoinsWithoutSeam) {
    const Image img = rowCoded(2550, 3300, 3);
    NiRecord ni = driverRequest(3, 2550);
    const Page first = sendPage(ni, img, 1640);
    ASSERT_EQ(first.msg, 0);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.height, 3300);
    EXPECT_EQ(+ni.QXJPGImageId, 0);
    EXPECT_EQ(+ni.InImage.ScanMode & QX_SCANMODE_JPEG, 0);  // the next page's strips stay RAW
    expectRows(first.jfif, img, 0, img.height);
    const Page second = sendPage(ni, img, 1640);
    ASSERT_EQ(second.msg, 0);
    EXPECT_EQ(second.jfif, first.jfif);
}

TEST_F(Crop, SlotLifeCycle) {
    const Image img = makeImage(64, 48, 1);
    NiRecord ni = driverRequest(1, 64);
    ni.InImage.Line = 16;
    uint8_t* src = const_cast<uint8_t*>(img.pixels.data());
    uint32_t size = 0;
    int32_t status = 0, height = 0;
    // One-shot on a fresh slot: that buffer alone, slot not kept.
    uint8_t* out = nullptr;
    ASSERT_EQ(JpegCrop(src, &out, &ni, &size, &status, 0, &height), 0);
    EXPECT_EQ(height, 16);
    EXPECT_EQ(+ni.QXJPGImageId, 0);
    EXPECT_EQ(libjpegDecode(std::vector<uint8_t>(out, out + size), false).img.height, 16);
    FreeMemory(out);
    // A one-shot region at offsets is the same region as the input path takes.
    {
        NiRecord at = driverRequest(1, 64);
        at.InImage.Pixel = 32;
        at.InImage.Line = 16;
        at.InImage.StartPixel = 16;
        at.InImage.StartLine = 8;
        at.OutImage.Gray.Compression = 0;  // RAW out: the lines themselves
        out = nullptr;
        ASSERT_EQ(JpegCrop(src, &out, &at, &size, &status, 0, &height), 0);
        for (int y = 0; y < 16; ++y) ASSERT_EQ(0, memcmp(out + y * 32, src + (y + 8) * 64 + 16, 32)) << y;
        FreeMemory(out);
    }
    // An input call, then input and output together: both strips come out.
    ASSERT_EQ(JpegCrop(src, nullptr, &ni, &size, &status, 0, &height), 0);
    const uint8_t slot = ni.QXJPGImageId;
    EXPECT_NE(slot, 0);
    out = nullptr;
    ASSERT_EQ(JpegCrop(src + 16 * 64, &out, &ni, &size, &status, 0, &height), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(+ni.QXJPGImageId, 0);  // released once complete
    FreeMemory(out);
    EXPECT_EQ(jpgQXSlot(slot), nullptr);
    EXPECT_EQ(JpegCrop(nullptr, nullptr, &ni, &size, &status, 0, &height), 0);
    // Output of a slot that holds nothing.
    out = nullptr;
    EXPECT_EQ(JpegCrop(nullptr, &out, &ni, &size, &status, 0, &height), -4003);
    EXPECT_EQ(status, -1007);
    EXPECT_EQ(+ni.QXJPGImageId, 0);
    EXPECT_EQ(out, nullptr);
    // A reset with a byte that names no slot writes nothing outside the counters.
    ni.QXJPGImageId = 200;
    EXPECT_EQ(JpegCrop(nullptr, nullptr, &ni, &size, &status, 0, &height), 0);
    EXPECT_EQ(+ni.QXJPGImageId, 0);
    // No record: a reset of nothing; data without a record is refused.
    EXPECT_EQ(JpegCropEx(nullptr, nullptr, nullptr, 0, &size, &status, 0, &height), 0);
    EXPECT_EQ(JpegCropEx(src, nullptr, nullptr, 0, &size, &status, 0, &height), -4003);
}

// The full reset of the last TerminateLib waits for running operations; a page whose slot it
// freed fails or starts again, and nothing is used after it is freed (run under ASan and TSan).
TEST_F(Crop, FullResetBesideRunningPages) {
    const Image img = makeImage(96, 64, 3);
    std::atomic<bool> stop{false};
    std::thread pages([&] {
        NiRecord ni = driverRequest(3, 96);
        while (!stop) {
            const Page p = sendPage(ni, img, 16);
            if (p.msg == 0) {
                EXPECT_FALSE(p.jfif.empty());
            }
        }
    });
    for (int k = 0; k < 50; ++k) {
        InitializeLib();
        TerminateLib();
    }
    stop = true;
    pages.join();
}

TEST_F(Crop, CropAndDeskewRequestsSurviveEveryCall) {
    const Image img = makeImage(32, 16, 1);
    uint8_t* src = const_cast<uint8_t*>(img.pixels.data());
    struct Case {
        const char* what;
        void (*change)(NiRecord&);
        bool output;
        int32_t msg;
    } cases[] = {{"success", [](NiRecord&) {}, true, 0},
                 {"bad bits", [](NiRecord& n) { n.InImage.BitsPerPixel = 16; }, false, -4002},
                 {"RGBX on 3 bytes", [](NiRecord& n) { n.InImage.ScanMode = QX_COLOR_RGBX; n.InImage.BitsPerPixel = 24; }, false, -4002},
                 {"empty output", [](NiRecord&) {}, false, -4003}};
    for (const Case& c : cases) {
        NiRecord ni = driverRequest(1, 32);
        ni.InImage.Line = 16;
        ni.DoCrop = 1;
        ni.DoDeskew = 7;
        c.change(ni);
        uint32_t size = 0;
        int32_t status = 0, height = 0;
        uint8_t* out = nullptr;
        const int32_t msg = c.output ? JpegCrop(src, &out, &ni, &size, &status, 0, &height)
                            : c.msg == -4003 ? JpegCrop(nullptr, &out, &ni, &size, &status, 0, &height)
                                             : JpegCrop(src, nullptr, &ni, &size, &status, 0, &height);
        EXPECT_EQ(msg, c.msg) << c.what;
        EXPECT_EQ(+ni.DoCrop, 1) << c.what;
        EXPECT_EQ(+ni.DoDeskew, 7) << c.what;
        FreeMemory(out);
    }
}

// 13,000 lines at 300 dpi pass 42 inches: the node is handed out as it is. Three nodes come out
// one per call.
TEST_F(Crop, LongPagesNodeByNode) {
    const Image img = rowCoded(64, 13000, 1);
    NiRecord ni = driverRequest(1, 64);
    const Page page = sendPage(ni, img, 1000);
    ASSERT_EQ(page.msg, 0);
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.height, 13000);
    expectRows(page.jfif, img, 0, img.height);

    NiRecord jn = driverRequest(1, 64, 10);
    jn.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_GRAY;
    const int heights[] = {160, 320, 480};
    LibjpegOptions o;
    o.density = 10;
    uint32_t size = 0;
    int32_t status = 0, height = 0;
    for (int h : heights) {
        std::vector<uint8_t> f = libjpegEncode(makeImage(64, h, 1), o);
        ASSERT_EQ(JpegCrop(f.data(), nullptr, &jn, &size, &status, static_cast<uint32_t>(f.size()), &height), 0);
    }
    const int32_t statuses[] = {-1036, -1036, 0};
    for (int k = 0; k < 3; ++k) {
        uint8_t* out = nullptr;
        ASSERT_EQ(JpegCrop(nullptr, &out, &jn, &size, &status, 0, &height), 0) << k;
        EXPECT_EQ(status, statuses[k]);
        EXPECT_EQ(height, heights[k]);
        EXPECT_EQ(+jn.OutImage.OutMode & QX_OUTMODE_JPEG, QX_OUTMODE_JPEG);
        Decoded d = libjpegDecode(std::vector<uint8_t>(out, out + size), false);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.img.height, heights[k]);
        FreeMemory(out);
    }
    EXPECT_EQ(+jn.QXJPGImageId, 0);
}

TEST_F(Crop, ReordersAndInPlaceRules) {
    const Image img = makeImage(21, 9, 3);
    struct Row {
        uint16_t code;
        int bpp, pos[3];
    } rows[] = {{QX_COLOR_RGB, 3, {0, 1, 2}}, {QX_COLOR_RGBX, 4, {0, 1, 2}}, {QX_COLOR_XRGB, 4, {1, 2, 3}}};
    for (const Row& r : rows) {
        NiRecord ni{};
        ni.InImage.ScanMode = QX_COLOR_RGB;
        ni.InImage.BitsPerPixel = 24;
        ni.InImage.Pixel = 21;
        ni.InImage.Line = 9;
        ni.InImage.BytesPerLine = 63;
        ni.InImage.YRes = 300;
        ni.OutImage.OutMode = r.code;
        uint8_t* out = nullptr;
        uint32_t size = 0;
        int32_t status = 0;
        ASSERT_EQ(jpgQXJpegCrop(0, 0, const_cast<uint8_t*>(img.pixels.data()), 0, nullptr, 0, 0, &out, &size, &ni, nullptr,
                                &status),
                  0);
        for (int p = 0; p < 21 * 9; ++p)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out[p * r.bpp + r.pos[c]], img.pixels[p * 3 + c]) << r.code;
        EXPECT_EQ(+ni.OutImage.OutMode & 0x7F, r.code);
        FreeMemory(out);
    }
    // 32 to 24 bits in place narrows; widening in place and four-byte codes on three bytes are refused.
    std::vector<uint8_t> rgbx(21 * 9 * 4);
    for (int p = 0; p < 21 * 9; ++p)
        for (int c = 0; c < 3; ++c) rgbx[p * 4 + c] = img.pixels[p * 3 + c];
    NiRecord ni{};
    ni.InImage.ScanMode = QX_COLOR_RGBX;
    ni.InImage.BitsPerPixel = 32;
    ni.InImage.Pixel = 21;
    ni.InImage.Line = 9;
    ni.InImage.BytesPerLine = 84;
    ni.InImage.YRes = 300;
    ni.OutImage.OutMode = QX_COLOR_RGB;
    uint8_t* out = rgbx.data();
    uint32_t size = 0;
    int32_t status = 0;
    ASSERT_EQ(jpgQXJpegCrop(0, 0, rgbx.data(), 0, nullptr, 0, 0, &out, &size, &ni, nullptr, &status), 0);
    EXPECT_EQ(0, memcmp(rgbx.data(), img.pixels.data(), img.pixels.size()));
    std::vector<uint8_t> rgb = img.pixels;
    ni.InImage.ScanMode = QX_COLOR_RGB;
    ni.InImage.BitsPerPixel = 24;
    ni.InImage.BytesPerLine = 63;
    ni.OutImage.OutMode = QX_COLOR_RGBX;
    out = rgb.data();
    EXPECT_EQ(jpgQXJpegCrop(0, 0, rgb.data(), 0, nullptr, 0, 0, &out, &size, &ni, nullptr, &status), -4007);
    EXPECT_EQ(status, -1018);
    EXPECT_EQ(out, rgb.data());
    ni.InImage.ScanMode = QX_COLOR_XRGB;
    out = nullptr;
    EXPECT_EQ(jpgQXJpegCrop(0, 0, rgb.data(), 0, nullptr, 0, 0, &out, &size, &ni, nullptr, &status), -4002);
    EXPECT_EQ(status, -1014);
}

// RAW in, JPEG out, 20 inches: when the whole-image buffer cannot be had, the engine does the work
// and says so with -1035.
TEST_F(Crop, LowMemoryGoesToTheEngine) {
    const Image img = makeImage(300, 2000, 3);
    NiRecord ni = driverRequest(3, 300, 100);
    ni.InImage.Line = 2000;
    ni.OutImage.OutMode = QX_COLOR_RGB;
    ni.OutImage.Color.JPEGQuality = 0x1C;
    static const size_t whole = static_cast<size_t>(300) * 3 * 2000;
    qxSetAllocFailHook([](size_t size, unsigned long) { return size == whole; });
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t status = 0;
    ASSERT_EQ(jpgQXJpegCrop(0, 0, const_cast<uint8_t*>(img.pixels.data()), 0, nullptr, 0, 0, &out, &size, &ni, nullptr,
                            &status),
              0);
    qxSetAllocFailHook(nullptr);
    EXPECT_EQ(status, -1035);
    Decoded d = libjpegDecode(std::vector<uint8_t>(out, out + size), false);
    ASSERT_TRUE(d.ok);
    EXPECT_GT(psnr(d.img.pixels, img.pixels), 25.0);
    FreeMemory(out);
    // A JPEG source decoded whole to RAW.
    LibjpegOptions o;
    o.density = 300;
    std::vector<uint8_t> f = libjpegEncode(img, o);
    NiRecord dn{};
    dn.InImage.ScanMode = QX_SCANMODE_JPEG;
    dn.OutImage.OutMode = QX_COLOR_RGBX;
    out = nullptr;
    ASSERT_EQ(jpgQXJpegCrop(0, 0, f.data(), static_cast<uint32_t>(f.size()), nullptr, 0, 0, &out, &size, &dn, nullptr,
                            &status),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(+dn.InImage.Line, 2000);
    EXPECT_EQ(+dn.OutImage.OutMode & 0xFF, QX_COLOR_RGBX);
    FreeMemory(out);
}

// 3300 lines are 42.3 inches at 78 dpi and 41.8 at 79. The longer page goes to the crop engine
// as its ordinary route and succeeds with Status 0; the shorter is compressed whole, and only
// when that whole-image buffer cannot be had does the engine do it, with -1035.
TEST_F(Crop, LongPagesGoToTheEngineWithoutTheLowMemoryMark) {
    const Image img = rowCoded(2550, 3300, 1);
    static const size_t whole = static_cast<size_t>(2550) * 3300;
    const struct {
        uint16_t yres;
        bool shortMemory;
        int32_t status;
    } cases[] = {{78, false, 0}, {79, false, 0}, {79, true, -1035}, {78, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yres << " dpi" << (c.shortMemory ? ", no whole-image buffer" : ""));
        NiRecord ni = driverRequest(1, 2550, c.yres);
        ni.InImage.Line = 3300;
        if (c.shortMemory) qxSetAllocFailHook([](size_t size, unsigned long) { return size == whole; });
        uint8_t* out = nullptr;
        uint32_t size = 0;
        int32_t status = 1, height = 0;
        const int32_t msg =
            JpegCrop(const_cast<uint8_t*>(img.pixels.data()), &out, &ni, &size, &status, 0, &height);
        qxSetAllocFailHook(nullptr);
        ASSERT_EQ(msg, 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(height, 3300);
        expectRows(std::vector<uint8_t>(out, out + size), img, 0, 3300);
        FreeMemory(out);
    }
}

// The driver's two JPEG threads: one compresses pages, one decodes a page strip by strip.
TEST_F(Crop, EncodeAndDecodeThreadsAtOnce) {
    const Image img = rowCoded(320, 400, 3);
    LibjpegOptions o;
    o.hSamp = o.vSamp = 2;
    std::vector<uint8_t> file = libjpegEncode(makeImage(320, 400, 3), o);
    std::thread encoder([&] {
        NiRecord ni = driverRequest(3, 320);
        for (int page = 0; page < 4; ++page) {
            const Page p = sendPage(ni, img, 64);
            EXPECT_EQ(p.msg, 0);
        }
    });
    std::thread decoder([&] {
        for (int page = 0; page < 4; ++page) {
            NiRecord ni{};
            ni.OutImage.OutMode = QX_COLOR_RGB;
            ni.Jpeg.JPEGDecodeLines = 32;
            uint32_t size = static_cast<uint32_t>(file.size());
            for (int y = 0; y < 400; y += 32) {
                ni.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(y);
                uint8_t* out = nullptr;
                int32_t status = 0;
                EXPECT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), 0);
                FreeMemory(out);
            }
            int32_t status = 0;
            EXPECT_EQ(JpegDecoder(nullptr, nullptr, &ni, nullptr, &status), 0);
        }
    });
    encoder.join();
    decoder.join();
}
