// Read path throughput: a writer thread fills a pipe with a 64 MiB page as the IO thread
// writes it (256 KiB image packets, the image information, the end of page); the
// application-callback thread's page loop reads it into the transfer buffer in blocks of
// the given size and hands each block to a callback that only counts. The reference,
// measured in the same iteration, is the same writer (256 KiB writes) with a bare
// Pipe::Read of the same blocks; ratio_to_pipe = bare pipe time / read path time. The
// reported time and rate are the read path's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "device/device_context.h"
#include "device/model_factory.h"
#include "device/scanner.h"
#include "job/callback_thread.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "job/start_page.h"
#include "sim/inquiry_block.h"

namespace {
constexpr uint32_t kPixels = 4096;
constexpr int32_t kLines = 16384;   // 64 MiB of 8-bit gray
constexpr uint32_t kPacket = 256 * 1024;
constexpr int64_t kMiB = 1 << 20;

uint64_t g_delivered = 0;

// An ADF gray 8 page of kPixels x kLines that the one model takes unchanged.
ScanParameter GrayPage() {
    ScanParameter p{};
    p.version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    p.Width = 2550;
    p.Length = 3300;
    p.XRes = p.YRes = 300;
    p.PixelNum = p.BytesPerLine = kPixels;
    p.LineNum = kLines;
    p.ScanMode = kModeGray;
    p.ScanMethod = 1;
    p.BitsPerPixel = 8;
    return p;
}

int32_t CountingCallback(uint32_t, HDevice*, uint8_t*, uint32_t size, int32_t, int32_t, CallbackStatus* s) {
    g_delivered += size;
    for (int32_t e : s->lEvent)
        if (e == -2022) return 1;
    return 0;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void WritePage(Pipe& pipe, const std::vector<uint8_t>& chunk, uint64_t pageBytes) {
    for (uint64_t off = 0; off < pageBytes; off += kPacket)
        WriteImagePacket(pipe, 1, chunk.data(), kPacket, kPacket, off + kPacket >= pageBytes);
    ImageInfoPayload info{};
    info.dwImageWidth = kPixels;
    info.dwBytesPerLine = kPixels;
    info.dwImageHeight = kLines;
    WriteImageInfoPacket(pipe, 1, info);
    WriteEndPacket(pipe, EopPacket, 1, 0, 0);
    WriteReleaseUnitPacket(pipe, 0, 0, 0, true);
}

void BM_ReadPath(benchmark::State& state) {
    const uint32_t block = uint32_t(state.range(0));   // 0: whole pages
    const uint64_t pageBytes = uint64_t(kPixels) * kLines;
    std::unique_ptr<CScanner> scanner(FindModelFactory(kModelClassCWN640_DPI200with300X200)());
    const std::vector<uint8_t> inq = sim::BuildInquiry(sim::kInquiryFull);
    scanner->ParseInquiry(inq.data(), inq.size());
    const ScanParameter ap = GrayPage();
    scanner->SetAPScanParameter(ap);
    DeviceContext ctx;
    InitDeviceContext(nullptr, &ctx);
    ctx.pScanner.reset(scanner.get());   // lent: taken back below
    ctx.JobIOScanParameter = ap;
    ctx.bADFStatus = 1;
    ctx.blJobActive = ctx.blJobRunning = 1;
    ctx.blZeroPadding = 1;
    ctx.pCallback = CountingCallback;
    ctx.dwAPBlockSize = block;
    ctx.dwAPBufferSize = uint32_t(block ? block : pageBytes);
    std::vector<uint8_t> ap_buffer(ctx.dwAPBufferSize);
    ctx.pAPBuffer = ap_buffer.data();
    std::vector<uint8_t> chunk(kPacket, 0x5A), sink(block ? block : kPacket);
    double pathTime = 0, pipeTime = 0;
    for (auto _ : state) {
        {
            Pipe pipe(2, 0x8000000, 16 * kMiB, 32 * kMiB);
            MakeJobState(&ctx).pipes.frontRead = &pipe;
            g_delivered = 0;
            auto t0 = std::chrono::steady_clock::now();
            std::thread writer([&] { WritePage(pipe, chunk, pageBytes); });
            ctx.dwPageCount = 1;
            StartPage(&ctx);
            APThread(&ctx);
            auto t1 = std::chrono::steady_clock::now();
            pipe.Abort();
            writer.join();
            pathTime += Seconds(t0, t1);
            state.SetIterationTime(Seconds(t0, t1));
            if (g_delivered != pageBytes) state.SkipWithError("page not delivered whole");
        }
        {
            Pipe pipe(2, 0x8000000, 16 * kMiB, 32 * kMiB);
            const uint32_t n = block ? block : kPacket;
            auto t0 = std::chrono::steady_clock::now();
            std::thread writer([&] {
                for (uint64_t off = 0; off < pageBytes; off += kPacket) pipe.Write(kPacket, chunk.data());
            });
            for (uint64_t off = 0; off < pageBytes; off += n) pipe.Read(n, sink.data());
            auto t1 = std::chrono::steady_clock::now();
            writer.join();
            pipeTime += Seconds(t0, t1);
        }
    }
    FreeJobState(&ctx);
    ctx.pAPBuffer = nullptr;
    ctx.pScanner.release();
    FreeDeviceContext(nullptr, &ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pageBytes));
    state.counters["ratio_to_pipe"] = pathTime > 0 ? pipeTime / pathTime : 0;
}
BENCHMARK(BM_ReadPath)->Arg(4096)->Arg(256 * 1024)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
}  // namespace

BENCHMARK_MAIN();
