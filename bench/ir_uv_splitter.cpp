// IR/UV gather: the 3-byte pixels of an IR+UV page split into an IR and a UV plane. The
// reference, timed in the same iteration, is one memcpy of the same input bytes;
// ratio_to_memcpy = memcpy time / gather time (higher is better).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "job/ir_uv_splitter.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// args: pixels per line, lines per packet.
void BM_IrUvGather(benchmark::State& state) {
    const uint32_t pixels = uint32_t(state.range(0)), lines = uint32_t(state.range(1));
    const size_t bytes = size_t(pixels) * lines * 3;
    std::vector<uint8_t> in(bytes), ir(bytes / 3), uv(bytes / 3), copy(bytes);
    for (size_t i = 0; i < bytes; ++i) in[i] = uint8_t(i * 7);
    double gatherTime = 0, copyTime = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        GatherIrUv(in.data(), pixels, lines, ir.data(), uv.data());
        benchmark::ClobberMemory();
        auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), in.data(), bytes);
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        gatherTime += Seconds(t0, t1);
        copyTime += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["ratio_to_memcpy"] = gatherTime > 0 ? copyTime / gatherTime : 0;
}
// 300 dpi letter width, a 256 KiB-ish packet of lines.
BENCHMARK(BM_IrUvGather)->Args({2550, 34})->UseManualTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
