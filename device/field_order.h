// In-place conversion of one number inside a block between the scanner's big-endian order
// and the host order of the application's records.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"

inline void BeToHost16(uint8_t* p) {
    const uint16_t v = LoadBE16(p);
    std::memcpy(p, &v, 2);
}
inline void BeToHost32(uint8_t* p) {
    const uint32_t v = LoadBE32(p);
    std::memcpy(p, &v, 4);
}
inline void HostToBe16(uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    StoreBE16(p, v);
}
inline void HostToBe32(uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    StoreBE32(p, v);
}
inline uint16_t LoadHost16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t LoadHost32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
