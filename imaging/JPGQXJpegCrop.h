// Crop slots 1..8: the strip store's per-page slots and their bookkeeping.
#pragma once
#include <cstdint>

// One strip node of a slot.
struct JpgImage {
    int32_t nStrips;
    int32_t bClosed;
    uint8_t* pMemory;
    int32_t nMemorySize;
    int32_t nImageSize;
    int32_t nLines;
    int32_t nStripLines;
    int32_t nHeightPos;
    JpgImage* pNext;
};

struct JPGCropInfo {
    JpgImage* pFirst;
    int32_t bIsJpeg;
    int32_t bJpegOut;
    int32_t nChannels;
    int32_t nDepth;
    int32_t nChannelSeq;
    int32_t nResolutionX, nResolutionY;
    int32_t nImageWidth;
    int32_t nImageHeight;
    int32_t nImageWidthStep;
    int32_t nImageStripNum;
    int32_t nTop, nLeft, nRight, nBottom;
    int32_t nOutWidth, nOutHeight, nOutWidthStep;
    int32_t nNowPosOfImage;
    uint8_t* pLineBuffer;
    int32_t nBufferedLines;
    int32_t nBufferCapacity;
};

constexpr int kQxMaxCropSlot = 8;

// Resets the slot held at the pointer, takes the first free slot 1..8 (one locked
// search-and-mark) and stores its id there. Returns a Msg; writes *pStatus when given.
int32_t jpgQXAssignedImageId(uint8_t* pbyJPGImageId, int32_t* pStatus);
// Frees the slot held at the pointer (every slot 0..8 with `all`) and zeroes the id byte.
// An id above 8 is left alone.
void jpgQXReset(uint8_t* pbyJPGImageId, int32_t all);
// The slot record of a taken slot id 1..8, or null. Only the thread holding the slot uses it.
JPGCropInfo* jpgQXSlot(int32_t id);
