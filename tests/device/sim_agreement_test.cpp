// The model and the virtual scanner must agree: the scanner's inquiry block opens the model,
// and every window the model sends for an accepted record is one the scanner takes, with
// the fields it parses equal to the device-side parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "core/driver_globals.h"
#include "device/model_cwn640_dpi200with300x200.h"
#include "device/window_descriptor.h"
#include "job/check_scan_parameter.h"
#include "model_fixtures.h"
#include "sim/inquiry_block.h"
#include "sim/scan_window.h"

using modeltest::GrayRecord;

// Each case pairs a set of inquiry variant flags with the capabilities the model must report after
// parsing it. The base resolution and full width must not depend on the variant.
TEST(SimAgreement, InquiryVariantsOpenTheModel) {
    struct Case { uint32_t variants; bool imprinter, imageProcessing, nvm; uint32_t bank; uint32_t halftones; };
    const Case cases[] = {
        {sim::kInquiryFull, false, false, false, 1024, 5},
        {sim::kInquiryMinimal, false, false, false, 1024, 0},
        {sim::kInquiryImprinter, true, false, false, 1024, 5},
        {sim::kInquiryImageProcessing, false, true, false, 1024, 5},
        {sim::kInquiryGamma16 | sim::kInquiryNvm, false, false, true, 2048, 5},
    };
    // A new model for each case, so no capability from an earlier inquiry carries over.
    for (const Case& c : cases) {
        const std::vector<uint8_t> inq = sim::BuildInquiry(c.variants);
        std::unique_ptr<CScanner> model(CWN640_DPI200with300X200::Create());
        ASSERT_TRUE(model->ParseInquiry(inq.data(), inq.size())) << c.variants;
        EXPECT_EQ(model->HasImprinter(), c.imprinter) << c.variants;
        EXPECT_EQ(model->DoesImageProcessing(), c.imageProcessing) << c.variants;
        EXPECT_EQ(model->KeepsNvmRecord(), c.nvm) << c.variants;
        EXPECT_EQ(model->GammaBankSize(), c.bank) << c.variants;
        EXPECT_EQ(model->HalftonePatternCount(), c.halftones) << c.variants;
        EXPECT_EQ(model->GetBaseResolution(), 300u);
        EXPECT_EQ(model->GetFullScanWidth(), sim::kInquiryFullWidth);
    }
    // Text item 8 of a full inquiry must come back as a non-empty string.
    std::unique_ptr<CScanner> model(CWN640_DPI200with300X200::Create());
    const std::vector<uint8_t> inq = sim::BuildInquiry(sim::kInquiryFull);
    ASSERT_TRUE(model->ParseInquiry(inq.data(), inq.size()));
    char text[64];
    ASSERT_TRUE(model->GetInquiryText(8, text, sizeof text));
    EXPECT_GT(std::strlen(text), 0u);
}

TEST(SimAgreement, WindowsOfAcceptedRecordsAreTakenByTheScanner) {
    using Tweak = std::function<void(ScanParameter&)>;
    // Starts from GrayRecord and derives the dependent fields. Bytes per line rounds bits up, e.g.
    // 2550 pixels at 4 bpp is 10200 bits, or 1275 bytes, and it is computed in 64 bits before
    // narrowing. LineNum scales Length from 300 dpi, so a Length of 3300 at 200 dpi gives 2200.
    // The optional tweak runs last, so it can override these derived values.
    auto rec = [](uint32_t mode, uint8_t bpp, uint16_t res, uint32_t pixels, uint16_t method, Tweak more = nullptr) {
        ScanParameter p = GrayRecord();
        p.ScanMode = mode;
        p.BitsPerPixel = bpp;
        p.XRes = p.YRes = res;
        p.PixelNum = pixels;
        p.BytesPerLine = static_cast<uint32_t>((uint64_t{pixels} * bpp + 7) / 8);
        p.LineNum = static_cast<int32_t>(uint64_t{p.Length} * res / 300);
        p.ScanMethod = method;
        if (more) more(p);
        return p;
    };
    // format and sub are the transfer format and sub-format the scanner must parse from the
    // window; the rows here expect 0 and 0 for every depth other than 8-bit gray and 24-bit
    // colour.
    struct Case { const char* name; ScanParameter ap; uint8_t format; uint8_t sub; };
    const Case cases[] = {
        {"gray 8 300 dpi", rec(2, 8, 300, 2552, 1), 3, 4},
        {"gray 8 200 dpi", rec(2, 8, 200, 1700, 1), 3, 4},
        {"gray 8 100 dpi duplex", rec(2, 8, 100, 848, 4), 3, 4},
        {"colour 24 200 dpi", rec(4, 24, 200, 1700, 1), 3, 2},
        {"colour 24 300x200", rec(4, 24, 300, 2552, 1, [](ScanParameter& p) { p.YRes = 200; p.LineNum = 2200; }), 3, 2},
        {"colour 24 fixed size", rec(4, 24, 300, 2552, 5, [](ScanParameter& p) { p.CtrlMode = 2; }), 4, 2},
        {"colour 48", rec(4, 48, 300, 2552, 1), 0, 0},
        {"gray 16", rec(2, 16, 300, 2552, 1), 0, 0},
        {"gray 4", rec(2, 4, 300, 2550, 1), 0, 0},
        {"line art 600", rec(0, 1, 600, 5104, 1), 0, 0},
        {"dynamic line art", rec(3, 1, 300, 2552, 4), 0, 0},
        {"halftone 150", rec(1, 1, 150, 1280, 1), 0, 0},
        {"error diffusion 400", rec(5, 1, 400, 3400, 1), 0, 0},
        {"unknown length", rec(2, 8, 300, 2552, 1, [](ScanParameter& p) { p.LineNum = -1; }), 3, 4},
        {"continuous", rec(2, 8, 200, 1700, 1, [](ScanParameter& p) { p.CtrlMode = 4; p.LineNum = 0; }), 3, 4},
        {"narrow with margin", rec(2, 8, 300, 1200, 1, [](ScanParameter& p) { p.Left = 300; p.Width = 1200; }), 3, 4},
    };
    const std::vector<uint8_t> inq = sim::BuildInquiry(sim::kInquiryFull);
    const uint16_t savedId = g_wControlId;
    // The model writes the global control id into the window, and limits.controlId below must
    // match it; the saved value is put back after the loop.
    g_wControlId = 0x0102;
    for (const Case& c : cases) {
        std::unique_ptr<CScanner> model(CWN640_DPI200with300X200::Create());
        ASSERT_TRUE(model->ParseInquiry(inq.data(), inq.size()));
        // The record must first pass the acceptance check, whose null result means no error, so
        // only accepted records reach the window comparison.
        const char* error = ScanParameterError(*model, c.ap);
        ASSERT_EQ(error, nullptr) << c.name << ": " << error;
        // The order matters: the record is set, the job is prepared, and only then are the
        // device-side parameters and the window read from the prepared state.
        model->SetAPScanParameter(c.ap);
        model->PrepareJob(nullptr);
        ScanParameter io;
        model->GetIOScanParameter(&io);
        WindowDescriptor w;
        model->BuildWindowDescriptor(nullptr, &w);

        sim::WindowLimits limits;
        limits.controlId = 0x0102;
        // The scan methods the scanner allows come from byte 55 of the same inquiry the model
        // parsed.
        limits.methodBits = inq[55];
        sim::ScanWindow parsed;
        // The window's raw bytes are parsed as the scanner would receive them, with the same
        // limits; 0 means the scanner takes it.
        ASSERT_EQ(sim::ParseScanWindow(reinterpret_cast<const uint8_t*>(&w), sizeof w, limits, &parsed), 0)
            << c.name;
        // Each parsed field is compared with the device-side parameters, not with the record the
        // application asked for, since the model may change them.
        EXPECT_EQ(parsed.left, io.Left) << c.name;
        EXPECT_EQ(parsed.width, io.Width) << c.name;
        EXPECT_EQ(parsed.pageLength, io.Length) << c.name;
        EXPECT_EQ(parsed.xRes, io.XRes) << c.name;
        EXPECT_EQ(parsed.yRes, io.YRes) << c.name;
        EXPECT_EQ(parsed.pixelNum, io.PixelNum) << c.name;
        EXPECT_EQ(parsed.lineNum, static_cast<uint32_t>(io.LineNum)) << c.name;
        EXPECT_EQ(parsed.bitsPerPixel, uint32_t{io.BitsPerPixel}) << c.name;
        // The scanner's bytes per line is pixels times depth divided by 8, rounded down and
        // computed in 64 bits.
        EXPECT_EQ(parsed.bytesPerLine, uint64_t{io.PixelNum} * io.BitsPerPixel / 8) << c.name;
        EXPECT_EQ(parsed.scanMethod, io.ScanMethod) << c.name;
        EXPECT_EQ(parsed.transferFormat, c.format) << c.name;
        EXPECT_EQ(parsed.subFormat, c.sub) << c.name;
        EXPECT_EQ(parsed.backgroundLines, io.byBackgroundLines) << c.name;
        // The scanner receives a width that its pixel multiple divides.
        EXPECT_EQ(parsed.pixelNum % model->InquiryPixelMultiple(ScanModeLow24(io.ScanMode), io.BitsPerPixel, 1), 0u)
            << c.name;
    }
    g_wControlId = savedId;
}
