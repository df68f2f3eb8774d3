// Host order <-> the scanner's big-endian fields, time stamp and processor identification.
#pragma once
#include <cstdint>

inline uint32_t ByteSwap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t ByteSwap16(uint16_t v) { return __builtin_bswap16(v); }
void ByteSwap16InPlace(void* field);
void ByteSwap32InPlace(void* field);
uint64_t ReadTimeStampCounter();
int CpuId(uint32_t leaf, uint32_t out[4]);

// Big- and little-endian fields in byte buffers (wire records, command blocks). The virtual
// scanner has its own big-endian helpers (sim/big_endian.h) on purpose: it is the other peer
// of the protocol and shares no code with the driver's side, so a fault in these shows as a
// disagreement in the tests instead of cancelling out.
inline uint16_t LoadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Stores the low 16 bits of v.
inline void StoreBE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
