/*
 * Feeds IrUvSplitter hand-built packet streams on a worker thread and checks the pages it writes.
 * A normal page passes through unchanged. An interleaved IR+UV page, three bytes a pixel, becomes
 * an IR page and then a UV page, made from bytes 1 and 2 of each pixel. The helpers build input
 * the way the IO thread sends a page (image packets, info, end of page, release unit). RunSplitter
 * drives the splitter through two pipes, and Pages regroups its output at each release unit. The
 * cases cover which pages split for each form, packets cut mid-line, an oversized packet,
 * GatherIrUv on its own, and cancellation.
 */
#include "job/ir_uv_splitter.h"

#include "job/packet_image_info.h"
#include "stream_fixture.h"

using namespace splittest;

namespace {
// Five pixels a line keeps the data small: an IR+UV line is 15 bytes and a plane line is 5 bytes.
constexpr uint32_t kPixels = 5;

// Pixel x of line y of sheet s: byte 0 dropped, byte 1 infrared, byte 2 ultraviolet.
uint8_t Sample(uint32_t s, uint32_t x, uint32_t y, uint32_t c) { return uint8_t(s * 50 + y * 7 + x * 3 + c * 80); }

// The interleaved IR+UV page as the scanner sends it: each pixel's three Sample bytes in channel
// order, lines × 15 bytes in all.
std::vector<uint8_t> IrUvBytes(uint32_t sheet, uint32_t lines) {
    std::vector<uint8_t> v;
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < kPixels; ++x)
            for (uint32_t c = 0; c < 3; ++c) v.push_back(Sample(sheet, x, y, c));
    return v;
}

// One channel of the same sheet, one byte a pixel. Channel 0 stands in as a normal gray page;
// channels 1 and 2 are what the splitter must extract.
std::vector<uint8_t> Channel(uint32_t sheet, uint32_t lines, uint32_t c) {
    std::vector<uint8_t> v;
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < kPixels; ++x) v.push_back(Sample(sheet, x, y, c));
    return v;
}

// The height is bytes / bytesPerLine, so callers pass whole lines; for example, 135 bytes at 15 a
// line gives 9.
Packet Info(uint32_t bytes, uint32_t bytesPerLine, uint32_t type) {
    ImageInfoPayload info{};
    info.dwImageWidth = kPixels;
    info.dwImageHeight = bytes / bytesPerLine;
    info.dwImageSize = bytes;
    info.dwBytesPerLine = bytesPerLine;
    info.dwImageScanMode = type;
    Packet p;
    p.h = Header(ImageInfoPacket, kImageInfoPayloadSize);
    p.payload.assign(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + sizeof info);
    return p;
}

// A page cut into packets of the given sizes (the rest goes in a last packet), then its
// info, end of page and release unit, as the IO thread sends a page.
void AddPage(std::vector<Packet>* out, const std::vector<uint8_t>& data, std::vector<uint32_t> cuts,
             uint32_t bytesPerLine, uint32_t type, uint8_t adf, bool finished) {
    // The page size is appended as a final cut and each cut is capped at what is left. So 135
    // bytes cut {7, 20, 33} gives packets of 7, 20, 33 and 75 bytes, and with no cuts the page
    // goes as a single packet.
    size_t at = 0;
    cuts.push_back(uint32_t(data.size()));
    for (uint32_t cut : cuts) {
        const size_t n = std::min<size_t>(cut, data.size() - at);
        // When the cuts already cover the page, the appended final cut finds nothing left, and no
        // empty image packet is sent.
        if (n == 0) continue;
        Packet p;
        // Only the packet that reaches the page's last byte is flagged as last.
        p.h = ImageHeader(uint32_t(n), uint32_t(n), at + n == data.size());
        p.payload.assign(data.begin() + at, data.begin() + at + n);
        out->push_back(std::move(p));
        at += n;
    }
    out->push_back(Info(uint32_t(data.size()), bytesPerLine, type));
    out->push_back({Header(EopPacket), {}});
    out->push_back({ReleaseUnit(finished, adf), {}});
}

std::vector<Packet> RunSplitter(const IrUvSettings& s, const std::vector<Packet>& packets,
                                std::function<bool()> cancel = nullptr) {
    // All input is written before any output is read. The watchdog over both pipes turns a stall
    // into a failed check instead of a hung test.
    auto in = MakePipe(1 << 20), out = MakePipe(1 << 20);
    Watchdog dog({in.get(), out.get()}, std::chrono::seconds(20));
    IrUvSplitter splitter(s, std::move(cancel));
    bool ran = false;
    // ran is read only after join, so this plain bool is not shared while the worker runs.
    std::thread worker([&] { ran = splitter.Run(*in, *out); });
    for (const Packet& p : packets) WritePacket(*in, p.h, p.payload.data());
    std::vector<Packet> got = ReadUntilJobEnd(*out);
    worker.join();
    EXPECT_FALSE(dog.Stop()) << "the splitter blocked";
    EXPECT_TRUE(ran);
    return got;
}

// One page of the output: its image bytes, info, and release-unit header.
struct Page {
    std::vector<uint8_t> image;
    ImageInfoPayload info{};
    PacketHeader end{};
    bool sawEop = false;
};

// Starts with one open page; each release unit closes it and opens the next. The final pop_back
// drops the empty page opened after the last release unit. Image packets must carry no padding, so
// their size must equal their effective size.
std::vector<Page> Pages(const std::vector<Packet>& packets) {
    std::vector<Page> pages(1);
    for (const Packet& p : packets) {
        Page& page = pages.back();
        if (IsImagePacket(p.h)) {
            EXPECT_EQ(uint32_t(p.h.dwSize), uint32_t(p.h.dwEffectiveSize));
            page.image.insert(page.image.end(), p.payload.begin(), p.payload.end());
        } else if (p.h.type == ImageInfoPacket && p.payload.size() == sizeof(ImageInfoPayload)) {
            std::memcpy(&page.info, p.payload.data(), sizeof page.info);
        } else if (p.h.type == EopPacket) {
            page.sawEop = true;
        } else if (p.h.type == ReleaseUnitPacket) {
            page.end = p.h;
            pages.emplace_back();
        }
    }
    pages.pop_back();
    return pages;
}
}  // namespace

// The IR+UV page's 135 bytes arrive in packets ending at 7, 27, 60 and 135 bytes. The first two
// end mid-line (7 bytes in, then 12 bytes past line one), so partial pixels must carry into the
// next packet for both planes to equal Channel 1 and 2.
TEST(IrUvSplitter, SheetBecomesNormalThenIrThenUvPageWithPartialLinesCarried) {
    const uint32_t lines = 9, line = 3 * kPixels;
    std::vector<Packet> in;
    const std::vector<uint8_t> normal = Channel(7, lines, 0);
    AddPage(&in, normal, {10, 20}, kPixels, 2, 1, false);
    // Packets of 7, 20 and 33 bytes: none ends on a line.
    AddPage(&in, IrUvBytes(0, lines), {7, 20, 33}, line, 4, 0, true);
    IrUvSettings s;
    s.scanMode = 0xA000004;
    s.pixelNum = kPixels;
    s.workAreaSize = 4096;
    const std::vector<Page> pages = Pages(RunSplitter(s, in));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].image, normal);
    EXPECT_EQ(uint32_t(pages[0].info.dwImageScanMode), 2u);
    EXPECT_EQ(pages[1].image, Channel(0, lines, 1));
    EXPECT_EQ(pages[2].image, Channel(0, lines, 2));
    const uint32_t types[] = {kImageTypeInfrared, kImageTypeUltraviolet};
    for (int i = 0; i < 2; ++i) {
        const Page& p = pages[1 + i];
        EXPECT_TRUE(p.sawEop);
        EXPECT_EQ(uint32_t(p.info.dwImageScanMode), types[i]);
        // Each plane page reports one byte a pixel: 9 lines × 5 = 45 bytes, 5 bytes a line.
        EXPECT_EQ(uint32_t(p.info.dwImageSize), lines * kPixels);
        EXPECT_EQ(uint32_t(p.info.dwBytesPerLine), kPixels);
        EXPECT_EQ(uint32_t(p.info.dwImageWidth), kPixels);
    }
    // Only the UV page's end says what happened to the sheet and the job.
    EXPECT_EQ(pages[1].end.bADFStatus, 1);
    EXPECT_EQ(pages[1].end.blJobFinished, 0);
    EXPECT_EQ(pages[2].end.bADFStatus, 0);
    EXPECT_EQ(pages[2].end.blJobFinished, 1);
}

TEST(IrUvSplitter, PagesAlternateFromNormalUnlessTheModeIsInfraredOrUltraviolet) {
    // Four IR+UV-shaped pages are each cut after two lines, and only the last has ADF status 0 and
    // finishes the job. Unless every page is IR+UV, even pages pass through as their raw
    // interleaved bytes and odd pages split. So 0x8000004 yields 4 pages, 0xA000002 yields 6, and
    // the last two cases yield 8.
    const uint32_t lines = 4, line = 3 * kPixels;
    // The planes each IR+UV page yields follow the form: 8 IR, 9 UV, 10 both; the IR mode
    // with a UV page (every page IR+UV) both.
    struct Case {
        uint32_t scanMode;
        bool everyPageIrUv, ir, uv;
    } cases[] = {{0x8000004, false, true, false}, {0x9000002, false, false, true}, {0xA000002, false, true, true},
                 {0x9000006, true, true, true}, {0xA000007, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanMode);
        std::vector<Packet> in;
        for (uint32_t page = 0; page < 4; ++page)
            AddPage(&in, IrUvBytes(page, lines), {line * 2}, line, 4, page == 3 ? 0 : 1, page == 3);
        IrUvSettings s;
        s.scanMode = c.scanMode;
        s.pixelNum = kPixels;
        s.workAreaSize = 4096;
        const std::vector<Page> pages = Pages(RunSplitter(s, in));
        size_t at = 0;
        for (uint32_t page = 0; page < 4; ++page) {
            // Page 3 is split in every case, so the job's end always lands on its last plane page.
            if (c.everyPageIrUv || page % 2 == 1) {
                for (uint32_t plane = 1; plane <= 2; ++plane) {
                    if (plane == 1 ? !c.ir : !c.uv) continue;
                    ASSERT_LT(at, pages.size());
                    EXPECT_EQ(pages[at].image, Channel(page, lines, plane)) << "page " << page << " plane " << plane;
                    EXPECT_EQ(uint32_t(pages[at].info.dwImageScanMode),
                              plane == 1 ? kImageTypeInfrared : kImageTypeUltraviolet);
                    // Only the sheet's last page carries its real end.
                    const bool lastOfSheet = plane == 2 || !c.uv;
                    EXPECT_EQ(pages[at].end.blJobFinished, lastOfSheet && page == 3) << "page " << page;
                    EXPECT_EQ(pages[at].end.bADFStatus, lastOfSheet && page == 3 ? 0 : 1) << "page " << page;
                    ++at;
                }
            } else {
                ASSERT_LT(at, pages.size());
                EXPECT_EQ(pages[at++].image, IrUvBytes(page, lines));
            }
        }
        // The count must match exactly, so any extra page the splitter writes fails the case.
        EXPECT_EQ(at, pages.size());
    }
}

// One 400-line page (6000 bytes) arrives as a single packet against a 64-byte work area. Both
// planes are asked for, so each of the IR and UV pages gets one error packet, and the stream still
// ends with the job finished.
TEST(IrUvSplitter, OversizedPacketBecomesAnErrorOnBothPages) {
    IrUvSettings s;
    s.scanMode = 0x9000006;
    s.pixelNum = kPixels;
    s.workAreaSize = 64;
    std::vector<Packet> in;
    AddPage(&in, IrUvBytes(0, 400), {}, 3 * kPixels, 4, 0, true);
    const std::vector<Packet> out = RunSplitter(s, in);
    int errors = 0;
    for (const Packet& p : out) errors += IsErrorPacket(p.h);
    EXPECT_EQ(errors, 2);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().h.blJobFinished, 1);
}

TEST(IrUvSplitter, GatherTakesBytesOneAndTwoOfEveryPixelAtEveryLength) {
    // The input holds 3 × pixels × 2 bytes and the third argument is 2, so 2 × pixels pixels are
    // gathered. The lengths include zero and counts just below, at and above 16 and 32.
    for (uint32_t pixels : {0u, 1u, 15u, 16u, 17u, 33u, 100u}) {
        std::vector<uint8_t> in(3 * pixels * 2);
        // Multiplying by 31 makes neighbouring bytes differ, so a plane that takes the wrong byte
        // of a pixel fails.
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 31 + 7);
        // Each plane has one 0xAA guard byte past its last pixel.
        std::vector<uint8_t> ir(pixels * 2 + 1, 0xAA), uv(pixels * 2 + 1, 0xAA);
        GatherIrUv(in.data(), pixels, 2, ir.data(), uv.data());
        for (uint32_t i = 0; i < pixels * 2; ++i) {
            ASSERT_EQ(ir[i], in[3 * i + 1]) << pixels << " pixels, at " << i;
            ASSERT_EQ(uv[i], in[3 * i + 2]) << pixels << " pixels, at " << i;
        }
        EXPECT_EQ(ir.back(), 0xAA);   // nothing written past the planes
        EXPECT_EQ(uv.back(), 0xAA);
    }
}

// Cancel reports true from the start, yet the normal page before the first release unit arrives
// whole. The IR+UV page's images are dropped, while both plane pages still get their end of page,
// info and release unit. The UV page's end still finishes the job.
TEST(IrUvSplitter, CancelDropsImagesAfterTheReleaseUnitAndKeepsEveryPageEnd) {
    const uint32_t lines = 3, line = 3 * kPixels;
    std::vector<Packet> in;
    AddPage(&in, Channel(1, lines, 0), {}, kPixels, 2, 1, false);
    AddPage(&in, IrUvBytes(1, lines), {line}, line, 4, 0, true);
    IrUvSettings s;
    s.scanMode = 0xA000004;
    s.pixelNum = kPixels;
    s.workAreaSize = 4096;
    const std::vector<Page> pages = Pages(RunSplitter(s, in, [] { return true; }));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].image, Channel(1, lines, 0));   // before the first release unit
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(pages[i].image.empty());
        EXPECT_TRUE(pages[i].sawEop);
    }
    EXPECT_EQ(uint32_t(pages[1].info.dwImageScanMode), kImageTypeInfrared);
    EXPECT_EQ(pages[2].end.blJobFinished, 1);
}
