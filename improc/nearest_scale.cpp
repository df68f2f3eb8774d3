// Stage 20 "Nearest Scale": nearest source column (through a table built once) and nearest
// source line; 1-bit and whole-byte depths. Output line i of a page takes source line
// floor(i x S / D) enlarging (S < D), trunc(i x S / D + 0.5) otherwise (by num / den when
// lines are counted by the fraction), counted in page lines from the page's start, so a page
// comes out the same whatever its blocks. The lines counted for a block always lie within
// the page's lines so far; only the first output of the next block can name a line before
// that block, which is kept.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "improc/byte_gather.h"
#include "improc/cpu_features.h"
#include "improc/scaling_stages.h"
#include "platform/alloc.h"

namespace {
struct NearestState {
    improc::ScaleLineTotals totals;
    bool bits;            // 1-bit pixels: the table holds source bit numbers
    size_t srcLine;       // input bytes per line
    size_t outLine;       // output bytes per line
    size_t entries;       // table entries: output bytes, or output bits
    uint32_t* column;     // source byte (or bit) of each output byte (or bit)
    uint8_t* expanded;    // 1-bit pixels: the source line, one byte (0 or 1) a pixel
    unsigned bitStep;     // 1-bit pixels: 1, 2 or 4 when output bit j is source bit step * j, else 0
    improc::ByteGather* gather;  // whole bytes with SSSE3: the table's shuffle plan
    bool enlarge;         // the record enlarges: picks floor(i x lineNum / lineDen)
    uint64_t lineNum;     // source lines per lineDen output lines: S and D, or den and num
    uint64_t lineDen;
    double lineStep;      // reducing: source lines per output line (64-bit floating)
    uint8_t* kept;        // a line before the block that the next output line takes
    uint64_t keptLine;    // its page line
    bool hasKept;
};

// The page's source line of page output line i.
uint64_t PickLine(const NearestState& s, uint64_t i) {
    if (s.enlarge) return static_cast<uint64_t>(static_cast<unsigned __int128>(i) * s.lineNum / s.lineDen);
    return static_cast<uint64_t>(double(i) * s.lineStep + 0.5);
}

// Bits 7, 5, 3, 1 of v as four bits, and bits 7, 3 as two.
struct PickTables {
    uint8_t half[256];
    uint8_t quarter[256];
    constexpr PickTables() : half(), quarter() {
        for (unsigned v = 0; v < 256; ++v) {
            half[v] = static_cast<uint8_t>(((v >> 4) & 8) | ((v >> 3) & 4) | ((v >> 2) & 2) | ((v >> 1) & 1));
            quarter[v] = static_cast<uint8_t>(((v >> 6) & 2) | ((v >> 3) & 1));
        }
    }
};
constexpr PickTables kPick;

// Whole output bytes of the regular 1-bit steps; returns how many were written.
size_t PickBits(const uint8_t* in, size_t srcBytes, unsigned step, size_t outBytes, uint8_t* out) {
    size_t b = 0;
    if (step == 1) {
        b = std::min(outBytes, srcBytes);
        std::memcpy(out, in, b);
    } else if (step == 2) {
        for (; b < outBytes && 2 * b + 1 < srcBytes; ++b)
            out[b] = static_cast<uint8_t>((kPick.half[in[2 * b]] << 4) | kPick.half[in[2 * b + 1]]);
    } else if (step == 4) {
        for (; b < outBytes && 4 * b + 3 < srcBytes; ++b)
            out[b] = static_cast<uint8_t>((kPick.quarter[in[4 * b]] << 6) | (kPick.quarter[in[4 * b + 1]] << 4) |
                                          (kPick.quarter[in[4 * b + 2]] << 2) | kPick.quarter[in[4 * b + 3]]);
    }
    return b;
}

// Byte k of entry v is bit 7 - k of v: a source byte as eight pixels of 0 or 1.
struct ExpandTable {
    uint64_t e[256];
    constexpr ExpandTable() : e() {
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned k = 0; k < 8; ++k) e[v] |= uint64_t((v >> (7 - k)) & 1u) << (8 * k);
    }
};
constexpr ExpandTable kExpand;

void BuildLine(const NearestState& s, const uint8_t* in, uint8_t* out) {
    if (!s.bits) {
        if (s.gather)
            s.gather->Line(in, out);
        else
            for (size_t j = 0; j < s.entries; ++j) out[j] = in[s.column[j]];
        return;
    }
    // Most significant bit first; bits after the last pixel of a partial byte are 0.
    const size_t srcBytes = s.srcLine;
    const size_t whole = s.entries / 8;
    const size_t picked = s.bitStep ? PickBits(in, srcBytes, s.bitStep, whole, out) : 0;
    if (picked == whole && s.entries % 8 == 0) return;
    for (size_t b = 0; b < srcBytes; ++b) std::memcpy(s.expanded + 8 * b, &kExpand.e[in[b]], 8);
    const uint8_t* e = s.expanded;
    const uint32_t* t = s.column + 8 * picked;
    for (size_t b = picked; b < whole; ++b, t += 8) {
        const uint64_t x = uint64_t(e[t[0]]) | uint64_t(e[t[1]]) << 8 | uint64_t(e[t[2]]) << 16 |
                           uint64_t(e[t[3]]) << 24 | uint64_t(e[t[4]]) << 32 | uint64_t(e[t[5]]) << 40 |
                           uint64_t(e[t[6]]) << 48 | uint64_t(e[t[7]]) << 56;
        // Moves byte k's bit to bit 7 - k of the top byte.
        out[b] = static_cast<uint8_t>((x * 0x8040201008040201ull) >> 56);
    }
    if (const size_t rest = s.entries % 8) {
        unsigned v = 0;
        for (size_t k = 0; k < rest; ++k) v = (v << 1) | e[t[k]];
        out[whole] = static_cast<uint8_t>(v << (8 - rest));
    }
}
}  // namespace

void NearestScaleInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ScaleParam>(stage);
    if (const char* why = improc::ScaleRecordProblem(p)) {
        improc::RefuseStage(stage, why);
        return;
    }
    const uint32_t bpp = p.dwBitsPerPixel;
    if (bpp != 1 && (bpp == 0 || bpp % 8 != 0 || bpp > 64)) {
        improc::RefuseStage(stage, "nearest scale: depth is neither 1 bit nor whole bytes");
        return;
    }
    NearestState s{};
    s.bits = bpp == 1;
    const size_t C = s.bits ? 1 : bpp / 8;
    s.srcLine = s.bits ? (size_t(p.dwSrcWidth) + 7) / 8 : size_t(p.dwSrcWidth) * C;
    s.outLine = s.bits ? (size_t(p.dwDestWidth) + 7) / 8 : size_t(p.dwDestWidth) * C;
    s.entries = size_t(p.dwDestWidth) * C;
    auto* state = improc::NewStageState<NearestState>(stage);
    if (!state) return;
    *state = s;
    state->lineNum = p.blUseYRateFraction ? p.dwYRateFraction[1] : p.dwSrcLength;
    state->lineDen = p.blUseYRateFraction ? p.dwYRateFraction[0] : p.dwDestLength;
    state->enlarge = state->lineDen > state->lineNum;
    state->lineStep = improc::ScaleLineStep(p);
    state->column = static_cast<uint32_t*>(platform::Alloc(s.entries * sizeof(uint32_t)));
    state->kept = static_cast<uint8_t*>(platform::Alloc(s.srcLine));
    if (s.bits) state->expanded = static_cast<uint8_t*>(platform::Alloc(8 * s.srcLine));
    if (!state->column || !state->kept || (s.bits && !state->expanded)) {
        stage->lError = RZ_ERR_NO_MEMORY;
        return;
    }
    const float r = static_cast<float>(double(p.dwSrcWidth) / double(p.dwDestWidth));
    const size_t last = p.dwSrcWidth - 1;
    for (size_t i = 0; i < p.dwDestWidth; ++i) {
        size_t src = static_cast<size_t>(double(i) * double(r) + 0.5);
        // Enlarging by 2 or more would name the pixel after the last one.
        if (src > last) src = last;
        for (size_t j = 0; j < C; ++j) state->column[i * C + j] = static_cast<uint32_t>(C * src + j);
    }
    if (!s.bits && (stage->dwCpuFlags & improc::kCpuSsse3)) {
        // Without memory for the plan the table serves byte by byte.
        state->gather = improc::ByteGather::Make(state->column, s.entries, s.srcLine);
    }
    for (unsigned step : {1u, 2u, 4u}) {
        size_t i = 0;
        while (i < s.entries && state->column[i] == step * i) ++i;
        if (s.bits && i == s.entries) {
            state->bitStep = step;
            break;
        }
    }
}

void NearestScalePageStart(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<NearestState>(stage)) {
        s->totals = {};
        s->hasKept = false;
    }
}

void NearestScaleRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<NearestState>(stage)) {
        platform::Free(s->column);
        platform::Free(s->expanded);
        platform::Free(s->gather);
        platform::Free(s->kept);
        s->kept = nullptr;
        s->column = nullptr;
        s->expanded = nullptr;
        s->gather = nullptr;
    }
}

void NearestScaleProcess(ImageProcessStage* stage) {
    NearestState& s = *improc::StageState<NearestState>(stage);
    const uint64_t first = s.totals.source;  // page line of the block's first line
    const uint64_t given = s.totals.output;  // page output lines before the block
    size_t n = 0, m = 0;
    if (!improc::StartScaledBlock(stage, &s.totals, s.srcLine, s.outLine, &n, &m)) return;
    const uint64_t lines = s.totals.source;
    const uint8_t* in = stage->pIn;
    uint8_t* out = stage->pOut;
    uint64_t previous = UINT64_MAX;
    for (size_t i = 0; i < m; ++i) {
        // The count keeps every pick below the page's lines so far; the clamp is the page's
        // last line, as for a whole page.
        const uint64_t src = std::min(PickLine(s, given + i), lines - 1);
        uint8_t* o = out + i * s.outLine;
        if (src == previous) {
            std::memcpy(o, o - s.outLine, s.outLine);
        } else if (src >= first) {
            BuildLine(s, in + size_t(src - first) * s.srcLine, o);
        } else if (s.hasKept && s.keptLine == src) {
            BuildLine(s, s.kept, o);
        } else {
            // A line neither in the block nor kept: the page cannot be made (never expected).
            stage->dwOutSize = 0;
            stage->lError = RZ_ERR_OTHER;
            return;
        }
        previous = src;
    }
    // The next output line may take a line of this block (or the one kept before it).
    const uint64_t next = PickLine(s, s.totals.output);
    if (next >= lines) {
        s.hasKept = false;
    } else if (next >= first) {
        std::memcpy(s.kept, in + size_t(next - first) * s.srcLine, s.srcLine);
        s.keptLine = next;
        s.hasKept = true;
    }
}
