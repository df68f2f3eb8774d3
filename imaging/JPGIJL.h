// Kit adapter: the library's JPEG encode and decode through the JPEG kit (libjpeg-turbo),
// in the library's Msg/Status conventions.
#pragma once
#include <cstdint>

// A buffer whose size the caller never stated.
constexpr uint64_t kIjlCapacityUnknown = 0;

// RAW image to one JFIF. *pJFIF null: the adapter allocates (caller frees with FreeMemory).
// *pJFIF == pImage: encoded aside, copied over the image only when it fits lHeight x lBytesPerLine.
// Any other *pJFIF is written only within a stated capacity: with none (this form) it is refused
// with -4001/-1023 rather than assumed large.
int32_t jpgEncoderIJL(int32_t nThreads, uint8_t* pImage, uint8_t** pJFIF, int32_t lQuality, int32_t lBitsPerPixel,
                      int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                      int32_t lXResolution, int32_t lYResolution, uint32_t* ulJFIFSize, int32_t* pStatus);
// The same with the byte capacity of a caller's *pJFIF (kIjlCapacityUnknown = not stated).
int32_t jpgEncoderIJLCap(int32_t nThreads, uint8_t* pImage, uint8_t** pJFIF, uint64_t ulJFIFCapacity,
                         int32_t lQuality, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
                         int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                         uint32_t* ulJFIFSize, int32_t* pStatus);

// JFIF to RAW lines, whole (lStripLines 0) or strip by strip under the image id at pbyImageId
// (ids 1..64; strips follow each other without gap or repeat). pImage null: parameters only.
// *pImage null: the adapter allocates (lines + 16) x bytes per line (caller frees with FreeMemory).
int32_t jpgDecoderIJL(uint8_t* pbyImageId, int32_t nThreads, const uint8_t* pJFIF, uint8_t** pImage,
                      uint32_t ulJFIFSize, int32_t lBytesPerLine, int32_t lPosY, int32_t lStripLines,
                      int32_t lRGBChannelSeq, int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight,
                      int32_t* plBytesPerLine, int32_t* plXResolution, int32_t* plYResolution, int32_t* pStatus);

// Dark-pixel repair on the fixed rows of every band the kit decodes (works in place).
int32_t jpgCompensateIJLOutput(int32_t nSampling, const uint8_t* pSrc, uint8_t* pDes, int32_t lBitsPerPixel,
                               int32_t lWidth, int32_t lHeight, int32_t lSrcBytesPerLine,
                               int32_t lDesBytesPerLine, int32_t* plStatus);

// Frees the kit decoder state of one image id 0..64, or of all for -1. Returns a Msg: any other
// id is refused with -4005 and nothing is touched.
int32_t jpgResetJpegIJL(int32_t nImageId);

// Kit result -> Msg; the Status goes through pStatus when given.
int32_t jpgConvertIJLResult(int32_t kitResult, int32_t* pStatus);
