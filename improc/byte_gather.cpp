/*
 * Builds, from a table of source offsets, a plan that gathers a line's bytes, then applies it line
 * by line. Make or Place counts, for each 16-entry piece, the 16-byte input windows its sources
 * fall in. It lays out masks, window starts, per-piece counts and a table copy in one block. Line
 * shuffles each window and ORs the results, using the table copy for crowded pieces and for the
 * bytes after the last whole piece.
 */
#include "improc/byte_gather.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "platform/alloc.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define RZ_BYTE_GATHER_SSSE3 1
#endif

namespace improc {
namespace {
constexpr size_t kPiece = 16;

// The windows of one piece: each starts at the lowest source not yet covered (moved back so
// that it ends inside the line) and takes every source within its 16 bytes. Returns their
// number, or more than `most` when there would be more (and then fills nothing further).
size_t Windows(const uint32_t* e, size_t inLine, size_t most, uint32_t* start, uint8_t (*mask)[kPiece]) {
    // Entries taken by an earlier window stay out of later ones, so each output byte comes from
    // exactly one window and is 0 in the others before the OR in Line.
    bool covered[kPiece] = {};
    size_t n = 0;
    for (;;) {
        uint32_t low = UINT32_MAX;
        for (size_t j = 0; j < kPiece; ++j)
            if (!covered[j]) low = std::min(low, e[j]);
        if (low == UINT32_MAX) return n;
        // Counting stops one past the limit; the caller then copies that piece byte by byte.
        if (n == most) return most + 1;
        // Clamping keeps the 16-byte load inside the line: with inLine 20 and lowest source 10 the
        // window covers 4..19. Entries 0, 2, ..., 30 of a long line give windows at 0 and 16, so n
        // is 2.
        const uint32_t s = static_cast<uint32_t>(std::min<size_t>(low, inLine - kPiece));
        if (start) start[n] = s;
        for (size_t j = 0; j < kPiece; ++j) {
            const bool in = !covered[j] && e[j] >= s && e[j] < s + kPiece;
            // A 0x80 index makes the byte shuffle write 0.
            if (mask) mask[n][j] = in ? static_cast<uint8_t>(e[j] - s) : 0x80;
            covered[j] = covered[j] || in;
        }
        ++n;
    }
}

size_t RoundUp16(size_t n) { return (n + 15) / 16 * 16; }
}  // namespace

size_t ByteGather::PlanBytes(const uint32_t* table, size_t used, size_t inLine) {
    // A line under 16 bytes has no whole piece, so every byte goes through the table copy.
    const size_t pieces = inLine >= kPiece ? used / kPiece : 0;
    size_t windows = 0;
    for (size_t c = 0; c < pieces; ++c) {
        const size_t n = Windows(table + kPiece * c, inLine, kMaxWindows, nullptr, nullptr);
        if (n <= kMaxWindows) windows += n;
    }
    // Each part starts on a 16-byte boundary: header, 16 mask bytes per window, window starts, one
    // count per piece, then the table copy.
    return RoundUp16(sizeof(ByteGather)) + windows * kPiece + RoundUp16(windows * sizeof(uint32_t)) +
           RoundUp16(pieces) + used * sizeof(uint32_t);
}

ByteGather* ByteGather::Place(void* room, const uint32_t* table, size_t used, size_t inLine) {
    auto* g = new (room) ByteGather();
    g->used_ = used;
    g->pieces_ = inLine >= kPiece ? used / kPiece : 0;
    // This must count windows exactly as PlanBytes does, or the parts below overrun the block.
    size_t windows = 0;
    for (size_t c = 0; c < g->pieces_; ++c) {
        const size_t n = Windows(table + kPiece * c, inLine, kMaxWindows, nullptr, nullptr);
        if (n <= kMaxWindows) windows += n;
    }
    uint8_t* p = static_cast<uint8_t*>(room) + RoundUp16(sizeof(ByteGather));
    g->mask_ = p;
    g->start_ = reinterpret_cast<uint32_t*>(p + windows * kPiece);
    g->count_ = p + windows * kPiece + RoundUp16(windows * sizeof(uint32_t));
    g->table_ = reinterpret_cast<uint32_t*>(g->count_ + RoundUp16(g->pieces_));
    std::copy(table, table + used, g->table_);
    size_t w = 0;
    for (size_t c = 0; c < g->pieces_; ++c) {
        const uint32_t* e = table + kPiece * c;
        const size_t n = Windows(e, inLine, kMaxWindows, nullptr, nullptr);
        // Crowded pieces own no windows, so the mask and start arrays hold only the other pieces'
        // windows, in piece order.
        if (n > kMaxWindows) {
            g->count_[c] = kByBytes;
            continue;
        }
        Windows(e, inLine, kMaxWindows, g->start_ + w, reinterpret_cast<uint8_t(*)[kPiece]>(g->mask_ + w * kPiece));
        g->count_[c] = static_cast<uint8_t>(n);
        w += n;
    }
    // With no whole pieces the range is empty and single_ is true; Line then runs only its tail
    // loop.
    g->single_ = std::all_of(g->count_, g->count_ + g->pieces_, [](uint8_t n) { return n == 1; });
    return g;
}

ByteGather* ByteGather::Make(const uint32_t* table, size_t used, size_t inLine) {
    static_assert(alignof(std::max_align_t) >= 16, "the allocator's blocks hold the plan's alignment");
    void* room = platform::Alloc(PlanBytes(table, used, inLine));
    return room ? Place(room, table, used, inLine) : nullptr;
}

#if defined(RZ_BYTE_GATHER_SSSE3)
namespace {
// The aligned mask load holds because masks start on a 16-byte boundary of a 16-aligned block and
// each takes 16 bytes.
__attribute__((target("ssse3"))) inline __m128i Shuffled(const uint8_t* in, uint32_t start, const uint8_t* mask) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + start)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}
}  // namespace

__attribute__((target("ssse3"))) void ByteGather::Line(const uint8_t* in, uint8_t* out) const {
    // Locals: the byte stores could otherwise change the members.
    const uint32_t* const table = table_;
    const uint8_t* const count = count_;
    const size_t pieces = pieces_, used = used_;
    const uint8_t* mask = mask_;
    const uint32_t* start = start_;
    // With one window per piece, window c belongs to piece c.
    if (single_) {
        for (size_t c = 0; c < pieces; ++c)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kPiece * c), Shuffled(in, start[c], mask + kPiece * c));
        for (size_t j = kPiece * pieces; j < used; ++j) out[j] = in[table[j]];
        return;
    }
    for (size_t c = 0; c < pieces; ++c) {
        const size_t n = count[c];
        uint8_t* o = out + kPiece * c;
        __m128i acc;
        if (n == 1) {
            acc = Shuffled(in, start[0], mask);
        } else if (n == 2) {
            acc = _mm_or_si128(Shuffled(in, start[0], mask), Shuffled(in, start[1], mask + kPiece));
        } else if (n == kByBytes) {
            const uint32_t* e = table + kPiece * c;
            for (size_t j = 0; j < kPiece; ++j) o[j] = in[e[j]];
            // Crowded pieces skip the advance of mask and start, since they own no windows.
            continue;
        } else {
            acc = _mm_setzero_si128();
            for (size_t k = 0; k < n; ++k) acc = _mm_or_si128(acc, Shuffled(in, start[k], mask + kPiece * k));
        }
        mask += kPiece * n;
        start += n;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), acc);
    }
    // Bytes after the last whole piece are not in the plan.
    for (size_t j = kPiece * pieces; j < used; ++j) out[j] = in[table[j]];
}
#else
void ByteGather::Line(const uint8_t* in, uint8_t* out) const {
    const uint32_t* table = table_;
    for (size_t j = 0; j < used_; ++j) out[j] = in[table[j]];
}
#endif

}  // namespace improc
