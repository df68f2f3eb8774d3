// The owner of a job's threads: starts them from the thread plan's row with their pipes,
// gives waiting workers the job's end when no IO thread will, and joins them in the
// row's order.
#pragma once
#include "job/thread_plan.h"

struct DeviceContext;
class Pipe;

// Starts the row's threads in order. False when one could not start: the threads
// already running then get the job's end where the IO thread would have written it.
bool StartPlanThreads(DeviceContext* ctx, const ThreadPlan& plan, Pipe* const made[kPlanPipeCount]);

// Without an IO thread, each running worker that waits on a pipe no running thread
// writes gets the job's end there.
void EndOrphanedWorkers(DeviceContext* ctx);

// Joins the IO thread, then the workers upstream first, then the callback thread.
void JoinJobThreads(DeviceContext* ctx);
// The same without the callback thread (which may be held by the application).
void JoinPipelineThreads(DeviceContext* ctx);
