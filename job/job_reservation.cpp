#include "job/job_reservation.h"

#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/nvm_read.h"
#include "device/scan_method.h"
#include "device/scanner.h"
#include "job/job_state.h"
#include "job/send_image_steps.h"
#include "job/setup_failure.h"
#include "job/unit_state.h"

namespace {
// Whole NVM record, judged by the read's status (a record of any version is a success).
void RefreshNvm(DeviceContext* ctx) {
    uint8_t record[kNvmRecordMax];
    std::memset(record, 0, sizeof record);
    uint8_t version = 0;
    uint16_t size = 0;
    const int32_t r = InternalReadNVMData_Full(ctx, record, &version, &size);
    if (r != 0) FailStatus(r);
    ctx->pScanner->SetNvmData(record, version, size);
}
}  // namespace

void ReserveForJob(DeviceContext* ctx) {
    IoObject* io = ctx->pIo.get();
    CScanner* sc = ctx->pScanner.get();
    // A record RZSetParameter refused (or none at all) is never scanned.
    if (!ctx->blScanParameterChecked) {
        DebugPrint(1, "Job refused: the scan parameters did not pass their check");
        FailStatus(RZ_ERR_PARAMETER);
    }
    if (!io->PrepareReadImage()) FailStatus(io->GetLastError());
    if (!io->IoLockStart()) FailStatus(io->GetLastError());
    JobStateOf(ctx).blJobLockHeld = 1;
    if (!io->ReserveUnit(2)) FailIo(ctx);
    JobStateOf(ctx).blJobUnitReserved = 1;
    // Send/read mode: the application's image goes to the scanner before anything else.
    if (const int32_t sent = SendHeldImage(ctx)) FailStatus(sent);

    if (sc->HasCapability(kCapNvmAtJobStart) && sc->InquiryBit(89, 4)) RefreshNvm(ctx);

    ScanParameter ap;
    sc->GetAPScanParameter(&ap);
    if (SendReadMode(ctx)) {
        // The scanner reads back the image it was sent, not paper.
        ctx->bADFStatus = kAdfPaperPresent;
    } else if (IsAdfMethod(ap.ScanMethod)) {
        uint8_t reply[5];
        std::memset(reply, 0, sizeof reply);
        if (!io->MediaCheck(reply, 5, 0)) FailStatus(io->GetLastError());
        ctx->bADFStatus = reply[4];
        if (!(reply[4] & kAdfPaperPresent)) FailStatus(RZ_ERR_NO_PAPER);
    } else {
        ctx->bADFStatus = kAdfPaperPresent;
    }
    if (!CheckUnitState(ctx)) FailStatus(ctx->lLastStatus);
    // The gray invert quirk needs CheckHostApplication, which never holds here.
}
