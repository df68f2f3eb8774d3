// The JPEG tables a device context starts with: the example quantisation and Huffman
// tables of the JPEG standard (Annex K).
#pragma once
#include <cstdint>

constexpr int kQuantTableSize = 64;          // natural (row) order
constexpr int kHuffmanTableSize = 16 + 256;  // 16 code counts, then the values (zero-padded)

extern const uint8_t kDefaultQuantLuminance[kQuantTableSize];     // K.1
extern const uint8_t kDefaultQuantChrominance[kQuantTableSize];   // K.2
// In the order the context keeps them: luminance AC (K.5), luminance DC (K.3),
// chrominance AC (K.6), chrominance DC (K.4).
extern const uint8_t kDefaultHuffmanTables[4][kHuffmanTableSize];
