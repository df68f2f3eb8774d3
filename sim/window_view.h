// What a window sees of a sheet: the sheet as scanned at the window's resolution, from the
// window's Left and Top on, and for an IR or UV window that plane alone.
//   Offset: Left and Top are in 1/300 inch; the window starts at the device pixel and line
//   they fall in (Left x xRes / 300, Top x yRes / 300, truncated), so window pixel (x, y)
//   is pixel (x + ox, y + oy) of the whole sheet at that resolution.
//   Planes: the scanner's IR+UV page carries infrared in byte 1 of each pixel and
//   ultraviolet in byte 2; an IR window (image type 0x400, one sample a pixel) sends the
//   first of these planes, a UV window (0x800) the second: the sheet's channel 1 or 2 as
//   the colour set-up delivers it. A PGM sheet's planes are its gray.
//   Colour filter: a gray or 1-bit window whose filter (byte 55 bits 1-4) is 1, 2 or 3 sees
//   the sheet's red, green or blue channel alone; without one, its channel 0.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <memory>

#include "sim/page_image.h"
#include "sim/scan_window.h"

namespace sim {
struct WindowPlacement {
    uint32_t ox = 0, oy = 0;  // device pixels and lines
    int plane = -1;           // the sheet's channel every sample comes from; -1: as asked
};
RZ_SIM_EXPORT WindowPlacement PlacementOfWindow(const ScanWindow& w);

// The sheet as the window sees it (the sheet itself when the window starts at (0, 0) and
// takes no plane). A sheet of its own length loses the lines above Top (at least one stays).
RZ_SIM_EXPORT std::unique_ptr<PageImage> WindowView(std::unique_ptr<PageImage> sheet, const ScanWindow& w);
}  // namespace sim
