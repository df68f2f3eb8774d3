#include "sim/page_image.h"

#include <cstring>
#include <vector>

namespace sim {
uint64_t LineBytes(uint32_t pixels, uint32_t bitsPerPixel) {
    return uint64_t(pixels) * bitsPerPixel / 8;
}

void RenderLine(const PageImage& page, uint32_t y, uint32_t pixels, uint32_t bitsPerPixel, uint8_t* out) {
    const uint64_t n = LineBytes(pixels, bitsPerPixel);
    switch (bitsPerPixel) {
    case 8:
    case 24:
    case 32:
        page.Row(y, pixels, bitsPerPixel / 8, out);
        return;
    default:
        break;
    }
    std::memset(out, 0, n);
    const uint32_t channels = bitsPerPixel == 48 ? 3 : 1;
    std::vector<uint8_t> s(size_t(pixels) * channels);
    page.Row(y, pixels, channels, s.data());
    switch (bitsPerPixel) {
    case 1:
        for (uint32_t x = 0; x < pixels && x / 8 < n; ++x)
            if (s[x] < 128) out[x / 8] |= uint8_t(0x80 >> (x % 8));
        break;
    case 4:
        for (uint32_t x = 0; x < pixels && x / 2 < n; ++x) out[x / 2] |= uint8_t((s[x] >> 4) << ((x % 2) ? 0 : 4));
        break;
    case 16:
        for (uint32_t x = 0; x < pixels; ++x) out[2 * x] = out[2 * x + 1] = s[x];
        break;
    case 48:
        for (uint32_t i = 0; i < pixels * 3; ++i) out[2 * i] = out[2 * i + 1] = s[i];
        break;
    default:
        break;
    }
}
}  // namespace sim
