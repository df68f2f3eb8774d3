// The 16 built-in 8 x 8 halftone threshold matrices: [table][row][column].
#pragma once
#include <cstdint>

constexpr int kHalftoneMatrixCount = 16;
extern const uint8_t HalftoneMatrices[kHalftoneMatrixCount][8][8];
