// Stages 33 "Horizontal Mirror", 34 "Left Right Padding" and 35 "Modify Width": each line
// reversed, padded at both ends, or brought to the application's bytes per line.
#include <algorithm>
#include <cstring>

#include "improc/byte_gather.h"
#include "improc/cpu_features.h"
#include "improc/geometry_stages.h"
#include "improc/stage_params.h"
#include "platform/alloc.h"

// With SSSE3 the stage state becomes a shuffle plan for one reversed line. Without SSSE3, or when
// the table allocation fails, Init returns without setting pState, and Process then uses the
// scalar loops.
void HorizontalMirrorInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<MirrorParam>(stage);
    size_t line = 0;
    if (p.dwPixelPerLine == 0 || p.dwBytePerPixel == 0 ||
        !improc::MulWithin(p.dwPixelPerLine, p.dwBytePerPixel, kMaxStageBlockBytes, &line)) {
        improc::RefuseStage(stage, "mirror line size out of range");
        return;
    }
    if (!(stage->dwCpuFlags & improc::kCpuSsse3)) return;
    // With SSSE3 the state is the shuffle plan of the reversed line; without memory for it the
    // stage goes on pixel by pixel.
    auto* table = static_cast<uint32_t*>(platform::Alloc(line * sizeof(uint32_t)));
    if (!table) return;
    const size_t px = p.dwBytePerPixel, n = p.dwPixelPerLine;
    // Output byte j takes the same byte of the mirrored pixel. For n = 4 and px = 3: j = 0 gives
    // 9, the first byte of the last pixel, and j = 4 gives (3 - 1) x 3 + 1 = 7. The order of bytes
    // inside a pixel is kept.
    for (size_t j = 0; j < line; ++j) table[j] = static_cast<uint32_t>((n - 1 - j / px) * px + j % px);
    // The table is freed right after Make. Process reaches the plan only through pState, and uses
    // it whenever pState is non-null.
    stage->pState = improc::ByteGather::Make(table, line, line);
    platform::Free(table);
}

void HorizontalMirrorProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<MirrorParam>(stage);
    const size_t size = stage->dwInSize;
    if (!EnsureStageOutput(stage, size)) return;
    const size_t px = p.dwBytePerPixel, n = p.dwPixelPerLine, line = n * px;
    // Only whole lines are mirrored. Init has refused a zero line size, so this division is
    // defined.
    const size_t lines = size / line;
    const auto* gather = static_cast<const improc::ByteGather*>(stage->pState);
    for (size_t li = 0; li < lines; ++li) {
        const uint8_t* in = stage->pIn + li * line;
        uint8_t* out = stage->pOut + li * line;
        if (gather) {
            gather->Line(in, out);
        } else if (px == 1) {
            for (size_t k = 0; k < n; ++k) out[k] = in[n - 1 - k];
        } else if (px == 3) {
            for (size_t k = 0; k < n; ++k) {
                const uint8_t* s = in + (n - 1 - k) * 3;
                out[3 * k] = s[0];
                out[3 * k + 1] = s[1];
                out[3 * k + 2] = s[2];
            }
        } else {
            for (size_t k = 0; k < n; ++k) std::memcpy(out + k * px, in + (n - 1 - k) * px, px);
        }
    }
    // A trailing partial line is passed on as it came, not as stale buffer bytes.
    if (size > lines * line) std::memcpy(stage->pOut + lines * line, stage->pIn + lines * line, size - lines * line);
    stage->dwOutSize = static_cast<uint32_t>(size);
}

void LeftRightPaddingInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<PaddingParam>(stage);
    // The three sizes are added in size_t. A zero source width is refused because Process divides
    // the block size by it.
    const size_t total = size_t(p.dwLeftPaddingBytes) + p.dwSourceBytesPerLine + p.dwRightPaddingBytes;
    if (p.dwSourceBytesPerLine == 0 || total > kMaxStageBlockBytes) {
        improc::RefuseStage(stage, "padding line size out of range");
    }
}

void LeftRightPaddingProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<PaddingParam>(stage);
    const size_t src = p.dwSourceBytesPerLine, left = p.dwLeftPaddingBytes, right = p.dwRightPaddingBytes;
    const size_t outLine = left + src + right;
    // A trailing partial source line is dropped, not passed on. For src = 100, left = 4, right = 6
    // and a 250-byte block, two lines give 220 output bytes and the last 50 input bytes are lost.
    const size_t lines = stage->dwInSize / src;
    if (!EnsureStageOutput(stage, lines * outLine)) return;
    for (size_t li = 0; li < lines; ++li) {
        uint8_t* out = stage->pOut + li * outLine;
        // Both padding runs use the same bPaddingValue. A zero left or right size makes its memset
        // write nothing.
        std::memset(out, p.bPaddingValue, left);
        std::memcpy(out + left, stage->pIn + li * src, src);
        std::memset(out + left + src, p.bPaddingValue, right);
    }
    stage->dwOutSize = static_cast<uint32_t>(lines * outLine);
}

void ModifyWidthInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ModifyWidthParam>(stage);
    // Both sizes come from the application's record.
    if (p.dwSrcBytesPerLine == 0 || p.dwSrcBytesPerLine > kMaxStageBlockBytes ||
        p.dwDstBytesPerLine == 0 || p.dwDstBytesPerLine > kMaxStageBlockBytes) {
        improc::RefuseStage(stage, "width change line sizes out of range");
    }
}

void ModifyWidthProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ModifyWidthParam>(stage);
    const size_t src = p.dwSrcBytesPerLine, dst = p.dwDstBytesPerLine;
    // As with padding, input bytes after the last whole source line give no output.
    const size_t lines = stage->dwInSize / src;
    // lines * dst stays far inside size_t; EnsureStageOutput refuses what is too large.
    if (!EnsureStageOutput(stage, lines * dst)) return;
    // Each line keeps its first min(src, dst) bytes. For src = 100 and dst = 120, 20 padding bytes
    // follow. For dst = 80, the last 20 source bytes of the line are dropped.
    const size_t copy = std::min(src, dst);
    for (size_t li = 0; li < lines; ++li) {
        uint8_t* out = stage->pOut + li * dst;
        std::memcpy(out, stage->pIn + li * src, copy);
        if (dst > copy) std::memset(out + copy, p.bPaddingValue, dst - copy);
    }
    stage->dwOutSize = static_cast<uint32_t>(lines * dst);
}
