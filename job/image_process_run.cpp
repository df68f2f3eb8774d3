#include "job/image_process_run.h"

#include "device/device_context.h"
#include "device/scanner.h"
#include "job/image_processor.h"
#include "job/job_cancel.h"
#include "job/job_state.h"
#include "job/packet_worker.h"

bool RunJobImageProcess(DeviceContext* ctx, Pipe* const in[2], Pipe* const out[2], bool rearPackets) {
    const ScanParameter& ap = ctx->pScanner->AP();
    const JobState& job = JobStateOf(ctx);
    ImageProcessSettings s;
    s.variant = SelectImageProcessVariant(job.blIrUv != 0, JobDuplex(*ctx).duplex && in[1] && out[1], rearPackets);
    s.pixelNum = ap.PixelNum;
    s.bytesPerLine = ap.BytesPerLine;
    s.scanMode = ap.ScanMode;
    s.bitsPerPixel = ap.BitsPerPixel;
    // The IO thread's packets are at most a read; downstream readers (the JPEG encoder's
    // buffer of two reads among them) take up to two reads a packet.
    s.workAreaSize = JobReadBytes(*ctx, 4);
    s.packetBound = JobReadBytes(*ctx, 2);
    s.readSize = job.dwReadSize;
    s.continuous = job.blContinuousScan != 0;
    s.dumpPrefix = WorkerDumpPrefix(*ctx);
    ImageProcessor processor(s, job.pFrontChain.get(), job.pRearChain.get(), job.pIrUvChain.get(),
                             [ctx] { return ReadJobCancel(ctx); });
    return processor.Run(in, out);
}
