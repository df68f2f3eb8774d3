/*
 * Out-of-line byte-order and processor helpers: the in-place swaps copy the field into a local
 * with memcpy, swap it and copy it back, so a field at any alignment inside a byte buffer can be
 * swapped, while the others wrap the time stamp counter and cpuid.
 */
#include "core/byte_order.h"

#include <cpuid.h>
#include <cstring>
#include <x86intrin.h>

void ByteSwap16InPlace(void* field) {
    uint16_t v;
    std::memcpy(&v, field, 2);
    v = ByteSwap16(v);
    std::memcpy(field, &v, 2);
}

void ByteSwap32InPlace(void* field) {
    uint32_t v;
    std::memcpy(&v, field, 4);
    v = ByteSwap32(v);
    std::memcpy(field, &v, 4);
}

uint64_t ReadTimeStampCounter() { return __rdtsc(); }

int CpuId(uint32_t leaf, uint32_t out[4]) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, leaf, a, b, c, d);
    out[0] = a; out[1] = b; out[2] = c; out[3] = d;
    return 0;
}
