// The 96-byte window descriptor sent with SET WINDOW: scan area, resolutions, image
// format and options of a job. Multi-byte numbers are big-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/scan_parameter.h"

#pragma pack(push, 1)
// Packed to one-byte alignment and made only of bytes and byte arrays, so the struct is the wire
// image itself with no padding. Each multi-byte number is written through a big-endian store
// rather than assigned.
struct WindowDescriptor {
    uint8_t ControlId[2];
    uint8_t Kind;                  // 2
    uint8_t DescriptorLength[2];   // 96
    uint8_t Unit[2];               // 300: window fields in 1/300 inch
    uint8_t Left[4];
    uint8_t Top[4];
    uint8_t Width[4];
    uint8_t Length[4];
    uint8_t XRes[2];
    uint8_t YRes[2];
    uint8_t PixelNum[4];
    uint8_t LineNum[4];
    uint8_t BytesPerLine[4];
    // One bit from WindowImageType, or 0 for a mode and depth it does not list.
    uint8_t ImageType[4];
    uint8_t ScanMethod[2];
    // 0 unless the mode is YCC, device JPEG or JBIG. Otherwise it is odd, or the next even value
    // when kCtrlFixedPageSize is set.
    uint8_t TransferFormat;
    uint8_t SubFormat;
    uint8_t Compression;
    uint8_t Reserved48[2];
    uint8_t Contrast;              // signed value + 128
    uint8_t Brightness;
    uint8_t DitherIndex;
    uint8_t Highlight;
    uint8_t Shadow;
    uint8_t SpeedFilterInvert;     // bits 5-7 speed, 1-4 colour filter, 0 invert
    uint8_t Threshold;
    // Sheets rather than pages for duplex methods, capped at 0xFFFF.
    uint8_t PageCount[2];
    uint8_t BackgroundLines;
    // 0 when the detection length is 0 or not beyond the page, capped at 0xFFFF.
    uint8_t FeedLengthMargin[2];   // DetectFeedLength - Length
    // Bit 7 is set for any nonzero skew and bits 5-6 carry the skew value. Bits 2-3 come from the
    // feed value, bits 4 and 1 from ExtParam0 bits 3 and 16, and bit 0 marks a continuous scan.
    uint8_t Options1;
    // Bits 5-7 come from ExtParam0 bits 0-2, and bits 4 and 3 from its bits 10 and 9. Bit 2 is
    // always set, and bit 0 marks jobs with neither page mode nor continuous control.
    uint8_t Options2;
    // Bits 7-4 are copied from ExtParam0 bits 11, 12, 13 and 15.
    uint8_t Options3;
    uint8_t Reserved65[5];
    uint8_t DynamicThreshold;
    uint8_t Reserved71[25];
};
#pragma pack(pop)

constexpr size_t kWindowDescriptorSize = 96;
// These checks make any change to field sizes or order fail to compile instead of shifting bytes
// on the wire.
static_assert(sizeof(WindowDescriptor) == kWindowDescriptorSize, "WindowDescriptor is 96 bytes");
static_assert(offsetof(WindowDescriptor, Kind) == 2, "");
static_assert(offsetof(WindowDescriptor, DescriptorLength) == 3, "");
static_assert(offsetof(WindowDescriptor, Unit) == 5, "");
static_assert(offsetof(WindowDescriptor, Left) == 7, "");
static_assert(offsetof(WindowDescriptor, Top) == 11, "");
static_assert(offsetof(WindowDescriptor, Width) == 15, "");
static_assert(offsetof(WindowDescriptor, Length) == 19, "");
static_assert(offsetof(WindowDescriptor, XRes) == 23, "");
static_assert(offsetof(WindowDescriptor, YRes) == 25, "");
static_assert(offsetof(WindowDescriptor, PixelNum) == 27, "");
static_assert(offsetof(WindowDescriptor, LineNum) == 31, "");
static_assert(offsetof(WindowDescriptor, BytesPerLine) == 35, "");
static_assert(offsetof(WindowDescriptor, ImageType) == 39, "");
static_assert(offsetof(WindowDescriptor, ScanMethod) == 43, "");
static_assert(offsetof(WindowDescriptor, TransferFormat) == 45, "");
static_assert(offsetof(WindowDescriptor, SubFormat) == 46, "");
static_assert(offsetof(WindowDescriptor, Compression) == 47, "");
static_assert(offsetof(WindowDescriptor, Contrast) == 50, "");
static_assert(offsetof(WindowDescriptor, Brightness) == 51, "");
static_assert(offsetof(WindowDescriptor, DitherIndex) == 52, "");
static_assert(offsetof(WindowDescriptor, Highlight) == 53, "");
static_assert(offsetof(WindowDescriptor, Shadow) == 54, "");
static_assert(offsetof(WindowDescriptor, SpeedFilterInvert) == 55, "");
static_assert(offsetof(WindowDescriptor, Threshold) == 56, "");
static_assert(offsetof(WindowDescriptor, PageCount) == 57, "");
static_assert(offsetof(WindowDescriptor, BackgroundLines) == 59, "");
static_assert(offsetof(WindowDescriptor, FeedLengthMargin) == 60, "");
static_assert(offsetof(WindowDescriptor, Options1) == 62, "");
static_assert(offsetof(WindowDescriptor, Options2) == 63, "");
static_assert(offsetof(WindowDescriptor, Options3) == 64, "");
static_assert(offsetof(WindowDescriptor, DynamicThreshold) == 70, "");

// Image-type bits of a mode and depth (also the image type of image-information packets).
uint32_t WindowImageType(uint32_t scanMode, uint32_t bitsPerPixel);
// Clears the descriptor and fills it from the record.
void FillWindowDescriptor(WindowDescriptor* out, const ScanParameter& p, uint16_t controlId);
