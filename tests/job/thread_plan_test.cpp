#include "job/thread_plan.h"

#include <gtest/gtest.h>

#include <set>

namespace {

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

        const PlanEnds ends = EndsOf(*plan);

        std::set<PlanPipe> workerInputs;
        for (uint8_t i = 0; i < th.count; ++i) {
            const PlanThread& t = th.list[i];
            for (int s = 0; s < 2; ++s) {
                const PlanPipe in = t.in[s];
                if (in == kNoPipe || !made.count(in)) continue;   // a rear side the plan lacks
                workerInputs.insert(in);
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
        ASSERT_NE(ends.read[0], kNoPipe);
        EXPECT_EQ(workerInputs.count(ends.read[0]), 0u) << "the read path alone reads its pipe";
        EXPECT_EQ(ends.io[0], kPlanFrontIo);
        if (ends.read[1] != kNoPipe) {
            EXPECT_EQ(workerInputs.count(ends.read[1]), 0u);
        }
        // Everything a thread writes is read by a thread or by the read path.
        for (uint8_t i = 0; i < th.count; ++i) {
            for (PlanPipe p : Writes(th.list[i])) {
                if (!made.count(p)) continue;
                EXPECT_TRUE(workerInputs.count(p) || p == ends.read[0] || p == ends.read[1]) << "pipe " << int(p);
            }
        }
    }
    EXPECT_EQ(rows, 22);
}

// The job's ends come from each row: which pipes the IO thread writes and which the read
// path reads. One line per row, so a changed row or derivation shows here.
TEST(ThreadPlanTable, EndsDerivedFromEveryRow) {
    constexpr PlanPipe N = kNoPipe, FI = kPlanFrontIo, RI = kPlanRearIo, FR = kPlanFrontRead, RR = kPlanRearRead;
    struct Case {
        uint8_t plan;
        PlanPipe io[2], read[2];
    };
    const Case cases[] = {
        {0, {FI, N}, {FI, N}},      {1, {FI, N}, {FR, N}},      {4, {FI, RI}, {FI, RI}},
        {5, {FI, RI}, {FR, RR}},    {6, {FI, N}, {FR, RR}},     {7, {FI, N}, {FR, RR}},
        {12, {FI, RI}, {FI, RI}},   {13, {FI, RI}, {FR, RR}},   {14, {FI, N}, {FR, RR}},
        {15, {FI, N}, {FR, RR}},    {16, {FI, N}, {FR, N}},     {17, {FI, N}, {FR, N}},
        {33, {FI, N}, {FR, N}},     {37, {FI, RI}, {FR, RR}},   {64, {FI, N}, {FR, N}},
        {68, {FI, RI}, {FR, RR}},   {128, {FI, N}, {FR, N}},    {132, {FI, RI}, {FR, RR}},
        {161, {FI, N}, {FR, N}},    {165, {FI, RI}, {FR, RR}},  {192, {FI, N}, {FR, N}},
        {196, {FI, RI}, {FR, RR}},
    };
    int rows = 0;
    for (int n = 0; n < 256; ++n) rows += FindThreadPlan(uint8_t(n)) != nullptr;
    EXPECT_EQ(rows, int(sizeof cases / sizeof cases[0])) << "every row has a line here";
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.plan));
        const ThreadPlan* plan = FindThreadPlan(c.plan);
        ASSERT_NE(plan, nullptr);
        const PlanEnds ends = EndsOf(*plan);
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(int(ends.io[s]), int(c.io[s])) << "io side " << s;
            EXPECT_EQ(int(ends.read[s]), int(c.read[s])) << "read side " << s;
        }
    }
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

// A plan makes no pipe that nothing uses: each is written by one of its threads and read
// by another or by the read path.
TEST(ThreadPlanTable, EveryMadePipeIsWrittenAndRead) {
    for (int n = 0; n < 256; ++n) {
        const ThreadPlan* plan = FindThreadPlan(uint8_t(n));
        if (!plan) continue;
        const PlanEnds ends = EndsOf(*plan);
        std::set<PlanPipe> written, read{ends.read[0], ends.read[1]};
        for (uint8_t i = 0; i < plan->threads.count; ++i) {
            const PlanThread& t = plan->threads.list[i];
            for (int s = 0; s < 2; ++s) {
                written.insert(t.out[s]);
                read.insert(t.in[s]);
            }
        }
        for (uint8_t k = 0; k < plan->pipeCount; ++k) {
            const PlanPipe p = plan->pipes[k].pipe;
            EXPECT_TRUE(written.count(p)) << "plan " << n << ", pipe " << int(p) << " has no writer";
            EXPECT_TRUE(read.count(p)) << "plan " << n << ", pipe " << int(p) << " has no reader";
        }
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
