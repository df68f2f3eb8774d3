/*
 * Sets up the device for the IO thread from three fixed tables of steps: one at job start, one per
 * sheet, and one per next page of a continuous job that releases the unit. Each step pairs a
 * predicate with an action over IoSetupState. RunSteps walks a table in order, skips steps whose
 * predicate is false and stops at the first action returning false, so the table order is the
 * order of device commands. The helpers below read capabilities and inquiry bits from the scanner
 * held in the context.
 */
#include "job/io_device_setup.h"

#include <cstring>

#include "core/debug_print.h"
#include "device/capability.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "device/window_descriptor.h"
#include "job/background.h"
#include "job/calibration.h"
#include "job/color_matrix.h"
#include "job/gamma_tables.h"
#include "job/send_image_steps.h"

namespace {
bool Has(const IoSetupState& s, int32_t cap) { return s.ctx->pScanner->HasCapability(cap); }
ScanForm Form(const IoSetupState& s) { return ScanForm::Of(s.io.ScanMode); }
bool JpegForm(const IoSetupState& s) { return Form(s).DeviceJpeg(); }
bool LaterSheet(const IoSetupState& s) { return s.sheet > 1; }
// When inquiry byte 88, bit 3 is set, the sheet steps skip the window, scan-length and calibration
// resends on later sheets.
bool KeepsWindow(const IoSetupState& s) { return s.ctx->pScanner->InquiryBit(88, 3); }

// Background lines: the device's JPEG pages have none.
bool Background(const IoSetupState& s) {
    // The JPEG exclusion needs kCapJpegByDevice as well. For example, an ADF job with 4 background
    // lines in a JPEG form gets background when the device lacks that capability.
    return s.adf && s.io.byBackgroundLines > 0 && !(Has(s, kCapJpegByDevice) && JpegForm(s));
}

bool SendScanLength(IoSetupState& s) {
    const ScanParameter& p = s.io;
    const uint8_t inq = s.ctx->pScanner->InquiryByte(91);
    // Two blocks go out in turn, the first carrying bottom and right, the second top and left.
    const struct { uint16_t type, first, second; } blocks[2] = {
        {kDtScanLengthAdjust95, p.TuneScanLengthBottom, p.TuneScanLengthRight},
        {kDtScanLengthAdjust96, p.TuneScanLengthTop, p.TuneScanLengthLeft},
    };
    for (const auto& b : blocks) {
        uint8_t block[10];
        std::memset(block, 0, sizeof block);
        // Layout: byte 2 is 1, byte 3 the block length 10, flags in bytes 4–5, then the first and
        // second values big-endian in 6–7 and 8–9.
        block[2] = 1;
        block[3] = 10;
        uint16_t flags = 0;
        // Inquiry byte 91 bit 0 enables the first value, bit 1 the second. Bit 15 is split off as
        // a flag and the low 15 bits are sent, so first 0x8005 gives bytes 6–7 = 00 05 and flag
        // bit 0.
        if (inq & 1) {
            const uint16_t v = b.first & 0x7FFF;
            block[6] = uint8_t(v >> 8);
            block[7] = uint8_t(v);
            flags |= (b.first >> 15) & 1;
        }
        if (inq & 2) {
            const uint16_t v = b.second & 0x7FFF;
            block[8] = uint8_t(v >> 8);
            block[9] = uint8_t(v);
            // Flag bit 1 is set when the two values differ in bit 15. For example, first 0x8005
            // and second 0x0003 give flags 3. The first value's bit 15 counts here even when bit 0
            // of the inquiry byte is clear.
            flags |= uint16_t((((b.second ^ b.first) >> 15) & 1) << 1);
        }
        block[4] = uint8_t(flags >> 8);
        block[5] = uint8_t(flags);
        if (!s.ctx->pIo->Send(block, sizeof block, b.type)) return false;
    }
    return true;
}
// Zero in both inquiry bits skips the step. The sheet steps reuse this test.
bool ScanLengthApplies(const IoSetupState& s) { return s.adf && (s.ctx->pScanner->InquiryByte(91) & 3); }

// The application's own tables go to the device; otherwise the device's are read.
bool ExchangeJpegTables(IoSetupState& s) {
    uint8_t block[132];
    std::memset(block, 0, sizeof block);
    bool ok;
    // On success bytes 4–131 land in s.jpegTables whether sent or read, so they always hold what
    // the device uses. On failure they are left unchanged.
    if (s.io.Compression == 132) {
        block[2] = 1;
        block[3] = 132;
        std::memcpy(block + 4, s.ctx->abyQuantTables, 128);
        ok = s.ctx->pIo->Send(block, sizeof block, kDtJpegTables);
    } else {
        ok = s.ctx->pIo->Read(block, sizeof block, kDtJpegTables);
    }
    if (ok) std::memcpy(s.jpegTables, block + 4, 128);
    return ok;
}

bool SendGamma(IoSetupState& s) {
    DebugPrint(1, "IOThread:Send Gamma");
    return SendGammaTables(s.ctx);
}

// Later sheets: the window again, with the IR/UV form bits of the sheet's pass.
bool SetWindowAgain(IoSetupState& s) {
    CScanner* sc = s.ctx->pScanner.get();
    WindowDescriptor wd;
    // Zeroed first so fields BuildWindowDescriptor does not set go out as 0.
    std::memset(&wd, 0, sizeof wd);
    sc->BuildWindowDescriptor(s.ctx, &wd);
    DebugPrint(1, "Dump Window Descriptor");
    DebugHexDump(1, &wd, sizeof wd);
    if (sc->HasCapability(kCapIrUvFormBits) && Form(s).IrUvPass()) {
        // Odd sheets OR 0x03 into the first ImageType byte, while even sheets overwrite its first
        // four bytes.
        if (s.sheet % 2 == 1) {
            wd.ImageType[0] |= 0x03;
        } else {
            const uint8_t v[4] = {0x02, 0x00, 0x04, 0x00};
            std::memcpy(wd.ImageType, v, 4);
        }
    }
    DebugPrint(1, "IOThread:Set Window");
    return s.ctx->pIo->SetWindow(reinterpret_cast<uint8_t*>(&wd), sizeof wd);
}

// Scan background and read background are mutually exclusive on kCapScanBackground, so at most one
// runs. Gamma always runs.
const DeviceSetupStep kJobSteps[] = {
    {"scan background",
     [](const IoSetupState& s) { return Background(s) && Has(s, kCapScanBackground); },
     [](IoSetupState& s) {
         DebugPrint(1, "IOThread: ScanBackground");
         return ScanBackground(s.ctx);
     }},
    {"scan length", ScanLengthApplies, SendScanLength},
    {"JPEG tables", JpegForm, ExchangeJpegTables},
    {"calibration", [](const IoSetupState& s) { return !Has(s, kCapNoJobCalibration); },
     [](IoSetupState& s) { return DoCalibration(s.ctx); }},
    {"colour matrix",
     [](const IoSetupState& s) { return Form(s).Ycc() || Has(s, kCapColorMatrixEveryForm); },
     [](IoSetupState& s) { return SendColorMatrix(s.ctx); }},
    {"gamma", [](const IoSetupState&) { return true; }, SendGamma},
    {"read background",
     [](const IoSetupState& s) { return Background(s) && !Has(s, kCapScanBackground); },
     [](IoSetupState& s) {
         DebugPrint(1, "IOThread: ReadBackground");
         return ReadBackground(s.ctx);
     }},
    {"padding values", [](const IoSetupState& s) { return s.adf; },
     [](IoSetupState& s) {
         DebugPrint(1, "IOThread: Counting Padding Values");
         CountPaddingValues(s.ctx);
         return true;
     }},
};

// Every step but the unit reservation applies only from sheet 2. Gamma is skipped when inquiry
// byte 88, bit 4 is set.
const DeviceSetupStep kSheetSteps[] = {
    {"window", [](const IoSetupState& s) { return LaterSheet(s) && !KeepsWindow(s); }, SetWindowAgain},
    {"scan length",
     [](const IoSetupState& s) { return LaterSheet(s) && !KeepsWindow(s) && ScanLengthApplies(s); }, SendScanLength},
    {"gamma", [](const IoSetupState& s) { return LaterSheet(s) && !s.ctx->pScanner->InquiryBit(88, 4); }, SendGamma},
    {"calibration",
     [](const IoSetupState& s) {
         return LaterSheet(s) && Has(s, kCapRepeatCalibration) && !Has(s, kCapNoJobCalibration) && !KeepsWindow(s);
     },
     [](IoSetupState& s) { return DoCalibration(s.ctx); }},
    // In send/read mode link 3 makes the scanner take the image it was sent as the sheet.
    {"reserve unit", [](const IoSetupState&) { return true; },
     [](IoSetupState& s) {
         const uint8_t link = SendReadUnitLink(s.ctx, 0);
         DebugPrint(1, "IOThread: Reserve Unit(%d)", int(link));
         return s.ctx->pIo->ReserveUnit(link);
     }},
};

// Continuous jobs that release the unit between pages: before each next page.
const DeviceSetupStep kContinuousPageSteps[] = {
    {"window",
     [](const IoSetupState& s) { return Has(s, kCapResendWindowPerPage); },
     [](IoSetupState& s) {
         DebugPrint(1, "IOThread: continuous scan simulate Set Window");
         return SetWindowAgain(s);
     }},
    {"calibration",
     [](const IoSetupState& s) { return Has(s, kCapResendWindowPerPage) && Has(s, kCapRepeatCalibration); },
     [](IoSetupState& s) { return DoCalibration(s.ctx); }},
    {"colour matrix",
     [](const IoSetupState& s) {
         // The page colour matrix tests IR mode where the job-start step tests YCC.
         return Has(s, kCapResendWindowPerPage) && (s.io.ScanMode == kModeIR || Has(s, kCapColorMatrixEveryForm));
     },
     [](IoSetupState& s) { return SendColorMatrix(s.ctx); }},
    {"reserve unit", [](const IoSetupState&) { return true; },
     [](IoSetupState& s) {
         DebugPrint(1, "IOThread: Reserve Unit");
         // Each continuous page reserves with link 0, unlike the sheet step's computed link.
         return s.ctx->pIo->ReserveUnit(0);
     }},
};

bool RunSteps(const DeviceSetupStep* steps, int count, IoSetupState& s) {
    // A step whose predicate is false counts as done; the first failing action keeps every later
    // step from reaching the device.
    for (int k = 0; k < count; ++k)
        if (steps[k].applies(s) && !steps[k].run(s)) return false;
    return true;
}
}  // namespace

// The count comes from the static table, which lives as long as the program.
const DeviceSetupStep* JobSetupSteps(int* count) {
    *count = int(sizeof kJobSteps / sizeof kJobSteps[0]);
    return kJobSteps;
}

const DeviceSetupStep* SheetSetupSteps(int* count) {
    *count = int(sizeof kSheetSteps / sizeof kSheetSteps[0]);
    return kSheetSteps;
}

bool RunJobSetupSteps(IoSetupState& s) {
    int n = 0;
    // Going through the accessor means the list offered for inspection is the one that runs.
    const DeviceSetupStep* steps = JobSetupSteps(&n);
    return RunSteps(steps, n, s);
}

bool RunContinuousPageSteps(IoSetupState& s) {
    return RunSteps(kContinuousPageSteps, int(sizeof kContinuousPageSteps / sizeof kContinuousPageSteps[0]), s);
}

bool RunSheetSetupSteps(IoSetupState& s) {
    int n = 0;
    const DeviceSetupStep* steps = SheetSetupSteps(&n);
    return RunSteps(steps, n, s);
}
