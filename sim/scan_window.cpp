/*
 * Decodes a SET WINDOW descriptor into a ScanWindow at fixed big-endian offsets, then checks it
 * against the scanner's limits. The first failing check returns kAscInvalidField. Every field is
 * filled before those checks, so a rejected descriptor still shows what was sent.
 * BitsPerPixelOfImageType supplies the pixel depth used to check the stated line length.
 */
#include "sim/scan_window.h"

#include <cstring>

#include "sim/big_endian.h"
#include "sim/sense_data.h"

namespace sim {
namespace {
bool MethodSupported(uint16_t method, uint8_t bits) {
    static const uint8_t masks[6] = {0xA0, 0x70, 0x08, 0x08, 0x04, 0x04};
    // A method beyond the table, or one whose mask shares no bit with the inquiry's method bits,
    // is refused.
    return method < 6 && (bits & masks[method]) != 0;
}
}  // namespace

uint32_t BitsPerPixelOfImageType(uint32_t imageType) {
    // Only the low 24 bits name the type. A word with several type bits set matches no case and
    // yields 0.
    switch (imageType & 0x00FFFFFFu) {
    case 0x1: case 0x2: case 0x4: return 1;
    case 0x8: return 4;
    case 0x10: return 8;
    case 0x20: return 16;
    case 0x40: return 8;
    case 0x80: return 24;
    case 0x100: return 32;
    case 0x200: return 48;
    case 0x400: case 0x800: return 8;
    default: return 0;
    }
}

uint16_t ParseScanWindow(const uint8_t* d, uint32_t length, const WindowLimits& lim, ScanWindow* w) {
    *w = ScanWindow{};
    if (length != kWindowLength) return kAscInvalidField;
    std::memcpy(w->raw.data(), d, kWindowLength);
    w->controlId = Be16(d);
    w->kind = d[2];
    w->length = Be16(d + 3);
    w->unit = Be16(d + 5);
    w->left = Be32(d + 7);
    w->top = Be32(d + 11);
    w->width = Be32(d + 15);
    w->pageLength = Be32(d + 19);
    w->xRes = Be16(d + 23);
    w->yRes = Be16(d + 25);
    w->pixelNum = Be32(d + 27);
    w->lineNum = Be32(d + 31);
    w->bytesPerLine = Be32(d + 35);
    w->imageType = Be32(d + 39);
    w->scanMethod = Be16(d + 43);
    w->transferFormat = d[45];
    w->subFormat = d[46];
    w->compression = d[47];
    w->contrast = d[50];
    w->brightness = d[51];
    w->ditherIndex = d[52];
    w->highlight = d[53];
    w->shadow = d[54];
    w->speedFilterInvert = d[55];
    w->threshold = d[56];
    w->pageCount = Be16(d + 57);
    w->backgroundLines = d[59];
    w->feedLengthExtra = Be16(d + 60);
    w->options1 = d[62];
    w->options2 = d[63];
    w->options3 = d[64];
    w->dynamicThreshold = d[70];

    if (w->controlId != lim.controlId || w->kind != 2 || w->length != kWindowLength || w->unit != 300)
        return kAscInvalidField;
    // Reserved bytes stay 0.
    if (d[48] || d[49]) return kAscInvalidField;
    // Bytes 65 to 95 must be 0 except byte 70, the dynamic threshold, which is later limited to 0
    // or 1.
    for (uint32_t i = 65; i < kWindowLength; ++i)
        if (i != 70 && d[i]) return kAscInvalidField;
    if (w->xRes < lim.minRes || w->yRes < lim.minRes || w->xRes > lim.maxXRes || w->yRes > lim.maxYRes)
        return kAscInvalidField;
    if (!MethodSupported(w->scanMethod, lim.methodBits)) return kAscInvalidField;
    // Summing in 64 bits keeps a large left plus width from wrapping past the full-width check.
    if (uint64_t(w->left) + w->width > lim.fullWidth) return kAscInvalidField;
    // Only the IR/UV form bits may sit above the type bits.
    if (w->imageType & 0xFC000000u) return kAscInvalidField;
    w->bitsPerPixel = BitsPerPixelOfImageType(w->imageType);
    if (w->bitsPerPixel == 0 || w->pixelNum == 0 || w->pixelNum > 65535) return kAscInvalidField;
    // An IR+UV page carries three samples per pixel. A window with the IR/UV form bits
    // states the normal page's line: the IR+UV page's own line is three bytes a pixel.
    if ((w->imageType & 0xC00) && ((w->imageType & 0x03000000u) || w->bytesPerLine == w->pixelNum * 3)) {
        // In this branch a zero stated line length is refused before it is replaced by three bytes
        // a pixel. For example, 1000 pixels give 3000 bytes.
        if (w->bytesPerLine == 0) return kAscInvalidField;
        w->bitsPerPixel = 24;
        w->bytesPerLine = w->pixelNum * 3;
    }
    // Example: 24 bits and 1000 pixels need exactly 3000 bytes per line. Any other stated length,
    // or 0, is refused.
    if (uint64_t(w->bitsPerPixel) * w->pixelNum / 8 != w->bytesPerLine || w->bytesPerLine == 0) return kAscInvalidField;
    if (w->transferFormat > 6) return kAscInvalidField;
    if (w->Jpeg() && w->bitsPerPixel != 8 && w->bitsPerPixel != 24) return kAscInvalidField;
    if (d[70] > 1) return kAscInvalidField;
    // A halftone window names one of the scanner's patterns (0: its first).
    if ((w->imageType & 0x00FFFFFFu) == 0x2 && w->ditherIndex > kHalftonePatterns) return kAscInvalidField;
    return 0;
}
}  // namespace sim
