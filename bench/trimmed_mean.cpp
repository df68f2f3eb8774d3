// Calibration compute of one sheet: the trimmed mean of every column of a white reference,
// width 7200 and 255 lines (gray: 7200 columns of 255 samples; colour: 21600 columns of 85).
// The selection-sort form is the reference; ratio_to_selection = selection time /
// partitioned time (higher is better). Both give the same means (checked once).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "job/trimmed_mean.h"

namespace {
constexpr uint32_t kWidth = 7200, kLines = 255;

struct Reference {
    uint32_t columns, n;
    std::vector<uint16_t> data;  // column-major: n samples per column
};

Reference MakeReference(bool colour) {
    Reference r;
    r.columns = colour ? 3 * kWidth : kWidth;
    r.n = colour ? kLines / 3 : kLines;
    r.data.resize(size_t(r.columns) * r.n);
    std::mt19937 rng(5);
    for (uint16_t& v : r.data) v = uint16_t(rng() % 50 == 0 ? rng() : 0xC000 + rng() % 0x800);
    return r;
}

using MeanFn = uint16_t (*)(uint16_t*, uint32_t);

double Pass(const Reference& r, MeanFn fn, std::vector<uint16_t>& column, uint64_t* sum) {
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t s = 0;
    for (uint32_t k = 0; k < r.columns; ++k) {
        std::copy(r.data.begin() + size_t(k) * r.n, r.data.begin() + size_t(k + 1) * r.n, column.begin());
        s += fn(column.data(), r.n);
    }
    benchmark::DoNotOptimize(s);
    *sum = s;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CalibrationCompute(benchmark::State& state) {
    const Reference r = MakeReference(state.range(0) != 0);
    std::vector<uint16_t> column(r.n);
    std::vector<uint16_t> a(r.n), b(r.n);
    for (uint32_t k = 0; k < r.columns; ++k) {
        std::copy(r.data.begin() + size_t(k) * r.n, r.data.begin() + size_t(k + 1) * r.n, a.begin());
        b = a;
        if (CalcTrimmedMean(a.data(), r.n) != CalcTrimmedMeanPartitioned(b.data(), r.n)) {
            state.SkipWithError("the two forms differ");
            return;
        }
    }
    double selection = 0, partitioned = 0;
    uint64_t s1 = 0, s2 = 0;
    for (auto _ : state) {
        selection += Pass(r, CalcTrimmedMean, column, &s1);
        const double t = Pass(r, CalcTrimmedMeanPartitioned, column, &s2);
        partitioned += t;
        state.SetIterationTime(t);
    }
    const double it = double(state.iterations());
    state.counters["selection_ms"] = 1000 * selection / it;
    state.counters["partitioned_ms"] = 1000 * partitioned / it;
    state.counters["ratio_to_selection"] = selection / partitioned;
}
}  // namespace

BENCHMARK(BM_CalibrationCompute)->Arg(0)->Arg(1)->ArgName("colour")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
