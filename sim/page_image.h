// One side of a sheet as the scanner sees it: samples addressed by pixel and channel,
// rendered into device lines of the window's bit depth.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <vector>

namespace sim {
class PageImage {
public:
    virtual ~PageImage() = default;
    // Channel c: 0 red or gray, 1 green, 2 blue, 3 a fourth sample for 32-bit pixels.
    virtual uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) const = 0;
    // Lines of the sheet when the window leaves the length open; 0 means no own length.
    virtual uint32_t Height() const = 0;
    // Lines of paper: a sheet shorter than the window ends its page here; 0 means as long
    // as the window.
    virtual uint32_t PaperLines() const { return 0; }
    // Samples of channels 0..channels-1 of pixels 0..pixels-1 of line y, interleaved.
    virtual void Row(uint32_t y, uint32_t pixels, uint32_t channels, uint8_t* out) const {
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c) *out++ = Sample(x, y, c);
    }
};

// Bytes of one device line of `pixels` pixels at `bitsPerPixel` (1, 4, 8, 16, 24, 32, 48).
// 1 bit: a set bit is a dark sample (< 128), first pixel in the high bit; 4 bits: high
// nibble first; 16 and 48 bits: big-endian samples of value s * 257. Other depths give 0.
RZ_SIM_EXPORT void RenderLine(const PageImage& page, uint32_t y, uint32_t pixels, uint32_t bitsPerPixel, uint8_t* out);
// The same, with a caller's buffer for the samples of packed depths (no allocation per line).
RZ_SIM_EXPORT void RenderLine(const PageImage& page, uint32_t y, uint32_t pixels, uint32_t bitsPerPixel, uint8_t* out,
                              std::vector<uint8_t>* scratch);
RZ_SIM_EXPORT uint64_t LineBytes(uint32_t pixels, uint32_t bitsPerPixel);
}  // namespace sim
