// Trace lines of the model and the scan-parameter path, and the registry value that keeps
// pages raw, read through the real log and registry files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/model_cwn640_dpi200with300x200.h"
#include "device/window_descriptor.h"
#include "job/set_scan_parameter.h"
#include "model_fixtures.h"
#include "support/temp_env.h"

using modeltest::GrayRecord;

namespace {

// Each test gets a temporary directory and registry whose driver key sets the save path, debug
// level 1 and BUFFERED_LOG 0 before the config is reloaded; the model is parsed from the fixture
// inquiry and lent to the device context.
class ModelTrace : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDriverLogForTest();
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n"
                           "\"BUFFERED_LOG\"=dword:00000000\r\n");
        LoadDriverConfig();
        ASSERT_EQ(DebugLevel(), 1u);
        model.reset(CWN640_DPI200with300X200::Create());
        std::vector<uint8_t> inq = modeltest::ModelInquiry();
        ASSERT_TRUE(model->ParseInquiry(inq.data(), inq.size()));
        InitDeviceContext(nullptr, &ctx);
        ctx.pScanner.reset(model.get());   // lent: taken back in TearDown
    }
    void TearDown() override {
        FreeDeviceContext(nullptr, &ctx);
        // Releasing after FreeDeviceContext leaves deletion of the scanner to model alone.
        ctx.pScanner.release();
        ResetDriverLogForTest();
    }
    // The texts of the log lines (without the process, thread and time prefix).
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        // Only lines holding " : " count, and the text after the first such separator is kept.
        for (const std::string& l : rztest::SplitCrLf(rztest::ReadFile(dir.file("RZDrv.txt")))) {
            const size_t at = l.find(" : ");
            if (at != std::string::npos) out.push_back(l.substr(at + 3));
        }
        return out;
    }
    bool HasLine(const std::string& text) {
        const std::vector<std::string> lines = Lines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    size_t CountPrefix(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& l : Lines()) n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // Runs one adjustment with the fixture's device context and returns the device form it chose.
    ScanParameter Adjusted(const ScanParameter& ap) {
        model->SetAPScanParameter(ap);
        model->PrepareJob(&ctx);
        ScanParameter io;
        model->GetIOScanParameter(&io);
        return io;
    }

    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
    std::unique_ptr<CScanner> model;
    DeviceContext ctx;
};

TEST_F(ModelTrace, WrongVersionIsTracedAndTheDumpHasTheRecordsRealSize) {
    ScanParameter p = GrayRecord();
    p.version = 100;
    p.Size = 0xFFFF;
    // Version 100 is refused with a parameter error, yet the record is still traced, and Size
    // 0xFFFF must not lengthen the hex dump.
    EXPECT_EQ(SetScanParameterInternal(&ctx, &p), RZ_ERR_PARAMETER);
    EXPECT_TRUE(HasLine("======= User set parameter version = 100 ======="));
    EXPECT_TRUE(HasLine("Not support version = 100"));
    // 116 bytes: seven full lines of 16 and one of 4.
    EXPECT_EQ(CountPrefix("0070 : "), 1u);
    EXPECT_EQ(CountPrefix("0080 : "), 0u);
    // No union dump follows a refused version.
    EXPECT_FALSE(HasLine("======= Union version = 100 ======="));
}

TEST_F(ModelTrace, StoredRecordIsLoggedFieldByField) {
    ScanParameter p = GrayRecord();
    // The stored record is logged after the mode is rewritten, so the trace shows a different
    // ScanMode from the one passed in.
    p.ScanMode = 0x8000007;
    p.Contrast = -5;
    p.CtrlMode = 4;
    p.ExtParam0 = 0x30;
    p.Compression = 0x84;
    EXPECT_EQ(SetScanParameterInternal(&ctx, &p), RZ_ERR_PARAMETER);   // the model has no IR/UV
    EXPECT_TRUE(HasLine(" Set UV+IR as IR+UV !!"));
    EXPECT_TRUE(HasLine("======= Union version = 200 ======="));
    EXPECT_TRUE(HasLine("AP.ScanParameter.ScanMode     = 0x09000006"));
    EXPECT_TRUE(HasLine("AP.ScanParameter.Contrast     = -5"));
    EXPECT_TRUE(HasLine("AP.ScanParameter.CtrlMode     = 0x0004"));
    EXPECT_TRUE(HasLine("\t\t\t// Bit 2 : 0-off , 1-continuous"));
    EXPECT_TRUE(HasLine("AP.ScanParameter.Compression  = 0x0084"));
    EXPECT_TRUE(HasLine("AP.ScanParameter.ExtParam0 = 0x00000030"));
    EXPECT_TRUE(HasLine("AP.ScanParameter.PixelNum  = 2552"));
    EXPECT_TRUE(HasLine("Check Scan Parameter error = Not support with IR+UV"));
}

TEST_F(ModelTrace, CheckFailuresAndInJobComparisons) {
    ScanParameter p = GrayRecord();
    p.PixelNum = 0;
    EXPECT_EQ(SetScanParameterInternal(&ctx, &p), RZ_ERR_PARAMETER);
    EXPECT_TRUE(HasLine("Check Scan Parameter error = Pixel number is zero"));
    p = GrayRecord();
    EXPECT_EQ(SetScanParameterInternal(&ctx, &p), RZ_OK);
    ctx.blJobRunning = 1;
    // During a job an identical record is bypassed and a different one is only warned about; both
    // calls return RZ_OK.
    EXPECT_EQ(SetScanParameterInternal(&ctx, &p), RZ_OK);
    EXPECT_TRUE(HasLine("AP transfer same scan parameter, we bypass it"));
    p.XRes = 200;
    EXPECT_EQ(SetScanParameterInternal(&ctx, &p), RZ_OK);
    EXPECT_TRUE(HasLine("WARNING: AP transfer different scan parameter, we afread it will make error in the next steps."));
}

TEST_F(ModelTrace, InquiryVersionBackgroundLinesAndWindow) {
    std::vector<uint8_t> inq = modeltest::ModelInquiry();
    // Inquiry byte 2 holds the version; 1 is refused and traced.
    inq[2] = 1;
    EXPECT_FALSE(model->ParseInquiry(inq.data(), inq.size()));
    EXPECT_TRUE(HasLine("Error , not support inquiry version: 1"));

    ScanParameter p = GrayRecord();
    p.ScanMode = 0x4000004;   // form 4: no background lines
    p.BitsPerPixel = 24;
    Adjusted(p);
    EXPECT_TRUE(HasLine("Reset Background Line to 0"));
    p = GrayRecord();
    // 250 background lines are capped to 100.
    p.byBackgroundLines = 250;
    Adjusted(p);
    EXPECT_TRUE(HasLine("Reset Background Line to 100"));

    WindowDescriptor w;
    model->BuildWindowDescriptor(&ctx, &w);
    EXPECT_TRUE(HasLine("=>CScanner::GetWindowDescriptor"));
    EXPECT_TRUE(HasLine("<=CScanner::GetWindowDescriptor"));
}

TEST_F(ModelTrace, ScanRealRawTakesEffectAtTheNextAdjustment) {
    ScanParameter colour = GrayRecord();
    colour.ScanMode = kModeColor;
    colour.BitsPerPixel = 24;
    colour.BytesPerLine = 3 * 2552;
    colour.Compression = 0;
    ScanParameter gray = GrayRecord();
    const std::string base = "\"SAVEPATH\"=\"" + dir.path() + "\"\r\n";

    // Absent: the device sends JPEG.
    EXPECT_EQ(Adjusted(colour).ScanMode, 0x4000004u);
    EXPECT_EQ(+Adjusted(colour).Compression, 132);

    // The value is read anew at each adjustment, so writing the key between adjustments changes
    // the next device form without reloading the model.
    reg.WriteDriverKey(base + "\"LLDScanRealRaw\"=dword:00000001\r\n");
    ScanParameter io = Adjusted(colour);
    EXPECT_EQ(io.ScanMode, uint32_t{kModeColor});
    EXPECT_EQ(+io.Compression, 0);
    EXPECT_EQ(+io.BitsPerPixel, 24);
    EXPECT_EQ(Adjusted(gray).ScanMode, uint32_t{kModeGray});

    reg.WriteDriverKey(base + "\"LLDScanRealRaw\"=dword:00000000\r\n");
    EXPECT_EQ(Adjusted(colour).ScanMode, 0x4000004u);
    EXPECT_EQ(Adjusted(gray).ScanMode, 0x6000002u);

    // Any nonzero dword turns raw scanning on, including 0x00010000.
    reg.WriteDriverKey(base + "\"LLDScanRealRaw\"=dword:00010000\r\n");
    EXPECT_EQ(Adjusted(gray).ScanMode, uint32_t{kModeGray});

    // A value of another type, or no key at all, counts as 0.
    reg.WriteDriverKey(base + "\"LLDScanRealRaw\"=\"1\"\r\n");
    EXPECT_EQ(Adjusted(gray).ScanMode, 0x6000002u);
    // Writing an empty registry leaves no key at all.
    reg.Write("");
    EXPECT_EQ(Adjusted(gray).ScanMode, 0x6000002u);
}

}  // namespace
