// Payload of an ImageInfoPacket: the page's image facts and its JPEG tables.
// (The application's 40-byte ImageInfo record of the send-image path is another record.)
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ImageInfoPayload {
    uint32_t dwImageWidth;      // pixels per line
    uint32_t dwImageHeight;     // lines of the page
    uint32_t dwImageSize;       // bytes of the page
    uint16_t wImageJPEGDRI;     // JPEG restart interval
    uint32_t dwBytesPerLine;
    uint32_t dwImageScanMode;   // one image-type bit, see ImageTypeBits
    uint8_t luminanceTable[64];     // natural (row) order
    uint8_t chrominanceTable[64];   // natural (row) order
};
#pragma pack(pop)

constexpr uint32_t kImageInfoPayloadSize = 150;
static_assert(sizeof(ImageInfoPayload) == kImageInfoPayloadSize, "ImageInfoPacket payload is 150 bytes");
static_assert(offsetof(ImageInfoPayload, dwImageWidth) == 0, "dwImageWidth");
static_assert(offsetof(ImageInfoPayload, dwImageHeight) == 4, "dwImageHeight");
static_assert(offsetof(ImageInfoPayload, dwImageSize) == 8, "dwImageSize");
static_assert(offsetof(ImageInfoPayload, wImageJPEGDRI) == 12, "wImageJPEGDRI");
static_assert(offsetof(ImageInfoPayload, dwBytesPerLine) == 14, "dwBytesPerLine");
static_assert(offsetof(ImageInfoPayload, dwImageScanMode) == 18, "dwImageScanMode");
static_assert(offsetof(ImageInfoPayload, luminanceTable) == 22, "luminance table");
static_assert(offsetof(ImageInfoPayload, chrominanceTable) == 86, "chrominance table");

// Image-type bit of dwImageScanMode from a scan mode (low 24 bits of ScanMode) and its
// bits per pixel; 0 for a depth the mode does not have.
uint32_t ImageTypeBits(uint32_t scanMode, uint32_t bitsPerPixel);
