#include "job/packet_image_info.h"

uint32_t ImageTypeBits(uint32_t scanMode, uint32_t bitsPerPixel) {
    switch (scanMode & 0xFFFFFF) {
    case 0:
    case 3: return 0x1;      // line art
    case 1: return 0x2;      // halftone
    case 5: return 0x4;      // error diffusion
    case 2:                  // gray
        switch (bitsPerPixel) {
        case 4: return 0x8;
        case 8: return 0x10;
        case 16: return 0x20;
        default: return 0;
        }
    case 4:                  // colour
        switch (bitsPerPixel) {
        case 8: return 0x40;
        case 24: return 0x80;
        case 32: return 0x100;
        case 48: return 0x200;
        default: return 0;
        }
    case 6: return 0x400;    // infrared
    case 7: return 0x800;    // ultraviolet
    default: return 0;
    }
}
