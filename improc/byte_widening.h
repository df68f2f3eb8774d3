// b -> b, b for every byte (8-bit samples to 16-bit), a plain and an SSE2 twin.
#pragma once
#include <cstddef>
#include <cstdint>

namespace improc {
using WidenBytesFn = void (*)(const uint8_t* in, size_t n, uint8_t* out);
void WidenBytesPlain(const uint8_t* in, size_t n, uint8_t* out);
void WidenBytesSse2(const uint8_t* in, size_t n, uint8_t* out);
// The twin the chain's flags allow.
WidenBytesFn SelectWidenBytes(uint32_t cpuFlags);
}  // namespace improc
