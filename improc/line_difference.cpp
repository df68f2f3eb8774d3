// Stage 23 "Line Difference": byte j of each 3-byte pixel comes from dwSkipLines[j] lines
// further down, through one ring per byte position.
#include <algorithm>
#include <cstring>

#include "improc/cpu_features.h"
#include "improc/geometry_stages.h"
#include "improc/rgb_planes.h"
#include "improc/stage_params.h"
#include "platform/alloc.h"

namespace {
struct LineDifferenceState {
    uint8_t ready;
    uint32_t skip[3];     // lines still to drop per byte position
    size_t ringSize[3];
    size_t ringPos[3];
    uint8_t* ring[3];     // one allocation, starting at ring[0]
    uint8_t* line[3];     // the line being worked on as three planes, after the rings
    bool ssse3;
};

// The page's first line always goes to the rings without output, also with no skips at
// all (then it is consumed and every later line passes unchanged).
void ResetPage(LineDifferenceState* s, const LineDifferenceParam& p) {
    s->ready = 0;
    for (int j = 0; j < 3; ++j) {
        s->skip[j] = p.dwSkipLines[j];
        s->ringPos[j] = 0;
    }
}
}  // namespace

void LineDifferenceInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<LineDifferenceParam>(stage);
    if (p.Pixel == 0 || p.Pixel > kMaxStageBlockBytes / 3) {
        improc::RefuseStage(stage, "line difference pixels per line out of range");
        return;
    }
    const size_t most = std::max({p.dwSkipLines[0], p.dwSkipLines[1], p.dwSkipLines[2]});
    size_t sizes[3], total = 0;
    for (int j = 0; j < 3; ++j) {
        if (!improc::MulWithin(most - p.dwSkipLines[j], p.Pixel, kMaxStageBlockBytes, &sizes[j]) ||
            sizes[j] > kMaxStageBlockBytes - total) {
            improc::RefuseStage(stage, "line difference rings too large");
            return;
        }
        total += sizes[j];
    }
    auto* s = improc::NewStageState<LineDifferenceState>(stage);
    if (!s) return;
    uint8_t* rings = static_cast<uint8_t*>(platform::AllocZero(total + 3 * size_t(p.Pixel)));
    if (!rings) {
        stage->lError = RZ_ERR_NO_MEMORY;
        return;
    }
    for (int j = 0; j < 3; ++j) {
        s->ring[j] = rings;
        s->ringSize[j] = sizes[j];
        rings += sizes[j];
    }
    for (int j = 0; j < 3; ++j) s->line[j] = rings + j * size_t(p.Pixel);
    s->ssse3 = (stage->dwCpuFlags & improc::kCpuSsse3) != 0;
    ResetPage(s, p);
}

void LineDifferencePageStart(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<LineDifferenceState>(stage))
        ResetPage(s, improc::StageParam<LineDifferenceParam>(stage));
}

void LineDifferenceRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<LineDifferenceState>(stage)) {
        platform::Free(s->ring[0]);
        s->ring[0] = s->ring[1] = s->ring[2] = nullptr;
    }
}

void LineDifferenceProcess(ImageProcessStage* stage) {
    const size_t P = improc::StageParam<LineDifferenceParam>(stage).Pixel;
    LineDifferenceState& s = *improc::StageState<LineDifferenceState>(stage);
    const size_t line = 3 * P;
    const size_t lines = stage->dwInSize / line;
    if (!EnsureStageOutput(stage, lines * line)) return;
    // Each line is split into its three byte positions; those with a ring leave the ring's
    // oldest line for the output and take its place.
    size_t out = 0;
    for (size_t li = 0; li < lines; ++li) {
        improc::SplitPlanes(stage->pIn + li * line, P, s.line[0], s.line[1], s.line[2], s.ssse3);
        if (!s.ready) {
            for (int j = 0; j < 3; ++j) {
                if (s.skip[j] > 0) {
                    --s.skip[j];
                } else if (s.ringSize[j]) {
                    std::memcpy(s.ring[j] + s.ringPos[j], s.line[j], P);
                    s.ringPos[j] = (s.ringPos[j] + P) % s.ringSize[j];
                }
            }
            s.ready = (s.skip[0] | s.skip[1] | s.skip[2]) == 0;
            continue;
        }
        const uint8_t* from[3];
        for (int j = 0; j < 3; ++j) from[j] = s.ringSize[j] ? s.ring[j] + s.ringPos[j] : s.line[j];
        improc::InterleavePlanes(from[0], from[1], from[2], P, stage->pOut + out * line, s.ssse3);
        for (int j = 0; j < 3; ++j) {
            if (!s.ringSize[j]) continue;
            std::memcpy(s.ring[j] + s.ringPos[j], s.line[j], P);
            s.ringPos[j] = (s.ringPos[j] + P) % s.ringSize[j];
        }
        ++out;
    }
    stage->dwOutSize = static_cast<uint32_t>(out * line);
}
