#include "improc/cpu_features.h"

#include <atomic>

#include "core/byte_order.h"

namespace improc {
namespace {
// Bit 32 marks "override set" so that an override of 0 is possible.
constexpr uint64_t kOverrideSet = uint64_t(1) << 32;
std::atomic<uint64_t> g_override{0};

uint32_t Bit(uint32_t reg, int bit, uint32_t flag) { return (reg >> bit) & 1u ? flag : 0u; }
}  // namespace

uint32_t DetectCpuFlags() {
    uint32_t r[4] = {};  // eax, ebx, ecx, edx
    uint32_t flags = 0;
    CpuId(0, r);
    if (r[0] >= 1) {
        CpuId(1, r);
        const uint32_t ecx = r[2], edx = r[3];
        flags |= Bit(edx, 23, kCpuMmx) | Bit(edx, 25, kCpuSse) | Bit(edx, 26, kCpuSse2);
        flags |= Bit(ecx, 0, kCpuSse3) | Bit(ecx, 9, kCpuSsse3) | Bit(ecx, 19, kCpuSse41) |
                 Bit(ecx, 20, kCpuSse42);
    }
#if defined(__x86_64__) || defined(__i386__)
    // The compiler's check also asks the operating system whether it saves the wide registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) flags |= kCpuAvx2;
    if (__builtin_cpu_supports("avx512f")) flags |= kCpuAvx512;
#endif
    CpuId(0x80000000u, r);
    if (r[0] > 0x80000001u) {
        CpuId(0x80000001u, r);
        flags |= Bit(r[3], 31, kCpu3DNow);
    }
    return flags;
}

uint32_t CurrentCpuFlags() {
    const uint64_t o = g_override.load();
    if (o & kOverrideSet) return static_cast<uint32_t>(o);
    return DetectCpuFlags();
}

ScopedCpuFlagsOverride::ScopedCpuFlagsOverride(uint32_t flags) {
    const uint64_t prev = g_override.exchange(kOverrideSet | flags);
    hadPrevious_ = (prev & kOverrideSet) != 0;
    previous_ = static_cast<uint32_t>(prev);
}

ScopedCpuFlagsOverride::~ScopedCpuFlagsOverride() {
    g_override.store(hadPrevious_ ? (kOverrideSet | previous_) : 0);
}

}  // namespace improc
