// Stages 31 "Harrow Cis Pack" and 32 "TK7300 RGB Cis Pack": each output byte copied from the
// input through a table of source offsets built once.
#include <algorithm>
#include <cstring>

#include "improc/packing_stages.h"
#include "improc/stage_params.h"
#include "platform/alloc.h"

namespace {
// 32-bit entries: lines of any length the chain accepts.
struct CisTable {
    size_t inLine;     // input bytes per line
    size_t outLine;    // output bytes per line
    size_t start;      // first entry used
    size_t used;       // entries used per line (the rest of the line is 0xFF)
    uint32_t* entry;   // follows the header in the same allocation
};

constexpr int32_t kCisSetUpFailed = 123;  // what these stages' set-up reports

// Reverses the order of pixels of size bytes among the first n entries.
void ReversePixels(uint32_t* t, size_t n, size_t size) {
    const size_t pixels = n / size;
    for (size_t a = 0, b = pixels - 1; a < b; ++a, --b)
        for (size_t k = 0; k < size; ++k) std::swap(t[a * size + k], t[b * size + k]);
}

// The table lives in the state's own allocation, which the chain frees.
CisTable* NewTable(ImageProcessStage* stage, size_t entries) {
    static_assert(sizeof(CisTable) % alignof(uint32_t) == 0, "entries follow the header");
    void* p = platform::AllocZero(sizeof(CisTable) + entries * sizeof(uint32_t));
    if (!p) {
        stage->lError = kCisSetUpFailed;
        return nullptr;
    }
    stage->pState = p;
    auto* s = new (p) CisTable();
    s->entry = reinterpret_cast<uint32_t*>(s + 1);
    return s;
}

void RunTable(ImageProcessStage* stage) {
    const CisTable& s = *improc::StageState<CisTable>(stage);
    const size_t lines = stage->dwInSize / s.inLine;
    if (!EnsureStageOutput(stage, lines * s.outLine)) return;
    const uint32_t* t = s.entry + s.start;
    for (size_t l = 0; l < lines; ++l) {
        const uint8_t* in = stage->pIn + l * s.inLine;
        uint8_t* out = stage->pOut + l * s.outLine;
        for (size_t j = 0; j < s.used; ++j) out[j] = in[t[j]];
        std::memset(out + s.used, 0xFF, s.outLine - s.used);
    }
    stage->dwOutSize = static_cast<uint32_t>(lines * s.outLine);
}
}  // namespace

void HarrowCisPackInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<CisPackParam>(stage);
    const size_t N = p.dwResolution == 600 ? 1720 : 860;
    const size_t ps = p.dwPixelSize;
    size_t inLine = 0;
    if (ps == 0 || !improc::MulWithin(3 * N, ps, kMaxStageBlockBytes, &inLine)) {
        improc::RefuseStage(stage, "CIS pack: pixel size out of range");
        return;
    }
    // The window must lie inside the reordered line.
    if (p.dwLeft > 3 * N || p.dwPixels > 3 * N - p.dwLeft) {
        improc::RefuseStage(stage, "CIS pack: window outside the line");
        return;
    }
    CisTable* s = NewTable(stage, inLine);
    if (!s) return;
    size_t e = 0;
    for (size_t seg = 0; seg < 3; ++seg)
        for (size_t k = 0; k < N; ++k)
            for (size_t l = 0; l < ps; ++l) s->entry[e++] = static_cast<uint32_t>(ps * (3 * k + seg) + l);
    if (p.blReverse) ReversePixels(s->entry, inLine, ps);
    s->inLine = inLine;
    s->outLine = ps * p.dwPixels;
    s->start = ps * p.dwLeft;
    s->used = s->outLine;
}

void HarrowCisPackProcess(ImageProcessStage* stage) { RunTable(stage); }

void TK7300RgbCisPackInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<RgbCisPackParam>(stage);
    const size_t P = p.dwPixelsPerSection, B = p.dwBytesPerPixel;
    size_t plane = 0, inLine = 0, outLine = 0;
    if (P == 0 || B == 0 || !improc::MulWithin(4, P, kMaxStageBlockBytes, &plane) ||
        !improc::MulWithin(plane, B, kMaxStageBlockBytes, &inLine) ||
        !improc::MulWithin(p.dwPixels, B, kMaxStageBlockBytes, &outLine)) {
        improc::RefuseStage(stage, "RGB CIS pack: sizes out of range");
        return;
    }
    if (!p.blNotReorderSection) {
        for (uint8_t d : p.bSectionOrder) {
            if (d > 3) {
                improc::RefuseStage(stage, "RGB CIS pack: section order names no section");
                return;
            }
        }
    }
    const uint8_t cuts[4][2] = {{p.bCutSection0Left, p.bCutSection0Right},
                                {p.bCutSection1Left, p.bCutSection1Right},
                                {p.bCutSection2Left, p.bCutSection2Right},
                                {p.bCutSection3Left, p.bCutSection3Right}};
    CisTable* s = NewTable(stage, inLine);
    if (!s) return;
    size_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
        const size_t d = p.blNotReorderSection ? k : p.bSectionOrder[k];
        size_t first = 0, end = P;
        if (!p.blNotCutUnUsedPixels) {
            // Cuts that meet or cross leave the section empty.
            first = std::min<size_t>(cuts[d][0], P);
            end = P - std::min<size_t>(cuts[d][1], P);
        }
        for (size_t l = first; l < end; ++l)
            for (size_t m = 0; m < B; ++m) s->entry[n++] = static_cast<uint32_t>(plane * m + 4 * l + d);
    }
    if (p.blReverse) ReversePixels(s->entry, n, B);
    s->inLine = inLine;
    s->outLine = outLine;
    // A window starting past the kept pixels is all 0xFF.
    s->start = std::min(size_t(p.dwLeft) * B, n);
    s->used = std::min(outLine, n - s->start);
}

void TK7300RgbCisPackProcess(ImageProcessStage* stage) { RunTable(stage); }
