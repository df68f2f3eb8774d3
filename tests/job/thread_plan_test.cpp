#include "job/thread_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "device/device_context.h"

namespace {

// Distinct fake pointers for the pipes a plan makes: wiring only stores the pointers.
Pipe* Fake(PlanPipe p) { return reinterpret_cast<Pipe*>(uintptr_t(0x1000 + 0x10 * p)); }

// Each thread writes its outputs; the IO thread's are the front and rear IO pipes.
std::set<PlanPipe> Writes(const PlanThread& t) {
    std::set<PlanPipe> out;
    for (PlanPipe p : t.out)
        if (p != kNoPipe) out.insert(p);
    return out;
}

// The pipeline of every plan is whole: each pipe a thread reads is made by the plan and
// written by exactly one thread that starts after it, and the read path reads a pipe
// some thread writes and no worker reads.
TEST(ThreadPlanTable, EveryRowIsAConnectedPipeline) {
    int rows = 0;
    for (int n = 0; n < 256; ++n) {
        const ThreadPlan* plan = FindThreadPlan(uint8_t(n));
        if (!plan) continue;
        ++rows;
        SCOPED_TRACE(n);
        std::set<PlanPipe> made;
        for (uint8_t k = 0; k < plan->pipeCount; ++k) made.insert(plan->pipes[k].pipe);
        const PlanThreads& th = plan->threads;
        ASSERT_GE(th.count, 1);
        ASSERT_LE(th.count, 4);
        EXPECT_EQ(th.list[th.count - 1].kind, ThreadKind::Io) << "the IO thread starts last";
        for (uint8_t i = 0; i + 1 < th.count; ++i) EXPECT_NE(th.list[i].kind, ThreadKind::Io);

        Pipe* slots[kPlanPipeCount] = {};
        for (PlanPipe p : made) slots[p] = Fake(p);
        DeviceContext ctx;
        std::memset(&ctx, 0, sizeof ctx);
        WireThreadPlan(&ctx, *plan, slots);

        std::set<const Pipe*> workerInputs;
        for (uint8_t i = 0; i < th.count; ++i) {
            const PlanThread& t = th.list[i];
            for (int s = 0; s < 2; ++s) {
                const PlanPipe in = t.in[s];
                if (in == kNoPipe || !made.count(in)) continue;   // a rear side the plan lacks
                workerInputs.insert(Fake(in));
                int writers = 0;
                for (uint8_t j = 0; j < th.count; ++j) {
                    if (!Writes(th.list[j]).count(in)) continue;
                    ++writers;
                    EXPECT_GT(j, i) << "readers start before the thread that writes their input";
                }
                EXPECT_EQ(writers, 1) << "pipe " << int(in);
            }
            EXPECT_TRUE(made.count(t.kind == ThreadKind::Io ? kPlanFrontIo : t.in[0])) << "front input is made";
            EXPECT_TRUE(made.count(t.out[0])) << "front output is made";
        }
        ASSERT_NE(ctx.pFrontReadPipe, nullptr);
        EXPECT_EQ(workerInputs.count(ctx.pFrontReadPipe), 0u) << "the read path alone reads its pipe";
        EXPECT_EQ(ctx.pFrontIoPipe, Fake(kPlanFrontIo));
        if (ctx.pRearReadPipe) {
            EXPECT_EQ(workerInputs.count(ctx.pRearReadPipe), 0u);
        }
    }
    EXPECT_EQ(rows, 22);
}

// The job owns exactly the pipes a plan makes: each once, in its tear-down list.
TEST(ThreadPlanTable, TearDownListOwnsEveryMadePipeOnce) {
    for (int n = 0; n < 256; ++n) {
        const ThreadPlan* plan = FindThreadPlan(uint8_t(n));
        if (!plan) continue;
        std::multiset<PlanPipe> made, owned;
        for (uint8_t k = 0; k < plan->pipeCount; ++k) made.insert(plan->pipes[k].pipe);
        for (uint8_t k = 0; k < plan->ownedCount; ++k) owned.insert(plan->owned[k]);
        EXPECT_EQ(owned, made) << n;
        EXPECT_EQ(made.size(), std::set<PlanPipe>(made.begin(), made.end()).size()) << n;
    }
}

TEST(ThreadPlanTable, WorkerKindsFollowThePlanBits) {
    struct Case {
        uint8_t plan;
        std::set<ThreadKind> kinds;
    };
    const Case cases[] = {
        {0, {ThreadKind::Io}},
        {1, {ThreadKind::ImageProcess, ThreadKind::Io}},
        {6, {ThreadKind::Demux, ThreadKind::Io}},
        {15, {ThreadKind::ImageProcess, ThreadKind::Demux, ThreadKind::Io}},
        {17, {ThreadKind::ImageProcess, ThreadKind::IrUvSplitter, ThreadKind::Io}},
        {37, {ThreadKind::JpegEncode, ThreadKind::ImageProcess, ThreadKind::JpegDecode, ThreadKind::Io}},
        {68, {ThreadKind::JpegEncode, ThreadKind::JpegDecode, ThreadKind::Io}},
        {192, {ThreadKind::JpegDecode, ThreadKind::Io}},
        {165, {ThreadKind::ImageProcess, ThreadKind::JpegDecode, ThreadKind::Io}},
    };
    for (const Case& c : cases) {
        const ThreadPlan* plan = FindThreadPlan(c.plan);
        ASSERT_NE(plan, nullptr) << int(c.plan);
        std::set<ThreadKind> kinds;
        for (uint8_t i = 0; i < plan->threads.count; ++i) kinds.insert(plan->threads.list[i].kind);
        EXPECT_EQ(kinds, c.kinds) << int(c.plan);
    }
}

}  // namespace
