// A gray page in the JPEG transfer format: the driver builds the job's quantisation tables,
// sends them (SEND 0x8B), the scanner encodes the page with them, and the decode thread
// hands on the page's lines; a page the scanner cuts short still arrives whole, flagged.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imaging/JPGJpeg.h"
#include "job_fixture.h"
#include "job/job_state.h"

using namespace jobtest;

TEST_F(JobTest, GrayJpegPageUsesTheJobsTables) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    const uint32_t pixels = 1024, lines = 400;
    ScanParameter p = LineartRecord(pixels, lines);
    p.ScanMode = kModeGray;
    p.BitsPerPixel = 8;
    p.BytesPerLine = pixels;
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    ASSERT_EQ(JobStateOf(&std::as_const(ctx)).blJpegIO, 1u);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 128);
    // The decode thread hands on the page's info, then the decoded lines.
    std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontRead);
    ASSERT_GE(sheet.size(), 4u);
    EXPECT_EQ(sheet[sheet.size() - 2].h.type, uint32_t(EopPacket));
    ImageInfoPayload info;
    ASSERT_EQ(sheet[sheet.size() - 3].payload.size(), sizeof info);
    std::memcpy(&info, sheet[sheet.size() - 3].payload.data(), sizeof info);
    EXPECT_EQ(0, std::memcmp(info.luminanceTable, ctx.abyQuantTables[0], 64));
    EXPECT_EQ(0, std::memcmp(info.chrominanceTable, ctx.abyQuantTables[1], 64));
    EXPECT_EQ(info.dwImageHeight, lines);
    // The scanner coded the page with the job's tables.
    const std::vector<uint8_t> sent = vs->LastSent(0x8B);
    ASSERT_EQ(sent.size(), 132u);
    EXPECT_EQ(0, std::memcmp(sent.data() + 4, ctx.abyQuantTables[0], 64));

    const std::vector<uint8_t> decoded = ImageBytes(sheet);
    ASSERT_EQ(decoded.size(), size_t(pixels) * lines);
    for (const Packet& k : sheet) {
        if (k.h.type != ImagePacket) continue;
        EXPECT_EQ(k.h.dwSize % pixels, 0u) << "whole lines a packet";
    }
    // Lossy, but close to the generated page.
    const std::vector<uint8_t> page = Expected(0, 0, pixels, 8, lines);
    uint64_t diff = 0;
    for (size_t k = 0; k < page.size(); ++k) diff += uint64_t(std::abs(int(page[k]) - int(decoded[k])));
    EXPECT_LT(double(diff) / double(page.size()), 24.0);
    EXPECT_TRUE(EndReadJob());
    const std::vector<std::string> c = Commands();
    EXPECT_NE(std::find(c.begin(), c.end(), "SEND 8B 132"), c.end());
}

// A scanner whose JPEG pages end early, decoded in several bands: on both codecs the page
// arrives whole, without an error, and its end says the data were damaged.
TEST_F(JobTest, DamagedJpegPageArrivesWholeAndFlaggedOnBothCodecs) {
    const bool kit = jpgUseKit();
    for (const bool useKit : {false, true}) {
        SCOPED_TRACE(useKit ? "kit" : "own codec");
        Restart();
        jpgSetUseKit(useKit);
        sim::ScannerConfig cfg;
        cfg.sheets = 1;
        cfg.jpegCutPercent = 50;
        Open(cfg);
        const uint32_t pixels = 1024, lines = 1200;
        ScanParameter p = LineartRecord(pixels, lines);
        p.ScanMode = kModeGray;
        p.BitsPerPixel = 8;
        p.BytesPerLine = pixels;
        ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
        ASSERT_EQ(JobStateOf(&std::as_const(ctx)).blJpegIO, 1u);
        ASSERT_LT(JobStateOf(&std::as_const(ctx)).dwAlignedReadSize / pixels, lines / 3) << "the page takes several bands";
        const std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontRead);
        int32_t message = 0;
        for (const Packet& k : sheet) {
            EXPECT_EQ(k.h.lStatusLong, 0) << "packet type " << k.h.type;
            if (k.h.lMessageStatusLong) message = k.h.lMessageStatusLong;
        }
        EXPECT_EQ(message, -1007);
        const std::vector<uint8_t> decoded = ImageBytes(sheet);
        ASSERT_EQ(decoded.size(), size_t(pixels) * lines);
        // The first lines, sent whole, are the generated page's.
        const std::vector<uint8_t> page = Expected(0, 0, pixels, 8, lines);
        uint64_t diff = 0;
        for (size_t k = 0; k < size_t(pixels) * 100; ++k) diff += uint64_t(std::abs(int(page[k]) - int(decoded[k])));
        EXPECT_LT(double(diff) / double(pixels * 100), 24.0);
        EXPECT_TRUE(EndReadJob());
    }
    jpgSetUseKit(kit);
}
