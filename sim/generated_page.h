// Generated test pages: every sample is a known function of (sheet, side, x, y, channel),
// so a test can predict every byte the scanner sends. Sheets count from 0 in feed order
// since the scanner was made; side 0 is the front, 1 the rear.
#pragma once
#include <cstdint>

#include "sim/page_image.h"

namespace sim {
inline uint8_t GeneratedSample(uint32_t sheet, uint32_t side, uint32_t x, uint32_t y, uint32_t c) {
    return uint8_t(x + 2 * y + 37 * sheet + 101 * side + 85 * c);
}

class GeneratedPage : public PageImage {
public:
    GeneratedPage(uint32_t sheet, uint32_t side, uint32_t height) : sheet_(sheet), side_(side), height_(height) {}
    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override { return GeneratedSample(sheet_, side_, x, y, c); }
    uint32_t Height() const override { return height_; }
    void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const override {
        for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t base = GeneratedSample(sheet_, side_, 0, y, c);
            for (uint32_t x = 0; x < pixels; ++x) out[x * channels + c] = uint8_t(base + x);
        }
    }

private:
    uint32_t sheet_, side_, height_;
};

// The device line y of a generated page, exactly as the scanner sends it.
inline void RenderGeneratedLine(uint32_t sheet, uint32_t side, uint32_t y, uint32_t pixels, uint32_t bitsPerPixel,
                                uint8_t* out) {
    RenderLine(GeneratedPage(sheet, side, 0), y, pixels, bitsPerPixel, out);
}
}  // namespace sim
