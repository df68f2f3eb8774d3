// Stages 31 "Harrow Cis Pack" and 32 "TK7300 RGB Cis Pack": each output byte copied from the
// input through a table of source offsets built once.
#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "improc/byte_gather.h"
#include "improc/cpu_features.h"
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
    const improc::ByteGather* gather;  // the shuffle plan of the used entries (SSSE3), or none
    // Stage 32 with the plan: each line's planes are first split by section into `split` (so
    // that a section's bytes of one plane lie side by side), and the plan reads that copy.
    size_t section;       // P, or 0
    uint8_t* split;
};

// Reverses the order of pixels of size bytes among the first n entries.
void ReversePixels(uint32_t* t, size_t n, size_t size) {
    const size_t pixels = n / size;
    if (pixels < 2) return;  // nothing to swap (and no last pixel when every section is cut away)
    for (size_t a = 0, b = pixels - 1; a < b; ++a, --b)
        for (size_t k = 0; k < size; ++k) std::swap(t[a * size + k], t[b * size + k]);
}

// The table lives in the state's own allocation, which the chain frees.
CisTable* NewTable(ImageProcessStage* stage, size_t entries) {
    static_assert(sizeof(CisTable) % alignof(uint32_t) == 0, "entries follow the header");
    void* p = platform::AllocZero(sizeof(CisTable) + entries * sizeof(uint32_t));
    if (!p) {
        stage->lError = RZ_ERR_NO_MEMORY;
        return nullptr;
    }
    stage->pState = p;
    auto* s = new (p) CisTable();
    s->entry = reinterpret_cast<uint32_t*>(s + 1);
    return s;
}

size_t RoundUp16(size_t n) { return (n + 15) / 16 * 16; }

// Stage 32's planes split by section: out[m 4P + d P + l] = in[m 4P + 4 l + d] for the B planes.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3")))
#endif
void SplitSections(const uint8_t* in, size_t P, size_t B, uint8_t* out) {
    for (size_t m = 0; m < B; ++m) {
        const uint8_t* plane = in + 4 * P * m;
        uint8_t* dst = out + 4 * P * m;
        size_t l = 0;
#if defined(__x86_64__) || defined(__i386__)
        // Sixteen pixels of the four sections: each load's bytes by section, then 4 x 4 words.
        const __m128i bySection = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        for (; l + 16 <= P; l += 16) {
            __m128i v[4];
            for (size_t k = 0; k < 4; ++k)
                v[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + 4 * l + 16 * k)), bySection);
            const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpackhi_epi32(v[0], v[1]);
            const __m128i t2 = _mm_unpacklo_epi32(v[2], v[3]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + l), _mm_unpacklo_epi64(t0, t2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + P + l), _mm_unpackhi_epi64(t0, t2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * P + l), _mm_unpacklo_epi64(t1, t3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * P + l), _mm_unpackhi_epi64(t1, t3));
        }
#endif
        for (; l < P; ++l)
            for (size_t d = 0; d < 4; ++d) dst[d * P + l] = plane[4 * l + d];
    }
}

// Where stage 32's byte `e` of a line lies once its planes are split by section.
uint32_t SplitOffset(uint32_t e, size_t section) {
    const size_t plane = 4 * section, m = e / plane, r = e % plane;
    return static_cast<uint32_t>(m * plane + (r % 4) * section + r / 4);
}

// Moves the table into an allocation with room for its shuffle plan and builds the plan, when
// the chain's flags allow SSSE3; `section` is stage 32's P (0 for stage 31). Without the room
// the stage goes on byte by byte.
void AddGather(ImageProcessStage* stage, size_t entries, size_t section) {
    CisTable* s = improc::StageState<CisTable>(stage);
    if (!(stage->dwCpuFlags & improc::kCpuSsse3) || s->used == 0) return;
    const size_t table = sizeof(CisTable) + entries * sizeof(uint32_t);
    const size_t splitLine = section ? RoundUp16(s->inLine) : 0;
    const size_t head = RoundUp16(table) + splitLine;
    // Stage 32's plan reads the split copy: its entries moved there.
    const uint32_t* gatherEntries = s->entry + s->start;
    uint32_t* moved = nullptr;
    if (section) {
        moved = static_cast<uint32_t*>(platform::Alloc(s->used * sizeof(uint32_t)));
        if (!moved) return;
        for (size_t j = 0; j < s->used; ++j) moved[j] = SplitOffset(gatherEntries[j], section);
        gatherEntries = moved;
    }
    // The allocator's blocks start on 16-byte boundaries (max_align_t); the plan needs one.
    static_assert(alignof(std::max_align_t) >= 16, "plan alignment");
    uint8_t* p = static_cast<uint8_t*>(platform::Alloc(head + improc::ByteGather::PlanBytes(gatherEntries, s->used, s->inLine)));
    if (p) {
        // The old state goes only after the plan is built: stage 31's plan reads its entries.
        void* old = stage->pState;
        std::memcpy(p, s, table);
        stage->pState = p;
        s = reinterpret_cast<CisTable*>(p);
        s->entry = reinterpret_cast<uint32_t*>(s + 1);
        s->section = section;
        s->split = section ? p + RoundUp16(table) : nullptr;
        s->gather = improc::ByteGather::Place(p + head, gatherEntries, s->used, s->inLine);
        platform::Free(old);
    }
    platform::Free(moved);
}

void RunTable(ImageProcessStage* stage) {
    const CisTable& s = *improc::StageState<CisTable>(stage);
    const size_t lines = stage->dwInSize / s.inLine;
    if (!EnsureStageOutput(stage, lines * s.outLine)) return;
    const uint32_t* t = s.entry + s.start;
    for (size_t l = 0; l < lines; ++l) {
        const uint8_t* in = stage->pIn + l * s.inLine;
        uint8_t* out = stage->pOut + l * s.outLine;
        if (s.gather && s.section) {
            SplitSections(in, s.section, s.inLine / (4 * s.section), s.split);
            s.gather->Line(s.split, out);
        } else if (s.gather) {
            s.gather->Line(in, out);
        } else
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
    AddGather(stage, inLine, 0);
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
    AddGather(stage, inLine, P);
}

void TK7300RgbCisPackProcess(ImageProcessStage* stage) { RunTable(stage); }
