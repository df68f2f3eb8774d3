// What the job family's exports write to the trace log and send to the scanner, read
// through the real log file and the virtual scanner's capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/driver_config.h"
#include "core/driver_globals.h"
#include "device/device_context.h"
#include "device/scanner.h"
#include "device/device_lock.h"
#include "device/device_manager.h"
#include "rzdrv.h"
#include "sim/scanner_set.h"
#include "support/temp_env.h"

namespace {

// Each test gets a virtual scanner, TRACE, that reports image processing. The log is an unbuffered
// level-1 debug log in a temporary folder, and device locks live in that folder with a 300 ms
// wait. TearDown puts the global lock folder and wait back.
class JobApiTrace : public ::testing::Test {
protected:
    void SetUp() override {
        // Any driver left running by another test is terminated before the log is reset, so the
        // new RZDrv.txt starts with this test's lines.
        RZTerminateDriver();
        ResetDriverLogForTest();
        SetDeviceLockFolderForTest(dir.path());
        SetDeviceLockWaitMs(300);
        sim::ScannerSet::Instance().Clear();
        // BUFFERED_LOG 0 makes each line reach the file as it is written, so Since() sees lines
        // from the call just made.
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() +
                           "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
        sim::ScannerConfig c;
        c.serial = "TRACE";
        c.inquiry = sim::kInquiryImageProcessing;
        scanner = sim::ScannerSet::Instance().Add(c);
        ASSERT_NE(scanner, nullptr);
        ASSERT_EQ(RZInitializeDriver(1), 0);
        // A null address opens the first device.
        ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
        ctx = g_pDeviceManager->GetDeviceByHandle(h);
        ASSERT_NE(ctx, nullptr);
        // Commands sent while opening are dropped, so each test sees only its own.
        scanner->ClearCapture();
    }
    void TearDown() override {
        RZTerminateDriver();
        ResetDriverLogForTest();
        sim::ScannerSet::Instance().Clear();
        SetDeviceLockFolderForTest("");
        SetDeviceLockWaitMs(10000);
    }
    // Log lines written from now on, without their prefixes.
    void Mark() { mark = Texts().size(); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        // Strips the prefix: two hex numbers joined by a dash, a colon, a number with three
        // decimals, and " : ".
        std::regex prefix("^[0-9a-f]+-[0-9a-f]+:[0-9]+\\.[0-9]{3} : ");
        for (auto& l : rztest::SplitCrLf(rztest::ReadFile(dir.file("RZDrv.txt"))))
            out.push_back(std::regex_replace(l, prefix, ""));
        return out;
    }
    std::vector<std::string> Since() const {
        std::vector<std::string> t = Texts();
        // min keeps the start in range if the log holds fewer lines than the mark; in that case
        // the result is empty.
        return std::vector<std::string>(t.begin() + std::min(mark, t.size()), t.end());
    }
    // The wanted lines appear in this order (other lines may lie between them).
    static ::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                              const std::vector<std::string>& want) {
        auto at = lines.begin();
        for (const std::string& w : want) {
            // Each search resumes after the previous match, so every wanted line must come later
            // than the one before it. A wanted line listed twice needs two occurrences.
            at = std::find(at, lines.end(), w);
            if (at == lines.end()) return ::testing::AssertionFailure() << "missing or out of order: \"" << w << "\"";
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    // A version-200 image-process record turning the page by `rotate`, and the one stored.
    static HWImageProcParam RotateRecord(uint8_t rotate) {
        HWImageProcParam p;
        std::memset(&p, 0, sizeof p);
        // Version 200 with Size set to the whole record is the form that RZSetHWProcess accepts.
        p.version = 200;
        p.Size = sizeof p;
        p.Rotate = rotate;
        return p;
    }
    uint8_t StoredRotate(int32_t side) const {
        HWImageProcParam now;
        // Reads the stored record for a side straight from the scanner object, not through an
        // export.
        ctx->pScanner->GetHWProcessParameter(&now, side);
        return now.Rotate;
    }

    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
    std::shared_ptr<sim::VirtualScanner> scanner;
    HDevice h = 0;
    DeviceContext* ctx = nullptr;
    size_t mark = 0;
};

TEST_F(JobApiTrace, StartJobSendsTheAllOffImageProcessBlockInItsOwnTraceForm) {
    Mark();
    ASSERT_EQ(RZStartJob(0, &h, 0, 0), 0);
    // The expected 0x98 block is 68 zero bytes except byte 1, the control ID, and bytes 2 and 3,
    // which hold 100 and 68.
    std::vector<uint8_t> block(68, 0);
    block[1] = 0x01;   // control ID 1, put there by the transport
    block[2] = 100;
    block[3] = 68;
    EXPECT_EQ(scanner->LastSent(0x98), block);
    // The captured command carries 0x98 at byte 4 and the length 68 at byte 10. It only has to
    // appear somewhere among the commands.
    const std::array<uint8_t, 12> send = {0xAA, 0x00, 0x01, 0x00, 0x98, 0, 0, 0, 0, 0, 68, 0};
    const auto cmds = scanner->Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), send), cmds.end());
    const std::vector<std::string> lines = Since();
    ASSERT_FALSE(lines.empty());
    // The first and last lines since the mark are RZStartJob's own entry and exit lines.
    EXPECT_EQ(lines.front(), "=>RZStartJob -------> HDevice = 1");
    EXPECT_EQ(lines.back(), "<=RZStartJob out = 0");
}

TEST_F(JobApiTrace, SetHWProcessLogsTheRecordFieldByField) {
    HWImageProcParam p;
    std::memset(&p, 0, sizeof p);
    p.version = 200;
    p.Size = sizeof p;
    p.Rotate = 3;
    // The low byte 0x85 has its top bit set with 5 below it, and the trace prints -5. So the byte
    // is read as sign and magnitude; two's complement would give -123.
    p.CropDeskewMarginBottom = 0x0185;   // low byte: sign bit and 5
    p.CropDeskewMarginLeft = 0x0007;
    p.CropBgPaddingB = 9;
    Mark();
    ASSERT_EQ(RZSetHWProcess(0, &h, &p, 0), 0);
    EXPECT_TRUE(InOrder(Since(), {"=> RZSetHWProcess -------> HDevice = 1", " Side=0",
                                  "======= User set HW process parameter version = 200 =======",
                                  "======= Union version = 200 =======",
                                  "AP.HWImageProcParam.Rotate                 = 3",
                                  "AP.HWImageProcParam.CropDeskewMarginBottom = -5",
                                  "AP.HWImageProcParam.CropDeskewMarginLeft   = 7",
                                  "AP.HWImageProcParam.CropBgPaddingB         = 9", " Turn on HW image process",
                                  "<= RZSetHWProcess ret=0"}));

    // Changing only the version to 100 on side 1 is refused, and the trace says which version.
    p.version = 100;
    Mark();
    EXPECT_EQ(RZSetHWProcess(0, &h, &p, 1), -2005);
    EXPECT_TRUE(InOrder(Since(), {" Side=1", "======= User set HW process parameter version = 100 =======",
                                  "Not support version = 100", "<= RZSetHWProcess ret=-2005"}));
}

TEST_F(JobApiTrace, SetHWProcessUnderAnyJobMarkKeepsTheStoredRecord) {
    // A job reads the stored record from its set-up to its end: under any of its marks a
    // different record is traced and not stored.
    HWImageProcParam stored = RotateRecord(1), other = RotateRecord(2);
    ASSERT_EQ(RZSetHWProcess(0, &h, &stored, 0), 0);
    // A pointer to member lets the same check run with each of the three job flags set alone.
    for (AtomicFlag DeviceContext::*mark :
         {&DeviceContext::blJobRunning, &DeviceContext::blJobActive, &DeviceContext::blJobStarting}) {
        ctx->*mark = 1;
        Mark();
        EXPECT_EQ(RZSetHWProcess(0, &h, &other, 0), 0);
        ctx->*mark = 0;
        EXPECT_TRUE(InOrder(Since(), {"WARNING: AP transfer different HW image process parameter, we afread it will make "
                                      "error in the next steps.",
                                      "<= RZSetHWProcess ret=0"}));
        // After the side-0 call under a mark, both sides still read the Rotate of 1 stored before.
        EXPECT_EQ(StoredRotate(0), 1);
        EXPECT_EQ(StoredRotate(1), 1);
    }
    // With every flag cleared, the same record is stored.
    ASSERT_EQ(RZSetHWProcess(0, &h, &other, 0), 0);   // no job: stored
    EXPECT_EQ(StoredRotate(0), 2);
}

TEST_F(JobApiTrace, StartJobWhileAJobIsSetUpIsBusyAndClearsNothing) {
    // Another thread's RZStartScan is setting a job up: the job's copy of the parameters and
    // the stored image-process record stay as the set-up reads them.
    HWImageProcParam stored = RotateRecord(1);
    ASSERT_EQ(RZSetHWProcess(0, &h, &stored, 0), 0);
    // 77 is a marker: if RZStartJob cleared the job's parameter copy, Size would no longer read
    // 77.
    ctx->JobIOScanParameter.Size = 77;
    ctx->blJobStarting = 1;
    EXPECT_EQ(RZStartJob(0, &h, 0, 0), RZ_ERR_BUSY);
    ctx->blJobStarting = 0;
    EXPECT_EQ(ctx->JobIOScanParameter.Size, 77u);
    EXPECT_EQ(StoredRotate(0), 1);
    // The record is still marked as set, not only kept in memory.
    EXPECT_TRUE(ctx->pScanner->GetHWProcessSet());
    ctx->JobIOScanParameter.Size = 0;
}

TEST_F(JobApiTrace, StartJobThatCannotTakeTheLockLeavesTheCalibrationRunHoldingIt) {
    // A calibration run holds the device lock across calls; a reset that waits for it in vain
    // sends nothing and must not free the run's hold for every other caller.
    uint32_t passes = 0;
    // Resetting calibration starts a run that keeps the device lock between calls.
    ASSERT_EQ(RZResetCalibrationData(0, &h, &passes), 0);
    scanner->ClearCapture();
    // With the lock held by the run, RZStartJob gives -2000 after the 300 ms wait and sends no
    // 0x98 block.
    EXPECT_EQ(RZStartJob(0, &h, 0, 0), -2000);
    EXPECT_TRUE(scanner->LastSent(0x98).empty());
    // The failed RZStartJob left the run's hold in place, so the status call is refused too.
    EXPECT_EQ(RZDeviceStatus(0, &h), -2000);
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);   // busy: the run goes on under its lock
    EXPECT_EQ(RZDeviceStatus(0, &h), -2000);
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);
    // In this set-up the run ends on its third RZDoCalibrationData call, which frees the lock.
    ASSERT_EQ(RZDoCalibrationData(0, &h), 0);   // finished: the device is free
    EXPECT_EQ(RZDeviceStatus(0, &h), 0);
    EXPECT_EQ(RZStartJob(0, &h, 0, 0), 0);
}

TEST_F(JobApiTrace, GammaRefusalsComeFromTheInnerStoreWithItsLines) {
    // Tables of 512 entries mean 16-bit banks, so the transformed call is traced with bits=16; any
    // other size traces bits=8.
    const uint32_t T = ctx->wGammaBankSize / 4u;
    std::vector<uint8_t> table(T, 0x40);
    const std::string bits = std::to_string(T == 512 ? 16 : 8);
    struct Case {
        uint32_t filter, head;
        const char* refusal;
    };
    const Case cases[] = {{4, 1, "Illegal Filter =4"}, {1, 3, "Illegal head =3"}};
    for (const Case& c : cases) {
        Mark();
        // A filter of 4 or a head of 3 passes the export's own checks and is refused inside
        // IntenalSetGamma, whose entry and exit lines surround the refusal.
        EXPECT_EQ(RZSetGamma(0, &h, table.data(), T, 8, c.filter, c.head), -2005) << c.refusal;
        const std::string args =
            "   bits=" + bits + "   Filter=" + std::to_string(c.filter) + "   head=" + std::to_string(c.head);
        // The first line shows the caller's bits=8; the Transform line shows the bits after
        // widening to the bank's format.
        EXPECT_TRUE(InOrder(Since(), {" Size=" + std::to_string(T) + "   bits=8   Filter=" + std::to_string(c.filter) +
                                          "   head=" + std::to_string(c.head),
                                      " Transform *** Size=" + std::to_string(T) + args, "=> IntenalSetGamma",
                                      c.refusal, "<= IntenalSetGamma", "<= RZSetGamma ret=-2005"}));
    }
    // Both heads with an illegal filter: refused before any store.
    Mark();
    // Head 0 would store to both heads, so a bad filter is caught before IntenalSetGamma runs:
    // only the refusal and the exit lines follow.
    EXPECT_EQ(RZSetGamma(0, &h, table.data(), T, 8, 5, 0), -2005);
    EXPECT_TRUE(InOrder(Since(), {"Illegal Filter =5", "<= RZSetGamma ret=-2005"}));
}

TEST_F(JobApiTrace, ImageInfoOfAnUnknownTypeBitAndStopScanWithoutAJob) {
    // 3 sets two type bits, which is not one of the known modes: the trace reports it as unknown
    // and the answer is mode 0.
    ctx->dwImageScanMode = 3;
    ImageInformation* info = nullptr;
    Mark();
    // info is null on entry, so the export hands out a record, which is freed below.
    ASSERT_EQ(RZRequestImageInfo(0, &h, &info, 0), 0);
    EXPECT_EQ(info->ScanMode, 0u);
    EXPECT_TRUE(InOrder(Since(), {" FW return unknow mode =0x00000003", "======= version = 200 =======",
                                  "ImageInformation.Size        = 64", "ImageInformation.ScanMode    = 0x00000000",
                                  "<= RZRequestImageInfo ret=0"}));
    EXPECT_EQ(RZMemFree(0, info), 0);

    Mark();
    EXPECT_EQ(RZStopScan(0, &h, 0), 0);
    EXPECT_TRUE(InOrder(Since(), {"=> RZStopScan -------> HDevice = 1", " Ctrl = 0", " not in scanning state do nothing",
                                  "<= RZStopScan ret=0"}));
    // No command was captured: a stop without a job sends nothing to the scanner.
    EXPECT_TRUE(scanner->Commands().empty());
}

}  // namespace
