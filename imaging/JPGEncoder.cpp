/*
 * Encodes baseline JPEG. It builds the quantisation and standard Huffman tables, samples gray or
 * RGB pixels into level-shifted 8x8 blocks for each MCU, runs the forward DCT with quantisation,
 * and Huffman-codes the quotients into a growing entropy-coded segment. jpgEncodeStrip drives a
 * strip MCU row by MCU row and pads edge MCUs by repeating the last column and line. The segment
 * holds the bit state (byte cursor and bits used in the partial byte) and one DC predictor per
 * component, so BitWriter load and store bracket each MCU, and jpgPutBits keeps the same layout.
 * jpgWriteJFIFInfo runs last: it sizes and writes the headers, copies the coded bytes with a zero
 * stuffed after each 0xFF, and adds the end marker.
 */
#include "JPGEncoder.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "JPGCommon.h"
#include "JPGDecoderSIMD.h"

namespace {
constexpr char kQxUnit[] = "JPGEncoder";
// Multiplied by the block count of a row to size the room kept free in the segment before each MCU
// row.
constexpr size_t kBytesPerBlockBound = 256;  // worst case of one coded block, with margin

// Fills 256 entries of an arithmetic sequence, t[v] = start + v * step; for example, start 524288
// with step 2048 gives t[1] = 526336.
void fillTable(int32_t* t, int32_t start, int32_t step) {
    for (int v = 0; v < 256; ++v) t[v] = start + v * step;
}

// Number of significant bits, which is the JPEG size category: 0 for 0, 1 for 1, 3 for 5 (binary
// 101), 10 for 1023.
inline int bitCount(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// Bit writer over a segment: pending bits right-aligned in a 64-bit accumulator. Every put
// stores the pending bits as eight bytes at the cursor (zeros behind them) and moves on by the
// whole bytes, so fewer than 8 bits stay pending and no put branches on a flush.
struct BitWriter {
    uint8_t* data;
    // Each put stores eight bytes from here, so eight writable bytes must follow the cursor.
    int64_t pos;    // next whole byte
    uint64_t acc;   // pending bits, right-aligned
    int nbits;      // 0..7 between puts

    // Resumes a segment's bit state. The top nbits bits of the partial byte at pos are the pending
    // bits, so they are shifted down to be right-aligned.
    void load(const JPGECSBlock* s) {
        data = s->data;
        pos = s->bytePosition;
        nbits = s->bitPosition;
        acc = nbits ? (static_cast<uint64_t>(data[pos]) >> (8 - nbits)) : 0;
    }
    // At most 27 bits (a 16-bit code and 11 value bits).
    void put(uint32_t value, int size) {
        // A size of zero writes nothing and leaves the cursor where it is.
        if (size <= 0) return;
        acc = (acc << size) | (value & ((1u << size) - 1u));
        nbits += size;
        // Left-aligns the pending bits, with older bits shifting out of the top, and byte-swaps
        // them so they are stored most significant bit first. Up to 7 pending plus 27 new bits
        // fit. For example, 5 pending plus 6 new make 11: one whole byte is passed and 3 bits stay
        // pending.
        const uint64_t out = __builtin_bswap64(acc << (64 - nbits));
        memcpy(data + pos, &out, 8);
        pos += nbits >> 3;
        nbits &= 7;
    }
    // Saves the cursor and writes the partial byte with its pending bits left-aligned and zeros
    // below, then a zero byte after it. This is the same layout jpgPutBits keeps.
    void store(JPGECSBlock* s) {
        s->bytePosition = static_cast<int32_t>(pos);
        s->bitPosition = nbits;
        data[pos] = nbits ? static_cast<uint8_t>((acc << (8 - nbits)) & 0xFF) : 0;
        data[pos + 1] = 0;
    }
};

// Writes only the Huffman code of a symbol, as for ZRL and end of block.
inline void putSymbol(BitWriter& w, const JPGHuffTable* t, int symbol) { w.put(t->symbolCode[symbol], t->symbolSize[symbol]); }

// A symbol's code followed by `size` value bits, written at once.
inline void putSymbolValue(BitWriter& w, const JPGHuffTable* t, int symbol, int32_t value, int size) {
    // Negative values arrive as value - 1, whose low size bits are JPEG's ones'-complement form:
    // -3 with size 2 gives -4, low bits 00, while +3 gives 11. Code and bits are joined so one put
    // writes both.
    const uint32_t bits = static_cast<uint32_t>(value) & ((1u << size) - 1u);
    w.put((static_cast<uint32_t>(t->symbolCode[symbol]) << size) | bits, t->symbolSize[symbol] + size);
}

// Huffman-codes one block of quotients stored in natural order. It writes the DC difference from
// the component's predictor, then run/size symbols for the non-zero AC terms in zigzag order, then
// end of block. It updates the predictor and advances the writer.
void encodeBlock(BitWriter& writer, const int16_t* q, int32_t* predictor, const JPGHuffTable* dc, const JPGHuffTable* ac) {
    // A local copy: the byte stores could otherwise alias the writer's fields.
    BitWriter w = writer;
    // DC: the coded value is the quotient itself; limited to the range an 8-bit image gives,
    // so every category has a code in the standard tables.
    int32_t v = std::min<int32_t>(1023, std::max<int32_t>(-1024, q[0]));
    int32_t diff = v - *predictor;
    *predictor = v;
    // The difference of two clamped values spans -2047..2047, so the category is at most 11. A
    // difference of 0 has category 0 and no value bits follow.
    int s = bitCount(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    putSymbolValue(w, dc, s, diff >= 0 ? diff : diff - 1, s);

    // A bit per non-zero coefficient, found in natural order and moved to zigzag positions one
    // set bit at a time: the walk then visits only the non-zero quotients.
    static const struct InverseZigzag {
        uint8_t pos[64];
        InverseZigzag() {
            // Setting pos[kZigzag[k]] = k makes pos the inverse map of kZigzag.
            for (int k = 0; k < 64; ++k) pos[kZigzag[k]] = static_cast<uint8_t>(k);
        }
    } inverse;
    uint64_t natural = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i + 8));
        // Lanes equal to zero become 0xFFFF, and signed saturating packing turns them into 0xFF
        // bytes. Movemask then gives one bit per coefficient, so the complement has bit j set
        // where q[16i + j] is non-zero.
        const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        natural |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(eq))) << (16 * i);
    }
    natural &= ~uint64_t(1);  // the DC position
    uint64_t nonzero = 0;
    while (natural) {
        // Moves each set natural bit to its zigzag bit, clearing the lowest set bit on each turn.
        nonzero |= uint64_t(1) << inverse.pos[__builtin_ctzll(natural)];
        natural &= natural - 1;
    }
    int previous = 0;
    while (nonzero) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        // Counts the zeros skipped since the previous coded coefficient; each full 16 costs one
        // ZRL symbol 0xF0. For example, with non-zero terms at zigzag 1 and 20, the first has run
        // 0 and the second run 18, coded as one ZRL and then symbol 0x20 + size.
        int run = k - previous - 1;
        while (run >= 16) {
            putSymbol(w, ac, 0xF0);
            run -= 16;
        }
        // AC magnitudes are capped at 1023, so size stays within 10 and run * 16 + size is a valid
        // AC symbol.
        int32_t c = std::min<int32_t>(1023, std::max<int32_t>(-1023, q[kZigzag[k]]));
        const int size = bitCount(static_cast<uint32_t>(c < 0 ? -c : c));
        putSymbolValue(w, ac, run * 16 + size, c >= 0 ? c : c - 1, size);
        previous = k;
    }
    // End of block unless the last coefficient was coded.
    if (previous < 63) putSymbol(w, ac, 0x00);
    // Copies the local writer's state back to the caller's writer.
    writer = w;
}

void putByte(uint8_t*& p, uint8_t b) { *p++ = b; }
const uint8_t* nextFF(const uint8_t* from, const uint8_t* end) {
    // Returns null when the range is empty or holds no 0xFF.
    return from < end ? static_cast<const uint8_t*>(memchr(from, 0xFF, static_cast<size_t>(end - from))) : nullptr;
}
// Writes big-endian, as JPEG marker and length fields are.
void putWord(uint8_t*& p, uint32_t v) {
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
}
}  // namespace

// Text of the comment segment, padded with spaces to 57 bytes; the header size in jpgWriteJFIFInfo
// depends on that length.
const char kJpgBanner[] = "Baseline JPEG, quorvix own codec, 16-bit AAN DCT, v1.0   ";
static_assert(sizeof(kJpgBanner) - 1 == 57, "the COM segment carries 57 bytes of text");

// Fills the quantisers of up to two tables, the first from the luminance base and the second from
// the chrominance base, and skips null entries. It returns -2 when the array itself is null, else
// 1. A piecewise curve of lQuality + 1 gives a divisor b, and each entry is (c + base) / b, where
// c is b truncated less 1, or 0 when b is at most 1.
int32_t jpgInitBaselineDCTQuantTb(JPGQuantTable* const* tables, int32_t lQuality) {
    QXLOG(4, "In: lQuality=%d\n", lQuality);
    if (!tables) {
        QXLOG(1, "Error!!MSGOut: %d\n", -2);
        return -2;
    }
    // Single precision throughout, as the curve is defined (this unit builds without FMA contraction).
    const int32_t a = lQuality + 1;
    float b;
    if (a <= 50) {
        const float t = static_cast<float>(a) * 0.032f;
        b = t * t;
    } else if (a <= 75) {
        b = static_cast<float>(a - 50) * 0.0576f + 1.0f;
    } else if (a <= 90) {
        b = static_cast<float>(a - 75) * 2.0f + 1.44f;
    } else {
        b = static_cast<float>(a - 90) * 7.2f + 31.44f;
    }
    const int32_t c = b > 1.0f ? static_cast<int32_t>(b) - 1 : 0;
    const float r = 1.0f / b;
    const uint8_t* base[2] = {kBaseLuminanceQuant, kBaseChrominanceQuant};
    for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        for (int n = 0; n < 64; ++n) {
            // For example, lQuality 49 gives a = 50, t = 1.6, b = 2.56, c = 1 and r = 0.390625, so
            // a base value of 16 gives 17 * 0.390625 = 6.64, truncated to 6.
            int32_t g = static_cast<int32_t>(static_cast<float>(c + base[t][n]) * r);
            // Entries whose kZigzag value is at most 6 are scaled by 0.9 and those up to 15 by
            // 0.95, then rounded: 6 becomes 5.9, truncated to 5.
            if (kZigzag[n] <= 6)
                g = static_cast<int32_t>(static_cast<float>(g) * 0.9f + 0.5f);
            else if (kZigzag[n] <= 15)
                g = static_cast<int32_t>(static_cast<float>(g) * 0.95f + 0.5f);
            // Clamped to 1..255 so every divisor is non-zero and fits 8 bits. For example,
            // lQuality 99 gives b = 103.44 and c = 102, and a base of 16 gives 118 / 103.44,
            // truncated to 1.
            tables[t]->quantisers[n] = static_cast<uint8_t>(std::min(255, std::max(1, g)));
        }
    }
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}

// Resets up to two DC and two AC tables to entries 0 and 1 of the standard definitions, skipping
// null pointers. It returns -2 when either array is null.
int32_t jpgInitBaselineDCTHuffmanTb(JPGHuffTable* const* dcTables, JPGHuffTable* const* acTables) {
    QXLOG(4, "In\n");
    if (!dcTables || !acTables) {
        QXLOG(1, "Error!!MSGOut: %d\n", -2);
        return -2;
    }
    for (int kind = 0; kind < 2; ++kind) {
        JPGHuffTable* const* pair = kind == 0 ? dcTables : acTables;
        const JPGStdHuffDefinition* standard = kind == 0 ? kStdDcHuff : kStdAcHuff;
        for (int t = 0; t < 2; ++t) {
            JPGHuffTable* h = pair[t];
            if (!h) continue;
            // The whole table is cleared first, so every field not copied here reads as zero.
            memset(h, 0, sizeof *h);
            memcpy(h->counts, standard[t].counts, 16);
            memcpy(h->symbols, standard[t].symbols, static_cast<size_t>(standard[t].symbolCount));
            h->symbolCount = standard[t].symbolCount;
            // Builds the reverse map from a symbol value to its index in the symbol list.
            for (int k = 0; k < h->symbolCount; ++k) h->positionOfSymbol[h->symbols[k]] = static_cast<uint8_t>(k);
        }
    }
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}

// Built on the first call only, under std::call_once, so concurrent first callers see complete
// tables. For one value v, ry + gy + by sum to 4096 v, and both 524288 offsets equal 128 * 4096.
const JPGYCbCrTables& jpgInitYCbCrTables() {
    static JPGYCbCrTables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        fillTable(tables.ry, 0, 1225);
        fillTable(tables.rcb, 0, -690);
        fillTable(tables.rcr, 0, 2048);
        fillTable(tables.gy, 0, 2404);
        fillTable(tables.gcb, 0, -1356);
        fillTable(tables.gcr, 0, -1714);
        fillTable(tables.by, 0, 467);
        fillTable(tables.bcb, 524288, 2048);
        fillTable(tables.bcr, 524288, -332);
    });
    return tables;
}

// Copies lines of width pixels, repeats each line's last pixel out to paddedWidth, then repeats
// the last line down to mcuHeight lines, so a partial MCU is filled from its edge pixels. Width
// must be at least 1.
void jpgFetchMCURows(const uint8_t* source, uint8_t* destination, int32_t bytesPerPixel, int32_t width,
                     int32_t lines, int64_t sourceStride, int32_t paddedWidth, int32_t mcuHeight,
                     int64_t destinationStride) {
    const size_t lineBytes = static_cast<size_t>(width) * bytesPerPixel;
    for (int32_t y = 0; y < lines; ++y) {
        uint8_t* d = destination + y * destinationStride;
        memcpy(d, source + y * sourceStride, lineBytes);
        const uint8_t* last = d + lineBytes - bytesPerPixel;
        for (int32_t x = width; x < paddedWidth; ++x) memcpy(d + static_cast<size_t>(x) * bytesPerPixel, last, bytesPerPixel);
    }
    const size_t paddedBytes = static_cast<size_t>(paddedWidth) * bytesPerPixel;
    // Each added line copies the one above it, so all of them equal the last line filled.
    for (int32_t y = std::max(lines, 1); y < mcuHeight; ++y)
        memcpy(destination + y * destinationStride, destination + (y - 1) * destinationStride, paddedBytes);
}

// Level-shifts one 8x8 gray block: samples 0..255 become -128..127 in block[0][0].
void jpgSampleGrayMCU(const uint8_t* pixels, JPGMcuBlocks* blocks, int64_t stride) {
    int16_t* b = blocks->block[0][0];
    for (int r = 0; r < 8; ++r) {
        const uint8_t* p = pixels + r * stride;
        for (int c = 0; c < 8; ++c) b[8 * r + c] = static_cast<int16_t>(p[c] - 128);
    }
}

namespace {
// The colour tables are arithmetic sequences, so T_R[r] + T_G[g] + T_B[b] is one weighted sum.
struct Weights {
    // Weights are used with a 12-bit shift. Those of component 0 sum to 4096, and those of
    // components 1 and 2 sum to 0.
    int32_t r, g, b, offset;
};
// These are the step and start values of jpgInitYCbCrTables, one row per output component.
constexpr Weights kWeights[3] = {{1225, 2404, 467, 0}, {-690, -1356, 2048, 524288}, {2048, -1714, -332, 524288}};

template <int BPP, int HR>
inline void sampleBlock(const uint8_t* p, int64_t stride, int vr, int pr, int pg, int pb, const Weights& w, int16_t* out) {
    for (int r = 0; r < 8; ++r, p += vr * stride)
        for (int c = 0; c < 8; ++c) {
            const uint8_t* q = p + c * HR * BPP;
            out[8 * r + c] = static_cast<int16_t>(((w.r * q[pr] + w.g * q[pg] + w.b * q[pb] + w.offset) >> 12) - 128);
        }
}

// 3-byte pixels with SSSE3 byte shuffles: the 8 samples of a block row lie 3 x HR bytes apart
// within 24 x HR bytes (never read past the last pixel sampled); the same integer sums.
struct RowMasks {
    alignas(16) uint8_t m[3][3][16];  // [channel][source vector][byte]
};

// For channel c and source vector v, mask byte j picks lane j's sample at 3 * hr * j + pos[c] - 16
// * v when that falls in 0..15, else 0x80, which pshufb turns into zero. For example, hr 2, j 5
// and pos 1 give 31, byte 15 of vector 1. Lanes 8..15 are always zero.
void buildRowMasks(int hr, const int pos[3], RowMasks* out) {
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 3; ++v)
            for (int j = 0; j < 16; ++j) {
                const int at = 3 * hr * j + pos[c] - 16 * v;
                out->m[c][v][j] = (j < 8 && at >= 0 && at < 16) ? static_cast<uint8_t>(at) : 0x80;
            }
}

template <int HR>
__attribute__((target("ssse3"))) void sampleBlockSsse3(const uint8_t* p, int64_t stride, int vr, const RowMasks& mk,
                                                        const Weights& w, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    // Holds the weights as 16-bit pairs (wr, wg) and (wb, 0). Madd on interleaved (R, G) and (B,
    // 0) then gives wr R + wg G and wb B in each 32-bit lane. Every weight fits 16 bits.
    const __m128i wrg = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w.g) << 16) | static_cast<uint16_t>(w.r)));
    const __m128i wb = _mm_set1_epi32(static_cast<uint16_t>(w.b));
    const __m128i offset = _mm_set1_epi32(w.offset - 128 * 4096);
    __m128i m[3][3];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 3; ++v) m[c][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(mk.m[c][v]));
    for (int r = 0; r < 8; ++r, p += vr * stride) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i ch[3];
        if (HR == 1) {
            // With HR 1 the last sample byte is 23, so 8 more bytes suffice. With HR 2 it is 44,
            // and a third vector is needed.
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
            for (int c = 0; c < 3; ++c)
                ch[c] = _mm_unpacklo_epi8(_mm_or_si128(_mm_shuffle_epi8(a, m[c][0]), _mm_shuffle_epi8(b, m[c][1])), zero);
        } else {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
            for (int c = 0; c < 3; ++c)
                ch[c] = _mm_unpacklo_epi8(
                    _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[c][0]), _mm_shuffle_epi8(b, m[c][1])),
                                 _mm_shuffle_epi8(d, m[c][2])),
                    zero);
        }
        // (wr R + wg G + wb B + offset) >> 12, less 128 (folded into the offset: exact).
        const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(ch[0], ch[1]), wrg),
                                                       _mm_madd_epi16(_mm_unpacklo_epi16(ch[2], zero), wb)), offset);
        const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(ch[0], ch[1]), wrg),
                                                       _mm_madd_epi16(_mm_unpackhi_epi16(ch[2], zero), wb)), offset);
        // Results lie in -128..127, so saturating to 16 bits leaves them exact.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r),
                         _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12)));
    }
}

template <int BPP>
void sampleColor(const uint8_t* pixels, JPGMcuBlocks* blocks, const int32_t positions[4], int64_t stride,
                 const JPGContext* context) {
    const int pr = positions[0], pg = positions[1], pb = positions[2];
    // The shuffle path needs SSSE3 and 3-byte pixels with R, G and B positions all in 0..2;
    // anything else takes the scalar sampleBlock.
    const bool simd = BPP == 3 && jpgUseSsse3() && pr < 3 && pg < 3 && pb < 3;
    // Masks for every channel order of 3-byte pixels, built once.
    static const struct AllMasks {
        // Index pr * 9 + pg * 3 + pb covers all 27 position triples; entry [0] serves HR 1 and [1]
        // serves HR 2.
        RowMasks m[27][2];
        AllMasks() {
            for (int i = 0; i < 27; ++i) {
                const int pos[3] = {i / 9, i / 3 % 3, i % 3};
                buildRowMasks(1, pos, &m[i][0]);
                buildRowMasks(2, pos, &m[i][1]);
            }
        }
    } all;
    const RowMasks* masks = simd ? all.m[pr * 9 + pg * 3 + pb] : nullptr;
    for (int comp = 0; comp < 3; ++comp) {
        // Each component has h x v blocks in row order, each covering 8 hr by 8 vr pixels of the
        // MCU.
        const int h = context->hFactor[comp], v = context->vFactor[comp];
        const int hr = context->hRatio[comp], vr = context->vRatio[comp];
        const Weights w = kWeights[comp];
        for (int by = 0; by < v; ++by)
            for (int bx = 0; bx < h; ++bx) {
                int16_t* out = blocks->block[comp][by * h + bx];
                // Block (bx, by) starts 8 * bx * hr pixels across and 8 * by * vr lines down.
                const uint8_t* p = pixels + static_cast<int64_t>(8 * by * vr) * stride + static_cast<int64_t>(8 * bx * hr) * BPP;
                if (simd) {
                    if (hr == 1)
                        sampleBlockSsse3<1>(p, stride, vr, masks[0], w, out);
                    else
                        sampleBlockSsse3<2>(p, stride, vr, masks[1], w, out);
                } else if (hr == 1) {
                    sampleBlock<BPP, 1>(p, stride, vr, pr, pg, pb, w, out);
                } else {
                    sampleBlock<BPP, 2>(p, stride, vr, pr, pg, pb, w, out);
                }
            }
    }
}
}  // namespace

// Any bytesPerPixel other than 4 takes the 3-byte path.
void jpgSampleColorMCU(const uint8_t* pixels, JPGMcuBlocks* blocks, int32_t bytesPerPixel,
                       const int32_t positions[4], int64_t stride, const JPGContext* context) {
    if (bytesPerPixel == 4)
        sampleColor<4>(pixels, blocks, positions, stride, context);
    else
        sampleColor<3>(pixels, blocks, positions, stride, context);
}

// Writes size bits of value, most significant first, one bit at a time. A byte is cleared when its
// first bit is written, and the next byte is zeroed once a byte fills.
void jpgPutBits(uint32_t value, int32_t size, uint8_t* data, int32_t* bytePosition, int32_t* bitPosition) {
    for (int32_t i = size - 1; i >= 0; --i) {
        const uint32_t bit = (value >> i) & 1u;
        uint8_t& byte = data[*bytePosition];
        if (*bitPosition == 0) byte = 0;
        byte = static_cast<uint8_t>(byte | (bit << (7 - *bitPosition)));
        if (++*bitPosition == 8) {
            *bitPosition = 0;
            ++*bytePosition;
            data[*bytePosition] = 0;
        }
    }
}

// Writes a big-endian 16-bit value at *position and advances it by 2.
void jpgPutWord16(uint32_t value, uint8_t* data, int32_t* position) {
    data[(*position)++] = static_cast<uint8_t>(value >> 8);
    data[(*position)++] = static_cast<uint8_t>(value);
}

// Codes one block of quotients into the segment, resuming from the segment's bit state and saving
// it afterwards.
void jpgEncodeBlock(JPGECSBlock* segment, const int16_t* quotients, int32_t* dcPredictor, const JPGHuffTable* dc,
                    const JPGHuffTable* ac) {
    BitWriter w;
    w.load(segment);
    encodeBlock(w, quotients, dcPredictor, dc, ac);
    w.store(segment);
}

// Transforms and codes one sampled MCU, component by component. Each of a component's h * v blocks
// is transformed and quantised in place with the reciprocal multipliers, then coded with that
// component's tables and DC predictor. The blocks hold quotients afterwards, so they must be
// sampled again before the next MCU.
void jpgEncodeMCU(JPGECSBlock* segment, const JPGContext* context, JPGMcuBlocks* blocks) {
    BitWriter w;
    w.load(segment);
    for (int comp = 0; comp < context->components; ++comp) {
        const JPGQuantTable* q = context->quant[context->quantId[comp]];
        const JPGHuffTable* dc = context->dc[context->dcId[comp]];
        const JPGHuffTable* ac = context->ac[context->acId[comp]];
        const int n = context->hFactor[comp] * context->vFactor[comp];
        for (int b = 0; b < n; ++b) {
            int16_t* block = blocks->block[comp][b];
            jpgFDCTQuantSIMD(block, q->reciprocal);
            encodeBlock(w, block, &segment->dcPredictor[comp], dc, ac);
        }
    }
    w.store(segment);
}

namespace {
// Keeps room for one more MCU row in the segment; false when it cannot grow.
bool ensureSegmentRoom(JPGECSBlock* s, int64_t need) {
    // Size counts only the capacity; the kEcsSpare bytes allocated beyond it are not included.
    const int64_t free = static_cast<int64_t>(s->size) - s->bytePosition;
    if (free >= need) return true;
    // Grows by the need or 1 MiB, whichever is larger, and fails if the capacity plus the spare
    // bytes would pass INT32_MAX.
    const int64_t grow = std::max<int64_t>(need, 1 << 20);
    const int64_t capacity = static_cast<int64_t>(s->size) + grow;
    if (capacity > INT32_MAX - static_cast<int64_t>(kEcsSpare)) return false;
    uint8_t* data = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<size_t>(capacity) + kEcsSpare));
    if (!data) return false;
    // Copies up to and including the partial byte at the cursor and zeroes everything after it, as
    // the bit writers expect. The old buffer is freed only after the new one exists, so a failure
    // leaves the segment unchanged.
    memcpy(data, s->data, static_cast<size_t>(s->bytePosition) + 1);
    memset(data + s->bytePosition + 1, 0, static_cast<size_t>(capacity + kEcsSpare - s->bytePosition - 1));
    qxFree(s->data);
    s->data = data;
    s->size = static_cast<int32_t>(capacity);
    return true;
}
}  // namespace

// Encodes every MCU row whose first line lies between lPosY, rounded up to an MCU row, and
// stripEnd. pBuffer starts at line lPosY, lBytesPerLine apart, and must reach the last line of
// each full MCU row. It returns 1, -4 when the channel sequence is rejected, or -3 when memory
// runs out.
int32_t jpgEncodeStrip(JPGContext* context, const uint8_t* pBuffer, int32_t lPosY, int32_t stripEnd,
                       int64_t lBytesPerLine) {
    JPGECSBlock* segment = context->currentSegment;
    const int32_t bpp = context->bytesPerPixel;
    const int32_t mcuW = context->mcuWidth, mcuH = context->mcuHeight;
    const int32_t mcusPerRow = (context->width + mcuW - 1) / mcuW;
    const int32_t paddedWidth = mcusPerRow * mcuW;
    int32_t positions[4] = {0, 1, 2, 3};
    if (context->components == 3 && jpgGetRGBChannelSequence(bpp, context->channelSeq, positions) < 1) return -4;
    int blocksPerMcu = 0;
    for (int c = 0; c < context->components; ++c) blocksPerMcu += context->hFactor[c] * context->vFactor[c];
    // This is the worst-case growth of one MCU row, kept free before each row. For example, 7 MCUs
    // of 6 blocks need 7 * 6 * 256 + 16 = 10768 bytes.
    const int64_t rowBound = static_cast<int64_t>(mcusPerRow) * blocksPerMcu * kBytesPerBlockBound + 16;

    // Padding goes through scratch memory: a whole MCU row where the image ends inside it, else
    // only the last MCU of a row whose width is not a multiple of the MCU width.
    uint8_t* scratch = nullptr;
    const int64_t scratchStride = static_cast<int64_t>(paddedWidth) * bpp;
    const int64_t edgeStride = static_cast<int64_t>(mcuW) * bpp;
    uint8_t* edge = nullptr;
    // The 16 extra bytes let the block area be rounded up to a 16-byte boundary; the unrounded
    // pointer is the one freed.
    JPGMcuBlocks* blocks = static_cast<JPGMcuBlocks*>(jpgAllocateRetry(sizeof(JPGMcuBlocks) + 16));
    if (!blocks) return -3;
    // Keep the block area 16-byte aligned whatever the allocator returns.
    JPGMcuBlocks* area = reinterpret_cast<JPGMcuBlocks*>((reinterpret_cast<uintptr_t>(blocks) + 15) & ~uintptr_t(15));
    // Samples one MCU at p and codes it at once, so the same block area serves every MCU.
    auto sample = [&](const uint8_t* p, int64_t stride) {
        if (context->components == 1)
            jpgSampleGrayMCU(p, area, stride);
        else
            jpgSampleColorMCU(p, area, bpp, positions, stride, context);
        jpgEncodeMCU(segment, context, area);
    };
    int32_t result = 1;
    // Rounds lPosY up to an MCU row start, so rows that begin before lPosY are left out. For
    // example, lPosY 20 with mcuH 16 gives 32.
    const int32_t firstRow = (lPosY + mcuH - 1) / mcuH * mcuH;
    // Counts the pixels in the last MCU column: width 100 with mcuW 16 gives 7 MCUs, a padded
    // width of 112 and 4 last columns.
    const int32_t lastColumns = context->width - (mcusPerRow - 1) * mcuW;
    for (int32_t y = firstRow; y < stripEnd; y += mcuH) {
        const uint8_t* rowPixels = pBuffer + (y - lPosY) * lBytesPerLine;
        if (!ensureSegmentRoom(segment, rowBound)) {
            QXLOG(1, "Error!!MSGOut: %d, Allocate ECS\n", -3);
            result = -3;
            break;
        }
        // The image ends inside this MCU row. Its height - y lines are padded in scratch to the
        // padded width and mcuH lines, and every MCU is sampled from there.
        if (y + mcuH > context->height) {
            if (!scratch) {
                scratch = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<size_t>(scratchStride * mcuH)));
                if (!scratch) {
                    QXLOG(1, "Error!!MSGOut: %d, Allocate size: %lld\n", -3, static_cast<long long>(scratchStride * mcuH));
                    result = -3;
                    break;
                }
            }
            jpgFetchMCURows(rowPixels, scratch, bpp, context->width, context->height - y, lBytesPerLine, paddedWidth,
                            mcuH, scratchStride);
            for (int32_t m = 0; m < mcusPerRow; ++m) sample(scratch + static_cast<int64_t>(m) * mcuW * bpp, scratchStride);
            continue;
        }
        // When the width is a multiple of mcuW, every MCU is read in place. Otherwise the last
        // MCU's lastColumns pixels are padded out to mcuW in the edge buffer, giving 6 direct MCUs
        // and 1 padded one in the example above.
        const int32_t direct = lastColumns == mcuW ? mcusPerRow : mcusPerRow - 1;
        for (int32_t m = 0; m < direct; ++m) sample(rowPixels + static_cast<int64_t>(m) * mcuW * bpp, lBytesPerLine);
        if (direct < mcusPerRow) {
            if (!edge) {
                edge = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<size_t>(edgeStride * mcuH)));
                if (!edge) {
                    QXLOG(1, "Error!!MSGOut: %d, Allocate size: %lld\n", -3, static_cast<long long>(edgeStride * mcuH));
                    result = -3;
                    break;
                }
            }
            jpgFetchMCURows(rowPixels + static_cast<int64_t>(direct) * mcuW * bpp, edge, bpp, lastColumns, mcuH,
                            lBytesPerLine, mcuW, mcuH, edgeStride);
            sample(edge, edgeStride);
        }
    }
    // Reached on success and on every failure after the blocks allocation, so all three buffers
    // are released here.
    qxFree(edge);
    qxFree(scratch);
    qxFree(blocks);
    return result;
}

// Builds the whole file in context->file: SOI, the JFIF APP0, a comment, a DQT per present quant
// table, SOF0, a DHT per present table (DC first, then AC), SOS with the first segment's bytes
// stuffed, then EOI. It returns -2 for a null context, -6 when there is no segment, and -3 on
// allocation failure.
int32_t jpgWriteJFIFInfo(JPGContext* context) {
    QXLOG(4, "In\n");
    if (!context) return -2;
    if (!context->firstSegment || context->segmentCount < 1) {
        QXLOG(1, "Error!!MSGOut: %d\n", -6);
        return -6;
    }
    const JPGECSBlock* s = context->firstSegment;
    const int64_t dataLength = s->size;
    int64_t stuffing = 0;
    // Counts each 0xFF in the same bytes copied below, one stuffed zero for each.
    for (const uint8_t* f = s->data; (f = nextFF(f, s->data + dataLength)) != nullptr; ++f) ++stuffing;

    const int n = context->components;
    // Sizes include markers: SOI 2, APP0 18, COM 61, SOF 10 + 3n, SOS 8 + 2n; each DQT adds 69 and
    // each DHT 21 plus its symbol count. For example, n = 3 gives 114 before any table.
    int64_t header = 2 + 18 + 61 + 10 + 3 * n + 8 + 2 * n;
    for (int t = 0; t < 4; ++t) {
        if (context->quant[t]) header += 69;
        if (context->dc[t]) header += 21 + context->dc[t]->symbolCount;
        if (context->ac[t]) header += 21 + context->ac[t]->symbolCount;
    }
    const int64_t total = header + dataLength + stuffing + 2;
    qxFree(context->file);
    context->file = nullptr;
    context->fileSize = 0;
    // At least 2 MiB are allocated. fileSize holds the capacity until the end, where it becomes
    // the byte count written.
    const int64_t capacity = std::max<int64_t>(total, 2097152);
    if (capacity > INT32_MAX) {
        QXLOG(1, "Error!!MSGOut: %d, Allocate ECS\n", -3);
        return -3;
    }
    context->file = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<size_t>(capacity) + 4));
    if (!context->file) {
        QXLOG(1, "Error!!MSGOut: %d, Allocate ECS\n", -3);
        return -3;
    }
    context->fileSize = static_cast<int32_t>(capacity);
    uint8_t* p = context->file;
    putWord(p, 0xFFD8);
    putWord(p, 0xFFE0);
    putWord(p, 16);
    // Writes the identifier with its zero terminator, then version bytes 1 and 0.
    memcpy(p, "JFIF", 5);
    p += 5;
    putByte(p, 1);
    putByte(p, 0);
    putByte(p, 1);  // dots per inch
    putWord(p, static_cast<uint32_t>(context->xResolution) & 0xFFFF);
    putWord(p, static_cast<uint32_t>(context->yResolution) & 0xFFFF);
    // No thumbnail: its width and height are 0.
    putByte(p, 0);
    putByte(p, 0);
    putWord(p, 0xFFFE);
    // Length 59 is the 57 text bytes plus the 2 length bytes.
    putWord(p, 59);
    memcpy(p, kJpgBanner, 57);
    p += 57;
    for (int t = 0; t < 4; ++t) {
        if (!context->quant[t]) continue;
        putWord(p, 0xFFDB);
        putWord(p, 67);
        // Precision 0 (8-bit) goes in the high nibble and table id t in the low one. Quantisers
        // are kept in natural order and written in zigzag order.
        putByte(p, static_cast<uint8_t>(t));
        for (int k = 0; k < 64; ++k) putByte(p, context->quant[t]->quantisers[kZigzag[k]]);
    }
    putWord(p, 0xFFC0);
    // Writes precision 8, then height and width as 16-bit values. Component ids run 1..n, with H
    // in the high nibble of the sampling byte and V in the low one.
    putWord(p, static_cast<uint32_t>(8 + 3 * n));
    putByte(p, 8);
    putWord(p, static_cast<uint32_t>(context->height));
    putWord(p, static_cast<uint32_t>(context->width));
    putByte(p, static_cast<uint8_t>(n));
    for (int k = 0; k < n; ++k) {
        putByte(p, static_cast<uint8_t>(k + 1));
        putByte(p, static_cast<uint8_t>(context->hFactor[k] * 16 + context->vFactor[k]));
        putByte(p, context->quantId[k]);
    }
    for (int kind = 0; kind < 2; ++kind)
        for (int t = 0; t < 4; ++t) {
            const JPGHuffTable* h = kind == 0 ? context->dc[t] : context->ac[t];
            if (!h) continue;
            putWord(p, 0xFFC4);
            putWord(p, static_cast<uint32_t>(19 + h->symbolCount));
            // Table class (0 for DC, 1 for AC) goes in the high nibble and the id in the low one.
            putByte(p, static_cast<uint8_t>(kind * 0x10 + t));
            memcpy(p, h->counts, 16);
            p += 16;
            memcpy(p, h->symbols, static_cast<size_t>(h->symbolCount));
            p += h->symbolCount;
        }
    putWord(p, 0xFFDA);
    putWord(p, static_cast<uint32_t>(6 + 2 * n));
    putByte(p, static_cast<uint8_t>(n));
    for (int k = 0; k < n; ++k) {
        putByte(p, static_cast<uint8_t>(k + 1));
        putByte(p, static_cast<uint8_t>(context->dcId[k] * 16 + context->acId[k]));
    }
    // Spectral selection 0..63 and zero approximation bits, as baseline requires.
    putByte(p, 0);
    putByte(p, 63);
    putByte(p, 0);
    // Runs without 0xFF go in one copy; each 0xFF gets its stuffed zero.
    const uint8_t* from = s->data;
    const uint8_t* const end = s->data + dataLength;
    // For example, bytes 12 FF 34 go out as 12 FF 00 34; the bytes after the last 0xFF are copied
    // below.
    for (const uint8_t* f; (f = nextFF(from, end)) != nullptr; from = f + 1) {
        memcpy(p, from, static_cast<size_t>(f - from));
        p += f - from;
        *p++ = 0xFF;
        *p++ = 0;
    }
    memcpy(p, from, static_cast<size_t>(end - from));
    p += end - from;
    putWord(p, 0xFFD9);
    // The final size is the bytes written, which is below the allocated capacity.
    context->fileSize = static_cast<int32_t>(p - context->file);
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}
