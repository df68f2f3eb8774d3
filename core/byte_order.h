// Host order <-> the scanner's big-endian fields, time stamp and processor identification.
#pragma once
#include <cstdint>

inline uint32_t ByteSwap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t ByteSwap16(uint16_t v) { return __builtin_bswap16(v); }
void ByteSwap16InPlace(void* field);
void ByteSwap32InPlace(void* field);
uint64_t ReadTimeStampCounter();
int CpuId(uint32_t leaf, uint32_t out[4]);
