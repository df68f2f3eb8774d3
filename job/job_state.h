// What a job owns while it runs: made by StartJob, freed by EndJob. The device context
// holds only a pointer to it, so the device layer needs nothing of the job layer.
#pragma once
#include "device/device_context.h"
#include "job/duplex_kind.h"

struct JobState {
    DuplexKind duplexKind = DuplexKind::Simplex;
};

// The running job's duplex traits (simplex when no job state exists).
inline const DuplexTraits& JobDuplex(const DeviceContext& ctx) {
    return TraitsOf(ctx.pJob ? ctx.pJob->duplexKind : DuplexKind::Simplex);
}
