// Shared helpers of the pipe tests: a byte stream whose every byte is known from its
// position, and a fixture that fixes the memory figure and clears injected faults.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/alloc.h"
#include "platform/memory_status.h"
#include "platform/temp_file.h"

namespace pipetest {
inline uint8_t StreamByte(uint64_t pos) {
    uint64_t x = pos * 0x9E3779B97F4A7C15ull;
    return uint8_t((x >> 29) ^ (x >> 47) ^ pos);
}
inline void FillStream(uint8_t* p, size_t n, uint64_t pos) {
    for (size_t i = 0; i < n; ++i) p[i] = StreamByte(pos + i);
}
// Index of the first byte that is not the stream's, or n.
inline size_t CheckStream(const uint8_t* p, size_t n, uint64_t pos) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != StreamByte(pos + i)) return i;
    return n;
}

inline uint64_t& MemoryFigure() {
    static uint64_t figure = uint64_t(1) << 40;
    return figure;
}
inline uint64_t FixedMemory() { return MemoryFigure(); }

constexpr int64_t kMiB = 1 << 20;

class PipeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryFigure() = uint64_t(1) << 40;   // plenty: memory mode
        platform::SetAvailableMemoryHook(&FixedMemory);
    }
    void TearDown() override {
        platform::SetAvailableMemoryHook(nullptr);
        platform::SetAllocFailHook(nullptr);
        platform::SetTempFileFaultHook(nullptr);
    }
    // Forces the file form for pipes made from now on.
    void ForceFileMode() { MemoryFigure() = 0; }
};
}  // namespace pipetest
