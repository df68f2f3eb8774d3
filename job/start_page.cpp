/*
 * Prepares the read path when the application begins a page. Continuous jobs only clear the last
 * status. The rear page of a pair resets only the rear read path. A front page resets the front
 * read path, pending forward and cancel. At debug level 3 and above, the page's dump files are
 * also named and removed.
 */
#include "job/start_page.h"

#include <cstdio>
#include <string>

#include "core/debug_print.h"
#include "core/safe_file_name.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "job/job_cancel.h"
#include "job/job_state.h"
#include "job/read_scan.h"

// The serial is made file-safe and the page is zero-padded to three digits, e.g. page 7 front raw
// gives "<serial>-APRawFront007.raw".
void ApDumpName(char* out, size_t outSize, const char* serial, bool front, uint32_t page, bool jpeg) {
    const std::string safe = SafeFileNamePart(serial);
    std::snprintf(out, outSize, front ? "%s-APRawFront%03u.%s" : "%s-APRawRear%03u.%s", safe.c_str(),
                  unsigned(page), jpeg ? "jpg" : "raw");
}

bool StartPage(DeviceContext* ctx) {
    DebugPrint(1, "=>StartPage()");
    JobState& job = JobStateOf(ctx);
    if (job.blContinuousScan) {
        DebugPrint(1, "Start Page Do nothing in continous mode");
        // A failed page's status was RZStopScan's result; the job went on past that page.
        ctx->lLastStatus = 0;
    } else if (job.page.blRearPageNext) {
        DebugPrint(1, "StartPage rear page do nothing");
        ResetReadPathRear(ctx);
    } else {
        DebugPrint(1, " StartPage (1) Reset variable");
        ResetReadPathFront(ctx);
        job.page.blForwardPending = 0;
        WriteJobCancel(ctx, false);
    }
    // The application begins a page: it counts as taken once it ends, or once the job ends.
    job.pageCounted = false;
    job.szAPDumpFront[0] = job.szAPDumpRear[0] = '\0';
    // Dump names are kept only at this level with an IO object, otherwise they stay empty. They
    // number the page about to be read, and the rear file is removed only in continuous duplex
    // jobs.
    if (DebugLevel() >= 3 && ctx->pIo.get()) {
        ScanParameter ap;
        ctx->pScanner->GetAPScanParameter(&ap);
        const bool jpeg = ScanForm::Of(ap.ScanMode).DeviceJpeg();
        const char* serial = ctx->pIo->Record().szSerial;
        ApDumpName(job.szAPDumpFront, sizeof job.szAPDumpFront, serial, true, ctx->dwPageCount + 1, jpeg);
        ApDumpName(job.szAPDumpRear, sizeof job.szAPDumpRear, serial, false, ctx->dwPageCount + 1, jpeg);
        DeleteDumpFile(job.szAPDumpFront);
        if (JobDuplex(*ctx).continuous) DeleteDumpFile(job.szAPDumpRear);
    }
    DebugPrint(1, "<=StartPage() ret=%d", 1);
    return true;
}
