// The JPEG encode worker: codes processed lines into the application's JPEG form.
#include "device/device_context.h"
#include "device/scanner.h"
#include "job/job_cancel.h"
#include "job/job_state.h"
#include "job/jpeg_encode_core.h"
#include "job/packet_worker.h"

namespace {
JpegEncodeSettings EncodeSettingsOf(const DeviceContext& ctx) {
    const ScanParameter& ap = ctx.pScanner->AP();
    JpegEncodeSettings s;
    s.scanMode = ap.ScanMode;
    s.bitsPerPixel = ap.BitsPerPixel;
    s.pixelNum = int32_t(ap.PixelNum);
    s.bytesPerLine = int32_t(ap.BytesPerLine);
    s.xRes = ap.XRes;
    s.yRes = ap.YRes;
    s.readSize = JobStateOf(&ctx).dwReadSize;
    // Two reads: the largest packet the stages hand on; a larger one grows the buffer.
    s.bufferSize = JobReadBytes(ctx, 2);
    s.duplex = JobDuplex(ctx).duplex;
    s.dumpPrefix = WorkerDumpPrefix(ctx);
    return s;
}

void RunEncode(PacketWorker& w) {
    DeviceContext* ctx = w.ctx;
    RunJpegEncode(EncodeSettingsOf(*ctx), w, [ctx] { return ReadJobCancel(ctx); });
}
}  // namespace

extern const WorkerKind kJpegEncodeWorker = {"JpegEncodeThread", RunEncode};
