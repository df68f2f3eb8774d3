// Stages 16, 17, 29 and 30: 24-bit colour to and from the two luminance/chroma layouts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "improc/stage_params.h"
#include "improc/ycc_stages.h"

namespace {
// Decoding constants over the divisor 2000, and the final map of each colour (clamp, gamma).
struct YccDecodeState {
    int32_t kR, kGr, kGb, kB;
    uint8_t map[3][256];
};

constexpr int32_t kDivisor = 2000;

bool PartsUsable(double kr, double kg, double kb) {
    // Written so that NaN fails too; the bounds keep every divisor and constant in range.
    return kr >= 0.0 && kr <= 0.999 && kb >= 0.0 && kb <= 0.999 && kg >= 0.001 && kg <= 1.0;
}

bool PixelUsable(uint32_t pixel) { return pixel >= 2 && pixel % 2 == 0 && pixel <= kMaxStageBlockBytes / 8; }

void DecodeInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<YccToColorParam>(stage);
    if (!PixelUsable(p.Pixel)) {
        improc::RefuseStage(stage, "YCC: pixels per line must be even and at least 2");
        return;
    }
    if (!PartsUsable(p.fYCCRPart, p.fYCCGPart, p.fYCCBPart)) {
        improc::RefuseStage(stage, "YCC: luminance parts out of range");
        return;
    }
    auto* s = improc::NewStageState<YccDecodeState>(stage);
    if (!s) {
        stage->lError = 123;  // the set-up failure code these stages report
        return;
    }
    const double kr = p.fYCCRPart, kg = p.fYCCGPart, kb = p.fYCCBPart;
    s->kR = static_cast<int32_t>((2.0 - 2.0 * kr) * 2000.0);
    s->kGr = static_cast<int32_t>((kr - kr * kr) * -2.0 / kg * 2000.0);
    s->kGb = static_cast<int32_t>((kb - kb * kb) * -2.0 / kg * 2000.0);
    s->kB = static_cast<int32_t>((2.0 - 2.0 * kb) * 2000.0);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) s->map[c][v] = p.blApplyGamma ? p.bYccGammaTable[c + 1][v] : uint8_t(v);
}

inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One pixel from its luminance and the pair's chroma (both without bias).
inline void Decode(const YccDecodeState& s, int y, int cr, int cb, uint8_t* rgb) {
    const int32_t base = kDivisor * y;
    rgb[0] = s.map[0][Clamp((base + s.kR * cr) / kDivisor)];
    rgb[1] = s.map[1][Clamp((base + s.kGr * cr + s.kGb * cb) / kDivisor)];
    rgb[2] = s.map[2][Clamp((base + s.kB * cb) / kDivisor)];
}

// Y, Cr and Cb of one pixel, Cr and Cb less 128 and unclamped.
void RgbToYccPixel(const ColorToYccParam& p, const uint8_t* rgb, int32_t out[3]) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double y = g * p.fYCCGPart + r * p.fYCCRPart + b * p.fYCCBPart;
    const double cr = (r - y) / (2.0 - 2.0 * p.fYCCRPart) - 128.0;
    const double cb = (b - y) / (2.0 - 2.0 * p.fYCCBPart) - 128.0;
    out[0] = static_cast<int32_t>(std::clamp(y, 0.0, 255.0));
    out[1] = static_cast<int32_t>(cr);
    out[2] = static_cast<int32_t>(cb);
}

// One block row (6 * Pixel / 2 bytes) from lines a and b.
void EncodeRow(const ColorToYccParam& p, const uint8_t* a, const uint8_t* b, uint8_t* out) {
    for (size_t i = 0; i < p.Pixel / 2; ++i) {
        int32_t v[4][3];
        RgbToYccPixel(p, a + 6 * i, v[0]);
        RgbToYccPixel(p, b + 6 * i, v[1]);
        RgbToYccPixel(p, a + 6 * i + 3, v[2]);
        RgbToYccPixel(p, b + 6 * i + 3, v[3]);
        uint8_t* o = out + 6 * i;
        for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>(v[k][0]);
        o[4] = static_cast<uint8_t>((v[0][1] + v[1][1] + v[2][1] + v[3][1]) / 4);
        o[5] = static_cast<uint8_t>((v[0][2] + v[1][2] + v[2][2] + v[3][2]) / 4);
    }
}
}  // namespace

void Q7YccToColor24Init(ImageProcessStage* stage) { DecodeInit(stage); }
void HarrowYcc422ToC24Init(ImageProcessStage* stage) { DecodeInit(stage); }

void Q7YccToColor24Process(ImageProcessStage* stage) {
    const size_t P = improc::StageParam<YccToColorParam>(stage).Pixel;
    const YccDecodeState& s = *improc::StageState<YccDecodeState>(stage);
    // Whole block rows only: half a row holds neither line whole.
    const size_t rows = stage->dwInSize / (3 * P);
    if (!EnsureStageOutput(stage, rows * 6 * P)) return;
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* in = stage->pIn + r * 3 * P;
        uint8_t* top = stage->pOut + r * 6 * P;
        uint8_t* bottom = top + 3 * P;
        for (size_t i = 0; i < P / 2; ++i) {
            const uint8_t* b = in + 6 * i;
            const int cr = b[4] - 128, cb = b[5] - 128;
            Decode(s, b[0], cr, cb, top + 6 * i);
            Decode(s, b[1], cr, cb, bottom + 6 * i);
            Decode(s, b[2], cr, cb, top + 6 * i + 3);
            Decode(s, b[3], cr, cb, bottom + 6 * i + 3);
        }
    }
    stage->dwOutSize = static_cast<uint32_t>(rows * 6 * P);
}

void Color24ToQ7YccInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ColorToYccParam>(stage);
    if (!PixelUsable(p.Pixel)) {
        improc::RefuseStage(stage, "YCC: pixels per line must be even and at least 2");
    } else if (!PartsUsable(p.fYCCRPart, p.fYCCGPart, p.fYCCBPart)) {
        improc::RefuseStage(stage, "YCC: luminance parts out of range");
    }
}

void Color24ToQ7YccProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ColorToYccParam>(stage);
    const size_t line = 3 * size_t(p.Pixel);
    const size_t size = stage->dwInSize / 2;
    const size_t lines = stage->dwInSize / line;
    const size_t pairs = lines / 2;
    // The block row of an odd last line paired with itself: its first half fills the rest.
    if (!EnsureStageOutput(stage, std::max(size, pairs * line + line))) return;
    for (size_t k = 0; k < pairs; ++k) {
        const uint8_t* a = stage->pIn + 2 * k * line;
        EncodeRow(p, a, a + line, stage->pOut + k * line);
    }
    const size_t written = pairs * line;
    if (size > written) {
        if (lines % 2) {
            const uint8_t* last = stage->pIn + 2 * pairs * line;
            EncodeRow(p, last, last, stage->pOut + written);
        } else {
            std::memset(stage->pOut + written, 0, size - written);
        }
    }
    stage->dwOutSize = static_cast<uint32_t>(size);
}

void HarrowYcc422ToC24Process(ImageProcessStage* stage) {
    const size_t P = improc::StageParam<YccToColorParam>(stage).Pixel;
    const YccDecodeState& s = *improc::StageState<YccDecodeState>(stage);
    const size_t pairs = stage->dwInSize / P / 4;
    if (!EnsureStageOutput(stage, pairs * 6 * P)) return;
    for (size_t k = 0; k < pairs; ++k) {
        const uint8_t* y1 = stage->pIn + 4 * k * P;
        const uint8_t* y2 = y1 + P;
        const uint8_t* cbPlane = y2 + P;
        const uint8_t* crPlane = cbPlane + P;
        uint8_t* first = stage->pOut + 6 * k * P;
        uint8_t* second = first + 3 * P;
        for (size_t x = 0; x < P; ++x) {
            const int cr = crPlane[x] - 128, cb = cbPlane[x] - 128;
            Decode(s, y1[x], cr, cb, first + 3 * x);
            Decode(s, y2[x], cr, cb, second + 3 * x);
        }
    }
    stage->dwOutSize = static_cast<uint32_t>(pairs * 6 * P);
}

void HarrowYcc422ToTrueGrayInit(ImageProcessStage* stage) {
    if (!PixelUsable(improc::StageParam<TrueGrayParam>(stage).Pixel))
        improc::RefuseStage(stage, "YCC: pixels per line must be even and at least 2");
}

void HarrowYcc422ToTrueGrayProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<TrueGrayParam>(stage);
    const size_t P = p.Pixel;
    const size_t pairs = stage->dwInSize / P / 4;
    if (!EnsureStageOutput(stage, pairs * 2 * P)) return;
    for (size_t k = 0; k < pairs; ++k) {
        const uint8_t* in = stage->pIn + 4 * k * P;
        uint8_t* out = stage->pOut + 2 * k * P;
        if (p.blApplyGamma) {
            for (size_t x = 0; x < 2 * P; ++x) out[x] = p.bGrayGammaTable[in[x]];
        } else {
            std::memcpy(out, in, 2 * P);
        }
    }
    stage->dwOutSize = static_cast<uint32_t>(pairs * 2 * P);
}
