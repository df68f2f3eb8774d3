// The 36-byte information block that announces an application's own image to the
// scanner (SEND 0x9A), built from the application's ImageInfo record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rzdrv.h"

static_assert(sizeof(ImageInfo) == 40, "ImageInfo is 40 bytes");
static_assert(offsetof(ImageInfo, ImageMode) == 4, "");
static_assert(offsetof(ImageInfo, ImageWidth) == 8, "");
static_assert(offsetof(ImageInfo, ImageHeight) == 12, "");
static_assert(offsetof(ImageInfo, BitsPerPixel) == 16, "");

constexpr uint32_t kSendInfoBlockSize = 36;
constexpr uint16_t kDataTypeSendImageInfo = 0x9A;
constexpr uint16_t kDataTypeImageData = 0;

// Image-type bits of a mode and depth (the window descriptor's bit values); 0 for a depth
// the mode has no bit for. Modes above 5 have none either: the caller refuses them.
uint32_t SendImageTypeBits(uint32_t imageMode, uint32_t bitsPerPixel);

// Bytes of the image: whole bytes per line times lines, in 64 bits.
uint64_t SendImageSize(uint32_t bitsPerPixel, uint32_t width, uint32_t height);

// Fills block from info. Returns 0, or RZ_ERR_PARAMETER for a mode above 5 or an image larger than
// a 32-bit size (block untouched then).
int32_t BuildSendInfoBlock(const ImageInfo& info, uint8_t block[kSendInfoBlockSize]);
