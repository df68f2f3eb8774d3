// The demultiplexer worker: splits the interleaved duplex stream of the Front IO pipe into
// a front packet stream and the rear side's bytes.
#include "device/device_context.h"
#include "job/duplex_demultiplexer.h"
#include "job/job_cancel.h"
#include "job/job_state.h"
#include "job/packet_worker.h"

namespace {
void RunDemux(PacketWorker& w) {
    DeviceContext* ctx = w.ctx;
    if (!w.in[0] || !w.out[0] || !w.out[1]) return;
    DemuxSettings s;
    s.unit = JobStateOf(ctx).dwDemuxBytes;
    s.transferKind = JobDuplex(*ctx).transferMode;
    s.unknownLength = JobStateOf(ctx).blUnknownLength != 0;
    // The IO thread's packets are at most a read.
    s.workAreaSize = JobReadBytes(*ctx, 4);
    s.rearGrowthCap = JobStateOf(ctx).PipeDiskModeHardLimit;
    DuplexDemultiplexer demux(s, [ctx] { return ReadJobCancel(ctx); });
    demux.Run(*w.in[0], *w.out[0], *w.out[1]);
}
}  // namespace

extern const WorkerKind kDemuxWorker = {"DemuxThread", RunDemux};
