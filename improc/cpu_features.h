// Processor feature flags of the stage engine (dwCpuFlags), with a seam for tests.
#pragma once
#include <cstdint>

namespace improc {

constexpr uint32_t kCpuMmx = 0x01;
constexpr uint32_t kCpu3DNow = 0x02;
constexpr uint32_t kCpuSse = 0x04;
constexpr uint32_t kCpuSse2 = 0x08;
constexpr uint32_t kCpuSse3 = 0x10;
constexpr uint32_t kCpuSsse3 = 0x20;
constexpr uint32_t kCpuSse41 = 0x40;
constexpr uint32_t kCpuSse42 = 0x80;
// Beyond the processor identification's table: AVX2 with the operating system keeping the
// wide registers, for the stages' own 256-bit paths.
constexpr uint32_t kCpuAvx2 = 0x100;
// AVX-512 Foundation, likewise.
constexpr uint32_t kCpuAvx512 = 0x200;

// Flags read from the processor identification.
uint32_t DetectCpuFlags();
// What a chain's Init uses: the override when one is set, else DetectCpuFlags().
uint32_t CurrentCpuFlags();

// Test seam: makes every chain built while it lives see the given flags.
class ScopedCpuFlagsOverride {
public:
    explicit ScopedCpuFlagsOverride(uint32_t flags);
    ~ScopedCpuFlagsOverride();
    ScopedCpuFlagsOverride(const ScopedCpuFlagsOverride&) = delete;
    ScopedCpuFlagsOverride& operator=(const ScopedCpuFlagsOverride&) = delete;

private:
    bool hadPrevious_;
    uint32_t previous_;
};

}  // namespace improc
