// Per stage kind: bytes per second over an A4 300 dpi page (2550 x 3300) fed in transfer
// blocks of whole lines, against memcpy of the same blocks in the same iterations.
// Counter ratio_to_memcpy = stage throughput / memcpy throughput (1.0 = as fast as memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "improc/cpu_features.h"
#include "improc/image_process_chain.h"
#include "improc/stage_ids.h"
#include "improc/stage_params.h"

namespace {

constexpr uint32_t kWidth = 2550;
constexpr uint32_t kLines = 3300;
constexpr size_t kTransferBlock = 0x10000;

std::vector<uint8_t> Page(size_t bytesPerLine) {
    std::vector<uint8_t> page(bytesPerLine * kLines);
    std::mt19937 rng(42);
    // A soft gradient with noise: realistic for thresholds and error diffusion.
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>((i % bytesPerLine) * 255 / bytesPerLine / 2 + (rng() & 63) + 32);
    return page;
}

void RunChain(benchmark::State& state, uint32_t count, const StageDescriptor* list, size_t bytesPerLine) {
    const std::vector<uint8_t> page = Page(bytesPerLine);
    const size_t block = (kTransferBlock / bytesPerLine) * bytesPerLine;
    std::vector<uint8_t> copy(block + 64);
    ImageProcessChain chain;
    if (!chain.Init(count, list)) {
        state.SkipWithError("chain set-up failed");
        return;
    }
    double stageSeconds = 0, copySeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = Clock::now();
        chain.PageStart();
        for (size_t pos = 0; pos < page.size(); pos += block) {
            const uint8_t* out = nullptr;
            uint32_t size = 0;
            const size_t n = std::min(block, page.size() - pos);
            if (!chain.Run(page.data() + pos, static_cast<uint32_t>(n), &out, &size)) {
                state.SkipWithError("chain run failed");
                return;
            }
            benchmark::DoNotOptimize(out);
        }
        auto t1 = Clock::now();
        for (size_t pos = 0; pos < page.size(); pos += block) {
            std::memcpy(copy.data(), page.data() + pos, std::min(block, page.size() - pos));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        stageSeconds += s;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
    state.counters["ratio_to_memcpy"] = copySeconds / stageSeconds;
}

template <class Record>
void OneStage(benchmark::State& state, uint32_t id, Record rec, size_t bytesPerPixel, uint32_t cpuFlags) {
    improc::ScopedCpuFlagsOverride flags(cpuFlags);
    const StageDescriptor d{id, &rec};
    RunChain(state, 1, &d, kWidth * bytesPerPixel);
}

const uint32_t kAll = improc::DetectCpuFlags();
const ColorToGrayParam kGray{kWidth, 0.212671, 0.71516, 0.072169, 0};

void BM_Color24ToColor48(benchmark::State& s) { OneStage(s, kStageColor24ToColor48, PixelParam{kWidth}, 3, kAll); }
void BM_Color24ToColor48_Plain(benchmark::State& s) { OneStage(s, kStageColor24ToColor48, PixelParam{kWidth}, 3, 0); }
void BM_Color24ToGray16(benchmark::State& s) { OneStage(s, kStageColor24ToGray16, kGray, 3, kAll); }
void BM_Color24ToGray8(benchmark::State& s) { OneStage(s, kStageColor24ToGray8, kGray, 3, kAll); }
void BM_Gray8ToGray16(benchmark::State& s) { OneStage(s, kStageGray8ToGray16, PixelParam{kWidth}, 1, kAll); }
void BM_Gray8ToLineart(benchmark::State& s) { OneStage(s, kStageGray8ToLineart, LineartParam{kWidth, 128}, 1, kAll); }
void BM_Gray8ToLineart_Plain(benchmark::State& s) { OneStage(s, kStageGray8ToLineart, LineartParam{kWidth, 128}, 1, 0); }
void BM_Gray8ToHalftone(benchmark::State& s) { OneStage(s, kStageGray8ToHalftone, HalftoneParam{kWidth, 0, 0, {}}, 1, kAll); }
void BM_Gray8ToHalftone_Plain(benchmark::State& s) { OneStage(s, kStageGray8ToHalftone, HalftoneParam{kWidth, 0, 0, {}}, 1, 0); }
void BM_Gray8ToErrorDiffusion(benchmark::State& s) { OneStage(s, kStageGray8ToErrorDiffusion, PixelParam{kWidth}, 1, kAll); }
void BM_SoftwareGamma(benchmark::State& s) {
    SoftwareGammaParam rec{3, kWidth, {}};
    for (int j = 0; j < 3; ++j)
        for (int v = 0; v < 256; ++v) rec.bGammaTable[j][v] = static_cast<uint8_t>(255 - v);
    OneStage(s, kStageSoftwareGamma, rec, 3, kAll);
}
void BM_NoProcessing(benchmark::State& s) { OneStage(s, kStageNoProcessing, PixelParam{kWidth}, 1, kAll); }
// A colour page made into halftone in software: 6 then 14.
void BM_Chain_Color24ToGray8ToHalftone(benchmark::State& s) {
    const HalftoneParam halftone{kWidth, 0, 0, {}};
    const StageDescriptor list[2] = {{kStageColor24ToGray8, &kGray}, {kStageGray8ToHalftone, &halftone}};
    RunChain(s, 2, list, kWidth * 3);
}

}  // namespace

#define STAGE_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)
STAGE_BENCH(BM_Color24ToColor48);
STAGE_BENCH(BM_Color24ToColor48_Plain);
STAGE_BENCH(BM_Color24ToGray16);
STAGE_BENCH(BM_Color24ToGray8);
STAGE_BENCH(BM_Gray8ToGray16);
STAGE_BENCH(BM_Gray8ToLineart);
STAGE_BENCH(BM_Gray8ToLineart_Plain);
STAGE_BENCH(BM_Gray8ToHalftone);
STAGE_BENCH(BM_Gray8ToHalftone_Plain);
STAGE_BENCH(BM_Gray8ToErrorDiffusion);
STAGE_BENCH(BM_SoftwareGamma);
STAGE_BENCH(BM_NoProcessing);
STAGE_BENCH(BM_Chain_Color24ToGray8ToHalftone);

BENCHMARK_MAIN();
