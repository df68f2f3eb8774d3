// Kit crop engines: crop requests (RAW or JPEG in, RAW lines or one JFIF out) on the JPEG kit.
#pragma once
#include <cstdint>

#include "JPGIJL.h"

struct JPGCropInfo;

// A whole image. *pDes null: the engine allocates (caller frees with FreeMemory); *pDes == pSrc:
// the output replaces the source and must fit it. Any other *pDes takes RAW output of output height x
// bytes per line; JPEG output goes there only within a stated capacity (none in this form: refused
// with -4001/-1023).
int32_t JPGIJLJpegCrop(int32_t nThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                       uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                       int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                       int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes, uint32_t* pulJpegSizeDes,
                       int32_t lDesRGBChannelSeq, int32_t* plDesWidth, int32_t* plDesHeight,
                       int32_t* plDesBytesPerLine, int32_t* pStatus);
// The same with the byte capacity of a caller's *pDes (kIjlCapacityUnknown = not stated).
int32_t JPGIJLJpegCropCap(int32_t nThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                          uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                          int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution,
                          int32_t lYResolution, int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes,
                          uint64_t ulDesCapacity, uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq,
                          int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine, int32_t* pStatus);

// One output strip of a crop slot per call; Status -1036 while strips are pending.
int32_t JPGIJLJpegCropStrip(int32_t nThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                            int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                            uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesStripHeight,
                            int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine,
                            int32_t* pStatus);
// The same with the byte capacity of a caller's *pDes (kIjlCapacityUnknown = not stated).
int32_t JPGIJLJpegCropStripCap(int32_t nThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                               int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                               uint64_t ulDesCapacity, uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq,
                               int32_t* plDesStripHeight, int32_t* plDesWidth, int32_t* plDesHeight,
                               int32_t* plDesBytesPerLine, int32_t* pStatus);
