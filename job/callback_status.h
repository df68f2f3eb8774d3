// The status record handed to the image callback with every block, and the helpers the
// read path shares: the writer-result mapping and the padding-colour fill.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/status.h"
#include "rzdrv.h"

static_assert(sizeof(CallbackStatus) == 48, "CallbackStatus is 48 bytes");
static_assert(offsetof(CallbackStatus, wSize) == 2, "wSize");
static_assert(offsetof(CallbackStatus, lEvent) == 8, "event codes");
static_assert(offsetof(CallbackStatus, Reserved2) == 32, "reserved tail");
static_assert(sizeof(ImageInformation) == 64, "ImageInformation is 64 bytes");
static_assert(offsetof(ImageInformation, Width) == 4, "Width");
static_assert(offsetof(ImageInformation, ScanMode) == 20, "ScanMode");
static_assert(offsetof(ImageInformation, JPEGDRI) == 24, "JPEGDRI");
static_assert(offsetof(ImageInformation, Reserved) == 26, "zero tail");

constexpr uint16_t kCallbackStatusVersion = 200;

// Fills the record: the status, the message (compound codes expanded), then RZ_EVENT_END_OF_SCAN, RZ_EVENT_END_OF_FILE
// and RZ_EVENT_END_OF_PAGE for the flags that are set; at most six codes.
void BuildCallbackStatus(int32_t status, int32_t message, bool endOfPage, bool endOfFile, bool endOfScan,
                         CallbackStatus* record);
// The same with the block's messages in the order they came (a block can bring several: a
// multiple feed on its data and a blank page on its end, say).
void BuildCallbackStatus(int32_t status, const int32_t* messages, uint32_t count, bool endOfPage, bool endOfFile,
                         bool endOfScan, CallbackStatus* record);

// Driver status of an RZJFIF writer result other than 1.
int32_t JfifStatusToError(int32_t result);

// Fills size bytes with a padding colour by the application's mode and depth: gray 8 and
// 16 bits from colour byte 0, colour 24 and 48 bits from bytes 0-2 (whole pixels only in
// those forms), every other kind byte by byte with colour byte 0.
void FillPaddingColor(uint8_t* buffer, uint32_t size, const uint8_t colour[3], uint32_t scanMode,
                      uint32_t bitsPerPixel);
// Bytes of the pixel FillPaddingColor repeats (1 where it fills byte by byte).
uint32_t PaddingPixelBytes(uint32_t scanMode, uint32_t bitsPerPixel);
