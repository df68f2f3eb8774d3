// StageTraceFieldsOf: one row per record layout, with the stage ids that share it.
#include "improc/stage_trace_fields.h"

#include <cstddef>
#include <initializer_list>

#include "improc/stage_ids.h"
#include "improc/stage_params.h"

namespace {
using K = TraceFieldKind;

// The member name becomes the label, and its offset is stored as uint16_t; the largest record,
// 1064 bytes, fits in that type.
#define FIELD(Record, field, kind) {#field, static_cast<uint16_t>(offsetof(Record, field)), kind}
// An array element sits at the member's offset plus index times the element size: dwSkipLines[2]
// is at 4 + 2 * 4 = 12, and bSectionOrder[3] is at 27 + 3 = 30.
#define FIELD_AT(Record, name, member, index, kind) \
    {name, static_cast<uint16_t>(offsetof(Record, member) + (index) * sizeof(Record::member[0])), kind}

constexpr StageTraceField kPixel[] = {FIELD(PixelParam, Pixel, K::Int32)};
// ColorFilter is read as a single byte at offset 32.
constexpr StageTraceField kColorToGray[] = {
    FIELD(ColorToGrayParam, Pixel, K::Int32),       FIELD(ColorToGrayParam, CofficientR, K::Real),
    FIELD(ColorToGrayParam, CofficientG, K::Real),  FIELD(ColorToGrayParam, CofficientB, K::Real),
    FIELD(ColorToGrayParam, ColorFilter, K::Byte)};
constexpr StageTraceField kLineart[] = {FIELD(LineartParam, Pixel, K::Int32), FIELD(LineartParam, bThreshold, K::Byte)};
// The 64-byte custom table is not traced, only the flag and the index.
constexpr StageTraceField kHalftone[] = {FIELD(HalftoneParam, Pixel, K::Int32),
                                         FIELD(HalftoneParam, blCustomHalftoneTable, K::Byte),
                                         FIELD(HalftoneParam, bTableIndex, K::Byte)};
// Ids 16 and 29 share this layout, and the gamma table is not traced.
constexpr StageTraceField kYccToColor[] = {
    FIELD(YccToColorParam, Pixel, K::Int32),     FIELD(YccToColorParam, fYCCRPart, K::Real),
    FIELD(YccToColorParam, fYCCGPart, K::Real),  FIELD(YccToColorParam, fYCCBPart, K::Real),
    FIELD(YccToColorParam, blApplyGamma, K::Byte)};
constexpr StageTraceField kColorToYcc[] = {
    FIELD(ColorToYccParam, Pixel, K::Int32), FIELD(ColorToYccParam, fYCCRPart, K::Real),
    FIELD(ColorToYccParam, fYCCGPart, K::Real), FIELD(ColorToYccParam, fYCCBPart, K::Real)};
// dwYRateFraction is one Fraction entry that prints both words at offsets 16 and 20.
// blUseYRateFraction is not listed, so the trace does not show which line count applies.
constexpr StageTraceField kScale[] = {
    FIELD(ScaleParam, dwSrcWidth, K::Int32),          FIELD(ScaleParam, dwSrcLength, K::Int32),
    FIELD(ScaleParam, dwDestWidth, K::Int32),         FIELD(ScaleParam, dwDestLength, K::Int32),
    FIELD(ScaleParam, dwYRateFraction, K::Fraction),  FIELD(ScaleParam, dwBitsPerPixel, K::Int32)};
// bBitsPerPixel is not traced.
constexpr StageTraceField kCutImage[] = {
    FIELD(CutImageParam, Pixel, K::Int32),      FIELD(CutImageParam, blColor, K::Byte),
    FIELD(CutImageParam, blDelayCutTop, K::Byte), FIELD(CutImageParam, dwCutLeft, K::Int32),
    FIELD(CutImageParam, dwCutRight, K::Int32), FIELD(CutImageParam, dwCutTop, K::Int32)};
// Ids 24, 25 and 27 are traced with the first fields of CutImageParam.
constexpr StageTraceField kCutHead[] = {FIELD(CutImageParam, Pixel, K::Int32), FIELD(CutImageParam, blColor, K::Byte)};
constexpr StageTraceField kLineDifference[] = {
    FIELD(LineDifferenceParam, Pixel, K::Int32),
    FIELD_AT(LineDifferenceParam, "dwSkipLines[0]", dwSkipLines, 0, K::Int32),
    FIELD_AT(LineDifferenceParam, "dwSkipLines[1]", dwSkipLines, 1, K::Int32),
    FIELD_AT(LineDifferenceParam, "dwSkipLines[2]", dwSkipLines, 2, K::Int32)};
// Only the flag is traced, not the 256-byte table.
constexpr StageTraceField kTrueGray[] = {FIELD(TrueGrayParam, Pixel, K::Int32),
                                         FIELD(TrueGrayParam, blApplyGamma, K::Byte)};
// Lines print in list order rather than layout order, so dwResolution appears last here.
constexpr StageTraceField kCisPack[] = {
    FIELD(CisPackParam, dwLeft, K::Int32),        FIELD(CisPackParam, dwPixels, K::Int32),
    FIELD(CisPackParam, dwPixelSize, K::Int32),   FIELD(CisPackParam, dwResolution, K::Int32),
    FIELD(CisPackParam, blReverse, K::Byte)};
// The section order prints before the cut bytes, even though it follows them in the record.
constexpr StageTraceField kRgbCisPack[] = {
    FIELD(RgbCisPackParam, dwPixelsPerSection, K::Int32),
    FIELD(RgbCisPackParam, dwBytesPerPixel, K::Int32),
    FIELD(RgbCisPackParam, dwLeft, K::Int32),
    FIELD(RgbCisPackParam, dwPixels, K::Int32),
    FIELD(RgbCisPackParam, blReverse, K::Byte),
    FIELD(RgbCisPackParam, blNotReorderSection, K::Byte),
    FIELD(RgbCisPackParam, blNotCutUnUsedPixels, K::Byte),
    FIELD_AT(RgbCisPackParam, "bSectionOrder[0]", bSectionOrder, 0, K::Byte),
    FIELD_AT(RgbCisPackParam, "bSectionOrder[1]", bSectionOrder, 1, K::Byte),
    FIELD_AT(RgbCisPackParam, "bSectionOrder[2]", bSectionOrder, 2, K::Byte),
    FIELD_AT(RgbCisPackParam, "bSectionOrder[3]", bSectionOrder, 3, K::Byte),
    FIELD(RgbCisPackParam, bCutSection0Left, K::Byte),
    FIELD(RgbCisPackParam, bCutSection0Right, K::Byte),
    FIELD(RgbCisPackParam, bCutSection1Left, K::Byte),
    FIELD(RgbCisPackParam, bCutSection1Right, K::Byte),
    FIELD(RgbCisPackParam, bCutSection2Left, K::Byte),
    FIELD(RgbCisPackParam, bCutSection2Right, K::Byte),
    FIELD(RgbCisPackParam, bCutSection3Left, K::Byte),
    FIELD(RgbCisPackParam, bCutSection3Right, K::Byte)};
constexpr StageTraceField kMirror[] = {FIELD(MirrorParam, dwPixelPerLine, K::Int32),
                                       FIELD(MirrorParam, dwBytePerPixel, K::Int32)};
constexpr StageTraceField kPadding[] = {
    FIELD(PaddingParam, dwSourceBytesPerLine, K::Int32), FIELD(PaddingParam, dwLeftPaddingBytes, K::Int32),
    FIELD(PaddingParam, dwRightPaddingBytes, K::Int32), FIELD(PaddingParam, bPaddingValue, K::Byte)};
constexpr StageTraceField kModifyWidth[] = {FIELD(ModifyWidthParam, dwSrcBytesPerLine, K::Int32),
                                            FIELD(ModifyWidthParam, dwDstBytesPerLine, K::Int32),
                                            FIELD(ModifyWidthParam, bPaddingValue, K::Byte)};
#undef FIELD
#undef FIELD_AT

// An id listed in two rows would only ever get the first one.
struct Row {
    std::initializer_list<uint32_t> ids;
    StageTraceFieldList fields;
};

// N is deduced from the array itself, so the count cannot drift from the field list.
template <size_t N>
constexpr StageTraceFieldList List(const StageTraceField (&f)[N]) {
    return {f, N};
}

// Id 28 and ids without a name have no row.
const Row kRows[] = {
    {{1, 4, 7, 8, 9, 10, 11, 12, 15, 18, 26, kStageNoProcessing}, List(kPixel)},
    {{2, 3, 5, 6}, List(kColorToGray)},
    {{13}, List(kLineart)},
    {{14}, List(kHalftone)},
    {{16, 29}, List(kYccToColor)},
    {{17}, List(kColorToYcc)},
    {{19, 20, 21}, List(kScale)},
    {{22}, List(kCutImage)},
    {{23}, List(kLineDifference)},
    {{24, 25, 27}, List(kCutHead)},
    {{30}, List(kTrueGray)},
    {{31}, List(kCisPack)},
    {{32}, List(kRgbCisPack)},
    {{33}, List(kMirror)},
    {{34}, List(kPadding)},
    {{35}, List(kModifyWidth)},
};
}  // namespace

// The search walks rows, then ids, and the first match wins. An unknown id gives {nullptr, 0}, so
// the field loop in TraceRecord runs zero times.
StageTraceFieldList StageTraceFieldsOf(uint32_t stageId) {
    for (const Row& row : kRows)
        for (uint32_t id : row.ids)
            if (id == stageId) return row.fields;
    return {nullptr, 0};
}
