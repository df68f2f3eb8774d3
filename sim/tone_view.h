// What the scanner does to each sample by the window's tone bytes, before it packs the line:
//   contrast (byte 50) and brightness (byte 51), each 128 for none: a sample v becomes
//   (v - 128) x contrast / 128 + 128 + (brightness - 128), rounded and held to 0..255;
//   invert (byte 55 bit 0): the result turned over.
// A 1-bit window's samples stay gray here: its mode makes them black or white, and inverts
// those (sim/one_bit_view.h). The fourth sample of a 32-bit pixel is left as it is.
#pragma once
#include "sim/sim_export.h"
#include <array>
#include <cstdint>
#include <memory>

#include "sim/page_image.h"
#include "sim/scan_window.h"

namespace sim {
// Each sample value as the window's tone makes it.
struct Tone {
    std::array<uint8_t, 256> lut{};
    bool identity = true;
};
RZ_SIM_EXPORT Tone ToneOfWindow(const ScanWindow& w);

// The sheet with the window's tone (the sheet itself when the tone changes nothing).
RZ_SIM_EXPORT std::unique_ptr<PageImage> ToneView(std::unique_ptr<PageImage> sheet, const ScanWindow& w);
}  // namespace sim
