// Three one-byte planes to interleaved 3-byte pixels and back, with an SSSE3 twin that works
// 16 pixels at a time (the flags choose; the rest of a line goes byte by byte).
#pragma once
#include <cstddef>
#include <cstdint>

namespace improc {

// out[3k + j] = plane j [k] for k < n.
void InterleavePlanes(const uint8_t* first, const uint8_t* second, const uint8_t* third, size_t n, uint8_t* out,
                      bool ssse3);
// plane j [k] = in[3k + j] for k < n.
void SplitPlanes(const uint8_t* in, size_t n, uint8_t* first, uint8_t* second, uint8_t* third, bool ssse3);

}  // namespace improc
