// The own crop engines: RAW or JPEG in, RAW lines or one JFIF out, strip by strip through the own
// codec, so that no whole decoded image is held.
#pragma once
#include <cstdint>

struct JPGCropInfo;

// A byte capacity of a caller's *pDes that the caller did not state.
constexpr uint64_t kRzCapacityUnknown = 0;

// A whole image. *pDes null: the engine allocates (caller frees with FreeMemory); *pDes == pSrc:
// the output replaces the source and must fit it. Any other *pDes takes RAW output of height x
// bytes per line; JPEG output goes there only within a stated capacity.
int32_t JPGRZJpegCropCap(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                         uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                         int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                         int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes, uint64_t ulDesCapacity,
                         uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesWidth,
                         int32_t* plDesHeight, int32_t* plDesBytesPerLine, int32_t* pStatus);
int32_t JPGRZJpegCrop(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                      uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                      int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                      int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes, uint32_t* pulJpegSizeDes,
                      int32_t lDesRGBChannelSeq, int32_t* plDesWidth, int32_t* plDesHeight,
                      int32_t* plDesBytesPerLine, int32_t* pStatus);
// One output strip of a crop slot per call; Status -1036 while strips are pending.
int32_t JPGRZJpegCropStripCap(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                              int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                              uint64_t ulDesCapacity, uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq,
                              int32_t* plDesStripHeight, int32_t* plDesWidth, int32_t* plDesHeight,
                              int32_t* plDesBytesPerLine, int32_t* pStatus);
int32_t JPGRZJpegCropStrip(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                           int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                           uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesStripHeight,
                           int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine, int32_t* pStatus);

// Copies or reorders `lines` lines of `width` pixels: R, G, B from the source positions to the
// output positions (a fourth output byte is not written).
void jpgReorderLines(const uint8_t* src, int64_t srcStride, int32_t srcBpp, const int32_t srcPos[4], uint8_t* des,
                     int64_t desStride, int32_t desBpp, const int32_t desPos[4], int32_t width, int32_t lines);
