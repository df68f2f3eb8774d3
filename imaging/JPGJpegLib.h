// The own baseline codec's records and its table of image ids 1..64.
#pragma once
#include <cstddef>
#include <cstdint>

#include "JPGInfoSettings.h"

// Result codes of the own codec.
enum JPGMsg : int32_t {
    JPGMsg_Ok = 1,
    JPGMsg_BadParameter = -2,
    JPGMsg_NoMemory = -3,
    JPGMsg_Unsupported = -4,
    JPGMsg_Sequence = -6,
    JPGMsg_NoFreeId = -8,
    JPGMsg_DamagedData = -301,
    JPGMsg_DamagedHeader = -302
};

constexpr int kJpgMaxImageId = 64;
constexpr uint8_t kJpgNoTable = 255;
// Spare zero bytes behind every segment's data, so an 8-byte stream read never leaves it:
// a read may start two bytes past the data (a 16-bit DC code begun in the last byte).
constexpr size_t kEcsSpare = 16;

// One entropy-coded segment (one restart interval).
struct JPGECSBlock {
    uint8_t* data;
    int32_t size;          // capacity while written, data length once complete
    int32_t bytePosition;  // write cursor (encoder) or read cursor (decoder)
    int32_t bitPosition;   // bits already used in the byte at bytePosition
    int32_t mcuCounter;
    // Set when an MCU of the segment could not be decoded: its later MCUs are filled, not read.
    int32_t damaged;
    int32_t blocksPerMcu[4];
    int32_t dcPredictor[4];
    JPGECSBlock* next;
};

struct JPGContext {
    uint8_t* file;
    int32_t fileSize;
    int32_t compact;
    JPGECSBlock* firstSegment;
    JPGECSBlock* currentSegment;
    int32_t segmentCount;
    int32_t restartInterval;
    int32_t bytesPerPixel;
    int32_t channelSeq;
    int32_t components;
    int32_t precision;
    int32_t width;
    int32_t height;
    int32_t xResolution;
    int32_t yResolution;
    int32_t frameMarker;
    int8_t hFactor[4];
    int8_t vFactor[4];
    int8_t hRatio[4];
    int8_t vRatio[4];
    int32_t mcuWidth;
    int32_t mcuHeight;
    uint8_t quantId[4];
    JPGQuantTable* quant[4];
    uint8_t dcId[4];
    JPGHuffTable* dc[4];
    uint8_t acId[4];
    JPGHuffTable* ac[4];
    uint8_t* zeroPosition;
    // Next line a strip call must start at (strips follow each other without gap or repeat).
    int32_t nextLine;
    // Set when the parser met a frame header, so a second one is refused.
    int32_t frameSeen;
    // Decoder: the scaled values of each quantisation table as 16-bit multipliers.
    alignas(16) int16_t scaled16[4][64];
    // Test seam: when set, receives every decoded coefficient block (natural order, before
    // dequantisation) with its component, MCU number and block number inside the MCU.
    void (*coefficientSink)(void* user, int component, int64_t mcu, int block, const int16_t* coef);
    void* coefficientSinkUser;
    // Test seam: colour strips go through the intermediate layout and the in-place conversion
    // instead of the planar MCU rows (the two give the same bytes).
    int32_t intermediateLayout;
};

// Segment chain.
JPGECSBlock* jpgAllocateECS(JPGContext* context, size_t capacity);
void jpgFreeECSChain(JPGECSBlock* first);
// Frees everything the context owns and sets every field to its empty value.
void jpgResetContext(JPGContext* context);
JPGContext* jpgNewContext();
void jpgFreeContext(JPGContext* context);
// Makes sure more than `step` bytes are free after `used`; grows by `step` (first: `initial`).
uint8_t* jpgGrowBuffer(uint8_t* data, int64_t used, int32_t* capacity, int32_t initial, int32_t step);

// Image-id table. Taking an id is one locked search-and-mark; nothing is coded under the lock.
int32_t jpgAssignImageId(int32_t* pnJPGImageId);
// Releases the id (all ids for -1) and sets it to 0; always 1.
int32_t QXJPGResetJpeg(int32_t* pnJPGImageId);
// The context held under a taken id, or null.
JPGContext* jpgImageIdContext(int32_t id);
// Hands a context to a taken id (the id owns it afterwards); false when the id is not taken.
bool jpgSetImageIdContext(int32_t id, JPGContext* context);

// Encode and decode jobs over ids.
int32_t QXJPGJpegEncoder(int32_t* pnJPGImageId, int32_t lCompactMode, int32_t lJpgSampling, int32_t lQuality,
                         int32_t bitsPerPixel, int32_t channelSeq, int32_t width, int32_t height,
                         int32_t xResolution, int32_t yResolution);
int32_t QXJPGWriteStrip(int32_t* pnJPGImageId, const uint8_t* pBuffer, int32_t lPosY, int32_t lLinesNum,
                        int32_t lBytesPerLine, uint32_t* pulJFIFSize);
int32_t QXJPGWriteImage(int32_t* pnJPGImageId, const uint8_t* pBuffer, int32_t lBytesPerLine, uint32_t* pulJFIFSize);
int32_t QXJPGReadJFIF(int32_t* pnJPGImageId, uint8_t* pJFIF, uint32_t ulJFIFSize);
int32_t QXJPGWriteJFIF(int32_t* pnJPGImageId, const uint8_t* pJFIF, uint32_t ulJFIFSize, int32_t nDoReadInfoOnly,
                       int32_t* bitsPerPixel, int32_t* width, int32_t* height, int32_t* xResolution,
                       int32_t* yResolution, int32_t* lMCUCount, int32_t* lStripCount, int32_t* lStripMCUCount,
                       int32_t* lMCUWidth, int32_t* lMCUHeight);
int32_t QXJPGGetJFIFInfo(int32_t* pnJPGImageId, int32_t* bitsPerPixel, int32_t* width, int32_t* height,
                         int32_t* xResolution, int32_t* yResolution);
int32_t QXJPGJpegDecoderStrip(int32_t* pnJPGImageId, uint8_t* pBuffer, int32_t lImgBitsPerPixel,
                              int32_t lImgChannelSeq, int32_t lPosY, int32_t lLinesNum, int32_t lBytesPerLine);
