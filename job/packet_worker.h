// The frame of every worker thread of a job: it registers the thread with the trace and
// runs the kind's work over the worker's pipes. Each kind of worker (demultiplexer, IR/UV
// splitter, image process, JPEG decode, JPEG encode) lives in its own file and plugs in
// here with its name and its work.
#pragma once
#include <cstdint>
#include <string>

#include "job/side_pipes.h"
#include "job/thread_plan.h"

struct DeviceContext;
class Pipe;
struct PacketWorker;

// A kind's work over the whole stream (a page may leave as more or fewer packets than it
// came in); it returns when the job's last packet has passed or the stream broke.
using WorkerRun = void (*)(PacketWorker& worker);

struct WorkerKind {
    const char* name;            // trace name of the thread
    WorkerRun run;
};

// A worker and its pipes (in and out per side), given to it at start; rear is resolved
// (never ByDuplexKind).
struct PacketWorker : SidePipes {
    DeviceContext* ctx = nullptr;
    const WorkerKind* kind = nullptr;
    RearForm rear = RearForm::None;
};

// Bytes of `count` of the job's largest reads (an aligned read can exceed the asked one),
// within 32 bits: what the workers size their buffers by.
uint32_t JobReadBytes(const DeviceContext& ctx, uint32_t count);
// The device's serial as a file-name part for a worker's raw dumps; empty (no dumps) below
// debug level 3.
std::string WorkerDumpPrefix(const DeviceContext& ctx);

// Thread routine; param is the PacketWorker, which outlives the thread.
unsigned RunPacketWorker(void* param);

const WorkerKind& WorkerKindOf(ThreadKind kind);

extern const WorkerKind kDemuxWorker;
extern const WorkerKind kIrUvSplitterWorker;
extern const WorkerKind kImageProcessWorker;
extern const WorkerKind kJpegDecodeWorker;
extern const WorkerKind kJpegEncodeWorker;
