// The driver's colour page through the library's entry points on the own codec, and the RGB
// reorders of the crop paths.
//
// BM_DriverPage: an A4 colour page at 300 dpi (2550 x 3300) arrives as the scanner's JFIF, is
// decoded strip by strip with JpegDecoder, and goes back in as strips of 1640 lines through
// JpegCrop in compact mode with one output call (quality byte 0x3A). The reference in the same
// run is libjpeg-turbo decoding and encoding the same page (same quality and 2 x 2 sampling);
// counter time_ratio_to_libjpeg_turbo = own time / libjpeg-turbo time.
//
// BM_Reorder: 24 <-> 32-bit reorders of a page against memcpy of the output's bytes; counter
// ratio_to_memcpy = memcpy time / reorder time (1 = as fast as memcpy).
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/JPGJpeg.h"
#include "imaging/JPGRZJpegCrop.h"
#include "quorvix.h"

namespace {
// kStrip is rounded down to whole 16-line MCU rows before the decoder uses it.
constexpr int kWidth = 2550, kHeight = 3300, kStrip = 1640;
using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Background 245, short vertical strokes of 30 on rows 40 apart, and a 1700 × 1000 noisy gradient
// block from (400, 1200); seed 9 repeats the same page on each call.
std::vector<uint8_t> makePage() {
    std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 3, 245);
    std::mt19937 rng(9);
    for (int y = 200; y < kHeight - 200; y += 40)
        for (int x = 150; x < kWidth - 150; x += 1 + static_cast<int>(rng() % 7)) {
            const int len = 3 + static_cast<int>(rng() % 20);
            for (int dy = 0; dy < len && y + dy < kHeight; ++dy)
                for (int c = 0; c < 3; ++c) p[((static_cast<size_t>(y) + dy) * kWidth + x) * 3 + c] = 30;
        }
    for (int y = 1200; y < 2200; ++y)
        for (int x = 400; x < 2100; ++x)
            for (int c = 0; c < 3; ++c)
                p[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
                    static_cast<uint8_t>((x * (c + 1) / 7 + y / 5 + static_cast<int>(rng() % 9)) & 255);
    return p;
}

// Encodes the whole page in one pass at the given quality with 4:2:0 sampling and returns the JFIF
// bytes.
std::vector<uint8_t> libjpegEncode(const uint8_t* page, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // jpeg_set_defaults must come before the quality and sampling changes because it resets them;
    // TRUE limits the scaled quantisers to the baseline range.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = JDCT_IFAST;
    // Y at 2 × 2 against Cb and Cr left at 1 × 1 gives 4:2:0.
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(page + static_cast<size_t>(c.next_scanline) * kWidth * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_mem_dest allocated out with malloc, so its bytes are copied into the vector before free
    // releases it.
    std::vector<uint8_t> file(out, out + size);
    free(out);
    return file;
}

void libjpegDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    // Set after jpeg_read_header, which resets them, and before jpeg_start_decompress: fast
    // integer transform and replicating upsampling.
    c.dct_method = JDCT_IFAST;
    c.do_fancy_upsampling = FALSE;
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    // Sized from the page constants, not the header, so the file must be this 2550 × 3300 colour
    // page.
    pixels.resize(static_cast<size_t>(kWidth) * 3 * kHeight);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(c.output_scanline) * kWidth * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

// JpegDecoder in strips of 1640 lines, each strip straight into JpegCrop; one output call.
size_t ownPage(std::vector<uint8_t>& file) {
    NiRecord dec{};
    dec.OutImage.OutMode = QX_COLOR_RGB;
    dec.Jpeg.JPEGDecodeLines = kStrip / 16 * 16;  // strips whole MCU rows: 1632
    NiRecord enc{};
    enc.InImage.ScanMode = QX_COLOR_RGB;
    enc.InImage.BitsPerPixel = 24;
    enc.InImage.SamplePerPixel = 3;
    enc.InImage.Pixel = kWidth;
    enc.InImage.BytesPerLine = kWidth * 3;
    enc.InImage.XRes = enc.InImage.YRes = 300;
    enc.OutImage.OutMode = QX_COLOR_RGB | QX_OUTMODE_COMPACT;
    enc.OutImage.Color.Compression = 2;
    enc.OutImage.Color.JPEGQuality = 0x3A;
    uint32_t size = static_cast<uint32_t>(file.size());
    int32_t status = 0, height = 0;
    // Strips start at 0, 1632 and 3264; the last has 3300 − 3264 = 36 lines, which Line below
    // reports.
    for (int y = 0; y < kHeight; y += dec.Jpeg.JPEGDecodeLines) {
        dec.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(y);
        uint8_t* lines = nullptr;
        // Between calls only JPEGDecodePosY is set anew here; the file pointer and size stay the
        // same.
        JpegDecoder(file.data(), &lines, &dec, &size, &status);
        enc.InImage.Line = std::min<int>(dec.Jpeg.JPEGDecodeLines, kHeight - y);
        uint32_t unused = 0;
        JpegCrop(lines, nullptr, &enc, &unused, &status, 0, &height);
        // Freed once JpegCrop returns, so one decoded strip buffer exists at a time.
        FreeMemory(lines);
    }
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    // The output call returns the compact page in out and its length in outSize, which ownPage
    // returns; out is freed at once.
    JpegCrop(nullptr, &out, &enc, &outSize, &status, 0, &height);
    FreeMemory(out);
    uint32_t unused = 0;
    // Both records are passed once more with null buffers after the output has been taken.
    JpegCrop(nullptr, nullptr, &enc, &unused, &status, 0, &height);
    JpegDecoder(nullptr, nullptr, &dec, nullptr, &status);
    return outSize;
}

void BM_DriverPage(benchmark::State& state) {
    jpgSetUseKit(false);
    const std::vector<uint8_t> page = makePage();
    // The scanner's file is made once before timing and passed to every ownPage call.
    std::vector<uint8_t> file = libjpegEncode(page.data(), 72);
    std::vector<uint8_t> pixels;
    double own = 0, lib = 0;
    size_t ownSize = 0, libSize = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ownSize = ownPage(file);
        auto t1 = Clock::now();
        libjpegDecode(file, pixels);
        // Re-encoding the decoded pixels at the same quality gives the reference one decode and
        // one encode, like the own path.
        libSize = libjpegEncode(pixels.data(), 72).size();
        auto t2 = Clock::now();
        own += seconds(t0, t1);
        lib += seconds(t1, t2);
        // Only the own path's time is reported; the reference's accumulates in lib.
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["time_ratio_to_libjpeg_turbo"] = lib > 0 ? own / lib : 0;
    // Mean per iteration, e.g. 0.40 s over 5 iterations is 80 ms.
    state.counters["libjpeg_turbo_ms"] = 1000 * lib / static_cast<double>(state.iterations());
    state.counters["own_bytes"] = static_cast<double>(ownSize);
    state.counters["libjpeg_turbo_bytes"] = static_cast<double>(libSize);
}

void BM_Reorder(benchmark::State& state) {
    const int srcBpp = static_cast<int>(state.range(0)), desBpp = srcBpp == 3 ? 4 : 3;
    std::vector<uint8_t> src(static_cast<size_t>(kWidth) * kHeight * srcBpp, 7), des(static_cast<size_t>(kWidth) * kHeight * desBpp);
    std::vector<uint8_t> copy(des.size());
    const int32_t rgb[4] = {0, 1, 2, 0}, xrgb[4] = {1, 2, 3, 0};
    double reorder = 0, memcpyTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Each side's table follows its pixel size: positions 0..2 for 3-byte pixels, 1..3 for
        // 4-byte ones.
        jpgReorderLines(src.data(), static_cast<int64_t>(kWidth) * srcBpp, srcBpp, srcBpp == 4 ? xrgb : rgb, des.data(),
                        static_cast<int64_t>(kWidth) * desBpp, desBpp, desBpp == 4 ? xrgb : rgb, kWidth, kHeight);
        auto t1 = Clock::now();
        // Copies the smaller page, 25,245,000 bytes, whichever way the reorder runs.
        memcpy(copy.data(), src.data(), std::min(copy.size(), src.size()));
        benchmark::DoNotOptimize(copy.data());
        auto t2 = Clock::now();
        reorder += seconds(t0, t1);
        memcpyTime += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    benchmark::DoNotOptimize(des.data());
    state.counters["ratio_to_memcpy"] = reorder > 0 ? memcpyTime / reorder : 0;
}
}  // namespace

BENCHMARK(BM_DriverPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// Argument 3 runs 24 to 32-bit and 4 runs 32 to 24-bit.
BENCHMARK(BM_Reorder)->Arg(3)->Arg(4)->ArgNames({"source_bytes"})->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
