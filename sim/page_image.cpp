#include "sim/page_image.h"

#include <cstring>

namespace sim {
uint64_t LineBytes(uint32_t pixels, uint32_t bitsPerPixel) {
    return uint64_t(pixels) * bitsPerPixel / 8;
}

void RenderLine(const PageImage& page, uint32_t y, uint32_t pixels, uint32_t bitsPerPixel, uint8_t* out) {
    const uint64_t n = LineBytes(pixels, bitsPerPixel);
    std::memset(out, 0, n);
    switch (bitsPerPixel) {
    case 1:
        for (uint32_t x = 0; x < pixels && x / 8 < n; ++x)
            if (page.Sample(x, y, 0) < 128) out[x / 8] |= uint8_t(0x80 >> (x % 8));
        break;
    case 4:
        for (uint32_t x = 0; x < pixels && x / 2 < n; ++x)
            out[x / 2] |= uint8_t((page.Sample(x, y, 0) >> 4) << ((x % 2) ? 0 : 4));
        break;
    case 8:
        for (uint32_t x = 0; x < pixels; ++x) out[x] = page.Sample(x, y, 0);
        break;
    case 16:
        for (uint32_t x = 0; x < pixels; ++x) out[2 * x] = out[2 * x + 1] = page.Sample(x, y, 0);
        break;
    case 24:
    case 32: {
        const uint32_t ch = bitsPerPixel / 8;
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < ch; ++c) out[ch * x + c] = page.Sample(x, y, c);
        break;
    }
    case 48:
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < 3; ++c) out[6 * x + 2 * c] = out[6 * x + 2 * c + 1] = page.Sample(x, y, c);
        break;
    default:
        break;
    }
}
}  // namespace sim
