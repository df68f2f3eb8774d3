/*
 * Turns an application's ImageInfo into the 36-byte block that announces its image. A type-bit
 * value from the mode and depth, and a byte size computed in 64 bits, are written big-endian
 * beside the width and height into a local buffer that is copied out only after both checks pass.
 */
#include "device/send_image_block.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/debug_print.h"
#include "core/status.h"

// Modes 0 and 3 share 0x1, while modes 2 and 4 depend on the depth: mode 4 at 24 bits gives 0x80,
// but mode 2 at 12 bits gives 0.
uint32_t SendImageTypeBits(uint32_t imageMode, uint32_t bitsPerPixel) {
    switch (imageMode) {
    case 0:
    case 3: return 0x1;
    case 1: return 0x2;
    case 2:
        switch (bitsPerPixel) {
        case 16: return 0x20;
        case 8: return 0x10;
        case 4: return 0x8;
        default: return 0;
        }
    case 4:
        switch (bitsPerPixel) {
        case 48: return 0x200;
        case 32: return 0x100;
        case 24: return 0x80;
        case 8: return 0x40;
        default: return 0;
        }
    case 5: return 0x4;
    default: return 0;
    }
}

uint64_t SendImageSize(uint32_t bitsPerPixel, uint32_t width, uint32_t height) {
    return (uint64_t(bitsPerPixel) * width / 8) * height;
}

int32_t BuildSendInfoBlock(const ImageInfo& info, uint8_t block[kSendInfoBlockSize]) {
    // Zero-initialised, so bytes 0–1 and 20–35 stay 0.
    uint8_t b[kSendInfoBlockSize] = {};
    b[2] = 100;
    b[3] = kSendInfoBlockSize;
    if (info.ImageMode > 5) {
        DebugPrint(1, " APParam.ImageMode %d is not support.", int(info.ImageMode));
        return RZ_ERR_PARAMETER;
    }
    // A size that does not fit the block's 32-bit field would announce a wrong image.
    const uint64_t size = SendImageSize(info.BitsPerPixel, info.ImageWidth, info.ImageHeight);
    if (size > 0xFFFFFFFFu) {
        DebugPrint(1, " Image size %llu is too large.", static_cast<unsigned long long>(size));
        return RZ_ERR_PARAMETER;
    }
    // A 0 from an unmatched depth is written as it is; only the mode and size checks refuse.
    StoreBE32(b + 4, SendImageTypeBits(info.ImageMode, info.BitsPerPixel));
    StoreBE32(b + 8, info.ImageWidth);
    StoreBE32(b + 12, info.ImageHeight);
    StoreBE32(b + 16, uint32_t(size));
    std::memcpy(block, b, sizeof b);
    return RZ_OK;
}
