// Pipe throughput: one writer thread and one reader thread move 1 GiB through a pipe
// in fixed blocks. The reference, measured in the same iteration, is one
// single-threaded memcpy of the same bytes in the same blocks into an area as large
// as the pipe's ring; ratio_to_memcpy = memcpy time / pipe time (higher is better).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "job/packet_io.h"
#include "job/pipe.h"
#include "platform/block_cache.h"
#include "platform/memory_status.h"

namespace {
constexpr uint64_t kTotal = uint64_t(1) << 30;
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kPipeMinimum = 8 * kMiB;    // a 10 MiB ring ...
constexpr int64_t kPipeMaximum = 16 * kMiB;   // ... that may grow to 18 MiB
constexpr size_t kReferenceArea = 16 * kMiB;

uint64_t NoMemory() { return 0; }

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double MemcpyPass(size_t block, const std::vector<uint8_t>& src, std::vector<uint8_t>& area) {
    auto t0 = std::chrono::steady_clock::now();
    size_t at = 0;
    for (uint64_t done = 0; done < kTotal; done += block) {
        if (at + block > area.size()) at = 0;
        std::memcpy(area.data() + at, src.data(), block);
        at += block;
    }
    benchmark::ClobberMemory();
    return Seconds(t0, std::chrono::steady_clock::now());
}

double PipePass(Pipe& pipe, size_t block, const std::vector<uint8_t>& src, std::vector<uint8_t>& dst,
                bool* ok) {
    const uint32_t n = uint32_t(block);
    bool writeOk = true, readOk = true;
    auto t0 = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (uint64_t done = 0; done < kTotal && writeOk; done += n) writeOk = pipe.Write(n, src.data());
    });
    std::thread reader([&] {
        for (uint64_t done = 0; done < kTotal && readOk; done += n) readOk = pipe.Read(n, dst.data());
    });
    writer.join();
    reader.join();
    double s = Seconds(t0, std::chrono::steady_clock::now());
    *ok = writeOk && readOk;
    return s;
}

void Throughput(benchmark::State& state, bool fileForm) {
    const size_t block = size_t(state.range(0));
    std::vector<uint8_t> src(block, 0x5A), dst(block), area(kReferenceArea);
    if (fileForm) platform::SetAvailableMemoryHook(&NoMemory);
    // Ring blocks as a job's pipes get them: from the device's block cache, here as in a
    // fresh process (nothing kept from an earlier job).
    platform::BlockCache blocks(kPipeBlockSize);
    Pipe pipe(2, uint64_t(1) << 40, kPipeMinimum, kPipeMaximum, kPipeBlockSize, &blocks);
    platform::SetAvailableMemoryHook(nullptr);
    double memcpyTime = 0, pipeTime = 0;
    for (auto _ : state) {
        memcpyTime += MemcpyPass(block, src, area);
        bool ok = false;
        double t = PipePass(pipe, block, src, dst, &ok);
        if (!ok) {
            state.SkipWithError("pipe transfer failed");
            break;
        }
        pipeTime += t;
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
    state.counters["ratio_to_memcpy"] = pipeTime > 0 ? memcpyTime / pipeTime : 0;
    state.counters["memcpy_GBps"] =
        memcpyTime > 0 ? double(state.iterations() * kTotal) / memcpyTime / 1e9 : 0;
    state.counters["ring_MiB"] = double(pipe.GetSizes().total) / kMiB;
}

void BM_PipeMemory(benchmark::State& state) { Throughput(state, false); }
void BM_PipeFile(benchmark::State& state) { Throughput(state, true); }

// One 28-byte header packet written and read back on an uncontended pipe.
void BM_HeaderPacketWriteRead(benchmark::State& state) {
    Pipe pipe(2, uint64_t(1) << 40, 0, 0);
    PacketHeader h;
    for (auto _ : state) {
        WriteReleaseUnitPacket(pipe, 1, 0, 0, false);
        ReadPacketHeader(pipe, &h);
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations());
}
}  // namespace

BENCHMARK(BM_PipeMemory)->Arg(64 << 10)->Arg(1 << 20)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeFile)->Arg(64 << 10)->Arg(1 << 20)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderPacketWriteRead);
BENCHMARK_MAIN();
