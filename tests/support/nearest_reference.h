// The nearest scale of a whole page in one block, step by step as the stage's description
// gives it (used by the stage tests and by the end-to-end pages that scale), with the
// project's kept mends: a column past the last source pixel takes the last one; a pixel of
// any whole-byte depth is taken whole (C = bytes per pixel; 8 and 24 bits as written); a
// 1-bit line is ceil(width / 8) bytes, most significant bit first.
//   Columns: r = source width / output width (64-bit floating, then 32-bit floating),
//   output pixel i takes source pixel trunc(i x r + 0.5).
//   Lines: the page's n lines counted as one block, floor(n x D / S) (at least 1 when n is
//   not 0) or floor(n x num / den). Enlarging, output line i takes source line
//   floor(i x n / m); otherwise trunc(i x s + 0.5) with s = S / D or den / num (64-bit
//   floating), the last line n - 1 when that is n or more.
// Lines::Declared takes the enlarging branch and its ratio from the record instead
// (S < D, or num > den; floor(i x S / D), or floor(i x den / num)): the same picks for a
// page of its declared length (and, by the fraction, for one whose n x num / den is whole),
// and the stage's rule for pages of any other length.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "improc/stage_params.h"
#include "support/bilinear_reference.h"

namespace rztest {

enum class NearestLines { Written, Declared };

// The source line of each output line of a page of n lines.
inline std::vector<size_t> RefNearestLines(const ScaleParam& p, size_t n, NearestLines rule) {
    const size_t m = RefPageLines(p, n);
    std::vector<size_t> pick(m);
    const uint64_t S = p.blUseYRateFraction ? p.dwYRateFraction[1] : p.dwSrcLength;
    const uint64_t D = p.blUseYRateFraction ? p.dwYRateFraction[0] : p.dwDestLength;
    const bool enlarge = rule == NearestLines::Written ? m > n : D > S;
    const double s = double(S) / double(D);
    for (size_t i = 0; i < m; ++i) {
        if (enlarge) {
            pick[i] = rule == NearestLines::Written ? size_t(uint64_t(i) * n / m) : size_t(uint64_t(i) * S / D);
        } else {
            const size_t src = size_t(double(i) * s + 0.5);
            pick[i] = src >= n ? n - 1 : src;
        }
    }
    return pick;
}

inline std::vector<uint8_t> RefNearest(const ScaleParam& p, const std::vector<uint8_t>& page,
                                       NearestLines rule = NearestLines::Declared) {
    const bool bits = p.dwBitsPerPixel == 1;
    const size_t C = bits ? 1 : p.dwBitsPerPixel / 8;
    const size_t srcLine = bits ? (p.dwSrcWidth + 7) / 8 : p.dwSrcWidth * C;
    const size_t outLine = bits ? (p.dwDestWidth + 7) / 8 : p.dwDestWidth * C;
    const float r = static_cast<float>(double(p.dwSrcWidth) / double(p.dwDestWidth));
    std::vector<size_t> column(p.dwDestWidth);
    for (size_t i = 0; i < column.size(); ++i)
        column[i] = std::min<size_t>(size_t(double(i) * double(r) + 0.5), p.dwSrcWidth - 1);
    const std::vector<size_t> lines = RefNearestLines(p, page.size() / srcLine, rule);
    std::vector<uint8_t> out(lines.size() * outLine, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint8_t* in = &page[lines[i] * srcLine];
        uint8_t* o = &out[i * outLine];
        for (size_t x = 0; x < p.dwDestWidth; ++x) {
            if (bits) {
                const size_t t = column[x];
                if ((in[t / 8] >> (7 - t % 8)) & 1) o[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                for (size_t j = 0; j < C; ++j) o[x * C + j] = in[column[x] * C + j];
            }
        }
    }
    return out;
}

}  // namespace rztest
