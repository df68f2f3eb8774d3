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
    // The RAW lines the line buffer collects (the slot's own description turns to the JPEG
    // strips made from them): bytes per pixel, channel sequence, width and line length.
    int32_t nBufferChannels;
    int32_t nBufferChannelSeq;
    int32_t nBufferWidth;
    int32_t nBufferWidthStep;
    // Set when a strip handed out was decoded over damaged JPEG data: the last output call
    // reports it (Status -1007) in place of plain success.
    int32_t bDamaged;
};

constexpr int kQxMaxCropSlot = 8;

// Resets the slot held at the pointer, takes the first free slot 1..8 (one locked
// search-and-mark) and stores its id there. Returns a Msg; writes *pStatus when given.
int32_t jpgQXAssignedImageId(uint8_t* pbyJPGImageId, int32_t* pStatus);
// Frees the slot held at the pointer (every slot 0..8 with `all`) and zeroes the id byte.
// An id above 8 is left alone.
void jpgQXReset(uint8_t* pbyJPGImageId, int32_t all);
// Sets the output range and size of a slot to its whole image (the first output call).
void jpgQXStartOutput(JPGCropInfo* slot);
// The slot record of a taken slot id 1..8, or null. Only the thread holding the slot uses it.
JPGCropInfo* jpgQXSlot(int32_t id);

// Appends a node of capacity nImageSize to the slot's list; null on failure.
JpgImage* jpgQXCreateImage(uint8_t byJPGImageId, int32_t nImageSize);
// Makes room for nAddSize more bytes in the node (growing geometrically); false when it cannot.
bool jpgQXDoJpegResize(JpgImage* pImage, int32_t nAddSize);
// Stores one input strip in the slot: a JFIF of ulSrcJFIFSize bytes, or lHeight RAW lines.
int32_t jpgQXSetInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpeg, int32_t lDoDirectJpegOut,
                      int32_t lIsCompactMode, int32_t lIsJpegOut, uint8_t byJpegQuality, const uint8_t* pSrc,
                      uint32_t ulSrcJFIFSize, int32_t lBitsPerPixel, int32_t channelSeq, int32_t lWidth,
                      int32_t lHeight, int32_t lWidthStep, int32_t lResolutionX, int32_t lResolutionY,
                      int32_t* pStatus);
// Compresses the lines waiting in the line buffer into a last JPEG strip and frees the buffer.
int32_t jpgQXFinishInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpegOut, uint8_t byJpegQuality,
                         int32_t* pStatus);
// Lines the line buffer of a slot of this width takes: whole 16-line MCU rows, at most 65520.
int32_t jpgQXLineBufferCapacity(int32_t width);

// Where a JPEG strip's parts lie, found by walking its segments by their lengths.
struct JpgStripLayout {
    int64_t heightPos;     // SOF0 height field
    int64_t driPos;        // DRI interval field, -1 when none
    int64_t sosStart;      // FF of SOS
    int64_t sosEnd;        // first entropy byte
    int64_t entropyEnd;    // FF of the last EOI (the size when none)
    int32_t mcuHeight;
};
// False when SOF0 or SOS does not lie inside the first `window` bytes.
bool jpgQXScanStrip(const uint8_t* data, uint64_t size, uint64_t window, JpgStripLayout* layout);

struct NiRecord;
// One source image, RAW or JFIF, turned into the output the request asks for (unchanged copy,
// reorder, whole-image conversion, or a crop engine for long pages and short memory).
int32_t jpgQXJpegCrop(int32_t lIsContScan, int32_t lDoDirectJpegOutput, uint8_t* pSrc, uint32_t ulSrcJFIFSize,
                      uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, uint8_t** pDes,
                      uint32_t* pulDesJFIFSize, NiRecord* pNi, JPGCropInfo* pCropInfo, int32_t* pStatus);
// The output of the slot QXJPGImageId: its single image, or its next node or strip.
int32_t jpgQXJpegCropStrip(int32_t lIsContScan, uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize,
                           int32_t lSrcRequestLines, uint8_t** pDes, uint32_t* pulDesJFIFSize,
                           int32_t* plDesStripHeight, NiRecord* pNi, int32_t reserved, int32_t* pStatus);
