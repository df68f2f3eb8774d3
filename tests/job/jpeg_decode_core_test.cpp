// The JPEG decode thread's work on packet streams with real JPEG pages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "imaging/jpeg_helpers.h"
#include "job/jpeg_decode_core.h"
#include "job/jpeg_quant_tables.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "support/packet_reader.h"
#include "support/temp_env.h"
#include "core/debug_print.h"
#include "core/driver_config.h"
#include "dump_config.h"

using namespace qxtest;
using testpackets::Packet;
using testpackets::ReadAll;

namespace {

using Bytes = std::vector<uint8_t>;

// A side's page as the IO thread hands it on: image packets of `block` bytes, then the info,
// the end packets and the release unit.
struct PageStream {
    Bytes jpeg;
    ImageInfoPayload info{};
    std::vector<uint32_t> ends = {EopPacket};
    int32_t ruStatus = 0;
    bool last = true;
    size_t block = 4000;
};

ImageInfoPayload infoOf(int width, int height, int channels) {
    ImageInfoPayload info{};
    info.dwImageWidth = uint32_t(width);
    info.dwImageHeight = uint32_t(height);
    info.dwBytesPerLine = uint32_t(width * channels);
    return info;
}

void writePage(Pipe& in, const PageStream& p) {
    for (size_t at = 0; at < p.jpeg.size(); at += p.block) {
        const uint32_t n = uint32_t(std::min(p.block, p.jpeg.size() - at));
        ASSERT_TRUE(WriteImagePacket(in, 1, p.jpeg.data() + at, n, n, false));
    }
    ASSERT_TRUE(WriteImageInfoPacket(in, 1, p.info));
    for (uint32_t t : p.ends) ASSERT_TRUE(WriteEndPacket(in, t, 1, 0, 0));
    ASSERT_TRUE(WriteReleaseUnitPacket(in, 1, p.ruStatus, 0, p.last));
}

struct Output {
    std::vector<Packet> packets;
    Bytes pixels;                  // the image packets' bytes joined
    std::vector<uint32_t> order;   // packet types, image packets once per run of them
    bool ring = false;             // the output pipe was a memory ring
};

// `ringBlock`: the output pipe is a memory ring of blocks this large instead of a file.
Output decode(const JpegDecodeSettings& s, const std::vector<PageStream>& pages, const JpegDecodeLibrary& lib = {},
              int64_t ringBlock = 0) {
    Pipe in(1, 0, 0, 512ll << 20);
    Pipe out(1, ringBlock ? uint64_t(1) << 40 : 0, 0, 512ll << 20, ringBlock ? ringBlock : kPipeBlockSize);
    for (const auto& p : pages) writePage(in, p);
    JpegDecodePipes pipes;
    pipes.in[0] = pipes.in[1] = &in;  // one pipe serves both sides here
    pipes.out[0] = pipes.out[1] = &out;
    RunJpegDecode(s, pipes, [] { return false; }, lib);
    Output r;
    r.ring = !out.GetSizes().fileMode;
    r.packets = ReadAll(out);
    for (const Packet& p : r.packets) {
        if (IsImagePacket(p.h)) r.pixels.insert(r.pixels.end(), p.payload.begin(), p.payload.end());
        const uint32_t t = IsErrorPacket(p.h) ? 100 : p.h.type;
        if (r.order.empty() || t != ImagePacket || r.order.back() != ImagePacket) r.order.push_back(t);
    }
    return r;
}

// Decodes the packets written to `in` (both sides' pipe) and returns the packets written out.
std::vector<Packet> decodeWritten(const JpegDecodeSettings& s, Pipe& in) {
    Pipe out(1, 0, 0, 64ll << 20);
    JpegDecodePipes pipes;
    pipes.in[0] = pipes.in[1] = &in;
    pipes.out[0] = pipes.out[1] = &out;
    RunJpegDecode(s, pipes, [] { return false; });
    return ReadAll(out);
}

JpegDecodeSettings settingsFor(int width, int lines, int channels) {
    JpegDecodeSettings s;
    s.readSize = 64 * 1024;
    s.bitsPerPixel = 8 * channels;
    s.scanMode = channels == 3 ? 0x3000004 : 0x6000002;
    s.pixelNum = width;
    s.lineNum = lines;
    s.xRes = s.yRes = 300;
    const uint8_t bg[9] = {200, 190, 180, 10, 20, 30, 90, 60, 30};
    memcpy(s.background, bg, 9);
    return s;
}

// The scanner's header-less form: entropy data only; the tables come in the info packet.
Bytes headerless(const Bytes& jpeg) {
    size_t sos = 0;
    while (sos + 1 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
    return Bytes(jpeg.begin() + sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]), jpeg.end());
}

}  // namespace

TEST(JpegDecodeCore, PagesArriveWholeInBoundedPacketsBeforeTheirEndPackets) {
    struct Case { int width, height, channels; bool headerBearing; uint32_t readSize; };
    for (Case c : {Case{640, 200, 3, true, 64 * 1024}, Case{640, 200, 3, false, 64 * 1024},
                   Case{500, 123, 1, true, 3000}, Case{1200, 64, 3, true, 100}}) {
        const Image img = makeImage(c.width, c.height, c.channels, 2);
        uint8_t luma[64], chroma[64];
        BuildJpegQuantTables(2, c.channels, 3, c.width, c.height, luma, chroma);
        LibjpegOptions o;
        o.quant[0] = luma;
        o.quant[1] = chroma;
        o.hSamp = o.vSamp = 2;
        const Bytes jpeg = libjpegEncode(img, o);
        PageStream page;
        page.jpeg = c.headerBearing ? jpeg : headerless(jpeg);
        page.info = infoOf(c.width, c.height, c.channels);
        memcpy(page.info.luminanceTable, luma, 64);
        memcpy(page.info.chrominanceTable, chroma, 64);
        page.ends = {EosPacket, EopPacket};
        JpegDecodeSettings s = settingsFor(c.width, c.height, c.channels);
        s.readSize = c.readSize;
        const Output r = decode(s, {page});
        const std::vector<uint32_t> order = {ImagePacket, ImageInfoPacket, EosPacket, EopPacket, ReleaseUnitPacket};
        EXPECT_EQ(r.order, order) << c.width;
        ASSERT_EQ(r.pixels.size(), img.pixels.size()) << c.width;
        // Judged against libjpeg-turbo's decode of the same file (replicated chrominance).
        EXPECT_GT(psnr(r.pixels, libjpegDecode(jpeg, true).img.pixels), 38.0) << c.width;
        const uint32_t line = uint32_t(c.width * c.channels);
        for (const Packet& p : r.packets)
            if (IsImagePacket(p.h)) {
                EXPECT_EQ(p.h.dwSize % line, 0u);
                EXPECT_LE(p.h.dwSize, std::max(c.readSize, line));
                EXPECT_EQ(p.h.dwEffectiveSize, p.h.dwSize);
            }
    }
}

// Bands go into room reserved in the ring, a shorter packet where a block ends first, and
// the packet that crosses a block's end holds one band at most (copied in): whatever the
// block size, every pixel arrives and no packet is cut inside a line.
TEST(JpegDecodeCore, PacketsShortenedAtRingBlockEndsKeepEveryPixel) {
    const int width = 640, height = 400, channels = 3;
    const uint32_t line = uint32_t(width * channels);
    const uint32_t readSize = 47 * line;   // packets of up to 47 lines, bands of 32
    const uint32_t band = JpegDecodeBandLines(readSize, line);
    ASSERT_EQ(band, 32u);
    const Image img = makeImage(width, height, channels, 3);
    uint8_t luma[64], chroma[64];
    BuildJpegQuantTables(2, channels, 3, width, height, luma, chroma);
    LibjpegOptions o;
    o.quant[0] = luma;
    o.quant[1] = chroma;
    o.hSamp = o.vSamp = 2;
    const Bytes jpeg = libjpegEncode(img, o);
    const Bytes reference = libjpegDecode(jpeg, true).img.pixels;
    PageStream page;
    page.jpeg = jpeg;
    page.info = infoOf(width, height, channels);
    memcpy(page.info.luminanceTable, luma, 64);
    memcpy(page.info.chrominanceTable, chroma, 64);
    JpegDecodeSettings s = settingsFor(width, height, channels);
    s.readSize = readSize;
    // Through a file-form pipe every band goes through the buffer: the same lines, byte for byte.
    const Output whole = decode(s, {page});
    ASSERT_FALSE(whole.ring);
    ASSERT_EQ(whole.pixels.size(), img.pixels.size());
    int crossings = 0;
    for (int64_t block = 70001; block < 260000; block += 9973) {
        SCOPED_TRACE(block);
        const Output r = decode(s, {page}, {}, block);
        ASSERT_EQ(r.pixels.size(), img.pixels.size());
        ASSERT_TRUE(r.ring);
        EXPECT_GT(psnr(r.pixels, reference), 38.0);
        EXPECT_TRUE(r.pixels == whole.pixels);
        int64_t at = 0;   // ring offset: the output is read only after the page, so none rewinds
        for (const Packet& p : r.packets) {
            const int64_t end = at + int64_t(kPacketHeaderSize) + p.h.dwSize;
            if (IsImagePacket(p.h)) {
                EXPECT_EQ(p.h.dwSize % line, 0u);
                if (at / block != (end - 1) / block) {
                    ++crossings;
                    EXPECT_LE(p.h.dwSize, band * line) << at;
                }
            }
            at = end;
        }
    }
    EXPECT_GT(crossings, 0);
}

TEST(JpegDecodeCore, FixedPageSizePadsWithTheSidesBackground) {
    // 40 decoded lines, 60 asked: 20 lines of the background colour.
    for (int channels : {1, 3}) {
        const Image img = makeImage(64, 40, channels, 5);
        PageStream page;
        page.jpeg = libjpegEncode(img, LibjpegOptions{});
        const Bytes reference = libjpegDecode(page.jpeg, true).img.pixels;
        page.info = infoOf(64, 40, channels);
        JpegDecodeSettings s = settingsFor(64, 60, channels);
        s.fixedPageSize = true;
        s.scanMethod = 5;  // rear: background 1
        s.scanMode = channels == 3 ? 4 : 2;
        const Output r = decode(s, {page});
        const size_t line = size_t(64) * channels;
        ASSERT_EQ(r.pixels.size(), 60 * line);
        EXPECT_GT(psnr(Bytes(r.pixels.begin(), r.pixels.begin() + 40 * line), reference), 35.0);
        for (size_t i = 40 * line; i < r.pixels.size(); ++i) {
            const uint8_t want = channels == 3 ? uint8_t(10 + 10 * (i % 3)) : uint8_t(20);
            ASSERT_EQ(r.pixels[i], want) << i;
        }
    }
    uint8_t buf[7];
    const uint8_t bg[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    memset(buf, 0xEE, sizeof buf);
    FillBackground(buf, 7, 2, bg, 0x3000004);
    const uint8_t want[7] = {7, 8, 9, 7, 8, 9, 0xEE};  // whole pixels only
    EXPECT_EQ(0, memcmp(buf, want, 7));
}

TEST(JpegDecodeCore, BandHeights) {
    struct Case { uint32_t readSize, bytesPerLine, band; };
    for (Case c : {Case{100000, 2400, 32}, Case{262144, 3 * 6000, 16}, Case{262144, 2400, 96}, Case{10, 0, 16}})
        EXPECT_EQ(JpegDecodeBandLines(c.readSize, c.bytesPerLine), c.band) << c.readSize << "/" << c.bytesPerLine;
}

namespace {
int32_t failingDecode(uint8_t* src, uint8_t** des, NiRecord* ni, uint32_t* size, int32_t* status) {
    if (des && src) return -4005;  // every band fails
    return JpegDecoder(src, des, ni, size, status);
}
}  // namespace

TEST(JpegDecodeCore, FailedPagesKeepTheirEndPacketsAndTheJobGoesOn) {
    const Image img = makeImage(96, 48, 3, 8);
    const Bytes jpeg = libjpegEncode(img, LibjpegOptions{});
    struct Case {
        const char* name;
        int32_t ruStatus;
        bool multiFeed;
        bool libraryFails;
        uint32_t bpl;
        int32_t status;
        uint32_t height = 48;
    };
    const Case cases[] = {
        {"library failure", 0, false, true, 96 * 3, -2999},
        // The sheet's failure fails the page it did not decode, with its status.
        {"release-unit status", -2033, false, false, 96 * 3, -2033},
        {"bytes per line 0", 0, false, false, 0, -2999},
        {"line size not the file's", 0, false, false, 96 * 3 + 4, -2999},
        {"height 0", 0, false, false, 96 * 3, -2999, 0},
    };
    for (const Case& c : cases) {
        PageStream page;
        page.jpeg = jpeg;
        page.info = infoOf(96, 48, 3);
        page.info.dwBytesPerLine = c.bpl;
        page.info.dwImageHeight = c.height;
        page.ruStatus = c.ruStatus;
        page.last = true;
        JpegDecodeLibrary lib;
        if (c.libraryFails) lib.decode = failingDecode;
        const Output r = decode(settingsFor(96, 48, 3), {page}, lib);
        std::vector<uint32_t> order;
        if (c.status) order.push_back(100);
        order.insert(order.end(), {EopPacket, ReleaseUnitPacket});
        EXPECT_EQ(r.order, order) << c.name;
        EXPECT_TRUE(r.pixels.empty()) << c.name;
        for (const Packet& p : r.packets)
            if (IsErrorPacket(p.h)) {
                EXPECT_EQ(p.h.lStatusLong, c.status) << c.name;
            }
    }
    // A multiple feed on both sides does not fail the page.
    PageStream page;
    page.jpeg = jpeg;
    page.info = infoOf(96, 48, 3);
    page.ruStatus = -3101;
    JpegDecodeSettings s = settingsFor(96, 48, 3);
    s.multiFeedBothSides = true;
    const Output r = decode(s, {page});
    EXPECT_EQ(r.pixels.size(), img.pixels.size());
    // A header-less page whose depth no header can be built for: the writer's status, mapped.
    page.jpeg = headerless(jpeg);
    page.ruStatus = 0;
    s.bitsPerPixel = 16;
    const Output bad = decode(s, {page});
    ASSERT_FALSE(bad.packets.empty());
    EXPECT_TRUE(IsErrorPacket(bad.packets[0].h));
    EXPECT_EQ(bad.packets[0].h.lStatusLong, -2005);
}

TEST(JpegDecodeCore, DuplexSidesAndTwoStreamsSplitByAnEndOfFile) {
    // Two sheets in duplex: four pages, the job ends at the last rear page.
    std::vector<PageStream> pages;
    std::vector<Image> images;
    for (int i = 0; i < 4; ++i) {
        images.push_back(makeImage(80, 32 + 8 * i, 1, unsigned(20 + i)));
        PageStream p;
        p.jpeg = libjpegEncode(images.back(), LibjpegOptions{});
        p.info = infoOf(80, 32 + 8 * i, 1);
        p.last = i == 3;
        pages.push_back(p);
    }
    JpegDecodeSettings s = settingsFor(80, 32, 1);
    s.duplex = true;
    s.lineNum = -1;  // unknown length
    const Output r = decode(s, pages);
    size_t total = 0;
    for (const Image& img : images) total += img.pixels.size();
    EXPECT_EQ(r.pixels.size(), total);
    EXPECT_EQ(std::count_if(r.packets.begin(), r.packets.end(), [](const Packet& p) { return p.h.type == ReleaseUnitPacket; }), 4);

    // An end of file inside a page: the first stream is decoded before it, never joined to the next.
    Pipe in(1, 0, 0, 64ll << 20);
    const Bytes a = libjpegEncode(images[0], LibjpegOptions{}), b = libjpegEncode(images[1], LibjpegOptions{});
    ASSERT_TRUE(WriteImagePacket(in, 1, a.data(), uint32_t(a.size()), uint32_t(a.size()), false));
    ASSERT_TRUE(WriteEndPacket(in, EofPacket, 1, 0, 0));
    ASSERT_TRUE(WriteImagePacket(in, 1, b.data(), uint32_t(b.size()), uint32_t(b.size()), false));
    ASSERT_TRUE(WriteImageInfoPacket(in, 1, infoOf(80, 40, 1)));
    ASSERT_TRUE(WriteEndPacket(in, EopPacket, 1, 0, 0));
    ASSERT_TRUE(WriteReleaseUnitPacket(in, 1, 0, 0, true));
    std::vector<uint32_t> types;
    Bytes first;
    for (const Packet& p : decodeWritten(settingsFor(80, -1, 1), in)) {
        types.push_back(p.h.type);
        if (IsImagePacket(p.h) && std::find(types.begin(), types.end(), uint32_t(EofPacket)) == types.end())
            first.insert(first.end(), p.payload.begin(), p.payload.end());
    }
    EXPECT_EQ(first.size(), images[0].pixels.size());
    EXPECT_GT(psnr(first, libjpegDecode(a, true).img.pixels), 35.0);
    EXPECT_EQ(types.back(), uint32_t(ReleaseUnitPacket));
}

// A page whose file ended at an end of file, its end of page brought by a read without a
// valid byte (a whole read's size, none of it effective): the page is the first file's lines
// alone, with no damage message; an empty file decoded there gave lines and -1007.
TEST(JpegDecodeCore, AnEmptyReadAfterAnEndOfFileStartsNoFile) {
    const Image img = makeImage(80, 40, 1, 7);
    const Bytes a = libjpegEncode(img, LibjpegOptions{});
    for (const bool fixedSize : {false, true}) {
        SCOPED_TRACE(fixedSize ? "fixed page size" : "page size as scanned");
        Pipe in(1, 0, 0, 64ll << 20);
        const Bytes junk(4096, 0x5a);
        ASSERT_TRUE(WriteImagePacket(in, 1, a.data(), uint32_t(a.size()), uint32_t(a.size()), true));
        ASSERT_TRUE(WriteImageInfoPacket(in, 1, infoOf(80, 40, 1)));
        ASSERT_TRUE(WriteEndPacket(in, EofPacket, 1, 0, 0));
        ASSERT_TRUE(WriteImagePacket(in, 1, junk.data(), uint32_t(junk.size()), 0, false));
        ASSERT_TRUE(WriteImageInfoPacket(in, 1, infoOf(80, 40, 1)));
        ASSERT_TRUE(WriteEndPacket(in, EopPacket, 1, 0, 0));
        ASSERT_TRUE(WriteReleaseUnitPacket(in, 1, 0, 0, true));
        JpegDecodeSettings s = settingsFor(80, 40, 1);
        s.fixedPageSize = fixedSize;
        Bytes first, after;
        bool eof = false;
        for (const Packet& p : decodeWritten(s, in)) {
            EXPECT_EQ(p.h.lMessageStatusLong, 0) << "packet type " << p.h.type;
            EXPECT_FALSE(IsErrorPacket(p.h));
            if (p.h.type == EofPacket) eof = true;
            if (IsImagePacket(p.h)) (eof ? after : first).insert((eof ? after : first).end(), p.payload.begin(), p.payload.end());
        }
        EXPECT_TRUE(eof);
        ASSERT_EQ(first.size(), img.pixels.size());
        EXPECT_GT(psnr(first, libjpegDecode(a, true).img.pixels), 35.0);
        if (!fixedSize) {
            EXPECT_TRUE(after.empty()) << after.size() << " bytes after the end of file";
        }
    }
}

TEST(JpegDecodeCore, TruncatedDeviceJpegStillDeliversThePage) {
    const Image img = makeImage(320, 160, 3, 4);
    PageStream page;
    const Bytes jpeg = libjpegEncode(img, LibjpegOptions{});
    page.jpeg.assign(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    page.info = infoOf(320, 160, 3);
    std::atomic<bool> done{false};
    Output r;
    std::thread t([&] {
        r = decode(settingsFor(320, 160, 3), {page});
        done = true;
    });
    t.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(r.pixels.size(), img.pixels.size());
    const std::vector<uint32_t> order = {ImagePacket, ImageInfoPacket, EopPacket, ReleaseUnitPacket};
    EXPECT_EQ(r.order, order);
    // The page's last image packet says the data were damaged; nothing fails.
    size_t last = 0;
    for (size_t k = 0; k < r.packets.size(); ++k)
        if (r.packets[k].h.type == ImagePacket) last = k;
    for (size_t k = 0; k < r.packets.size(); ++k) {
        EXPECT_EQ(r.packets[k].h.lStatusLong, 0);
        EXPECT_EQ(r.packets[k].h.lMessageStatusLong, k == last ? -1007 : 0) << k;
    }
    // A whole page next in the job carries no message.
    PageStream whole;
    whole.jpeg = jpeg;
    whole.info = infoOf(320, 160, 3);
    page.last = false;
    const Output two = decode(settingsFor(320, 160, 3), {page, whole});
    int damaged = 0;
    for (const Packet& p : two.packets) damaged += p.h.lMessageStatusLong == -1007;
    EXPECT_EQ(damaged, 1);
}

// The scanner's messages ride on its JPEG data; the decoded page carries them on (a page's
// own end packet keeps its message).
TEST(JpegDecodeCore, TheScannersMessagesReachTheDecodedPage) {
    const Image img = makeImage(80, 40, 3, 6);
    const Bytes jpeg = libjpegEncode(img, LibjpegOptions{});
    Pipe in(1, 0, 0, 64ll << 20);
    PacketHeader h{};
    h.type = ImagePacket;
    h.bADFStatus = 1;
    h.dwSize = h.dwEffectiveSize = uint32_t(jpeg.size() / 2);
    h.lMessageStatusLong = -3101;
    ASSERT_TRUE(WritePacket(in, h, jpeg.data()));
    h.dwSize = h.dwEffectiveSize = uint32_t(jpeg.size() - jpeg.size() / 2);
    h.lMessageStatusLong = -2033;
    ASSERT_TRUE(WritePacket(in, h, jpeg.data() + jpeg.size() / 2));
    ASSERT_TRUE(WriteImageInfoPacket(in, 1, infoOf(80, 40, 3)));
    ASSERT_TRUE(WriteEndPacket(in, EopPacket, 1, 0, -2039));
    ASSERT_TRUE(WriteReleaseUnitPacket(in, 0, 0, 0, true));
    std::vector<int32_t> onImages, onInfo, onEnd;
    for (const Packet& p : decodeWritten(settingsFor(80, 40, 3), in)) {
        if (IsImagePacket(p.h) && p.h.lMessageStatusLong) onImages.push_back(p.h.lMessageStatusLong);
        if (p.h.type == ImageInfoPacket) onInfo.push_back(p.h.lMessageStatusLong);
        if (p.h.type == EopPacket) onEnd.push_back(p.h.lMessageStatusLong);
    }
    // One decoded packet: the second message rides on the page's information.
    EXPECT_EQ(onImages, std::vector<int32_t>{-3101});
    EXPECT_EQ(onInfo, std::vector<int32_t>{-2033});
    EXPECT_EQ(onEnd, std::vector<int32_t>{-2039});
}

// Continuous scanning: pages follow each other with one release unit at the job's end. Each
// page is decoded before its own end packet, cut to the asked lines (the device scans whole
// JPEG block rows), and the scanner's messages on its data reach the decoded page.
TEST(JpegDecodeCore, ContinuousPagesAreDecodedAtTheirOwnEndsWithTheirMessages) {
    const int width = 96, deviceLines = 48, asked = 41;
    std::vector<Image> images;
    Pipe in(1, 0, 0, 64ll << 20);
    const int32_t messages[2] = {-3101, -2033};
    for (int page = 0; page < 2; ++page) {
        images.push_back(makeImage(width, deviceLines, 1, 3 + page));
        const Bytes jpeg = libjpegEncode(images.back(), LibjpegOptions{});
        const size_t half = jpeg.size() / 2;
        PacketHeader h{};
        h.type = ImagePacket;
        h.bADFStatus = 1;
        h.dwSize = h.dwEffectiveSize = uint32_t(half);
        ASSERT_TRUE(WritePacket(in, h, jpeg.data()));
        h.dwSize = h.dwEffectiveSize = uint32_t(jpeg.size() - half);
        h.lMessageStatusLong = messages[page];
        ASSERT_TRUE(WritePacket(in, h, jpeg.data() + half));
        ASSERT_TRUE(WriteImageInfoPacket(in, 1, infoOf(width, deviceLines, 1)));
        ASSERT_TRUE(WriteEndPacket(in, EopPacket, 1, 0, 0));
    }
    ASSERT_TRUE(WriteReleaseUnitPacket(in, 0, 0, 0, true));
    JpegDecodeSettings s = settingsFor(width, deviceLines, 1);
    s.continuous = true;
    s.pageLines = asked;
    std::vector<Packet> got = decodeWritten(s, in);
    std::vector<Bytes> pages(1);
    std::vector<int32_t> carried;
    std::vector<uint32_t> order;
    for (const Packet& p : got) {
        if (p.h.lMessageStatusLong) carried.push_back(p.h.lMessageStatusLong);
        if (IsImagePacket(p.h)) pages.back().insert(pages.back().end(), p.payload.begin(), p.payload.end());
        if (p.h.type == EopPacket) pages.emplace_back();
        if (order.empty() || !IsImagePacket(p.h) || order.back() != ImagePacket) order.push_back(p.h.type);
    }
    const std::vector<uint32_t> want = {ImagePacket, ImageInfoPacket, EopPacket, ImagePacket,
                                        ImageInfoPacket, EopPacket, ReleaseUnitPacket};
    EXPECT_EQ(order, want);
    EXPECT_EQ(carried, std::vector<int32_t>(messages, messages + 2));
    ASSERT_EQ(pages.size(), 3u);
    for (int page = 0; page < 2; ++page) {
        const Bytes whole = libjpegDecode(libjpegEncode(images[page], LibjpegOptions{}), true).img.pixels;
        ASSERT_EQ(pages[page].size(), size_t(width) * asked) << page;
        EXPECT_GT(psnr(pages[page], Bytes(whole.begin(), whole.begin() + width * asked)), 38.0) << page;
    }
    EXPECT_TRUE(pages[2].empty()) << "nothing is left for the release unit";
}

// Continuous scanning goes on past a failed page: a page that cannot be decoded fails alone
// (its error packet and end packet), and the pages after it are decoded.
TEST(JpegDecodeCore, ContinuousPageThatFailsDoesNotFailTheNext) {
    const int width = 96, lines = 48;
    Pipe in(1, 0, 0, 64ll << 20);
    std::vector<Image> images;
    for (int page = 0; page < 3; ++page) {
        images.push_back(makeImage(width, lines, 1, 7 + page));
        const Bytes jpeg = libjpegEncode(images.back(), LibjpegOptions{});
        PacketHeader h{};
        h.type = ImagePacket;
        h.bADFStatus = 1;
        h.dwSize = h.dwEffectiveSize = uint32_t(jpeg.size());
        ASSERT_TRUE(WritePacket(in, h, jpeg.data()));
        ImageInfoPayload info = infoOf(width, lines, 1);
        if (page == 1) info.dwImageHeight = 0;   // a page-end sense without lines
        ASSERT_TRUE(WriteImageInfoPacket(in, 1, info));
        ASSERT_TRUE(WriteEndPacket(in, EopPacket, 1, 0, 0));
    }
    ASSERT_TRUE(WriteReleaseUnitPacket(in, 0, 0, 0, true));
    JpegDecodeSettings s = settingsFor(width, lines, 1);
    s.continuous = true;
    s.pageLines = lines;
    std::vector<Bytes> pages(1);
    std::vector<uint32_t> order;
    for (const Packet& p : decodeWritten(s, in)) {
        if (IsImagePacket(p.h)) pages.back().insert(pages.back().end(), p.payload.begin(), p.payload.end());
        if (p.h.type == EopPacket) pages.emplace_back();
        const uint32_t kind = IsErrorPacket(p.h) ? 100 : p.h.type;
        if (order.empty() || kind != ImagePacket || order.back() != ImagePacket) order.push_back(kind);
        if (IsErrorPacket(p.h)) {
            EXPECT_EQ(p.h.lStatusLong, -2999);
        }
    }
    const std::vector<uint32_t> want = {ImagePacket, ImageInfoPacket, EopPacket, 100, EopPacket,
                                        ImagePacket, ImageInfoPacket, EopPacket, ReleaseUnitPacket};
    EXPECT_EQ(order, want);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_TRUE(pages[1].empty());
    for (int page : {0, 2}) {
        const Bytes whole = libjpegDecode(libjpegEncode(images[page], LibjpegOptions{}), true).img.pixels;
        ASSERT_EQ(pages[page].size(), whole.size()) << page;
        EXPECT_GT(psnr(pages[page], whole), 38.0) << page;
    }
}

// At debug level 3 each page's joined file, as it went to the library, is kept in the page's
// source dump; what an earlier job left under that name is gone.
TEST(JpegDecodeCore, SourceDumpHoldsThePagesJoinedFile) {
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
    jobtest::LoadDumpConfig(reg, dir);
    std::ofstream(dir.file("SN-JpegDecodeSrc001.jpg")) << "stale";
    const Image img = makeImage(96, 48, 3, 5);
    const Bytes jpeg = libjpegEncode(img, LibjpegOptions{});
    PageStream page;
    page.jpeg = jpeg;
    page.info = infoOf(96, 48, 3);
    page.block = 700;
    JpegDecodeSettings s = settingsFor(96, 48, 3);
    s.dumpPrefix = "SN";
    const Output r = decode(s, {page});
    CloseDriverLog();
    const std::string dump = rztest::ReadFile(dir.file("SN-JpegDecodeSrc001.jpg"));
    ResetDriverLogForTest();
    ASSERT_GT(dump.size(), 4u);
    const Bytes file(dump.begin(), dump.end());
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    const Decoded d = libjpegDecode(file, true);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.img.pixels, libjpegDecode(jpeg, true).img.pixels);   // the same entropy data
    EXPECT_EQ(r.pixels.size(), img.pixels.size());
}
