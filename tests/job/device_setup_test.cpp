// Device set-up steps of a job on the virtual scanner, called directly: unit state, colour
// matrix and gamma tables decoded on the scanner side, shading calibration gains compared
// with the scanner's own, background lines and the padding colours they give.
#include "setup_fixture.h"

#include <algorithm>
#include <random>

#include "improc/stage_params.h"
#include "job/background.h"
#include "job/calibration.h"
#include "job/color_matrix.h"
#include "job/gamma_tables.h"
#include "job/job_state.h"
#include "job/trimmed_mean.h"
#include "job/unit_state.h"

using namespace jobtest;


// ---- unit state, colour matrix, gamma tables ----

TEST_F(SetupTest, UnitStateReadyNotReadyAndWarming) {
    struct Case {
        sim::ColourSetup::UnitState state;
        bool replyBit;
        bool ok;
        int32_t status;
        uint32_t replies;
    } cases[] = {
        {sim::ColourSetup::kReady, false, true, 0, 0},
        {sim::ColourSetup::kNotReady, true, false, -2041, 1},
        {sim::ColourSetup::kNotReady, false, false, -2041, 0},
        {sim::ColourSetup::kWarming, true, false, -2009, 0},
    };
    for (const Case& c : cases) {
        // Reopening for each case starts from fresh scanner state, so reply counts do not carry
        // over from the case before. Bit 0x04 is always set, and 0x20 only when the case asks for
        // the reply bit.
        OpenWith(kOneModelCaps, {{88, uint8_t(0x04 | (c.replyBit ? 0x20 : 0))}});
        Edit([&](sim::ServiceBlocks& s) { s.colour.unitState = c.state; });
        // Zeroed so that the ready case proves CheckUnitState leaves the status at 0, instead of
        // passing on a stale value.
        ctx.lLastStatus = 0;
        EXPECT_EQ(CheckUnitState(&ctx), c.ok) << int(c.state);
        EXPECT_EQ(ctx.lLastStatus, c.status) << int(c.state);
        EXPECT_EQ(Services().colour.unitReplies, c.replies) << int(c.state);
    }
    // A failed read leaves the transport's status.
    OpenWith();
    std::string error;
    // The read of the unit state is made to end in a check condition, so the step fails in the
    // transport before any state is decoded.
    ASSERT_TRUE(vs->InjectFault("check op=read type=0xA0 key=4 asc=0x44", &error)) << error;
    EXPECT_FALSE(CheckUnitState(&ctx));
    EXPECT_NE(ctx.lLastStatus, 0);
    // The status is the failed read's own, not the not-ready code.
    EXPECT_NE(ctx.lLastStatus, -2041);
}

// Expected words are read big-endian from the encoder's result. Inputs of 4.5 and 1e300 give the
// same word as 3.999, so large values saturate, and -7.0 gives that word with 0x1000 added.
TEST(ColourMatrix, CoefficientEncodingAndSaturation) {
    struct Case {
        double x;
        uint16_t value;
    } cases[] = {
        {0.299, 0x012B}, {-0.3313, 0x114B}, {1.0, 0x0400}, {0.587, 0x024B}, {0.114, 0x0072},
        {0.5, 0x01F4},   {0.0, 0x0000},     {3.999, 0x0FE7}, {4.5, 0x0FE7}, {-7.0, 0x1FE7}, {1e300, 0x0FE7},
    };
    for (const Case& c : cases) {
        const uint16_t wire = EncodeMatrixCoefficient(c.x);
        // The 16-bit result is inspected byte by byte in memory, and its first byte is taken as
        // the high byte. The wire order is therefore big-endian whatever the host's order.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&wire);
        EXPECT_EQ(unsigned(b[0] << 8 | b[1]), unsigned(c.value)) << c.x;
    }
}

TEST_F(SetupTest, ColourMatrixReachesTheScannerCoefficientByCoefficient) {
    // The ycc case lists its rows in order: the luma row, then (R - Y) / 1.402, then (B - Y) /
    // 1.772, written out coefficient by coefficient. Gray uses the luma row three times, while
    // colour and gray with filter 2 take the identity.
    const double kr = 0.299, kg = 0.587, kb = 0.114;
    struct Case {
        const char* name;
        uint32_t mode;
        uint8_t filter;
        double m[9];
    } cases[] = {
        {"ycc form", 0x1000004, 0, {kr, kg, kb, (1 - kr) / 1.402, kg / -1.402, kb / -1.402, kr / -1.772, kg / -1.772,
                                    (1 - kb) / 1.772}},
        {"colour", 4, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"gray with filter", 2, 2, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"gray", 2, 0, {kr, kg, kb, kr, kg, kb, kr, kg, kb}},
    };
    OpenWith();
    for (const Case& c : cases) {
        // Gray mode 2 gets 8 bits per pixel and the other modes 24.
        const ScanParameter p = MakeRecord(c.mode, c.mode == 2 ? 8 : 24, 64, 1, 1, c.filter);
        Records(p, p);
        // Cleared before each send, so haveMatrix can only be true if this case's send reached the
        // scanner.
        Edit([](sim::ServiceBlocks& s) { s.colour.haveMatrix = false; });
        ASSERT_TRUE(SendColorMatrix(&ctx)) << c.name;
        const sim::ColourSetup got = Services().colour;
        ASSERT_TRUE(got.haveMatrix) << c.name;
        for (int i = 0; i < 9; ++i) {
            const uint16_t wire = EncodeMatrixCoefficient(c.m[i]);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&wire);
            // The scanner's raw word must equal this host's encoding in wire order, and its
            // decoded value must lie within about a thousandth of the coefficient.
            EXPECT_EQ(got.matrixRaw[i], uint16_t(b[0] << 8 | b[1])) << c.name << " coefficient " << i;
            EXPECT_NEAR(got.matrix[i], c.m[i], 0.0011) << c.name << " coefficient " << i;
        }
        // Every mode sends a 20-byte payload of type 0x83, including gray, whose luma row is
        // simply repeated.
        EXPECT_EQ(vs->LastSent(0x83).size(), 20u);
    }
}

// Send n is checked against the n-th table the scanner received, in order. A table index selects
// 256 bytes of the gamma buffer, so index 4 is bytes 1024 to 1279.
TEST_F(SetupTest, GammaSendsFollowTheSelectionTable) {
    using Sends = std::vector<std::pair<int, int>>;  // (table index, channel)
    const int32_t none[] = {0};
    const int32_t cap6[] = {6, 0};
    const int32_t cap43[] = {43, 0};
    const int32_t cap27[] = {27, 0};
    const int32_t cap33[] = {33, 0};
    // Each case gives the capability list the model is opened with, ending in 0, and the (table,
    // channel) sends it must produce. Capabilities 6 and 43 mostly send table 4 on all three
    // channels, and no capability sends tables 1 to 3 on channels 0 to 2. Plain gray with filter 2
    // sends only table 2 on channel 1.
    struct Case {
        const char* name;
        const int32_t* caps;
        uint32_t mode;
        uint8_t filter;
        Sends sends;
    } cases[] = {
        {"ycc, capability 6", cap6, 0x1000004, 0, {{4, 0}, {4, 1}, {4, 2}}},
        {"gray, capability 6 only", cap6, 2, 2, {{2, 1}}},
        {"colour, capability 43", cap43, 4, 0, {{4, 0}, {4, 1}, {4, 2}}},
        {"jpeg colour form, capability 43", cap43, 0x3000004, 3, {{4, 0}, {4, 1}, {4, 2}}},
        {"gray filter 3, capability 43", cap43, 2, 3, {{4, 2}}},
        {"gray filter 0, capability 43", cap43, 2, 0, {{4, 0}, {4, 1}, {4, 2}}},
        {"gray filter 0", none, 2, 0, {{1, 0}, {2, 1}, {3, 2}}},
        {"colour", none, 4, 1, {{1, 0}, {2, 1}, {3, 2}}},
        {"ycc without 6", none, 0x2000004, 2, {{1, 0}, {2, 1}, {3, 2}}},
        {"gray filter 2, capability 27", cap27, 2, 2, {{2, 0}, {2, 1}, {2, 2}}},
        {"gray filter 2", none, 2, 2, {{2, 1}}},
        {"gray filter 1, capability 33", cap33, 2, 1, {{1, 0}}},
    };
    for (const Case& c : cases) {
        OpenWith(c.caps);
        const ScanParameter p = MakeRecord(c.mode, 8, 64, 1, 1, c.filter);
        Records(p, p);
        ASSERT_TRUE(SendGammaTables(&ctx)) << c.name;
        const sim::ColourSetup got = Services().colour;
        ASSERT_EQ(got.gamma.size(), c.sends.size()) << c.name;
        // With capability 33 every byte of each table must arrive complemented; for example, 0x10
        // arrives as 0xEF.
        const bool invert = c.caps == cap33;
        for (size_t n = 0; n < c.sends.size(); ++n) {
            EXPECT_EQ(got.gamma[n].channel, c.sends[n].second) << c.name << " send " << n;
            std::vector<uint8_t> want(ctx.pGammaBuffer.get() + c.sends[n].first * 256,
                                      ctx.pGammaBuffer.get() + c.sends[n].first * 256 + 256);
            if (invert)
                for (uint8_t& b : want) b = uint8_t(~b);
            EXPECT_EQ(got.gamma[n].table, want) << c.name << " send " << n;
        }
    }
}

// Filters of 4 and above fail SendGammaTables with -2005 before any table is sent, even on a model
// with capability 27.
TEST_F(SetupTest, FiltersAboveThreeSendNoTable) {
    const int32_t cap27[] = {27, 0};
    for (uint8_t filter : {4, 7, 8, 15}) {
        OpenWith(cap27);
        const ScanParameter p = MakeRecord(2, 8, 64, 1, 1, filter);
        Records(p, p);
        EXPECT_FALSE(SendGammaTables(&ctx)) << int(filter);
        EXPECT_EQ(io->GetLastError(), -2005);
        EXPECT_TRUE(Services().colour.gamma.empty());
    }
}

// ---- shading calibration ----

TEST(TrimmedMean, DropsTheOutliersOfAllButTheLastSample) {
    struct Case {
        std::vector<uint16_t> v;
        uint16_t mean;
    } cases[] = {
        {{}, 0},
        {{500}, 500},
        {{10, 20}, 15},
        {{100, 1, 9000, 100, 100, 100, 100}, 100},  // n 7: smallest and largest of six dropped
        {{0, 100, 100, 100, 100, 100, 7}, 81},      // the last sample always counts
        {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 5},
    };
    // In the fourth case the first six samples lose 1 and 9000, leaving four 100s plus the last
    // 100: 500 / 5 = 100. In the fifth case 0 and one 100 go, giving (400 + 7) / 5 = 81 after
    // truncation.
    for (const Case& c : cases) {
        // Each form works on its own copy, so neither call sees an array the other may have
        // rearranged.
        std::vector<uint16_t> a = c.v, b = c.v;
        EXPECT_EQ(CalcTrimmedMean(a.data(), uint32_t(a.size())), c.mean);
        EXPECT_EQ(CalcTrimmedMeanPartitioned(b.data(), uint32_t(b.size())), c.mean);
    }
    // n is taken modulo 256: 256 samples count as none.
    std::vector<uint16_t> many(256, 9);
    EXPECT_EQ(CalcTrimmedMean(many.data(), 256), 0);
    EXPECT_EQ(CalcTrimmedMeanPartitioned(many.data(), 256), 0);
    // Both forms agree on random columns of every length.
    std::mt19937 rng(7);
    for (uint32_t n = 1; n < 256; ++n) {
        std::vector<uint16_t> a(n);
        // About one sample in three is an arbitrary 16-bit value and the rest lie in 30000 to
        // 30199, so columns carry outliers above and below the band for the trimming to find.
        for (uint16_t& x : a) x = uint16_t(rng() % 3 == 0 ? rng() : 30000 + rng() % 200);
        std::vector<uint16_t> b = a;
        EXPECT_EQ(CalcTrimmedMean(a.data(), n), CalcTrimmedMeanPartitioned(b.data(), n)) << n;
    }
}

// The cases follow 0x4000 × (target << 8) / mean, clamped to 0x4000..0xFFFF. For example, a target
// of 250 over a mean of 200 << 8 gives 0x4000 × 64000 / 51200 = 0x5000. A target of 0 clamps up to
// 0x4000, and a mean of 1 clamps down to 0xFFFF.
TEST(CalibrationGains, SixtyFourBitAndClamped) {
    struct Case {
        uint16_t target, mean, gain;
    } cases[] = {
        {200, 200 << 8, 0x4000}, {250, 200 << 8, 0x5000}, {200, 1, 0xFFFF},
        {100, 200 << 8, 0x4000},  // below unity clamps up
        // 0x4000 x (t << 8) passes 2^32 from t = 1024: 32 bits would give 0x4000 and 0xF401.
        {1024, 0xFFFF, 0xFFFF}, {2000, 0xFFFF, 0xFFFF}, {1100, 0xFFFF, 0xFFFF},
        {0, 1000, 0x4000},
    };
    for (const Case& c : cases) EXPECT_EQ(CalibrationGain(c.target, c.mean), c.gain) << c.target << "/" << c.mean;
}

TEST_F(SetupTest, CalibrationGainsMatchTheScannersOwn) {
    // Each case sets the calibration info the scanner serves: bytes per sample q, line count,
    // flags and per-channel targets. It also states whether the data must be read as colour and
    // how many gain blocks of 37 samples must arrive. There are three for colour with flag 0x01
    // and for gray with flags 0x09, and one otherwise.
    struct Case {
        const char* name;
        uint32_t mode;
        uint8_t filter, q, lines, flags;
        uint16_t targets[3];
        bool colour;
        uint32_t blocks;
    } cases[] = {
        {"gray, 8-bit, 7 lines", 2, 0, 1, 7, 0, {200, 230, 250}, false, 1},
        {"gray, 16-bit, filter 1", 2, 1, 2, 20, 0, {1500, 230, 250}, false, 1},
        {"gray, filter 3", 2, 3, 1, 255, 0, {200, 230, 250}, false, 1},
        {"gray, no gain buffer flag", 2, 0, 1, 9, 0x10, {200, 230, 250}, false, 1},
        {"colour, three blocks", 4, 0, 1, 21, 0x01, {200, 230, 250}, true, 3},
        {"colour, one block", 4, 0, 2, 12, 0x00, {200, 230, 4000}, true, 1},
        {"gray filter 0 with colour data (capability 25)", 2, 0, 1, 9, 0x09, {200, 230, 250}, true, 3},
    };
    for (const Case& c : cases) {
        OpenWith();
        const ScanParameter p = MakeRecord(c.mode, c.mode == 4 ? 24 : 8, 64, 1, 1, c.filter);
        Records(p, p);
        Edit([&](sim::ServiceBlocks& s) {
            // State 0 makes the scanner ask for calibration; with its default state none is
            // needed, as the next test shows.
            s.shading.state = 0;
            s.shading.width = 37;
            s.shading.bytesPerSample = c.q;
            s.shading.lines = c.lines;
            s.shading.flags = c.flags;
            std::copy(c.targets, c.targets + 3, s.shading.targets);
        });
        ASSERT_TRUE(DoCalibration(&ctx)) << c.name;
        const sim::CalibrationBlock got = Services().shading;
        // Colour calibration data is read with type 0x62 and gray data with 0x61.
        EXPECT_EQ(got.lastDataType, c.colour ? 0x62 : 0x61) << c.name;
        // Gray gains aim at the target of the filter's channel, with filters 1 to 3 picking
        // targets 0 to 2 and other filters the green target. The filter 1 case therefore aims at
        // 1500.
        const uint16_t grayTarget = c.filter >= 1 && c.filter <= 3 ? c.targets[c.filter - 1] : c.targets[1];
        // ExpectedGains computes the scanner's own gains from the data it served, and the driver's
        // blocks must equal them slice by slice.
        const std::vector<uint16_t> want = got.ExpectedGains(c.colour, grayTarget);
        ASSERT_EQ(got.gainBlocks.size(), c.blocks) << c.name;
        // Block b is compared with gains b × 37 through b × 37 + 36.
        for (uint32_t b = 0; b < c.blocks; ++b)
            EXPECT_TRUE(std::equal(got.gainBlocks[b].begin(), got.gainBlocks[b].end(), want.begin() + b * 37))
                << c.name << " block " << b;
    }
}

TEST_F(SetupTest, CalibrationNotNeededOrRedTargetZero) {
    OpenWith();
    const ScanParameter p = MakeRecord(4, 24, 64, 1);
    Records(p, p);
    EXPECT_TRUE(DoCalibration(&ctx));  // the scanner's default: none needed
    sim::CalibrationBlock got = Services().shading;
    // Only the info was read; with nothing to do, no data is read and no gains are sent.
    EXPECT_EQ(got.infoReads, 1u);
    EXPECT_EQ(got.dataReads, 0u);
    EXPECT_TRUE(got.gainBlocks.empty());
    // Colour with a red target of 0: unity gains, never stale memory.
    Edit([](sim::ServiceBlocks& s) {
        s.shading.state = 0;
        s.shading.flags = 1;
        s.shading.lines = 6;
        s.shading.targets[0] = 0;
    });
    EXPECT_TRUE(DoCalibration(&ctx));
    got = Services().shading;
    // Flag 1 makes three blocks, and with a red target of 0 all of them must hold 0x4000 in every
    // gain.
    ASSERT_EQ(got.gainBlocks.size(), 3u);
    for (const auto& block : got.gainBlocks)
        for (uint16_t g : block) EXPECT_EQ(g, 0x4000);
}

// Each malformed info block must fail with -2999 before any calibration data is read. The cases
// are 3 or 0 bytes per sample, zero width, zero lines, and colour with only two lines.
TEST_F(SetupTest, MalformedCalibrationInformationFailsTheStep) {
    struct Case {
        const char* name;
        uint32_t mode;
        uint16_t width;
        uint8_t q, lines;
    } cases[] = {
        {"3 bytes per sample", 2, 16, 3, 5}, {"0 bytes per sample", 2, 16, 0, 5}, {"width 0", 2, 0, 1, 5},
        {"no lines", 2, 16, 1, 0},           {"colour with 2 lines", 4, 16, 1, 2},
    };
    for (const Case& c : cases) {
        OpenWith();
        const ScanParameter p = MakeRecord(c.mode, c.mode == 4 ? 24 : 8, 64, 1);
        Records(p, p);
        Edit([&](sim::ServiceBlocks& s) {
            s.shading.state = 0;
            s.shading.width = c.width;
            s.shading.bytesPerSample = c.q;
            s.shading.lines = c.lines;
        });
        // Zeroed so that the -2999 check sees this call's status.
        ctx.lLastStatus = 0;
        EXPECT_FALSE(DoCalibration(&ctx)) << c.name;
        EXPECT_EQ(ctx.lLastStatus, -2999) << c.name;
        EXPECT_EQ(Services().shading.dataReads, 0u) << c.name;
    }
    // A failing data read or gain send fails the step.
    OpenWith();
    const ScanParameter p = MakeRecord(2, 8, 64, 1);
    Records(p, p);
    // Only the state changes, and the rest of the info keeps the scanner's defaults.
    Edit([](sim::ServiceBlocks& s) { s.shading.state = 0; });
    for (const char* fault : {"check op=read type=0x61 key=4 asc=0x44", "check op=send type=0x82 key=4 asc=0x44"}) {
        std::string error;
        ASSERT_TRUE(vs->InjectFault(fault, &error)) << error;
        EXPECT_FALSE(DoCalibration(&ctx)) << fault;
        // Cleared so the next fault is the only one armed.
        vs->ClearFaults();
    }
}

TEST_F(SetupTest, CalibrationDumpsAtLevelTwo) {
    // A fresh registry holds the driver key with a save path ending in a slash, debug level 2 and
    // unbuffered logging.
    reg.reset(new rztest::TempRegistry(logDir));
    reg->WriteDriverKey("\"SAVEPATH\"=\"" + logDir.path() + "/\"\r\n\"DEBUGLEVEL\"=dword:00000002\r\n" +
                        "\"BUFFERED_LOG\"=dword:00000000\r\n");
    // The log is reset before the configuration is loaded, so this job runs with the new level and
    // path.
    ResetDriverLogForTest();
    LoadDriverConfig();
    OpenWith();
    const ScanParameter p = MakeRecord(2, 8, 64, 1);
    Records(p, p);
    Edit([](sim::ServiceBlocks& s) {
        s.shading.state = 0;
        s.shading.width = 4;
        s.shading.lines = 2;
        s.shading.flags = 0x20;
    });
    ASSERT_TRUE(DoCalibration(&ctx));
    const std::string dir = logDir.path() + "/";
    EXPECT_EQ(rztest::ReadFile(dir + "CaliRaw.txt"), "CaliRaw\nbyte per pixel = 1\nWidth = 4\nLength = 2\n");
    const std::string raw = rztest::ReadFile(dir + "Cali.Raw");
    // 4 samples × 2 lines × 1 byte gives 8 bytes.
    ASSERT_EQ(raw.size(), 8u);
    // One colour: the header says three channels and every data byte comes three times.
    const std::string h = rztest::ReadFile(dir + "CaliH.Raw");
    const uint8_t head[44] = {'C', 'A', 'L', 'I', 3, 0, 8, 0, 2, 0, 4, 0, 12, 0, 4, 0, 24, 0, 0, 0, 1};
    // A 44-byte header plus the 8 data bytes three times.
    ASSERT_EQ(h.size(), 44u + 24u);
    EXPECT_EQ(h.substr(0, 44), std::string(reinterpret_cast<const char*>(head), 44));
    // Byte k of the data is raw byte k / 3, so bytes 0 to 2 all copy raw[0].
    for (size_t k = 0; k < 24; ++k) EXPECT_EQ(h[44 + k], raw[k / 3]) << k;
    // The gains: the red file holds the one block, the F file the header and it three times.
    const std::vector<uint16_t> gains = Services().shading.gainBlocks.at(0);
    const std::string r = rztest::ReadFile(dir + "CaliR.Raw");
    // Four gains of two bytes each, low byte first.
    ASSERT_EQ(r.size(), 8u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(uint8_t(r[2 * k]) | uint8_t(r[2 * k + 1]) << 8, gains[k]);
    const std::string f = rztest::ReadFile(dir + "CaliF.Raw");
    const uint8_t fhead[44] = {'C', 'A', 'L', 'I', 3, 0, 16, 0, 1, 0, 4, 0, 24, 0, 8, 0, 24, 0, 0, 0, 0};
    ASSERT_EQ(f.size(), 44u + 24u);
    EXPECT_EQ(f.substr(0, 44), std::string(reinterpret_cast<const char*>(fhead), 44));
    // After its header, the F file holds the red file's bytes repeated three times.
    EXPECT_EQ(f.substr(44), r + r + r);
}

// The scanner applies the gamma tables and the colour matrix it received to the page it
// delivers: a job's set-up reaches the image.
TEST_F(SetupTest, GammaAndMatrixReachThePage) {
    // The matrix list is the raw list with capability 16 added, and it is used for the gray pass.
    const int32_t raw[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 28, 0};         // raw colour
    const int32_t matrix[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 28, 16, 0};  // and a matrix
    const uint32_t pixels = 48, lines = 12;
    for (int gray = 0; gray < 2; ++gray) {
        sim::ScannerConfig cfg;
        cfg.sheets = 1;
        Close();
        // Each pass reopens the scanner with a single sheet.
        Open(cfg, false, gray ? matrix : raw);
        // Red inverted, green halved, blue as it is.
        for (int k = 0; k < 256; ++k) {
            ctx.pGammaBuffer[256 + k] = uint8_t(255 - k);
            ctx.pGammaBuffer[512 + k] = uint8_t(k / 2);
        }
        ScanParameter p = LineartRecord(pixels, lines);
        p.ScanMode = gray ? kModeGray : kModeColor;
        p.BitsPerPixel = gray ? 8 : 24;
        // For example, 24 bits × 48 pixels / 8 = 144 bytes per colour line, and 48 bytes per gray
        // line.
        p.BytesPerLine = p.BitsPerPixel * pixels / 8;
        ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
        const std::vector<uint8_t> got = ImageBytes(ReadSheet(*JobPipesOf(ctx).frontIo));
        EXPECT_TRUE(EndReadJob());
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < lines; ++y)
            for (uint32_t x = 0; x < pixels; ++x) {
                // The expected page is rebuilt from the generator's raw channel samples at each
                // pixel.
                const uint8_t r = sim::GeneratedSample(0, 0, x, y, 0), g = sim::GeneratedSample(0, 0, x, y, 1),
                              b = sim::GeneratedSample(0, 0, x, y, 2);
                if (gray) {
                    // Luminance rows of the matrix, then the red channel's table.
                    const long lum = std::lround(0.299 * r + 0.587 * g + 0.114 * b);
                    want.push_back(uint8_t(255 - std::min(255L, lum)));
                } else {
                    want.insert(want.end(), {uint8_t(255 - r), uint8_t(g / 2), b});
                }
            }
        EXPECT_EQ(got, want) << (gray ? "gray" : "colour");
    }
}
