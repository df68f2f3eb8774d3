// The strip store: JPEG strips merged into one JFIF per node, the line buffer of compact mode,
// re-compaction of long pages, node limits and refusals. libjpeg-turbo reads every node.
#include <gtest/gtest.h>

#include "imaging/JPGJpeg.h"
#include "imaging/JPGQXJpegCrop.h"
#include "jpeg_helpers.h"
#include "row_coded_image.h"
#include "slot_fixture.h"
#include "quorvix.h"

using namespace qxtest;

namespace {
struct Store : SlotTest {
    int32_t raw(const uint8_t* p, int bits, int w, int h, int stride, bool compact, uint8_t quality = 0x3A,
                int seq = -1) {
        if (seq < 0) seq = bits == 8 ? 0 : 1;
        return jpgQXSetInput(&id, 0, 0, 0, compact, 1, quality, p, 0, bits, seq, w, h, stride, 300, 300, &status);
    }
    int32_t jpeg(const std::vector<uint8_t>& f, bool compact = true) {
        return jpgQXSetInput(&id, 0, 1, 0, compact, 1, 0x1A, f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0, 0, 0,
                             0, 0, &status);
    }
    std::vector<JpgImage*> nodes() {
        std::vector<JpgImage*> v;
        for (JpgImage* n = slot()->pFirst; n; n = n->pNext) v.push_back(n);
        return v;
    }
};

std::vector<uint8_t> nodeFile(const JpgImage* n) { return std::vector<uint8_t>(n->pMemory, n->pMemory + n->nImageSize); }

std::vector<size_t> markers(const std::vector<uint8_t>& f, uint8_t lo, uint8_t hi) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] >= lo && f[i + 1] <= hi) at.push_back(i);
    return at;
}

}  // namespace

TEST(LineBuffer, CapacityIsWholeMcuRows) {
    EXPECT_EQ(jpgQXLineBufferCapacity(2550), 1632);  // 1640 would end inside a 16-line MCU row
    EXPECT_EQ(jpgQXLineBufferCapacity(64), 65520);
    EXPECT_EQ(jpgQXLineBufferCapacity(65535), 48);
}

// Compact mode at width 2550, 4000 lines in strips of 100: strips of 1632, 1632 and 736 lines in
// one node, one restart interval each, decoded rows where they went in (grey and 2x2 colour).
TEST_F(Store, CompactPageJoinsWithoutSeamShift) {
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        jpgQXReset(&id, 0);
        ASSERT_EQ(jpgQXAssignedImageId(&id, &status), 0);
        const Image img = rowCoded(2550, 4000, channels);
        const int stride = 2550 * channels;
        for (int y = 0; y < 4000; y += 100)
            ASSERT_EQ(raw(img.pixels.data() + static_cast<size_t>(y) * stride, channels * 8, 2550, 100, stride, true,
                          channels == 1 ? 0x1A : 0x3A),
                      0);
        ASSERT_EQ(jpgQXFinishInput(&id, 0, 1, channels == 1 ? 0x1A : 0x3A, &status), 0);
        ASSERT_EQ(nodes().size(), 1u);
        const JpgImage* n = nodes()[0];
        EXPECT_EQ(n->nStrips, 3);
        EXPECT_EQ(n->nStripLines, 1632);
        EXPECT_EQ(slot()->nImageHeight, 4000);
        EXPECT_TRUE(slot()->bIsJpeg && slot()->bJpegOut);
        const std::vector<uint8_t> f = nodeFile(n);
        const std::vector<size_t> dri = markers(f, 0xDD, 0xDD);
        ASSERT_EQ(dri.size(), 1u);
        const int mcuRows = 1632 / (channels == 1 ? 8 : 16), mcuCols = channels == 1 ? 319 : 160;
        EXPECT_EQ((f[dri[0] + 4] << 8) | f[dri[0] + 5], mcuRows * mcuCols);
        const std::vector<size_t> rst = markers(f, 0xD0, 0xD7);
        ASSERT_EQ(rst.size(), 2u);
        EXPECT_EQ(f[rst[0] + 1], 0xD0);
        EXPECT_EQ(f[rst[1] + 1], 0xD1);
        expectRows(f, img);
    }
}

// Without compact mode RAW strips are kept until the page reaches 32 inches; the strip that
// crosses converts everything kept, and the rows stay in order (a narrow page keeps all of it in
// the line buffer, a wide one makes JPEG strips at once).
TEST_F(Store, LongPageIsRecompactedInOrder) {
    for (int width : {64, 2550}) {
        SCOPED_TRACE(width);
        jpgQXReset(&id, 0);
        ASSERT_EQ(jpgQXAssignedImageId(&id, &status), 0);
        const uint8_t before = id;
        const Image img = rowCoded(width, 10000, 1);
        for (int y = 0; y < 10000; y += 1000) {
            ASSERT_EQ(raw(img.pixels.data() + static_cast<size_t>(y) * width, 8, width, 1000, width, false, 0x1A), 0);
            if (y < 9000) {
                EXPECT_FALSE(slot()->bIsJpeg || slot()->pLineBuffer) << y;
            }
            EXPECT_EQ(id, before);  // re-compaction keeps the slot
        }
        ASSERT_EQ(jpgQXFinishInput(&id, 0, 1, 0x1A, &status), 0);
        EXPECT_EQ(slot()->nImageHeight, 10000);
        int row = 0;
        for (const JpgImage* n : nodes()) {
            expectRows(nodeFile(n), img, row);
            row += n->nLines;
        }
        EXPECT_EQ(row, 10000);
    }
}

TEST_F(Store, NodeLimitsAndForeignStrips) {
    const Image img = makeImage(16, 16, 1);
    LibjpegOptions o;
    o.density = 300;
    const std::vector<uint8_t> strip = libjpegEncode(img, o);
    // Strips of 16 lines are appended up to 65520 lines; the next starts a node.
    for (int k = 0; k < 4096; ++k) ASSERT_EQ(jpeg(strip), 0) << k;
    std::vector<JpgImage*> v = nodes();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->nLines, 65520);
    EXPECT_EQ(v[1]->nLines, 16);
    // A strip from another encoder setting does not join the node.
    o.quality = 30;
    ASSERT_EQ(jpeg(libjpegEncode(img, o)), 0);
    EXPECT_EQ(nodes().size(), 3u);
    // A taller strip starts a node; a shorter one ends its node.
    const std::vector<uint8_t> tall = libjpegEncode(makeImage(16, 32, 1), o);
    const std::vector<uint8_t> shortStrip = libjpegEncode(makeImage(16, 8, 1), o);
    ASSERT_EQ(jpeg(tall), 0);
    EXPECT_EQ(nodes().size(), 4u);
    ASSERT_EQ(jpeg(shortStrip), 0);
    EXPECT_EQ(nodes().size(), 4u);
    EXPECT_TRUE(nodes()[3]->bClosed);
    ASSERT_EQ(jpeg(tall), 0);
    EXPECT_EQ(nodes().size(), 5u);
    // libjpeg-turbo stops at 65500 lines; the own decoder reads the full node.
    for (JpgImage* n : nodes()) {
        if (n->nLines <= 65500) {
            EXPECT_TRUE(libjpegDecode(nodeFile(n), false).ok) << n->nLines;
            continue;
        }
        const OwnDecoded d = ownDecode(nodeFile(n), 1, 0, 4096, int64_t(1) << 21);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.height, 65520);
        EXPECT_EQ(0, memcmp(d.pixels.data() + (65520 - 16) * 16, d.pixels.data(), 256));  // the last strip is the first
    }
    EXPECT_EQ(slot()->nImageHeight, 65536 + 16 + 32 + 8 + 32);
}

TEST_F(Store, Refusals) {
    const Image img = makeImage(64, 32, 1);
    std::vector<uint8_t> file = libjpegEncode(img, LibjpegOptions{});
    std::vector<uint8_t> tiny(file.begin(), file.begin() + 255);
    EXPECT_EQ(jpeg(tiny), -4003);
    EXPECT_EQ(status, -1007);
    EXPECT_EQ(id, 0);  // a failed input releases the slot
    // SOF0 beyond the first 2048 bytes: a long application segment in front of it.
    ASSERT_EQ(jpgQXAssignedImageId(&id, &status), 0);
    std::vector<uint8_t> padded(file.size() + 3002, 0x20);
    const uint8_t head[6] = {0xFF, 0xD8, 0xFF, 0xE9, 0x0B, 0xB8};  // SOI, a segment of 3000 bytes
    memcpy(padded.data(), head, sizeof head);
    memcpy(padded.data() + 3004, file.data() + 2, file.size() - 2);
    EXPECT_EQ(jpeg(padded), -4002) << status;
    EXPECT_EQ(status, -1007);
    // A RAW strip wider, deeper or in another order than the kept lines.
    struct Bad {
        int bits, w, seq;
    } bads[] = {{8, 65, 0}, {24, 64, 1}, {32, 64, 2}};
    for (const Bad& b : bads) {
        ASSERT_EQ(jpgQXAssignedImageId(&id, &status), 0);
        std::vector<uint8_t> lines(static_cast<size_t>(65) * 4 * 32);
        ASSERT_EQ(raw(lines.data(), 8, 64, 16, 64, true), 0);
        EXPECT_EQ(raw(lines.data(), b.bits, b.w, 16, 65 * 4, true, 0x3A, b.seq), -4003) << b.bits << " " << b.w;
        EXPECT_EQ(status, -1007);
        EXPECT_EQ(id, 0);
    }
    // Ids that name no slot of this caller's touch nothing.
    uint8_t stray = 9;
    EXPECT_EQ(raw(img.pixels.data(), 8, 64, 16, 64, true), -4000);
    EXPECT_EQ(jpgQXSetInput(&stray, 0, 0, 0, 1, 1, 0x1A, img.pixels.data(), 0, 8, 0, 64, 16, 64, 300, 300, &status), -4000);
    EXPECT_EQ(status, -1015);
    EXPECT_EQ(jpgQXFinishInput(&stray, 0, 1, 0x1A, &status), -4000);
    // Finishing a slot without waiting lines succeeds and keeps what is stored.
    ASSERT_EQ(jpgQXAssignedImageId(&id, &status), 0);
    ASSERT_EQ(jpeg(file), 0);
    EXPECT_EQ(jpgQXFinishInput(&id, 0, 1, 0x1A, &status), 0);
    EXPECT_EQ(nodes().size(), 1u);
}

// RAW strips stored as lines grow their node geometrically and keep the caller's lines.
TEST_F(Store, RawNodesKeepLines) {
    const Image img = makeImage(40, 160, 3);
    std::vector<uint8_t> strided(static_cast<size_t>(130) * 160, 0xEE);
    for (int y = 0; y < 160; ++y) memcpy(&strided[static_cast<size_t>(y) * 130], &img.pixels[static_cast<size_t>(y) * 120], 120);
    for (int y = 0; y < 160; y += 16) ASSERT_EQ(raw(strided.data() + static_cast<size_t>(y) * 130, 24, 40, 16, 130, false), 0);
    ASSERT_EQ(nodes().size(), 1u);
    const JpgImage* n = nodes()[0];
    EXPECT_FALSE(slot()->bIsJpeg);
    EXPECT_EQ(n->nLines, 160);
    EXPECT_EQ(n->nStrips, 10);
    EXPECT_GT(n->nMemorySize, n->nImageSize - 1);
    for (int y = 0; y < 160; ++y) ASSERT_EQ(0, memcmp(n->pMemory + y * 130, &img.pixels[static_cast<size_t>(y) * 120], 120)) << y;
}
