/*
 * Checks ByteSwap32 and ByteSwap16 on plain values and in place at unaligned byte addresses, and
 * that CpuId and ReadTimeStampCounter give plausible results on the running processor.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "core/byte_order.h"

TEST(ByteOrder, SwapsReverseBytes) {
    const uint8_t in[4] = {0x11, 0x22, 0x33, 0x44};
    uint32_t v;
    // Bytes go in and out through memcpy, so the test holds on either host byte order: only the
    // reversal of 11 22 33 44 into 44 33 22 11 is compared.
    std::memcpy(&v, in, 4);
    uint32_t s = ByteSwap32(v);
    uint8_t out[4];
    std::memcpy(out, &s, 4);
    EXPECT_EQ(out[0], 0x44);
    EXPECT_EQ(out[1], 0x33);
    EXPECT_EQ(out[2], 0x22);
    EXPECT_EQ(out[3], 0x11);
    EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
}

TEST(ByteOrder, InPlaceSwapsWorkOnUnalignedFields) {
    // The swaps start at buf+1 and buf+5, which are odd addresses, and they must leave the
    // untouched first byte at 0.
    uint8_t buf[7] = {0, 0x11, 0x22, 0x33, 0x44, 0xAB, 0xCD};
    ByteSwap32InPlace(buf + 1);
    ByteSwap16InPlace(buf + 5);
    const uint8_t want[7] = {0, 0x44, 0x33, 0x22, 0x11, 0xCD, 0xAB};
    EXPECT_EQ(std::memcmp(buf, want, 7), 0);
}

TEST(Processor, IdentificationAndTimeStamp) {
    uint32_t r[4] = {};
    // Leaf 0 puts the highest standard leaf in r[0] and the vendor text in r[1], r[3] and r[2], in
    // that order.
    EXPECT_EQ(CpuId(0, r), 0);
    EXPECT_GE(r[0], 1u) << "highest standard leaf";
    char vendor[13] = {};
    std::memcpy(vendor, &r[1], 4);   // ebx, edx, ecx spell the vendor
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    EXPECT_GT(std::strlen(vendor), 0u);
    uint64_t a = ReadTimeStampCounter();
    uint64_t b = ReadTimeStampCounter();
    EXPECT_GE(b, a);
}
