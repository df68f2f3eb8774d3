// Generated test pages: every sample is a known function of (sheet, side, x, y, channel),
// so a test can predict every byte the scanner sends. Sheets count from 0 in feed order
// since the scanner was made; side 0 is the front, 1 the rear.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/page_image.h"

namespace sim {
inline uint8_t GeneratedSample(uint32_t sheet, uint32_t side, uint32_t x, uint32_t y, uint32_t c) {
    return uint8_t(x + 2 * y + 37 * sheet + 101 * side + 85 * c);
}

class GeneratedPage : public PageImage {
public:
    GeneratedPage(uint32_t sheet, uint32_t side, uint32_t height, uint32_t paperLines = 0)
        : sheet_(sheet), side_(side), height_(height), paperLines_(paperLines) {}
    uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const override { return GeneratedSample(sheet_, side_, x, y, c); }
    uint32_t Height() const override { return height_; }
    uint32_t PaperLines() const override { return paperLines_; }
    // Every line is line 0 shifted by 2y (mod 256), so line 0 is drawn once per width and
    // channel count and each line is one vectorisable pass over it. A page is drawn by one
    // thread at a time (the scanner's, under its lock, or the encoder thread that owns
    // it), which makes the cache safe.
    void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const override {
        const size_t n = size_t(pixels) * channels;
        if (row0Pixels_ != pixels || row0Channels_ != channels) {
            row0_.resize(n);
            for (uint32_t c = 0; c < channels; ++c) {
                const uint8_t base = GeneratedSample(sheet_, side_, 0, 0, c);
                for (uint32_t x = 0; x < pixels; ++x) row0_[size_t(x) * channels + c] = uint8_t(base + x);
            }
            row0Pixels_ = pixels;
            row0Channels_ = channels;
        }
        const uint8_t shift = uint8_t(2 * y);
        const uint8_t* src = row0_.data();
        size_t i = 0;
        // 16 bytes a step: byte lanes add modulo 256 with no carry between samples.
        typedef uint8_t Bytes16 __attribute__((vector_size(16)));
        Bytes16 add;
        for (int k = 0; k < 16; ++k) add[k] = shift;
        for (; i + 16 <= n; i += 16) {
            Bytes16 v;
            std::memcpy(&v, src + i, 16);
            v += add;
            std::memcpy(out + i, &v, 16);
        }
        for (; i < n; ++i) out[i] = uint8_t(src[i] + shift);
    }

private:
    uint32_t sheet_, side_, height_, paperLines_;
    mutable std::vector<uint8_t> row0_;
    mutable uint32_t row0Pixels_ = 0, row0Channels_ = 0;
};

// The device line y of a generated page, exactly as the scanner sends it.
inline void RenderGeneratedLine(uint32_t sheet, uint32_t side, uint32_t y, uint32_t pixels, uint32_t bitsPerPixel,
                                uint8_t* out) {
    RenderLine(GeneratedPage(sheet, side, 0), y, pixels, bitsPerPixel, out);
}
}  // namespace sim
