// How the scanner makes each sample of a 1-bit window black or white, after the tone
// (sim/tone_view.h) and before it packs the line. Each mode is its own, so a page shows
// which mode the window asked for. x and y count from the window's first pixel and line.
//   Line art (image type 1): black below the threshold of byte 56 (0: the scanner's own,
//   128).
//   Dynamic line art (image type 1 with byte 70 set): black below the average of the nine
//   samples x - 4 .. x + 4 of its line (those on the line), rounded down and held to
//   64..192; byte 56 is not read.
//   Halftone (image type 2): an ordered pattern, the one byte 52 names (1 to
//   kHalftonePatterns; 0 the first). Pattern cell (y mod rows, x mod columns) holds a rank
//   r of the N = rows x columns cells; the sample is black below 128 x (2r + 1) / N.
//   Error diffusion (image type 4): Floyd-Steinberg, every line left to right. Each pixel
//   carries the sixteenths of error its neighbours sent it (acc); it takes
//   v = sample + floor((acc + 8) / 16), is black when v < 128, and its error is v (black)
//   or v - 255 (white): 7 sixteenths of it go to the next pixel on the line, 3, 5 and 1 to
//   the pixels below left, below and below right; parts that would leave the line are
//   dropped. Each page starts without error.
//   Invert (byte 55 bit 0): black and white swapped, in every 1-bit mode.
#pragma once
#include "sim/sim_export.h"
#include <cstdint>
#include <memory>

#include "sim/page_image.h"
#include "sim/scan_window.h"

namespace sim {
struct HalftonePattern {
    uint8_t rows, columns;
    const uint8_t* ranks;  // rows x columns, row after row
};
// Pattern `ditherIndex` as a halftone window names it (0: the first); ditherIndex at most
// kHalftonePatterns.
RZ_SIM_EXPORT HalftonePattern HalftonePatternOf(uint8_t ditherIndex);

// The sheet as a 1-bit window makes it: each sample 0 (black) or 255 (white), one window
// line of the window's pixels at a time; the sheet itself for other windows and where
// the packing's own rule (black below 128) is the mode's. A page is drawn by one thread at
// a time; error diffusion draws its lines in order (a line asked again out of order is
// drawn anew from the page's first line).
RZ_SIM_EXPORT std::unique_ptr<PageImage> OneBitView(std::unique_ptr<PageImage> sheet, const ScanWindow& w);
}  // namespace sim
