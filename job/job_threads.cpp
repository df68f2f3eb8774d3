/*
 * Starts, ends and joins the pipeline threads a job's thread plan lists. StartPlanThreads first
 * wires every packet worker to its pipes by plan thread index, then creates the threads in plan
 * order; when one fails, end packets go into the IO pipes so that started workers do not wait
 * forever. EndOrphanedWorkers sends a job-finished packet into each input whose writer is not
 * running. The join functions wait on and close each valid handle: the IO thread first, then the
 * plan's threads in reverse, then any worker kind left.
 */
#include "job/job_threads.h"

#include <atomic>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "device/device_context.h"
#include "job/io_thread.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/packet_worker.h"
#include "job/pipe.h"
#include "job/start_job.h"

namespace {
// Test hook holding the 1-based index of the thread whose start fails; 0 fails none.
std::atomic<int> g_threadFailAt{0};

OsHandle* HandleOf(DeviceContext* ctx, ThreadKind kind) { return &JobStateOf(ctx).threads.pipeline[unsigned(kind)]; }

// ByDuplexKind is resolved from the job's duplex traits when workers are wired.
RearForm ResolveRear(const DeviceContext& ctx, RearForm form) {
    if (form != RearForm::ByDuplexKind) return form;
    return JobDuplex(ctx).rearCarriesPackets ? RearForm::Packets : RearForm::Raw;
}

// True when a started thread of the row other than `self` writes `pipe`.
bool WrittenByRunningThread(DeviceContext* ctx, const ThreadPlan& plan, const Pipe* pipe, uint8_t self) {
    for (uint8_t i = 0; i < plan.threads.count; ++i) {
        // The IO thread's outputs are the job's IO pipes; any other thread's outputs are its
        // worker's out slots.
        if (i == self || !JobThreadStarted(*ctx, plan.threads.list[i].kind)) continue;
        const PacketWorker& w = JobStateOf(ctx).workers[i];
        const bool io = plan.threads.list[i].kind == ThreadKind::Io;
        for (int s = 0; s < 2; ++s)
            if ((io ? (s ? JobPipesOf(*ctx).rearIo : JobPipesOf(*ctx).frontIo) : w.out[s]) == pipe) return true;
    }
    return false;
}

// True when a thread of the row or the read path reads `pipe`.
bool ReadBySomeone(const DeviceContext* ctx, const ThreadPlan& plan, const Pipe* pipe) {
    // The application's read pipes count as read.
    if (pipe == JobPipesOf(*ctx).frontRead || pipe == JobPipesOf(*ctx).rearRead) return true;
    for (uint8_t i = 0; i < plan.threads.count; ++i)
        if (plan.threads.list[i].kind != ThreadKind::Io)
            for (const Pipe* in : JobStateOf(ctx).workers[i].in)
                if (in == pipe) return true;
    return false;
}

// A thread that cannot start leaves the others waiting on pipes nobody writes: the job's
// end packets go where the IO thread would have written them.
void EndStartedThreads(DeviceContext* ctx, const ThreadPlan& plan) {
    // The front IO pipe always gets the end packet; the rear one only when a worker or the read
    // path reads it.
    if (JobPipesOf(*ctx).frontIo) WriteReleaseUnitPacket(*JobPipesOf(*ctx).frontIo, 0, 0, 0, true);
    if (JobPipesOf(*ctx).rearIo && ReadBySomeone(ctx, plan, JobPipesOf(*ctx).rearIo))
        WriteReleaseUnitPacket(*JobPipesOf(*ctx).rearIo, 0, 0, 0, true);
}

void JoinThread(OsHandle* h) {
    // Invalid handles are skipped, so a thread never started or already joined costs nothing.
    if (!OsHandleValid(*h)) return;
    OsHandleWait(*h);
    OsHandleClose(h);
}
}  // namespace

void SetThreadStartFailureForTest(int n) { g_threadFailAt.store(n); }

bool StartPlanThreads(DeviceContext* ctx, const ThreadPlan& plan, Pipe* const made[kPlanPipeCount]) {
    auto pipeOf = [&](PlanPipe p) { return p == kNoPipe ? nullptr : made[p]; };
    JobState& job = JobStateOf(ctx);
    job.plan = &plan;
    // Every worker gets its pipes before any thread runs.
    for (uint8_t i = 0; i < plan.threads.count; ++i) {
        const PlanThread& t = plan.threads.list[i];
        if (t.kind == ThreadKind::Io) continue;
        PacketWorker& w = job.workers[i];
        w.ctx = ctx;
        w.kind = &WorkerKindOf(t.kind);
        for (int s = 0; s < 2; ++s) {
            w.in[s] = pipeOf(t.in[s]);
            w.out[s] = pipeOf(t.out[s]);
        }
        w.rear = ResolveRear(*ctx, t.rear);
    }
    for (uint8_t i = 0; i < plan.threads.count; ++i) {
        const PlanThread& t = plan.threads.list[i];
        OsThreadRoutine routine = RunPacketWorker;
        void* param = &job.workers[i];
        if (t.kind == ThreadKind::Io) {
            DebugPrint(1, "Create IO thread");
            routine = IOThread;
            param = ctx;
        } else if (t.kind == ThreadKind::Demux) {
            DebugPrint(1, "Create DeMux thread");
        }
        // Compares with i + 1 so that 0 disables the hook; e.g. a value of 2 fails the second
        // thread.
        if (g_threadFailAt.load() == i + 1 || !OsThreadCreate(HandleOf(ctx, t.kind), routine, param, nullptr)) {
            EndStartedThreads(ctx, plan);
            return false;
        }
    }
    return true;
}

void EndOrphanedWorkers(DeviceContext* ctx) {
    // A start that failed early may have made no job state, or chosen no plan.
    const JobState& job = JobStateOf(static_cast<const DeviceContext*>(ctx));
    if (!job.plan) return;
    const ThreadPlan& plan = *job.plan;
    PacketHeader end{};
    end.type = ReleaseUnitPacket;
    end.blJobFinished = 1;
    // Records pipes already ended so an input shared by workers gets one end packet; the rear
    // input gets one only when it carries packets.
    Pipe* ended[8] = {};
    int endedCount = 0;
    for (uint8_t i = 0; i < plan.threads.count; ++i) {
        const PlanThread& t = plan.threads.list[i];
        if (t.kind == ThreadKind::Io || !JobThreadStarted(*ctx, t.kind)) continue;
        const PacketWorker& w = job.workers[i];
        for (int s = 0; s < 2; ++s) {
            Pipe* in = w.in[s];
            if (!in || (s == 1 && w.rear != RearForm::Packets) || WrittenByRunningThread(ctx, plan, in, i)) continue;
            bool done = false;
            for (int k = 0; k < endedCount; ++k) done = done || ended[k] == in;
            if (done) continue;
            WritePacket(*in, end, nullptr);
            ended[endedCount++] = in;
        }
    }
}

void JoinJobThreads(DeviceContext* ctx) {
    // Pipeline threads are joined before the page's callback thread.
    JoinPipelineThreads(ctx);
    if (ctx->pJob) JoinThread(&JobStateOf(ctx).threads.callback);
}

void JoinPipelineThreads(DeviceContext* ctx) {
    if (!ctx->pJob) return;
    JoinThread(HandleOf(ctx, ThreadKind::Io));
    if (const ThreadPlan* plan = JobStateOf(ctx).plan) {
        const PlanThreads& threads = plan->threads;
        for (int i = threads.count - 1; i >= 0; --i) JoinThread(HandleOf(ctx, threads.list[i].kind));
    }
    // Whatever a plan did not name (a job torn down before its plan was chosen).
    for (ThreadKind k : {ThreadKind::IrUvSplitter, ThreadKind::Demux, ThreadKind::JpegDecode, ThreadKind::JpegEncode,
                         ThreadKind::ImageProcess})
        JoinThread(HandleOf(ctx, k));
}
