// The stage-plan trace: one name line per stage and its record's fields in the traced order.
#include <algorithm>
#include <string>

#include "core/debug_print.h"
#include "improc/stage_ids.h"
#include "improc/stage_names.h"
#include "improc/stage_plan_trace.h"
#include "improc/stage_table.h"
#include "improc/stage_trace_fields.h"
#include "stage_test_util.h"

namespace {

// The highest stage id the name table names (No Processing, 0xfffe, aside): ids are numbered
// from 1 without a gap, so the next one has no stage yet.
uint32_t HighestNamedStage() {
    // Starts at 0, so a table that names only No Processing gives 0.
    uint32_t highest = 0;
    // Walks the name table up to its kStageTableEnd row.
    for (const StageNameEntry* e = ImageProcessStageNames; e->StageId != kStageTableEnd; ++e)
        if (e->StageId != kStageNoProcessing) highest = std::max(highest, e->StageId);
    return highest;
}

// Traces a one-stage list at the configured level and returns the captured lines; the capture ends
// when the function returns.
Lines Trace(uint32_t id, const void* record) {
    TraceCapture cap;
    StageDescriptor d{id, record};
    DumpImageProcessStages(On(), 1, &d);
    return cap.lines;
}

TEST(StagePlanTrace, RecordFieldsInTracedOrder) {
    // Stage ids are written here as numbers, 6 being Color 24 to Gray 8; doubles print with three
    // decimals.
    const ColorToGrayParam gray{1700, 0.212671, 0.71516, 0.072169, 2};
    EXPECT_EQ(Trace(6, &gray), (Lines{"ImageProcess Stage 0 : Color 24 to Gray 8", " -> Pixel : 1700",
                                      " -> CofficientR : 0.213", " -> CofficientG : 0.715",
                                      " -> CofficientB : 0.072", " -> ColorFilter : 2"}));

    const LineartParam lineart{2552, 128};
    EXPECT_EQ(Trace(13, &lineart),
              (Lines{"ImageProcess Stage 0 : Gray 8 to Lineart", " -> Pixel : 2552", " -> bThreshold : 128"}));

    // The halftone table member, left empty, has no line.
    const HalftoneParam halftone{1700, 0, 4, {}};
    EXPECT_EQ(Trace(14, &halftone), (Lines{"ImageProcess Stage 0 : Gray 8 to Halftone", " -> Pixel : 1700",
                                           " -> blCustomHalftoneTable : 0", " -> bTableIndex : 4"}));

    // A 32-bit value above 2^31 prints as a negative number.
    const ScaleParam scale{2552, 0xFFFFFFFFu, 1700, 2200, {200, 300}, 8, 1};
    // The record's last value, 1, has no line, and the two-part rate prints as 200/300.
    EXPECT_EQ(Trace(19, &scale),
              (Lines{"ImageProcess Stage 0 : Bilinear Scale", " -> dwSrcWidth : 2552", " -> dwSrcLength : -1",
                     " -> dwDestWidth : 1700", " -> dwDestLength : 2200", " -> dwYRateFraction : 200/300",
                     " -> dwBitsPerPixel : 8"}));

    // Pixel first, although it follows the two flags in the record.
    const CutImageParam cut{1, 0, 2560, 4, 6, 10, 0};
    // Seven values but six field lines: the last value, 0, is not traced.
    EXPECT_EQ(Trace(22, &cut), (Lines{"ImageProcess Stage 0 : Cut Image", " -> Pixel : 2560", " -> blColor : 1",
                                      " -> blDelayCutTop : 0", " -> dwCutLeft : 4", " -> dwCutRight : 6",
                                      " -> dwCutTop : 10"}));

    // The record's first field comes fourth.
    const CisPackParam cis{600, 3, 10, 5000, 1};
    // The values are traced as the record's third, fourth, second, first and fifth.
    EXPECT_EQ(Trace(31, &cis), (Lines{"ImageProcess Stage 0 : Harrow Cis Pack", " -> dwLeft : 10",
                                      " -> dwPixels : 5000", " -> dwPixelSize : 3", " -> dwResolution : 600",
                                      " -> blReverse : 1"}));

    // Section order before the cuts, the reverse of the record.
    const RgbCisPackParam rgb{864, 3, 1, 3000, 0, 1, 0, 11, 12, 13, 14, 15, 16, 17, 18, {3, 2, 1, 0}};
    EXPECT_EQ(Trace(32, &rgb),
              (Lines{"ImageProcess Stage 0 : TK7300 RGB Cis Pack", " -> dwPixelsPerSection : 864",
                     " -> dwBytesPerPixel : 3", " -> dwLeft : 1", " -> dwPixels : 3000", " -> blReverse : 0",
                     " -> blNotReorderSection : 1", " -> blNotCutUnUsedPixels : 0", " -> bSectionOrder[0] : 3",
                     " -> bSectionOrder[1] : 2", " -> bSectionOrder[2] : 1", " -> bSectionOrder[3] : 0",
                     " -> bCutSection0Left : 11", " -> bCutSection0Right : 12", " -> bCutSection1Left : 13",
                     " -> bCutSection1Right : 14", " -> bCutSection2Left : 15", " -> bCutSection2Right : 16",
                     " -> bCutSection3Left : 17", " -> bCutSection3Right : 18"}));

    // The gamma tables have no lines; only the flag that applies them is traced.
    const YccToColorParam ycc{1700, 0.299, 0.587, 0.114, 1, {}};
    EXPECT_EQ(Trace(29, &ycc), (Lines{"ImageProcess Stage 0 : Harrow YCC422 to C24", " -> Pixel : 1700",
                                      " -> fYCCRPart : 0.299", " -> fYCCGPart : 0.587", " -> fYCCBPart : 0.114",
                                      " -> blApplyGamma : 1"}));
    const ColorToYccParam toYcc{1700, 0.299, 0.587, 0.114};
    EXPECT_EQ(Trace(17, &toYcc), (Lines{"ImageProcess Stage 0 : Color 24 to Q7 YCC", " -> Pixel : 1700",
                                        " -> fYCCRPart : 0.299", " -> fYCCGPart : 0.587",
                                        " -> fYCCBPart : 0.114"}));

    // An array prints one line per element, with its index in brackets.
    const LineDifferenceParam diff{100, {0, 4, 8}};
    EXPECT_EQ(Trace(23, &diff), (Lines{"ImageProcess Stage 0 : Line Difference", " -> Pixel : 100",
                                       " -> dwSkipLines[0] : 0", " -> dwSkipLines[1] : 4",
                                       " -> dwSkipLines[2] : 8"}));
    // As with stage 29, the gray gamma table is not traced.
    const TrueGrayParam trueGray{64, 0, {}};
    EXPECT_EQ(Trace(30, &trueGray), (Lines{"ImageProcess Stage 0 : Harrow YCC422 to TrueGray",
                                           " -> Pixel : 64", " -> blApplyGamma : 0"}));
    // Mirror, padding and width records have no Pixel line; each of their fields is traced under
    // its own name.
    const MirrorParam mirror{640, 3};
    EXPECT_EQ(Trace(33, &mirror), (Lines{"ImageProcess Stage 0 : Horizontal Mirror", " -> dwPixelPerLine : 640",
                                         " -> dwBytePerPixel : 3"}));
    const PaddingParam pad{100, 2, 3, 255};
    EXPECT_EQ(Trace(34, &pad), (Lines{"ImageProcess Stage 0 : Left Right Padding",
                                      " -> dwSourceBytesPerLine : 100", " -> dwLeftPaddingBytes : 2",
                                      " -> dwRightPaddingBytes : 3", " -> bPaddingValue : 255"}));
    const ModifyWidthParam width{1700, 1704, 0};
    EXPECT_EQ(Trace(35, &width), (Lines{"ImageProcess Stage 0 : Modify Width", " -> dwSrcBytesPerLine : 1700",
                                        " -> dwDstBytesPerLine : 1704", " -> bPaddingValue : 0"}));
}

TEST(StagePlanTrace, NamesAndIdsWithoutFields) {
    const PixelParam pixel{2550};
    // Software gamma is traced by name only, so this record's values never show.
    const SoftwareGammaParam gamma{3, 100, {}};
    // Stages 24 and 27 trace Pixel and blColor from this cut record, 77 and 1, and no other field.
    const CutImageParam head{1, 0, 77, 0, 0, 0, 0};
    // Ids 0, one past the highest name and 0xffff have no name, so they print ? and no fields.
    struct Case {
        uint32_t id;
        const void* record;
        Lines lines;
    } cases[] = {
        {0, &pixel, {"ImageProcess Stage 0 : ?"}},
        {HighestNamedStage() + 1, &pixel, {"ImageProcess Stage 0 : ?"}},
        {0xffff, &pixel, {"ImageProcess Stage 0 : ?"}},
        {28, &gamma, {"ImageProcess Stage 0 : Software gamma"}},
        {24, &head, {"ImageProcess Stage 0 : MQ418 Duplex to Face Down", " -> Pixel : 77", " -> blColor : 1"}},
        {27, &head, {"ImageProcess Stage 0 : Q7 Shift bug", " -> Pixel : 77", " -> blColor : 1"}},
        {4, &pixel, {"ImageProcess Stage 0 : Color 24 to Color 48", " -> Pixel : 2550"}},
        {9, &pixel, {"ImageProcess Stage 0 : Gray 16 to Gray 8", " -> Pixel : 2550"}},
        {26, &pixel, {"ImageProcess Stage 0 : Background Color Unpack", " -> Pixel : 2550"}},
        {0xfffe, &pixel, {"ImageProcess Stage 0 : No Processing", " -> Pixel : 2550"}},
        // A list element without a record names its stage only.
        {0xfffe, nullptr, {"ImageProcess Stage 0 : No Processing"}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags each failure with the case's id.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Trace(c.id, c.record), c.lines);
    }
}

// Every id from 1 to the highest has a name, each once, and so has every stage with handlers;
// 0 and the id after the highest have none. Derived from the tables: a new stage changes them,
// not this test.
TEST(StagePlanTrace, NameTableNamesEveryIdFromOneWithoutAGap) {
    const uint32_t highest = HighestNamedStage();
    // Modify Width, traced above as id 35, must be named, so the table reaches at least that far.
    ASSERT_GE(highest, uint32_t(kStageModifyWidth));
    size_t rows = 0;
    for (const StageNameEntry* e = ImageProcessStageNames; e->StageId != kStageTableEnd; ++e) ++rows;
    // With a highest id of 35 the table must have 36 rows; since the loop below requires every id
    // from 1 to be named, a duplicate row would push the count past that.
    EXPECT_EQ(rows, size_t(highest) + 1) << "ids 1 to the highest once each, and No Processing";
    for (uint32_t id = 1; id <= highest; ++id) EXPECT_FALSE(StageName(id).empty()) << id;
    // Every row of the handler table must have a name as well.
    for (const StageHandlerEntry* row = ImageProcessStageTable; row->StageId != kStageTableEnd; ++row)
        EXPECT_FALSE(StageName(row->StageId).empty()) << row->StageId;
    EXPECT_EQ(StageName(0xfffe), "No Processing");
    EXPECT_EQ(StageName(21), "High Quality Scale up");
    // An empty name marks an id without a stage.
    EXPECT_TRUE(StageName(0).empty());
    EXPECT_TRUE(StageName(highest + 1).empty());
}

// A field read at the wrong record or offset would read past the stage's record.
TEST(StagePlanTrace, TracedFieldsLieInsideEachHandledRecord) {
    for (const StageHandlerEntry* row = ImageProcessStageTable; row->StageId != kStageTableEnd; ++row) {
        // The field list of each stage that has handlers, checked against that stage's record
        // size.
        const StageTraceFieldList list = StageTraceFieldsOf(row->StageId);
        // Software gamma alone is traced by name only.
        EXPECT_EQ(list.count == 0, row->StageId == kStageSoftwareGamma) << row->StageId;
        for (uint32_t i = 0; i < list.count; ++i) {
            const TraceFieldKind k = list.fields[i].kind;
            // Byte fields take 1 byte, Int32 fields 4, any other kind 8.
            const uint32_t width = k == TraceFieldKind::Byte ? 1 : k == TraceFieldKind::Int32 ? 4 : 8;
            // For example, a 4-byte field at offset 8 needs a record of at least 12 bytes.
            EXPECT_LE(list.fields[i].offset + width, row->ParamSize) << row->StageId << " " << list.fields[i].name;
        }
    }
}

TEST(StagePlanTrace, ListOfThreeStagesIsNumberedInOrder) {
    const CutImageParam cut{0, 0, 2560, 4, 4, 0, 0};
    const HalftoneParam halftone{2552, 0, 0, {}};
    const ModifyWidthParam width{319, 320, 0};
    // Cut Image, Gray 8 to Halftone and Modify Width, given by raw id.
    StageDescriptor list[3] = {{22, &cut}, {14, &halftone}, {35, &width}};
    TraceCapture cap;
    DumpImageProcessStages(On(), 3, list);
    // A name line plus the fields: 1 + 6 for the cut, 1 + 3 for the halftone, 1 + 3 for the width.
    ASSERT_EQ(cap.lines.size(), 7u + 4u + 4u);
    // Stages are numbered by their position in the list, so the name lines open their blocks at
    // entries 0, 7 and 11; entry 14 is the width's last field.
    EXPECT_EQ(cap.lines[0], "ImageProcess Stage 0 : Cut Image");
    EXPECT_EQ(cap.lines[7], "ImageProcess Stage 1 : Gray 8 to Halftone");
    EXPECT_EQ(cap.lines[11], "ImageProcess Stage 2 : Modify Width");
    EXPECT_EQ(cap.lines[14], " -> bPaddingValue : 0");
}

TEST(StagePlanTrace, NothingBelowTheDebugLevel) {
    const PixelParam pixel{1};
    StageDescriptor d{4, &pixel};
    TraceCapture cap;
    // A level one above the configured one and a negative level both write nothing.
    DumpImageProcessStages(On() + 1, 1, &d);
    DumpImageProcessStages(-1, 1, &d);
    EXPECT_TRUE(cap.lines.empty());
}

}  // namespace
