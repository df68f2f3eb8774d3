/*
 * Builds the tables the JPEG codec works from. Quantiser tables are scaled by kAanScale, with a
 * float reciprocal of each scaled value. Huffman tables get canonical codes from per-length
 * counts, then index tables for decoding by leading ones, by an 8-bit prefix and by a kFastAcBits
 * window, plus a symbol-to-code map. A byte-to-leading-ones table serves the same search.
 * jpgBuildHuffTb calls jpgSortHuffTb itself, so callers only fill counts and symbols first.
 */
#include "JPGInfoSettings.h"

#include <cstring>

#include "JPGCommon.h"

namespace {
constexpr char kQxUnit[] = "JPGInfoSettings";

const uint8_t kDcLuminanceSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLuminanceSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChrominanceSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
}  // namespace

const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Per-position scale factors in 2^14 fixed point (16384 at the DC position); jpgBuildQuantTb
// multiplies each quantiser by one and shifts back.
const int32_t kAanScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

const uint8_t kBaseLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

const uint8_t kBaseChrominanceQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Each entry pairs the code counts for lengths 1 to 16 with its symbol list and that list's
// length, the form jpgBuildHuffTb reads.
const JPGStdHuffDefinition kStdDcHuff[2] = {
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcLuminanceSymbols, 12},
    {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcLuminanceSymbols, 12}};
const JPGStdHuffDefinition kStdAcHuff[2] = {
    {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kAcLuminanceSymbols, 162},
    {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kAcChrominanceSymbols, 162}};

// Rounds quantiser times scale to nearest by adding half before the shift. With quantiser 16,
// scale 16384 and shift 14: (262144 + 8192) >> 14 = 16. A shift outside 1..30 is refused with -2
// before anything is written; success is 1.
int32_t jpgBuildQuantTb(int32_t mode, JPGQuantTable* table, int32_t shift) {
    QXLOG(4, "In: mode=%d, shift=%d\n", mode, shift);
    if (!table || shift < 1 || shift > 30) {
        QXLOG(1, "Error!!MSGOut: %d\n", -2);
        return -2;
    }
    const int32_t half = 1 << (shift - 1);
    for (int k = 0; k < 64; ++k) {
        table->scaled[k] = (table->quantisers[k] * kAanScale[k] + half) >> shift;
        table->reciprocal[k] = jpgQuotientReciprocal(table->scaled[k]);
    }
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}

// Example: scaled 16 gives 0.0625 * (1 + 2^-20), just above 1/16. Values below 1 yield 0 rather
// than a division by zero.
float jpgQuotientReciprocal(int32_t scaled) {
    // F / S = k + f: an exact quotient (f = 0) must not fall below k through the two roundings
    // (each under 2^-24), hence the 2^-20 enlargement; otherwise f >= 1/S and k + f <= 2^15/S, so
    // the enlargement and the roundings together stay far below the distance to k + 1.
    if (scaled < 1) return 0.0f;
    return static_cast<float>((1.0 / scaled) * (1.0 + 1.0 / (1 << 20)));
}

// Example: three codes of length 1 make code 3 > 2 and fail; two codes of length 1 fill the space
// exactly, so any longer code then fails.
bool jpgHuffCountsValid(const uint8_t counts[16]) {
    // Canonical codes fit when, length by length, the codes used never exceed the code space.
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code += counts[len - 1];
        if (code > (1u << len)) return false;
        code <<= 1;
    }
    return true;
}

// For each z, firstByOnes[z] ends as the index of the first code whose leading ones (counted
// within its own length) reach z, or symbolCount when none do; this relies on codes being stored
// in ascending canonical order, as jpgBuildHuffTb assigns them.
int32_t jpgSortHuffTb(JPGHuffTable* table) {
    if (!table) {
        QXLOG(1, "MSGOut: %d, Return: JPGMsg_Ok\n", -2);
        return 1;
    }
    const int32_t n = table->symbolCount;
    table->firstByOnes[0] = 0;
    for (int z = 1; z <= 16; ++z) table->firstByOnes[z] = static_cast<uint16_t>(n);
    int previous = 0;
    for (int k = 0; k < n; ++k) {
        const int size = table->size[k];
        int z = 0;
        while (z < size && (table->code[k] >> (size - 1 - z)) & 1) ++z;
        if (z != previous) {
            // Codes ascend, so z never decreases; every level between gets the same start.
            for (int w = previous + 1; w <= z && w <= 16; ++w) table->firstByOnes[w] = static_cast<uint16_t>(k);
            previous = z;
        }
    }
    return 1;
}

int32_t jpgBuildHuffTb(JPGHuffTable* table) {
    QXLOG(4, "In\n");
    if (!table) {
        QXLOG(1, "MSGOut: %d, Return: JPGMsg_Ok\n", -2);
        return 1;
    }
    // Symbols beyond 256 are dropped, so the code, size and symbol arrays are never indexed past
    // 256 even for bad counts.
    int32_t n = 0;
    for (int i = 0; i < 16; ++i) n += table->counts[i];
    if (n > 256) n = 256;
    table->symbolCount = n;
    uint32_t code = 0;
    int k = 0;
    // Canonical assignment: codes of one length are consecutive, and moving to the next length
    // doubles the running code. Counts 0,2,... give codes 0 and 1 of length 1, after which the
    // next length starts at 4.
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < table->counts[len - 1] && k < n; ++i, ++k) {
            table->code[k] = static_cast<uint16_t>(code);
            table->size[k] = static_cast<uint8_t>(len);
            ++code;
        }
        code <<= 1;
    }
    jpgSortHuffTb(table);
    for (int i = 0; i < 256; ++i) table->lookup[i] = kHuffNoPosition;
    table->shortCount = 0;
    // Codes of up to 8 bits fill every lookup entry sharing their prefix. Code 10 of length 2
    // covers entries 128..191. Other entries keep kHuffNoPosition; shortCount is one past the last
    // index placed.
    for (k = 0; k < n; ++k) {
        const int size = table->size[k];
        if (size < 1 || size > 8) continue;
        const uint32_t first = static_cast<uint32_t>(table->code[k]) << (8 - size);
        const uint32_t span = 1u << (8 - size);
        // An over-subscribed table would reach past the lookup; its entries are not made.
        if (first + span > 256) continue;
        for (uint32_t e = 0; e < span; ++e) table->lookup[first + e] = static_cast<uint16_t>(k);
        table->shortCount = k + 1;
    }
    memset(table->fastAc, 0, sizeof table->fastAc);
    memset(table->symbolCode, 0, sizeof table->symbolCode);
    memset(table->symbolSize, 0, sizeof table->symbolSize);
    // symbolCode and symbolSize map each symbol byte back to its code and length. Fast AC entries
    // are made only where code and value bits together fit kFastAcBits; value-less symbols other
    // than 0 are left out.
    for (k = 0; k < n; ++k) {
        const int size = table->size[k];
        const int rs = table->symbols[k];
        table->symbolCode[rs] = table->code[k];
        table->symbolSize[rs] = static_cast<uint8_t>(size);
        const int cat = rs & 15;
        constexpr int F = kFastAcBits;
        if (size < 1 || size + cat > F || (cat == 0 && rs != 0)) continue;
        const uint32_t first = static_cast<uint32_t>(table->code[k]) << (F - size);
        const uint32_t span = 1u << (F - size);
        if (first + span > (1u << F)) continue;
        for (uint32_t m = 0; m < span; ++m) {
            // Symbol 0 is marked by bit 12 with its code length alone, as it carries no value
            // bits.
            if (rs == 0) {  // end of block
                table->fastAc[first + m] = (1 << 12) | size;
                continue;
            }
            // The cat bits after the code give the value; a leading 0 makes it negative. With cat
            // 2, bits 01 give 1 - 3 = -2, and bits 10 give 2.
            int32_t v = static_cast<int32_t>(m >> (F - size - cat));
            if (!(v >> (cat - 1))) v -= (1 << cat) - 1;
            // Packs value in the upper 16 bits, run length in bits 8..11 and the total bits
            // consumed in the low byte.
            table->fastAc[first + m] = static_cast<int32_t>(static_cast<uint32_t>(v) << 16) | ((rs >> 4) << 8) | (size + cat);
        }
    }
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}

int32_t jpgBuildZeroPositionTable(uint8_t* table) {
    if (!table) {
        QXLOG(1, "MSGOut: %d, Return: JPGMsg_Ok\n", -2);
        return 1;
    }
    // Entry b holds the count of leading one bits of b. Values 0..127 get 0, 128..191 get 1, and
    // so on up to 254 getting 7; 255, all ones, is marked 255.
    for (int i = 0; i < 8; ++i) {
        const int start = 255 - (255 >> i);
        const int count = 1 << (7 - i);
        for (int e = 0; e < count; ++e) table[start + e] = static_cast<uint8_t>(i);
    }
    table[255] = 255;
    return 1;
}
