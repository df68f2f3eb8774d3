/*
 * Converts the job-information block between the scanner's big-endian form and the host-order
 * record, after the sizes and the row offsets have been checked. The checks run first. Each
 * converter then rewrites the head, swaps every row's four fields in place, and swaps the 4-byte
 * value of each kind-1 row. Kind and offset must be read in host order, so ToHost swaps a row
 * before reading them and ToDevice reads them before swapping the row.
 */
#include "device/job_information.h"

#include <algorithm>
#include <vector>

#include "core/byte_order.h"
#include "device/field_order.h"

namespace {
// Only rows of this kind point at a 4-byte value. Other rows are swapped, but their offset is not
// followed.
constexpr uint16_t kKindNumber = 1;

uint8_t* Row(uint8_t* block, uint32_t i) { return block + kJobInfoHeadSize + size_t(i) * kJobInfoRowSize; }

// Computed in 64 bits so that no row count wraps. Example: 2 rows give 9 + 24 = 33.
uint64_t ValuesStart(uint32_t rows) { return kJobInfoHeadSize + uint64_t(rows) * kJobInfoRowSize; }

// A kind-1 value belongs behind the rows and inside the block.
bool ValueInside(uint32_t offset, uint32_t size, uint32_t rows) {
    // Example with 2 rows and a block of 37 bytes: offset 33 passes (33 + 4 <= 37), while 34
    // fails. The 64-bit sum keeps an offset near UINT32_MAX from wrapping past the check.
    return offset >= ValuesStart(rows) && uint64_t(offset) + 4 <= size;
}
}  // namespace

bool JobInfoSizesValid(uint32_t size, uint32_t rows) {
    return size >= kJobInfoHeadSize && size <= kJobInfoMaxSize && ValuesStart(rows) <= size;
}

bool JobInfoOffsetsValid(const uint8_t* block, uint32_t size, uint32_t rows, bool hostOrder) {
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint8_t* r = block + kJobInfoHeadSize + size_t(i) * kJobInfoRowSize;
        const uint16_t kind = hostOrder ? LoadHost16(r + 2) : LoadBE16(r + 2);
        if (kind != kKindNumber) continue;
        const uint32_t offset = hostOrder ? LoadHost32(r + 8) : LoadBE32(r + 8);
        if (!ValueInside(offset, size, rows)) return false;
        offsets.push_back(offset);
    }
    // A value converted twice, or two values over the same bytes, would come out wrong.
    std::sort(offsets.begin(), offsets.end());
    // After sorting, a gap under 4 means overlapping values, and a duplicate gives 0. Example:
    // offsets 40 and 42 fail.
    for (size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] - offsets[i - 1] < 4) return false;
    return true;
}

bool JobInfoToHost(uint8_t* block, uint32_t size, uint32_t rows) {
    block[2] = 100;
    std::memcpy(block + 3, &size, 4);
    const uint16_t n = uint16_t(rows);
    std::memcpy(block + 7, &n, 2);
    bool ok = true;
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* r = Row(block, i);
        // Swapping the row first lets the kind and the offset below be read in host order.
        BeToHost16(r);
        BeToHost16(r + 2);
        BeToHost32(r + 4);
        BeToHost32(r + 8);
        if (LoadHost16(r + 2) != kKindNumber) continue;
        const uint32_t offset = LoadHost32(r + 8);
        // A bad offset marks the block unusable, but the loop still converts the remaining rows.
        if (ValueInside(offset, size, rows))
            BeToHost32(block + offset);
        else
            ok = false;
    }
    return ok;
}

bool JobInfoToDevice(uint8_t* block, uint32_t size, uint32_t rows) {
    block[2] = 1;
    StoreBE32(block + 3, size);
    StoreBE16(block + 7, rows);
    bool ok = true;
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* r = Row(block, i);
        // Read before the row's own swap below, while the fields are still in host order.
        if (LoadHost16(r + 2) == kKindNumber) {
            const uint32_t offset = LoadHost32(r + 8);
            if (ValueInside(offset, size, rows))
                HostToBe32(block + offset);
            else
                ok = false;
        }
        HostToBe16(r);
        HostToBe16(r + 2);
        HostToBe32(r + 4);
        HostToBe32(r + 8);
    }
    return ok;
}
