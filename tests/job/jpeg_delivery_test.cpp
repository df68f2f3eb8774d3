// The read path's JPEG forms: a page's blocks joined into one JFIF file, handed over whole.
#include <gtest/gtest.h>

#include "core/status.h"
#include "imaging/jpeg_helpers.h"
#include "job/callback_thread.h"
#include "job/jpeg_quant_tables.h"
#include "job/start_page.h"
#include "scan_fixture.h"

using namespace scantest;

namespace {

using Bytes = std::vector<uint8_t>;

// A JPEG page as the JPEG threads hand it on: image packets, the info with the tables, the end.
void FeedJpegPage(Pipe& p, const Bytes& jpeg, int width, int height, const uint8_t* luma, const uint8_t* chroma) {
    // The page is cut into 700-byte image packets, and the flag argument is true only on the
    // packet that carries the file's last byte.
    for (size_t at = 0; at < jpeg.size(); at += 700) {
        const uint32_t n = uint32_t(std::min<size_t>(700, jpeg.size() - at));
        ASSERT_TRUE(WriteImagePacket(p, 1, jpeg.data() + at, n, n, at + n == jpeg.size()));
    }
    ImageInfoPayload info{};
    info.dwImageWidth = uint32_t(width);
    info.dwImageHeight = uint32_t(height);
    // The info's image size is the whole stream's byte count, which the delivered file's size is
    // not held to.
    info.dwImageSize = uint32_t(jpeg.size());
    // A null table leaves that table all zero in the info, as the writer-failure test feeds it.
    if (luma) memcpy(info.luminanceTable, luma, 64);
    if (chroma) memcpy(info.chrominanceTable, chroma, 64);
    ASSERT_TRUE(WriteImageInfoPacket(p, 1, info));
    ASSERT_TRUE(WriteEndPacket(p, EopPacket, 1, 0, 0));
    ASSERT_TRUE(WriteReleaseUnitPacket(p, 1, 0, 0, true));
}

// Finds the first FF DA (start of scan) marker and skips it with its big-endian segment length.
// For example, a length of 0x000C drops 14 bytes from the marker on, leaving only entropy data.
Bytes Headerless(const Bytes& jpeg) {
    size_t sos = 0;
    while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
    return Bytes(jpeg.begin() + sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]), jpeg.end());
}

}  // namespace

TEST(JpegDelivery, OnePageIsOneWholeJfifFile) {
    const int width = 96, height = 64;
    uint8_t luma[64], chroma[64];
    ASSERT_EQ(BuildJpegQuantTables(2, 1, 0, width, height, luma, chroma), 1);
    qxtest::LibjpegOptions o;
    o.quant[0] = luma;
    const Bytes jpeg = qxtest::libjpegEncode(qxtest::makeImage(width, height, 1), o);
    struct Case { const char* name; Bytes piece; };
    // Both forms must decode to the same pixels, so the header-less one relies on the info
    // packet's tables for its header.
    for (const Case& c : {Case{"with header", jpeg}, Case{"header-less", Headerless(jpeg)}}) {
        ScanContext s(width, height);
        s.ap.ScanMode = 0x6000002;
        s.ap.XRes = s.ap.YRes = 300;
        s.Apply();
        // The block size is below the file's size, yet the page is still expected to arrive as a
        // single block.
        s.SetBlockSize(1000);
        FeedJpegPage(*s.front, c.piece, width, height, luma, chroma);
        StartPage(&s.ctx);
        ++s.ctx.dwPageCount;
        APThread(&s.ctx);
        ASSERT_EQ(s.recorder.blocks.size(), 1u) << c.name;
        const Block& b = s.recorder.blocks[0];
        EXPECT_EQ(b.status.lEvent[0], RZ_EVENT_END_OF_PAGE) << c.name;
        EXPECT_EQ(b.lines, height);
        EXPECT_EQ(b.pixels, width);
        EXPECT_EQ(s.ctx.dwImageSize, b.data.size());
        const qxtest::Decoded d = qxtest::libjpegDecode(b.data, false);
        ASSERT_TRUE(d.ok) << c.name;
        // No libjpeg warnings means the joined blocks form one complete JFIF file.
        EXPECT_EQ(d.warnings, 0) << c.name;
        EXPECT_EQ(d.img.width, width);
        EXPECT_EQ(d.img.height, height);
        EXPECT_EQ(d.img.pixels, qxtest::libjpegDecode(jpeg, false).img.pixels) << c.name;
    }
}

TEST(JpegDelivery, WriterFailureReachesTheCallbackAsAStatus) {
    // A header-less page of a depth no header can be built for.
    ScanContext s(32, 16);
    s.ap.ScanMode = 0x6000002;
    s.ap.BitsPerPixel = 16;
    s.Apply();
    s.SetBlockSize(1000);
    const Bytes data(300, 0x11);
    FeedJpegPage(*s.front, data, 32, 16, nullptr, nullptr);
    StartPage(&s.ctx);
    ++s.ctx.dwPageCount;
    // APThread runs on the test's thread, so the recorder is complete when it returns.
    APThread(&s.ctx);
    ASSERT_EQ(s.recorder.blocks.size(), 1u);
    // The failure arrives as the page's only block, with no lines and the status in its first
    // event.
    EXPECT_EQ(s.recorder.blocks[0].lines, -1);
    EXPECT_EQ(s.recorder.blocks[0].status.lEvent[0], RZ_ERR_PARAMETER);
}
