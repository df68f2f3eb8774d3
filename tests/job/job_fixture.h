// A job on a virtual scanner: the scanner in the virtual set, a CUsbIO opened on it, the
// one model's CScanner fed with its inquiry, and a device context wired to both. Tests
// start jobs, read the IO (or Read) pipes directly and tear jobs down with EndJob.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/command_layout.h"
#include "support/packet_reader.h"
#include "support/seam_guards.h"
#include "device/device_context.h"
#include "device/device_lock.h"
#include "device/io_object.h"
#include "device/model_factory.h"
#include "device/model_cwn640_dpi200with300x200.h"
#include "improc/stage_descriptor.h"
#include "improc/stage_ids.h"
#include "improc/stage_params.h"
#include "device/scanner.h"
#include "device/usb_io.h"
#include "job/check_scan_parameter.h"
#include "job/form_support.h"
#include "job/end_job.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "job/start_job.h"
#include "platform/alloc.h"
#include "sim/generated_page.h"
#include "sim/scanner_set.h"
#include "support/temp_env.h"
#include "core/debug_print.h"
#include "core/driver_config.h"
#include "core/driver_globals.h"
#include <cstdlib>
#include <iostream>

namespace jobtest {
constexpr uint16_t kCid = 0x2468;

using testpackets::Packet;
using testpackets::ReadSheet;

// Text form of a device command: what tests compare command sequences with.
inline std::string CommandText(const std::array<uint8_t, 12>& c) {
    auto be16 = [&](int at) { return unsigned(c[at] << 8 | c[at + 1]); };
    const unsigned len = unsigned(c[7]) << 24 | unsigned(c[8]) << 16 | unsigned(c[9]) << 8 | c[10];
    char buf[64];
    switch (c[0]) {
    case 0xE6: std::snprintf(buf, sizeof buf, "RESERVE %u", c[11]); break;
    case 0xE7: std::snprintf(buf, sizeof buf, "RELEASE %u", c[11]); break;
    case 0xE8: std::snprintf(buf, sizeof buf, "MEDIA %u", c[10]); break;
    case 0xE4: std::snprintf(buf, sizeof buf, "WINDOW %u", unsigned(c[8]) << 16 | be16(9)); break;
    case 0xA8: std::snprintf(buf, sizeof buf, "READ %02X %u", be16(3), len); break;
    case 0xAA: std::snprintf(buf, sizeof buf, "SEND %02X %u", be16(3), len); break;
    case 0xE3: std::snprintf(buf, sizeof buf, "SENSE"); break;
    case 0xE2: std::snprintf(buf, sizeof buf, "INQUIRY"); break;
    default: std::snprintf(buf, sizeof buf, "OP %02X", c[0]); break;
    }
    return buf;
}

// A line-art ADF record (raw from the device on this model): pixels x lines at 300 dpi.
inline ScanParameter LineartRecord(uint32_t pixels, int32_t lines, uint16_t method = 1) {
    ScanParameter p;
    std::memset(&p, 0, sizeof p);
    p.version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    p.Width = pixels;
    p.Length = lines < 0 ? 300 : uint32_t(lines);
    p.XRes = 300;
    p.YRes = 300;
    p.PixelNum = pixels;
    p.LineNum = lines;
    p.BytesPerLine = pixels / 8;
    p.ScanMode = kModeLineart;
    p.ScanMethod = method;
    p.BitsPerPixel = 1;
    p.Threshold = 128;
    return p;
}

// The one model with a page plan of one pass-through stage per side, so the plans with an
// image-process thread can be reached before the stage planning exists.
class ChainModel : public CWN640_DPI200with300X200 {
public:
    void GetStageList(uint32_t side, uint32_t* count, StageDescriptor** list) override {
        if (side > 1) return CWN640_DPI200with300X200::GetStageList(side, count, list);
        param_.Pixel = IO().PixelNum;
        desc_[side] = StageDescriptor{kStageNoProcessing, &param_};
        *count = 1;
        *list = &desc_[side];
    }

private:
    PixelParam param_{};
    StageDescriptor desc_[2]{};
};

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDeviceLockWaitMs(2000);
        SetDeviceTestTimingForTest(1, 20);
        g_wControlId = kCid;   // the driver's control ID, as RZInitializeDriver sets it
        // JOBTEST_LOG=n writes the trace at level n and prints it after each test.
        if (const char* lv = std::getenv("JOBTEST_LOG")) {
            reg.reset(new rztest::TempRegistry(logDir));
            reg->WriteDriverKey("\"SAVEPATH\"=\"" + logDir.path() + "\"\r\n\"DEBUGLEVEL\"=dword:0000000" +
                                std::string(lv) + "\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
            ResetDriverLogForTest();
            LoadDriverConfig();
        }
    }
    void TearDown() override {
        if (reg) {
            CloseDriverLog();
            std::cerr << rztest::ReadFile(logDir.file("RZDrv.txt"));
            ResetDriverLogForTest();
            reg.reset();
        }
        if (ctx.blJobActive || JobThreadStarted(ctx, ThreadKind::Io)) EndJob(&ctx);
        FreeJobState(&ctx);   // a case may set the job's fields without starting a job
        if (opened) {
            ctx.pGammaBuffer.reset();
            FreeDeviceContext(nullptr, &ctx);
        }
        ctx.pScanner.release();
        ctx.pIo.release();
        delete scanner;
        delete io;
        sim::ScannerSet::Instance().Clear();
        SetDeviceLockWaitMs(10000);
    }

    // Ends the case's job and device and starts afresh for the next case of a table.
    void Restart() {
        TearDown();
        SetUp();
        // The context owns its objects by type: a new one in its place, as the manager makes it.
        ctx.~DeviceContext();
        new (&ctx) DeviceContext();
        io = nullptr;
        scanner = nullptr;
        opened = false;
    }

    // Makes the virtual scanner and opens it as the driver does.
    // capabilities: a zero-terminated list for a model of the same family with other
    // capabilities (null: the one model's).
    void Open(const sim::ScannerConfig& cfg = sim::ScannerConfig{}, bool chainModel = false,
              const int32_t* capabilities = nullptr) {
        sim::ScannerSet::Instance().Clear();
        vs = sim::ScannerSet::Instance().Add(cfg);
        ASSERT_TRUE(vs);
        DeviceRecord* list = nullptr;
        uint32_t count = 0;
        ASSERT_TRUE(CUsbIO::GetDeviceList(&list, &count));
        bool found = false;
        for (uint32_t k = 0; k < count; ++k)
            if (vs->Path() == list[k].szDevicePath) {
                record = list[k];
                found = true;
            }
        delete[] list;
        ASSERT_TRUE(found);
        io = CreateUsbIo(record, kCid);
        ASSERT_NE(io, nullptr);
        std::vector<uint8_t> inq(512, 0);
        ASSERT_TRUE(io->StandardInquiry(inq.data(), uint32_t(inq.size())));
        if (capabilities) scanner = new CWN640(capabilities);
        else scanner = chainModel ? new ChainModel() : FindModelFactory(kModelClassCWN640_DPI200with300X200)();
        ASSERT_TRUE(scanner->ParseInquiry(inq.data(), inq.size()));
        InitDeviceContext(nullptr, &ctx);
        ctx.pIo.reset(io);   // lent: taken back before it is deleted
        ctx.pScanner.reset(scanner);
        ctx.wGammaBankSize = 1024;
        ctx.pGammaBuffer.reset(static_cast<uint8_t*>(platform::Alloc(2048)));
        for (int t = 0; t < 8; ++t)
            for (int k = 0; k < 256; ++k) ctx.pGammaBuffer[t * 256 + k] = uint8_t(k);
        opened = true;
        vs->ClearCapture();
    }

    // Stores and checks the record, then starts the job.
    bool Start(const ScanParameter& p) {
        scanner->SetAPScanParameter(p);
        EXPECT_TRUE(CheckScanParameter(&ctx)) << ScanParameterError(*scanner, p);
        return StartJob(&ctx);
    }

    // The test reads the job's pipes in the application's place: the pages it read count as
    // taken, in feed order.
    void TakeReadPages(uint32_t pages) {
        for (uint32_t k = 0; k < pages; ++k) JobStateOf(&ctx).sheets.Taken(false);
    }
    // Ends a job whose every page the test read (to the job's last packet): its pages were
    // all taken, so EndJob drops none.
    bool EndReadJob() {
        TakeReadPages(JobStateOf(&ctx).sheets.Owed());
        return EndJob(&ctx);
    }

    // Ends a job whose pages nobody read: EndJob says it dropped pages exactly when the
    // scanner fed a sheet after the first `sheetsBefore` before the job's end cancelled it.
    // True unless something else failed.
    bool EndUnreadJob(uint32_t sheetsBefore = 0) {
        uint32_t dropped = 0;
        const bool ok = EndJob(&ctx, &dropped);
        const uint32_t fed = vs ? vs->SheetsFed() - sheetsBefore : 0;
        EXPECT_EQ(dropped != 0, fed != 0) << fed << " sheets fed, " << dropped << " pages dropped";
        if (dropped != 0) {
            EXPECT_EQ(ctx.lLastStatus, -2010);
        }
        return ok || (dropped != 0 && ctx.lLastStatus == -2010);
    }

    // Every command is checked against its template first: opcode, control ID, and zeros
    // outside the bytes its operation fills.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& c : vs->Commands()) {
            EXPECT_EQ(rztest::CommandLayoutError(c, kCid), "") << CommandText(c);
            if (c[0] != 0xE3) out.push_back(CommandText(c));
        }
        return out;
    }

    // The bytes of lines [0, lines) of a generated side, as the scanner sends them.
    static std::vector<uint8_t> Expected(uint32_t sheet, uint32_t side, uint32_t pixels, uint32_t bpp,
                                         uint32_t lines) {
        const uint32_t bpl = bpp * pixels / 8;
        std::vector<uint8_t> page(size_t(bpl) * lines);
        for (uint32_t y = 0; y < lines; ++y)
            sim::RenderGeneratedLine(sheet, side, y, pixels, bpp, page.data() + size_t(y) * bpl);
        return page;
    }

    rztest::TempDir lockDir;
    const rztest::DeviceLockFolderSeam lockFolder{lockDir.path()};
    const rztest::ThreadStartFailureSeam noStartFailure{0};
    // These tests run each plan's wiring, also of forms that jobs refuse.
    const rztest::RefusedFormsSeam refusedFormsRun{true};
    rztest::TempDir logDir;
    std::unique_ptr<rztest::TempRegistry> reg;
    std::shared_ptr<sim::VirtualScanner> vs;
    DeviceRecord record{};
    IoObject* io = nullptr;
    CScanner* scanner = nullptr;
    DeviceContext ctx{};
    bool opened = false;
};

// Joined image payload bytes (effective part) of a packet list.
inline std::vector<uint8_t> ImageBytes(const std::vector<Packet>& packets) {
    std::vector<uint8_t> out;
    for (const Packet& p : packets)
        if (IsImagePacket(p.h)) out.insert(out.end(), p.payload.begin(), p.payload.begin() + p.h.dwEffectiveSize);
    return out;
}

// A transport that passes the application's end of page 1 to the IO thread, as EndPage does
// (dwIoEndingPage), once: right after the image READ that `when` picks (the READ's type, its
// result and the transport's last error), which forces where the end falls in the sheet.
class PageOneEndedAtRead : public CUsbIO {
public:
    using When = std::function<bool(uint16_t dataType, bool ok, int32_t lastError)>;
    PageOneEndedAtRead(DeviceContext* ctx, When when) : CUsbIO(kCid), ctx_(ctx), when_(std::move(when)) {}
    bool ReadImage(void* context, uint8_t* front, uint8_t* rear, uint32_t size, uint16_t dataType,
                   uint32_t* outSize) override {
        const bool ok = CUsbIO::ReadImage(context, front, rear, size, dataType, outSize);
        if (!posted_ && when_(dataType, ok, GetLastError())) {
            posted_ = true;
            OsCritSecEnter(ctx_->pJobCritSec);
            JobStateOf(ctx_).dwIoEndingPage = 1;
            OsCritSecLeave(ctx_->pJobCritSec);
        }
        return ok;
    }

private:
    DeviceContext* ctx_;
    When when_;
    bool posted_ = false;
};
}  // namespace jobtest
