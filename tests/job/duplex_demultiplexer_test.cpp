#include "job/duplex_demultiplexer.h"

#include <numeric>

#include "stream_fixture.h"

using namespace splittest;

namespace {
// A page of one side: distinct bytes per side so a swapped piece shows.
std::vector<uint8_t> SidePage(uint32_t bytes, uint8_t side) {
    std::vector<uint8_t> v(bytes);
    for (uint32_t i = 0; i < bytes; ++i) v[i] = uint8_t(i * 7 + side * 101 + i / 251);
    return v;
}

// The device layout: front unit, rear unit, ...; the last h < unit bytes of each side go
// front h, (kind 3: filler to the unit,) rear h. *filler gets the filler length.
std::vector<uint8_t> Interleave(const std::vector<uint8_t>& f, const std::vector<uint8_t>& r, uint32_t unit,
                                uint32_t kind, uint32_t* filler) {
    std::vector<uint8_t> out;
    const uint32_t size = uint32_t(f.size()), h = size % unit, full = size - h;
    for (uint32_t p = 0; p < full; p += unit) {
        out.insert(out.end(), f.begin() + p, f.begin() + p + unit);
        out.insert(out.end(), r.begin() + p, r.begin() + p + unit);
    }
    *filler = kind == 3 && h ? unit - h : 0;
    out.insert(out.end(), f.begin() + full, f.end());
    out.insert(out.end(), *filler, uint8_t(0xEE));
    out.insert(out.end(), r.begin() + full, r.end());
    return out;
}

struct Output {
    std::vector<Packet> front;
    std::vector<uint8_t> rear;
    bool ran = false;
};

// Runs the core on its own thread over `packets` (header + payload each), reading the
// front pipe to the job's end and then the rear bytes the front packets announce.
Output RunDemux(const DemuxSettings& s, const std::vector<Packet>& packets, int64_t rearMaximum = 1 << 20,
                bool readRearLate = true, std::function<bool()> cancel = nullptr) {
    auto in = MakePipe(1 << 20), front = MakePipe(1 << 20), rear = MakePipe(rearMaximum);
    Watchdog dog({in.get(), front.get(), rear.get()}, std::chrono::seconds(20));
    DuplexDemultiplexer demux(s, std::move(cancel));
    Output o;
    std::thread worker([&] { o.ran = demux.Run(*in, *front, *rear); });
    std::thread feeder([&] {
        for (const Packet& p : packets) WritePacket(*in, p.h, p.payload.data());
    });
    std::vector<uint8_t> rearLate;
    o.front = ReadUntilJobEnd(*front);
    uint64_t rearBytes = 0;
    for (const Packet& p : o.front)
        if (IsImagePacket(p.h)) rearBytes += p.h.dwSize;
    o.rear.resize(rearBytes);
    if (readRearLate && rearBytes) rear->Read(uint32_t(rearBytes), o.rear.data());
    feeder.join();
    worker.join();
    EXPECT_FALSE(dog.Stop()) << "the demultiplexer blocked";
    return o;
}

std::vector<uint8_t> FrontBytes(const std::vector<Packet>& packets) {
    std::vector<uint8_t> v;
    for (const Packet& p : packets)
        if (IsImagePacket(p.h)) v.insert(v.end(), p.payload.begin(), p.payload.end());
    return v;
}

// A page as the IO thread sends it: image packets of `perPacket` bytes (the last carries
// the rest and the filler, which its effective size leaves out), end of page, release unit.
std::vector<Packet> PageStream(const std::vector<uint8_t>& stream, uint32_t filler, uint32_t perPacket,
                               bool jobFinished = true) {
    std::vector<Packet> out;
    for (size_t p = 0; p < stream.size(); p += perPacket) {
        const uint32_t n = uint32_t(std::min<size_t>(perPacket, stream.size() - p));
        const bool last = p + n == stream.size();
        Packet k;
        k.h = ImageHeader(n, last ? n - filler : n, last);
        k.payload.assign(stream.begin() + p, stream.begin() + p + n);
        out.push_back(std::move(k));
    }
    out.push_back({Header(EopPacket), {}});
    out.push_back({ReleaseUnit(jobFinished), {}});
    return out;
}
}  // namespace

TEST(DuplexDemultiplexer, RestoresBothSidesForEveryKindAndUnit) {
    struct Case {
        uint32_t kind, unit, pageBytes, pairsPerPacket;
    } cases[] = {
        {1, 1700, 1700 * 40, 4},        // one 200 dpi gray line a unit
        {1, 5100, 5100 * 9, 2},         // one 300 dpi colour line a unit, odd count of units
        {2, 300, 300 * 20 + 120, 3},    // short last piece, no filler
        {3, 1000, 1000 * 6 + 900, 2},   // last piece 100 below the unit: 100 bytes of filler
        {3, 256, 256 * 8, 4},           // whole units: no filler
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " unit " + std::to_string(c.unit));
        const auto f = SidePage(c.pageBytes, 0), r = SidePage(c.pageBytes, 1);
        uint32_t filler = 0;
        const auto stream = Interleave(f, r, c.unit, c.kind, &filler);
        DemuxSettings s;
        s.unit = c.unit;
        s.transferKind = c.kind;
        s.workAreaSize = 4 * 2 * c.unit * c.pairsPerPacket;
        const Output o = RunDemux(s, PageStream(stream, filler, 2 * c.unit * c.pairsPerPacket));
        EXPECT_TRUE(o.ran);
        EXPECT_EQ(FrontBytes(o.front), f);
        EXPECT_EQ(o.rear, r);
        for (const Packet& p : o.front) EXPECT_EQ(uint32_t(p.h.dwSize), uint32_t(p.h.dwEffectiveSize));
        ASSERT_GE(o.front.size(), 2u);
        EXPECT_EQ(uint32_t(o.front[o.front.size() - 2].h.type), uint32_t(EopPacket));
        EXPECT_EQ(uint32_t(o.front.back().h.type), uint32_t(ReleaseUnitPacket));
    }
}

TEST(DuplexDemultiplexer, ShortLastPieceOfKindThreeSkipsTheFiller) {
    // Front 900, filler 100, rear 900 in a 1000-byte unit, checked on the split itself.
    std::vector<uint8_t> data(1900);
    std::fill(data.begin(), data.begin() + 900, 0x11);
    std::fill(data.begin() + 900, data.begin() + 1000, 0xEE);
    std::fill(data.begin() + 1000, data.end(), 0x22);
    std::vector<uint8_t> front(900), rear(900);
    ASSERT_EQ(SplitInterleaved(data.data(), 1900, 900, 1000, 3, true, front.data(), rear.data()), 900u);
    EXPECT_EQ(front, std::vector<uint8_t>(900, 0x11));
    EXPECT_EQ(rear, std::vector<uint8_t>(900, 0x22));
    // Kind 2 has no filler: the rear piece starts right after the front piece.
    ASSERT_EQ(SplitInterleaved(data.data(), 1900, 900, 1000, 2, true, front.data(), rear.data()), 900u);
    EXPECT_EQ(rear[99], 0xEE);
    EXPECT_EQ(rear[100], 0x22);
}

TEST(DuplexDemultiplexer, MalformedSizesStayInsideThePacket) {
    struct Case {
        const char* what;
        uint32_t kind, unit, size, effective;
        bool last;
    } cases[] = {
        {"half not a multiple of the unit", 1, 100, 1000, 1000, false},
        {"half not a multiple of the unit, last", 1, 300, 1000, 1000, true},
        {"odd effective size", 1, 100, 999, 999, true},
        {"effective above the payload", 2, 100, 400, 4000, false},
        {"filler skip past the payload", 3, 1000, 1200, 1200, true},
        {"effective 1", 3, 64, 64, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemuxSettings s;
        s.unit = c.unit;
        s.transferKind = c.kind;
        s.workAreaSize = 8192;
        Packet p;
        p.h = ImageHeader(c.size, c.effective, c.last);
        p.payload.resize(c.size);
        std::iota(p.payload.begin(), p.payload.end(), uint8_t(0));
        const Output o =
            RunDemux(s, {p, {Header(EopPacket), {}}, {ReleaseUnit(true), {}}});
        EXPECT_TRUE(o.ran);
        ASSERT_EQ(o.front.size(), 3u);
        const PacketHeader& h = o.front[0].h;
        EXPECT_LE(uint64_t(h.dwSize) * 2, c.size);
        EXPECT_EQ(uint32_t(h.dwSize), uint32_t(h.dwEffectiveSize));
        EXPECT_EQ(o.rear.size(), size_t(h.dwSize));
    }
}

// Kind 1 with a small unit and work area, and a last image packet of `size` bytes.
DemuxSettings Small(uint32_t unit, uint32_t workArea) {
    DemuxSettings s;
    s.unit = unit;
    s.workAreaSize = workArea;
    return s;
}
Packet FilledImage(uint32_t size, uint8_t value) {
    Packet p;
    p.h = ImageHeader(size, size, true);
    p.payload.assign(size, value);
    return p;
}

TEST(DuplexDemultiplexer, PacketAboveTheWorkAreaFailsThePageAndTheStreamGoesOn) {
    const DemuxSettings s = Small(16, 64);
    const Packet big = FilledImage(8192, 1);
    PacketHeader info = Header(ImageInfoPacket, kImageInfoPayloadSize);
    const Output o = RunDemux(s, {big, {info, std::vector<uint8_t>(kImageInfoPayloadSize, 5)},
                                  {Header(EopPacket), {}}, {ReleaseUnit(true), {}}});
    EXPECT_TRUE(o.ran);
    ASSERT_EQ(o.front.size(), 4u);
    EXPECT_TRUE(IsErrorPacket(o.front[0].h));
    EXPECT_EQ(o.front[1].payload, std::vector<uint8_t>(kImageInfoPayloadSize, 5));
    EXPECT_TRUE(o.rear.empty());
}

// A kind-1 page of unknown length, 4 KiB units, 8 unit pairs a packet.
struct UnknownLengthPage {
    static constexpr uint32_t kUnit = 4096;
    std::vector<uint8_t> front, rear;
    std::vector<Packet> packets;
    DemuxSettings settings;
    UnknownLengthPage(uint32_t units, uint64_t growthCap) : front(SidePage(units * kUnit, 0)), rear(SidePage(units * kUnit, 1)) {
        uint32_t filler = 0;
        packets = PageStream(Interleave(front, rear, kUnit, 1, &filler), filler, 8 * kUnit);
        settings.unit = kUnit;
        settings.unknownLength = true;
        settings.workAreaSize = 4 * 8 * kUnit;
        settings.rearGrowthCap = growthCap;
    }
};

TEST(DuplexDemultiplexer, UnknownLengthGrowsTheRearPipePastItsMaximum) {
    // 1 MiB of rear bytes into a rear pipe of 16 KiB whose reader starts after the front page.
    const UnknownLengthPage page(256, 4u << 20);
    const Output o = RunDemux(page.settings, page.packets, 16 * 1024);
    EXPECT_TRUE(o.ran);
    EXPECT_EQ(FrontBytes(o.front), page.front);
    EXPECT_EQ(o.rear, page.rear);
    for (const Packet& p : o.front) EXPECT_EQ(int32_t(p.h.lStatusLong), 0);
}

TEST(DuplexDemultiplexer, RearGrowthStopsAtItsCapWithNoMemoryAndTheFrontGoesOn) {
    const UnknownLengthPage page(64, 64 * 1024);
    const uint32_t unit = UnknownLengthPage::kUnit;
    auto in = MakePipe(1 << 20), front = MakePipe(1 << 20), rear = MakePipe(16 * 1024);
    Watchdog dog({in.get(), front.get(), rear.get()}, std::chrono::seconds(20));
    DuplexDemultiplexer demux(page.settings, nullptr);
    bool ran = false;
    std::thread worker([&] { ran = demux.Run(*in, *front, *rear); });
    for (const Packet& p : page.packets) WritePacket(*in, p.h, p.payload.data());
    const std::vector<Packet> out = ReadUntilJobEnd(*front);
    worker.join();
    EXPECT_FALSE(dog.Stop());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(demux.RearWritable());
    EXPECT_EQ(FrontBytes(out), page.front);
    int failed = 0;
    for (const Packet& p : out) failed += p.h.lStatusLong == -2006;
    EXPECT_GE(failed, 1);
    // Every rear byte written is a whole packet's worth, and no more than the cap holds.
    const int64_t rearData = rear->GetSizes().data;
    EXPECT_EQ(rearData % (8 * unit / 2), 0);
    EXPECT_LE(rearData, 64 * 1024);
}

TEST(DuplexDemultiplexer, CancelDropsImagePayloadsAfterTheReleaseUnit) {
    const DemuxSettings s = Small(8, 256);
    const Packet img = FilledImage(32, 3);
    std::vector<Packet> in = {img, {Header(EopPacket), {}}, {ReleaseUnit(false), {}},
                              img, {Header(EopPacket), {}}, {ReleaseUnit(true), {}}};
    const Output o = RunDemux(s, in, 1 << 20, true, [] { return true; });
    EXPECT_TRUE(o.ran);
    ASSERT_EQ(o.front.size(), 5u);
    EXPECT_TRUE(IsImagePacket(o.front[0].h));
    EXPECT_EQ(uint32_t(o.front[3].h.type), uint32_t(EopPacket));
    EXPECT_EQ(o.rear.size(), 16u);
}
