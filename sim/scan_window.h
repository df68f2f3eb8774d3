// The 96-byte window descriptor as the scanner receives it with SET WINDOW: parsed into
// fields and checked before the scanner takes it.
#pragma once
#include "sim/sim_export.h"
#include <array>
#include <cstdint>

namespace sim {
constexpr uint32_t kWindowLength = 96;
// Halftone patterns of the scanner (byte 52 of a halftone window: 1 to this, 0 the first).
constexpr uint8_t kHalftonePatterns = 5;

struct ScanWindow {
    std::array<uint8_t, kWindowLength> raw{};
    uint16_t controlId = 0;
    uint8_t kind = 0;            // byte 2, always 2
    uint16_t length = 0;         // bytes 3-4
    uint16_t unit = 0;           // bytes 5-6, 1/300 inch
    uint32_t left = 0, top = 0, width = 0, pageLength = 0;
    uint16_t xRes = 0, yRes = 0;
    uint32_t pixelNum = 0, lineNum = 0, bytesPerLine = 0;
    uint32_t imageType = 0;      // bytes 39-42, form bits 24-25 included
    uint16_t scanMethod = 0;
    uint8_t transferFormat = 0, subFormat = 0, compression = 0;
    uint8_t contrast = 0, brightness = 0, ditherIndex = 0, highlight = 0, shadow = 0;
    uint8_t speedFilterInvert = 0, threshold = 0;
    uint16_t pageCount = 0;
    uint8_t backgroundLines = 0;
    uint16_t feedLengthExtra = 0;
    uint8_t options1 = 0, options2 = 0, options3 = 0;
    uint8_t dynamicThreshold = 0;
    uint32_t bitsPerPixel = 0;   // derived from the image type

    bool UnknownLength() const { return lineNum == 0 || lineNum == 0xFFFFFFFFu; }
    bool Duplex() const { return scanMethod == 4; }
    bool RearOnly() const { return scanMethod == 5; }
    // Sheets printed on both sides: the job reads the rear (duplex or rear side only).
    bool TwoSided() const { return Duplex() || RearOnly(); }
    bool Jpeg() const { return transferFormat >= 3 && transferFormat <= 4; }
    // Continuous scanning: pages follow one another without a new reserve.
    bool Continuous() const { return options1 & 0x01; }
};

// Limits the scanner checks a window against (from its inquiry block).
struct WindowLimits {
    uint16_t controlId = 0;        // the command's; the descriptor must carry the same
    uint16_t minRes = 75, maxXRes = 600, maxYRes = 600;
    uint32_t fullWidth = 2550;     // 1/300 inch
    uint8_t methodBits = 0x14;     // inquiry byte 55
};

// 0 when the descriptor is acceptable, else the ASC/ASCQ of the check condition to report.
// *out is filled as far as the bytes allow in either case.
RZ_SIM_EXPORT uint16_t ParseScanWindow(const uint8_t* data, uint32_t length, const WindowLimits& limits, ScanWindow* out);

// Bits per pixel of an image-type word, 0 when it names no single known type.
RZ_SIM_EXPORT uint32_t BitsPerPixelOfImageType(uint32_t imageType);
}  // namespace sim
