// The JPEG kit adapter: encode, decode and per-id decoder state over the kit.
#pragma once
#include <cstdint>

// Kit result -> Msg, with *pStatus written when given.
int32_t jpgConvertIJLResult(int32_t kitResult, int32_t* pStatus);
// RAW image -> one JFIF at *pJFIF (allocated when null). Returns a Msg; -4004 when the kit raised
// an exception.
int32_t jpgEncoderIJL(int32_t lNumThreads, uint8_t* pImage, uint8_t** pJFIF, int32_t lQuality,
                      int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight,
                      int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution, uint32_t* ulJFIFSize,
                      int32_t* pStatus);
// JFIF -> RAW lines, whole or strip by strip under the id at pbyImageId. Returns a Msg.
int32_t jpgDecoderIJL(uint8_t* pbyImageId, int32_t lNumThreads, const uint8_t* pJFIF, uint8_t** pImage,
                      uint32_t ulJFIFSize, int32_t lBytesPerLine, int32_t lPosY, int32_t lStripLines,
                      int32_t lRGBChannelSeq, int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight,
                      int32_t* plBytesPerLine, int32_t* plXResolution, int32_t* plYResolution, int32_t* pStatus);
// Frees the kit decoder state of one id, or of every id for -1.
void jpgResetJpegIJL(int32_t nImageId);
