// The library's JFIF strip joiner: its policy of the joiner core.
#pragma once
#include <cstdint>

#include "JFIFJoiner.h"

// 1 success; -2 bad parameters; -3 allocation failed; -6 wrong calling sequence (a caller's buffer
// too small, or a final call without header room); or the restart-interval failure code.
int32_t jpgJFIFWrite(JPGJFIF* pJFIF, const uint8_t* pData, int32_t lLength, int32_t bFinal);
// MCUs per strip as a restart interval: 1; -4 for 1-bit data; -2 for anything else refused.
int32_t jpgJFIFGetDRI(int32_t lSampling, int32_t lBitsPerPixel, int32_t lWidth, int32_t lStripLines,
                      int32_t* plCount);
// Frees the record's own buffer and zeroes the record; a null record is ignored.
void jpgJFIFFree(JPGJFIF* pJFIF);

// The library's policy (for tests and for users that join with the core directly).
const JfifJoinPolicy& jpgJFIFPolicy();
