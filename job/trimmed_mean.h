// Column mean of calibration samples that drops outliers: of a = (n - 1) / 3 samples
// dropped from the first n - 1, a / 2 are the smallest and the rest the largest; the last
// sample always counts.
#pragma once
#include <cstdint>

// Selection sort form: the dropped samples move to positions 0 .. a - 1. n is taken
// modulo 256; 0 when nothing is left.
uint16_t CalcTrimmedMean(uint16_t* samples, uint32_t n);
// The same mean through partitioning (the samples are reordered differently).
uint16_t CalcTrimmedMeanPartitioned(uint16_t* samples, uint32_t n);
