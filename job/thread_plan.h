// Thread plans of a job: which pipes a plan makes (and how large), how they are wired to
// the threads' slots and in which order tear-down deletes them. The plan number has one
// bit per job feature; only the listed numbers have a pipeline.
#pragma once
#include <cstdint>

struct DeviceContext;
class Pipe;

enum PlanPipe : uint8_t {
    kPlanFrontIo, kPlanRearIo, kPlanFrontRead, kPlanRearRead,
    kPlanFrontDeDuplex, kPlanRearDeDuplex, kPlanDeIrUvIr, kPlanDeIrUvUv, kPlanImageProcessInput,
    kPlanFrontJpegDecodeOut, kPlanFrontJpegEncodeIn, kPlanRearJpegDecodeOut, kPlanRearJpegEncodeIn,
    kPlanPipeCount
};

// Size classes: the IO pipe (page based), the read pipe (packets of a block), the
// application page (R to R) and the read minimum up to the IO maximum.
enum PlanPipeSize : uint8_t { kSizeIo, kSizeRead, kSizeAp, kSizeReadToIoMax };

struct PlanPipeEntry {
    PlanPipe pipe;
    PlanPipeSize size;
};

struct ThreadPlan {
    uint8_t number;
    uint8_t pipeCount;
    PlanPipeEntry pipes[8];     // in the order they are made
    uint8_t ownedCount;
    PlanPipe owned[8];         // tear-down order
    bool lineBuffer, decodeBuffer, encodeBuffer;
};

// Plan bits.
constexpr uint8_t kPlanFrontChain = 1, kPlanDemux = 2, kPlanDuplex = 4, kPlanContinuousDuplex = 8,
                  kPlanIrUv = 16, kPlanJpegTranscode = 32, kPlanJpegReencode = 64, kPlanJpegDecodeOnly = 128;

// Null for a number without a pipeline.
const ThreadPlan* FindThreadPlan(uint8_t number);
// The trace text logged before the pipe is made (printf form, minimum and maximum).
const char* PlanPipeTraceFormat(PlanPipe pipe);
// Fills the context's pipe slots from the pipes made for the plan (indexed by PlanPipe)
// and writes the owned list.
void WireThreadPlan(DeviceContext* ctx, const ThreadPlan& plan, Pipe* const made[kPlanPipeCount]);
