/*
 * Turns a PageImage's 8-bit samples into one device line. The byte-aligned depths 8, 24 and 32
 * render Row output straight into the line. The 1-, 4-, 16- and 48-bit depths first read samples
 * into a scratch buffer, then pack or widen them. Any other depth gives a zeroed line.
 */
#include "sim/page_image.h"

#include <cstring>
#include <vector>

namespace sim {
uint64_t LineBytes(uint32_t pixels, uint32_t bitsPerPixel) {
    // Rounds down: 10 pixels at 1 bit give 1 byte, matching the packing loops, which skip a
    // partial last byte.
    return uint64_t(pixels) * bitsPerPixel / 8;
}

void RenderLine(const PageImage& page, uint32_t y, uint32_t pixels, uint32_t bitsPerPixel, uint8_t* out) {
    // Allocates a fresh scratch on each call; per-line callers use the other overload.
    std::vector<uint8_t> scratch;
    RenderLine(page, y, pixels, bitsPerPixel, out, &scratch);
}

void RenderLine(const PageImage& page, uint32_t y, uint32_t pixels, uint32_t bitsPerPixel, uint8_t* out,
                std::vector<uint8_t>* scratch) {
    switch (bitsPerPixel) {
    case 8:
    case 24:
    case 32:
        page.Row(y, pixels, bitsPerPixel / 8, out);
        return;
    case 1:
    case 4:
    case 16:
    case 48:
        break;
    default:
        std::memset(out, 0, LineBytes(pixels, bitsPerPixel));
        return;
    }
    // 48 bits are three 16-bit colour samples; 1, 4 and 16 bits read one gray channel.
    const uint32_t channels = bitsPerPixel == 48 ? 3 : 1;
    scratch->resize(size_t(pixels) * channels);
    const uint8_t* s = scratch->data();
    page.Row(y, pixels, channels, scratch->data());
    switch (bitsPerPixel) {
    case 1:  // whole bytes of eight pixels; a partial last byte is not part of the line
        for (uint32_t b = 0; b < pixels / 8; ++b, s += 8) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // The high bit of each sample (light), gathered first sample highest, then inverted.
            uint64_t w;
            std::memcpy(&w, s, 8);
            out[b] = uint8_t(~((((w & 0x8080808080808080ull) >> 7) * 0x8040201008040201ull) >> 56));
#else
            uint8_t v = 0;
            // A sample below 128 sets the bit, first pixel shifted into the highest position.
            for (uint32_t k = 0; k < 8; ++k) v = uint8_t(v << 1 | (s[k] < 128));
            out[b] = v;
#endif
        }
        break;
    case 4:
        // Two pixels per byte from each sample's top nibble: samples 0xAB and 0x37 give 0xA3.
        for (uint32_t b = 0; b < pixels / 2; ++b, s += 2) out[b] = uint8_t((s[0] & 0xF0) | (s[1] >> 4));
        break;
    default:  // 16 and 48: each sample twice, big-endian s * 257
        // The byte in both halves is s * 257 big-endian: 0x12 becomes 0x1212 = 4626.
        for (size_t i = 0; i < size_t(pixels) * channels; ++i) out[2 * i] = out[2 * i + 1] = s[i];
        break;
    }
}
}  // namespace sim
