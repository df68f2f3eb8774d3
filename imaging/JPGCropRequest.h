// One request to a crop engine, own or kit: a whole image (the source fields) or the next strip
// of a crop slot (`pJPGCrop`, `lMaxStripLines`), the output form, and where the results go.
#pragma once
#include <cstdint>

struct JPGCropInfo;

// A byte capacity of a caller's *pDes that the caller did not state.
constexpr uint64_t kCropCapacityUnknown = 0;

struct JPGCropRequest {
    int32_t lNumThreads = 1;  // logged, not read
    int32_t lDoCrop = 0;      // output only the content range
    int32_t lDoInputJpeg = 0; // the source (or the slot) holds JPEG

    // A whole image: a JFIF of ulJpegSizeSrc bytes (the JFIF gives the rest), or RAW lines.
    uint8_t* pSrc = nullptr;
    uint32_t ulJpegSizeSrc = 0;
    int32_t lBitsPerPixel = 0;
    int32_t lChannelSeq = 0;
    int32_t lSrcWidth = 0;
    int32_t lSrcHeight = 0;
    int32_t lSrcBytesPerLine = 0;
    int32_t lXResolution = 0;
    int32_t lYResolution = 0;

    // The next strip of a slot, of at most lMaxStripLines lines.
    JPGCropInfo* pJPGCrop = nullptr;
    int32_t lMaxStripLines = 0;

    int32_t lDoOutputJpeg = 0;
    int32_t lQuality = 0;           // the library's quality byte (JPEG output)
    int32_t lDesRGBChannelSeq = 0;  // 0 keeps the source layout
    // *pDes null: the engine allocates (the caller frees with FreeMemory); *pDes == pSrc: the
    // output replaces the source and must fit it; any other *pDes takes RAW output, and JPEG
    // output only within a stated capacity.
    uint8_t** pDes = nullptr;
    uint64_t ulDesCapacity = kCropCapacityUnknown;

    uint32_t* pulJpegSizeDes = nullptr;   // JFIF size, 0 for RAW output
    int32_t* plDesStripHeight = nullptr;  // lines of this call's strip (strip requests)
    int32_t* plDesWidth = nullptr;
    int32_t* plDesHeight = nullptr;
    int32_t* plDesBytesPerLine = nullptr;  // 0 for JPEG output
    int32_t* pStatus = nullptr;
};

// Writes the request's arguments to the library log at level 3, one "In: name=value" line each,
// under the calling engine's unit, line and function. `strip`: a slot request.
void jpgLogCropRequest(const JPGCropRequest& rq, bool strip, const char* unit, int line, const char* function);
