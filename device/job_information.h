// The job-information block: a 9-byte head (size S at 3-6, row count n at 7-8), n rows of
// 12 bytes, then the values the rows point to. The scanner keeps every number big-endian,
// the application's record keeps them in host order.
#pragma once
#include <cstdint>

constexpr uint32_t kJobInfoHeadSize = 9;
constexpr uint32_t kJobInfoRowSize = 12;
constexpr uint32_t kJobInfoMaxSize = 16u << 20;

// S and n fit together: 9 <= S <= the cap and the rows lie inside S.
bool JobInfoSizesValid(uint32_t size, uint32_t rows);
// Every kind-1 row's value lies behind the rows and inside the block, and no two of them
// share a byte: converting one value then never touches a row or another value.
bool JobInfoOffsetsValid(const uint8_t* block, uint32_t size, uint32_t rows, bool hostOrder);
// The block as read, to the application's form (byte 2 = 100). Each value is converted only
// where the check above allows it; false (the block unusable) when one is not.
bool JobInfoToHost(uint8_t* block, uint32_t size, uint32_t rows);
// The application's record, to the block sent (byte 2 = 1); false as above.
bool JobInfoToDevice(uint8_t* block, uint32_t size, uint32_t rows);
