// Held image data: 10,000 chunks of 4 KiB appended one by one, against one memcpy of the
// same 40 MB into a fresh (untouched) buffer, both timed in the same iteration;
// ratio_to_memcpy = memcpy time / append time (higher is better; linear growth keeps it
// roughly constant as the chunk count grows).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "device/send_image_hold.h"

namespace {
constexpr uint32_t kChunk = 4096;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_SendImageAppend(benchmark::State& state) {
    const uint32_t chunks = uint32_t(state.range(0));
    const size_t total = size_t(chunks) * kChunk;
    std::vector<uint8_t> src(total);
    for (size_t i = 0; i < total; ++i) src[i] = uint8_t(i * 7);
    double memcpyTime = 0, appendTime = 0;
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> dst(new uint8_t[total]);
        auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.get(), src.data(), total);
        benchmark::ClobberMemory();
        memcpyTime += Seconds(t0, std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(dst.get());
        dst.reset();

        SendImageHold hold;
        auto t1 = std::chrono::steady_clock::now();
        for (uint32_t c = 0; c < chunks; ++c)
            if (hold.Append(src.data() + size_t(c) * kChunk, kChunk) != 0) {
                state.SkipWithError("append refused");
                return;
            }
        benchmark::ClobberMemory();
        const double t = Seconds(t1, std::chrono::steady_clock::now());
        appendTime += t;
        state.SetIterationTime(t);
        if (hold.Size() != total) {
            state.SkipWithError("wrong held size");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * total));
    state.counters["ratio_to_memcpy"] = appendTime > 0 ? memcpyTime / appendTime : 0;
}
}  // namespace

BENCHMARK(BM_SendImageAppend)->Arg(10000)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
