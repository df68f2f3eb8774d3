// The scanner's multi-byte numbers in commands, blocks and sense data are big-endian.
// The driver's twin is core/byte_order.h; the virtual scanner keeps its own on purpose: as
// the protocol's other peer it shares no code with the driver's side, so a fault in either
// shows in the tests instead of being made on both ends alike.
#pragma once
#include <cstdint>

namespace sim {
inline uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// Stores the low 16 bits of v.
inline void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace sim
