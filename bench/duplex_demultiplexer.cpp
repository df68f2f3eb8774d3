// Demultiplexer split: an interleaved duplex page (1-line units) split into its front and
// rear sides packet by packet. The reference, timed in the same iteration, is one memcpy
// of the same interleaved bytes in the same packets; ratio_to_memcpy = memcpy time /
// split time (higher is better).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "job/duplex_demultiplexer.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// args: bytes per line (the unit), lines per page.
void BM_DemuxSplit(benchmark::State& state) {
    const uint32_t unit = uint32_t(state.range(0)), lines = uint32_t(state.range(1));
    // Packets of whole line pairs, about 256 KiB each, as the IO thread reads them.
    const uint32_t pairsPerPacket = std::max<uint32_t>(1, (256u << 10) / (2 * unit));
    const uint32_t packet = 2 * unit * pairsPerPacket;
    const uint64_t pageBytes = 2ull * unit * lines;
    std::vector<uint8_t> page(pageBytes);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 13);
    std::vector<uint8_t> front(packet / 2), rear(packet / 2), copy(packet);
    double splitTime = 0, copyTime = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (uint64_t at = 0; at < pageBytes; at += packet) {
            const uint32_t n = uint32_t(std::min<uint64_t>(packet, pageBytes - at));
            benchmark::DoNotOptimize(
                SplitInterleaved(page.data() + at, n, n / 2, unit, 1, at + n == pageBytes, front.data(), rear.data()));
            benchmark::ClobberMemory();
        }
        auto t1 = std::chrono::steady_clock::now();
        for (uint64_t at = 0; at < pageBytes; at += packet) {
            const uint32_t n = uint32_t(std::min<uint64_t>(packet, pageBytes - at));
            std::memcpy(copy.data(), page.data() + at, n);
            benchmark::ClobberMemory();
        }
        auto t2 = std::chrono::steady_clock::now();
        splitTime += Seconds(t0, t1);
        copyTime += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * pageBytes));
    state.counters["ratio_to_memcpy"] = splitTime > 0 ? copyTime / splitTime : 0;
}
// Letter pages: 200 dpi gray (1700 bytes a line, 2200 lines), 300 dpi colour (7650, 3300).
BENCHMARK(BM_DemuxSplit)->Args({1700, 2200})->Args({7650, 3300})->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
