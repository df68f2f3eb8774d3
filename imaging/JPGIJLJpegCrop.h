// The crop engines that run on the JPEG kit.
#pragma once
#include <cstdint>

struct JPGCropInfo;

int32_t JPGIJLJpegCrop(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                       uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                       int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                       int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes, uint32_t* pulJpegSizeDes,
                       int32_t lDesRGBChannelSeq, int32_t* plDesWidth, int32_t* plDesHeight,
                       int32_t* plDesBytesPerLine, int32_t* pStatus);
int32_t JPGIJLJpegCropStrip(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                            int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                            uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesStripHeight,
                            int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine,
                            int32_t* pStatus);
