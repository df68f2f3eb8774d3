/*
 * Drives ImageProcessor over in-memory pipes with fake or real processing chains and checks the
 * packets it writes. A fake stage table gives two stages whose output is easy to predict. One
 * doubles every byte; the other copies but fails on any block whose first byte is 0xEE. Pages are
 * built the way the IO thread sends them: image packets, image info, end of page, then release
 * unit. Each test sends its whole stream into the input pipe before Run and reads the output back
 * a sheet at a time. The tests cover the variant choice, info rewriting, packet bounds, chain
 * failures, cancel, alternating and duplex sides, IR/UV pages and enlarging chains.
 */
#include "job/image_processor.h"

#include <cstring>

#include "improc/image_process_chain.h"
#include "improc/stage_ids.h"
#include "improc/stage_params.h"
#include "improc/stage_table.h"
#include "job/packet_image_info.h"
#include "device/scan_parameter.h"
#include "job/stream_fixture.h"

using namespace splittest;

namespace {
// Fake stages: 1 doubles every line (each byte twice), 2 copies but fails on a block that
// starts with 0xEE.
void Doubling(ImageProcessStage* s) {
    // Byte i lands at 2i and 2i+1, so the output needs twice the input size; for example, {a,b,c}
    // becomes {a,a,b,b,c,c}. The stage returns before writing anything if that space cannot be
    // had.
    if (!EnsureStageOutput(s, 2 * size_t(s->dwInSize))) return;
    for (uint32_t i = 0; i < s->dwInSize; ++i) s->pOut[2 * i] = s->pOut[2 * i + 1] = s->pIn[i];
    s->dwOutSize = 2 * s->dwInSize;
}
void FailingCopy(ImageProcessStage* s) {
    // pIn[0] is read only when the block is not empty. The stage reports its failure by setting
    // lError and writing no output, and the failure tests expect -2042 on the error packet.
    if (s->dwInSize && s->pIn[0] == 0xEE) {
        s->lError = -2042;
        return;
    }
    if (!EnsureStageOutput(s, s->dwInSize)) return;
    std::memcpy(s->pOut, s->pIn, s->dwInSize);
    s->dwOutSize = s->dwInSize;
}
// The entry with id 0xffff ends the table. Ids 1 and 2 are the ones FakeChain asks for.
const StageHandlerEntry kFakeStages[] = {
    {1, sizeof(PixelParam), NoOperation, NoOperation, Doubling, nullptr},
    {2, sizeof(PixelParam), NoOperation, NoOperation, FailingCopy, nullptr},
    {0xffff, 0, nullptr, nullptr, nullptr, nullptr},
};
// A single record shared by both fake stages; neither stage's handler reads it.
const PixelParam kPixelRecord{4};

// Builds a one-stage chain of the given fake id. A failed Init is flagged by EXPECT, but the chain
// is still returned.
std::unique_ptr<ImageProcessChain> FakeChain(uint32_t id) {
    auto c = std::make_unique<ImageProcessChain>(kFakeStages);
    const StageDescriptor d{id, &kPixelRecord};
    EXPECT_TRUE(c->Init(1, &d));
    return c;
}

// Values are seed + i wrapping at 256, so buffers with different seeds differ byte by byte.
std::vector<uint8_t> Bytes(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i);
    return v;
}
// This is the expected output of fake stage 1 for the given input.
std::vector<uint8_t> Doubled(const std::vector<uint8_t>& v) {
    std::vector<uint8_t> d;
    for (uint8_t b : v) d.insert(d.end(), {b, b});
    return d;
}

// None of these values match any test page: width 999, size 12345, height 77. The tests can then
// tell which fields ImageProcessor rewrites and which it passes on unchanged.
Packet InfoPacket() {
    ImageInfoPayload info{};
    info.dwImageWidth = 999;
    info.dwImageSize = 12345;
    info.dwImageHeight = 77;
    info.dwBytesPerLine = 999;
    info.dwImageScanMode = 0;
    Packet p;
    p.h = Header(ImageInfoPacket, kImageInfoPayloadSize);
    // The payload is the struct's raw bytes, so its length is sizeof(ImageInfoPayload), and InfoOf
    // reads it back the same way.
    p.payload.assign(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + sizeof info);
    return p;
}
ImageInfoPayload InfoOf(const Packet& p) {
    ImageInfoPayload info{};
    EXPECT_EQ(p.payload.size(), sizeof info);
    // The copy happens only when the sizes match. A payload of the wrong length gives a zeroed
    // info together with a failed expectation.
    if (p.payload.size() == sizeof info) std::memcpy(&info, p.payload.data(), sizeof info);
    return info;
}

// A page as the IO thread sends it: image packets, info, end of page, release unit.
void AddPage(std::vector<Packet>* out, const std::vector<std::vector<uint8_t>>& packets, bool finished) {
    for (size_t i = 0; i < packets.size(); ++i) {
        Packet p;
        // Only the page's last image packet is marked last, and every packet's size equals its
        // effective size.
        p.h = ImageHeader(uint32_t(packets[i].size()), uint32_t(packets[i].size()), i + 1 == packets.size());
        p.payload = packets[i];
        out->push_back(std::move(p));
    }
    out->push_back(InfoPacket());
    out->push_back({Header(EopPacket), {}});
    out->push_back({ReleaseUnit(finished), {}});
}
// An ASSERT inside this void helper returns only from the helper, not from the calling test.
void Send(Pipe& pipe, const std::vector<Packet>& packets) {
    for (const Packet& p : packets) ASSERT_TRUE(WritePacket(pipe, p.h, p.payload.data()));
}

// Common settings: 8-bit gray with 4 pixels and 4 bytes per line, and a 4096-byte work area. Tests
// change the line size where their output lines differ.
ImageProcessSettings Settings(ImageProcessVariant v) {
    ImageProcessSettings s;
    s.variant = v;
    s.pixelNum = 4;
    s.bytesPerLine = 4;
    s.scanMode = kModeGray;
    s.bitsPerPixel = 8;
    s.workAreaSize = 4096;
    return s;
}

// Only image packets contribute, so info, end-of-page and release-unit packets add nothing to the
// result.
std::vector<uint8_t> ImageBytes(const std::vector<Packet>& ps) {
    std::vector<uint8_t> v;
    for (const Packet& p : ps)
        if (IsImagePacket(p.h)) v.insert(v.end(), p.payload.begin(), p.payload.end());
    return v;
}
std::vector<uint32_t> Types(const std::vector<Packet>& ps) {
    std::vector<uint32_t> t;
    for (const Packet& p : ps) t.push_back(p.h.type);
    return t;
}
}  // namespace

TEST(ImageProcessVariantChoice, RearStreamDecides) {
    struct Case { bool irUv, duplex, rearPackets; ImageProcessVariant v; };
    const Case cases[] = {
        {true, false, false, ImageProcessVariant::IrUv},
        {false, false, false, ImageProcessVariant::Simplex},
        {false, true, true, ImageProcessVariant::Alternating},   // kinds 6 and 7, per-side JPEG pipes
        {false, true, false, ImageProcessVariant::Duplex},       // raw rear bytes
    };
    // The rear stream's form chooses between the two duplex variants: rear packets give
    // Alternating and raw rear bytes give Duplex.
    for (const Case& c : cases) EXPECT_EQ(SelectImageProcessVariant(c.irUv, c.duplex, c.rearPackets), c.v);
}

TEST(ImageProcessor, SimplexInfoReportsTheProcessedPage) {
    auto in = MakePipe(1 << 20), out = MakePipe(1 << 20);
    auto chain = FakeChain(1);
    std::vector<Packet> stream;
    const auto a = Bytes(8, 1), b = Bytes(12, 40), c = Bytes(4, 90);
    AddPage(&stream, {a, b}, false);
    AddPage(&stream, {c}, true);
    // Bytes past the effective size fill the device's read unit: they are no image.
    stream[1].payload.resize(16, 0xAB);
    // dwSize grows to 16 while the effective size stays 12. The chain therefore sees 8 + 12 = 20
    // device bytes and doubles them to 40.
    stream[1].h.dwSize = 16;
    Send(*in, stream);
    ImageProcessSettings s = Settings(ImageProcessVariant::Simplex);
    s.pixelNum = 8;
    s.bytesPerLine = 8;
    // Only the front chain is given; the other pointers and the cancel callback are null.
    ImageProcessor p(s, chain.get(), nullptr, nullptr, nullptr);
    // Run takes two-slot arrays ordered front then rear, and simplex leaves the rear slot null.
    Pipe* const ins[2] = {in.get(), nullptr};
    Pipe* const outs[2] = {out.get(), nullptr};
    ASSERT_TRUE(p.Run(ins, outs));
    const auto first = testpackets::ReadSheet(*out);
    ASSERT_EQ(Types(first), (std::vector<uint32_t>{ImagePacket, ImagePacket, ImageInfoPacket, EopPacket,
                                                   ReleaseUnitPacket}));
    EXPECT_EQ(first[0].payload, Doubled(a));
    EXPECT_EQ(first[1].payload, Doubled(b));
    EXPECT_EQ(first[1].h.blLastImagePacket, 1);
    const ImageInfoPayload info = InfoOf(first[2]);
    EXPECT_EQ(+info.dwImageSize, 40u);    // the chain's bytes, not the device's 20
    // Height is the output bytes divided by bytesPerLine, 40 / 8 = 5. Width and bytes per line
    // come from the settings and replace the input info's 999.
    EXPECT_EQ(+info.dwImageHeight, 5u);
    EXPECT_EQ(+info.dwImageWidth, 8u);
    EXPECT_EQ(+info.dwBytesPerLine, 8u);
    const auto second = testpackets::ReadSheet(*out);
    EXPECT_EQ(ImageBytes(second), Doubled(c));
    EXPECT_EQ(+InfoOf(second[1]).dwImageSize, 8u);   // the count restarts each page
    EXPECT_EQ(second.back().h.blJobFinished, 1);
}

TEST(ImageProcessor, LargeOutputGoesInPacketsOfWholeLinesWithinTheBound) {
    auto in = MakePipe(1 << 20), out = MakePipe(1 << 20);
    auto chain = FakeChain(1);
    std::vector<Packet> stream;
    const auto a = Bytes(30, 3);   // 60 bytes out: lines of 6
    AddPage(&stream, {a}, true);
    // The message is set on the only input packet, which is also the page's last.
    stream[0].h.lMessageStatusLong = -2033;
    Send(*in, stream);
    ImageProcessSettings s = Settings(ImageProcessVariant::Simplex);
    s.bytesPerLine = 6;
    // The 20-byte bound is not a multiple of the 6-byte line, so each packet holds three whole
    // lines, 18 bytes, and 60 = 18 + 18 + 18 + 6.
    s.packetBound = 20;
    ImageProcessor p(s, chain.get(), nullptr, nullptr, nullptr);
    Pipe* const ins[2] = {in.get(), nullptr};
    Pipe* const outs[2] = {out.get(), nullptr};
    ASSERT_TRUE(p.Run(ins, outs));
    const auto got = testpackets::ReadSheet(*out);
    std::vector<uint32_t> sizes;
    for (const Packet& q : got)
        if (IsImagePacket(q.h)) {
            sizes.push_back(+q.h.dwSize);
            EXPECT_EQ(+q.h.dwEffectiveSize, +q.h.dwSize);
        }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{18, 18, 18, 6}));
    EXPECT_EQ(ImageBytes(got), Doubled(a));
    // The page end and the message travel on the last piece only.
    EXPECT_EQ(got[2].h.blLastImagePacket, 0);
    EXPECT_EQ(+got[2].h.lMessageStatusLong, 0);
    EXPECT_EQ(got[3].h.blLastImagePacket, 1);
    EXPECT_EQ(+got[3].h.lMessageStatusLong, -2033);
}

TEST(ImageProcessor, ChainFailureGivesOneErrorPacketAndTheEndsStillFlow) {
    auto in = MakePipe(1 << 20), out = MakePipe(1 << 20);
    // Chain 2 copies, so its output equals its input unless a block starts with 0xEE.
    auto chain = FakeChain(2);
    std::vector<Packet> stream;
    std::vector<uint8_t> bad = Bytes(8, 0);
    // The page's first block fails; the good second block that follows must then produce no image
    // of its own.
    bad[0] = 0xEE;
    AddPage(&stream, {bad, Bytes(8, 5)}, false);
    AddPage(&stream, {Bytes(8, 9)}, true);
    Send(*in, stream);
    ImageProcessor p(Settings(ImageProcessVariant::Simplex), chain.get(), nullptr, nullptr, nullptr);
    Pipe* const ins[2] = {in.get(), nullptr};
    Pipe* const outs[2] = {out.get(), nullptr};
    ASSERT_TRUE(p.Run(ins, outs));
    const auto first = testpackets::ReadSheet(*out);
    // Page 1 yields a single image-typed packet, and that packet is the error.
    ASSERT_EQ(Types(first), (std::vector<uint32_t>{ImagePacket, ImageInfoPacket, EopPacket, ReleaseUnitPacket}));
    EXPECT_TRUE(IsErrorPacket(first[0].h));
    EXPECT_EQ(+first[0].h.lStatusLong, -2042);
    const auto second = testpackets::ReadSheet(*out);
    // Page 2 has a good block yet yields no image packet; only its info, end of page and release
    // unit remain.
    EXPECT_EQ(Types(second), (std::vector<uint32_t>{ImageInfoPacket, EopPacket, ReleaseUnitPacket}));
}

// A continuous job goes on past a failed page: once the chain has failed, no later page can
// be made, so each one carries the failure instead of arriving empty (as a success).
TEST(ImageProcessor, ContinuousChainFailureFailsEveryLaterPage) {
    auto in = MakePipe(1 << 20), out = MakePipe(1 << 20);
    auto chain = FakeChain(2);
    std::vector<uint8_t> bad = Bytes(8, 0);
    bad[0] = 0xEE;
    // Continuous pages: images, info, end of page; one release unit at the job's end.
    std::vector<Packet> stream;
    // Four pages, the second of them bad. Each page ends with end of page, and there is no release
    // unit until the job's end.
    for (const std::vector<uint8_t>& page : {Bytes(8, 1), bad, Bytes(8, 2), Bytes(8, 3)}) {
        stream.push_back({ImageHeader(8, 8, true), page});
        stream.push_back(InfoPacket());
        stream.push_back({Header(EopPacket), {}});
    }
    stream.push_back({ReleaseUnit(true), {}});
    Send(*in, stream);
    ImageProcessSettings s = Settings(ImageProcessVariant::Simplex);
    s.continuous = true;
    ImageProcessor p(s, chain.get(), nullptr, nullptr, nullptr);
    Pipe* const ins[2] = {in.get(), nullptr};
    Pipe* const outs[2] = {out.get(), nullptr};
    ASSERT_TRUE(p.Run(ins, outs));
    const auto got = testpackets::ReadSheet(*out, true);
    // Page 1 whole; page 2 its chain's error; pages 3 and 4 that error again, once each.
    ASSERT_EQ(Types(got), (std::vector<uint32_t>{ImagePacket, ImageInfoPacket, EopPacket,
                                                 ImagePacket, ImageInfoPacket, EopPacket,
                                                 ImageInfoPacket, ImagePacket, EopPacket,
                                                 ImageInfoPacket, ImagePacket, EopPacket, ReleaseUnitPacket}));
    EXPECT_EQ(got[0].payload, Bytes(8, 1));
    // The error packets sit at 3 on the failed page itself and at 7 and 10 on the later pages. On
    // those later pages the info comes before the error, the reverse of a normal page's order.
    for (size_t k : {3, 7, 10}) {
        EXPECT_TRUE(IsErrorPacket(got[k].h)) << k;
        EXPECT_EQ(+got[k].h.lStatusLong, -2042) << k;
    }
}

TEST(ImageProcessor, CancelSeenAtAReleaseUnitDropsLaterImages) {
    auto in = MakePipe(1 << 20), out = MakePipe(1 << 20);
    auto chain = FakeChain(1);
    std::vector<Packet> stream;
    AddPage(&stream, {Bytes(4, 1)}, false);
    AddPage(&stream, {Bytes(4, 2)}, true);
    Send(*in, stream);
    // The cancel callback always returns true. Page 1 still passes whole, while page 2, which
    // comes after the first release unit, loses its image.
    ImageProcessor p(Settings(ImageProcessVariant::Simplex), chain.get(), nullptr, nullptr, [] { return true; });
    Pipe* const ins[2] = {in.get(), nullptr};
    Pipe* const outs[2] = {out.get(), nullptr};
    ASSERT_TRUE(p.Run(ins, outs));
    // Page 1 comes through whole as image, info, end of page and release unit, four packets in
    // all.
    EXPECT_EQ(testpackets::ReadSheet(*out).size(), 4u);
    EXPECT_EQ(Types(testpackets::ReadSheet(*out)), (std::vector<uint32_t>{ImageInfoPacket, EopPacket, ReleaseUnitPacket}));
}

TEST(ImageProcessor, AlternatingRunsEachSidesPagesWithItsChain) {
    // Packet rear streams (EOF and packed duplex kinds): each side's page is a full stream.
    for (bool frontSaysFinished : {true, false}) {
        auto fin = MakePipe(1 << 20), rin = MakePipe(1 << 20), fout = MakePipe(1 << 20), rout = MakePipe(1 << 20);
        auto front = FakeChain(1), rear = FakeChain(1);
        std::vector<Packet> f, r;
        AddPage(&f, {Bytes(4, 1)}, false);
        // Rear page 1 holds 8 bytes against the front's 4, so its info size of 16 shows that the
        // rear chain keeps its own count.
        AddPage(&r, {Bytes(8, 2)}, false);
        AddPage(&f, {Bytes(4, 3)}, frontSaysFinished);
        AddPage(&r, {Bytes(4, 4)}, true);
        Send(*fin, f);
        Send(*rin, r);
        // Alternating takes both chains, and each side's input pipe goes through its own chain to
        // its own output pipe.
        ImageProcessor p(Settings(ImageProcessVariant::Alternating), front.get(), rear.get(), nullptr, nullptr);
        Pipe* const ins[2] = {fin.get(), rin.get()};
        Pipe* const outs[2] = {fout.get(), rout.get()};
        ASSERT_TRUE(p.Run(ins, outs));
        EXPECT_EQ(ImageBytes(testpackets::ReadSheet(*fout)), Doubled(Bytes(4, 1)));
        const auto rear1 = testpackets::ReadSheet(*rout);
        EXPECT_EQ(ImageBytes(rear1), Doubled(Bytes(8, 2)));
        // rear1 holds one image packet followed by the info, so index 1 is the info: 8 bytes
        // doubled give 16.
        EXPECT_EQ(+InfoOf(rear1[1]).dwImageSize, 16u);
        EXPECT_EQ(ImageBytes(testpackets::ReadSheet(*fout)), Doubled(Bytes(4, 3)));
        EXPECT_EQ(ImageBytes(testpackets::ReadSheet(*rout)), Doubled(Bytes(4, 4)));
    }
}

TEST(ImageProcessor, DuplexEqualisesTheSidesWithZeros) {
    struct Case {
        const char* name;
        uint32_t frontId, rearId;   // 1 doubles, 2 copies
    };
    // Front 1000 bytes short: its last packet grows by 1000 zero bytes. Rear short: the
    // zeros follow on the rear output in pieces of the read size.
    const Case cases[] = {{"front short", 2, 1}, {"rear short", 1, 2}};
    for (const Case& c : cases) {
        auto fin = MakePipe(1 << 20), rin = MakePipe(1 << 20), fout = MakePipe(1 << 20), rout = MakePipe(1 << 20);
        auto front = FakeChain(c.frontId), rear = FakeChain(c.rearId);
        std::vector<Packet> f;
        const auto a = Bytes(600, 1), b = Bytes(400, 7);
        AddPage(&f, {a, b}, true);
        Send(*fin, f);
        // The rear input is raw bytes with no packets, 600 then 400, matching the sizes of the
        // front's image packets.
        ASSERT_TRUE(rin->Write(600, Bytes(600, 11).data()));
        ASSERT_TRUE(rin->Write(400, Bytes(400, 13).data()));
        ImageProcessSettings s = Settings(ImageProcessVariant::Duplex);
        s.readSize = 256;
        ImageProcessor p(s, front.get(), rear.get(), nullptr, nullptr);
        Pipe* const ins[2] = {fin.get(), rin.get()};
        Pipe* const outs[2] = {fout.get(), rout.get()};
        ASSERT_TRUE(p.Run(ins, outs)) << c.name;
        const auto got = testpackets::ReadSheet(*fout);
        std::vector<uint8_t> frontWant = a;
        frontWant.insert(frontWant.end(), b.begin(), b.end());
        std::vector<uint8_t> rearWant = Bytes(600, 11);
        const auto r2 = Bytes(400, 13);
        rearWant.insert(rearWant.end(), r2.begin(), r2.end());
        if (c.frontId == 1) frontWant = Doubled(frontWant);
        else rearWant = Doubled(rearWant);
        (c.frontId == 1 ? rearWant : frontWant).resize(2000, 0);
        EXPECT_EQ(ImageBytes(got), frontWant) << c.name;
        // This is the front's second packet. When the front doubles it holds 400 × 2 = 800 bytes;
        // when the front copies it holds 400 bytes plus the 1000 bytes of padding, 1400.
        EXPECT_EQ(+got[1].h.dwSize, c.frontId == 1 ? 800u : 1400u) << c.name;
        std::vector<uint8_t> rearGot(2000);
        ASSERT_TRUE(rout->Read(2000, rearGot.data())) << c.name;
        EXPECT_EQ(rearGot, rearWant) << c.name;
        // The info comes from the front output (padding included), not zero.
        EXPECT_EQ(+InfoOf(got[2]).dwImageSize, 2000u) << c.name;
        // The height is 2000 padded bytes over 4 bytes per line, which gives 500.
        EXPECT_EQ(+InfoOf(got[2]).dwImageHeight, 500u) << c.name;
    }
}

TEST(ImageProcessor, IrUvPagesPassUnchangedAndNormalPagesAreProcessed) {
    auto in = MakePipe(1 << 20), out = MakePipe(1 << 20);
    auto chain = FakeChain(1);
    std::vector<Packet> stream;
    AddPage(&stream, {Bytes(4, 1)}, false);   // normal
    AddPage(&stream, {Bytes(4, 2)}, false);   // IR
    AddPage(&stream, {Bytes(4, 3)}, false);   // UV
    AddPage(&stream, {Bytes(4, 4)}, true);    // normal page of the next sheet
    Send(*in, stream);
    // Nothing in the packets marks the 2nd and 3rd pages as IR and UV; the IrUv variant alone
    // makes those two pass through unprocessed.
    ImageProcessor p(Settings(ImageProcessVariant::IrUv), chain.get(), nullptr, nullptr, nullptr);
    Pipe* const ins[2] = {in.get(), nullptr};
    Pipe* const outs[2] = {out.get(), nullptr};
    ASSERT_TRUE(p.Run(ins, outs));
    EXPECT_EQ(ImageBytes(testpackets::ReadSheet(*out)), Doubled(Bytes(4, 1)));
    const auto ir = testpackets::ReadSheet(*out);
    EXPECT_EQ(ImageBytes(ir), Bytes(4, 2));
    EXPECT_EQ(+InfoOf(ir[1]).dwImageSize, 12345u);   // the splitter's info stands
    EXPECT_EQ(ImageBytes(testpackets::ReadSheet(*out)), Bytes(4, 3));
    EXPECT_EQ(ImageBytes(testpackets::ReadSheet(*out)), Doubled(Bytes(4, 4)));
}

TEST(ImageProcessor, IrOrUvAloneIsAPlainPageOfTheFrontChain) {
    // An IR-only or UV-only job has no IR/UV pages beside normal ones: its pages are cut
    // and scaled by the front chain like gray, in every variant but the IR/UV one.
    for (uint32_t mode : {kModeIR, kModeUV}) {
        auto in = MakePipe(1 << 20), out = MakePipe(1 << 20);
        auto chain = FakeChain(1);
        std::vector<Packet> stream;
        AddPage(&stream, {Bytes(4, 1)}, false);
        AddPage(&stream, {Bytes(8, 2)}, true);
        Send(*in, stream);
        ImageProcessSettings s = Settings(ImageProcessVariant::Simplex);
        // Only the scan mode changes, and the Simplex variant still runs both pages through the
        // chain.
        s.scanMode = mode;
        ImageProcessor p(s, chain.get(), nullptr, nullptr, nullptr);
        Pipe* const ins[2] = {in.get(), nullptr};
        Pipe* const outs[2] = {out.get(), nullptr};
        ASSERT_TRUE(p.Run(ins, outs));
        EXPECT_EQ(ImageBytes(testpackets::ReadSheet(*out)), Doubled(Bytes(4, 1))) << mode;
        const auto second = testpackets::ReadSheet(*out);
        EXPECT_EQ(ImageBytes(second), Doubled(Bytes(8, 2))) << mode;
        // The 8 input bytes doubled give 16, so the info is rewritten as it is for any processed
        // page.
        EXPECT_EQ(+InfoOf(second[1]).dwImageSize, 16u) << mode;
    }
}

TEST(ImageProcessor, EnlargingChainsGiveTheLinesTheyHoldAtThePageEnd) {
    // Bilinear 2x in both directions (unknown length: lines by the fraction). A block's last
    // output line needs the next block's first line; the page's last one comes with the
    // packet marked last, or (packets that do not say, as decoded JPEG) before the page's
    // information. Either way each side is the whole-page scale and the info counts it.
    const ScaleParam rec{4, 0xFFFFFFFFu, 8, 0xFFFFFFFFu, {2, 1}, 8, 1};
    const StageDescriptor d{kStageBilinearScale, &rec};
    const std::vector<uint8_t> front = Bytes(40, 3), rear = Bytes(40, 101);   // 10 lines of 4
    // The reference is the same one-stage chain fed the whole page in one Run. The block-by-block
    // runs below must match its output byte for byte.
    auto wholePage = [&](const std::vector<uint8_t>& page) {
        ImageProcessChain c;
        const uint8_t* o = nullptr;
        uint32_t n = 0;
        EXPECT_TRUE(c.Init(1, &d) && c.PageStart() && c.Run(page.data(), uint32_t(page.size()), &o, &n));
        return std::vector<uint8_t>(o, o + n);
    };
    const std::vector<uint8_t> frontWant = wholePage(front), rearWant = wholePage(rear);
    // 40 input bytes, 10 lines of 4, scale 2x each way to 20 lines of 8, which is 160 bytes.
    ASSERT_EQ(frontWant.size(), 160u);
    for (bool duplex : {false, true}) {
        for (bool marked : {true, false}) {
            SCOPED_TRACE(testing::Message() << (duplex ? "duplex" : "simplex") << (marked ? ", last marked" : ""));
            auto fin = MakePipe(1 << 20), rin = MakePipe(1 << 20), fout = MakePipe(1 << 20), rout = MakePipe(1 << 20);
            ImageProcessChain frontChain, rearChain;
            ASSERT_TRUE(frontChain.Init(1, &d) && rearChain.Init(1, &d));
            std::vector<Packet> stream;
            std::vector<std::vector<uint8_t>> blocks;
            // The page is cut into blocks of 12, 12, 12 and 4 bytes, so scaled lines have to carry
            // across the block edges.
            for (size_t at = 0; at < front.size(); at += 12)
                blocks.emplace_back(front.begin() + at, front.begin() + std::min<size_t>(at + 12, front.size()));
            AddPage(&stream, blocks, true);
            // Image packets come first in the stream, so this index is the last image packet;
            // clearing its mark leaves the held line to be given out before the info.
            if (!marked) stream[blocks.size() - 1].h.blLastImagePacket = 0;
            Send(*fin, stream);
            ASSERT_TRUE(rin->Write(uint32_t(rear.size()), rear.data()));
            ImageProcessSettings s = Settings(duplex ? ImageProcessVariant::Duplex : ImageProcessVariant::Simplex);
            // Output lines are 8 bytes after scaling, so the info height comes out 160 / 8 = 20.
            s.pixelNum = s.bytesPerLine = 8;
            ImageProcessor p(s, &frontChain, duplex ? &rearChain : nullptr, nullptr, nullptr);
            Pipe* const ins[2] = {fin.get(), duplex ? rin.get() : nullptr};
            Pipe* const outs[2] = {fout.get(), duplex ? rout.get() : nullptr};
            ASSERT_TRUE(p.Run(ins, outs));
            const auto got = testpackets::ReadSheet(*fout);
            EXPECT_EQ(ImageBytes(got), frontWant);
            // Counting back from the end of the sheet: release unit, end of page, then the info.
            const Packet& info = got[got.size() - 3];
            ASSERT_EQ(+info.h.type, uint32_t(ImageInfoPacket));
            EXPECT_EQ(+InfoOf(info).dwImageSize, 160u);
            EXPECT_EQ(+InfoOf(info).dwImageHeight, 20u);
            if (!duplex) continue;
            // The rear pipe must hold exactly the scaled page, with no line left out or given out
            // twice.
            ASSERT_EQ(rout->GetSizes().data, int64_t(rearWant.size()));
            std::vector<uint8_t> rearGot(rearWant.size());
            ASSERT_TRUE(rout->Read(uint32_t(rearGot.size()), rearGot.data()));
            EXPECT_EQ(rearGot, rearWant);
        }
    }
}

TEST(ImageProcessor, ImageInfoTypeFollowsTheApplicationsForm) {
    struct Case { uint32_t mode, bits, before, after; };
    const Case cases[] = {
        {kModeGray, 8, 77, ImageTypeBits(kModeGray, 8)},
        {kModeColor, 24, 77, ImageTypeBits(kModeColor, 24)},
        {kModeLineart, 1, 77, ImageTypeBits(kModeLineart, 1)},
        {kModeGray, 12, 77, 77},   // a depth the mode does not have keeps the packet's value
        {9, 8, 77, 0},
    };
    for (const Case& c : cases) {
        ImageInfoPayload info{};
        info.dwImageScanMode = c.before;
        // Width and bytes per line are written whatever the mode; only the type depends on the
        // mode and depth pair, and mode 9 gives 0 where the unmatched depth keeps 77.
        UpdateImageInfo(&info, 10, 12, c.mode, c.bits);
        EXPECT_EQ(+info.dwImageScanMode, c.after) << c.mode << "/" << c.bits;
        EXPECT_EQ(+info.dwImageWidth, 10u);
        EXPECT_EQ(+info.dwBytesPerLine, 12u);
    }
}
