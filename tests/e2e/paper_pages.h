// Paper for the scanner's JPEG road: smooth PNM pages (as paper is, unlike the generated
// ramps with their wrap-around edges), different on every page, for a virtual scanner's
// "pages" folder. A decoded page is judged by its PSNR against them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_env.h"

namespace scane2e {

// Lossy pages in line and every pixel place; a line or a side out of place scores far lower.
constexpr double kMinJpegPsnr = 30.0;

inline double PaperAcross(uint32_t page, uint32_t x, uint32_t c) { return 70 * std::sin(x / (17.0 + 3 * page) + c); }
inline double PaperDown(uint32_t page, uint32_t y, uint32_t c) { return 45 * std::cos(y / (23.0 + 5 * c) + page); }
inline uint8_t PaperValue(double across, double down) {
    const double v = 128 + across + down;
    return uint8_t(std::lround(std::min(255.0, std::max(0.0, v))));
}

inline std::vector<uint8_t> PaperPage(uint32_t page, uint32_t pixels, uint32_t lines, uint32_t channels) {
    // PaperSample's terms, each computed once per column and per line (a page's worth of
    // sin and cos is slow under the sanitizers); the sum is the same.
    std::vector<double> across(size_t(pixels) * channels), down(size_t(lines) * channels);
    for (uint32_t x = 0; x < pixels; ++x)
        for (uint32_t c = 0; c < channels; ++c) across[x * channels + c] = PaperAcross(page, x, c);
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t c = 0; c < channels; ++c) down[y * channels + c] = PaperDown(page, y, c);
    std::vector<uint8_t> out(size_t(pixels) * lines * channels);
    size_t k = 0;
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                out[k++] = PaperValue(across[x * channels + c], down[y * channels + c]);
    return out;
}

// Paper of paperDpi (pixels x lines, channels interleaved) as a scanner at xRes x yRes sees
// it, `pixels` x `lines` device pixels: each device pixel the average of the paper under its
// own area, paper beyond the picture white, rounded half up. The area is counted in steps of
// 1 / (paperDpi x res) inch: a device pixel is paperDpi steps long, a paper pixel res steps.
// A window at Left and Top starts at device pixel ox and line oy of that grid (its Left and
// Top, 1/300 inch, times the resolution / 300).
inline std::vector<uint8_t> PaperAsScanned(const std::vector<uint8_t>& paper, uint32_t paperPixels,
                                           uint32_t paperLines, uint32_t channels, uint32_t paperDpi, uint32_t xRes,
                                           uint32_t yRes, uint32_t pixels, uint32_t lines, uint32_t ox = 0,
                                           uint32_t oy = 0) {
    // Per axis, for each device pixel: how many of its steps fall on each paper pixel.
    auto weights = [&](uint32_t count, uint32_t res, uint32_t from) {
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> w(count);
        for (uint32_t i = 0; i < count; ++i)
            for (uint64_t step = uint64_t(i + from) * paperDpi; step < uint64_t(i + from + 1) * paperDpi; ++step) {
                const uint32_t p = uint32_t(step / res);
                if (w[i].empty() || w[i].back().first != p) w[i].push_back({p, 0});
                ++w[i].back().second;
            }
        return w;
    };
    const auto across = weights(pixels, xRes, ox), down = weights(lines, yRes, oy);
    const uint64_t area = uint64_t(paperDpi) * paperDpi;
    std::vector<uint8_t> out(size_t(pixels) * lines * channels);
    size_t k = 0;
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < pixels; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (const auto& v : down[y])
                    for (const auto& h : across[x]) {
                        const bool on = v.first < paperLines && h.first < paperPixels;
                        const uint32_t s = on ? paper[(size_t(v.first) * paperPixels + h.first) * channels + c] : 255;
                        sum += uint64_t(v.second) * h.second * s;
                    }
                out[k++] = uint8_t((sum + area / 2) / area);
            }
    return out;
}

// One channel of an interleaved page: an IR window's page is plane 1 of the paper, a UV
// window's plane 2.
inline std::vector<uint8_t> PlaneOf(const std::vector<uint8_t>& page, uint32_t channels, uint32_t plane) {
    std::vector<uint8_t> out;
    out.reserve(page.size() / channels);
    for (size_t i = plane; i < page.size(); i += channels) out.push_back(page[i]);
    return out;
}

// 8-bit gray samples as the scanner's line art: a dark sample (below 128) a set bit, the
// first pixel in the high bit; pixels a multiple of 8.
inline std::vector<uint8_t> LineArt(const std::vector<uint8_t>& gray) {
    std::vector<uint8_t> out(gray.size() / 8, 0);
    for (size_t i = 0; i < gray.size(); ++i)
        if (gray[i] < 128) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

// `pages` PNM pages in name order (duplex and rear-side jobs: odd files fronts, even backs).
inline void WritePaper(const std::string& dir, uint32_t pages, uint32_t pixels, uint32_t lines, uint32_t channels) {
    for (uint32_t p = 0; p < pages; ++p) {
        char name[32];
        std::snprintf(name, sizeof name, "/page%03u.pnm", p);
        const std::vector<uint8_t> data = PaperPage(p, pixels, lines, channels);
        const std::string header = std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(pixels) + " " +
                                   std::to_string(lines) + "\n255\n";
        std::string file = header;
        file.append(reinterpret_cast<const char*>(data.data()), data.size());
        rztest::WriteFile(dir + name, file);
    }
}

}  // namespace scane2e
