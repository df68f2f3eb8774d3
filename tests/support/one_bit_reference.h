// The virtual scanner's 1-bit modes as docs/PLATFORM.md states them, written from that text
// and not from the scanner's code: a page of 8-bit gray samples (after the tone) in, the
// page the scanner packs out (a set bit dark, the first pixel in the high bit, whole bytes
// of eight pixels). Tests judge the scanner's 1-bit pages against these.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace onebit {

enum class Mode { LineArt, DynamicLineArt, Halftone, ErrorDiffusion };

struct Form {
    Mode mode = Mode::LineArt;
    uint8_t threshold = 0;    // window byte 56 (line art; 0 the scanner's own, 128)
    uint8_t ditherIndex = 0;  // window byte 52 (halftone; 0 the first pattern)
    bool invert = false;      // window byte 55 bit 0
};

// The halftone patterns 1 to 5: the rank of each cell, row after row.
inline std::vector<std::vector<int>> Pattern(int ditherIndex) {
    switch (ditherIndex) {
    case 0:
    case 1:
        return {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
                {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
                {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};
    case 2: return {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    case 3: return {{3, 10, 9, 2}, {11, 15, 14, 8}, {4, 12, 13, 7}, {0, 5, 6, 1}};
    case 4: return {{7, 5, 6, 4}, {15, 13, 14, 12}, {11, 9, 10, 8}, {3, 1, 2, 0}};
    case 5: return {{12, 8, 0, 4}, {9, 1, 5, 13}, {2, 6, 14, 10}, {7, 15, 11, 3}};
    default: return {};
    }
}

// Whether each pixel of a gray page (pixels x lines, row after row) comes out dark.
inline std::vector<bool> Dark(const std::vector<uint8_t>& gray, uint32_t pixels, uint32_t lines, const Form& f) {
    std::vector<bool> dark(size_t(pixels) * lines);
    auto at = [&](uint32_t x, uint32_t y) { return int(gray[size_t(y) * pixels + x]); };
    // Error diffusion: sixteenths of error sent to each pixel of the page.
    std::vector<std::vector<long>> sent(lines + 1, std::vector<long>(pixels, 0));
    const std::vector<std::vector<int>> pattern = Pattern(f.ditherIndex);
    for (uint32_t y = 0; y < lines; ++y) {
        for (uint32_t x = 0; x < pixels; ++x) {
            bool black = false;
            switch (f.mode) {
            case Mode::LineArt:
                black = at(x, y) < (f.threshold ? f.threshold : 128);
                break;
            case Mode::DynamicLineArt: {
                long sum = 0, n = 0;
                for (long k = long(x) - 4; k <= long(x) + 4; ++k) {
                    if (k < 0 || k >= long(pixels)) continue;
                    sum += at(uint32_t(k), y);
                    ++n;
                }
                black = at(x, y) < std::clamp(sum / n, 64L, 192L);
                break;
            }
            case Mode::Halftone: {
                const size_t rows = pattern.size(), cols = pattern[0].size(), cells = rows * cols;
                const int rank = pattern[y % rows][x % cols];
                black = at(x, y) < int(128 * (2 * rank + 1) / cells);
                break;
            }
            case Mode::ErrorDiffusion: {
                const long v = at(x, y) + long(std::floor((sent[y][x] + 8) / 16.0));
                black = v < 128;
                const long e = black ? v : v - 255;
                if (x + 1 < pixels) sent[y][x + 1] += 7 * e;
                if (x > 0) sent[y + 1][x - 1] += 3 * e;
                sent[y + 1][x] += 5 * e;
                if (x + 1 < pixels) sent[y + 1][x + 1] += e;
                break;
            }
            }
            dark[size_t(y) * pixels + x] = black != f.invert;
        }
    }
    return dark;
}

// The packed page of a gray page.
inline std::vector<uint8_t> Page(const std::vector<uint8_t>& gray, uint32_t pixels, uint32_t lines, const Form& f) {
    const std::vector<bool> dark = Dark(gray, pixels, lines, f);
    const size_t line = pixels / 8;
    std::vector<uint8_t> out(line * lines, 0);
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < line * 8; ++x)
            if (dark[size_t(y) * pixels + x]) out[y * line + x / 8] |= uint8_t(0x80 >> (x % 8));
    return out;
}

}  // namespace onebit
