#include "device/job_information.h"

#include "core/byte_order.h"
#include "device/field_order.h"

namespace {
constexpr uint16_t kKindNumber = 1;

uint8_t* Row(uint8_t* block, uint32_t i) { return block + kJobInfoHeadSize + size_t(i) * kJobInfoRowSize; }
}  // namespace

bool JobInfoSizesValid(uint32_t size, uint32_t rows) {
    return size >= kJobInfoHeadSize && size <= kJobInfoMaxSize &&
           kJobInfoHeadSize + uint64_t(rows) * kJobInfoRowSize <= size;
}

bool JobInfoOffsetsValid(const uint8_t* block, uint32_t size, uint32_t rows, bool hostOrder) {
    for (uint32_t i = 0; i < rows; ++i) {
        const uint8_t* r = block + kJobInfoHeadSize + size_t(i) * kJobInfoRowSize;
        const uint16_t kind = hostOrder ? LoadHost16(r + 2) : LoadBE16(r + 2);
        const uint32_t offset = hostOrder ? LoadHost32(r + 8) : LoadBE32(r + 8);
        if (kind == kKindNumber && uint64_t(offset) + 4 > size) return false;
    }
    return true;
}

void JobInfoToHost(uint8_t* block, uint32_t size, uint32_t rows) {
    block[2] = 100;
    std::memcpy(block + 3, &size, 4);
    const uint16_t n = uint16_t(rows);
    std::memcpy(block + 7, &n, 2);
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* r = Row(block, i);
        BeToHost16(r);
        BeToHost16(r + 2);
        BeToHost32(r + 4);
        BeToHost32(r + 8);
        if (LoadHost16(r + 2) == kKindNumber) BeToHost32(block + LoadHost32(r + 8));
    }
}

void JobInfoToDevice(uint8_t* block, uint32_t size, uint32_t rows) {
    block[2] = 1;
    StoreBE32(block + 3, size);
    StoreBE16(block + 7, rows);
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* r = Row(block, i);
        if (LoadHost16(r + 2) == kKindNumber) HostToBe32(block + LoadHost32(r + 8));
        HostToBe16(r);
        HostToBe16(r + 2);
        HostToBe32(r + 4);
        HostToBe32(r + 8);
    }
}
