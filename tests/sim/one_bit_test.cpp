// The scanner's 1-bit modes (sim/one_bit_view.h) judged against the documented rules
// (tests/support/one_bit_reference.h), line by line and whatever order the lines are drawn.
#include <gtest/gtest.h>

#include <tuple>

#include "sim/one_bit_view.h"
#include "sim/tone_view.h"
#include "support/one_bit_reference.h"

namespace {
constexpr uint32_t kPixels = 48, kLines = 21;

// Mid-tones across and down, with a sharp edge, so every mode has something to decide.
uint8_t Gray(uint32_t x, uint32_t y) { return x == 30 ? 10 : uint8_t(40 + 3 * x + 5 * y); }

class GrayPage : public sim::PageImage {
public:
    uint8_t Sample(uint32_t x, uint32_t y, uint32_t) const override { return Gray(x, y); }
    uint32_t Height() const override { return kLines; }
};

std::vector<uint8_t> GrayLines() {
    std::vector<uint8_t> g;
    for (uint32_t y = 0; y < kLines; ++y)
        for (uint32_t x = 0; x < kPixels; ++x) g.push_back(Gray(x, y));
    return g;
}

sim::ScanWindow OneBitWindow(uint32_t type, uint8_t threshold = 0, uint8_t dither = 0, bool invert = false,
                             bool dynamic = false) {
    sim::ScanWindow w;
    w.imageType = type;
    w.bitsPerPixel = 1;
    w.pixelNum = kPixels;
    w.contrast = w.brightness = 128;
    w.threshold = threshold;
    w.ditherIndex = dither;
    w.speedFilterInvert = invert ? 0x41 : 0x40;  // a speed bit beside it changes nothing
    w.dynamicThreshold = dynamic ? 1 : 0;
    return w;
}

struct ModeCase {
    const char* name;
    sim::ScanWindow w;
    onebit::Form form;
};

std::vector<ModeCase> Modes() {
    using onebit::Mode;
    std::vector<ModeCase> c = {
        {"line art", OneBitWindow(0x1), {Mode::LineArt}},
        {"line art, threshold 100", OneBitWindow(0x1, 100), {Mode::LineArt, 100}},
        {"line art inverted", OneBitWindow(0x1, 0, 0, true), {Mode::LineArt, 0, 0, true}},
        {"dynamic line art, byte 56 unread", OneBitWindow(0x1, 200, 0, false, true), {Mode::DynamicLineArt}},
        {"halftone, index 0", OneBitWindow(0x2, 0, 0), {Mode::Halftone, 0, 1}},
        {"halftone 3 inverted", OneBitWindow(0x2, 0, 3, true), {Mode::Halftone, 0, 3, true}},
        {"error diffusion", OneBitWindow(0x4), {Mode::ErrorDiffusion}},
        {"error diffusion inverted", OneBitWindow(0x4, 0, 0, true), {Mode::ErrorDiffusion, 0, 0, true}},
    };
    for (uint8_t d = 1; d <= sim::kHalftonePatterns; ++d)
        c.push_back({"halftone", OneBitWindow(0x2, 0, d), {Mode::Halftone, 0, d}});
    return c;
}

// The view's page as dark flags, its lines asked in `order`.
std::vector<bool> DarkOf(const sim::PageImage& page, const std::vector<uint32_t>& order) {
    std::vector<bool> dark(size_t(kPixels) * kLines);
    uint8_t row[kPixels];
    for (uint32_t y : order) {
        page.Row(y, kPixels, 1, row);
        for (uint32_t x = 0; x < kPixels; ++x) dark[size_t(y) * kPixels + x] = row[x] < 128;
    }
    return dark;
}
}  // namespace

TEST(OneBitView, EachModeAsDocumentedWhateverTheLineOrder) {
    std::vector<uint32_t> inOrder, backwards, repeated;
    for (uint32_t y = 0; y < kLines; ++y) inOrder.push_back(y);
    for (uint32_t y = kLines; y-- > 0;) backwards.push_back(y);
    for (uint32_t y = 0; y < kLines; ++y) repeated.insert(repeated.end(), {y, y, y / 2, y});
    for (const ModeCase& c : Modes()) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w.ditherIndex));
        const std::vector<bool> want = onebit::Dark(GrayLines(), kPixels, kLines, c.form);
        for (const auto* order : {&inOrder, &backwards, &repeated}) {
            auto page = sim::OneBitView(std::make_unique<GrayPage>(), c.w);
            EXPECT_TRUE(DarkOf(*page, *order) == want);
        }
        // Sample by sample, any order.
        auto page = sim::OneBitView(std::make_unique<GrayPage>(), c.w);
        for (uint32_t y = kLines; y-- > 0;)
            for (uint32_t x = 0; x < kPixels; x += 5)
                EXPECT_EQ(page->Sample(x, y, 0) < 128, bool(want[size_t(y) * kPixels + x])) << x << "," << y;
    }
}

namespace {
// What makes a 1-bit page: forms of equal keys must give equal pages.
std::tuple<onebit::Mode, int, int, bool> Key(const onebit::Form& f) {
    const int threshold = f.mode == onebit::Mode::LineArt ? (f.threshold ? f.threshold : 128) : 0;
    const int pattern = f.mode == onebit::Mode::Halftone ? std::max<int>(f.ditherIndex, 1) : 0;
    return {f.mode, threshold, pattern, f.invert};
}
}  // namespace

// Every mode (and every pattern) gives its own page of mid-tones: a window of another mode
// cannot pass for it.
TEST(OneBitView, ModesGiveDifferentPagesOfMidTones) {
    const std::vector<ModeCase> modes = Modes();
    for (size_t i = 0; i < modes.size(); ++i) {
        const auto a = DarkOf(*sim::OneBitView(std::make_unique<GrayPage>(), modes[i].w), {0, 1, 2, 3, 4, 5, 6, 7});
        for (size_t j = i + 1; j < modes.size(); ++j) {
            const bool same = Key(modes[i].form) == Key(modes[j].form);
            const auto b = DarkOf(*sim::OneBitView(std::make_unique<GrayPage>(), modes[j].w), {0, 1, 2, 3, 4, 5, 6, 7});
            EXPECT_EQ(a == b, same) << modes[i].name << " " << +modes[i].w.ditherIndex << " / " << modes[j].name << " "
                                    << +modes[j].w.ditherIndex;
        }
    }
}

// The tone comes first: a 1-bit window's samples stay gray through it (contrast and
// brightness), and its mode makes them black or white, inverted there.
TEST(OneBitView, ToneThenMode) {
    sim::ScanWindow w = OneBitWindow(0x1, 200, 0, true);
    w.brightness = 158;  // +30
    const sim::Tone tone = sim::ToneOfWindow(w);
    EXPECT_EQ(tone.lut[97], 127);
    EXPECT_EQ(tone.lut[200], 230);
    auto page = sim::OneBitView(sim::ToneView(std::make_unique<GrayPage>(), w), w);
    // Gray(0, 0) = 40 -> 70: below 200, black, inverted white; x = 30 (10 -> 40) likewise.
    for (uint32_t x = 0; x < kPixels; ++x) {
        const int toned = std::min(255, Gray(x, 1) + 30);
        EXPECT_EQ(page->Sample(x, 1, 0) < 128, toned >= 200) << x;
    }
    // Line art at the scanner's own threshold is the packing's rule: the sheet itself.
    auto sheet = std::make_unique<GrayPage>();
    const sim::PageImage* raw = sheet.get();
    EXPECT_EQ(sim::OneBitView(std::move(sheet), OneBitWindow(0x1, 128)).get(), raw);
}
