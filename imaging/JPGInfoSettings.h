// Quantisation and Huffman tables of the own baseline codec, and their completion into the
// scaled values and code lookups that the transforms and the entropy coder use.
#pragma once
#include <cstdint>

// One quantisation table: quantisers 1..255 in natural order and the scaled values that the
// AAN transforms divide (encoder) or multiply (decoder) by.
struct JPGQuantTable {
    uint8_t quantisers[64];
    int32_t scaled[64];
    // Encoder: 1 / S, enlarged by 2^-20 so that a product truncates exactly as the division
    // F / S does for every 16-bit F (see jpgQuotientReciprocal).
    float reciprocal[64];
};

// The multiplier that makes trunc(F * r) equal trunc(F / S) for |F| <= 32768 and S >= 1.
float jpgQuotientReciprocal(int32_t scaled);

constexpr int kFastAcBits = 10;

// Marks "no position" in the lookup; positions run 0..255, so the marker lies outside them.
constexpr uint16_t kHuffNoPosition = 0xFFFF;

// One Huffman table (one class and id).
struct JPGHuffTable {
    int32_t symbolCount;        // 0..256
    uint8_t counts[16];         // codes of each length 1..16
    uint8_t symbols[256];       // symbol values in code order
    uint16_t code[256];
    uint8_t size[256];
    uint8_t positionOfSymbol[256];
    uint16_t firstByOnes[17];   // first position whose code has z leading 1-bits
    int32_t shortCount;         // positions 0..shortCount-1 have codes of at most 8 bits
    uint16_t lookup[256];       // position of the short code the next 8 bits start with
    // Decoder's fast path for AC codes: for the next kFastAcBits stream bits, when a code and its
    // value bits fit in them, (value << 16) | (end of block << 12) | (run << 8) | bits used; 0 otherwise.
    int32_t fastAc[1 << 10];
    // Encoder: code and size of each symbol.
    uint16_t symbolCode[256];
    uint8_t symbolSize[256];
};

// Natural index of each zigzag position.
extern const uint8_t kZigzag[64];
// AAN scale factors in units of 1/16384, natural order.
extern const int32_t kAanScale[64];
// Base tables K.1 (luminance) and K.2 (chrominance), natural order.
extern const uint8_t kBaseLuminanceQuant[64];
extern const uint8_t kBaseChrominanceQuant[64];

// Standard Huffman counts and symbols: [0] luminance, [1] chrominance.
struct JPGStdHuffDefinition {
    uint8_t counts[16];
    const uint8_t* symbols;
    int32_t symbolCount;
};
extern const JPGStdHuffDefinition kStdDcHuff[2];
extern const JPGStdHuffDefinition kStdAcHuff[2];

// The encoder's quality-scaled tables; pair[0] luminance, pair[1] chrominance (either may be null).
int32_t jpgInitBaselineDCTQuantTb(JPGQuantTable* const* tables, int32_t lQuality);
// The four standard Huffman tables; each pair is (luminance, chrominance).
int32_t jpgInitBaselineDCTHuffmanTb(JPGHuffTable* const* dcTables, JPGHuffTable* const* acTables);

// Scaled values S[k] = (q[k] * A[k] + 2^(shift-1)) >> shift; shift 11 encoder, 12 decoder.
int32_t jpgBuildQuantTb(int32_t mode, JPGQuantTable* table, int32_t shift);
// True when the counts describe a code that fits its lengths (no over-subscription).
bool jpgHuffCountsValid(const uint8_t counts[16]);
// Codes, sizes, first positions, short-code count and lookup from counts and symbols.
int32_t jpgBuildHuffTb(JPGHuffTable* table);
int32_t jpgSortHuffTb(JPGHuffTable* table);
// Entry b = number of leading 1-bits of b (0..7), 255 for b = 255.
int32_t jpgBuildZeroPositionTable(uint8_t* table);
