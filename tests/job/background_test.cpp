// Background lines on the virtual scanner through ReadBackground, CountPaddingValues and the
// cache in the device context: duplex layouts, background chains, cache reuse and the
// padding colours they give.
#include "setup_fixture.h"

#include "device/background_width.h"
#include "improc/stage_params.h"
#include "job/background.h"
#include "job/job_state.h"

using namespace jobtest;

namespace {
// Fixture helpers either configure the simulated scanner's background service or read back what
// ReadBackground and CountPaddingValues left in the device context. Tests compare the two views:
// the simulator's bytes and read count against the context's cache and padding.
class BackgroundTest : public SetupTest {
protected:
    // Both sides in their own colour, one colour plane after the other in each line.
    void PlanarLines(uint32_t lineBytes, bool duplex, uint8_t kind = 0, uint32_t unitBytes = 0) {
        // The colours are fixed: front D0 B4 98 and rear 60 74 88. The tests compare padding, and
        // the green bytes B4 and 74, against these same triples. unitBytes is in bytes, while the
        // model's demultiplex unit is set in lines.
        vs->WithServices([&](sim::ServiceBlocks& s) {
            s.background.lineBytes = lineBytes;
            s.background.duplex = duplex;
            s.background.duplexMode = kind;
            s.background.demuxUnit = unitBytes;
            const uint8_t f[3] = {0xD0, 0xB4, 0x98}, r[3] = {0x60, 0x74, 0x88};
            std::copy(f, f + 3, s.background.front);
            std::copy(r, r + 3, s.background.rear);
        });
    }
    // Read counts are totals since the device was opened. A test tells a reused cache from a fresh
    // read by whether the count grew.
    uint32_t Reads() {
        uint32_t n = 0;
        vs->WithServices([&](sim::ServiceBlocks& s) { n = s.background.reads; });
        return n;
    }
    std::vector<uint8_t> Side(bool rear, size_t size) {
        std::vector<uint8_t> v;
        vs->WithServices([&](sim::ServiceBlocks& s) { v = s.background.Side(rear, size); });
        return v;
    }
    // Colour lines of interleaved pixels as three planes a line.
    static std::vector<uint8_t> Planes(const std::vector<uint8_t>& pixels, size_t perLine) {
        // Worked example with perLine 2 and input R0 G0 B0 R1 G1 B1. G1 is at i 4, so k is 4 and
        // it lands at 0 + 1*2 + 1 = 3. The output is R0 R1 G0 G1 B0 B1, one plane after another
        // within each line.
        std::vector<uint8_t> out(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            const size_t line = i / (3 * perLine), k = i % (3 * perLine);
            out[line * 3 * perLine + (k % 3) * perLine + k / 3] = pixels[i];
        }
        return out;
    }
    std::vector<uint8_t> Cache(bool rear) const {
        // Both sides are read with the one dwBackgroundSideSize. A side with no buffer gives an
        // empty vector, so comparing it with a zero-filled vector fails.
        const uint8_t* p = rear ? ctx.pBackgroundRear : ctx.pBackground.get();
        return p ? std::vector<uint8_t>(p, p + ctx.dwBackgroundSideSize) : std::vector<uint8_t>();
    }
    std::vector<uint8_t> Padding(bool rear) const {
        // Only the first byte matters for gray; colour cases check all three.
        const uint8_t* p = rear ? ctx.abyPaddingRear : ctx.abyPaddingFront;
        return {p[0], p[1], p[2]};
    }
};
}  // namespace

// The inquiry gives a base resolution of 300 (bytes 16 to 17) and a full width of 2550 (bytes 24
// to 26). With capability 19 the width is the record's 1000 pixels. Without it the width is 2550 *
// 200 / 300 = 1700, scaled from the base resolution to XRes.
TEST(BackgroundWidth, FollowsCapabilityNineteenOrTheFullWidth) {
    const int32_t cap19[] = {19, 0}, none[] = {0};
    CWN640 with19(cap19), without(none);
    std::vector<uint8_t> inq(512, 0);
    inq[2] = 2;
    inq[4] = 0xFF;
    inq[16] = 0x01;  // base resolution 300, big-endian
    inq[17] = 0x2C;
    inq[24] = 0;     // full width 2550
    inq[25] = 0x09;
    inq[26] = 0xF6;
    ASSERT_TRUE(with19.ParseInquiry(inq.data(), inq.size()));
    ASSERT_TRUE(without.ParseInquiry(inq.data(), inq.size()));
    ScanParameter io = MakeRecord(4, 24, 1000, 4);
    io.XRes = 200;
    EXPECT_EQ(BackgroundDeviceWidth(with19, io), 1000u);
    EXPECT_EQ(BackgroundDeviceWidth(without, io), 1700u);
    // A base resolution of 0 is taken as 300, never divided by.
    inq[16] = inq[17] = 0;
    ASSERT_TRUE(without.ParseInquiry(inq.data(), inq.size()));
    EXPECT_EQ(BackgroundDeviceWidth(without, io), 1700u);
}

// Kinds 0, 4, 6 and 7 take one read per side (2 reads). Kinds 1, 2, 3 and 5 take one read holding
// both sides. An apMethod of 5 asks for the rear side alone: the front cache then holds the rear's
// data and no rear buffer exists.
TEST_F(BackgroundTest, DuplexLayoutsGiveEachSideItsColour) {
    // 40 pixels of 3 bytes give bpl = 120 bytes a line.
    const uint32_t pixels = 40, bpl = 3 * pixels;
    struct Case {
        const char* name;
        uint8_t kind;
        uint8_t lines;
        uint16_t unitLines;  // kind 1
        uint16_t apMethod;
        uint32_t reads;
    } cases[] = {
        {"kind 0: a read per side", 0, 2, 0, 4, 2},
        {"kind 4", 4, 1, 0, 4, 2},
        {"kind 7", 7, 3, 0, 4, 2},
        {"kind 6 as one read per side", 6, 1, 0, 4, 2},
        {"kind 1: line units", 1, 3, 1, 4, 1},
        {"kind 1: one unit per side", 1, 2, 2, 4, 1},
        {"kind 2: halves", 2, 2, 0, 4, 1},
        {"kind 3", 3, 1, 0, 4, 1},
        {"kind 5", 5, 1, 0, 4, 1},
        {"kind 7, rear side asked for", 7, 1, 0, 5, 2},
        {"kind 2, rear side asked for", 2, 2, 0, 5, 1},
    };
    for (const Case& c : cases) {
        OpenWith();
        // The device and application records differ only in the fourth argument, the apMethod
        // under test.
        const ScanParameter io = MakeRecord(4, 24, pixels, 4, c.lines);
        const ScanParameter ap = MakeRecord(4, 24, pixels, c.apMethod, c.lines);
        model->SetRecords(ap, io);
        model->SetDuplexTransferMode(c.kind);
        model->SetDemuxUnit(c.unitLines);
        // The background plan of a colour job: the scanner's pixels become the cache's planes.
        const PixelParam unpack{pixels};
        // Stages 2 and 3 both get the unpack stage, so both sides' caches come out as planes.
        model->stages[2] = model->stages[3] = {StageDescriptor{kStageBackgroundColorUnpack, &unpack}};
        // For the "line units" case the unit is 1 * 120 = 120 bytes, so each unit carries one line
        // of one side.
        PlanarLines(bpl, true, c.kind, c.unitLines * bpl);
        ASSERT_TRUE(ReadBackground(&ctx)) << c.name;
        EXPECT_EQ(Reads(), c.reads) << c.name;
        EXPECT_EQ(ctx.blBackgroundFailed, 0) << c.name;
        // Side size is per side. For example, kind 7 with 3 lines gives 120 * 3 = 360 bytes.
        const size_t m = size_t(bpl) * c.lines;
        ASSERT_EQ(ctx.dwBackgroundSideSize, m) << c.name;
        const bool rearOnly = c.apMethod == 5;
        EXPECT_EQ(Cache(false), Planes(Side(rearOnly, m), pixels)) << c.name;
        if (!rearOnly) EXPECT_EQ(Cache(true), Planes(Side(true, m), pixels)) << c.name;
        else EXPECT_EQ(ctx.pBackgroundRear, nullptr) << c.name;
        // Every pixel of a side has that side's colour, so the padding is exactly the colour given
        // in PlanarLines.
        ASSERT_TRUE(CountPaddingValues(&ctx));
        const std::vector<uint8_t> front = {0xD0, 0xB4, 0x98}, rear = {0x60, 0x74, 0x88};
        EXPECT_EQ(Padding(false), rearOnly ? rear : front) << c.name;
        EXPECT_EQ(Padding(true), rear) << c.name;
    }
}

// ReadBackground still returns true when the read fails. The failure shows only in
// blBackgroundFailed and a zeroed cache of 120 * 2 = 240 bytes, which gives zero padding. A failed
// cache is not reused: the next call reads again, bringing the total to 2 reads.
TEST_F(BackgroundTest, ReadFailuresLeaveAZeroCacheAndTheNextJobReadsAgain) {
    OpenWith();
    const ScanParameter p = MakeRecord(4, 24, 40, 1, 2);
    model->SetRecords(p, p);
    PlanarLines(120, false);
    vs->WithServices([](sim::ServiceBlocks& s) { s.background.failReads = 1; });
    ASSERT_TRUE(ReadBackground(&ctx));
    EXPECT_EQ(ctx.blBackgroundFailed, 1);
    EXPECT_EQ(Cache(false), std::vector<uint8_t>(240, 0));
    ASSERT_TRUE(CountPaddingValues(&ctx));
    EXPECT_EQ(Padding(false), std::vector<uint8_t>(3, 0));
    ASSERT_TRUE(ReadBackground(&ctx));
    EXPECT_EQ(Reads(), 2u);
    EXPECT_EQ(ctx.blBackgroundFailed, 0);
    EXPECT_EQ(Cache(false), Side(false, 240));

    // Duplex kinds with no background layout, and a demultiplex unit of 0, are read failures.
    struct Bad {
        uint8_t kind;
        uint16_t unit;
    } bad[] = {{8, 0}, {1, 0}};
    // Kind 8 has no layout, and kind 1 needs a non-zero unit. Both fail before any read reaches
    // the simulator, and the rear cache is still allocated and zeroed at 40 * 3 = 120 bytes.
    for (const Bad& b : bad) {
        OpenWith();
        const ScanParameter d = MakeRecord(4, 24, 40, 4);
        model->SetRecords(d, d);
        model->SetDuplexTransferMode(b.kind);
        model->SetDemuxUnit(b.unit);
        ASSERT_TRUE(ReadBackground(&ctx));
        EXPECT_EQ(ctx.blBackgroundFailed, 1) << int(b.kind);
        EXPECT_EQ(Reads(), 0u) << int(b.kind);
        EXPECT_EQ(Cache(true), std::vector<uint8_t>(120, 0));
    }
}

// The cache is reread whenever the resolution, mode, depth, pixel count or line count changes. It
// is also reread after a gamma change or a reset. Repeating an unchanged job keeps the total read
// count still.
TEST_F(BackgroundTest, CacheIsReusedOnlyWhileKeyPixelsAndGammaStay) {
    OpenWith();
    PlanarLines(120, false);
    ScanParameter p = MakeRecord(4, 24, 40, 1);
    model->SetRecords(p, p);
    struct Step {
        const char* name;
        std::function<void()> change;
        uint32_t reads;  // total after the step
    } steps[] = {
        {"first job", [] {}, 1},
        {"same job again", [] {}, 1},
        {"gamma changed", [&] { ctx.blGammaChanged = 1; }, 2},
        {"other resolution", [&] { p.XRes = 200; model->SetRecords(p, p); }, 3},
        {"same again", [] {}, 3},
        {"gray 8", [&] { p = MakeRecord(2, 8, 40, 1); model->SetRecords(p, p); }, 4},
        {"gray 16: same mode, other depth", [&] { p = MakeRecord(2, 16, 40, 1); model->SetRecords(p, p); }, 5},
        {"other pixel count", [&] { p = MakeRecord(2, 16, 48, 1); model->SetRecords(p, p); }, 6},
        {"cache reset", [&] { ResetBackgroundCache(&ctx); }, 7},
        {"more lines", [&] { p.byBackgroundLines = 3; model->SetRecords(p, p); }, 8},
    };
    for (const Step& s : steps) {
        s.change();
        ASSERT_TRUE(ReadBackground(&ctx)) << s.name;
        EXPECT_EQ(Reads(), s.reads) << s.name;
        // ReadBackground clears the gamma flag it consumed, so the "same again" steps that follow
        // don't read again.
        EXPECT_EQ(ctx.blGammaChanged, 0) << s.name;
        // Side size is bits * pixels / 8 * lines. Colour gives 24 * 40 / 8 * 1 = 120 bytes, and
        // gray 16 with 48 pixels gives 16 * 48 / 8 = 96 bytes.
        EXPECT_EQ(ctx.dwBackgroundSideSize, uint32_t(p.BitsPerPixel * p.PixelNum / 8 * p.byBackgroundLines)) << s.name;
    }
    // A line-art job reads nothing and drops the cache it cannot refill.
    p = MakeRecord(0, 1, 40, 1);
    model->SetRecords(p, p);
    // The read count stays at 8, the buffer is freed and the size drops to 0.
    ASSERT_TRUE(ReadBackground(&ctx));
    EXPECT_EQ(Reads(), 8u);
    EXPECT_EQ(ctx.pBackground.get(), nullptr);
    EXPECT_EQ(ctx.dwBackgroundSideSize, 0u);
}

TEST_F(BackgroundTest, WiderDeviceLinesAreCutToTheCache) {
    OpenWith();
    // The device delivers 128 pixels a line, the application keeps 40.
    const ScanParameter io = MakeRecord(4, 24, 128, 1, 2), ap = MakeRecord(4, 24, 40, 1, 2);
    // The application record decides the cache size: 24 * 40 / 8 * 2 = 240 bytes, filled from the
    // start of the device's data.
    model->SetRecords(ap, io);
    PlanarLines(0, false);
    ASSERT_TRUE(ReadBackground(&ctx));
    EXPECT_EQ(ctx.dwBackgroundSideSize, 240u);
    EXPECT_EQ(Cache(false), Side(false, 240));
    // Narrower device lines: the rest of the cache stays zero.
    OpenWith();
    // The records are swapped, so the application now has 128 pixels: 128 * 3 * 2 = 768 bytes. The
    // first 240 come from the 40-pixel device lines.
    model->SetRecords(io, ap);
    ASSERT_TRUE(ReadBackground(&ctx));
    std::vector<uint8_t> want = Side(false, 240);
    want.resize(768, 0);
    EXPECT_EQ(Cache(false), want);
}

TEST_F(BackgroundTest, BackgroundChainsConvertEachSide) {
    OpenWith();
    const uint32_t pixels = 40;
    const ScanParameter io = MakeRecord(4, 24, pixels, 4), ap = MakeRecord(2, 8, pixels, 4);
    model->SetRecords(ap, io);
    model->SetDuplexTransferMode(7);
    // Interleaved pixels; the chains keep green alone.
    PlanarLines(3, true, 7);
    // Per the existing comment, the final argument 2 selects the green channel. Each 3-byte pixel
    // becomes one byte, so each cache is 40 bytes of that side's green: B4 front, 74 rear.
    ColorToGrayParam green{pixels, 0.299, 0.587, 0.114, 2};
    model->stages[2] = {StageDescriptor{kStageColor24ToGray8, &green}};
    model->stages[3] = {StageDescriptor{kStageColor24ToGray8, &green}};
    ASSERT_TRUE(ReadBackground(&ctx));
    EXPECT_EQ(ctx.blBackgroundFailed, 0);
    EXPECT_EQ(Cache(false), std::vector<uint8_t>(pixels, 0xB4));
    EXPECT_EQ(Cache(true), std::vector<uint8_t>(pixels, 0x74));
    ASSERT_TRUE(CountPaddingValues(&ctx));
    EXPECT_EQ(ctx.abyPaddingFront[0], 0xB4);
    EXPECT_EQ(ctx.abyPaddingRear[0], 0x74);

    // A chain that cannot start is a read failure (a mirror of 0-byte pixels is refused at set-up).
    ResetBackgroundCache(&ctx);
    MirrorParam mirror{pixels, 0};
    model->stages[3] = {StageDescriptor{kStageHorizontalMirror, &mirror}};
    ASSERT_TRUE(ReadBackground(&ctx));
    EXPECT_EQ(ctx.blBackgroundFailed, 1);
    EXPECT_EQ(Cache(false), std::vector<uint8_t>(pixels, 0));
}

// Only the middle half of each plane is averaged. With P 10 that is bytes 2 to 7:
// (200+200+210+190+200+200) / 6 = 200. With P 8 it is bytes 2 to 5: (100+100+200+200) / 4 = 150.
// The dark edges never count.
TEST_F(BackgroundTest, PaddingFromTheMiddleHalfOfEachPlane) {
    OpenWith();
    struct Case {
        const char* name;
        uint32_t mode;
        uint8_t bpp;
        std::vector<uint8_t> line;
        std::vector<uint8_t> padding;
    } cases[] = {
        // P = 10: bytes 2 to 7 count.
        {"gray, P 10", 2, 8, {0, 0, 200, 200, 210, 190, 200, 200, 0, 0}, {200}},
        {"gray, P 8", 2, 8, {9, 9, 100, 100, 200, 200, 9, 9}, {150}},
        {"colour planes", 4, 24, {1, 10, 20, 1, 1, 30, 40, 1, 5, 50, 60, 5}, {15, 35, 55}},
        {"bright white never wraps", 2, 8, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, {255}},
    };
    for (const Case& c : cases) {
        // For example, the colour case has 12 bytes / 3 channels, giving P = 4 pixels per plane.
        // Its middle bytes 1 to 2 average to 15, 35 and 55.
        const uint32_t channels = c.bpp / 8, P = uint32_t(c.line.size()) / channels;
        ResetBackgroundCache(&ctx);
        // The cache is built by hand, so CountPaddingValues sees exactly this line and no read
        // takes place.
        ctx.pBackground.reset(static_cast<uint8_t*>(platform::Alloc(c.line.size())));
        std::copy(c.line.begin(), c.line.end(), ctx.pBackground.get());
        ctx.dwBackgroundSideSize = uint32_t(c.line.size());
        ctx.dwBackgroundPixels = P;
        const ScanParameter p = MakeRecord(c.mode, c.bpp, P, 1);
        model->SetRecords(p, p);
        ASSERT_TRUE(CountPaddingValues(&ctx));
        for (size_t k = 0; k < c.padding.size(); ++k) EXPECT_EQ(ctx.abyPaddingFront[k], c.padding[k]) << c.name << k;
    }
    // IR with a one-plane line: one channel, never a plane past the cache.
    ResetBackgroundCache(&ctx);
    // Mode 6 at 8 bits has one plane of 8 pixels all equal to 77, so only one channel is computed.
    ctx.pBackground.reset(static_cast<uint8_t*>(platform::Alloc(8)));
    std::fill(ctx.pBackground.get(), ctx.pBackground.get() + 8, 77);
    ctx.dwBackgroundSideSize = ctx.dwBackgroundPixels = 8;
    ScanParameter ir = MakeRecord(6, 8, 8, 1);
    model->SetRecords(ir, ir);
    ASSERT_TRUE(CountPaddingValues(&ctx));
    EXPECT_EQ(ctx.abyPaddingFront[0], 77);
}

// With no background, the padding comes from entry 220 of gamma tables 1 to 3, each T = bank / 4
// bytes from the start. Line art turns the entry into 0x00 or 0xFF, and capability 59 flips the
// bright result. Filters 1 and 2 pick table 1 and table 2, and IR and UV give fixed values.
TEST_F(BackgroundTest, PaddingFromTheGammaTablesWithoutABackground) {
    const int32_t cap59[] = {59, 0};
    struct Case {
        const char* name;
        const int32_t* caps;
        uint32_t mode;
        uint8_t filter;
        uint16_t bank;
        uint8_t entries[3];      // entry 220 of tables 1, 2, 3
        uint8_t padding[3];
    } cases[] = {
        {"line art, bright", kOneModelCaps, 0, 0, 1024, {200, 200, 200}, {0x00, 0, 0}},
        {"line art, dark", kOneModelCaps, 0, 0, 1024, {100, 100, 100}, {0xFF, 0, 0}},
        {"line art, bright, capability 59", cap59, 0, 0, 1024, {200, 200, 200}, {0xFF, 0, 0}},
        {"halftone, filter 3", kOneModelCaps, 1, 3, 1024, {200, 200, 100}, {0xFF, 0, 0}},
        {"gray, weighted", kOneModelCaps, 2, 0, 1024, {60, 120, 180}, {130, 0, 0}},
        {"gray, filter 1", kOneModelCaps, 2, 1, 1024, {60, 120, 180}, {60, 0, 0}},
        {"gray, filter 9 weighted", kOneModelCaps, 2, 9, 1024, {60, 120, 180}, {130, 0, 0}},
        {"colour", kOneModelCaps, 4, 0, 1024, {60, 120, 180}, {60, 120, 180}},
        {"IR", kOneModelCaps, 6, 0, 1024, {60, 120, 180}, {130, 128, 128}},
        {"UV", kOneModelCaps, 7, 0, 1024, {60, 120, 180}, {0, 0, 0}},
        {"colour, 16-bit banks", kOneModelCaps, 4, 0, 2048, {61, 121, 181}, {61, 121, 181}},
        {"gray, 16-bit banks", kOneModelCaps, 2, 2, 2048, {61, 121, 181}, {121, 0, 0}},
    };
    for (const Case& c : cases) {
        OpenWith(c.caps);
        ctx.pGammaBuffer.reset();
        ctx.wGammaBankSize = c.bank;
        ctx.pGammaBuffer.reset(static_cast<uint8_t*>(platform::AllocZero(2u * c.bank)));
        const uint32_t T = c.bank / 4;
        for (int t = 1; t <= 3; ++t) {
            // With 2048-byte banks T is 512, so each entry takes two bytes. Only byte 441 is
            // written, and the padding equals it.
            if (T == 256) ctx.pGammaBuffer[t * T + 220] = c.entries[t - 1];
            else ctx.pGammaBuffer[t * T + 441] = c.entries[t - 1];  // big-endian entry 220
        }
        ScanParameter p = MakeRecord(c.mode, c.mode == 4 ? 24 : 8, 40, 4);
        p.ColorFilter = c.filter;
        model->SetRecords(p, p);
        // Clearing the padding first stops a value left from the previous case from passing this
        // one.
        std::memset(ctx.abyPaddingFront, 0, 3);
        ASSERT_TRUE(CountPaddingValues(&ctx));
        EXPECT_EQ(Padding(false), std::vector<uint8_t>(c.padding, c.padding + 3)) << c.name;
        // Both sides get the same padding, since no background tells them apart.
        EXPECT_EQ(Padding(true), Padding(false)) << c.name;
    }
}

// A colour duplex job reads the background during its set-up and pads each side in the
// colour of that side's background.
TEST_F(JobTest, ColourDuplexJobPadsEachSideInItsBackgroundColour) {
    const int32_t caps[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 28, 0};  // raw colour from the device
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    cfg.duplexMode = 7;
    Open(cfg, false, caps);
    const uint32_t pixels = 64, lines = 30;
    vs->SetDuplexMode(7, 1);
    vs->WithServices([&](sim::ServiceBlocks& s) {
        s.background.duplex = true;
        s.background.lineBytes = 3 * pixels;
        const uint8_t f[3] = {0xE0, 0xC8, 0xB0}, r[3] = {0x50, 0x64, 0x78};
        std::copy(f, f + 3, s.background.front);
        std::copy(r, r + 3, s.background.rear);
    });
    // The record asks for 2 background lines of 64 colour pixels. Each side's read is therefore 3
    // * 64 * 2 = 384 bytes.
    ScanParameter p = MakeRecord(4, 24, pixels, 4, 2);
    p.Length = lines;
    p.LineNum = int32_t(lines);
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    std::vector<Packet> front = ReadSheet(*JobPipesOf(ctx).frontIo);
    std::vector<Packet> rear = ReadSheet(*JobPipesOf(ctx).rearIo);
    EXPECT_EQ(ImageBytes(front), Expected(0, 0, pixels, 24, lines));
    EXPECT_EQ(ImageBytes(rear), Expected(0, 1, pixels, 24, lines));
    EXPECT_TRUE(EndReadJob());
    EXPECT_EQ(std::vector<uint8_t>(ctx.abyPaddingFront, ctx.abyPaddingFront + 3), (std::vector<uint8_t>{0xE0, 0xC8, 0xB0}));
    EXPECT_EQ(std::vector<uint8_t>(ctx.abyPaddingRear, ctx.abyPaddingRear + 3), (std::vector<uint8_t>{0x50, 0x64, 0x78}));
    const std::vector<std::string> commands = Commands();
    // Kind 7 reads each side on its own, so the 384-byte read appears exactly twice.
    const std::string read = "READ 9B " + std::to_string(3 * pixels * 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), read), 2) << read;
}
