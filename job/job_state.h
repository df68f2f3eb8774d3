// What a job owns while it runs: made by StartJob, freed by EndJob. The device context
// holds only a pointer to it, so the device layer needs nothing of the job layer.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_context.h"
#include "job/duplex_kind.h"
#include "job/packet_worker.h"
#include "job/thread_plan.h"

struct JobState {
    DuplexKind duplexKind = DuplexKind::Simplex;
    const ThreadPlan* plan = nullptr;   // set when the threads start
    PacketWorker workers[4];            // by the plan row's thread index; outlive the threads
    // RZStopScan ended the current page and no RZStartScan began another: a repeated stop
    // must not wait for a sheet the IO thread has not been released to scan.
    bool pageEnded = false;

    // Owned buffers; the context's buffer slots point into them.
    std::unique_ptr<uint8_t[]> jobBuffer, apBuffer, lineBuffer, decodeBuffer, encodeBuffer;
    // Owned pipes in tear-down order; the context's pipe slots point at them.
    std::vector<std::unique_ptr<Pipe>> pipes;
};

// The job's state, made on first use (a job start, or a transfer buffer before one).
JobState& JobStateOf(DeviceContext* ctx);

// A new application transfer buffer of `size` bytes in place of the old one; false
// (nothing changed) when it cannot be had.
bool ReplaceApBuffer(DeviceContext* ctx, uint64_t size);

// Frees what the job owns and clears the slots that pointed into it: after its threads
// are joined.
void FreeJobState(DeviceContext* ctx);

// The running job's duplex traits (simplex when no job state exists).
inline const DuplexTraits& JobDuplex(const DeviceContext& ctx) {
    return TraitsOf(ctx.pJob ? ctx.pJob->duplexKind : DuplexKind::Simplex);
}
