// The scanner's JPEG road for an A4 colour page at 300 dpi (2550 x 3300): the device's JPEG in
// 256 KiB transfer blocks through the decode core (join, bands), the raw page through the encode
// core, and the encoder's output joined into one JFIF file by the driver's writer. Reference in
// the same iteration: libjpeg-turbo decoding and encoding the same page at the same quality and
// sampling. Counter time_ratio_to_libjpeg_turbo = road time / libjpeg-turbo time.
//
// BM_JfifJoin: a page's JPEG joined from 256 KiB pieces against one memcpy of the same bytes;
// counter ratio_to_memcpy = memcpy time / join time (1 = as fast as memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "core/driver_globals.h"
#include "device/scan_form.h"
#include "job/jpeg_decode_core.h"
#include "job/jpeg_encode_core.h"
#include "job/jpeg_quant_tables.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "job/rzjfif_writer.h"
#include "libjpeg_reference.h"

namespace {
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 2550, kHeight = 3300;
constexpr uint32_t kBlock = 256 * 1024;
constexpr int kQuality = 72;  // the encoder's quality byte level 10
// JPEG colour, 4:2:0: the form the device sends and the road encodes again.
constexpr uint32_t kScanMode = kScanJpegColor3;

template <typename F>
double timed(F&& work) {
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Text lines and a photo block, as in the codec benchmark.
benchref::RgbPage makePage() {
    benchref::RgbPage img{kWidth, kHeight, Bytes(size_t(kWidth) * kHeight * 3, 245)};
    std::mt19937 rng(9);
    for (int y = 200; y < kHeight - 200; y += 40)
        for (int x = 150; x < kWidth - 150; x += 1 + int(rng() % 7)) {
            const int len = 3 + int(rng() % 20);
            for (int dy = 0; dy < len && y + dy < kHeight; ++dy)
                std::memset(img.pixels.data() + (size_t(y + dy) * kWidth + x) * 3, 30, 3);
        }
    for (int y = 1200; y < 2200; ++y)
        for (int x = 400; x < 2100; ++x)
            for (int c = 0; c < 3; ++c)
                img.pixels[(size_t(y) * kWidth + x) * 3 + c] = uint8_t((x * (c + 1) / 7 + y / 5 + int(rng() % 9)) & 255);
    return img;
}

struct DevicePage {
    Bytes jpeg;
    ImageInfoPayload info{};
};

DevicePage devicePage(const benchref::RgbPage& img) {
    DevicePage d;
    BuildJpegQuantTables(2, 3, 3, kWidth, kHeight, d.info.luminanceTable, d.info.chrominanceTable);
    benchref::LibjpegEncoding e;
    e.hSamp = e.vSamp = 2;
    e.quant[0] = d.info.luminanceTable;
    e.quant[1] = d.info.chrominanceTable;
    d.jpeg = benchref::LibjpegEncode(img, e);
    d.info.dwImageWidth = kWidth;
    d.info.dwImageHeight = kHeight;
    d.info.dwBytesPerLine = kWidth * 3;
    return d;
}

size_t road(const DevicePage& page) {
    Pipe io(1, 0, 0, 64ll << 20), raw(1, 0, 0, 64ll << 20), jpeg(1, 0, 0, 64ll << 20);
    for (size_t at = 0; at < page.jpeg.size(); at += kBlock) {
        const uint32_t n = uint32_t(std::min<size_t>(kBlock, page.jpeg.size() - at));
        WriteImagePacket(io, 1, page.jpeg.data() + at, n, n, false);
    }
    WriteImageInfoPacket(io, 1, page.info);
    WriteEndPacket(io, EopPacket, 1, 0, 0);
    WriteReleaseUnitPacket(io, 1, 0, 0, true);

    JpegDecodeSettings ds;
    ds.readSize = kBlock;
    ds.bitsPerPixel = 24;
    ds.scanMode = kScanMode;
    ds.pixelNum = kWidth;
    ds.lineNum = kHeight;
    ds.xRes = ds.yRes = 300;
    JpegDecodePipes dp;
    dp.in[0] = &io;
    dp.out[0] = &raw;
    JpegEncodeSettings es;
    es.scanMode = kScanMode;
    es.pixelNum = kWidth;
    es.bytesPerLine = kWidth * 3;
    es.xRes = es.yRes = 300;
    es.readSize = kBlock;
    es.bufferSize = 2 * kBlock;
    JpegEncodePipes ep;
    ep.in[0] = &raw;
    ep.out[0] = &jpeg;
    // The two threads run side by side, as in a job.
    std::thread decoder([&] { RunJpegDecode(ds, dp, [] { return false; }); });
    std::thread encoder([&] { RunJpegEncode(es, ep, [] { return false; }); });
    decoder.join();
    encoder.join();

    RZJFIF file{};
    Bytes payload;
    PacketHeader h;
    jpeg.SetNonBlockingRead(true);
    while (ReadPacketHeader(jpeg, &h)) {
        payload.resize(h.dwSize);
        if (h.dwSize) jpeg.Read(h.dwSize, payload.data());
        if (IsImagePacket(h)) RZJFIFWrite(&file, payload.data(), int32_t(h.dwSize), 0);
    }
    file.lXResolution = file.lYResolution = 300;
    RZJFIFWrite(&file, nullptr, 0, 1);
    const size_t size = size_t(file.lJFIFSize);
    RZJFIFFree(&file);
    return size;
}

void BM_JpegRoad(benchmark::State& state) {
    // The JPEG threads reach the library through the driver's object, as in a job.
    QuorvixLibrary library;
    library.Initialize();
    g_pQuorvixLibrary = &library;
    const benchref::RgbPage img = makePage();
    const DevicePage page = devicePage(img);
    benchref::LibjpegEncoding ref;
    ref.quality = kQuality;
    ref.hSamp = ref.vSamp = 2;
    double own = 0, lib = 0;
    size_t ownSize = 0, libSize = 0;
    for (auto _ : state) {
        const double roadTime = timed([&] { ownSize = road(page); });
        lib += timed([&] { libSize = benchref::LibjpegEncode(benchref::LibjpegDecode(page.jpeg), ref).size(); });
        own += roadTime;
        state.SetIterationTime(roadTime);
    }
    state.counters["time_ratio_to_libjpeg_turbo"] = lib > 0 ? own / lib : 0;
    state.counters["libjpeg_turbo_ms"] = 1000 * lib / double(state.iterations());
    state.counters["road_bytes"] = double(ownSize);
    state.counters["libjpeg_turbo_bytes"] = double(libSize);
    g_pQuorvixLibrary = nullptr;
}

void BM_JfifJoin(benchmark::State& state) {
    const DevicePage page = devicePage(makePage());
    Bytes copy(page.jpeg.size());
    double join = 0, copyTime = 0;
    for (auto _ : state) {
        const double joinTime = timed([&] {
            RZJFIF file{};
            file.lHeight = kHeight;
            for (size_t at = 0; at < page.jpeg.size(); at += kBlock)
                RZJFIFWrite(&file, page.jpeg.data() + at, int32_t(std::min<size_t>(kBlock, page.jpeg.size() - at)), 0);
            RZJFIFWrite(&file, nullptr, 0, 1);
            benchmark::DoNotOptimize(file.pJFIF);
            RZJFIFFree(&file);
        });
        copyTime += timed([&] {
            std::memcpy(copy.data(), page.jpeg.data(), page.jpeg.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
        join += joinTime;
        state.SetIterationTime(joinTime);
    }
    state.counters["ratio_to_memcpy"] = join > 0 ? copyTime / join : 0;
    state.counters["page_bytes"] = double(page.jpeg.size());
}
}  // namespace

BENCHMARK(BM_JpegRoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_JfifJoin)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK_MAIN();
