// The 3 x 3 colour matrix the scanner applies to its colour data (SEND 0x83).
#pragma once
#include <cstdint>

struct DeviceContext;

// Control ID, then the nine coefficients in row order.
constexpr unsigned kColorMatrixBlockSize = 20;

// Sign bit 12, integer part bits 10-11, thousandths bits 0-9; returned in device byte order.
uint16_t EncodeMatrixCoefficient(double x);
bool SendColorMatrix(DeviceContext* ctx);
