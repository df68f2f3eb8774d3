// Own baseline codec against libjpeg-turbo on an A4 page at 300 dpi (2550 x 3300): colour 4:2:0
// at the driver's quality (byte 0x3A: own quality 72, 2 x 2 sampling) and grey. Each iteration
// runs both codecs on the same page; the reported time is the own codec's, and the counter
// time_ratio_to_libjpeg_turbo (also ratio_to_libjpeg) is own time / libjpeg-turbo time.
// libjpeg-turbo runs the same work: the own quantisers, the AAN integer transforms, and
// replicating upsampling on decode.
//
// BM_DriverPage: the colour page as the scanner's JFIF, decoded strip by strip with JpegDecoder
// and sent back as strips through JpegCrop in compact mode with one output call (quality byte
// 0x3A), all on the own codec; the reference is libjpeg-turbo decoding and encoding the same page
// with the same quantisers and sampling. BM_Reorder: 24 <-> 32-bit reorders of a page against
// memcpy; counter ratio_to_memcpy = memcpy time / reorder time (1 = as fast as memcpy).
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/JPGInfoSettings.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGJpegLib.h"
#include "imaging/JPGRZJpegCrop.h"
#include "quorvix.h"
#include "libjpeg_reference.h"

namespace {
// One page is 2550 × 3300 = 8,415,000 pixels, so 25,245,000 bytes in colour and 8,415,000 in grey;
// every buffer and loop below is sized from these.
constexpr int kWidth = 2550, kHeight = 3300;
constexpr int kQuality = 72;  // 20 + 78 * 10 / 15

// Background 245, vertical strokes of value 30 and 3 to 22 lines long on rows 40 apart from y =
// 200, and a 1700 × 1000 gradient block from (400, 1200) with noise 0..8 added.
std::vector<uint8_t> makePage(int channels) {
    std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * channels, 245);
    // A fixed seed, so repeated calls with the same channel count build identical pages.
    std::mt19937 rng(9);
    // Lines of "text": short dark strokes on white, and a photo-like block.
    for (int y = 200; y < kHeight - 200; y += 40)
        for (int x = 150; x < kWidth - 150; x += 1 + static_cast<int>(rng() % 7)) {
            const int len = 3 + static_cast<int>(rng() % 20);
            for (int dy = 0; dy < len && y + dy < kHeight; ++dy)
                for (int c = 0; c < channels; ++c) p[((static_cast<size_t>(y) + dy) * kWidth + x) * channels + c] = 30;
        }
    for (int y = 1200; y < 2200; ++y)
        for (int x = 400; x < 2100; ++x)
            for (int c = 0; c < channels; ++c)
                p[(static_cast<size_t>(y) * kWidth + x) * channels + c] =
                    static_cast<uint8_t>((x * (c + 1) / 7 + y / 5 + static_cast<int>(rng() % 9)) & 255);
    return p;
}

// Takes the own codec's 64-entry tables at kQuality; l's table is copied out as lum and c's as
// chr.
void ownQuantisers(uint8_t lum[64], uint8_t chr[64]) {
    JPGQuantTable l{}, c{};
    JPGQuantTable* pair[2] = {&l, &c};
    jpgInitBaselineDCTQuantTb(pair, kQuality);
    memcpy(lum, l.quantisers, 64);
    memcpy(chr, c.quantisers, 64);
}

// Gives libjpeg-turbo the own quantisers, the fast integer transform and 2 × 2 sampling, so the
// reference does the same arithmetic as the own codec; the result is a complete JFIF file.
std::vector<uint8_t> libjpegEncode(const std::vector<uint8_t>& page, int channels) {
    uint8_t lum[64], chr[64];
    ownQuantisers(lum, chr);
    benchref::LibjpegEncoding e;
    e.components = channels;
    e.quant[0] = lum;
    e.quant[1] = chr;
    e.fastDct = true;
    e.hSamp = e.vSamp = 2;
    return benchref::LibjpegEncode(page.data(), kWidth, kHeight, e);
}

void libjpegDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    // jpeg_read_header resets the decompression parameters to their defaults, so the transform,
    // upsampling and colour-space overrides must sit between it and jpeg_start_decompress.
    jpeg_read_header(&c, TRUE);
    c.dct_method = JDCT_IFAST;
    c.do_fancy_upsampling = FALSE;
    if (c.num_components == 3) c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    const size_t stride = static_cast<size_t>(c.output_width) * c.output_components;
    pixels.resize(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW rows[16];
        for (int n = 0; n < 16; ++n) rows[n] = pixels.data() + std::min<size_t>(c.output_scanline + n, c.output_height - 1) * stride;
        jpeg_read_scanlines(&c, rows, 16);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

// QXJPGWriteImage reports the byte count that sizes the buffer QXJPGReadJFIF then fills, so the
// three calls run in this order on one id; that count is returned.
size_t ownEncode(const std::vector<uint8_t>& page, int channels, std::vector<uint8_t>& out) {
    int32_t id = 0;
    uint32_t size = 0;
    QXJPGJpegEncoder(&id, 1, channels == 3 ? 48 : 0, kQuality, channels * 8, channels == 3 ? 1 : 0, kWidth, kHeight,
                     300, 300);
    QXJPGWriteImage(&id, page.data(), kWidth * channels, &size);
    out.resize(size);
    QXJPGReadJFIF(&id, out.data(), size);
    return size;
}

// Strip by strip, as the driver's decode thread calls it.
void ownDecode(const std::vector<uint8_t>& file, int channels, std::vector<uint8_t>& pixels) {
    int32_t id = 0, bpp = 0, w = 0, h = 0;
    QXJPGWriteJFIF(&id, file.data(), static_cast<uint32_t>(file.size()), 0, &bpp, &w, &h, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr);
    const int stride = w * channels;
    pixels.resize(static_cast<size_t>(stride) * (h + 32));
    for (int y = 0; y < h; y += 32)
        QXJPGJpegDecoderStrip(&id, pixels.data() + static_cast<size_t>(y) * stride, channels * 8, channels == 3 ? 1 : 0,
                              y, 32, stride);
    QXJPGResetJpeg(&id);
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void report(benchmark::State& state, double own, double lib) {
    // Below 1 means the own codec was faster, e.g. own 0.30 s over libjpeg-turbo 0.40 s gives
    // 0.75; a zero reference time reports 0 instead of dividing.
    const double ratio = lib > 0 ? own / lib : 0;
    state.counters["time_ratio_to_libjpeg_turbo"] = ratio;
    state.counters["ratio_to_libjpeg"] = ratio;
    // Mean per iteration: 0.40 s over 5 iterations gives 80 ms.
    state.counters["libjpeg_turbo_ms"] = 1000 * lib / static_cast<double>(state.iterations());
}

void BM_Encode(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const std::vector<uint8_t> page = makePage(channels);
    std::vector<uint8_t> out;
    double own = 0, lib = 0;
    size_t ownSize = 0, libSize = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ownSize = ownEncode(page, channels, out);
        auto t1 = Clock::now();
        libSize = libjpegEncode(page, channels).size();
        auto t2 = Clock::now();
        own += seconds(t0, t1);
        lib += seconds(t1, t2);
        // Only the own codec's time goes to the framework, so the reported time leaves out the
        // reference run.
        state.SetIterationTime(seconds(t0, t1));
    }
    report(state, own, lib);
    state.counters["own_bytes"] = static_cast<double>(ownSize);
    state.counters["libjpeg_turbo_bytes"] = static_cast<double>(libSize);
}

void BM_Decode(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    // Encoded once before timing, so both decoders read the same file with the own quantisers.
    const std::vector<uint8_t> file = libjpegEncode(makePage(channels), channels);
    std::vector<uint8_t> a, b;
    double own = 0, lib = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ownDecode(file, channels, a);
        auto t1 = Clock::now();
        libjpegDecode(file, b);
        auto t2 = Clock::now();
        own += seconds(t0, t1);
        lib += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    report(state, own, lib);
}
// JpegDecoder in strips of 1640 lines, each strip straight into JpegCrop; one output call.
size_t ownPage(std::vector<uint8_t>& file) {
    NiRecord dec{};
    dec.OutImage.OutMode = QX_COLOR_RGB;
    // 1632 lines are 102 MCU rows of 16; for 3300 lines the strips start at 0, 1632 and 3264.
    dec.Jpeg.JPEGDecodeLines = 1632;  // strips whole MCU rows: 1632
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
    // Every JpegDecoder call gets the whole file's length.
    uint32_t size = static_cast<uint32_t>(file.size());
    int32_t status = 0, height = 0;
    for (int y = 0; y < kHeight; y += dec.Jpeg.JPEGDecodeLines) {
        dec.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(y);
        uint8_t* lines = nullptr;
        JpegDecoder(file.data(), &lines, &dec, &size, &status);
        // The encoder is told each strip's real height, which for the last strip is 3300 − 3264 =
        // 36 rather than 1632.
        enc.InImage.Line = std::min<int>(dec.Jpeg.JPEGDecodeLines, kHeight - y);
        uint32_t unused = 0;
        JpegCrop(lines, nullptr, &enc, &unused, &status, 0, &height);
        // Freed once JpegCrop returns, so this loop holds one decoded strip buffer at a time.
        FreeMemory(lines);
    }
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    // With no input and an output pointer, this call returns the encoded page in out; only its
    // length is kept, so out is freed at once.
    JpegCrop(nullptr, &out, &enc, &outSize, &status, 0, &height);
    FreeMemory(out);
    uint32_t unused = 0;
    // Both records are passed once more with null buffers, encoder first, after the output has
    // been taken.
    JpegCrop(nullptr, nullptr, &enc, &unused, &status, 0, &height);
    JpegDecoder(nullptr, nullptr, &dec, nullptr, &status);
    return outSize;
}

void BM_DriverPage(benchmark::State& state) {
    // Set before any timing, so every iteration runs the same codec path.
    jpgSetUseKit(false);
    const std::vector<uint8_t> page = makePage(3);
    std::vector<uint8_t> file = libjpegEncode(page, 3);
    std::vector<uint8_t> pixels;
    double own = 0, lib = 0;
    size_t ownSize = 0, libSize = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ownSize = ownPage(file);
        auto t1 = Clock::now();
        // The reference decodes and re-encodes with the own quantisers and 2 × 2 sampling,
        // matching the own path's decode-then-encode work.
        libjpegDecode(file, pixels);
        libSize = libjpegEncode(pixels, 3).size();
        auto t2 = Clock::now();
        own += seconds(t0, t1);
        lib += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["time_ratio_to_libjpeg_turbo"] = lib > 0 ? own / lib : 0;
    state.counters["libjpeg_turbo_ms"] = 1000 * lib / static_cast<double>(state.iterations());
    state.counters["own_bytes"] = static_cast<double>(ownSize);
    state.counters["libjpeg_turbo_bytes"] = static_cast<double>(libSize);
}

void BM_Reorder(benchmark::State& state) {
    // A source of 3 bytes reorders into 4-byte pixels, and 4 into 3.
    const int srcBpp = static_cast<int>(state.range(0)), desBpp = srcBpp == 3 ? 4 : 3;
    std::vector<uint8_t> src(static_cast<size_t>(kWidth) * kHeight * srcBpp, 7), des(static_cast<size_t>(kWidth) * kHeight * desBpp);
    std::vector<uint8_t> copy(des.size());
    // Each side's table is chosen by its pixel size: positions 0..2 for 3-byte pixels and 1..3 for
    // 4-byte ones.
    const int32_t rgb[4] = {0, 1, 2, 0}, xrgb[4] = {1, 2, 3, 0};
    double reorder = 0, memcpyTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        jpgReorderLines(src.data(), static_cast<int64_t>(kWidth) * srcBpp, srcBpp, srcBpp == 4 ? xrgb : rgb, des.data(),
                        static_cast<int64_t>(kWidth) * desBpp, desBpp, desBpp == 4 ? xrgb : rgb, kWidth, kHeight);
        auto t1 = Clock::now();
        // copy has the destination's size, so the smaller page is moved: 25,245,000 bytes, the
        // 3-byte page, in both directions.
        memcpy(copy.data(), src.data(), std::min(copy.size(), src.size()));
        benchmark::DoNotOptimize(copy.data());
        auto t2 = Clock::now();
        reorder += seconds(t0, t1);
        memcpyTime += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    // Keeps the reorder's output observable so its writes are not dropped.
    benchmark::DoNotOptimize(des.data());
    state.counters["ratio_to_memcpy"] = reorder > 0 ? memcpyTime / reorder : 0;
}
}  // namespace

// Repetitions on a shared machine: the median ratio of the same-run pairs is the figure.
BENCHMARK(BM_Encode)->Arg(3)->Arg(1)->ArgNames({"channels"})->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
// Channel 3 is the colour 4:2:0 page and 1 the grey one; only the aggregates over 5 repetitions
// are printed.
BENCHMARK(BM_Decode)->Arg(3)->Arg(1)->ArgNames({"channels"})->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DriverPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Reorder)->Arg(3)->Arg(4)->ArgNames({"source_bytes"})->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
