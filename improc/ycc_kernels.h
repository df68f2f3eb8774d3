// Vector twins of the YCC stages' pixel loops (stages 16, 17 and 29). Each works on the whole
// blocks or columns it can and returns how many it did; the stage finishes the rest with its
// plain loop, whose results the twins give byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>

namespace improc {

// Decoding constants over the divisor 2000: R = Y + floor(kR cr / 2000), G = Y + floor((kGr cr
// + kGb cb) / 2000), B = Y + floor(kB cb / 2000), each clamped to 0 .. 255; cr and cb are the
// chroma bytes less 128. No gamma tables. The twins need every product within 2000 x 257:
// 128 |kR|, 128 (|kGr| + |kGb|) and 128 |kB| (YccTwinsServe).
struct YccDecodeConstants {
    int16_t kR, kGr, kGb, kB;
};
bool YccTwinsServe(int32_t kR, int32_t kGr, int32_t kGb, int32_t kB);

// Harrow planes of one line pair: columns 0 .. n - 1 to the two RGB lines. SSSE3, AVX2.
size_t HarrowColumnsSsse3(const uint8_t* y1, const uint8_t* y2, const uint8_t* cb, const uint8_t* cr, size_t n,
                          const YccDecodeConstants& k, uint8_t* first, uint8_t* second);
size_t HarrowColumnsAvx2(const uint8_t* y1, const uint8_t* y2, const uint8_t* cb, const uint8_t* cr, size_t n,
                         const YccDecodeConstants& k, uint8_t* first, uint8_t* second);

// Q7 blocks of one block row (6 bytes each: Y TL, Y BL, Y TR, Y BR, Cr, Cb): blocks
// 0 .. n - 1 to the top and bottom RGB lines. SSSE3, AVX2.
size_t Q7BlocksSsse3(const uint8_t* blocks, size_t n, const YccDecodeConstants& k, uint8_t* top, uint8_t* bottom);
size_t Q7BlocksAvx2(const uint8_t* blocks, size_t n, const YccDecodeConstants& k, uint8_t* top, uint8_t* bottom);

// Q7 encoding of one block row from RGB lines a (top) and b (bottom), blocks 0 .. n - 1, in the
// same double-precision steps as the plain loop; returns the blocks done (four at a time), the
// caller does the rest. AVX2, and AVX-512 with eight pixels in a register.
using Q7EncodeBlocksFn = size_t (*)(const uint8_t* a, const uint8_t* b, size_t n, double kr, double kg, double kb,
                                    uint8_t* out);
size_t Q7EncodeBlocksAvx2(const uint8_t* a, const uint8_t* b, size_t n, double kr, double kg, double kb,
                          uint8_t* out);
size_t Q7EncodeBlocksAvx512(const uint8_t* a, const uint8_t* b, size_t n, double kr, double kg, double kb,
                            uint8_t* out);
// The widest twin the flags allow; nullptr for the plain loop alone.
Q7EncodeBlocksFn SelectQ7EncodeBlocks(uint32_t cpuFlags);

}  // namespace improc
