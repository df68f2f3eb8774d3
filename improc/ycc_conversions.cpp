// Stages 16, 17, 29 and 30: 24-bit colour to and from the two luminance/chroma layouts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "improc/cpu_features.h"
#include "improc/stage_params.h"
#include "improc/ycc_kernels.h"
#include "improc/ycc_stages.h"

namespace {
// Decoding constants over the divisor 2000, and the final map of each colour: lut[c][v + 256]
// is v clamped to 0 .. 255 and then through the gamma table (v from -256 to 511).
struct YccDecodeState {
    int32_t kR, kGr, kGb, kB;
    uint8_t lut[3][768];
    int16_t shiftR[256];  // ChromaShift(kR * (Cr - 128)) by the Cr byte
    int16_t shiftB[256];  // ChromaShift(kB * (Cb - 128)) by the Cb byte
    // The vector twins: none (0, with gamma tables or constants they cannot take), SSSE3, AVX2.
    enum class Twin : uint8_t { kNone, kSsse3, kAvx2 } twin;
    improc::YccDecodeConstants k16;
};

// Chroma shifts beyond this push every luminance out of 0 .. 255.
constexpr int kShiftLimit = 256;

constexpr int32_t kDivisor = 2000;

int ChromaShift(int32_t product);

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
    if (!s) return;  // no memory (-2006), like every set-up allocation
    const double kr = p.fYCCRPart, kg = p.fYCCGPart, kb = p.fYCCBPart;
    s->kR = static_cast<int32_t>((2.0 - 2.0 * kr) * 2000.0);
    s->kGr = static_cast<int32_t>((kr - kr * kr) * -2.0 / kg * 2000.0);
    s->kGb = static_cast<int32_t>((kb - kb * kb) * -2.0 / kg * 2000.0);
    s->kB = static_cast<int32_t>((2.0 - 2.0 * kb) * 2000.0);
    s->twin = YccDecodeState::Twin::kNone;
    if (!p.blApplyGamma && improc::YccTwinsServe(s->kR, s->kGr, s->kGb, s->kB)) {
        if (stage->dwCpuFlags & improc::kCpuAvx2)
            s->twin = YccDecodeState::Twin::kAvx2;
        else if (stage->dwCpuFlags & improc::kCpuSsse3)
            s->twin = YccDecodeState::Twin::kSsse3;
    }
    s->k16 = {int16_t(s->kR), int16_t(s->kGr), int16_t(s->kGb), int16_t(s->kB)};
    for (int v = 0; v < 256; ++v) {
        s->shiftR[v] = static_cast<int16_t>(ChromaShift(s->kR * (v - 128)));
        s->shiftB[v] = static_cast<int16_t>(ChromaShift(s->kB * (v - 128)));
    }
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 768; ++i) {
            const int v = std::clamp(i - kShiftLimit, 0, 255);
            s->lut[c][i] = p.blApplyGamma ? p.bYccGammaTable[c + 1][v] : uint8_t(v);
        }
    }
}

// (2000 Y + k c) / 2000 truncated and then clamped to 0 .. 255 equals Y + floor(k c / 2000)
// clamped: the two divisions differ only where the result is negative, which clamps to 0.
int ChromaShift(int32_t product) {
    const int32_t q = product >= 0 ? product / kDivisor : -((-product + kDivisor - 1) / kDivisor);
    return std::clamp(q, -kShiftLimit, kShiftLimit);
}

// The state's constants held by value, so that the byte stores of a block do not make the
// compiler read them again for every pixel.
struct Decoder {
    struct Shift {
        int r, g, b;
    };
    int32_t kGr, kGb;
    const int16_t* shiftR;
    const int16_t* shiftB;
    const uint8_t* lut[3];  // at the entry of v = 0
    explicit Decoder(const YccDecodeState& s)
        : kGr(s.kGr), kGb(s.kGb), shiftR(s.shiftR), shiftB(s.shiftB),
          lut{s.lut[0] + kShiftLimit, s.lut[1] + kShiftLimit, s.lut[2] + kShiftLimit} {}

    // The shifts of a chroma pair (the bytes, with their bias), once for the pixels sharing it.
    Shift For(int crByte, int cbByte) const {
        return {shiftR[crByte], ChromaShift(kGr * (crByte - 128) + kGb * (cbByte - 128)), shiftB[cbByte]};
    }
    void operator()(int y, const Shift& d, uint8_t* rgb) const {
        rgb[0] = lut[0][y + d.r];
        rgb[1] = lut[1][y + d.g];
        rgb[2] = lut[2][y + d.b];
    }
};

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
void EncodeRow(const ColorToYccParam& p, const uint8_t* a, const uint8_t* b, uint8_t* out,
               improc::Q7EncodeBlocksFn blocks) {
    const size_t done =
        blocks ? blocks(a, b, p.Pixel / 2, p.fYCCRPart, p.fYCCGPart, p.fYCCBPart, out) : 0;
    for (size_t i = done; i < p.Pixel / 2; ++i) {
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
    const Decoder Decode(s);
    // Whole block rows only: half a row holds neither line whole.
    const size_t rows = stage->dwInSize / (3 * P);
    if (!EnsureStageOutput(stage, rows * 6 * P)) return;
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* in = stage->pIn + r * 3 * P;
        uint8_t* top = stage->pOut + r * 6 * P;
        uint8_t* bottom = top + 3 * P;
        const size_t done = s.twin == YccDecodeState::Twin::kAvx2    ? improc::Q7BlocksAvx2(in, P / 2, s.k16, top, bottom)
                            : s.twin == YccDecodeState::Twin::kSsse3 ? improc::Q7BlocksSsse3(in, P / 2, s.k16, top, bottom)
                                                                      : 0;
        for (size_t i = done; i < P / 2; ++i) {
            const uint8_t* b = in + 6 * i;
            const Decoder::Shift d = Decode.For(b[4], b[5]);
            Decode(b[0], d, top + 6 * i);
            Decode(b[1], d, bottom + 6 * i);
            Decode(b[2], d, top + 6 * i + 3);
            Decode(b[3], d, bottom + 6 * i + 3);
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
    const improc::Q7EncodeBlocksFn blocks = improc::SelectQ7EncodeBlocks(stage->dwCpuFlags);
    for (size_t k = 0; k < pairs; ++k) {
        const uint8_t* a = stage->pIn + 2 * k * line;
        EncodeRow(p, a, a + line, stage->pOut + k * line, blocks);
    }
    const size_t written = pairs * line;
    if (size > written) {
        if (lines % 2) {
            const uint8_t* last = stage->pIn + 2 * pairs * line;
            EncodeRow(p, last, last, stage->pOut + written, blocks);
        } else {
            std::memset(stage->pOut + written, 0, size - written);
        }
    }
    stage->dwOutSize = static_cast<uint32_t>(size);
}

void HarrowYcc422ToC24Process(ImageProcessStage* stage) {
    const size_t P = improc::StageParam<YccToColorParam>(stage).Pixel;
    const YccDecodeState& s = *improc::StageState<YccDecodeState>(stage);
    const Decoder Decode(s);
    const size_t pairs = stage->dwInSize / P / 4;
    if (!EnsureStageOutput(stage, pairs * 6 * P)) return;
    for (size_t k = 0; k < pairs; ++k) {
        const uint8_t* y1 = stage->pIn + 4 * k * P;
        const uint8_t* y2 = y1 + P;
        const uint8_t* cbPlane = y2 + P;
        const uint8_t* crPlane = cbPlane + P;
        uint8_t* first = stage->pOut + 6 * k * P;
        uint8_t* second = first + 3 * P;
        const size_t done =
            s.twin == YccDecodeState::Twin::kAvx2    ? improc::HarrowColumnsAvx2(y1, y2, cbPlane, crPlane, P, s.k16, first, second)
            : s.twin == YccDecodeState::Twin::kSsse3 ? improc::HarrowColumnsSsse3(y1, y2, cbPlane, crPlane, P, s.k16, first, second)
                                                      : 0;
        for (size_t x = done; x < P; ++x) {
            const Decoder::Shift d = Decode.For(crPlane[x], cbPlane[x]);
            Decode(y1[x], d, first + 3 * x);
            Decode(y2[x], d, second + 3 * x);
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
