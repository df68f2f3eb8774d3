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
// Every kind-1 row's value lies inside the block (rows read in the given order).
bool JobInfoOffsetsValid(const uint8_t* block, uint32_t size, uint32_t rows, bool hostOrder);
// The block as read, to the application's form (byte 2 = 100); sizes checked before.
void JobInfoToHost(uint8_t* block, uint32_t size, uint32_t rows);
// The application's record, to the block sent (byte 2 = 1); sizes checked before.
void JobInfoToDevice(uint8_t* block, uint32_t size, uint32_t rows);
