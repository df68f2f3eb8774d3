// The own baseline JPEG encoder: tables of the encoder, sampling, block coding and the JFIF file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "JPGJpegLib.h"

// Process-wide colour tables T[v] = start + v * step (units of 1/4096), built once.
struct JPGYCbCrTables {
    int32_t ry[256], rcb[256], rcr[256];
    int32_t gy[256], gcb[256], gcr[256];
    int32_t by[256], bcb[256], bcr[256];
};
const JPGYCbCrTables& jpgInitYCbCrTables();

// Copies `lines` lines of `width` pixels into a scratch MCU row and pads it: the right edge
// repeats each line's last pixel up to paddedWidth, the bottom repeats the last line.
void jpgFetchMCURows(const uint8_t* source, uint8_t* destination, int32_t bytesPerPixel, int32_t width,
                     int32_t lines, int64_t sourceStride, int32_t paddedWidth, int32_t mcuHeight,
                     int64_t destinationStride);

// Blocks of one MCU: up to 4 blocks of 64 samples per component, raster order in the MCU.
struct JPGMcuBlocks {
    alignas(16) int16_t block[3][4][64];
};

// Level shift (grey) or colour conversion with top-left chroma sampling, for the MCU whose
// top-left pixel is `pixels`.
void jpgSampleGrayMCU(const uint8_t* pixels, JPGMcuBlocks* blocks, int64_t stride);
void jpgSampleColorMCU(const uint8_t* pixels, JPGMcuBlocks* blocks, int32_t bytesPerPixel,
                       const int32_t positions[4], int64_t stride, const JPGContext* context);

// Appends the low `size` bits of value, most significant first; no stuffing.
void jpgPutBits(uint32_t value, int32_t size, uint8_t* data, int32_t* bytePosition, int32_t* bitPosition);
void jpgPutWord16(uint32_t value, uint8_t* data, int32_t* position);

// Codes one block of quotients (natural order): DC against the predictor, then the AC run
// lengths; the segment's write cursor advances. The data needs 256 bytes of room at the cursor.
void jpgEncodeBlock(JPGECSBlock* segment, const int16_t* quotients, int32_t* dcPredictor, const JPGHuffTable* dc,
                    const JPGHuffTable* ac);

// Transforms, quantises and codes every block of one MCU into the segment (whose data must
// have room for 256 bytes per block).
void jpgEncodeMCU(JPGECSBlock* segment, const JPGContext* context, JPGMcuBlocks* blocks);

// Encodes the MCU rows that start in lPosY .. stripEnd - 1 from the caller's lines
// (line lPosY at pBuffer). Returns a JPGMsg.
int32_t jpgEncodeStrip(JPGContext* context, const uint8_t* pBuffer, int32_t lPosY, int32_t stripEnd,
                       int64_t lBytesPerLine);

// Assembles header, stuffed entropy data and EOI into the context's file buffer.
int32_t jpgWriteJFIFInfo(JPGContext* context);

// The 57-byte text of the COM segment.
extern const char kJpgBanner[];
