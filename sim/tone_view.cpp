/*
 * Builds a 256-entry lookup table from a scan window's contrast, brightness and invert settings.
 * It then wraps a page so that the first three channels of every sample and row pass through that
 * table. ToneView hands the sheet back unwrapped when the table maps every value to itself, so an
 * untoned window adds no layer.
 */
#include "sim/tone_view.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {
class TonedPage : public PageImage {
public:
    TonedPage(std::unique_ptr<PageImage> inner, const Tone& tone) : inner_(std::move(inner)), tone_(tone) {}
    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override {
        const uint8_t v = inner_->Sample(x, y, c);
        // Channels above 2, the fourth sample of a 32-bit pixel, pass through unchanged.
        return c > 2 ? v : tone_.lut[v];
    }
    uint32_t Height() const override { return inner_->Height(); }
    uint32_t PaperLines() const override { return inner_->PaperLines(); }
    void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const override {
        // The inner page fills the row first; the loop then rewrites only the first three channels
        // of each pixel in place, stepping out by channels per pixel.
        inner_->Row(y, pixels, channels, out);
        for (uint32_t x = 0; x < pixels; ++x, out += channels)
            for (uint32_t c = 0; c < channels && c < 3; ++c) out[c] = tone_.lut[out[c]];
    }

private:
    std::unique_ptr<PageImage> inner_;
    Tone tone_;
};
}  // namespace

Tone ToneOfWindow(const ScanWindow& w) {
    Tone t;
    const int contrast = w.contrast, brightness = int(w.brightness) - 128;
    // A 1-bit window's gray goes on to its mode (sim/one_bit_view.h), which also inverts.
    const bool invert = (w.speedFilterInvert & 1) != 0 && w.bitsPerPixel != 1;
    for (int v = 0; v < 256; ++v) {
        // Example: contrast 192, brightness 128, v 200 gives (72 × 192 / 128) = 108, then 108 +
        // 128 + 0 = 236.
        const long toned = std::lround(double(v - 128) * contrast / 128.0) + 128 + brightness;
        int s = int(std::clamp(toned, 0L, 255L));
        if (invert) s = 255 - s;
        t.lut[size_t(v)] = uint8_t(s);
        // identity survives only if every entry equals its index, as with contrast 128, brightness
        // 128 and no invert.
        if (s != v) t.identity = false;
    }
    return t;
}

std::unique_ptr<PageImage> ToneView(std::unique_ptr<PageImage> sheet, const ScanWindow& w) {
    const Tone tone = ToneOfWindow(w);
    // A null sheet comes back as null.
    if (!sheet || tone.identity) return sheet;
    return std::unique_ptr<PageImage>(new TonedPage(std::move(sheet), tone));
}
}  // namespace sim
