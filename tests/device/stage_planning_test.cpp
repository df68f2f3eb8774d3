/*
 * Checks how the one model's job preparation turns an application scan form into stage lists, and
 * that running those lists gives the application's page. Every case follows the same order:
 * ParseInquiry, SetAPScanParameter, PrepareJob, then GetStageList, with lists 0 and 1 checked as
 * the page plan and list 2 as the background-line plan. PlannedOnModel drives the real model's own
 * adjustment, while PlanProbe replaces that adjustment so a test can set the device form, cuts,
 * resize flag and line count directly. Ids and Record read the planned stage IDs and parameter
 * records back, and RunPagePlan feeds generated lines through an ImageProcessChain built from list
 * 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/model_cwn640_dpi200with300x200.h"
#include "device/scanner.h"
#include "improc/image_process_chain.h"
#include "improc/stage_ids.h"
#include "improc/stage_params.h"
#include "improc/threshold_pack.h"
#include "improc/gray_weighting.h"
#include "model_fixtures.h"
#include "sim/generated_page.h"

using modeltest::GrayRecord;
using modeltest::ModelInquiry;

namespace {
// Returns the stage IDs of one list in plan order; the count starts at 0, so a list reported as
// empty, or a call that leaves the count untouched, yields an empty vector.
std::vector<uint32_t> Ids(CScanner& m, uint32_t side) {
    uint32_t n = 0;
    StageDescriptor* list = nullptr;
    m.GetStageList(side, &n, &list);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < n; ++i) ids.push_back(list[i].StageId);
    return ids;
}
// Views the parameter record of stage index in list side as a T; the caller must pick an index
// inside the list and the record type of that stage. The reference points into the scanner's list,
// so it is read only while m is alive.
template <class T>
const T& Record(CScanner& m, uint32_t side, uint32_t index) {
    uint32_t n = 0;
    StageDescriptor* list = nullptr;
    m.GetStageList(side, &n, &list);
    return *static_cast<const T*>(list[index].pParam);
}

// Builds an application form from the gray fixture with one resolution for both axes. Width and
// Length are kept in 300-dpi units and converted: 1700 pixels at 200 dpi give Width 1700 * 300 /
// 200 = 2550, and LineNum is Length scaled by dpi / 300.
ScanParameter Form(uint32_t mode, uint8_t bits, uint16_t dpi, uint32_t pixels, uint32_t bytesPerLine) {
    ScanParameter p = GrayRecord();
    p.ScanMode = mode;
    p.BitsPerPixel = bits;
    p.XRes = p.YRes = dpi;
    p.PixelNum = pixels;
    p.Width = static_cast<uint32_t>(uint64_t{pixels} * 300 / dpi);
    p.BytesPerLine = bytesPerLine;
    // The 64-bit product keeps Length * dpi from wrapping, which matters for the unknown-length
    // form where Length is 0xFFFFFFFF.
    p.LineNum = static_cast<int32_t>(uint64_t{p.Length} * dpi / 300);
    return p;
}

// Creates the real model, parses the fixture inquiry (EXPECT, so a failed parse still goes on to
// plan), sets the form and prepares without a device context; the caller owns the returned
// scanner.
std::unique_ptr<CScanner> PlannedOnModel(const ScanParameter& ap, std::vector<uint8_t> inquiry = ModelInquiry()) {
    std::unique_ptr<CScanner> m(CWN640_DPI200with300X200::Create());
    EXPECT_TRUE(m->ParseInquiry(inquiry.data(), inquiry.size()));
    m->SetAPScanParameter(ap);
    m->PrepareJob(nullptr);
    return m;
}

// A model whose device side is set by the test: the planning on forms the one model's
// adjustment never produces.
class PlanProbe : public CScanner {
public:
    // The capability array goes straight to CScanner; the ones below end in 0, and the cases using
    // them expect 30 to select built-in halftone patterns and 19 to make the background scaler
    // take the scan width.
    explicit PlanProbe(const int32_t* caps) : CScanner(caps) {}
    // AdjustBegin runs first and the test's values are written after it, so PrepareJob plans from
    // exactly the form, cuts, resize flag and line counts stored in the public fields.
    void AdjustScanParameter(DeviceContext*) override {
        AdjustBegin();
        IOScanParameter = io;
        m_blResize = resize;
        m_dwCutLeft = cutLeft;
        m_dwCutRight = cutRight;
        m_dwLineNum = lineNum;
        m_dwExtraLines = extraLines;
    }
    // The device-side form the adjustment reports; all zero until a test assigns it.
    ScanParameter io{};
    uint8_t resize = 0;
    // Margins and extra lines of 0 mean nothing is cut or added; lineNum is the line count the
    // adjustment reports.
    uint32_t cutLeft = 0, cutRight = 0, lineNum = 3300, extraLines = 0;
};
const int32_t kNoCaps[] = {0};
const int32_t kCap30[] = {30, 0};
const int32_t kCap19[] = {19, 0};
}  // namespace

// For each application form the real model must plan the same stages on both page sides and report
// no problem: a 2550-pixel line is cut from the wider scan, 200 or 150 dpi is scaled (bilinear for
// gray and colour, nearest for one bit), padded gray lines get a width stage, and forms the device
// already delivers as asked need no stage at all.
TEST(PagePlan, OneModelForms) {
    struct Case {
        const char* name;
        ScanParameter ap;
        std::vector<uint32_t> ids;
    };
    ScanParameter unknown = Form(kModeGray, 8, 200, 1700, 1700);
    // LineNum -1 with Length 0xFFFFFFFF makes the page length unknown; the plan must still scale,
    // and OneModelRecords shows it then uses a Y rate fraction.
    unknown.LineNum = -1;
    unknown.Length = 0xFFFFFFFFu;
    const Case cases[] = {
        {"colour 2550 at 300 dpi", Form(kModeColor, 24, 300, 2550, 7650), {kStageCutImage}},
        {"colour 2544 at 300 dpi", Form(kModeColor, 24, 300, 2544, 7632), {}},
        {"gray 8, width 1", Form(kModeGray, 8, 300, 1, 1), {kStageCutImage}},
        {"gray 8 at 200 dpi", Form(kModeGray, 8, 200, 1700, 1700), {kStageBilinearScale}},
        {"colour at 150 dpi", Form(kModeColor, 24, 150, 1275, 3825), {kStageBilinearScale}},
        {"line art 2550 at 300 dpi", Form(kModeLineart, 1, 300, 2550, 319), {kStageCutImage}},
        {"line art at 200 dpi", Form(kModeLineart, 1, 200, 1700, 213), {kStageNearestScale}},
        {"halftone made by the device", Form(kModeHalftone, 1, 300, 2552, 319), {}},
        {"gray 8 padded lines", Form(kModeGray, 8, 300, 2552, 2560), {kStageModifyWidth}},
        {"unknown length at 200 dpi", unknown, {kStageBilinearScale}},
    };
    for (const Case& c : cases) {
        auto m = PlannedOnModel(c.ap);
        EXPECT_EQ(Ids(*m, 0), c.ids) << c.name;
        EXPECT_EQ(Ids(*m, 1), c.ids) << c.name;
        EXPECT_EQ(m->PlanProblem(), nullptr) << c.name;
    }
}

TEST(PagePlan, OneModelRecords) {
    // Cut: the device scans 2552 colour pixels, two come off on the right, in 24-bit pixels.
    auto colour = PlannedOnModel(Form(kModeColor, 24, 300, 2550, 7650));
    const auto& cut = Record<CutImageParam>(*colour, 0, 0);
    EXPECT_EQ(cut.blColor, 1);
    EXPECT_EQ(cut.bBitsPerPixel, 24);
    EXPECT_EQ(cut.Pixel, 2552u);
    EXPECT_EQ(cut.dwCutLeft, 0u);
    EXPECT_EQ(cut.dwCutRight, 2u);

    // One-bit margins stay exact pixels (2 pixels are not a whole byte).
    auto lineart = PlannedOnModel(Form(kModeLineart, 1, 300, 2550, 319));
    const auto& bitCut = Record<CutImageParam>(*lineart, 0, 0);
    EXPECT_EQ(bitCut.bBitsPerPixel, 1);
    EXPECT_EQ(bitCut.Pixel, 2552u);
    EXPECT_EQ(bitCut.dwCutRight, 2u);

    // At 200 dpi the 2552 scanned pixels are scaled to 1700 across, while 2200 lines stay 2200
    // because the model already scans 200 dpi vertically.
    auto gray = PlannedOnModel(Form(kModeGray, 8, 200, 1700, 1700));
    const auto& s = Record<ScaleParam>(*gray, 0, 0);
    EXPECT_EQ(s.dwSrcWidth, 2552u);
    EXPECT_EQ(s.dwDestWidth, 1700u);
    EXPECT_EQ(s.dwBitsPerPixel, 8u);
    EXPECT_EQ(s.blUseYRateFraction, 0);
    EXPECT_EQ(s.dwSrcLength, 2200u);
    EXPECT_EQ(s.dwDestLength, 2200u);

    ScanParameter ap = Form(kModeGray, 8, 200, 1700, 1700);
    ap.LineNum = -1;
    ap.Length = 0xFFFFFFFFu;
    auto unknown = PlannedOnModel(ap);
    const auto& f = Record<ScaleParam>(*unknown, 0, 0);
    // With the length unknown the vertical scale is given as the fraction 200 / 200, a ratio of 1,
    // instead of by line counts.
    EXPECT_EQ(f.blUseYRateFraction, 1);
    EXPECT_EQ(f.dwYRateFraction[0], 200u);
    EXPECT_EQ(f.dwYRateFraction[1], 200u);

    auto padded = PlannedOnModel(Form(kModeGray, 8, 300, 2552, 2560));
    const auto& w = Record<ModifyWidthParam>(*padded, 0, 0);
    // Lines of 2552 gray bytes are widened to the 2560 bytes per line the application asked for.
    EXPECT_EQ(w.dwSrcBytesPerLine, 2552u);
    EXPECT_EQ(w.dwDstBytesPerLine, 2560u);
}

// Each case states the device form the adjustment reports and the form the application asks; the
// plan must hold the expected stages, and PlanProblem must be set exactly when refused is. A case
// may list stages and still be refused: for gray 4 the bilinear scale stays in the list while
// PlanProblem is set.
TEST(PagePlan, ConversionsFromDeviceForms) {
    struct Case {
        const char* name;
        const int32_t* caps;
        uint32_t ioMode;
        uint8_t ioBits;
        uint32_t apMode;
        uint8_t apBits;
        uint8_t resize;
        uint8_t dither;
        std::vector<uint32_t> ids;
        bool refused;
    };
    const Case cases[] = {
        {"colour to gray 8", kNoCaps, kModeColor, 24, kModeGray, 8, 0, 0, {kStageColor24ToGray8}, false},
        {"colour to gray 16", kNoCaps, kModeColor, 24, kModeGray, 16, 0, 0, {kStageColor24ToGray16}, false},
        {"colour to line art", kNoCaps, kModeColor, 24, kModeLineart, 1, 0, 0,
         {kStageColor24ToGray8, kStageGray8ToLineart}, false},
        {"gray to line art, resized", kNoCaps, kModeGray, 8, kModeLineart, 1, 1, 0,
         {kStageBilinearScale, kStageGray8ToLineart}, false},
        {"one-bit device, resized", kNoCaps, kModeLineart, 1, kModeLineart, 1, 1, 0, {kStageNearestScale}, false},
        {"gray to halftone, pattern 2", kNoCaps, kModeGray, 8, kModeHalftone, 1, 0, 2, {kStageGray8ToHalftone}, false},
        {"gray to halftone, pattern past the table", kNoCaps, kModeGray, 8, kModeHalftone, 1, 0, 6, {}, true},
        {"gray to halftone, DitherIndex 0", kCap30, kModeGray, 8, kModeHalftone, 1, 0, 0, {}, true},
        {"gray to error diffusion", kNoCaps, kModeGray, 8, kModeErrorDiffusion, 1, 0, 0,
         {kStageGray8ToErrorDiffusion}, false},
        {"gray 8 to gray 16", kNoCaps, kModeGray, 8, kModeGray, 16, 0, 0, {kStageGray8ToGray16}, false},
        {"colour 24 to colour 48", kNoCaps, kModeColor, 24, kModeColor, 48, 0, 0, {}, true},
        // Every depth but one bit is scaled by the bilinear scaler.
        {"gray 16, resized", kNoCaps, kModeGray, 16, kModeGray, 16, 1, 0, {kStageBilinearScale}, false},
        {"colour 48, resized", kNoCaps, kModeColor, 48, kModeColor, 48, 1, 0, {kStageBilinearScale}, false},
        {"gray 4, resized", kNoCaps, kModeGray, 4, kModeGray, 4, 1, 0, {kStageBilinearScale}, true},
    };
    const auto inquiry = ModelInquiry();
    for (const Case& c : cases) {
        PlanProbe m(c.caps);
        ASSERT_TRUE(m.ParseInquiry(inquiry.data(), inquiry.size()));
        // AP lines are 1704 pixels, a multiple of 8, so bytes per line come out whole at every
        // depth: 1704 * 1 / 8 = 213, 1704 * 16 / 8 = 3408.
        ScanParameter ap = Form(c.apMode, c.apBits, 300, 1704, 1704 * c.apBits / 8);
        ap.DitherIndex = c.dither;
        m.io = ap;
        m.io.ScanMode = c.ioMode;
        m.io.BitsPerPixel = c.ioBits;
        // The device bytes per line follow the device depth, e.g. 1704 * 24 / 8 = 5112 for colour.
        m.io.BytesPerLine = 1704 * c.ioBits / 8;
        m.resize = c.resize;
        // A resized case scans 2552 pixels, so the scaler maps 2552 to the 1704 asked.
        if (c.resize) m.io.PixelNum = 2552;
        m.SetAPScanParameter(ap);
        m.PrepareJob(nullptr);
        EXPECT_EQ(Ids(m, 0), c.ids) << c.name;
        EXPECT_EQ(m.PlanProblem() != nullptr, c.refused) << c.name;
    }
}

// The halftone stage takes its pattern from a table found through the inquiry or, with capability
// 30, from built-in patterns; in both planned cases the record's index is dither minus 1 (4 gives
// 3, 1 gives 0). Offset 0, a table at 264 whose count of 200 runs past the kept inquiry bytes, and
// dither 6 with built-in patterns all leave the list empty and set PlanProblem.
TEST(PagePlan, HalftoneTableBounds) {
    struct Case {
        const char* name;
        const int32_t* caps;
        uint16_t tableOffset;  // 0xFFFF: keep the model's table at 210
        uint8_t dither;
        bool planned;
        uint8_t index;
    };
    const Case cases[] = {
        {"model table entry 3", kNoCaps, 0xFFFF, 4, true, 3},
        {"offset 0 is no table", kNoCaps, 0, 1, false, 0},
        {"table past the kept bytes", kNoCaps, 264, 1, false, 0},
        {"built-in patterns, first", kCap30, 0, 1, true, 0},
        {"built-in patterns, past 5", kCap30, 0, 6, false, 0},
    };
    for (const Case& c : cases) {
        auto inquiry = ModelInquiry();
        // The table offset is a big-endian 16-bit value at inquiry byte 66; the sentinel 0xFFFF
        // leaves the fixture's own offset in place.
        if (c.tableOffset != 0xFFFF) modeltest::PutBE16(inquiry, 66, c.tableOffset);
        inquiry[264] = 200;  // a count that runs past the kept bytes
        PlanProbe m(c.caps);
        ASSERT_TRUE(m.ParseInquiry(inquiry.data(), inquiry.size()));
        ScanParameter ap = Form(kModeHalftone, 1, 300, 1704, 213);
        ap.DitherIndex = c.dither;
        // The device delivers 8-bit gray, so halftoning is the only stage; 1704 one-bit pixels
        // make 213 bytes a line.
        m.io = Form(kModeGray, 8, 300, 1704, 1704);
        m.SetAPScanParameter(ap);
        m.PrepareJob(nullptr);
        const auto ids = Ids(m, 0);
        EXPECT_EQ(!ids.empty(), c.planned) << c.name;
        if (c.planned) EXPECT_EQ(Record<HalftoneParam>(m, 0, 0).bTableIndex, c.index) << c.name;
        else EXPECT_NE(m.PlanProblem(), nullptr) << c.name;
    }
}

TEST(PagePlan, UnsafeSizesAreRefusedOrPlannedSafely) {
    const auto inquiry = ModelInquiry();
    // A source length of 0 is scaled by the resolution ratio instead of dividing by it.
    PlanProbe m(kNoCaps);
    ASSERT_TRUE(m.ParseInquiry(inquiry.data(), inquiry.size()));
    m.io = Form(kModeGray, 8, 300, 2552, 2552);
    m.resize = 1;
    // A line count of 0 from the adjustment must not be divided by; the plan takes the Y rate
    // fraction instead and reports no problem.
    m.lineNum = 0;
    m.SetAPScanParameter(Form(kModeGray, 8, 200, 1700, 1700));
    m.PrepareJob(nullptr);
    ASSERT_EQ(Ids(m, 0), std::vector<uint32_t>{kStageBilinearScale});
    EXPECT_EQ(Record<ScaleParam>(m, 0, 0).blUseYRateFraction, 1);
    EXPECT_EQ(m.PlanProblem(), nullptr);

    // A 4-bit line cannot be cut by whole pixels: refused, not cut wrongly.
    PlanProbe g4(kNoCaps);
    ASSERT_TRUE(g4.ParseInquiry(inquiry.data(), inquiry.size()));
    g4.io = Form(kModeGray, 4, 300, 2552, 1276);
    // Cutting one 4-bit pixel off lines of 2552 / 2 = 1276 bytes would split a byte, so the plan
    // must set PlanProblem.
    g4.cutRight = 1;
    g4.SetAPScanParameter(Form(kModeGray, 4, 300, 2551, 1276));
    g4.PrepareJob(nullptr);
    EXPECT_NE(g4.PlanProblem(), nullptr);

    // Line art of 1 pixel: one whole byte a line, no width stage.
    PlanProbe one(kNoCaps);
    ASSERT_TRUE(one.ParseInquiry(inquiry.data(), inquiry.size()));
    one.io = Form(kModeLineart, 1, 300, 1, 1);
    one.SetAPScanParameter(Form(kModeLineart, 1, 300, 1, 1));
    one.PrepareJob(nullptr);
    EXPECT_EQ(Ids(one, 0), std::vector<uint32_t>{});
}

TEST(BackgroundPlan, WidthAndUnpack) {
    auto inquiry = ModelInquiry();
    inquiry[72] = 16;  // colour pixel multiple
    struct Case {
        const char* name;
        const int32_t* caps;
        uint32_t srcWidth;
    };
    // Without capability 19 the background scaler's source width comes from the inquiry (2544);
    // with it, from the scan's 2560 pixels.
    const Case cases[] = {{"inquiry width", kNoCaps, 2544}, {"scan width (capability 19)", kCap19, 2560}};
    for (const Case& c : cases) {
        PlanProbe m(c.caps);
        ASSERT_TRUE(m.ParseInquiry(inquiry.data(), inquiry.size()));
        m.io = Form(kModeColor, 24, 300, 2560, 7680);
        // Two background lines are asked, so the scaler maps 2 lines to 2 and the unpack stage
        // writes 1700 pixels a line.
        m.io.byBackgroundLines = 2;
        m.SetAPScanParameter(Form(kModeColor, 24, 300, 1700, 5100));
        m.PrepareJob(nullptr);
        ASSERT_EQ(Ids(m, 2), (std::vector<uint32_t>{kStageNearestScale, kStageBackgroundColorUnpack})) << c.name;
        const auto& s = Record<ScaleParam>(m, 2, 0);
        EXPECT_EQ(s.dwSrcWidth, c.srcWidth) << c.name;
        EXPECT_EQ(s.dwDestWidth, 1700u);
        EXPECT_EQ(s.dwSrcLength, 2u);
        EXPECT_EQ(s.dwDestLength, 2u);
        EXPECT_EQ(Record<PixelParam>(m, 2, 1).Pixel, 1700u);
        // The background records are the plan's own, never the page plan's.
        EXPECT_NE(static_cast<const void*>(&s), m.StageParamArea() + 0) << c.name;
    }
}

namespace {
// Runs the page plan over generated page lines at the device's form, in blocks of lines.
std::vector<uint8_t> RunPagePlan(CScanner& m, uint32_t lines) {
    uint32_t n = 0;
    StageDescriptor* list = nullptr;
    m.GetStageList(0, &n, &list);
    ImageProcessChain chain;
    EXPECT_TRUE(chain.Init(n, list));
    EXPECT_TRUE(chain.PageStart());
    const ScanParameter& io = m.IO();
    // Device line size rounded up to whole bytes: 2552 one-bit pixels give (2552 + 7) / 8 = 319.
    const size_t lineBytes = (size_t(io.PixelNum) * io.BitsPerPixel + 7) / 8;
    std::vector<uint8_t> out;
    // Blocks of 7 lines do not divide the line counts used, so the last block is short (20 lines
    // go as 7, 7, 6); each call's output is appended in order.
    for (uint32_t y0 = 0; y0 < lines; y0 += 7) {
        const uint32_t k = std::min(7u, lines - y0);
        std::vector<uint8_t> in(lineBytes * k);
        for (uint32_t i = 0; i < k; ++i)
            sim::RenderGeneratedLine(0, 0, y0 + i, io.PixelNum, io.BitsPerPixel, &in[i * lineBytes]);
        const uint8_t* o = nullptr;
        uint32_t size = 0;
        EXPECT_TRUE(chain.Run(in.data(), uint32_t(in.size()), &o, &size));
        out.insert(out.end(), o, o + size);
    }
    return out;
}
}  // namespace

// The planned chain's output must equal the generated page rendered straight at the application's
// width, byte for byte with padding 0; only the first differing byte is reported.
TEST(PagePlanChain, DeliversTheApplicationsLines) {
    constexpr uint32_t kLines = 20;
    struct Case {
        const char* name;
        ScanParameter ap;
    };
    const Case cases[] = {
        {"colour 2550", Form(kModeColor, 24, 300, 2550, 7650)},
        {"gray width 1", Form(kModeGray, 8, 300, 1, 1)},
        {"line art 2550", Form(kModeLineart, 1, 300, 2550, 319)},
        {"gray padded to 2560 bytes", Form(kModeGray, 8, 300, 2552, 2560)},
    };
    for (const Case& c : cases) {
        auto m = PlannedOnModel(c.ap);
        const std::vector<uint8_t> got = RunPagePlan(*m, kLines);
        // The application's page is the same generated page at its own width (padding 0).
        const ScanParameter& ap = c.ap;
        // Zero-filled so the bytes past each line's pixels, as in the 2560-byte padded case, are
        // expected as 0.
        std::vector<uint8_t> want(size_t(ap.BytesPerLine) * kLines, 0);
        std::vector<uint8_t> gray(ap.PixelNum);
        for (uint32_t y = 0; y < kLines; ++y) {
            uint8_t* line = &want[y * ap.BytesPerLine];
            if (ap.BitsPerPixel != 1) {
                sim::RenderGeneratedLine(0, 0, y, ap.PixelNum, ap.BitsPerPixel, line);
                continue;
            }
            // One-bit lines in whole bytes, the bits after the last pixel 0.
            sim::GeneratedPage(0, 0, 0).Row(y, ap.PixelNum, 1, gray.data());
            // Pixels darker than 128 become set bits, most significant bit first: pixel 9 sets
            // 0x40 in byte 1.
            for (uint32_t x = 0; x < ap.PixelNum; ++x)
                if (gray[x] < 128) line[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i]) {
                ADD_FAILURE() << c.name << ": byte " << i << " " << int(got[i]) << " != " << int(want[i]);
                break;
            }
    }
}

TEST(PagePlanChain, NearestScaleAndBinarisation) {
    constexpr uint32_t kLines = 30;
    // Line art at 200 dpi from a 300 x 200 dpi one-bit scan: pixel i comes from source
    // pixel round(i * 2552 / 1700), lines as scanned.
    auto m = PlannedOnModel(Form(kModeLineart, 1, 200, 1700, 213));
    const std::vector<uint8_t> got = RunPagePlan(*m, kLines);
    // 1700 one-bit pixels pack into 213 bytes a line, the last byte holding 4 pixels.
    std::vector<uint8_t> want(213 * kLines, 0);
    std::vector<uint8_t> src(2552);
    // The ratio is taken as a float so the expected index is rounded from the same
    // single-precision value: i = 1 gives 1.5012 + 0.5, index 2, and the clamp holds the last
    // index at 2551.
    const float r = static_cast<float>(2552.0 / 1700.0);
    for (uint32_t y = 0; y < kLines; ++y) {
        sim::GeneratedPage(0, 0, 0).Row(y, 2552, 1, src.data());
        for (uint32_t i = 0; i < 1700; ++i) {
            const size_t x = std::min<size_t>(static_cast<size_t>(double(i) * double(r) + 0.5), 2551);
            if (src[x] < 128) want[y * 213 + i / 8] |= uint8_t(0x80 >> (i % 8));
        }
    }
    EXPECT_EQ(got, want);

    // Colour scanned, line art asked: the stage's own weights, then the threshold.
    PlanProbe p(kNoCaps);
    const auto inquiry = ModelInquiry();
    ASSERT_TRUE(p.ParseInquiry(inquiry.data(), inquiry.size()));
    // The probe reports 64 colour pixels (192 bytes) while the application asks 64 one-bit pixels
    // (8 bytes), so the plan converts to gray and then thresholds.
    p.io = Form(kModeColor, 24, 300, 64, 192);
    p.SetAPScanParameter(Form(kModeLineart, 1, 300, 64, 8));
    p.PrepareJob(nullptr);
    const std::vector<uint8_t> bits = RunPagePlan(p, kLines);
    std::vector<uint8_t> expect(8 * kLines);
    std::vector<uint8_t> rgb(64 * 3), gray(64);
    const uint8_t thresholds[8] = {128, 128, 128, 128, 128, 128, 128, 128};
    for (uint32_t y = 0; y < kLines; ++y) {
        sim::GeneratedPage(0, 0, 0).Row(y, 64, 3, rgb.data());
        // The expected line repeats both stages with the same weights and a threshold of 128 at
        // every bit position.
        improc::GrayWeightPlain(rgb.data(), 64, improc::GrayWeights{2127, 7152, 722}, 1, gray.data());
        improc::ThresholdPackPlain(gray.data(), 64, thresholds, &expect[y * 8]);
    }
    EXPECT_EQ(bits, expect);
}
