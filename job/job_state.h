// What a job owns while it runs: made by StartJob, freed by EndJob. The device context
// holds only a pointer to it, so the device layer needs nothing of the job layer.
#pragma once
#include "device/device_context.h"
#include "job/duplex_kind.h"
#include "job/packet_worker.h"
#include "job/thread_plan.h"

struct JobState {
    DuplexKind duplexKind = DuplexKind::Simplex;
    const ThreadPlan* plan = nullptr;   // set when the threads start
    PacketWorker workers[4];            // by the plan row's thread index; outlive the threads
};

// The running job's duplex traits (simplex when no job state exists).
inline const DuplexTraits& JobDuplex(const DeviceContext& ctx) {
    return TraitsOf(ctx.pJob ? ctx.pJob->duplexKind : DuplexKind::Simplex);
}
