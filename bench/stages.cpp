// Per stage kind: bytes per second over an A4 300 dpi page (2550 x 3300) fed in transfer
// blocks of whole lines (the benchmark argument: 64 KiB or 256 KiB, as the device sends), against
// memcpy, after each block, of as many bytes as the larger of the block and the stage's output
// for it, into a destination of that size.
// Counter ratio_to_memcpy = stage throughput / memcpy throughput (1.0 = as fast as memcpy).
#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "improc/cpu_features.h"
#include "improc/image_process_chain.h"
#include "improc/stage_ids.h"
#include "improc/stage_params.h"
#include "improc/ycc_stages.h"

namespace {

constexpr uint32_t kWidth = 2550;
constexpr uint32_t kLines = 3300;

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
    const size_t transfer = size_t(state.range(0));
    const size_t block = (transfer / bytesPerLine) * bytesPerLine;
    ImageProcessChain chain;
    if (!chain.Init(count, list)) {
        state.SkipWithError("chain set-up failed");
        return;
    }
    // One page first, to size the reference copies by the stage's output.
    size_t largestOut = 0;
    chain.PageStart();
    for (size_t pos = 0; pos < page.size(); pos += block) {
        const uint8_t* out = nullptr;
        uint32_t size = 0;
        chain.Run(page.data() + pos, static_cast<uint32_t>(std::min(block, page.size() - pos)), &out, &size);
        largestOut = std::max<size_t>(largestOut, size);
    }
    const size_t copyBytes = std::max(block, largestOut);
    std::vector<uint8_t> source(page);
    if (source.size() < copyBytes) source.resize(copyBytes);
    std::vector<uint8_t> copy(copyBytes + 64);
    double stageSeconds = 0, copySeconds = 0;
    using Clock = std::chrono::steady_clock;
    // The copy of each block right after the stage's run of it, so that both see the same load
    // on a busy machine (a page-long run beside a short copy would not).
    for (auto _ : state) {
        const auto start = Clock::now();
        chain.PageStart();
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        for (size_t pos = 0; pos < page.size(); pos += block) {
            const uint8_t* out = nullptr;
            uint32_t size = 0;
            const size_t n = std::min(block, page.size() - pos);
            const auto t0 = Clock::now();
            if (!chain.Run(page.data() + pos, static_cast<uint32_t>(n), &out, &size)) {
                state.SkipWithError("chain run failed");
                return;
            }
            benchmark::DoNotOptimize(out);
            const auto t1 = Clock::now();
            const size_t c = std::max(n, std::min(copyBytes, largestOut));
            std::memcpy(copy.data(), source.data() + std::min(pos, source.size() - c), c);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
            const auto t2 = Clock::now();
            s += std::chrono::duration<double>(t1 - t0).count();
            copySeconds += std::chrono::duration<double>(t2 - t1).count();
        }
        stageSeconds += s;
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

// Geometry and scaling: an A4 page at 300 dpi, in the device's transfer blocks.
const CutImageParam kCutColour{1, 0, kWidth, 4, 6, 0, 0};
const ScaleParam kTo200Gray{kWidth, kLines, 1700, 2200, {200, 300}, 8, 0};
const ScaleParam kTo200Colour{kWidth, kLines, 1700, 2200, {200, 300}, 24, 0};
const ScaleParam kTo200ColourUnknownLength{kWidth, 0xFFFFFFFFu, 1700, 0xFFFFFFFFu, {200, 300}, 24, 1};

void BM_CutImage_Colour(benchmark::State& s) { OneStage(s, kStageCutImage, kCutColour, 3, kAll); }
void BM_CutImage_Gray(benchmark::State& s) { OneStage(s, kStageCutImage, CutImageParam{0, 0, kWidth, 4, 6, 0, 0}, 1, kAll); }
void BM_CutImage_Delayed(benchmark::State& s) { OneStage(s, kStageCutImage, CutImageParam{1, 1, kWidth, 4, 6, 40, 0}, 3, kAll); }
void BM_CutImage_OneBit(benchmark::State& s) {
    OneStage(s, kStageCutImage, CutImageParam{0, 0, kWidth * 8, 3, 5, 0, 1}, 1, kAll);
}
void BM_LineDifference(benchmark::State& s) { OneStage(s, kStageLineDifference, LineDifferenceParam{kWidth, {0, 4, 8}}, 3, kAll); }
void BM_HorizontalMirror(benchmark::State& s) { OneStage(s, kStageHorizontalMirror, MirrorParam{kWidth, 3}, 3, kAll); }
void BM_LeftRightPadding(benchmark::State& s) {
    OneStage(s, kStageLeftRightPadding, PaddingParam{kWidth * 3, 30, 30, 255}, 3, kAll);
}
void BM_ModifyWidth(benchmark::State& s) { OneStage(s, kStageModifyWidth, ModifyWidthParam{kWidth * 3, kWidth * 3 + 6, 0}, 3, kAll); }
void BM_NearestScale_Gray(benchmark::State& s) { OneStage(s, kStageNearestScale, kTo200Gray, 1, kAll); }
void BM_NearestScale_Colour(benchmark::State& s) { OneStage(s, kStageNearestScale, kTo200Colour, 3, kAll); }
void BM_NearestScale_OneBit(benchmark::State& s) {
    OneStage(s, kStageNearestScale, ScaleParam{kWidth * 8, kLines, kWidth * 4, kLines / 2, {1, 2}, 1, 0}, 1, kAll);
}
void BM_BilinearScale_Gray(benchmark::State& s) { OneStage(s, kStageBilinearScale, kTo200Gray, 1, kAll); }
void BM_BilinearScale_Colour(benchmark::State& s) { OneStage(s, kStageBilinearScale, kTo200Colour, 3, kAll); }
void BM_BilinearScale_Colour_Plain(benchmark::State& s) { OneStage(s, kStageBilinearScale, kTo200Colour, 3, 0); }
void BM_BilinearScale_Colour_Float(benchmark::State& s) {
    OneStage(s, kStageBilinearScale, kTo200Colour, 3, improc::kCpuSse);
}
void BM_BilinearScale_Colour_UnknownLength(benchmark::State& s) {
    OneStage(s, kStageBilinearScale, kTo200ColourUnknownLength, 3, kAll);
}
void BM_BilinearScale_Gray_Up(benchmark::State& s) {
    OneStage(s, kStageBilinearScale, ScaleParam{kWidth, kLines, 3400, 4400, {400, 300}, 8, 0}, 1, kAll);
}
void BM_HighQualityScaleUp_Gray(benchmark::State& s) {
    OneStage(s, kStageHighQualityScaleUp, ScaleParam{kWidth, kLines, 3400, 4400, {400, 300}, 8, 0}, 1, kAll);
}
// YCC and packing stages on the same page (lines as the layouts hold them).
YccToColorParam Ycc() { return MakeYccToColorParam(kWidth); }
RgbCisPackParam RgbCis() {
    RgbCisPackParam p{};
    p.dwPixelsPerSection = 650;  // 4 sections of 650 pixels in 3 planes: 7800 bytes a line
    p.dwBytesPerPixel = 3;
    p.dwLeft = 25;
    p.dwPixels = kWidth;
    p.bSectionOrder[0] = 3, p.bSectionOrder[1] = 2, p.bSectionOrder[2] = 1, p.bSectionOrder[3] = 0;
    p.bCutSection0Left = p.bCutSection3Right = 12;
    return p;
}
// Q7 blocks: a block row (two lines) is 3 * Pixel bytes, 1.5 bytes a pixel.
void BM_Q7YccToColor24(benchmark::State& s) { OneStage(s, kStageQ7YccToColor24, Ycc(), 3, kAll); }
void BM_Color24ToQ7Ycc(benchmark::State& s) {
    OneStage(s, kStageColor24ToQ7Ycc, ColorToYccParam{kWidth, 0.299, 0.587, 0.114}, 3, kAll);
}
// Harrow planes: a line pair is 4 * Pixel bytes, 2 bytes a pixel.
void BM_HarrowYcc422ToC24(benchmark::State& s) { OneStage(s, kStageHarrowYcc422ToC24, Ycc(), 4, kAll); }
void BM_HarrowYcc422ToTrueGray(benchmark::State& s) {
    OneStage(s, kStageHarrowYcc422ToTrueGray, TrueGrayParam{kWidth, 0, {}}, 4, kAll);
}
void BM_LH307ColorPack(benchmark::State& s) { OneStage(s, kStageLH307ColorPack, PixelParam{kWidth}, 3, kAll); }
void BM_BackgroundColorUnpack(benchmark::State& s) {
    OneStage(s, kStageBackgroundColorUnpack, PixelParam{kWidth}, 3, kAll);
}
void BM_HarrowCisPack(benchmark::State& s) {
    improc::ScopedCpuFlagsOverride flags(kAll);
    const CisPackParam rec{300, 3, 15, kWidth, 1};  // 3 x 860 pixels of 3 bytes
    const StageDescriptor d{kStageHarrowCisPack, &rec};
    RunChain(s, 1, &d, 3 * 860 * 3);
}
void BM_TK7300RgbCisPack(benchmark::State& s) {
    improc::ScopedCpuFlagsOverride flags(kAll);
    const RgbCisPackParam rec = RgbCis();
    const StageDescriptor d{kStageTK7300RgbCisPack, &rec};
    RunChain(s, 1, &d, 4 * 650 * 3);
}

// What a 200 dpi colour job runs: the device scans 2560 x 3300 at 300 dpi, the cut keeps 2550
// pixels, the bilinear makes 1700 x 2200 of them and the width pads to the application's 5104.
void BM_Chain_Colour200Dpi(benchmark::State& s) {
    improc::ScopedCpuFlagsOverride flags(kAll);
    const CutImageParam cut{1, 0, 2560, 4, 6, 0, 0};
    const ModifyWidthParam width{1700 * 3, 5104, 0};
    const StageDescriptor list[3] = {
        {kStageCutImage, &cut}, {kStageBilinearScale, &kTo200Colour}, {kStageModifyWidth, &width}};
    RunChain(s, 3, list, 2560 * 3);
}

}  // namespace

#define STAGE_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(0x10000)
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
// In the device's transfer block sizes.
#define BLOCK_BENCH(fn) STAGE_BENCH(fn)->Arg(0x40000)
BLOCK_BENCH(BM_CutImage_Colour);
BLOCK_BENCH(BM_CutImage_Gray);
BLOCK_BENCH(BM_CutImage_Delayed);
BLOCK_BENCH(BM_CutImage_OneBit);
BLOCK_BENCH(BM_LineDifference);
BLOCK_BENCH(BM_HorizontalMirror);
BLOCK_BENCH(BM_LeftRightPadding);
BLOCK_BENCH(BM_ModifyWidth);
BLOCK_BENCH(BM_NearestScale_Gray);
BLOCK_BENCH(BM_NearestScale_Colour);
BLOCK_BENCH(BM_NearestScale_OneBit);
BLOCK_BENCH(BM_BilinearScale_Gray);
BLOCK_BENCH(BM_BilinearScale_Colour);
BLOCK_BENCH(BM_BilinearScale_Colour_Plain);
BLOCK_BENCH(BM_BilinearScale_Colour_Float);
BLOCK_BENCH(BM_BilinearScale_Colour_UnknownLength);
BLOCK_BENCH(BM_BilinearScale_Gray_Up);
BLOCK_BENCH(BM_HighQualityScaleUp_Gray);
BLOCK_BENCH(BM_Chain_Colour200Dpi);
BLOCK_BENCH(BM_Q7YccToColor24);
BLOCK_BENCH(BM_Color24ToQ7Ycc);
BLOCK_BENCH(BM_HarrowYcc422ToC24);
BLOCK_BENCH(BM_HarrowYcc422ToTrueGray);
BLOCK_BENCH(BM_LH307ColorPack);
BLOCK_BENCH(BM_BackgroundColorUnpack);
BLOCK_BENCH(BM_HarrowCisPack);
BLOCK_BENCH(BM_TK7300RgbCisPack);

BENCHMARK_MAIN();
