// A line of bytes gathered through a table of source offsets (out[j] = in[table[j]]), 16
// output bytes at a time: each 16-byte piece takes its bytes from a few 16-byte windows of the
// input line with byte shuffles (SSSE3). The plan is worked out once from the table and keeps
// a copy of it, in one block.
#pragma once
#include <cstddef>
#include <cstdint>

namespace improc {

class ByteGather {
public:
    // Bytes the plan of a table needs (Place needs that many at a 16-byte boundary).
    static size_t PlanBytes(const uint32_t* table, size_t used, size_t inLine);
    // Builds the plan at `room` (PlanBytes of room, 16-byte aligned) for table[0 .. used - 1],
    // every entry below inLine.
    static ByteGather* Place(void* room, const uint32_t* table, size_t used, size_t inLine);

    // A plan in an allocation of its own (platform::Alloc, freed with platform::Free), or
    // nullptr when there is no memory for it.
    static ByteGather* Make(const uint32_t* table, size_t used, size_t inLine);

    // out[j] = in[table[j]] for j < used. SSSE3.
    void Line(const uint8_t* in, uint8_t* out) const;

    // When every whole piece comes from one window, for kernels that shuffle the pieces in
    // their own loop: piece c (out[16c .. 16c + 15]) is the 16 bytes at in + SingleStarts()[c]
    // shuffled by the 16 indices at Masks() + 16c (one piece after another).
    // nullptr otherwise. Pieces() whole pieces; the bytes after them are not in the plan.
    const uint32_t* SingleStarts() const { return single_ ? start_ : nullptr; }
    const uint8_t* Masks() const { return mask_; }
    size_t Pieces() const { return pieces_; }

private:
    // A piece gathered from more windows than this is copied byte by byte.
    static constexpr size_t kMaxWindows = 8;
    static constexpr uint8_t kByBytes = 0xFF;
    size_t used_ = 0;
    size_t pieces_ = 0;        // whole 16-byte pieces
    bool single_ = false;       // every piece from one window (enlarged lines, mirrors)
    uint8_t* count_ = nullptr;  // windows per piece, or kByBytes
    uint32_t* start_ = nullptr; // per window: its first input byte
    uint8_t* mask_ = nullptr;   // per window: 16 shuffle indices (0x80: not from this window)
    uint32_t* table_ = nullptr; // the copy, for pieces done byte by byte and the last bytes
};

}  // namespace improc
