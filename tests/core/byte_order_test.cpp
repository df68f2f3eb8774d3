#include <gtest/gtest.h>
#include <cstring>
#include "core/byte_order.h"

TEST(ByteOrder, SwapsReverseBytes) {
    const uint8_t in[4] = {0x11, 0x22, 0x33, 0x44};
    uint32_t v;
    std::memcpy(&v, in, 4);
    uint32_t s = ByteSwap32(v);
    uint8_t out[4];
    std::memcpy(out, &s, 4);
    EXPECT_EQ(out[0], 0x44);
    EXPECT_EQ(out[3], 0x11);
    EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
}
