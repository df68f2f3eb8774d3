/*
 * Averages a column of calibration samples after dropping outliers, in two ways that give the same
 * sum: a partial selection sort and std::nth_element. Both reorder the caller's array in place.
 */
#include "job/trimmed_mean.h"

#include <algorithm>
#include <utility>

uint16_t CalcTrimmedMean(uint16_t* samples, uint32_t n) {
    n &= 0xFF;
    if (n == 0) return 0;
    // For n = 10, a = 3 and i = 1: one smallest and two largest of the first nine are dropped, and
    // the remaining seven are averaged.
    const uint32_t a = (n - 1) / 3, i = a / 2;
    const uint32_t last = n - 1;  // the last sample never moves
    for (uint32_t p = 0; p < i; ++p) {
        uint32_t m = p;
        for (uint32_t k = p + 1; k < last; ++k)
            if (samples[k] < samples[m]) m = k;
        std::swap(samples[p], samples[m]);
    }
    for (uint32_t p = i; p < a; ++p) {
        uint32_t m = p;
        for (uint32_t k = p + 1; k < last; ++k)
            if (samples[k] > samples[m]) m = k;
        std::swap(samples[p], samples[m]);
    }
    uint64_t sum = 0;
    for (uint32_t k = a; k < n; ++k) sum += samples[k];
    return uint16_t(sum / (n - a));
}

uint16_t CalcTrimmedMeanPartitioned(uint16_t* samples, uint32_t n) {
    n &= 0xFF;
    if (n == 0) return 0;
    const uint32_t a = (n - 1) / 3, i = a / 2;
    uint16_t* const end = samples + n - 1;
    if (i) std::nth_element(samples, samples + i, end);
    uint16_t* const high = end - (a - i);
    if (a > i) std::nth_element(samples + i, high, end);
    uint64_t sum = samples[n - 1];
    for (const uint16_t* p = samples + i; p < high; ++p) sum += *p;
    return uint16_t(sum / (n - a));
}
