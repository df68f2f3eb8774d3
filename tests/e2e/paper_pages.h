// Paper for the scanner's JPEG road: smooth PNM pages (as paper is, unlike the generated
// ramps with their wrap-around edges), different on every page, for a virtual scanner's
// "pages" folder. A decoded page is judged by its PSNR against them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace scane2e {

// Lossy pages in line and every pixel place; a line or a side out of place scores far lower.
constexpr double kMinJpegPsnr = 30.0;

inline uint8_t PaperSample(uint32_t page, uint32_t x, uint32_t y, uint32_t c) {
    const double v = 128 + 70 * std::sin(x / (17.0 + 3 * page) + c) + 45 * std::cos(y / (23.0 + 5 * c) + page);
    return uint8_t(std::lround(std::min(255.0, std::max(0.0, v))));
}

inline std::vector<uint8_t> PaperPage(uint32_t page, uint32_t pixels, uint32_t lines, uint32_t channels) {
    std::vector<uint8_t> out(size_t(pixels) * lines * channels);
    size_t k = 0;
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c) out[k++] = PaperSample(page, x, y, c);
    return out;
}

// `pages` PNM pages in name order (duplex: odd files fronts, even backs).
inline void WritePaper(const std::string& dir, uint32_t pages, uint32_t pixels, uint32_t lines, uint32_t channels) {
    for (uint32_t p = 0; p < pages; ++p) {
        char name[32];
        std::snprintf(name, sizeof name, "/page%03u.pnm", p);
        const std::vector<uint8_t> data = PaperPage(p, pixels, lines, channels);
        const std::string header = std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(pixels) + " " +
                                   std::to_string(lines) + "\n255\n";
        rztest::WriteFile(dir + name, header + std::string(data.begin(), data.end()));
    }
}

}  // namespace scane2e
