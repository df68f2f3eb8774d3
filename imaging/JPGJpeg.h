// Codec front: result conversion and the reset of codec image ids.
#pragma once
#include <cstdint>

// Own-codec result -> Msg, with *pStatus written (when given).
int32_t jpgConvertResult(int32_t code, int32_t* pStatus);
// Frees the codec state of the id held at pbyImageId, or of every id with `all`; zeroes the byte.
void jpgReset(uint8_t* pbyImageId, int32_t all);
