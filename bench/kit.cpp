// The JPEG kit adapter against bare libjpeg-turbo calls doing the same work on an A4 page at
// 300 dpi (2550 x 3300, colour, quality byte 0x3A: quality 73, 2 x 2 sampling); and the content
// search on an A4 colour page at 600 dpi against memcpy of the page.
// Counters: time_ratio_to_libjpeg_turbo = adapter time / libjpeg-turbo time (goal <= 1.1);
// ratio_to_memcpy = memcpy time / search time (goal >= 0.2).
// BM_KitDecodeGraySegments: the same page in gray with a restart marker every MCU row (as the
// scanner sends it), decoded in bands of 96 lines (a 256 KiB transfer block's) on the
// segment workers; cpu_ratio_to_libjpeg_turbo = the process's processor time (every thread)
// / libjpeg-turbo's on one thread, each the best of the iteration's three.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/JPGContentSearch.h"
#include "imaging/JPGIJL.h"
#include "quorvix.h"
#include "cpu_clock.h"
#include "libjpeg_reference.h"

namespace {
constexpr int kWidth = 2550, kHeight = 3300;
constexpr int kQualityByte = 0x3A, kQuality = 20 + (80 * 10) / 15;

// A form-like page: ruled boxes, rows of glyph-like marks and a shaded picture.
std::vector<uint8_t> formPage(int width, int height) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3, 250);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* px = &p[(static_cast<size_t>(y) * width + x) * 3];
        px[0] = r;
        px[1] = g;
        px[2] = b;
    };
    for (int y = height / 10; y < height * 9 / 10; y += height / 25)
        for (int x = width / 12; x < width * 11 / 12; ++x) put(x, y, 20, 20, 90);
    for (int y = height / 8; y < height / 2; y += 30)
        for (int x = width / 10; x < width * 9 / 10; x += 4 + static_cast<int>(next() >> 29)) {
            const int h = 6 + static_cast<int>((next() >> 27) & 15);
            for (int k = 0; k < h; ++k) put(x, y + k, 10, 10, 10);
        }
    for (int y = height * 6 / 10; y < height * 8 / 10; ++y)
        for (int x = width / 5; x < width * 4 / 5; ++x)
            put(x, y, static_cast<uint8_t>(x / 9 + y / 13), static_cast<uint8_t>(200 - y / 17),
                static_cast<uint8_t>((x + y) / 11 + (next() >> 30)));
    return p;
}


std::vector<uint8_t> bareEncode(const std::vector<uint8_t>& page) {
    benchref::LibjpegEncoding e;
    e.quality = kQuality;
    e.hSamp = e.vSamp = 2;
    e.densityDpi = 300;
    return benchref::LibjpegEncode(page.data(), kWidth, kHeight, e);
}

// libjpeg-turbo alone, as the kit sets it up: RGB lines of a colour file, gray of a gray one.
void bareDecode(const std::vector<uint8_t>& file, uint8_t* pixels) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    if (c.num_components == 3) c.out_color_space = JCS_RGB;
    c.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&c);
    const size_t stride = static_cast<size_t>(c.output_width) * static_cast<size_t>(c.output_components);
    JSAMPROW rows[16];
    while (c.output_scanline < c.output_height) {
        JDIMENSION n = std::min<JDIMENSION>(16, c.output_height - c.output_scanline);
        for (JDIMENSION k = 0; k < n; ++k) rows[k] = pixels + (c.output_scanline + k) * stride;
        jpeg_read_scanlines(&c, rows, n);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

using Clock = std::chrono::steady_clock;

// Runs the measured work and its reference once per iteration; the iteration's time is the
// measured work's. Returns the total seconds of each.
template <typename Measured, typename Reference>
std::pair<double, double> timedPairs(benchmark::State& state, Measured measured, Reference reference) {
    double a = 0, b = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        measured();
        const auto t1 = Clock::now();
        reference();
        const auto t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        a += first;
        b += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(first);
    }
    return {a, b};
}

void reportAgainstLibjpeg(benchmark::State& state, std::pair<double, double> t) {
    state.counters["time_ratio_to_libjpeg_turbo"] = t.second > 0 ? t.first / t.second : 0;
    state.counters["libjpeg_turbo_ms"] = 1000 * t.second / static_cast<double>(state.iterations());
}

void BM_KitEncode(benchmark::State& state) {
    std::vector<uint8_t> page = formPage(kWidth, kHeight);
    uint32_t kitBytes = 0;
    size_t bareBytes = 0;
    auto t = timedPairs(
        state,
        [&] {
            uint8_t* out = nullptr;
            int32_t status = 0;
            jpgEncoderIJL(1, page.data(), &out, kQualityByte, 24, 1, kWidth, kHeight, kWidth * 3, 300, 300, &kitBytes,
                          &status);
            FreeMemory(out);
        },
        [&] { bareBytes = bareEncode(page).size(); });
    reportAgainstLibjpeg(state, t);
    state.counters["kit_bytes"] = static_cast<double>(kitBytes);
    state.counters["libjpeg_turbo_bytes"] = static_cast<double>(bareBytes);
}

// range(0): lines per call (0 = the whole image at once).
void BM_KitDecode(benchmark::State& state) {
    const int strip = static_cast<int>(state.range(0));
    const std::vector<uint8_t> file = bareEncode(formPage(kWidth, kHeight));
    std::vector<uint8_t> a(static_cast<size_t>(kWidth) * 3 * (kHeight + 16)), b(a.size());
    auto t = timedPairs(
        state,
        [&] {
            uint8_t id = 0;
            int32_t status = 0;
            const int step = strip ? strip : kHeight;
            for (int y = 0; y < kHeight; y += step) {
                uint8_t* out = a.data() + static_cast<size_t>(y) * kWidth * 3;
                jpgDecoderIJL(&id, 1, y == 0 ? file.data() : nullptr, &out, static_cast<uint32_t>(file.size()), 0, y,
                              strip, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
            }
        },
        [&] { bareDecode(file, b.data()); });
    reportAgainstLibjpeg(state, t);
}

// One gray plane of the form page, encoded as the scanner does: a restart marker every MCU row.
std::vector<uint8_t> grayScannerFile() {
    const std::vector<uint8_t> rgb = formPage(kWidth, kHeight);
    std::vector<uint8_t> gray(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = rgb[3 * i + 1];
    benchref::LibjpegEncoding e;
    e.quality = kQuality;
    e.components = 1;
    e.restartInRows = 1;
    return benchref::LibjpegEncode(gray.data(), kWidth, kHeight, e);
}

void BM_KitDecodeGraySegments(benchmark::State& state) {
    constexpr int kBand = 96;
    const std::vector<uint8_t> file = grayScannerFile();
    std::vector<uint8_t> a(static_cast<size_t>(kWidth) * (kHeight + 16)), b(a.size());
    double kitCpu = 0, bareCpu = 0;
    for (auto _ : state) {
        double bestWall = 1e9, bestKit = 1e9, bestBare = 1e9;
        for (int k = 0; k < 3; ++k) {
            const auto t0 = Clock::now();
            const double c0 = benchref::ProcessCpuSeconds();
            uint8_t id = 0;
            int32_t status = 0;
            for (int y = 0; y < kHeight; y += kBand) {
                uint8_t* out = a.data() + static_cast<size_t>(y) * kWidth;
                jpgDecoderIJL(&id, 1, y == 0 ? file.data() : nullptr, &out, static_cast<uint32_t>(file.size()), 0, y,
                              kBand, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
            }
            const double c1 = benchref::ProcessCpuSeconds();
            bestWall = std::min(bestWall, std::chrono::duration<double>(Clock::now() - t0).count());
            bestKit = std::min(bestKit, c1 - c0);
            bareDecode(file, b.data());
            bestBare = std::min(bestBare, benchref::ProcessCpuSeconds() - c1);
        }
        kitCpu += bestKit;
        bareCpu += bestBare;
        state.SetIterationTime(bestWall);
    }
    if (a != b) state.SkipWithError("the kit's lines differ from libjpeg-turbo's");
    state.counters["cpu_ratio_to_libjpeg_turbo"] = bareCpu > 0 ? kitCpu / bareCpu : 0;
    state.counters["kit_cpu_ms"] = 1000 * kitCpu / static_cast<double>(state.iterations());
    state.counters["libjpeg_turbo_cpu_ms"] = 1000 * bareCpu / static_cast<double>(state.iterations());
}

void BM_ContentSearch600(benchmark::State& state) {
    const int w = 4960, h = 7016;
    const std::vector<uint8_t> page = formPage(w, h);
    std::vector<uint8_t> copy(page.size());
    int32_t box[4] = {};
    auto t = timedPairs(
        state,
        [&] {
            JPGContentSearch s;
            int32_t status = 0;
            jpgContentSearchBegin(&s, w, h, 600, 600, &status);
            for (int y = 0; y < h; y += kContentSearchStrip)
                jpgContentSearchAddStrip(&s, page.data() + static_cast<size_t>(y) * w * 3, 3, 1, w * 3, y,
                                         jpgContentSearchStripLines(y, h), &status);
            jpgContentSearchEnd(&s, &box[0], &box[1], &box[2], &box[3], &status);
        },
        [&] {
            memcpy(copy.data(), page.data(), page.size());
            benchmark::DoNotOptimize(copy.data());
        });
    state.counters["ratio_to_memcpy"] = t.first > 0 ? t.second / t.first : 0;
    state.counters["memcpy_ms"] = 1000 * t.second / static_cast<double>(state.iterations());
    state.counters["box_width"] = box[2] - box[1];
}
}  // namespace

BENCHMARK(BM_KitEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitDecode)->Arg(0)->Arg(128)->ArgNames({"strip"})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitDecodeGraySegments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentSearch600)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
