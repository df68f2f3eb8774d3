// The two gamma banks of an opened device, filled with identity ramps until a job's
// tables replace them.
#pragma once
#include <cstdint>

// A bank is four tables of a quarter of its size. 1024-byte banks: 8-bit entries 0..255.
// 2048-byte banks: 16-bit big-endian entries, entry i = i (bytes 0, i).
void FillGammaRamps(uint8_t* buffer, uint32_t bankSize, uint32_t banks);
