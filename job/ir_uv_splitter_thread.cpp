// The IR/UV splitter worker: the IR+UV page of each sheet leaves the Front IO pipe as an
// IR page and a UV page behind the sheet's normal page.
#include "device/device_context.h"
#include "job/ir_uv_splitter.h"
#include "job/job_cancel.h"
#include "job/packet_worker.h"

namespace {
void RunIrUvSplitter(PacketWorker& w) {
    DeviceContext* ctx = w.ctx;
    if (!w.in[0] || !w.out[0]) return;
    const ScanParameter& io = ctx->JobIOScanParameter;
    IrUvSettings s;
    s.scanMode = io.ScanMode;
    s.pixelNum = io.PixelNum;
    s.workAreaSize = JobReadBytes(*ctx, 1);
    s.dumpPrefix = WorkerDumpPrefix(*ctx);
    IrUvSplitter splitter(s, [ctx] { return ReadJobCancel(ctx); });
    splitter.Run(*w.in[0], *w.out[0]);
}
}  // namespace

extern const WorkerKind kIrUvSplitterWorker = {"IrUvSplitterThread", RunIrUvSplitter};
