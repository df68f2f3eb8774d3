// The bilinear scale of a whole page in one block, step by step as the stage's description
// gives it (used by the stage tests and by the end-to-end pages that scale): C = bytes per
// pixel, each byte a channel; the page's lines are counted as one block of n lines,
// floor(n * D / S) (at least 1 when n is not 0), or floor(n * num / den); positions are a
// running sum (pos += step from 0) that stays at the last source position once past it, so
// a page longer than S lines goes on with the same step and one shorter stops at its own
// last line; weights 1 - (pos - i0) and 1 - (i0 + 1 - pos), trunc(w * 2^23) in the fixed
// mode or 32-bit floating values in the float mode; the horizontal sum of a row, then the
// vertical sum, then at most 255. With samples 2 bytes wide the same positions and weights
// act on big-endian 16-bit samples, in 64-bit sums, with at most 65535.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "improc/stage_params.h"

namespace rztest {

struct RefTaps {
    std::vector<long> e[2];
    std::vector<double> w[2];
};

inline RefTaps RefBuild(size_t src, size_t count, size_t C, double step) {
    RefTaps t;
    double pos = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double i0 = std::floor(pos);
        for (size_t j = 0; j < C; ++j) {
            if (pos > double(src) - 1.0) {
                t.e[0].push_back(long(src - 1) * long(C) + long(j));
                t.w[0].push_back(1.0);
                t.e[1].push_back(0);
                t.w[1].push_back(0.0);
            } else {
                t.e[0].push_back(long(i0) * long(C) + long(j));
                t.w[0].push_back(1.0 - (pos - i0));
                t.e[1].push_back((long(i0) + 1) * long(C) + long(j));
                t.w[1].push_back(1.0 - (i0 + 1.0 - pos));
            }
        }
        if (pos > double(src) - 1.0) {
            pos = double(src) - 1.0;
        } else {
            pos += step;
        }
    }
    return t;
}

// The output lines of a page of n source lines, counted as one block.
inline size_t RefPageLines(const ScaleParam& p, size_t n) {
    if (p.blUseYRateFraction) return size_t(uint64_t(n) * p.dwYRateFraction[0] / p.dwYRateFraction[1]);
    const uint64_t m = uint64_t(n) * p.dwDestLength / p.dwSrcLength;
    return size_t(n != 0 && m == 0 ? 1 : m);
}

inline std::vector<uint8_t> RefBilinear(const ScaleParam& p, const std::vector<uint8_t>& page, bool floatMode,
                                        size_t sampleBytes = 1) {
    const size_t C = p.dwBitsPerPixel / 8 / sampleBytes;
    const size_t srcLine = p.dwSrcWidth * C * sampleBytes;
    const size_t n = page.size() / srcLine;
    const size_t m = RefPageLines(p, n);
    const double vStep = p.blUseYRateFraction ? double(p.dwYRateFraction[1]) / double(p.dwYRateFraction[0])
                                              : (double(p.dwSrcLength) - 1.0) / (double(p.dwDestLength) - 1.0);
    const RefTaps h = RefBuild(p.dwSrcWidth, p.dwDestWidth, C, double(p.dwSrcWidth) / double(p.dwDestWidth));
    const RefTaps v = RefBuild(n, m, 1, vStep);
    const size_t F = p.dwDestWidth * C;
    const uint64_t top = sampleBytes == 1 ? 255 : 65535;
    auto sample = [&](size_t line, long e) -> uint64_t {
        const uint8_t* b = &page[line * srcLine + size_t(e) * sampleBytes];
        return sampleBytes == 1 ? b[0] : uint64_t(b[0]) << 8 | b[1];
    };
    std::vector<uint8_t> out(m * F * sampleBytes);
    for (size_t i = 0; i < m; ++i) {
        for (size_t x = 0; x < F; ++x) {
            uint64_t vsum = 0;
            float vf = 0.0f;
            for (int k = 0; k < 2; ++k) {
                if (v.w[k][i] == 0.0 || (!floatMode && uint32_t(v.w[k][i] * 8388608.0) == 0)) continue;
                const size_t line = size_t(v.e[k][i]);
                uint64_t hsum = 0;
                float hf = 0.0f;
                for (int q = 0; q < 2; ++q) {
                    if (h.w[q][x] == 0.0) continue;  // a weight-0 tap reads nothing
                    if (floatMode) {
                        hf += float(sample(line, h.e[q][x])) * float(h.w[q][x]);
                    } else {
                        hsum += sample(line, h.e[q][x]) * uint32_t(h.w[q][x] * 8388608.0);
                    }
                }
                if (floatMode) {
                    vf += float(v.w[k][i]) * hf;
                } else {
                    vsum += (hsum >> 23) * uint32_t(v.w[k][i] * 8388608.0);
                }
            }
            const uint64_t val = floatMode ? uint64_t(std::min(vf, float(top))) : std::min<uint64_t>(vsum >> 23, top);
            uint8_t* o = &out[(i * F + x) * sampleBytes];
            if (sampleBytes == 1) {
                o[0] = uint8_t(val);
            } else {
                o[0] = uint8_t(val >> 8);
                o[1] = uint8_t(val);
            }
        }
    }
    return out;
}

}  // namespace rztest
