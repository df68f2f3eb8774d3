// The demultiplexer worker: splits the interleaved duplex stream of the Front IO pipe into
// a front packet stream and the rear side's bytes.
#include <algorithm>

#include "device/device_context.h"
#include "job/duplex_demultiplexer.h"
#include "job/job_cancel.h"
#include "job/packet_worker.h"

namespace {
void RunDemux(PacketWorker& w) {
    DeviceContext* ctx = w.ctx;
    if (!w.in[0] || !w.out[0] || !w.out[1]) return;
    DemuxSettings s;
    s.unit = ctx->dwDemuxBytes;
    s.transferKind = ctx->dwJobDuplexTransferMode;
    s.unknownLength = ctx->blUnknownLength != 0;
    // The IO thread's packets are at most a read (aligned reads can be larger).
    const uint64_t read = std::max(ctx->dwReadSize, ctx->dwAlignedReadSize);
    s.workAreaSize = uint32_t(std::min<uint64_t>(4 * read, UINT32_MAX));
    s.rearGrowthCap = ctx->PipeDiskModeHardLimit;
    DuplexDemultiplexer demux(s, [ctx] { return ReadJobCancel(ctx); });
    demux.Run(*w.in[0], *w.out[0], *w.out[1]);
}
}  // namespace

extern const WorkerKind kDemuxWorker = {"DemuxThread", nullptr, RunDemux};
