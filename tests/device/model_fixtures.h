// Inquiry replies and scan parameter records shared by the model tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/scan_parameter.h"

namespace modeltest {

inline void PutBE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// The 512-byte inquiry reply of the one model (version 2, 265 bytes announced).
inline std::vector<uint8_t> ModelInquiry() {
    std::vector<uint8_t> b(512, 0);
    b[2] = 2;
    PutBE16(b, 3, 265);
    PutBE16(b, 8, 160);
    PutBE16(b, 10, 176);
    PutBE16(b, 12, 192);
    std::memcpy(&b[160], "VENDOR", 7);
    std::memcpy(&b[176], "MODEL640", 9);
    std::memcpy(&b[192], "1.00", 5);
    PutBE16(b, 16, 300);
    b[24] = 0; b[25] = 0x09; b[26] = 0xF6;          // 2550: full width
    b[51] = 0x01;                                    // JPEG gray
    b[52] = 0x13;                                    // colour, JPEG colour
    b[53] = 0x8F;                                    // line art, halftone, ED, gray, colour
    b[55] = 0x14;                                    // ADF and duplex
    PutBE16(b, 58, 600);
    PutBE16(b, 60, 600);
    PutBE16(b, 62, 600);
    PutBE16(b, 66, 210);                             // halftone table
    b[210] = 5;
    for (int i = 0; i < 5; ++i) b[211 + i] = static_cast<uint8_t>(i);
    const uint8_t pixel[] = {8, 8, 8, 8, 8, 2};
    std::memcpy(&b[70], pixel, sizeof pixel);
    b[88] = 0x04;                                    // X and Y may differ
    b[92] = 0x01;                                    // eject direction 1
    PutBE16(b, 94, 75);
    const uint8_t lines[] = {1, 1, 1, 1, 1, 1, 8, 16};
    std::memcpy(&b[112], lines, sizeof lines);
    return b;
}

// A record the one model accepts: ADF front, 300 dpi gray 8, letter width.
inline ScanParameter GrayRecord() {
    ScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    p.Width = 2550;
    p.Length = 3300;
    p.XRes = 300;
    p.YRes = 300;
    p.PixelNum = 2552;
    p.LineNum = 3300;
    p.BytesPerLine = 2552;
    p.ScanMode = kModeGray;
    p.ScanMethod = 1;
    p.BitsPerPixel = 8;
    return p;
}

}  // namespace modeltest
