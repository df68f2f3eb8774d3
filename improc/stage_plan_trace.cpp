#include "improc/stage_plan_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/debug_print.h"
#include "improc/stage_ids.h"
#include "improc/stage_names.h"
#include "improc/stage_params.h"

namespace improc {
namespace {
StageTraceSink g_sink = nullptr;
void* g_sinkContext = nullptr;

class TraceWriter {
public:
    explicit TraceWriter(int32_t level) : level_(level) {}

    void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[160];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        if (g_sink)
            g_sink(g_sinkContext, text);
        else
            DebugPrint(static_cast<uint32_t>(level_), "%s", text);
    }
    // Record fields print as the trace has always shown them: 32-bit values signed.
    void U32(const char* name, uint32_t v) { Line(" -> %s : %d", name, static_cast<int32_t>(v)); }
    void U8(const char* name, uint8_t v) { Line(" -> %s : %d", name, v); }
    void F64(const char* name, double v) { Line(" -> %s : %.3f", name, v); }

private:
    int32_t level_;
};

// Reads exactly sizeof(T) bytes of the record, whatever its alignment.
template <class T>
T Read(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The head that ids 24, 25 and 27 are traced with (the first fields of CutImageParam).
struct CutHead {
    uint8_t blColor;
    uint8_t blDelayCutTop;
    uint32_t Pixel;
};

void TraceRecord(TraceWriter& w, uint32_t id, const void* p) {
    switch (id) {
        case 1: case 4: case 7: case 8: case 9: case 10: case 11: case 12: case 15: case 18:
        case 26: case kStageNoProcessing: {
            w.U32("Pixel", Read<PixelParam>(p).Pixel);
            break;
        }
        case 2: case 3: case 5: case 6: {
            const auto r = Read<ColorToGrayParam>(p);
            w.U32("Pixel", r.Pixel);
            w.F64("CofficientR", r.CofficientR);
            w.F64("CofficientG", r.CofficientG);
            w.F64("CofficientB", r.CofficientB);
            w.U8("ColorFilter", r.ColorFilter);
            break;
        }
        case 13: {
            const auto r = Read<LineartParam>(p);
            w.U32("Pixel", r.Pixel);
            w.U8("bThreshold", r.bThreshold);
            break;
        }
        case 14: {
            const auto r = Read<HalftoneParam>(p);
            w.U32("Pixel", r.Pixel);
            w.U8("blCustomHalftoneTable", r.blCustomHalftoneTable);
            w.U8("bTableIndex", r.bTableIndex);
            break;
        }
        case 16: case 29: {
            const auto r = Read<YccToColorParam>(p);
            w.U32("Pixel", r.Pixel);
            w.F64("fYCCRPart", r.fYCCRPart);
            w.F64("fYCCGPart", r.fYCCGPart);
            w.F64("fYCCBPart", r.fYCCBPart);
            w.U8("blApplyGamma", r.blApplyGamma);
            break;
        }
        case 17: {
            const auto r = Read<ColorToYccParam>(p);
            w.U32("Pixel", r.Pixel);
            w.F64("fYCCRPart", r.fYCCRPart);
            w.F64("fYCCGPart", r.fYCCGPart);
            w.F64("fYCCBPart", r.fYCCBPart);
            break;
        }
        case 19: case 20: case 21: {
            const auto r = Read<ScaleParam>(p);
            w.U32("dwSrcWidth", r.dwSrcWidth);
            w.U32("dwSrcLength", r.dwSrcLength);
            w.U32("dwDestWidth", r.dwDestWidth);
            w.U32("dwDestLength", r.dwDestLength);
            w.Line(" -> dwYRateFraction : %d/%d", static_cast<int32_t>(r.dwYRateFraction[0]),
                   static_cast<int32_t>(r.dwYRateFraction[1]));
            w.U32("dwBitsPerPixel", r.dwBitsPerPixel);
            break;
        }
        case 22: {
            const auto r = Read<CutImageParam>(p);
            w.U32("Pixel", r.Pixel);
            w.U8("blColor", r.blColor);
            w.U8("blDelayCutTop", r.blDelayCutTop);
            w.U32("dwCutLeft", r.dwCutLeft);
            w.U32("dwCutRight", r.dwCutRight);
            w.U32("dwCutTop", r.dwCutTop);
            break;
        }
        case 23: {
            const auto r = Read<LineDifferenceParam>(p);
            w.U32("Pixel", r.Pixel);
            w.U32("dwSkipLines[0]", r.dwSkipLines[0]);
            w.U32("dwSkipLines[1]", r.dwSkipLines[1]);
            w.U32("dwSkipLines[2]", r.dwSkipLines[2]);
            break;
        }
        case 24: case 25: case 27: {
            const auto r = Read<CutHead>(p);
            w.U32("Pixel", r.Pixel);
            w.U8("blColor", r.blColor);
            break;
        }
        case 30: {
            const auto r = Read<TrueGrayParam>(p);
            w.U32("Pixel", r.Pixel);
            w.U8("blApplyGamma", r.blApplyGamma);
            break;
        }
        case 31: {
            const auto r = Read<CisPackParam>(p);
            w.U32("dwLeft", r.dwLeft);
            w.U32("dwPixels", r.dwPixels);
            w.U32("dwPixelSize", r.dwPixelSize);
            w.U32("dwResolution", r.dwResolution);
            w.U8("blReverse", r.blReverse);
            break;
        }
        case 32: {
            const auto r = Read<RgbCisPackParam>(p);
            w.U32("dwPixelsPerSection", r.dwPixelsPerSection);
            w.U32("dwBytesPerPixel", r.dwBytesPerPixel);
            w.U32("dwLeft", r.dwLeft);
            w.U32("dwPixels", r.dwPixels);
            w.U8("blReverse", r.blReverse);
            w.U8("blNotReorderSection", r.blNotReorderSection);
            w.U8("blNotCutUnUsedPixels", r.blNotCutUnUsedPixels);
            w.U8("bSectionOrder[0]", r.bSectionOrder[0]);
            w.U8("bSectionOrder[1]", r.bSectionOrder[1]);
            w.U8("bSectionOrder[2]", r.bSectionOrder[2]);
            w.U8("bSectionOrder[3]", r.bSectionOrder[3]);
            w.U8("bCutSection0Left", r.bCutSection0Left);
            w.U8("bCutSection0Right", r.bCutSection0Right);
            w.U8("bCutSection1Left", r.bCutSection1Left);
            w.U8("bCutSection1Right", r.bCutSection1Right);
            w.U8("bCutSection2Left", r.bCutSection2Left);
            w.U8("bCutSection2Right", r.bCutSection2Right);
            w.U8("bCutSection3Left", r.bCutSection3Left);
            w.U8("bCutSection3Right", r.bCutSection3Right);
            break;
        }
        case 33: {
            const auto r = Read<MirrorParam>(p);
            w.U32("dwPixelPerLine", r.dwPixelPerLine);
            w.U32("dwBytePerPixel", r.dwBytePerPixel);
            break;
        }
        case 34: {
            const auto r = Read<PaddingParam>(p);
            w.U32("dwSourceBytesPerLine", r.dwSourceBytesPerLine);
            w.U32("dwLeftPaddingBytes", r.dwLeftPaddingBytes);
            w.U32("dwRightPaddingBytes", r.dwRightPaddingBytes);
            w.U8("bPaddingValue", r.bPaddingValue);
            break;
        }
        case 35: {
            const auto r = Read<ModifyWidthParam>(p);
            w.U32("dwSrcBytesPerLine", r.dwSrcBytesPerLine);
            w.U32("dwDstBytesPerLine", r.dwDstBytesPerLine);
            w.U8("bPaddingValue", r.bPaddingValue);
            break;
        }
        default:  // 28 and ids without a name: no field lines
            break;
    }
}
}  // namespace

ScopedStageTraceSink::ScopedStageTraceSink(StageTraceSink sink, void* context)
    : previousSink_(g_sink), previousContext_(g_sinkContext) {
    g_sink = sink;
    g_sinkContext = context;
}

ScopedStageTraceSink::~ScopedStageTraceSink() {
    g_sink = previousSink_;
    g_sinkContext = previousContext_;
}
}  // namespace improc

void DumpImageProcessStages(int32_t level, uint32_t count, const StageDescriptor* list) {
    if (level < 0 || !DebugEnabled(static_cast<uint32_t>(level)) || !list) return;
    improc::TraceWriter w(level);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view name = StageName(list[i].StageId);
        if (name.empty()) {
            w.Line("ImageProcess Stage %d : ?", static_cast<int32_t>(i));
            continue;
        }
        w.Line("ImageProcess Stage %d : %.*s", static_cast<int32_t>(i), static_cast<int>(name.size()),
               name.data());
        if (list[i].pParam) improc::TraceRecord(w, list[i].StageId, list[i].pParam);
    }
}
