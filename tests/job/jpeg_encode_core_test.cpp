// The JPEG encode thread's work on packet streams of raw pages, judged by libjpeg-turbo.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "imaging/jpeg_helpers.h"
#include "job/jpeg_encode_core.h"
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

// A smooth page, as scanners mostly see.
Image smoothImage(int w, int h, int channels) {
    // Pixels are row-major with channels interleaved; each value is (x*(c+1) + 2*y)/3, reduced mod
    // 256 and stored as a byte. For x=3, y=0, c=0 that gives 1, and for x=300, y=10, c=2 it gives
    // (900+20)/3 = 306, so 306 % 256 = 50.
    Image img{w, h, channels, Bytes(size_t(w) * h * channels)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                img.pixels[(size_t(y) * w + x) * channels + c] = uint8_t((x * (c + 1) + y * 2) / 3 % 256);
    return img;
}

// The line pitch is exactly width*channels with no padding; a test that pads its lines must raise
// bytesPerLine to match the pad it passes to writePage.
JpegEncodeSettings settingsFor(uint32_t scanMode, int width, int channels) {
    JpegEncodeSettings s;
    s.scanMode = scanMode;
    s.bitsPerPixel = 8 * channels;
    s.pixelNum = width;
    s.bytesPerLine = width * channels;
    s.xRes = s.yRes = 300;
    // The first test checks that no output image packet is larger than this read size.
    s.readSize = 4096;
    s.bufferSize = 16 * 1024;
    return s;
}

// A raw page in packets of `linesPerPacket` lines, each line followed by `pad` bytes, with
// its info, end and release packets.
void writePage(Pipe& in, const Image& img, int linesPerPacket, bool last, bool micr = false, size_t pad = 0) {
    // `line` is the pitch in the input stream: the pixel bytes plus `pad` bytes after them.
    const size_t pixels = size_t(img.width) * img.channels, line = pixels + pad;
    // The pad bytes keep the fill value 0xA5, so they differ from the pixels and a decoded page
    // that included them would fail the PSNR checks.
    Bytes padded(line * img.height, 0xA5);
    for (int y = 0; y < img.height; ++y)
        memcpy(padded.data() + y * line, img.pixels.data() + y * pixels, pixels);
    // The packet count is the height divided by linesPerPacket, rounded up: 120 lines in packets
    // of 40 give 3 packets, and 64 lines in packets of 16 give 4.
    for (int y = 0; y < img.height; y += linesPerPacket) {
        // The last packet holds only the lines that are left, and each line counts as its full
        // padded pitch.
        const uint32_t n = uint32_t(std::min(linesPerPacket, img.height - y) * line);
        // A failed ASSERT here returns only from writePage; the gtest failure is still recorded,
        // and the caller goes on to encode whatever was queued.
        ASSERT_TRUE(WriteImagePacket(in, 1, padded.data() + y * line, n, n, false));
    }
    // The MICR record, filled with one repeated byte, follows the image packets and comes before
    // the info packet.
    if (micr) {
        MicrRecord record{};
        memset(&record, 0x5A, sizeof record);
        ASSERT_TRUE(WriteMicrPacket(in, 1, record));
    }
    ImageInfoPayload info{};
    info.dwImageWidth = uint32_t(img.width);
    info.dwImageHeight = uint32_t(img.height);
    // The info packet states the padded pitch, not the pixel bytes per line.
    info.dwBytesPerLine = uint32_t(line);
    ASSERT_TRUE(WriteImageInfoPacket(in, 1, info));
    ASSERT_TRUE(WriteEndPacket(in, EopPacket, 1, 0, 0));
    // Only the release unit of a job's last page carries the last-page flag.
    ASSERT_TRUE(WriteReleaseUnitPacket(in, 1, 0, 0, last));
}

// One page of encoder output: its JPEG bytes joined in order, the info packet's payload and its
// lStatusLong, every packet type in arrival order, and the largest image packet size.
struct PageOut {
    Bytes jpeg;
    ImageInfoPayload info{};
    int32_t infoStatus = 0;
    std::vector<uint32_t> types;
    uint32_t largest = 0;
};

std::vector<PageOut> encode(const JpegEncodeSettings& s, const std::function<void(Pipe&)>& feed,
                            const JpegEncodeLibrary& lib = {}) {
    // feed runs to completion before the encoder starts, so the input pipe has to hold the whole
    // job at once.
    Pipe in(1, 0, 0, 256ll << 20), out(1, 0, 0, 256ll << 20);
    feed(in);
    JpegEncodePipes pipes;
    // Both input slots point at one pipe, and both output slots point at the other.
    pipes.in[0] = pipes.in[1] = &in;
    pipes.out[0] = pipes.out[1] = &out;
    // The cancel callback always answers false, so the run is never asked to stop.
    RunJpegEncode(s, pipes, [] { return false; }, lib);
    // The vector starts with one open page; each release unit closes it and opens the next.
    std::vector<PageOut> pages(1);
    for (const Packet& p : ReadAll(out)) {
        PageOut& page = pages.back();
        // Error packets are recorded as type 100, which the failure test's expected lists use.
        page.types.push_back(IsErrorPacket(p.h) ? 100 : p.h.type);
        // IsImagePacket is false for empty image packets and for error packets, so neither adds to
        // the JPEG bytes or to `largest`.
        if (IsImagePacket(p.h)) {
            page.jpeg.insert(page.jpeg.end(), p.payload.begin(), p.payload.end());
            const uint32_t size = p.h.dwSize;
            page.largest = std::max(page.largest, size);
        }
        if (p.h.type == ImageInfoPacket) {
            memcpy(&page.info, p.payload.data(), sizeof page.info);
            page.infoStatus = p.h.lStatusLong;
        }
        if (p.h.type == ReleaseUnitPacket) pages.emplace_back();
    }
    // This drops the empty page that the final release unit opened.
    pages.pop_back();
    return pages;
}

// Luminance sampling factors of a JPEG's frame, 0x11 when none is found.
int lumaSampling(const Bytes& f) {
    // The scan looks for the first FF C0 (SOF0) marker. Eleven bytes after it lie the length, the
    // precision, the height, the width, the component count and the first component's id, and then
    // that component's sampling byte. The bound i + 11 < size keeps that byte in range.
    for (size_t i = 0; i + 11 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xC0) return f[i + 11];
    // The function returns 0 when the data hold no SOF0 marker.
    return 0;
}

}  // namespace

TEST(JpegEncodeCore, PagesBecomeJpegWithTheSamplingTheirModeNames) {
    struct Case { uint32_t scanMode; int channels, sampling; };
    // Each case pairs a scan mode and a channel count with the sampling byte that the JPEG frame
    // must carry.
    for (Case c : {Case{0x3000004, 3, 0x22}, Case{0x4000004, 3, 0x21}, Case{0x5000004, 3, 0x11},
                   Case{0x6000002, 1, 0x11}}) {
        const Image img = smoothImage(400, 120, c.channels);
        JpegEncodeSettings s = settingsFor(c.scanMode, 400, c.channels);
        // Packets of 40 lines are larger than the input buffer: it grows.
        const auto pages = encode(s, [&](Pipe& in) { writePage(in, img, 40, true, true); });
        ASSERT_EQ(pages.size(), 1u);
        const PageOut& p = pages[0];
        ASSERT_GE(p.types.size(), 5u);
        // The MICR packet reaches the output ahead of all the JPEG data, even though it came after
        // the raw lines.
        EXPECT_EQ(p.types.front(), uint32_t(MicrPacket));
        // The last three packets are the info, the page end and the release unit.
        EXPECT_EQ(p.types[p.types.size() - 3], uint32_t(ImageInfoPacket));
        EXPECT_EQ(p.types.back(), uint32_t(ReleaseUnitPacket));
        EXPECT_LE(p.largest, s.readSize);
        // The size in the info packet must equal the total JPEG bytes sent in the image packets.
        EXPECT_EQ(p.info.dwImageSize, p.jpeg.size());
        EXPECT_EQ(p.info.dwImageHeight, 120u);
        EXPECT_EQ(p.infoStatus, 0);
        EXPECT_EQ(lumaSampling(p.jpeg), c.sampling) << std::hex << c.scanMode;
        const Decoded d = libjpegDecode(p.jpeg, false);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.warnings, 0);
        EXPECT_EQ(d.img.width, 400);
        EXPECT_EQ(d.img.height, 120);
        EXPECT_GT(psnr(d.img.pixels, img.pixels), 30.0) << std::hex << c.scanMode;
    }
}

// Lines wider than their pixels: every page of the job is read at the job's line pitch,
// the second as the first (the library tells the JPEG's own pitch back after each page).
TEST(JpegEncodeCore, PaddedLinesKeepTheirPitchOnEveryPage) {
    for (int channels : {1, 3}) {
        const Image img = smoothImage(200, 64, channels);
        JpegEncodeSettings s = settingsFor(channels == 3 ? 0x5000004 : 0x6000002, 200, channels);
        // The eight extra bytes match the pad of 8 that writePage adds to each line.
        s.bytesPerLine += 8;
        const auto pages = encode(s, [&](Pipe& in) {
            // The first page is not the last, so the encoder must handle a second page at the same
            // pitch.
            writePage(in, img, 16, false, false, 8);
            writePage(in, img, 16, true, false, 8);
        });
        ASSERT_EQ(pages.size(), 2u);
        for (size_t k = 0; k < pages.size(); ++k) {
            const Decoded d = libjpegDecode(pages[k].jpeg, false);
            ASSERT_TRUE(d.ok) << "page " << k;
            EXPECT_EQ(d.img.width, 200);
            EXPECT_EQ(d.img.height, 64);
            EXPECT_GT(psnr(d.img.pixels, img.pixels), 30.0) << channels << " channels, page " << k;
        }
    }
}

TEST(JpegEncodeCore, EmptyPageGivesAnEmptyPacketAndSizeZero) {
    const JpegEncodeSettings s = settingsFor(0x6000002, 64, 1);
    // This page has an info packet but no image packets at all.
    const auto pages = encode(s, [](Pipe& in) {
        ImageInfoPayload info{};
        info.dwImageWidth = 64;
        ASSERT_TRUE(WriteImageInfoPacket(in, 1, info));
        ASSERT_TRUE(WriteEndPacket(in, EopPacket, 1, 0, 0));
        ASSERT_TRUE(WriteReleaseUnitPacket(in, 1, 0, 0, true));
    });
    ASSERT_EQ(pages.size(), 1u);
    // An empty image packet still comes first in the output, and because it is empty it adds
    // nothing to `jpeg`.
    const std::vector<uint32_t> order = {ImagePacket, ImageInfoPacket, EopPacket, ReleaseUnitPacket};
    EXPECT_EQ(pages[0].types, order);
    EXPECT_EQ(pages[0].info.dwImageSize, 0u);
}

namespace {
int32_t moreStrips(uint8_t* src, uint8_t** des, NiRecord* ni, uint32_t* size, int32_t* status, uint32_t srcSize,
                   int32_t* height) {
    // The real crop call runs first; then, only for a call with an output pointer and no input,
    // the status is overwritten with -1036.
    const int32_t msg = JpegCrop(src, des, ni, size, status, srcSize, height);
    if (des && !src) *status = -1036;
    return msg;
}
int32_t inputFails(uint8_t* src, uint8_t** des, NiRecord* ni, uint32_t* size, int32_t* status, uint32_t srcSize,
                   int32_t* height) {
    // Every call that brings input fails with -4000; a call without input goes to the real
    // JpegCrop.
    if (src) return -4000;
    return JpegCrop(src, des, ni, size, status, srcSize, height);
}
}  // namespace

TEST(JpegEncodeCore, FailuresMarkThePageAndEveryLaterPacketStillPasses) {
    const Image img = smoothImage(96, 32, 3);
    struct Case { const char* name; JpegEncodeLibrary lib; std::vector<uint32_t> firstPage; };
    // Only crop is replaced in each library object; its other members keep their defaults.
    JpegEncodeLibrary more, input;
    more.crop = moreStrips;
    input.crop = inputFails;
    const Case cases[] = {
        {"more strips pending", more, {ImageInfoPacket, EopPacket, ReleaseUnitPacket}},
        {"input call fails", input, {100, ImageInfoPacket, EopPacket, ReleaseUnitPacket}},
    };
    for (const Case& c : cases) {
        // Two sheets: the thread stays and passes the second sheet's end packets too.
        const auto pages = encode(settingsFor(0x5000004, 96, 3), [&](Pipe& in) {
            writePage(in, img, 16, false);
            writePage(in, img, 16, true);
        }, c.lib);
        ASSERT_EQ(pages.size(), 2u) << c.name;
        EXPECT_EQ(pages[0].types, c.firstPage) << c.name;
        // Both kinds of failure leave -2999 in the first page's info status and send no JPEG
        // bytes.
        EXPECT_EQ(pages[0].infoStatus, -2999) << c.name;
        EXPECT_TRUE(pages[0].jpeg.empty()) << c.name;
        // The second page still reaches its release unit, so the encoder kept running after the
        // failed page.
        EXPECT_EQ(pages[1].types.back(), uint32_t(ReleaseUnitPacket)) << c.name;
    }
}

// At debug level 3 the raw lines each page brought are kept in the page's source dump; what
// an earlier job left under that name is gone.
TEST(JpegEncodeCore, SourceDumpHoldsEachPagesRawLines) {
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
    jobtest::LoadDumpConfig(reg, dir);
    // The stale file holds text that no dump would write, so an appended dump would not compare
    // equal below.
    std::ofstream(dir.file("SN-JpegEncodeSrc001.raw")) << "stale";
    const Image first = smoothImage(64, 40, 3), second = smoothImage(64, 24, 3);
    JpegEncodeSettings s = settingsFor(0x3000004, 64, 3);
    // The prefix starts the dump file names; the page number follows as three digits starting at
    // 001.
    s.dumpPrefix = "SN";
    const auto pages = encode(s, [&](Pipe& in) {
        writePage(in, first, 16, false);
        writePage(in, second, 16, true);
    });
    CloseDriverLog();
    const std::string one = rztest::ReadFile(dir.file("SN-JpegEncodeSrc001.raw"));
    const std::string two = rztest::ReadFile(dir.file("SN-JpegEncodeSrc002.raw"));
    ResetDriverLogForTest();
    EXPECT_EQ(pages.size(), 2u);
    // The dump must equal the raw pixel bytes exactly (64 × 40 × 3 = 7680 for page 1), which also
    // shows the stale text was replaced. On a mismatch only the dump's size is printed.
    EXPECT_TRUE(one == std::string(first.pixels.begin(), first.pixels.end())) << one.size() << " bytes, page 1";
    EXPECT_TRUE(two == std::string(second.pixels.begin(), second.pixels.end())) << two.size() << " bytes, page 2";
}
