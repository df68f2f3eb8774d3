// One loop for every worker thread of a job: it moves packets from the worker's input
// pipes to its output pipes sheet by sheet, up to the release-unit packet that ends the
// job, and hands each packet to the kind's transform on the way. Each kind of worker
// (demultiplexer, IR/UV splitter, image process, JPEG decode, JPEG encode) lives in its
// own file and plugs in here with its name and transform.
#pragma once
#include <cstdint>
#include <vector>

#include "job/packet_header.h"
#include "job/thread_plan.h"

struct DeviceContext;
class Pipe;
struct PacketWorker;

// Called for each packet before it goes on (side 0 front, 1 rear); it may change the
// header and the payload. False breaks the stream.
using PacketTransform = bool (*)(PacketWorker& worker, int side, PacketHeader& header, std::vector<uint8_t>& payload);

// Whole-stream work for kinds whose packets do not pass one by one (a page may leave as
// more or fewer packets than it came in). It runs instead of the packet loop and returns
// when the job's last packet has passed or the stream broke.
using WorkerRun = void (*)(PacketWorker& worker);

struct WorkerKind {
    const char* name;            // trace name of the thread
    PacketTransform transform;
    WorkerRun run = nullptr;
};

// A worker's pipes, given to it at start; rear is resolved (never ByDuplexKind).
struct PacketWorker {
    DeviceContext* ctx = nullptr;
    const WorkerKind* kind = nullptr;
    Pipe* in[2] = {};
    Pipe* out[2] = {};
    RearForm rear = RearForm::None;
};

// Bytes of `count` of the job's largest reads (an aligned read can exceed the asked one),
// within 32 bits: what the workers size their buffers by.
uint32_t JobReadBytes(const DeviceContext& ctx, uint32_t count);

// Thread routine; param is the PacketWorker, which outlives the thread.
unsigned RunPacketWorker(void* param);

const WorkerKind& WorkerKindOf(ThreadKind kind);

extern const WorkerKind kDemuxWorker;
extern const WorkerKind kIrUvSplitterWorker;
extern const WorkerKind kImageProcessWorker;
extern const WorkerKind kJpegDecodeWorker;
extern const WorkerKind kJpegEncodeWorker;
