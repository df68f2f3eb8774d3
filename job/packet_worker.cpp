/*
 * Runs one worker kind's work on its own thread and then closes every output pipe for writing. The
 * closing status is the first nonzero status found among the input pipes, so a broken input is
 * passed downstream.
 */
#include "job/packet_worker.h"

#include <algorithm>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/safe_file_name.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "job/job_state.h"
#include "job/pipe.h"

unsigned RunPacketWorker(void* param) {
    PacketWorker& w = *static_cast<PacketWorker*>(param);
    LogRegisterThread(OsCurrentThreadId());
    DebugPrint(1, "%s: start", w.kind->name);
    w.kind->run(w);
    // Readers downstream learn that nothing more comes, with the failure of a broken input.
    int32_t status = 0;
    for (Pipe* in : w.in)
        if (in && status == 0) status = in->Status();
    for (Pipe* out : w.out)
        if (out) out->EndWriting(status);
    DebugPrint(1, "%s: end", w.kind->name);
    LogUnregisterThread(OsCurrentThreadId());
    return 0;
}

uint32_t JobReadBytes(const DeviceContext& ctx, uint32_t count) {
    // count is widened to 64 bits before the multiply, so 2 reads of 65536 bytes give 131072, and
    // a larger product is clamped to UINT32_MAX.
    const uint64_t read = std::max(JobStateOf(&ctx).dwReadSize, JobStateOf(&ctx).dwAlignedReadSize);
    return uint32_t(std::min<uint64_t>(count * read, UINT32_MAX));
}

std::string WorkerDumpPrefix(const DeviceContext& ctx) {
    return DebugEnabled(3) && ctx.pIo.get() ? SafeFileNamePart(ctx.pIo->Record().szSerial) : std::string();
}

const WorkerKind& WorkerKindOf(ThreadKind kind) {
    switch (kind) {
    case ThreadKind::JpegEncode: return kJpegEncodeWorker;
    case ThreadKind::ImageProcess: return kImageProcessWorker;
    case ThreadKind::JpegDecode: return kJpegDecodeWorker;
    case ThreadKind::IrUvSplitter: return kIrUvSplitterWorker;
    // Demux, Io and any other value fall through to the demultiplexer.
    case ThreadKind::Demux:
    case ThreadKind::Io: break;
    }
    return kDemuxWorker;
}
