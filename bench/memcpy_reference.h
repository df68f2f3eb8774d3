// The memcpy reference of the throughput benchmarks: the same bytes copied block by block
// into a destination as large as the work's output, so it is not a copy that stays in cache.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

namespace benchref {
class MemcpyReference {
public:
    // `span`: bytes of source and destination (the largest piece the work writes at once).
    explicit MemcpyReference(size_t span) : src_(span, 0x5A), dst_(span, 0) {}

    // Seconds to copy `bytes` in blocks of `block`, walking the source and destination.
    double Seconds(uint64_t bytes, size_t block) {
        block = std::max<size_t>(1, std::min(block, src_.size()));
        const auto t0 = std::chrono::steady_clock::now();
        size_t at = 0;
        for (uint64_t left = bytes; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, block));
            if (at + n > src_.size()) at = 0;
            std::memcpy(dst_.data() + at, src_.data() + at, n);
            at += n;
            left -= n;
        }
        benchmark::DoNotOptimize(dst_.data());
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

private:
    std::vector<uint8_t> src_, dst_;
};

// ratio_to_memcpy: memcpy time / the work's time for the same bytes (1 = as fast as memcpy).
inline void ReportRatio(benchmark::State& state, double workSeconds, double memcpySeconds) {
    state.counters["ratio_to_memcpy"] = workSeconds > 0 ? memcpySeconds / workSeconds : 0;
    state.counters["memcpy_ms"] = 1000 * memcpySeconds / double(std::max<int64_t>(1, state.iterations()));
}
}  // namespace benchref
