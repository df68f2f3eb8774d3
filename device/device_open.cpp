#include "device/device_open.h"

#include <cstring>
#include <new>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/calibration_run.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/gamma_banks.h"
#include "device/imprinter.h"
#include "device/io_lock_span.h"
#include "device/io_object.h"
#include "device/nvm_read.h"
#include "device/scanner.h"
#include "platform/alloc.h"
#include "platform/block_cache.h"

namespace {

bool Fail(DeviceContext* ctx, int32_t code) {
    ctx->lLastStatus = code ? code : RZ_ERR_OTHER;
    return false;
}

bool ProbeImprinter(DeviceContext* ctx) {
    ctx->pImprinter.reset();
    ctx->pImprinter.reset(new (std::nothrow) Imprinter(ctx->pIo.get()));
    Imprinter* imp = ctx->pImprinter.get();
    if (!imp) return Fail(ctx, RZ_ERR_NO_MEMORY);
    imp->FindImprinter();
    imp->CheckImprinterHead();
    if (imp->IsPresent() && !imp->GetImprinterInfo(nullptr)) return Fail(ctx, imp->GetLastError());
    return true;
}
}  // namespace

void KeepIoFailure(DeviceContext* ctx) {
    const int32_t code = ctx->pIo.get() ? ctx->pIo->GetLastError() : 0;
    ctx->lLastStatus = code ? code : RZ_ERR_OTHER;
}

bool JobMarkedActive(const DeviceContext* ctx) {
    return ctx->blJobActive != 0 || ctx->blJobRunning != 0 || ctx->blJobStarting != 0;
}

YieldLockToJob::YieldLockToJob(const DeviceContext* ctx)
    : m_scope([](const void* c) { return JobMarkedActive(static_cast<const DeviceContext*>(c)); }, ctx) {}

bool InitializeDeviceInternal(DeviceContext* ctx) {
    // A reason left by an earlier call must not be reported for this one.
    ctx->lLastStatus = 0;
    ctx->lLastMessage = 0;
    IoObject* io = ctx->pIo.get();
    CScanner* scanner = ctx->pScanner.get();
    IoLockSpan lock(io);
    if (!lock.ok()) return Fail(ctx, io->GetLastError());

    uint8_t inquiry[kInquiryBufferSize] = {};
    bool ok = io->StandardInquiry(inquiry, sizeof inquiry);
    // The scanner may miss the first inquiry after power-up; ask once more.
    if (!ok && scanner->HasCapability(kCapInquiryRetry)) ok = io->StandardInquiry(inquiry, sizeof inquiry);
    if (!ok) return Fail(ctx, io->GetLastError());

    const size_t announced = (size_t(inquiry[3]) << 8) | inquiry[4];
    const size_t replySize = announced < sizeof inquiry ? announced : sizeof inquiry;
    if (!scanner->ParseInquiry(inquiry, replySize)) return Fail(ctx, RZ_ERR_OTHER);

    ctx->blImageProcessingDevice = 0;
    if (scanner->DoesImageProcessing()) {
        ctx->blImageProcessingDevice = 1;
        DebugPrint(1, "Support ASIC do image processing.");
    }

    if (scanner->KeepsNvmRecord()) {
        uint8_t record[kNvmRecordMax];
        uint8_t version = 0;
        uint16_t size = 0;
        const int32_t r = InternalReadNVMData_Full(ctx, record, &version, &size);
        if (r != 0) return Fail(ctx, r);
        scanner->SetNvmData(record, version, size);
    }

    FreeCalibrationData(ctx);
    std::memset(&ctx->JobIOScanParameter, 0, sizeof ctx->JobIOScanParameter);

    ctx->pGammaBuffer.reset();
    ctx->wGammaBankSize = static_cast<uint16_t>(scanner->GammaBankSize());
    ctx->pGammaBuffer.reset(static_cast<uint8_t*>(platform::Alloc(2u * ctx->wGammaBankSize)));
    if (!ctx->pGammaBuffer) {
        DebugPrint(1, "memory allocation failed : %s", "gamma banks");
        return Fail(ctx, RZ_ERR_NO_MEMORY);
    }
    FillGammaRamps(ctx->pGammaBuffer.get(), ctx->wGammaBankSize, 2);

    if (scanner->HasImprinter() && !ProbeImprinter(ctx)) return false;
    return true;
}

bool TerminateDeviceInternal(DeviceContext* ctx) {
    // A calibration run still open ends here: it holds the lock this close needs, and no
    // poll will come to end it.
    EndCalibrationRun(ctx);
    IoLockSpan lock(ctx->pIo.get());
    // A job that marked the device meanwhile keeps it whole: its pipes, its status.
    if (!lock.ok() && LockWaitGaveUp()) return false;
    // The pipes' kept memory goes with the device's closing, whatever the lock says.
    if (ctx->pPipeBlocks) ctx->pPipeBlocks->Release();
    if (!lock.ok()) return Fail(ctx, ctx->pIo->GetLastError());
    FreeCalibrationData(ctx);
    ctx->pImprinter.reset();
    return true;
}
