// The window's tone bytes as the scanner applies them to each sample (brightness, contrast,
// invert), checked against values worked out from the rule it states.
#include <gtest/gtest.h>

#include "sim/tone_view.h"

namespace {
sim::ScanWindow Window(uint32_t imageType, uint32_t bits, uint8_t contrast, uint8_t brightness, uint8_t threshold = 0,
                       bool invert = false, bool dynamic = false) {
    sim::ScanWindow w;
    w.imageType = imageType;
    w.bitsPerPixel = bits;
    w.contrast = contrast;
    w.brightness = brightness;
    w.threshold = threshold;
    w.speedFilterInvert = invert ? 0x41 : 0x40;  // a speed bit beside it changes nothing
    w.dynamicThreshold = dynamic ? 1 : 0;
    return w;
}

class FourSamples : public sim::PageImage {
public:
    uint8_t Sample(uint32_t x, uint32_t, uint32_t c) const override { return uint8_t(x * 40 + c * 10); }
    uint32_t Height() const override { return 1; }
};
}  // namespace

TEST(Tone, SamplesFollowTheWindowsToneBytes) {
    struct Case {
        const char* name;
        sim::ScanWindow w;
        bool identity;
        std::vector<std::pair<int, int>> samples;  // in, out
    };
    const Case cases[] = {
        {"none", Window(0x10, 8, 128, 128), true, {{0, 0}, {128, 128}, {255, 255}}},
        {"brightness +20", Window(0x10, 8, 128, 148), false, {{0, 20}, {100, 120}, {240, 255}, {255, 255}}},
        {"brightness -128", Window(0x80, 24, 128, 0), false, {{0, 0}, {127, 0}, {200, 72}}},
        // (v - 128) x 64 / 128 + 128, rounded half away from zero.
        {"contrast -64", Window(0x10, 8, 64, 128), false, {{0, 64}, {255, 192}, {129, 129}, {128, 128}}},
        {"contrast +127", Window(0x10, 8, 255, 128), false, {{0, 0}, {100, 72}, {160, 192}, {255, 255}}},
        {"contrast -128 flattens", Window(0x10, 8, 0, 138), false, {{0, 138}, {255, 138}}},
        {"invert", Window(0x10, 8, 128, 128, 0, true), false, {{0, 255}, {10, 245}, {255, 0}}},
        {"brightness then invert", Window(0x10, 8, 128, 148, 0, true), false, {{0, 235}, {250, 0}}},
        // 1 bit: the tone alone; the samples stay gray for the window's mode, which makes
        // them black or white and inverts them (sim/one_bit_view.h).
        {"line art, threshold 200", Window(0x1, 1, 128, 128, 200), true, {{199, 199}, {200, 200}}},
        {"line art, brightness +30", Window(0x1, 1, 128, 158), false, {{97, 127}, {98, 128}, {250, 255}}},
        {"line art inverted", Window(0x1, 1, 128, 128, 200, true), true, {{10, 10}, {200, 200}}},
        {"halftone, contrast +127", Window(0x2, 1, 255, 128), false, {{100, 72}, {160, 192}}},
        {"error diffusion, brightness -128", Window(0x4, 1, 128, 0), false, {{127, 0}, {200, 72}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::Tone t = sim::ToneOfWindow(c.w);
        EXPECT_EQ(t.identity, c.identity);
        for (const auto& [in, out] : c.samples) EXPECT_EQ(t.lut[size_t(in)], out) << "sample " << in;
    }
}

// A view changes the three colour samples of each pixel, in rows and one by one alike, and
// leaves a 32-bit pixel's fourth; a tone that changes nothing gives the sheet itself.
TEST(Tone, ViewTakesTheColourSamplesOnly) {
    const sim::ScanWindow w = Window(0x100, 32, 128, 138);
    std::unique_ptr<sim::PageImage> page = sim::ToneView(std::make_unique<FourSamples>(), w);
    uint8_t row[4 * 4];
    page->Row(0, 4, 4, row);
    for (uint32_t x = 0; x < 4; ++x)
        for (uint32_t c = 0; c < 4; ++c) {
            const int plain = int(x * 40 + c * 10);
            const int expected = c < 3 ? plain + 10 : plain;
            EXPECT_EQ(row[x * 4 + c], expected) << x << "," << c;
            EXPECT_EQ(page->Sample(x, 0, c), expected) << x << "," << c;
        }
    auto sheet = std::make_unique<FourSamples>();
    const sim::PageImage* const raw = sheet.get();
    EXPECT_EQ(sim::ToneView(std::move(sheet), Window(0x100, 32, 128, 128)).get(), raw);
}
