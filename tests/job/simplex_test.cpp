// Sheets through StartJob and the IO thread, read from the IO pipes: the exact commands the
// scanner receives and the packets the pipes carry.
#include <utility>
#include "job_fixture.h"
#include "job/job_state.h"

using namespace jobtest;

namespace {
std::vector<std::string> Repeat(const std::string& s, size_t n) { return std::vector<std::string>(n, s); }
std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The job's set-up up to the first sheet: StartJob, then the IO thread's own set-up
// (the calibration information, which needs no calibration, and three gamma tables of
// 256 entries for a line-art page).
std::vector<std::string> SetupCommands(bool duplex) {
    std::vector<std::string> c = {"RESERVE 2", "MEDIA 5", "READ A0 5", "WINDOW 96"};
    if (duplex) c.push_back("READ B2 7");
    c.push_back("READ 60 36");
    for (int k = 0; k < 3; ++k) c.push_back("SEND 81 264");
    return c;
}
}  // namespace

TEST_F(JobTest, SimplexSheetCommandsAndPackets) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    const uint32_t pixels = 2544, lines = 1000, B = pixels / 8;
    ASSERT_TRUE(Start(LineartRecord(pixels, lines))) << ctx.lLastStatus;
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 0);
    EXPECT_EQ(JobPipesOf(ctx).frontRead, JobPipesOf(ctx).frontIo);
    const uint32_t block = JobStateOf(&std::as_const(ctx)).dwAlignedReadSize;
    ASSERT_GT(block, 0u);
    EXPECT_EQ(block % B, 0u) << "blocks carry whole lines";
    const uint32_t page = B * lines, full = page / block, rest = page % block;

    std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_EQ(sheet.size(), full + (rest ? 1 : 0) + 3);
    for (size_t k = 0; k + 3 < sheet.size(); ++k) {
        const PacketHeader& h = sheet[k].h;
        EXPECT_EQ(h.type, uint32_t(ImagePacket));
        EXPECT_EQ(h.dwSize, k < full ? block : rest);
        EXPECT_EQ(h.dwEffectiveSize, h.dwSize);
        EXPECT_EQ(h.blLastImagePacket, k + 4 == sheet.size() ? 1 : 0);
        EXPECT_EQ(h.bADFStatus, 1);
    }
    const Packet& info = sheet[sheet.size() - 3];
    ASSERT_EQ(info.h.type, uint32_t(ImageInfoPacket));
    ImageInfoPayload facts;
    std::memcpy(&facts, info.payload.data(), sizeof facts);
    EXPECT_EQ(uint32_t(facts.dwImageWidth), pixels);
    EXPECT_EQ(uint32_t(facts.dwImageHeight), lines);
    EXPECT_EQ(uint32_t(facts.dwBytesPerLine), B);
    EXPECT_EQ(sheet[sheet.size() - 2].h.type, uint32_t(EopPacket));
    EXPECT_EQ(sheet[sheet.size() - 2].h.lMessageStatusLong, 0);
    const PacketHeader& ru = sheet.back().h;
    EXPECT_EQ(ru.type, uint32_t(ReleaseUnitPacket));
    EXPECT_EQ(ru.blJobFinished, 1);   // "No paper in ADF"
    EXPECT_EQ(ru.bADFStatus, 0);
    EXPECT_EQ(ru.lStatusLong, 0);
    EXPECT_EQ(ImageBytes(sheet), Expected(0, 0, pixels, 1, lines));

    EXPECT_TRUE(EndReadJob());
    std::vector<std::string> reads = Repeat("READ 00 " + std::to_string(block), full);
    if (rest) reads.push_back("READ 00 " + std::to_string(rest));
    EXPECT_EQ(Commands(), Cat({SetupCommands(false), {"RESERVE 0"}, reads, {"RELEASE 0", "MEDIA 5", "RELEASE 2"}}));
}

TEST_F(JobTest, BatchSheetsFollowAndLaterSheetsSetUpAgain) {
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg);
    const uint32_t pixels = 1024, lines = 100, B = pixels / 8;
    ASSERT_TRUE(Start(LineartRecord(pixels, lines))) << ctx.lLastStatus;
    std::vector<Packet> first = ReadSheet(*JobPipesOf(ctx).frontIo);
    std::vector<Packet> second = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first.back().h.blJobFinished, 0);
    EXPECT_EQ(first.back().h.bADFStatus, 1);
    EXPECT_EQ(second.back().h.blJobFinished, 1);
    EXPECT_EQ(ImageBytes(first), Expected(0, 0, pixels, 1, lines));
    EXPECT_EQ(ImageBytes(second), Expected(1, 0, pixels, 1, lines));
    const uint32_t blockSize = JobStateOf(&std::as_const(ctx)).dwAlignedReadSize;
    EXPECT_TRUE(EndReadJob());
    // The scanner keeps neither window nor gamma (inquiry byte 88): both again before sheet 2,
    // and the calibration check the model runs before every sheet.
    const uint32_t block = blockSize, page = B * lines;
    std::vector<std::string> reads = Repeat("READ 00 " + std::to_string(block), page / block);
    if (page % block) reads.push_back("READ 00 " + std::to_string(page % block));
    EXPECT_EQ(Commands(), Cat({SetupCommands(false), {"RESERVE 0"}, reads, {"RELEASE 0", "MEDIA 5", "WINDOW 96"},
                               Repeat("SEND 81 264", 3), {"READ 60 36", "RESERVE 0"}, reads,
                               {"RELEASE 0", "MEDIA 5", "RELEASE 2"}}));
}

// A rear-only job is one-sided: its reads are the device's rear side, its pages the rear
// sides of the sheets, each read whole into the front pipe.
TEST_F(JobTest, RearOnlySheetsAreTheBackSides) {
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg);
    const uint32_t pixels = 1024, lines = 300;
    ASSERT_TRUE(Start(LineartRecord(pixels, lines, 5))) << ctx.lLastStatus;
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 0);
    EXPECT_EQ(JobDuplexKind(ctx), DuplexKind::RearOnly);
    EXPECT_FALSE(JobDuplex(ctx).duplex);
    for (uint32_t sheet = 0; sheet < 2; ++sheet) {
        SCOPED_TRACE(sheet);
        std::vector<Packet> packets = ReadSheet(*JobPipesOf(ctx).frontIo);
        ASSERT_GE(packets.size(), 4u);
        EXPECT_EQ(packets[packets.size() - 2].h.type, uint32_t(EopPacket));
        EXPECT_EQ(packets.back().h.type, uint32_t(ReleaseUnitPacket));
        EXPECT_EQ(packets.back().h.lStatusLong, 0);
        EXPECT_EQ(packets.back().h.blJobFinished, sheet == 1 ? 1 : 0);
        EXPECT_EQ(ImageBytes(packets), Expected(sheet, 1, pixels, 1, lines));
    }
    EXPECT_TRUE(EndReadJob());
}

TEST_F(JobTest, PackedDuplexSheetAlternatesSides) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    cfg.duplexMode = 7;
    Open(cfg);
    const uint32_t pixels = 1024, lines = 200, B = pixels / 8;
    ASSERT_TRUE(Start(LineartRecord(pixels, lines, 4))) << ctx.lLastStatus;
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 4);
    EXPECT_EQ(JobDuplexKind(ctx), DuplexKind::Packed);
    const uint32_t block = JobStateOf(&std::as_const(ctx)).dwAlignedReadSize, page = B * lines;
    ASSERT_LT(block, page);
    std::vector<Packet> front = ReadSheet(*JobPipesOf(ctx).frontIo);
    std::vector<Packet> rear = ReadSheet(*JobPipesOf(ctx).rearIo);
    EXPECT_EQ(ImageBytes(front), Expected(0, 0, pixels, 1, lines));
    EXPECT_EQ(ImageBytes(rear), Expected(0, 1, pixels, 1, lines));
    for (const auto* side : {&front, &rear}) {
        ASSERT_GE(side->size(), 4u);
        EXPECT_EQ((*side)[side->size() - 3].h.type, uint32_t(ImageInfoPacket));
        EXPECT_EQ((*side)[side->size() - 2].h.type, uint32_t(EopPacket));
        EXPECT_EQ(side->back().h.type, uint32_t(ReleaseUnitPacket));
        EXPECT_EQ(side->back().h.blJobFinished, 1);
        // The page ends inside the last block: the packet is a whole block, its valid part less.
        const PacketHeader& last = (*side)[side->size() - 4].h;
        EXPECT_EQ(last.dwSize, block);
        EXPECT_EQ(last.dwEffectiveSize, page % block ? page % block : block);
    }
    EXPECT_TRUE(EndReadJob());
    // Front and rear chunks alternate, each READ a whole block; the side that ends first
    // leaves the other to finish alone.
    const size_t perSide = (page + block - 1) / block;
    EXPECT_EQ(Commands(), Cat({SetupCommands(true), {"RESERVE 0"}, Repeat("READ 00 " + std::to_string(block), 2 * perSide),
                               {"RELEASE 0", "MEDIA 5", "RELEASE 2"}}));
}

// The front page ends for the application where the front side ends, by its page end or
// by an end of file; the application's end of that page leaves the rear side to be read
// whole, whenever the IO thread learns of it.
TEST_F(JobTest, PackedDuplexFrontPageEndLeavesTheRearSideWhole) {
    struct Case {
        const char* name;
        const char* fault;   // how the scanner ends the front side
        int32_t sideEnd;
        uint32_t frontEnd;   // the front pipe's end packet
    } cases[] = {
        {"end of page", "", RZ_EVENT_END_OF_PAGE, EopPacket},
        {"end of file", "eof sheet=0", RZ_EVENT_END_OF_FILE, EofPacket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        sim::ScannerConfig cfg;
        cfg.sheets = 1;
        cfg.duplexMode = 7;
        Open(cfg);
        std::string why;
        if (*c.fault) {
            ASSERT_TRUE(vs->InjectFault(c.fault, &why)) << why;
        }
        // The application's front page ends at the READ that ends the front side, as EndPage
        // passes it on once the application has the page's end: the latest moment a loaded
        // machine gives.
        const int32_t sideEnd = c.sideEnd;
        PageOneEndedAtRead* hooked = new PageOneEndedAtRead(
            &ctx, [sideEnd](uint16_t, bool ok, int32_t lastError) { return !ok && lastError == sideEnd; });
        ctx.pIo.release();
        delete io;
        io = hooked;
        ctx.pIo.reset(io);
        ASSERT_TRUE(hooked->InitializeDevice(record));
        const uint32_t pixels = 1024, lines = 200;
        ASSERT_TRUE(Start(LineartRecord(pixels, lines, 4))) << ctx.lLastStatus;
        ASSERT_EQ(JobDuplexKind(ctx), DuplexKind::Packed);
        ASSERT_LT(JobStateOf(&std::as_const(ctx)).dwAlignedReadSize, pixels / 8 * lines);
        const std::vector<Packet> front = ReadSheet(*JobPipesOf(ctx).frontIo);
        const std::vector<Packet> rear = ReadSheet(*JobPipesOf(ctx).rearIo);
        // Each side's image bytes up to its first end, then its image information and end.
        auto side = [](const std::vector<Packet>& packets, std::vector<uint32_t>* ends) {
            std::vector<Packet> page;
            for (const Packet& p : packets) {
                if (p.h.type == ImagePacket && ends->empty()) page.push_back(p);
                else if (p.h.type != ImagePacket) ends->push_back(p.h.type);
            }
            return ImageBytes(page);
        };
        std::vector<uint32_t> frontEnds, rearEnds;
        const std::vector<uint8_t> frontPage = side(front, &frontEnds), rearPage = side(rear, &rearEnds);
        EXPECT_TRUE(frontPage == Expected(0, 0, pixels, 1, lines)) << frontPage.size() << " front bytes";
        EXPECT_TRUE(rearPage == Expected(0, 1, pixels, 1, lines)) << rearPage.size() << " rear bytes: not whole";
        ASSERT_GE(frontEnds.size(), 2u);
        EXPECT_EQ(frontEnds[0], uint32_t(ImageInfoPacket));
        EXPECT_EQ(frontEnds[1], c.frontEnd);
        EXPECT_EQ(rearEnds, (std::vector<uint32_t>{ImageInfoPacket, EopPacket, ReleaseUnitPacket}));
        ASSERT_FALSE(front.empty());
        EXPECT_EQ(front.back().h.type, uint32_t(ReleaseUnitPacket));
        EXPECT_EQ(front.back().h.lStatusLong, 0);
        EXPECT_TRUE(EndReadJob());
    }
}

TEST_F(JobTest, PageEndInsideABlockOfAnUnknownLengthPage) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    const uint32_t pixels = 1024, B = pixels / 8;
    ScanParameter p = LineartRecord(pixels, -1);
    p.Length = 250;   // the scanner finds a 250-line page
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).blUnknownLength, 1u);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).llPageImageSize, 0x400000);
    const uint32_t block = JobStateOf(&std::as_const(ctx)).dwAlignedReadSize, page = B * 250;
    ASSERT_NE(page % block, 0u);
    std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_GE(sheet.size(), 4u);
    const Packet& last = sheet[sheet.size() - 4];
    EXPECT_EQ(last.h.type, uint32_t(ImagePacket));
    EXPECT_EQ(last.h.dwSize, page % block);   // what the page end left valid
    EXPECT_EQ(last.h.dwEffectiveSize, page % block);
    EXPECT_EQ(last.h.blLastImagePacket, 1);
    for (size_t k = 0; k + 4 < sheet.size(); ++k) EXPECT_EQ(sheet[k].h.dwSize, block);
    ImageInfoPayload facts;
    ASSERT_EQ(sheet[sheet.size() - 3].payload.size(), sizeof facts);
    std::memcpy(&facts, sheet[sheet.size() - 3].payload.data(), sizeof facts);
    EXPECT_EQ(uint32_t(facts.dwImageHeight), 250u);
    EXPECT_EQ(sheet[sheet.size() - 2].h.type, uint32_t(EopPacket));
    EXPECT_EQ(ImageBytes(sheet), Expected(0, 0, pixels, 1, 250));
    EXPECT_TRUE(EndReadJob());
    // Every READ asks for a whole block: only the scanner knows where the page ends.
    for (const std::string& c : Commands())
        if (c.rfind("READ 00", 0) == 0) {
            EXPECT_EQ(c, "READ 00 " + std::to_string(block));
        }
}

TEST_F(JobTest, EofDuplexSheetSendsEachSideToItsPipe) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    cfg.duplexMode = 6;
    Open(cfg);
    const uint32_t pixels = 1024, lines = 200;
    ASSERT_TRUE(Start(LineartRecord(pixels, lines, 4))) << ctx.lLastStatus;
    EXPECT_EQ(JobDuplexKind(ctx), DuplexKind::Eof);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 4);
    std::vector<Packet> front = ReadSheet(*JobPipesOf(ctx).frontIo);
    std::vector<Packet> rear = ReadSheet(*JobPipesOf(ctx).rearIo);
    EXPECT_EQ(ImageBytes(front), Expected(0, 0, pixels, 1, lines));
    EXPECT_EQ(ImageBytes(rear), Expected(0, 1, pixels, 1, lines));
    auto types = [](const std::vector<Packet>& v) {
        std::vector<uint32_t> t;
        for (const Packet& p : v)
            if (p.h.type != ImagePacket) t.push_back(p.h.type);
        return t;
    };
    EXPECT_EQ(types(front), (std::vector<uint32_t>{ImageInfoPacket, EofPacket, ReleaseUnitPacket}));
    EXPECT_EQ(types(rear), (std::vector<uint32_t>{ImageInfoPacket, EopPacket, ReleaseUnitPacket}));
    EXPECT_EQ(front.back().h.blJobFinished, 1);
    EXPECT_EQ(rear.back().h.blJobFinished, 1);
    EXPECT_TRUE(EndReadJob());
}

TEST_F(JobTest, BothSidesInOneReadPairRearBytesWithFrontPackets) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    cfg.duplexMode = 0;
    Open(cfg);
    const uint32_t pixels = 1024, lines = 200, B = pixels / 8;
    ASSERT_TRUE(Start(LineartRecord(pixels, lines, 4))) << ctx.lLastStatus;
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 4);
    std::vector<Packet> front = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_FALSE(front.empty());
    EXPECT_EQ(ImageBytes(front), Expected(0, 0, pixels, 1, lines));
    // The rear pipe carries the rear side's bytes without headers, one run per front packet.
    uint64_t rearBytes = 0;
    for (const Packet& p : front)
        if (IsImagePacket(p.h)) rearBytes += p.h.dwSize;
    std::vector<uint8_t> rear(rearBytes);
    ASSERT_TRUE(JobPipesOf(ctx).rearIo->Read(uint32_t(rear.size()), rear.data()));
    rear.resize(size_t(B) * lines);
    EXPECT_EQ(rear, Expected(0, 1, pixels, 1, lines));
    EXPECT_TRUE(EndReadJob());
    // Each block is a front READ and a rear READ of the same size.
    const std::vector<std::string> c = Commands();
    size_t reads = 0;
    for (const std::string& s : c) reads += s.rfind("READ 00", 0) == 0;
    EXPECT_EQ(reads % 2, 0u);
}

TEST_F(JobTest, AlternatingKindsReadEachSideAsItsOwnPass) {
    for (uint8_t kind : {4, 5}) {
        SCOPED_TRACE(int(kind));
        sim::ScannerConfig cfg;
        cfg.sheets = 1;
        cfg.duplexMode = kind;
        Open(cfg);
        const uint32_t pixels = 1024, lines = 100, B = pixels / 8;
        ASSERT_TRUE(Start(LineartRecord(pixels, lines, 4))) << ctx.lLastStatus;
        EXPECT_EQ(JobStateOf(&std::as_const(ctx)).byThreadPlan, 0) << "the sides come one after the other in one pipe";
        std::vector<Packet> front = ReadSheet(*JobPipesOf(ctx).frontIo);
        std::vector<Packet> rear = ReadSheet(*JobPipesOf(ctx).frontIo);
        EXPECT_EQ(ImageBytes(front), Expected(0, 0, pixels, 1, lines));
        EXPECT_EQ(ImageBytes(rear), Expected(0, 1, pixels, 1, lines));
        EXPECT_EQ(front.back().h.blJobFinished, 0);
        EXPECT_EQ(rear.back().h.blJobFinished, 1);
        const uint32_t block = JobStateOf(&std::as_const(ctx)).dwAlignedReadSize;
        EXPECT_TRUE(EndReadJob());
        std::vector<std::string> reads = Repeat("READ 00 " + std::to_string(block), B * lines / block);
        if ((B * lines) % block) reads.push_back("READ 00 " + std::to_string((B * lines) % block));
        // Kind 4 releases the unit after the front side; neither reserves before the rear.
        std::vector<std::string> afterFront = kind == 4 ? std::vector<std::string>{"RELEASE 0"}
                                                        : std::vector<std::string>{};
        EXPECT_EQ(Commands(), Cat({SetupCommands(true), {"RESERVE 0"}, reads, afterFront, reads,
                                   {"RELEASE 0", "MEDIA 5", "RELEASE 2"}}));
        Restart();
    }
}

TEST_F(JobTest, ContinuousPagesFollowInOnePassWithTheirCarriedStarts) {
    sim::ScannerConfig cfg;
    cfg.sheets = 3;
    Open(cfg);
    const uint32_t pixels = 1024, lines = 300;
    ScanParameter p = LineartRecord(pixels, lines);
    p.CtrlMode = 4;   // continuous
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).blContinuousScan, 1u);
    std::vector<Packet> all = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().h.type, uint32_t(ReleaseUnitPacket));
    EXPECT_EQ(all.back().h.blJobFinished, 1);
    // Split at the page ends: each page is the sheet's whole front side.
    std::vector<std::vector<Packet>> pages(1);
    for (const Packet& k : all) {
        pages.back().push_back(k);
        if (k.h.type == EopPacket) pages.emplace_back();
    }
    ASSERT_EQ(pages.size(), 4u);   // three pages and the release-unit packet
    for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(ImageBytes(pages[s]), Expected(s, 0, pixels, 1, lines)) << s;
    EXPECT_EQ(pages[3].size(), 1u);
    EXPECT_TRUE(EndReadJob());
    const std::vector<std::string> c = Commands();
    size_t reserves = 0, media = 0;
    for (const std::string& s : c) {
        reserves += s == "RESERVE 0";
        media += s == "MEDIA 5";
    }
    EXPECT_EQ(reserves, 1u) << "one pass";
    EXPECT_EQ(media, 1u + 3u) << "the job's check and one per page end";
}
