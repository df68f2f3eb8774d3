// Stages 16, 17, 29 and 30 on hand-worked blocks.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "improc/ycc_stages.h"
#include "stage_test_util.h"

namespace {

YccToColorParam Decoder(uint32_t pixel) { return MakeYccToColorParam(pixel); }
const ColorToYccParam kEncoder{2, 0.299, 0.587, 0.114};

TEST(Q7Ycc, BlocksDecodedByHand) {
    // With 2804, -1428, -688 and 3544: Y 100, Cr 150 (22), Cb 100 (-28):
    // R = (200000 + 61688) / 2000 = 130, G = (200000 - 31416 + 19264) / 2000 = 93,
    // B = (200000 - 99232) / 2000 = 50; at Y 0 green and blue clamp to 0, at Y 255 red to 255.
    struct Case {
        Bytes block;
        Bytes want;  // top line (2 pixels), then bottom line
    } cases[] = {
        {{255, 255, 255, 255, 128, 128}, Bytes(12, 255)},
        {{255, 255, 255, 255, 255, 128}, {255, 164, 255, 255, 164, 255, 255, 164, 255, 255, 164, 255}},
        {{100, 0, 100, 255, 150, 100}, {130, 93, 50, 130, 93, 50, 30, 0, 0, 255, 248, 205}},
    };
    for (const auto& c : cases) {
        const ChainResult r = RunStage(kStageQ7YccToColor24, Decoder(2), c.block);
        ASSERT_TRUE(r.runOk);
        EXPECT_EQ(r.out, c.want);
    }
    // An inverting table 1 turns the red of a gray block into 255 - value.
    YccToColorParam inv = Decoder(2);
    inv.blApplyGamma = 1;
    for (int v = 0; v < 256; ++v) {
        inv.bYccGammaTable[1][v] = uint8_t(255 - v);
        inv.bYccGammaTable[2][v] = inv.bYccGammaTable[3][v] = uint8_t(v);
        inv.bYccGammaTable[0][v] = 0x55;  // never read
    }
    EXPECT_EQ(RunStage(kStageQ7YccToColor24, inv, Bytes{40, 40, 40, 40, 128, 128}).out,
              (Bytes{215, 40, 40, 215, 40, 40, 215, 40, 40, 215, 40, 40}));
}

TEST(Q7Ycc, BlocksEncodedByHand) {
    struct Case {
        uint8_t r, g, b;
        Bytes want;
    } cases[] = {
        {255, 255, 255, {255, 255, 255, 255, 128, 128}},
        {0, 0, 0, {0, 0, 0, 0, 128, 128}},
        // Y in the order G, R, B is just below 128.
        {128, 128, 128, {127, 127, 127, 127, 129, 129}},
    };
    for (const auto& c : cases) {
        Bytes in;
        for (int k = 0; k < 4; ++k) {
            in.push_back(c.r);
            in.push_back(c.g);
            in.push_back(c.b);
        }
        EXPECT_EQ(RunStage(kStageColor24ToQ7Ycc, kEncoder, in).out, c.want) << int(c.r);
    }
    // Three lines: one pair converted, the size still half the input, the third line's block
    // row (paired with itself) filling the rest.
    Bytes three;
    for (int k = 0; k < 4; ++k) three.insert(three.end(), {0, 0, 0});
    three.insert(three.end(), {255, 255, 255, 255, 255, 255});
    const ChainResult r = RunStage(kStageColor24ToQ7Ycc, kEncoder, three);
    EXPECT_EQ(r.out, (Bytes{0, 0, 0, 0, 128, 128, 255, 255, 255}));
}

TEST(Q7Ycc, RoundTripStaysClose) {
    const Bytes page = RandomBytes(6 * 8 * 3, 4);
    YccToColorParam dec = Decoder(8);
    const ColorToYccParam enc{8, 0.299, 0.587, 0.114};
    const StageDescriptor list[2] = {{kStageColor24ToQ7Ycc, &enc}, {kStageQ7YccToColor24, &dec}};
    ImageProcessChain chain;
    ASSERT_TRUE(chain.Init(2, list));
    // A gray page survives the chroma averaging within the rounding of both directions.
    Bytes gray(page.size());
    for (size_t i = 0; i < gray.size(); i += 3) gray[i] = gray[i + 1] = gray[i + 2] = page[i];
    const uint8_t* out;
    uint32_t size;
    ASSERT_TRUE(chain.Run(gray.data(), uint32_t(gray.size()), &out, &size));
    ASSERT_EQ(size, gray.size());
    for (size_t i = 0; i < size; ++i) ASSERT_LE(std::abs(int(out[i]) - int(gray[i])), 3) << i;
}

// Every chroma pair at a few luminances against the integer formula taken literally.
TEST(HarrowYcc, EveryChromaPairFollowsTheFormula) {
    struct Parts {
        double kr, kg, kb;
    } partsList[] = {{0.299, 0.587, 0.114}, {0.6, 0.05, 0.9}};
    for (const Parts& k : partsList) {
        YccToColorParam rec = Decoder(256);
        rec.fYCCRPart = k.kr, rec.fYCCGPart = k.kg, rec.fYCCBPart = k.kb;
        const int32_t kR = int32_t((2.0 - 2.0 * k.kr) * 2000.0), kB = int32_t((2.0 - 2.0 * k.kb) * 2000.0);
        const int32_t kGr = int32_t((k.kr - k.kr * k.kr) * -2.0 / k.kg * 2000.0);
        const int32_t kGb = int32_t((k.kb - k.kb * k.kb) * -2.0 / k.kg * 2000.0);
        for (int y : {0, 1, 100, 254, 255}) {
            // Pair p: Cr = column, Cb = p; both lines at luminance y.
            Bytes in;
            for (int p = 0; p < 256; ++p) {
                in.insert(in.end(), 512, uint8_t(y));
                for (int x = 0; x < 256; ++x) in.push_back(uint8_t(p));
                for (int x = 0; x < 256; ++x) in.push_back(uint8_t(x));
            }
            const ChainResult r = RunStage(kStageHarrowYcc422ToC24, rec, in);
            ASSERT_EQ(r.out.size(), 256u * 6 * 256);
            for (int p = 0; p < 256; ++p) {
                for (int x = 0; x < 256; ++x) {
                    const int cr = x - 128, cb = p - 128;
                    const int want[3] = {std::clamp((2000 * y + kR * cr) / 2000, 0, 255),
                                         std::clamp((2000 * y + kGr * cr + kGb * cb) / 2000, 0, 255),
                                         std::clamp((2000 * y + kB * cb) / 2000, 0, 255)};
                    const uint8_t* got = r.out.data() + size_t(p) * 6 * 256 + 3 * x;
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], want[c]) << k.kr << " y " << y << " cr " << cr << " cb " << cb;
                }
            }
        }
    }
}

TEST(HarrowYcc, PlanesByHand) {
    // Two pixels: Y1 = 10 200, Y2 = 30 40, Cb 128 128, Cr 128 128: gray pixels.
    const Bytes pair{10, 200, 30, 40, 128, 128, 128, 128};
    EXPECT_EQ(RunStage(kStageHarrowYcc422ToC24, Decoder(2), pair).out,
              (Bytes{10, 10, 10, 200, 200, 200, 30, 30, 30, 40, 40, 40}));
    // Cb plane before Cr: Cb 100 (-28), Cr 150 (22) at Y 100 as in the Q7 case.
    EXPECT_EQ(RunStage(kStageHarrowYcc422ToC24, Decoder(2), Bytes{100, 100, 100, 100, 100, 100, 150, 150}).out,
              (Bytes{130, 93, 50, 130, 93, 50, 130, 93, 50, 130, 93, 50}));
    EXPECT_EQ(RunStage(kStageHarrowYcc422ToTrueGray, TrueGrayParam{2, 0, {}}, pair).out, (Bytes{10, 200, 30, 40}));
    TrueGrayParam inv{2, 1, {}};
    for (int v = 0; v < 256; ++v) inv.bGrayGammaTable[v] = uint8_t(255 - v);
    EXPECT_EQ(RunStage(kStageHarrowYcc422ToTrueGray, inv, pair).out, (Bytes{245, 55, 225, 215}));
}

// Partial line pairs: only whole pairs are converted, nothing is read or written past them.
TEST(YccStages, PartialPairsStayInsideTheBuffers) {
    const uint32_t P = 6;
    struct Case {
        uint32_t id;
        std::function<ChainResult(const Bytes&)> run;
        size_t unit;      // input bytes of a whole pair (or block row)
        size_t outUnit;   // output bytes of it
    } cases[] = {
        {16, [&](const Bytes& b) { return RunStage(kStageQ7YccToColor24, Decoder(P), b); }, 3 * P, 6 * P},
        {29, [&](const Bytes& b) { return RunStage(kStageHarrowYcc422ToC24, Decoder(P), b); }, 4 * P, 6 * P},
        {30, [&](const Bytes& b) { return RunStage(kStageHarrowYcc422ToTrueGray, TrueGrayParam{P, 0, {}}, b); }, 4 * P, 2 * P},
    };
    for (const auto& c : cases) {
        const Bytes whole = RandomBytes(3 * c.unit, c.id);
        const ChainResult ref = c.run(whole);
        ASSERT_EQ(ref.out.size(), 3 * c.outUnit);
        for (size_t extra = 1; extra < c.unit; extra += P / 2) {
            SCOPED_TRACE(testing::Message() << c.id << " extra " << extra);
            Bytes in = whole;
            in.resize(whole.size() + extra, 0x77);
            EXPECT_EQ(c.run(in).out, ref.out);
        }
        // The same page in blocks of one pair and of two.
        for (size_t per : {1u, 2u}) {
            std::vector<Bytes> blocks;
            for (size_t pos = 0; pos < whole.size(); pos += per * c.unit)
                blocks.emplace_back(whole.begin() + pos, whole.begin() + std::min(whole.size(), pos + per * c.unit));
            const ChainResult split = c.id == 16 ? RunStage(kStageQ7YccToColor24, Decoder(P), blocks)
                                    : c.id == 29 ? RunStage(kStageHarrowYcc422ToC24, Decoder(P), blocks)
                                                 : RunStage(kStageHarrowYcc422ToTrueGray, TrueGrayParam{P, 0, {}}, blocks);
            EXPECT_EQ(split.out, ref.out) << c.id;
        }
    }
    // Stage 17: a partial line counts in the size and is filled with zeros.
    const Bytes two = RandomBytes(2 * 3 * P, 17);
    Bytes longer = two;
    longer.resize(two.size() + 5, 1);
    const ChainResult a = RunStage(kStageColor24ToQ7Ycc, ColorToYccParam{P, 0.299, 0.587, 0.114}, two);
    const ChainResult b = RunStage(kStageColor24ToQ7Ycc, ColorToYccParam{P, 0.299, 0.587, 0.114}, longer);
    ASSERT_EQ(b.out.size(), longer.size() / 2);
    EXPECT_EQ(Bytes(b.out.begin(), b.out.begin() + a.out.size()), a.out);
    EXPECT_EQ(b.out.back(), 0);
}

TEST(YccStages, UnusableRecordsAreRefused) {
    const double nan = std::nan("");
    auto dec = [](uint32_t pixel, double kr, double kg, double kb) {
        YccToColorParam p = Decoder(pixel);
        p.fYCCRPart = kr, p.fYCCGPart = kg, p.fYCCBPart = kb;
        return p;
    };
    struct Case {
        const char* name;
        std::function<ChainResult()> run;
    } cases[] = {
        {"16 pixel 0", [&] { return RunStage(kStageQ7YccToColor24, dec(0, 0.299, 0.587, 0.114), Bytes{1}); }},
        {"16 pixel odd", [&] { return RunStage(kStageQ7YccToColor24, dec(3, 0.299, 0.587, 0.114), Bytes{1}); }},
        {"29 green 0", [&] { return RunStage(kStageHarrowYcc422ToC24, dec(2, 0.299, 0.0, 0.114), Bytes{1}); }},
        {"29 red 1", [&] { return RunStage(kStageHarrowYcc422ToC24, dec(2, 1.0, 0.587, 0.114), Bytes{1}); }},
        {"16 NaN", [&] { return RunStage(kStageQ7YccToColor24, dec(2, nan, 0.587, 0.114), Bytes{1}); }},
        {"17 pixel 0", [&] { return RunStage(kStageColor24ToQ7Ycc, ColorToYccParam{0, 0.299, 0.587, 0.114}, Bytes{1}); }},
        {"17 blue 1", [&] { return RunStage(kStageColor24ToQ7Ycc, ColorToYccParam{2, 0.299, 0.587, 1.0}, Bytes{1}); }},
        {"17 huge", [&] { return RunStage(kStageColor24ToQ7Ycc, ColorToYccParam{0xFFFFFFFEu, 0.299, 0.587, 0.114}, Bytes{1}); }},
        {"30 pixel odd", [&] { return RunStage(kStageHarrowYcc422ToTrueGray, TrueGrayParam{5, 0, {}}, Bytes{1}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainResult r = c.run();
        EXPECT_FALSE(r.initOk);
        EXPECT_EQ(r.error, RZ_ERR_PARAMETER);
    }
    // Whichever allocation of the set-up fails (the chain's or the decoder state), the
    // chain reports no memory: the job's status is then -2006, never a positive code.
    for (uint32_t id : {kStageQ7YccToColor24, kStageHarrowYcc422ToC24}) {
        bool failed = false;
        for (unsigned long n = 0; n < 6; ++n) {
            FailAllocation f(n);
            const ChainResult r = RunStage(id, Decoder(2), Bytes(8, 1));
            if (r.initOk) break;
            failed = true;
            EXPECT_EQ(r.error, RZ_ERR_NO_MEMORY) << id << " allocation " << n;
        }
        EXPECT_TRUE(failed) << id;
    }
}

}  // namespace
