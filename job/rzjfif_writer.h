// The driver's JFIF writer: pieces of a page's JPEG data joined into one file (own buffer with
// header room, strips joined with restart markers, a built header for header-less data, and a
// bi-level image header for 1-bit data). The driver's policy of the joiner core in imaging/.
#pragma once
#include <cstddef>
#include <cstdint>

#include "imaging/JFIFJoiner.h"

// The caller zeroes the record before the first call; RZJFIFFree zeroes it again.
using RZJFIF = JPGJFIF;

// 1 success; -1 bad arguments; -4 output too small or wrong calling sequence; -5 no memory;
// -8 restart interval out of range or too many MCUs per strip.
int32_t RZJFIFWrite(RZJFIF* record, const uint8_t* data, int32_t length, int32_t final);
// MCUs per strip as a restart interval: 1; -3 for 1-bit data; -1 refused; -8 above 65535.
int32_t RZJFIFGetDRI(int32_t sampling, int32_t bits, int32_t width, int32_t stripLines, int32_t* count);
// Frees the record's own buffer and zeroes the record; a null record is ignored.
void RZJFIFFree(RZJFIF* record);
// The writer's sampling code of a JPEG ScanMode (kScanJpegColor3: 3, kScanJpegColor1: 1,
// kScanJpegColor0 and kScanJpegGray: 0); `otherwise` for any other mode.
int32_t JfifSamplingOfScanMode(uint32_t scanMode, int32_t otherwise);
// Stores the low 16 bits of value big-endian.
void WriteBE16(int32_t value, uint8_t* destination);

// Tests replace the single allocation attempt (null: malloc) and the pause between attempts.
using RZJFIFAllocHook = void* (*)(size_t size);
void SetRZJFIFAllocHookForTest(RZJFIFAllocHook hook, int32_t pauseMs);
