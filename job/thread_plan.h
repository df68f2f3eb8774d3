// Thread plans of a job, the pipeline's one description: which pipes a plan makes (and how
// large), which threads run with which input and output pipes, and in which order
// tear-down deletes them. Everything else is derived from the row: the IO thread's pipes
// are its outputs, the read path's pipes the outputs of the row's most downstream
// thread. The plan number has one bit per job feature; only the listed numbers have a
// pipeline.
#pragma once
#include <cstdint>


enum PlanPipe : uint8_t {
    kPlanFrontIo, kPlanRearIo, kPlanFrontRead, kPlanRearRead,
    kPlanFrontDeDuplex, kPlanRearDeDuplex, kPlanImageProcessInput,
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

constexpr PlanPipe kNoPipe = kPlanPipeCount;

// The job's threads. Workers move packets from their input pipes to their output pipes;
// the IO thread writes the device's data into its outputs.
enum class ThreadKind : uint8_t { JpegEncode, ImageProcess, JpegDecode, IrUvSplitter, Demux, Io };
constexpr unsigned kThreadKindCount = unsigned(ThreadKind::Io) + 1;

// What a worker's rear input carries.
enum class RearForm : uint8_t {
    None,            // no rear input
    Packets,         // packets of its own, moved sheet by sheet after the front
    Raw,             // bytes without headers, moved beside each front image packet
    ByDuplexKind,    // the IO thread's rear pipe: packets or raw bytes as the duplex kind says
    FrontCopy,       // no rear input: each front payload also goes to the rear output
};

struct PlanThread {
    ThreadKind kind;
    PlanPipe in[2];    // front, rear
    PlanPipe out[2];
    RearForm rear;
};

struct PlanThreads {
    uint8_t count;
    PlanThread list[4];        // in start order (downstream first); the IO thread last
};

// Work buffers a plan's threads take besides the job buffer: flags of a row.
enum PlanBuffer : uint8_t {
    kNoWorkBuffer = 0,
    kLineBuffer = 1,     // the IR/UV splitter's three line areas
    kDecodeBuffer = 2,   // the JPEG decode thread's
    kEncodeBuffer = 4,   // the JPEG encode thread's
};

struct ThreadPlan {
    uint8_t number;
    uint8_t pipeCount;
    PlanPipeEntry pipes[8];     // in the order they are made
    uint8_t ownedCount;
    PlanPipe owned[8];         // tear-down order
    uint8_t buffers;           // PlanBuffer flags
    PlanThreads threads;

    constexpr bool Takes(PlanBuffer b) const { return (buffers & b) != 0; }
};

// Plan bits.
constexpr uint8_t kPlanFrontChain = 1, kPlanDemux = 2, kPlanDuplex = 4, kPlanContinuousDuplex = 8,
                  kPlanIrUv = 16, kPlanJpegTranscode = 32, kPlanJpegReencode = 64, kPlanJpegDecodeOnly = 128;

struct PlanFeatures {
    bool frontChain, demux, duplex, continuousDuplex, irUv, jpegTranscode, jpegReencode, jpegDecodeOnly;
};
// The plan number of a job's features.
uint8_t ThreadPlanNumber(const PlanFeatures& f);

// Null for a number without a pipeline.
const ThreadPlan* FindThreadPlan(uint8_t number);
// The trace text logged before the pipe is made (printf form, minimum and maximum).
const char* PlanPipeTraceFormat(PlanPipe pipe);

// Where a row meets the job's two ends, front at [0] and rear at [1]: the pipes the IO
// thread writes and the pipes the read path reads. kNoPipe where the row makes none.
struct PlanEnds {
    PlanPipe io[2];
    PlanPipe read[2];
};
PlanEnds EndsOf(const ThreadPlan& plan);
